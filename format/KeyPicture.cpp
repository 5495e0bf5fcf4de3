// SPDX-License-Identifier: GPL-2.0-or-later
#include "format/KeyPicture.h"

#include <cstring>

namespace format {
namespace {

constexpr int kNalIdrSlice = 5;
constexpr int kNalNonIdrSlice = 1;
constexpr int kNalTypeMask = 0x1F;

}  // namespace

bool IsIdrAccessUnit(const uint8_t* data, size_t size) {
    if (!data) return false;
    // Each NAL unit follows a 00 00 01 start code (a 4-byte 00 00 00 01 ends the same way).
    for (size_t at = 0; at + 3 < size;) {
        const void* found = std::memchr(data + at, 0x01, size - at - 1);
        if (!found) return false;
        const size_t one = size_t(static_cast<const uint8_t*>(found) - data);
        if (one >= 2 && data[one - 1] == 0 && data[one - 2] == 0) {
            const int type = data[one + 1] & kNalTypeMask;
            if (type == kNalIdrSlice) return true;
            if (type >= kNalNonIdrSlice && type < kNalIdrSlice) return false;  // another picture
        }
        at = one + 1;
    }
    return false;
}

}  // namespace format
