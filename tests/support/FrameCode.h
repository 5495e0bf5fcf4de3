// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Reading back the number a frame-coded fixture picture carries (RecordingOptions::
// frameCode) from an image of it on the screen, at any size.

#include <cstdint>
#include <functional>

#include "support/Fixtures.h"

inline int Luma(uint32_t rgb) {
    return int((rgb >> 16 & 0xFF) + (rgb >> 8 & 0xFF) + (rgb & 0xFF)) / 3;
}

// The number of the picture in an image of it (any size), or -1 when it shows none.
inline int FrameNumberIn(const std::function<uint32_t(int, int)>& pixel, int width, int height) {
    const int grey = Luma(pixel(width / 2, height * 3 / 4));
    if (grey < 100 || grey > 156) return -1;
    int number = 0;
    for (int bar = 0; bar < fixtures::kFrameCodeBars; ++bar) {
        const int x = (2 * bar + 1) * width / (2 * fixtures::kFrameCodeBars);
        const int luma = Luma(pixel(x, height / 4));
        if (luma > 40 && luma < 215) return -1;  // no clean bar: a picture being drawn
        if (luma >= 215) number |= 1 << bar;
    }
    return number;
}
