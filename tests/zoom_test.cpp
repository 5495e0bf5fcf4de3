// SPDX-License-Identifier: GPL-2.0-or-later
// The digital zoom's geometry: the part of the picture shown for each zoom and pan.

#include <gtest/gtest.h>

#include <utility>

#include "ui/PictureZoom.h"

using platform::Rect;

// A 1280 x 720 picture in a view of the same size, then in a smaller one (the canvas in
// the window): zooming keeps the picture point under the pointer, stops at 1x and 16x, and
// the part never leaves the picture.
TEST(PictureZoom, ZoomsAboutThePointerWithinOneTo16TimesAndTheEdges) {
    const struct {
        const char* what;
        int x, y, viewWidth, viewHeight, clicks;
        int level;
        Rect part;
    } steps[] = {
        {"out at 1x: nothing", 640, 360, 1280, 720, -1, 0, {}},
        {"2x about the centre", 640, 360, 1280, 720, 2, 2, {320, 180, 640, 360}},
        {"4x about the top-left pixel", 0, 0, 1280, 720, 2, 4, {320, 180, 320, 180}},
        {"16x and no further", 0, 0, 1280, 720, 9, 8, {320, 180, 80, 45}},
        {"back to 1x", 300, 200, 1280, 720, -20, 0, {}},
        {"sqrt 2 in a small view", 100, 50, 640, 360, 1, 1, {59, 30, 905, 509}},
        {"2x near the far corner", 639, 359, 640, 360, 1, 2, {324, 178, 640, 360}},
        {"16x there stays inside", 639, 359, 640, 360, 6, 8, {883, 493, 80, 45}},
    };
    PictureZoom zoom;
    zoom.SetPicture(1280, 720);
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        // The picture point under the pointer, before and after, within a pixel.
        const auto under = [&](const Rect& part) {
            const Rect p = part.Empty() ? Rect{0, 0, 1280, 720} : part;
            return std::pair{p.x + (s.x + 0.5) * p.width / s.viewWidth,
                             p.y + (s.y + 0.5) * p.height / s.viewHeight};
        };
        const auto before = under(zoom.Part());
        zoom.ZoomAt(s.x, s.y, s.viewWidth, s.viewHeight, s.clicks);
        const auto after = under(zoom.Part());
        if (s.level > 0) {
            EXPECT_NEAR(after.first, before.first, 1.0);
            EXPECT_NEAR(after.second, before.second, 1.0);
        }
        EXPECT_EQ(zoom.Level(), s.level);
        EXPECT_EQ(zoom.Part(), s.part);
    }
}

// Dragging the picture moves the part the other way, by view pixels scaled to the part, and
// stops at every edge; unzoomed it does nothing. A new picture size starts whole.
TEST(PictureZoom, PansWithinThePictureAndResets) {
    PictureZoom zoom;
    zoom.SetPicture(1280, 720);
    EXPECT_FALSE(zoom.PanBy(100, 100, 1280, 720));
    zoom.ZoomAt(640, 360, 1280, 720, 2);  // 2x: part 640 x 360 at (320, 180)
    const struct {
        int dx, dy;
        bool moved;
        Rect part;
    } drags[] = {
        {100, 0, true, {270, 180, 640, 360}},  // half a view pixel per picture pixel
        {0, -200, true, {270, 280, 640, 360}},
        {10000, 10000, true, {0, 0, 640, 360}},  // stops at the top-left
        {10, 10, false, {0, 0, 640, 360}},
        {-10000, -10000, true, {640, 360, 640, 360}},  // and at the bottom-right
    };
    for (const auto& d : drags) {
        EXPECT_EQ(zoom.PanBy(d.dx, d.dy, 1280, 720), d.moved);
        EXPECT_EQ(zoom.Part(), d.part);
    }
    zoom.SetPicture(1280, 720);  // the same size: kept
    EXPECT_TRUE(zoom.Zoomed());
    zoom.SetPicture(320, 240);
    EXPECT_FALSE(zoom.Zoomed());
    EXPECT_EQ(zoom.Part(), Rect{});
}
