// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Ownership of cairo and SDL objects.

#include <SDL.h>
#include <cairo.h>

#include <memory>

namespace skin {

// Gives the cairo and SDL objects a single owner each: a unique_ptr whose deleter calls the
// library's own release function, so early returns free them too. The cairo deleters drop one
// reference, so a pattern still set as a context's source outlives its pointer.
struct CairoSurfaceDeleter {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct CairoContextDeleter {
    void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};
struct CairoPatternDeleter {
    void operator()(cairo_pattern_t* pattern) const { cairo_pattern_destroy(pattern); }
};
struct SdlSurfaceDeleter {
    void operator()(SDL_Surface* surface) const { SDL_FreeSurface(surface); }
};

using CairoSurface = std::unique_ptr<cairo_surface_t, CairoSurfaceDeleter>;
using CairoContext = std::unique_ptr<cairo_t, CairoContextDeleter>;
using CairoPattern = std::unique_ptr<cairo_pattern_t, CairoPatternDeleter>;
using SdlSurface = std::unique_ptr<SDL_Surface, SdlSurfaceDeleter>;

}  // namespace skin
