// SPDX-License-Identifier: GPL-2.0-or-later
#include "Artwork.h"

#include <cmath>
#include <numbers>

namespace skin {
namespace {

// ---- Colours ------------------------------------------------------------------------

struct Rgb {
    int r, g, b;
};

constexpr Rgb kBandBlue{64, 155, 228};     // the title band; background of every tile button
constexpr Rgb kPressedTile{50, 136, 207};  // a tile held down: the band a shade darker
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kPressedGlyph{44, 130, 204};  // transport glyph held down, a shade darker
constexpr Rgb kPressedGrey{138, 141, 145};  // the snapshot button held down
constexpr Rgb kIconTop{96, 178, 240};       // icon tile gradient around the band blue
constexpr Rgb kIconBottom{46, 132, 210};

constexpr double kFocusRingAlpha = 0.38;  // faint enough to read as a hint, not a frame

void SetColour(cairo_t* cr, Rgb c, double alpha = 1.0) {
    cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, alpha);
}

void PaintAll(cairo_t* cr, Rgb c) {
    SetColour(cr, c);
    cairo_paint(cr);
}

void RoundedRectangle(cairo_t* cr, double x, double y, double w, double h, double r) {
    constexpr double kQuarter = std::numbers::pi / 2;
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -kQuarter, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, kQuarter);
    cairo_arc(cr, x + r, y + h - r, r, kQuarter, 2 * kQuarter);
    cairo_arc(cr, x + r, y + r, r, 2 * kQuarter, 3 * kQuarter);
    cairo_close_path(cr);
}

void Triangle(cairo_t* cr, double x0, double y0, double x1, double y1, double x2, double y2) {
    cairo_move_to(cr, x0, y0);
    cairo_line_to(cr, x1, y1);
    cairo_line_to(cr, x2, y2);
    cairo_close_path(cr);
}

// ---- Tile buttons: white glyph on the band blue, 30 x 20 ------------------------------

constexpr int kTileWidth = 30, kTileHeight = 20;

// Every tile glyph fits the same 10 x 10 pixel box in the middle of the tile, so the four
// window buttons line up; outlines are one pixel wide, on pixel centres.
constexpr double kBoxLeft = 10, kBoxTop = 5, kBoxSize = 10;
constexpr double kHairline = 1;
constexpr double kDiagonal = 1.4;  // a 45-degree line needs a little more to look as heavy

enum class State { Up, Down, Focus };

void TileBackground(cairo_t* cr, State state) {
    PaintAll(cr, state == State::Down ? kPressedTile : kBandBlue);
    if (state == State::Focus) {
        SetColour(cr, kWhite, kFocusRingAlpha);
        cairo_set_line_width(cr, kHairline);
        RoundedRectangle(cr, 1.5, 1.5, kTileWidth - 3, kTileHeight - 3, 2);
        cairo_stroke(cr);
    }
}

void MinimiseGlyph(cairo_t* cr) {
    cairo_rectangle(cr, kBoxLeft, kBoxTop + kBoxSize / 2, kBoxSize, kHairline);
    cairo_fill(cr);
}

void MaximiseGlyph(cairo_t* cr) {
    cairo_set_line_width(cr, kHairline);
    cairo_rectangle(cr, kBoxLeft + 0.5, kBoxTop + 0.5, kBoxSize - 1, kBoxSize - 1);
    cairo_stroke(cr);
}

// A front window in the lower left, and the part of the one behind it that shows.
void RestoreGlyph(cairo_t* cr) {
    constexpr double kShift = 2, kSide = kBoxSize - kShift;
    const double frontX = kBoxLeft, frontY = kBoxTop + kShift;
    cairo_set_line_width(cr, kHairline);
    cairo_rectangle(cr, frontX + 0.5, frontY + 0.5, kSide - 1, kSide - 1);
    cairo_stroke(cr);

    cairo_save(cr);
    cairo_rectangle(cr, 0, 0, kTileWidth, kTileHeight);
    cairo_rectangle(cr, frontX, frontY, kSide, kSide);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_clip(cr);
    cairo_rectangle(cr, frontX + kShift + 0.5, kBoxTop + 0.5, kSide - 1, kSide - 1);
    cairo_stroke(cr);
    cairo_restore(cr);
}

void CloseGlyph(cairo_t* cr) {
    cairo_set_line_width(cr, kDiagonal);
    cairo_move_to(cr, kBoxLeft, kBoxTop);
    cairo_line_to(cr, kBoxLeft + kBoxSize, kBoxTop + kBoxSize);
    cairo_move_to(cr, kBoxLeft + kBoxSize, kBoxTop);
    cairo_line_to(cr, kBoxLeft, kBoxTop + kBoxSize);
    cairo_stroke(cr);
}

// The player's own buttons on blue tiles use two-pixel bars: they sit on the white body
// and need more weight than the window buttons in the band.
constexpr double kBar = 2;

void OpenGlyph(cairo_t* cr) {
    cairo_rectangle(cr, kBoxLeft, kBoxTop, kBoxSize, kBar);
    cairo_fill(cr);
    constexpr double kTop = kBoxTop + kBar + 2;
    Triangle(cr, kBoxLeft, kTop, kBoxLeft + kBoxSize, kTop, kBoxLeft + kBoxSize / 2,
             kBoxTop + kBoxSize);
    cairo_fill(cr);
}

void MinusGlyph(cairo_t* cr) {
    cairo_rectangle(cr, kBoxLeft, (kTileHeight - kBar) / 2, kBoxSize, kBar);
    cairo_fill(cr);
}

void PlusGlyph(cairo_t* cr) {
    MinusGlyph(cr);
    cairo_rectangle(cr, (kTileWidth - kBar) / 2, kBoxTop, kBar, kBoxSize);
    cairo_fill(cr);
}

struct TileButton {
    int up, down, focus;
    const char* name;
    void (*glyph)(cairo_t*);
};

// In the order of the skin table.
const TileButton kTileButtons[] = {
    {148, 146, 147, "minimise", MinimiseGlyph}, {145, 141, 143, "restore", RestoreGlyph},
    {144, 140, 142, "maximise", MaximiseGlyph}, {152, 150, 151, "close", CloseGlyph},
    {163, 161, 162, "open", OpenGlyph},         {166, 164, 165, "slower", MinusGlyph},
    {168, 167, 169, "faster", PlusGlyph},
};

// ---- Transport buttons: blue glyph on white, 70 x 30, laid out 60 wide ----------------

constexpr int kTransportWidth = 70, kTransportHeight = 30;
constexpr double kShownCentreX = 30;  // the middle of the 60 columns that show
constexpr double kCentreY = kTransportHeight / 2.0;
constexpr double kUpGlyphHeight = 18, kDownGlyphHeight = 20;  // pressed: a little larger

double Top(double height) {
    return kCentreY - height / 2;
}

// Two triangles pointing right, or left when mirrored about the shown centre.
void DoubleTriangleGlyph(cairo_t* cr, double height, bool pointsLeft) {
    const double width = std::round(height * 0.625);  // the pair a little wider than tall
    const double top = Top(height), bottom = top + height;
    auto x = [&](double dx) {
        const double right = kShownCentreX - width + dx;
        return pointsLeft ? 2 * kShownCentreX - right : right;
    };
    for (const double start : {0.0, width})
        Triangle(cr, x(start), top, x(start), bottom, x(start + width), kCentreY);
    cairo_fill(cr);
}

void PauseGlyph(cairo_t* cr, double height) {
    const double bar = std::round(height / 3), gap = 4;
    const double left = kShownCentreX - bar - gap / 2;
    RoundedRectangle(cr, left, Top(height), bar, height, 1);
    RoundedRectangle(cr, left + bar + gap, Top(height), bar, height, 1);
    cairo_fill(cr);
}

// A triangle's weight lies toward its base; a pixel to the right looks centred.
void PlayGlyph(cairo_t* cr, double height) {
    const double width = std::round(height * 0.875);  // close to equilateral
    const double left = kShownCentreX - width / 2 + 1;
    Triangle(cr, left, Top(height), left, Top(height) + height, left + width, kCentreY);
    cairo_fill(cr);
}

struct TransportButton {
    int up, down;
    const char* name;
    std::function<void(cairo_t*, double height)> glyph;
};

const TransportButton kTransportButtons[] = {
    {154, 153, "backward", [](cairo_t* cr, double h) { DoubleTriangleGlyph(cr, h, true); }},
    {158, 157, "pause", PauseGlyph},
    {160, 159, "continue", PlayGlyph},
    {156, 155, "forward", [](cairo_t* cr, double h) { DoubleTriangleGlyph(cr, h, false); }},
};

void DrawTransport(cairo_t* cr, const TransportButton& button, bool pressed) {
    PaintAll(cr, kWhite);
    SetColour(cr, pressed ? kPressedGlyph : kBandBlue);
    button.glyph(cr, pressed ? kDownGlyphHeight : kUpGlyphHeight);
}

// ---- Snapshot: a framed picture with a camera in front of it, 50 x 40 -----------------

constexpr int kSnapshotWidth = 50, kSnapshotHeight = 40;

void PictureFrame(cairo_t* cr) {
    cairo_set_line_width(cr, 2);
    cairo_rectangle(cr, 6, 6, 28, 22);
    cairo_stroke(cr);
    cairo_arc(cr, 13, 12.5, 2.5, 0, 2 * std::numbers::pi);  // the sun
    cairo_fill(cr);
    cairo_move_to(cr, 7, 27);  // two hills
    cairo_line_to(cr, 15, 17);
    cairo_line_to(cr, 20, 22.5);
    cairo_line_to(cr, 25, 17.5);
    cairo_line_to(cr, 33, 27);
    cairo_close_path(cr);
    cairo_fill(cr);
}

void CameraOutline(cairo_t* cr) {
    RoundedRectangle(cr, 22, 19, 23, 16, 2.5);  // body
    RoundedRectangle(cr, 27, 16, 8, 5, 1.5);    // viewfinder hump
}

void Camera(cairo_t* cr, Rgb colour) {
    // A white margin around the camera sets it in front of the frame.
    SetColour(cr, kWhite);
    cairo_set_line_width(cr, 4);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    CameraOutline(cr);
    cairo_stroke_preserve(cr);
    cairo_fill(cr);

    SetColour(cr, colour);
    CameraOutline(cr);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    cairo_fill(cr);

    constexpr double kLensX = 33.5, kLensY = 27;
    SetColour(cr, kWhite);
    cairo_arc(cr, kLensX, kLensY, 5.5, 0, 2 * std::numbers::pi);
    cairo_fill(cr);
    SetColour(cr, colour);
    cairo_arc(cr, kLensX, kLensY, 3.5, 0, 2 * std::numbers::pi);
    cairo_fill(cr);
    SetColour(cr, kWhite);
    cairo_arc(cr, 41.5, 22.5, 1, 0, 2 * std::numbers::pi);  // flash
    cairo_fill(cr);
}

void DrawSnapshot(cairo_t* cr, Rgb colour) {
    PaintAll(cr, kWhite);
    SetColour(cr, colour);
    PictureFrame(cr);
    Camera(cr, colour);
}

// ---- Application icon: a white video camera on a blue tile ----------------------------

// Coordinates are fractions of the icon's side, snapped to whole pixels at each size so
// that the small icons keep sharp edges.
class IconCanvas {
public:
    IconCanvas(cairo_t* cr, int size) : m_cr(cr), m_size(size) {}
    double At(double fraction) const { return std::round(fraction * m_size); }
    double Exact(double fraction) const { return fraction * m_size; }
    int Size() const { return m_size; }
    cairo_t* Cr() const { return m_cr; }

private:
    cairo_t* m_cr;
    int m_size;
};

void IconTile(const IconCanvas& icon, double margin, double radius) {
    cairo_t* cr = icon.Cr();
    const double size = icon.Size();
    RoundedRectangle(cr, margin, margin, size - 2 * margin, size - 2 * margin, radius);
    const CairoPattern gradient(cairo_pattern_create_linear(0, margin, 0, size - margin));
    cairo_pattern_add_color_stop_rgb(gradient.get(), 0, kIconTop.r / 255.0, kIconTop.g / 255.0,
                                     kIconTop.b / 255.0);
    cairo_pattern_add_color_stop_rgb(gradient.get(), 1, kIconBottom.r / 255.0,
                                     kIconBottom.g / 255.0, kIconBottom.b / 255.0);
    cairo_set_source(cr, gradient.get());
    cairo_fill(cr);
}

// The smallest size has room only for a play sign.
void SmallIcon(const IconCanvas& icon) {
    cairo_t* cr = icon.Cr();
    IconTile(icon, 0, 3);
    SetColour(cr, kWhite);
    Triangle(cr, 6, 4, 6, 12, 12, 8);
    cairo_fill(cr);
}

void CameraIcon(const IconCanvas& icon) {
    cairo_t* cr = icon.Cr();
    IconTile(icon, icon.At(1.0 / 16), icon.Exact(0.19));

    // Body with a play sign cut into it, and the lens hood to its right.
    const double left = icon.At(0.17), top = icon.At(0.33), right = icon.At(0.63),
                 bottom = icon.At(0.67);
    SetColour(cr, kWhite);
    RoundedRectangle(cr, left, top, right - left, bottom - top, icon.Exact(0.07));
    cairo_fill(cr);

    // The hood is stroked with round joins for soft corners; its path is inset by half the
    // stroke so that the outer edges stay on whole pixels.
    const double stroke = icon.Exact(0.04), inset = stroke / 2;
    const double hoodLeft = icon.At(0.67) + inset, hoodRight = icon.At(0.84) - inset;
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_width(cr, stroke);
    cairo_move_to(cr, hoodLeft, icon.At(0.45) + inset);
    cairo_line_to(cr, hoodRight, icon.At(0.355) + inset);
    cairo_line_to(cr, hoodRight, icon.At(0.645) - inset);
    cairo_line_to(cr, hoodLeft, icon.At(0.55) - inset);
    cairo_close_path(cr);
    cairo_stroke_preserve(cr);
    cairo_fill(cr);

    const double middleY = (top + bottom) / 2, half = icon.At(0.10);
    const double playLeft = icon.At(0.35);
    SetColour(cr, kBandBlue);
    Triangle(cr, playLeft, middleY - half, playLeft, middleY + half,
             playLeft + std::round(half * 1.7), middleY);
    cairo_fill(cr);
}

void DrawIcon(cairo_t* cr, int size) {
    const IconCanvas icon(cr, size);
    if (size < 32)
        SmallIcon(icon);
    else
        CameraIcon(icon);
}

// ---- The table -----------------------------------------------------------------------

std::string BmpName(int id) {
    return std::to_string(id) + ".bmp";
}

constexpr int kIconResource = 173;
constexpr int kAboutIconResource = 128;  // the About box's icon, 32 x 32
constexpr int kIconThemeSizes[] = {16, 32, 48, 64, 128, 256};

void AddTileButtons(std::vector<Artwork>& out) {
    for (const TileButton& b : kTileButtons) {
        for (const auto& [id, state, suffix] :
             {std::tuple{b.up, State::Up, " up"}, std::tuple{b.down, State::Down, " down"},
              std::tuple{b.focus, State::Focus, " focus"}}) {
            out.push_back({BmpName(id), b.name + std::string(suffix), kTileWidth, kTileHeight,
                           FileFormat::Bmp24, [glyph = b.glyph, state = state](cairo_t* cr) {
                               TileBackground(cr, state);
                               SetColour(cr, kWhite);
                               glyph(cr);
                           }});
        }
    }
}

void AddTransportButtons(std::vector<Artwork>& out) {
    for (const TransportButton& b : kTransportButtons) {
        for (const bool pressed : {false, true}) {
            out.push_back({BmpName(pressed ? b.down : b.up),
                           b.name + std::string(pressed ? " down" : " up"), kTransportWidth,
                           kTransportHeight, FileFormat::Bmp32,
                           [&b, pressed](cairo_t* cr) { DrawTransport(cr, b, pressed); }});
        }
    }
}

void AddIcons(std::vector<Artwork>& out) {
    const auto icon = [](int size) { return [size](cairo_t* cr) { DrawIcon(cr, size); }; };
    out.push_back({BmpName(kIconResource), "icon", 256, 256, FileFormat::Bmp32, icon(256)});
    out.push_back({BmpName(kAboutIconResource), "about icon", 32, 32, FileFormat::Bmp32, icon(32)});
    for (const int size : kIconThemeSizes) {
        out.push_back({"icons/" + std::to_string(size) + ".png", "icon " + std::to_string(size),
                       size, size, FileFormat::Png, icon(size)});
    }
}

}  // namespace

std::vector<Artwork> AllArtwork() {
    std::vector<Artwork> out;
    AddTileButtons(out);
    AddTransportButtons(out);
    out.push_back({BmpName(172), "snapshot up", kSnapshotWidth, kSnapshotHeight, FileFormat::Bmp32,
                   [](cairo_t* cr) { DrawSnapshot(cr, kBandBlue); }});
    out.push_back({BmpName(170), "snapshot down", kSnapshotWidth, kSnapshotHeight,
                   FileFormat::Bmp32, [](cairo_t* cr) { DrawSnapshot(cr, kPressedGrey); }});
    AddIcons(out);
    return out;
}

CairoSurface Render(const Artwork& artwork) {
    CairoSurface surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, artwork.width, artwork.height));
    const CairoContext cr(cairo_create(surface.get()));
    artwork.draw(cr.get());
    cairo_surface_flush(surface.get());
    return surface;
}

}  // namespace skin
