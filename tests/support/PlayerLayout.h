// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Where the main window's controls lie on screen, from the geometry of its client area, as
// its layout places them: for tests and the storm that drive the player from outside.

#include "support/Desktop.h"

struct PlayerLayout {
    explicit PlayerLayout(const desktop::Geometry& client) : g(client) {}
    desktop::Geometry g;

    desktop::Point At(int x, int y) const { return {g.x + x, g.y + y}; }
    desktop::Point Center(int x, int y, int w, int h) const { return At(x + w / 2, y + h / 2); }
    int c() const { return g.width / 2; }
    desktop::Point Open() const { return Center(40, g.height - 35, 30, 20); }
    desktop::Point Pause() const { return Center(c() - 30, g.height - 45, 60, 30); }
    desktop::Point Backward() const { return Center(c() - 130, g.height - 45, 60, 30); }
    desktop::Point Forward() const { return Center(c() + 70, g.height - 45, 60, 30); }
    desktop::Point Slower() const { return Center(g.width - 110, g.height - 35, 30, 20); }
    desktop::Point Faster() const { return Center(g.width - 70, g.height - 35, 30, 20); }
    desktop::Point Snapshot() const { return Center(100, g.height - 50, 50, 40); }
    desktop::Point Close() const { return Center(g.width - 32, 4, 30, 20); }
    // Maximise and restore share one place; only one of them shows at a time.
    desktop::Point MaximizeOrRestore() const { return Center(g.width - 62, 4, 30, 20); }
    desktop::Point Minimize() const { return Center(g.width - 92, 4, 30, 20); }
    desktop::Geometry Slider() const { return {g.x + 100, g.y + g.height - 85, g.width - 200, 30}; }
    desktop::Geometry CurTime() const { return {g.x + 30, g.y + g.height - 80, 60, 20}; }
    // The blue title band across the top (the window buttons at its right end).
    desktop::Geometry TitleBand() const { return {g.x, g.y, g.width, 45}; }
    // The 16:9 picture area between the title band and the controls.
    desktop::Geometry Canvas() const {
        int w = g.width - 10, h = g.height - 150;
        if (double(w) / h < 16.0 / 9.0) {
            h = w * 9 / 16;
        } else {
            w = h * 16 / 9;
        }
        return {g.x + (g.width - 5 - w - 5) / 2 + 5, g.y + (g.height - 100 - h - 50) / 2 + 50, w,
                h};
    }
};
