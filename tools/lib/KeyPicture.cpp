/*
 * Tells where decoding of a recording can start, either from a payload or from the index. One
 * function scans an H.264 access unit for an IDR slice. The other reads the tail at the end of the
 * file, follows its offset to the index block and returns the entries stored there. Neither keeps
 * state between calls, but reading the index moves the position of the file passed in.
 */
#include "tools/lib/KeyPicture.h"

#include <algorithm>
#include <cstring>

namespace tools {
namespace {

constexpr int kNalIdrSlice = 5;
constexpr int kNalNonIdrSlice = 1;
constexpr int kNalTypeMask = 0x1F;
// More index entries than this would take gigabytes of memory; no recording under 2 GiB
// holds that many key pictures.
constexpr int64_t kMaxEntries = 64 * 1024 * 1024;

bool ReadAt(std::FILE* file, int64_t offset, uint8_t* bytes, size_t size) {
    return offset >= 0 && fseeko(file, offset, SEEK_SET) == 0 &&
           std::fread(bytes, 1, size, file) == size;
}

}  // namespace

// The first slice found decides: type 5 gives true, types 1 to 4 give false. Other units, such as
// parameter sets (types 7 and 8), are stepped over, and data without a slice gives false.
bool IsIdrAccessUnit(const uint8_t* data, size_t size) {
    // Each NAL unit follows a 00 00 01 start code (a 4-byte 00 00 00 01 ends the same way).
    for (size_t at = 0; at + 3 < size;) {
        // The search leaves out the last byte, so data[one + 1], the NAL header, always exists.
        const void* found = std::memchr(data + at, 0x01, size - at - 1);
        if (!found) return false;
        const size_t one = size_t(static_cast<const uint8_t*>(found) - data);
        if (one >= 2 && data[one - 1] == 0 && data[one - 2] == 0) {
            const int type = data[one + 1] & kNalTypeMask;
            if (type == kNalIdrSlice) return true;
            if (type >= kNalNonIdrSlice && type < kNalIdrSlice) return false;
        }
        at = one + 1;
    }
    return false;
}

std::optional<TailIndex> ReadTailIndex(std::FILE* file, int32_t fileSize) {
    uint8_t bytes[format::kFileTailSize];
    if (fileSize < format::kMinSizeWithTail ||
        !ReadAt(file, int64_t(fileSize) - format::kFileTailSize, bytes, sizeof bytes))
        return std::nullopt;
    TailIndex index;
    index.tail = {format::ReadLe32(bytes), format::ReadLe32(bytes + 4), format::ReadLe32(bytes + 8),
                  format::ReadLe32(bytes + 12), format::ReadLe32(bytes + 16)};
    uint8_t tag[4];
    if (!ReadAt(file, index.tail.nIndexOffset, tag, sizeof tag) ||
        uint32_t(format::ReadLe32(tag)) != format::kIndexTag)
        return std::nullopt;
    const int64_t first = int64_t(index.tail.nIndexOffset) + 4;
    const int64_t fit = std::max<int64_t>((fileSize - first) / format::kIndexEntrySize, 0);
    const int64_t count =
        std::min<int64_t>({std::max(index.tail.nEntryCount, 0), fit, kMaxEntries});
    std::vector<uint8_t> raw(size_t(count) * format::kIndexEntrySize);
    // The tag check left the position just behind the tag, which is first, so no seek is needed
    // here.
    const size_t got = std::fread(raw.data(), format::kIndexEntrySize, size_t(count), file);
    index.entries.reserve(got);
    for (size_t i = 0; i < got; ++i) {
        const uint8_t* p = raw.data() + i * format::kIndexEntrySize;
        index.entries.push_back({format::ReadLe32(p), format::ReadLe32(p + 4)});
    }
    return index;
}

}  // namespace tools
