// SPDX-License-Identifier: GPL-2.0-or-later
#include "Output.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace skin {
namespace {

// cairo keeps colour multiplied by alpha; a bitmap keeps it straight.
uint32_t Unpremultiplied(uint32_t argb) {
    const uint32_t a = argb >> 24;
    // Nothing can be recovered from a fully transparent pixel, and the division below needs a
    // nonzero alpha.
    if (a == 0) return 0;
    if (a == 255) return argb;
    auto channel = [&](int shift) {
        const uint32_t c = (argb >> shift) & 0xff;
        // Adding a / 2 rounds to nearest: with a = 128 and c = 64, (16320 + 64) / 128 gives 128.
        // The cap at 255 keeps a channel larger than its alpha from spilling into the next one.
        return std::min<uint32_t>(255, (c * 255 + a / 2) / a) << shift;
    };
    return (a << 24) | channel(16) | channel(8) | channel(0);
}

// An ARGB8888 SDL surface with the image's pixels, alpha made straight.
SdlSurface ToSdlSurface(cairo_surface_t* image) {
    // Pending drawing must reach the pixel memory before it is read directly.
    cairo_surface_flush(image);
    const int width = cairo_image_surface_get_width(image);
    const int height = cairo_image_surface_get_height(image);
    const int stride = cairo_image_surface_get_stride(image);
    const unsigned char* pixels = cairo_image_surface_get_data(image);
    SdlSurface surface(
        SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_ARGB8888));
    // A null surface goes back to WriteBmp, which reports SDL's error.
    if (!surface) return surface;
    for (int y = 0; y < height; ++y) {
        auto* row = static_cast<unsigned char*>(surface->pixels) + y * surface->pitch;
        for (int x = 0; x < width; ++x) {
            uint32_t argb;
            // Both formats hold a pixel as a native-endian 32-bit word with alpha on top, so words
            // copy across without byte swaps. Rows are found by stride and pitch, since either may
            // be padded.
            std::memcpy(&argb, pixels + y * stride + 4 * x, sizeof argb);
            argb = Unpremultiplied(argb);
            std::memcpy(row + 4 * x, &argb, sizeof argb);
        }
    }
    return surface;
}

bool WriteBmp(cairo_surface_t* image, bool withAlpha, const std::string& path) {
    SdlSurface surface = ToSdlSurface(image);
    // The converted copy is made before reset frees the old surface. A failed conversion leaves
    // null, which the next test catches.
    if (surface && !withAlpha)
        surface.reset(SDL_ConvertSurfaceFormat(surface.get(), SDL_PIXELFORMAT_BGR24, 0));
    if (!surface || SDL_SaveBMP(surface.get(), path.c_str()) != 0) {
        std::fprintf(stderr, "zentrop-skin: %s: %s\n", path.c_str(), SDL_GetError());
        return false;
    }
    return true;
}

bool WritePng(cairo_surface_t* image, const std::string& path) {
    // A surface that could not be created carries an error status that cairo returns here, so
    // callers need not check creation themselves.
    const cairo_status_t status = cairo_surface_write_to_png(image, path.c_str());
    if (status != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "zentrop-skin: %s: %s\n", path.c_str(),
                     cairo_status_to_string(status));
        return false;
    }
    return true;
}

// ---- Contact sheet -------------------------------------------------------------------

constexpr int kZoom = 4;
constexpr int kLargestZoomed = 70;  // wider images (the icons) show at their size only
constexpr int kGap = 12, kLabelHeight = 16, kSheetWidth = 1500;
constexpr int kLabelWidth = 130;  // room for the longest label

struct Cell {
    int x, y, width, height;
};

// A 30-wide tile takes 30 + 12 + 120 = 162; a 16-wide icon needs only 92 and is raised to the
// label's 130.
int CellWidth(const Artwork& a) {
    return std::max(kLabelWidth,
                    a.width <= kLargestZoomed ? a.width + kGap + a.width * kZoom : a.width);
}
int CellHeight(const Artwork& a) {
    return kLabelHeight + (a.width <= kLargestZoomed ? a.height * kZoom : a.height);
}

// Flows the cells left to right in rows; returns the sheet's height.
int LayOut(const std::vector<RenderedArtwork>& images, std::vector<Cell>& cells) {
    int x = kGap, y = kGap, rowHeight = 0;
    for (const RenderedArtwork& r : images) {
        const int w = CellWidth(*r.artwork), h = CellHeight(*r.artwork);
        // Tiles 162 wide advance x by 186, so the eighth starts at 1314 and ends, gap included, at
        // 1488; the ninth would start at 1500 and wraps. The x > kGap test keeps an overwide cell
        // from leaving an empty row before it.
        if (x + w + kGap > kSheetWidth && x > kGap) {
            x = kGap;
            y += rowHeight + kGap;
            rowHeight = 0;
        }
        // One cell per image in the same order: WriteContactSheet pairs them by index.
        cells.push_back({x, y, w, h});
        x += w + 2 * kGap;
        rowHeight = std::max(rowHeight, h);
    }
    return y + rowHeight + kGap;
}

void DrawImage(cairo_t* cr, cairo_surface_t* image, double x, double y, double zoom) {
    cairo_save(cr);
    // Translating before scaling keeps x and y in sheet pixels, whatever the zoom.
    cairo_translate(cr, x, y);
    cairo_scale(cr, zoom, zoom);
    cairo_set_source_surface(cr, image, 0, 0);
    // The filter belongs to the source pattern, so it must follow the call that sets the source.
    // Nearest keeps enlarged pixels as hard squares.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_paint(cr);
    cairo_restore(cr);
}

void DrawCell(cairo_t* cr, const RenderedArtwork& r, const Cell& cell) {
    const Artwork& a = *r.artwork;
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    // Text is placed by its baseline; four pixels are left below it for descenders.
    cairo_move_to(cr, cell.x, cell.y + kLabelHeight - 4);
    cairo_show_text(cr, (a.fileName + "  " + a.label).c_str());
    const int top = cell.y + kLabelHeight;
    DrawImage(cr, r.image.get(), cell.x, top, 1);
    if (a.width <= kLargestZoomed)
        DrawImage(cr, r.image.get(), cell.x + a.width + kGap, top, kZoom);
}

}  // namespace

bool WriteArtwork(const Artwork& artwork, cairo_surface_t* image, const std::string& path) {
    switch (artwork.format) {
        case FileFormat::Bmp24:
            return WriteBmp(image, false, path);
        case FileFormat::Bmp32:
            return WriteBmp(image, true, path);
        case FileFormat::Png:
            return WritePng(image, path);
    }
    return false;
}

bool WriteContactSheet(const std::vector<RenderedArtwork>& images, const std::string& path) {
    std::vector<Cell> cells;
    // Layout runs first because the sheet's height depends on the rows.
    const int height = LayOut(images, cells);
    const CairoSurface sheet(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSheetWidth, height));
    {
        // The inner scope ends the context before the sheet is written.
        const CairoContext cr(cairo_create(sheet.get()));
        cairo_set_source_rgb(cr.get(), 0.82, 0.82, 0.82);  // neutral, so white images show
        cairo_paint(cr.get());
        cairo_select_font_face(cr.get(), "sans-serif", CAIRO_FONT_SLANT_NORMAL,
                               CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr.get(), 11);
        for (size_t i = 0; i < images.size(); ++i) DrawCell(cr.get(), images[i], cells[i]);
    }
    return WritePng(sheet.get(), path);
}

}  // namespace skin
