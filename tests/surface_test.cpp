// Off-screen and window surfaces: nearest-pixel stretch, copy, dirty rectangle, shared rect.

#include "platform/Surface.h"

#include <gtest/gtest.h>

#include <thread>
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
