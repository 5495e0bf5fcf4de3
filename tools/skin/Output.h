// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Writing drawn images as the player's bitmap files and as PNG, and the contact sheet.

#include <string>
#include <vector>

#include "Artwork.h"

namespace skin {

// Writes one image in its artwork's format; false with a message on stderr on failure.
bool WriteArtwork(const Artwork& artwork, cairo_surface_t* image, const std::string& path);

struct RenderedArtwork {
    const Artwork* artwork;
    CairoSurface image;
};

// One PNG with every image at its size and, when small, four times enlarged with
// nearest-neighbour sampling, each under its file name and label.
bool WriteContactSheet(const std::vector<RenderedArtwork>& images, const std::string& path);

}  // namespace skin
