// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Description of a device-independent bitmap (the 40-byte information header and one
// colour entry), as drawing and the BMP writer use it.

#include <cstdint>

namespace platform {

struct BitmapInfoHeader {
    uint32_t biSize = 0;
    int32_t biWidth = 0;
    int32_t biHeight = 0;  // negative: the top row comes first
    uint16_t biPlanes = 0;
    uint16_t biBitCount = 0;
    uint32_t biCompression = 0;  // 0: uncompressed RGB
    uint32_t biSizeImage = 0;
    int32_t biXPelsPerMeter = 0;
    int32_t biYPelsPerMeter = 0;
    uint32_t biClrUsed = 0;
    uint32_t biClrImportant = 0;
};

struct RgbQuad {
    uint8_t blue = 0, green = 0, red = 0, reserved = 0;
};

struct BitmapInfo {
    BitmapInfoHeader bmiHeader;
    RgbQuad bmiColors[1];
};

// Bytes between rows of a 24-bit picture: 3 x width rounded up to a multiple of 4.
constexpr int32_t Stride24(int32_t width) {
    return ((24 * width + 31) / 32) * 4;
}

}  // namespace platform
