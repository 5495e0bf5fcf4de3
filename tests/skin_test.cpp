// SPDX-License-Identifier: GPL-2.0-or-later
// The skin bitmaps and icons as the player finds them beside itself: each loads with its
// size and depth, and shows what a missing or wrong skin would lose (the band blue behind
// white glyphs, blue transport glyphs inside the columns that show, a larger pressed glyph,
// a grey pressed snapshot). The generator draws res/ again byte for byte.

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/window/Resource.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"
#include "tools/lib/RecordingWriter.h"

namespace fs = std::filesystem;
namespace win = platform::window;

namespace {

// The generator comes from the build tree and res/ from the source tree; both roots are macros set
// at compile time, so the working directory plays no part in finding them.
const std::string kGenerator = std::string(ZENTROP_BUILD_DIR) + "/tools/skin/zentrop-skin";
const fs::path kResDir = fs::path(ZENTROP_SOURCE_DIR) / "res";

// The defaulted comparison covers alpha as well, so a pixel of the right colour that is not opaque
// still differs.
struct Rgba {
    int r, g, b, a;
    bool operator==(const Rgba&) const = default;
};

constexpr Rgba kBandBlue{64, 155, 228, 255};

// Allows a few steps below 255 in each channel, and ignores alpha.
bool IsWhite(Rgba p) {
    return p.r >= 250 && p.g >= 250 && p.b >= 250;
}
// Band blue, pure or blended at least half with white or darkened: blue well above red.
bool IsBlue(Rgba p) {
    // Pure band blue gives differences of 164 and 73. Blended half with white it is about (160,
    // 205, 242), giving 82 and 37; darkened to half it is (32, 78, 114), giving 82 and 36. Greys
    // give 0 and fail.
    return p.b - p.r >= 60 && p.b - p.g >= 20;
}
// Grey means the channels lie within 16 of each other; black passes too, while near-white is left
// out so that the background does not count as ink.
bool IsGreyInk(Rgba p) {
    return !IsWhite(p) && std::max({p.r, p.g, p.b}) - std::min({p.r, p.g, p.b}) <= 16;
}
// The weights add up to 1000 and the sum is not divided, so results only serve for comparison with
// each other. Band blue gives 136113.
int Luma(Rgba p) {
    return 299 * p.r + 587 * p.g + 114 * p.b;
}

struct Box {
    // Starts inside out, so the first pixel taken in replaces all four edges through min and max,
    // and a box that took in none stays Empty. Check Empty before using the sizes: an untouched
    // box has a large negative width.
    int left = 1 << 20, top = 1 << 20, right = -1, bottom = -1;  // inclusive
    bool Empty() const { return right < left; }
    int Width() const { return right - left + 1; }
    int Height() const { return bottom - top + 1; }
    // Edges are inclusive, hence the 1 added: columns 0 to 59 have their centre at 30.0, which
    // compares directly with half a width.
    double CentreX() const { return (left + right + 1) / 2.0; }
    double CentreY() const { return (top + bottom + 1) / 2.0; }
};

// A bitmap as loaded, with its pixels read out as straight RGBA.
struct Image {
    int width = 0, height = 0, bitsPerPixel = 0;
    bool hasAlpha = false;
    std::vector<Rgba> pixels;

    // Pixels are stored row by row from the top, and nothing checks the range. An image that
    // failed to load has no pixels, so callers test for that first.
    Rgba At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }

    template <typename Pred>
    int Count(Pred pred) const {
        return static_cast<int>(std::count_if(pixels.begin(), pixels.end(), pred));
    }

    template <typename Pred>
    Box BoundsOf(Pred pred) const {
        // Scans the whole image; with no match, or no pixels at all, the box comes back Empty.
        Box box;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                if (!pred(At(x, y))) continue;
                box.left = std::min(box.left, x);
                box.right = std::max(box.right, x);
                box.top = std::min(box.top, y);
                box.bottom = std::max(box.bottom, y);
            }
        }
        return box;
    }
};

// SDL surfaces must go back through SDL_FreeSurface, not delete; unique_ptr skips the call for a
// null pointer, so a failed load needs no special care.
struct SurfaceDeleter {
    void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};
using Surface = std::unique_ptr<SDL_Surface, SurfaceDeleter>;

// The bitmap with a resource id, found the way the player finds it.
std::optional<Image> LoadSkin(int id) {
    const std::string path = win::ResourcePath(win::ResourceFileName(id));
    if (path.empty()) return std::nullopt;
    const Surface loaded(SDL_LoadBMP(path.c_str()));
    if (!loaded) return std::nullopt;
    // RGBA32 names the order of bytes in memory, red first on either endianness, so the loop below
    // can read p[0] to p[3] directly whatever the file's own layout.
    const Surface argb(SDL_ConvertSurfaceFormat(loaded.get(), SDL_PIXELFORMAT_RGBA32, 0));
    if (!argb) return std::nullopt;
    // Depth and alpha mask come from the surface as loaded; the converted one is 32 bits with
    // alpha for every file and would hide a wrong format.
    Image image{loaded->w, loaded->h, loaded->format->BitsPerPixel, loaded->format->Amask != 0, {}};
    for (int y = 0; y < image.height; ++y) {
        // Rows are stepped by pitch, in bytes, because SDL may pad a row beyond width times 4.
        const auto* row = static_cast<const Uint8*>(argb->pixels) + y * argb->pitch;
        for (int x = 0; x < image.width; ++x) {
            const Uint8* p = row + 4 * x;
            image.pixels.push_back({p[0], p[1], p[2], p[3]});
        }
    }
    return image;
}

Image MustLoad(int id) {
    // A failed load is reported without ending the test, since gtest's ASSERT macros cannot be
    // used in a function that returns a value. The caller gets an empty Image and must assert that
    // it has pixels before calling At.
    std::optional<Image> image = LoadSkin(id);
    EXPECT_TRUE(image) << win::ResourceFileName(id) << " missing or unreadable";
    return image ? *image : Image{};
}

// ---- Every file ----------------------------------------------------------------------

struct SkinFile {
    int id, width, height, bitsPerPixel;
};

// The number of rows also enters the file count in DrawsResAgainByteForByte, so a bitmap added to
// or removed from res/ needs its row changed here too.
const SkinFile kSkinFiles[] = {
    // Window buttons, up / down / focus.
    {148, 30, 20, 24},
    {146, 30, 20, 24},
    {147, 30, 20, 24},  // minimise
    {145, 30, 20, 24},
    {141, 30, 20, 24},
    {143, 30, 20, 24},  // restore
    {144, 30, 20, 24},
    {140, 30, 20, 24},
    {142, 30, 20, 24},  // maximise
    {152, 30, 20, 24},
    {150, 30, 20, 24},
    {151, 30, 20, 24},  // close
    // Transport, up / down.
    {154, 70, 30, 32},
    {153, 70, 30, 32},  // backward
    {158, 70, 30, 32},
    {157, 70, 30, 32},  // pause
    {160, 70, 30, 32},
    {159, 70, 30, 32},  // continue
    {156, 70, 30, 32},
    {155, 70, 30, 32},  // forward
    // Open, slower, faster: up / down / focus.
    {163, 30, 20, 24},
    {161, 30, 20, 24},
    {162, 30, 20, 24},
    {166, 30, 20, 24},
    {164, 30, 20, 24},
    {165, 30, 20, 24},
    {168, 30, 20, 24},
    {167, 30, 20, 24},
    {169, 30, 20, 24},
    // Snapshot up / down, the application icon and its About-box size.
    {172, 50, 40, 32},
    {170, 50, 40, 32},
    {173, 256, 256, 32},
    {128, 32, 32, 32},
};

TEST(SkinFiles, EachLoadsWithItsSizeAndDepth) {
    for (const SkinFile& f : kSkinFiles) {
        SCOPED_TRACE(win::ResourceFileName(f.id));
        const std::optional<Image> image = LoadSkin(f.id);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width, f.width);
        EXPECT_EQ(image->height, f.height);
        EXPECT_EQ(image->bitsPerPixel, f.bitsPerPixel);
        // A 32-bit file must declare an alpha mask and a 24-bit one must not.
        EXPECT_EQ(image->hasAlpha, f.bitsPerPixel == 32);
    }
}

TEST(SkinFiles, IconKeepsItsTransparency) {
    for (const int id : {173, 128}) {
        SCOPED_TRACE(win::ResourceFileName(id));
        const Image icon = MustLoad(id);
        ASSERT_FALSE(icon.pixels.empty());
        EXPECT_EQ(icon.At(0, 0).a, 0);
        EXPECT_EQ(icon.At(icon.width - 1, icon.height - 1).a, 0);
        EXPECT_EQ(icon.At(icon.width / 2, icon.height / 2).a, 255);
        EXPECT_GT(icon.Count([](Rgba p) { return p.a > 0 && p.a < 255; }), 0)
            << "no soft edge: alpha lost or the outline not antialiased";
        // Asks for more solid blue pixels than the icon is wide, so over 256 for the large icon
        // and over 32 for the small one; a few stray pixels do not pass.
        EXPECT_GT(icon.Count([](Rgba p) { return p.a == 255 && IsBlue(p); }), icon.width)
            << "no band blue";
    }
}

// The desktop theme's PNGs: only their declared size matters to the icon theme.
TEST(SkinFiles, ThemeIconsHaveTheirSizes) {
    for (const int size : {16, 32, 48, 64, 128, 256}) {
        const std::string path = (kResDir / "icons" / (std::to_string(size) + ".png")).string();
        SCOPED_TRACE(path);
        const auto bytes = tools::ReadWholeFile(path);
        // A PNG begins with an 8-byte signature, then the IHDR chunk: length at 8, type at 12,
        // width at 16, height at 20. The height ends at byte 23, so this size check keeps the
        // reads below in range.
        ASSERT_TRUE(bytes && bytes->size() > 24);
        // PNG numbers are stored with the high byte first. The bytes promote to int, so the result
        // compares with size without a sign mismatch.
        auto be32 = [&](size_t at) {
            return (*bytes)[at] << 24 | (*bytes)[at + 1] << 16 | (*bytes)[at + 2] << 8 |
                   (*bytes)[at + 3];
        };
        EXPECT_EQ(std::string(bytes->begin() + 12, bytes->begin() + 16), "IHDR");
        EXPECT_EQ(be32(16), size);
        EXPECT_EQ(be32(20), size);
    }
}

// ---- Tile buttons: white glyph on the band blue --------------------------------------

struct TileButton {
    const char* name;
    int up, down, focus;
};

// The ids follow no common order from state to state (minimise is 148, 146, 147 but restore 145,
// 141, 143), so each one is listed rather than worked out from the first.
const TileButton kTileButtons[] = {
    {"minimise", 148, 146, 147}, {"restore", 145, 141, 143}, {"maximise", 144, 140, 142},
    {"close", 152, 150, 151},    {"open", 163, 161, 162},    {"slower", 166, 164, 165},
    {"faster", 168, 167, 169},
};

std::vector<Rgba> Corners(const Image& image) {
    return {image.At(0, 0), image.At(image.width - 1, 0), image.At(0, image.height - 1),
            image.At(image.width - 1, image.height - 1)};
}

// White pixels in the middle 12 x 12 of the tile, where every glyph lies.
int CentreWhite(const Image& image) {
    int white = 0;
    // On a 30 x 20 tile this covers columns 9 to 20 and rows 4 to 15. The image must be at least
    // 12 pixels each way, or At would read outside it.
    for (int y = image.height / 2 - 6; y < image.height / 2 + 6; ++y)
        for (int x = image.width / 2 - 6; x < image.width / 2 + 6; ++x)
            white += IsWhite(image.At(x, y));
    return white;
}

TEST(TileButtons, WhiteGlyphOnTheBandBlue) {
    constexpr int kLeastGlyph = 8;  // the minimise bar, the thinnest glyph, is 10 pixels
    for (const TileButton& b : kTileButtons) {
        SCOPED_TRACE(b.name);
        const Image up = MustLoad(b.up), down = MustLoad(b.down), focus = MustLoad(b.focus);
        ASSERT_FALSE(up.pixels.empty() || down.pixels.empty() || focus.pixels.empty());
        // Exact equality, not IsBlue: the corners of the unpressed tile must be the band colour
        // itself, while the pressed tile is a darker shade.
        for (const Rgba corner : Corners(up)) EXPECT_EQ(corner, kBandBlue);
        for (const Image* image : {&up, &down, &focus}) EXPECT_GE(CentreWhite(*image), kLeastGlyph);
    }
}

TEST(TileButtons, PressedIsDarkerAndFocusShowsButStaysBlue) {
    for (const TileButton& b : kTileButtons) {
        SCOPED_TRACE(b.name);
        const Image up = MustLoad(b.up), down = MustLoad(b.down), focus = MustLoad(b.focus);
        ASSERT_FALSE(up.pixels.empty() || down.pixels.empty() || focus.pixels.empty());
        EXPECT_LT(Luma(down.At(0, 0)), Luma(kBandBlue));
        EXPECT_TRUE(IsBlue(down.At(0, 0)));
        // Focus has to change some pixel of the unpressed tile, yet leave the top left corner in
        // the exact band blue, so recolouring the whole tile would fail.
        EXPECT_NE(focus.pixels, up.pixels);
        EXPECT_EQ(focus.At(0, 0), kBandBlue);
    }
}

// ---- Transport: blue glyph on white, only the left 60 columns show --------------------

struct TransportButton {
    const char* name;
    int up, down;
};

const TransportButton kTransportButtons[] = {
    {"backward", 154, 153},
    {"pause", 158, 157},
    {"continue", 160, 159},
    {"forward", 156, 155},
};

// The transport bitmaps are 70 columns wide, so the last 10 do not show, and glyphs are centred on
// column 30 rather than 35.
constexpr int kShownColumns = 60;

TEST(TransportButtons, BlueGlyphCentredInTheShownColumns) {
    for (const TransportButton& b : kTransportButtons) {
        for (const int id : {b.up, b.down}) {
            SCOPED_TRACE(win::ResourceFileName(id));
            const Image image = MustLoad(id);
            ASSERT_FALSE(image.pixels.empty());
            for (const Rgba corner : Corners(image)) EXPECT_TRUE(IsWhite(corner));
            // These files carry an alpha channel, but each pixel must be fully opaque.
            EXPECT_TRUE(std::all_of(image.pixels.begin(), image.pixels.end(),
                                    [](Rgba p) { return p.a == 255; }));
            const Box glyph = image.BoundsOf(IsBlue);
            ASSERT_FALSE(glyph.Empty()) << "no blue glyph";
            // The right edge is inclusive, so column 59 is the last one allowed. The centre may
            // then lie between 28.5 and 31.5 across, and between 13.5 and 16.5 down for a height
            // of 30.
            EXPECT_LT(glyph.right, kShownColumns);
            EXPECT_NEAR(glyph.CentreX(), kShownColumns / 2.0, 1.5);
            EXPECT_NEAR(glyph.CentreY(), image.height / 2.0, 1.5);
        }
    }
}

TEST(TransportButtons, PressedGlyphIsLarger) {
    for (const TransportButton& b : kTransportButtons) {
        SCOPED_TRACE(b.name);
        const Box up = MustLoad(b.up).BoundsOf(IsBlue);
        const Box down = MustLoad(b.down).BoundsOf(IsBlue);
        // Needed before comparing sizes: an Empty box has a negative width, so a missing unpressed
        // glyph would make any pressed one look larger. It also catches a bitmap that failed to
        // load.
        ASSERT_FALSE(up.Empty() || down.Empty());
        EXPECT_GT(down.Width(), up.Width());
        EXPECT_GT(down.Height(), up.Height());
    }
}

// ---- Snapshot ------------------------------------------------------------------------

TEST(SnapshotButton, BlueUpGreyPressed) {
    constexpr int kLeastInk = 200;  // frame and camera together cover several hundred pixels
    const Image up = MustLoad(172), down = MustLoad(170);
    ASSERT_FALSE(up.pixels.empty() || down.pixels.empty());
    EXPECT_GE(up.Count(IsBlue), kLeastInk);
    EXPECT_GE(down.Count(IsGreyInk), kLeastInk);
    // Not one pixel may pass as blue, soft edges included, so the pressed picture has to be drawn
    // in grey throughout.
    EXPECT_EQ(down.Count(IsBlue), 0);
    EXPECT_TRUE(IsWhite(up.At(0, 0)) && IsWhite(down.At(0, 0)));
}

// ---- The generator -------------------------------------------------------------------

// Image files under a folder, relative to it.
std::set<std::string> ImageFiles(const fs::path& dir) {
    // A sorted set of relative names makes the two folders comparable whatever order the directory
    // is walked in.
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string ext = entry.path().extension().string();
        // The extension filter also keeps out the generator's log, which the test writes beside
        // the drawn files.
        if (entry.is_regular_file() && (ext == ".bmp" || ext == ".png"))
            names.insert(fs::relative(entry.path(), dir).string());
    }
    return names;
}

TEST(SkinGenerator, DrawsResAgainByteForByte) {
    const TempDir out;
    ASSERT_EQ(fixtures::RunProgram({kGenerator, out.Path().string()}, out.File("log")), 0);
    const std::set<std::string> drawn = ImageFiles(out.Path());
    // Comparing the sets works both ways: a file the generator no longer draws fails just as one
    // that res/ lacks. The contents are compared afterwards, name by name.
    EXPECT_EQ(drawn, ImageFiles(kResDir));
    EXPECT_EQ(drawn.size(), std::size(kSkinFiles) + 6);  // the bitmaps and six theme icons
    for (const std::string& name : drawn) {
        SCOPED_TRACE(name);
        const auto fresh = tools::ReadWholeFile((out.Path() / name).string());
        const auto kept = tools::ReadWholeFile((kResDir / name).string());
        ASSERT_TRUE(fresh && kept);
        // Compared inside EXPECT_TRUE so that a mismatch prints the message below instead of
        // gtest's dump of both byte vectors.
        EXPECT_TRUE(*fresh == *kept)
            << "res/" << name << " is not what the generator draws (refresh: zentrop-skin res)";
    }
}

}  // namespace
