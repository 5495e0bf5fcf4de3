// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A picture loaded from a BMP file, drawn with Painter::DrawImage. Each renderer that
// draws it keeps a texture of its own (Host::images), released with that renderer.
//
// Thread rules: user-interface thread only.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/window/Window.h"

struct SDL_Surface;

namespace platform::window {

class Image {
public:
    // Loads a BMP file; false (and an empty image) when it cannot be read.
    bool LoadBmp(const std::string& path);
    // A copy of 32-bit pixels, blue, green, red and an unused byte in memory order, rows
    // stride bytes apart; false (and an empty image) when it cannot be made.
    bool CopyPixels(const uint8_t* pixels, Size size, int stride);
    void Reset() { m_pixels.reset(); }
    bool IsEmpty() const { return !m_pixels; }
    // Width and height in pixels; zero when empty.
    Size Dimensions() const;

private:
    friend class ImageCache;
    // Shared so that copies of the image share one texture per renderer.
    std::shared_ptr<SDL_Surface> m_pixels;
};

}  // namespace platform::window
