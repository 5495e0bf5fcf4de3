// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The player's skin bitmaps and application icon, each drawn with cairo from code.

#include <functional>
#include <string>
#include <vector>

#include "Cairo.h"

namespace skin {

enum class FileFormat {
    Bmp24,  // opaque bitmap, 24 bits a pixel
    Bmp32,  // bitmap with alpha, 32 bits a pixel
    Png,    // desktop icon theme image
};

struct Artwork {
    std::string fileName;  // relative to the output folder: "148.bmp", "icons/16.png"
    std::string label;     // what it shows, for the contact sheet
    int width;
    int height;
    FileFormat format;
    std::function<void(cairo_t*)> draw;
};

// Every image, in the order of the skin table, then the icons.
std::vector<Artwork> AllArtwork();

// Draws one image into a new ARGB32 surface of its size.
CairoSurface Render(const Artwork& artwork);

}  // namespace skin
