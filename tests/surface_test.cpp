// SPDX-License-Identifier: GPL-2.0-or-later
// Off-screen and window surfaces: nearest-pixel stretch, copy, dirty rectangle, the lent
// screen, shared rect.

#include "platform/Surface.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

using platform::BitmapInfo;
using platform::MemorySurface;
using platform::Rect;
using platform::SharedRect;
using platform::WindowSurface;

namespace {

// A 24-bit picture whose pixel (x, y) is blue x, green y, red 7 (rows padded to 4 bytes).
struct Picture {
    int width, height;
    bool topDown = true;
    std::vector<uint8_t> bits;
    BitmapInfo info{};

    Picture(int w, int h, bool top = true) : width(w), height(h), topDown(top) {
        const int stride = platform::Stride24(w);
        bits.assign(size_t(stride) * h, 0xEE);  // padding bytes must never show
        for (int y = 0; y < h; ++y) {
            const int row = topDown ? y : h - 1 - y;
            for (int x = 0; x < w; ++x) {
                uint8_t* p = &bits[size_t(row) * stride + size_t(x) * 3];
                p[0] = uint8_t(x);
                p[1] = uint8_t(y);
                p[2] = 7;
            }
        }
        info.bmiHeader.biSize = 40;
        info.bmiHeader.biWidth = w;
        info.bmiHeader.biHeight = topDown ? -h : h;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 24;
    }
};

uint32_t At(const MemorySurface& s, int x, int y) {
    const uint8_t* p = s.Pixels() + size_t(y) * s.Stride() + size_t(x) * 3;
    return uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}
uint32_t Expected(int x, int y) {
    return 7u << 16 | uint32_t(y & 0xFF) << 8 | uint32_t(x & 0xFF);
}

}  // namespace

TEST(MemorySurface, SameSizeCopiesExactlyAtOffsetAndIgnoresRowPadding) {
    for (const bool topDown : {true, false}) {
        const Picture pic(318, 10, topDown);  // 954 bytes of pixels, stride 956
        MemorySurface s;
        ASSERT_TRUE(s.Create(400, 20));
        EXPECT_EQ(s.StretchFrom(pic.info, pic.bits.data(), {0, 0, 318, 10}, {5, 3, 318, 10}), 10);
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 318; ++x) ASSERT_EQ(At(s, x + 5, y + 3), Expected(x, y)) << x;
        EXPECT_EQ(At(s, 4, 3), 0u);
        EXPECT_EQ(At(s, 323, 3), 0u);
        EXPECT_EQ(At(s, 5, 13), 0u);
    }
}

TEST(MemorySurface, StretchTakesNearestSourcePixelPerAxis) {
    const Picture pic(8, 4);
    MemorySurface s;
    ASSERT_TRUE(s.Create(16, 16));
    // Up by 2 across, down by 2 vertically: target (x, y) shows source (x / 2, 2y + 1).
    s.StretchFrom(pic.info, pic.bits.data(), {0, 0, 8, 4}, {0, 0, 16, 2});
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 16; ++x) EXPECT_EQ(At(s, x, y), Expected(x / 2, 2 * y + 1));
}

TEST(MemorySurface, TargetCutToSurfaceKeepsTheScaleAndBadInputDrawsNothing) {
    const Picture pic(8, 8);
    MemorySurface s;
    ASSERT_TRUE(s.Create(10, 10));
    // A 16x16 target at (-4, -4): the visible part starts at target cell 4 = source 2.
    EXPECT_EQ(s.StretchFrom(pic.info, pic.bits.data(), {0, 0, 8, 8}, {-4, -4, 16, 16}), 10);
    EXPECT_EQ(At(s, 0, 0), Expected(2, 2));
    EXPECT_EQ(At(s, 9, 9), Expected(6, 6));

    BitmapInfo wrong = pic.info;
    wrong.bmiHeader.biBitCount = 32;
    EXPECT_EQ(s.StretchFrom(wrong, pic.bits.data(), {0, 0, 8, 8}, {0, 0, 4, 4}), 0);
    EXPECT_EQ(s.StretchFrom(pic.info, nullptr, {0, 0, 8, 8}, {0, 0, 4, 4}), 0);
    EXPECT_EQ(s.StretchFrom(pic.info, pic.bits.data(), {0, 0, 8, 8}, {0, 0, 0, 4}), 0);
    EXPECT_EQ(s.StretchFrom(pic.info, pic.bits.data(), {20, 0, 8, 8}, {0, 0, 4, 4}), 0);

    MemorySurface none;
    EXPECT_FALSE(none.Create(0, 10));
    EXPECT_EQ(none.StretchFrom(pic.info, pic.bits.data(), {0, 0, 8, 8}, {0, 0, 4, 4}), 0);
}

TEST(WindowSurface, CopyMarksDirtyOnceAndTakeDirtyHandsOverTheUnion) {
    const Picture pic(8, 8);
    MemorySurface mem;
    ASSERT_TRUE(mem.Create(32, 32));
    mem.StretchFrom(pic.info, pic.bits.data(), {0, 0, 8, 8}, {2, 2, 8, 8});
    WindowSurface win;
    ASSERT_TRUE(win.Create(20, 20));
    int notices = 0;
    win.SetDirtyNotice([&] { ++notices; });

    auto none = [](const uint8_t*, int32_t, const Rect&) { FAIL() << "nothing is dirty"; };
    EXPECT_FALSE(win.TakeDirty(none));
    win.CopyFrom(mem, {2, 2, 8, 8});
    win.CopyFrom(mem, {16, 16, 10, 10});  // cut to the window: 4x4
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(win.PixelAt(2, 2), Expected(0, 0));
    EXPECT_EQ(win.PixelAt(9, 9), Expected(7, 7));

    Rect taken;
    EXPECT_TRUE(win.TakeDirty([&](const uint8_t* pixels, int32_t stride, const Rect& r) {
        taken = r;
        EXPECT_EQ(stride, 80);
        EXPECT_EQ(pixels[2 * stride + 2 * 4 + 3], 255);
    }));
    EXPECT_EQ(taken, (Rect{2, 2, 18, 18}));
    EXPECT_FALSE(win.TakeDirty(none));
    win.Fill({0, 0, 1, 1}, 1, 2, 3);
    EXPECT_EQ(notices, 2);
    EXPECT_EQ(win.PixelAt(0, 0), 0x030201u);
}

// Surfaces made at one width (the screen's, the normal case) have rows of proportional
// length; the copy still takes the rectangle's rows only, not the span from its first
// pixel to its last.
TEST(WindowSurface, CopyTouchesOnlyTheRectangle) {
    const struct {
        int width, height;
        Rect r;
    } cases[] = {
        {64, 16, {8, 2, 16, 4}},    // rows of 192 and 256 bytes: proportional
        {64, 16, {0, 3, 64, 5}},    // whole rows
        {64, 16, {40, 0, 24, 16}},  // at the right edge
        {1920, 8, {300, 1, 1280, 6}},
        {30, 16, {5, 2, 10, 4}},  // rows of 92 and 120 bytes: not proportional
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.width << " wide, rectangle at " << c.r.x << "," << c.r.y);
        const Picture pic(c.width, c.height);
        MemorySurface mem;
        ASSERT_TRUE(mem.Create(c.width, c.height));
        mem.StretchFrom(pic.info, pic.bits.data(), {0, 0, c.width, c.height},
                        {0, 0, c.width, c.height});
        WindowSurface win;
        ASSERT_TRUE(win.Create(c.width, c.height));
        win.Fill({0, 0, c.width, c.height}, 1, 2, 3);
        win.CopyFrom(mem, c.r);
        int wrong = 0;
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                const bool inside =
                    x >= c.r.x && x < c.r.x + c.r.width && y >= c.r.y && y < c.r.y + c.r.height;
                wrong += win.PixelAt(x, y) != (inside ? Expected(x, y) : 0x030201u);
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

// A caller writing a rectangle's pixels itself gets its top-left pixel and the row stride,
// and the rectangle turns dirty; one that does not lie inside the surface is refused.
TEST(WindowSurface, DrawInPlaceHandsOverTheRectangleInside) {
    WindowSurface win;
    ASSERT_TRUE(win.Create(20, 10));
    int notices = 0;
    win.SetDirtyNotice([&] { ++notices; });
    const Rect r{3, 2, 5, 4};
    EXPECT_TRUE(win.DrawInPlace(r, [&](uint8_t* first, int32_t stride) {
        EXPECT_EQ(stride, 80);
        for (int y = 0; y < r.height; ++y)
            for (int x = 0; x < r.width; ++x) {
                uint8_t* p = first + y * stride + x * 4;
                p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = 9, p[3] = 255;
            }
    }));
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(win.PixelAt(3, 2), 0x090000u);
    EXPECT_EQ(win.PixelAt(7, 5), 0x090304u);
    EXPECT_EQ(win.PixelAt(8, 5), 0u);
    Rect taken;
    EXPECT_TRUE(win.TakeDirty([&](const uint8_t*, int32_t, const Rect& d) { taken = d; }));
    EXPECT_EQ(taken, r);
    auto never = [](uint8_t*, int32_t) { FAIL() << "not inside the surface"; };
    for (const Rect& outside : {Rect{16, 0, 5, 4}, Rect{-1, 0, 5, 4}, Rect{0, 7, 5, 4}, Rect{}})
        EXPECT_FALSE(win.DrawInPlace(outside, never));
    WindowSurface none;
    EXPECT_FALSE(none.DrawInPlace({0, 0, 1, 1}, never));
    EXPECT_EQ(notices, 1);
}

namespace {

// A window's pixels as plain bytes: kColumns x kRows pixels, of which the surface is lent
// the part from (kLeft, kTop) on. Every byte starts as kUntouched, so that what is written
// beside the lent part shows.
struct Screen {
    static constexpr int kColumns = 10, kRows = 7, kLeft = 2, kTop = 1;
    static constexpr int kStride = kColumns * 4;
    static constexpr uint8_t kUntouched = 0xEE;
    std::vector<uint8_t> bytes = std::vector<uint8_t>(size_t(kStride) * kRows, kUntouched);

    platform::ScreenArea Lend(int width, int height) {
        return {bytes.data() + kTop * kStride + kLeft * 4, kStride, width, height};
    }
    bool Holds(const uint8_t* p) const {
        return p >= bytes.data() && p < bytes.data() + bytes.size();
    }
    // The lent pixel (x, y) as 0xRRGGBB.
    uint32_t At(int x, int y) const {
        const uint8_t* p = &bytes[size_t(kTop + y) * kStride + size_t(kLeft + x) * 4];
        return uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
    }
    // What the window paints over the lent part once the surface no longer holds it.
    void PaintOver(const platform::ScreenArea& lent, uint8_t value) {
        for (int y = 0; y < lent.height; ++y)
            std::memset(lent.first + y * lent.stride, value, size_t(lent.width) * 4);
    }
    // Bytes outside the lent part that are no longer kUntouched.
    int WrittenOutside(const platform::ScreenArea& lent) const {
        int written = 0;
        for (int y = 0; y < kRows; ++y)
            for (int x = 0; x < kStride; ++x) {
                const bool inside = y >= kTop && y < kTop + lent.height && x >= kLeft * 4 &&
                                    x < (kLeft + lent.width) * 4;
                written += !inside && bytes[size_t(y) * kStride + x] != kUntouched;
            }
        return written;
    }
};

// Draws r in one colour (0xRRGGBB) in place, as a converter does; where it went.
const uint8_t* DrawColour(WindowSurface& win, const Rect& r, uint32_t rgb) {
    const uint8_t* at = nullptr;
    EXPECT_TRUE(win.DrawInPlace(r, [&](uint8_t* first, int32_t stride) {
        at = first;
        for (int y = 0; y < r.height; ++y)
            for (int x = 0; x < r.width; ++x) {
                uint8_t* p = first + y * stride + x * 4;
                p[0] = uint8_t(rgb), p[1] = uint8_t(rgb >> 8), p[2] = uint8_t(rgb >> 16),
                p[3] = 255;
            }
    }));
    return at;
}

constexpr uint32_t kBack = 0x102030, kPicture = 0xA0B0C0, kOther = 0x405060;

}  // namespace

// A 5x4 part of the window's pixels is lent to an 8x6 surface: it is copied in whole once,
// then pictures drawn in place inside it go there alone; one reaching beyond it goes to the
// surface's own pixels after what only the screen held is taken back.
TEST(WindowSurface, LentScreenTakesPicturesDrawnInPlaceInsideIt) {
    WindowSurface win;
    ASSERT_TRUE(win.Create(8, 6));
    win.Fill({0, 0, 8, 6}, 0x30, 0x20, 0x10);
    Screen screen;
    const platform::ScreenArea lent = screen.Lend(5, 4);
    std::vector<Rect> presented;
    const auto present = [&](const Rect& changed) { presented.push_back(changed); };

    // Refused: not the surface's top-left part, or no pixels.
    win.ShowOnScreen(screen.Lend(9, 4), present);
    win.ShowOnScreen({nullptr, Screen::kStride, 5, 4}, present);
    EXPECT_TRUE(presented.empty());
    EXPECT_EQ(screen.WrittenOutside({}), 0);

    win.ShowOnScreen(lent, present);
    ASSERT_EQ(presented.size(), 1u);
    EXPECT_EQ(presented.back(), (Rect{0, 0, 5, 4})) << "all of it, just copied";
    EXPECT_EQ(screen.At(0, 0), kBack);
    EXPECT_EQ(screen.At(4, 3), kBack);
    win.ShowOnScreen(lent, present);
    EXPECT_TRUE(presented.back().Empty()) << "nothing drawn since";

    // Inside: into the screen, where the surface reads it back from.
    const Rect inside{1, 1, 3, 2};
    EXPECT_EQ(DrawColour(win, inside, kPicture), lent.first + lent.stride + 4);
    EXPECT_EQ(screen.At(1, 1), kPicture);
    EXPECT_EQ(screen.At(3, 2), kPicture);
    EXPECT_EQ(screen.At(4, 1), kBack);
    EXPECT_EQ(win.PixelAt(1, 1), kPicture);
    EXPECT_EQ(win.PixelAt(3, 2), kPicture);
    EXPECT_EQ(win.PixelAt(0, 1), kBack);
    // Lent already: only what was drawn is presented, nothing copied in again.
    uint8_t& blue03 = screen.bytes[size_t(Screen::kTop + 3) * Screen::kStride + Screen::kLeft * 4];
    const uint8_t kept = std::exchange(blue03, 0x77);
    win.ShowOnScreen(lent, present);
    EXPECT_EQ(presented.back(), inside);
    EXPECT_EQ(blue03, 0x77);
    blue03 = kept;

    // Beyond the lent part (columns 3 to 5): into the surface, the screen taken back.
    const uint8_t* at = DrawColour(win, {3, 2, 3, 2}, kOther);
    EXPECT_FALSE(screen.Holds(at));
    EXPECT_EQ(screen.At(3, 2), kPicture) << "the screen is not drawn into";
    screen.PaintOver(lent, 0x55);
    EXPECT_EQ(win.PixelAt(1, 1), kPicture);
    EXPECT_EQ(win.PixelAt(3, 1), kPicture);
    EXPECT_EQ(win.PixelAt(3, 2), kOther);
    EXPECT_EQ(win.PixelAt(5, 3), kOther);
    EXPECT_EQ(win.PixelAt(0, 0), kBack);

    // Lent anew: copied in whole again, with the latest picture.
    win.ShowOnScreen(lent, present);
    EXPECT_EQ(presented.back(), (Rect{0, 0, 5, 4}));
    EXPECT_EQ(screen.At(1, 1), kPicture);
    EXPECT_EQ(screen.At(3, 1), kPicture);
    EXPECT_EQ(screen.At(4, 3), kOther);
    EXPECT_EQ(screen.At(0, 0), kBack);
    EXPECT_EQ(screen.WrittenOutside(lent), 0);
}

// Whatever reads or draws the surface otherwise first copies back the picture only the lent
// screen holds, then works on the surface's own pixels: the screen may then be painted
// over, and the next lending shows the latest picture.
TEST(WindowSurface, OtherDrawingTakesTheLentScreenBackFirst) {
    MemorySurface mem;
    ASSERT_TRUE(mem.Create(8, 6));
    mem.Fill({0, 0, 8, 6}, 0x60, 0x50, 0x40);
    const uint8_t otherPixel[4] = {0x60, 0x50, 0x40, 255};
    const Rect drawn{1, 1, 2, 2}, over{2, 2, 1, 1};  // over: the picture's last pixel
    const auto holdsPicture = [&](const uint8_t* pixels, int32_t stride) {
        const uint8_t* p = pixels + stride + 4;
        EXPECT_EQ(uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0], kPicture);
    };
    const struct {
        const char* name;
        std::function<void(WindowSurface&)> act;
        uint32_t over;  // then shown at over
    } cases[] = {
        {"ReleaseScreen", [](WindowSurface& w) { w.ReleaseScreen(); }, kPicture},
        {"Fill", [&](WindowSurface& w) { w.Fill(over, 0x60, 0x50, 0x40); }, kOther},
        {"CopyFrom", [&](WindowSurface& w) { w.CopyFrom(mem, over); }, kOther},
        {"StretchFrom", [&](WindowSurface& w) { w.StretchFrom(otherPixel, 4, 1, 1, over); },
         kOther},
        {"TakeDirty",
         [&](WindowSurface& w) {
             EXPECT_TRUE(w.TakeDirty([&](const uint8_t* pixels, int32_t stride, const Rect& d) {
                 holdsPicture(pixels, stride);
                 EXPECT_EQ(d, drawn);
             }));
         },
         kPicture},
        {"Show", [&](WindowSurface& w) { w.Show(holdsPicture); }, kPicture},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowSurface win;
        ASSERT_TRUE(win.Create(8, 6));
        win.Fill({0, 0, 8, 6}, 0x30, 0x20, 0x10);
        Screen screen;
        const platform::ScreenArea lent = screen.Lend(5, 4);
        win.ShowOnScreen(lent, [](const Rect&) {});
        EXPECT_TRUE(screen.Holds(DrawColour(win, drawn, kPicture)));

        c.act(win);
        EXPECT_EQ(screen.At(2, 2), kPicture) << "the screen is not drawn into";
        screen.PaintOver(lent, 0x55);
        EXPECT_EQ(win.PixelAt(1, 1), kPicture);
        EXPECT_EQ(win.PixelAt(2, 2), c.over);
        EXPECT_EQ(win.PixelAt(3, 3), kBack);

        Rect changed;
        win.ShowOnScreen(lent, [&](const Rect& r) { changed = r; });
        EXPECT_EQ(changed, (Rect{0, 0, 5, 4}));
        EXPECT_EQ(screen.At(1, 1), kPicture);
        EXPECT_EQ(screen.At(2, 2), c.over);
        EXPECT_EQ(screen.At(3, 3), kBack);
        EXPECT_EQ(screen.WrittenOutside(lent), 0);
    }
}

TEST(SharedRect, ReaderNeverSeesHalfWrittenGeometry) {
    SharedRect shared;
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int32_t i = 0; !stop; ++i) shared.Store({i, i, i, i});
    });
    for (int n = 0; n < 200000; ++n) {
        const Rect r = shared.Load();
        ASSERT_TRUE(r.x == r.y && r.y == r.width && r.width == r.height) << n;
    }
    stop = true;
    writer.join();
}
