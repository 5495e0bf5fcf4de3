// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Where the main window's controls lie on screen, from the geometry of its client area, as
// its layout places them: for tests and the storm that drive the player from outside.

#include "support/Desktop.h"

struct PlayerLayout {
    explicit PlayerLayout(const desktop::Geometry& client) : g(client) {}
    desktop::Geometry g;

    desktop::Point At(int x, int y) const { return {g.x + x, g.y + y}; }
    // A control's place on screen from its place in the client area.
    desktop::Geometry Box(int x, int y, int w, int h) const { return {g.x + x, g.y + y, w, h}; }
    static desktop::Point Middle(const desktop::Geometry& b) {
        return {b.x + b.width / 2, b.y + b.height / 2};
    }
    int c() const { return g.width / 2; }
    desktop::Geometry OpenBox() const { return Box(40, g.height - 35, 30, 20); }
    // Pause and continue share one place; only one of them shows at a time.
    desktop::Geometry PauseBox() const { return Box(c() - 30, g.height - 45, 60, 30); }
    desktop::Geometry BackwardBox() const { return Box(c() - 130, g.height - 45, 60, 30); }
    desktop::Geometry ForwardBox() const { return Box(c() + 70, g.height - 45, 60, 30); }
    desktop::Geometry SlowerBox() const { return Box(g.width - 110, g.height - 35, 30, 20); }
    desktop::Geometry FasterBox() const { return Box(g.width - 70, g.height - 35, 30, 20); }
    desktop::Geometry SnapshotBox() const { return Box(100, g.height - 50, 50, 40); }
    desktop::Geometry CloseBox() const { return Box(g.width - 32, 4, 30, 20); }
    // Maximise and restore share one place; only one of them shows at a time.
    desktop::Geometry MaximizeOrRestoreBox() const { return Box(g.width - 62, 4, 30, 20); }
    desktop::Geometry MinimizeBox() const { return Box(g.width - 92, 4, 30, 20); }
    desktop::Point Open() const { return Middle(OpenBox()); }
    desktop::Point Pause() const { return Middle(PauseBox()); }
    desktop::Point Backward() const { return Middle(BackwardBox()); }
    desktop::Point Forward() const { return Middle(ForwardBox()); }
    desktop::Point Slower() const { return Middle(SlowerBox()); }
    desktop::Point Faster() const { return Middle(FasterBox()); }
    desktop::Point Snapshot() const { return Middle(SnapshotBox()); }
    desktop::Point Close() const { return Middle(CloseBox()); }
    desktop::Point MaximizeOrRestore() const { return Middle(MaximizeOrRestoreBox()); }
    desktop::Point Minimize() const { return Middle(MinimizeBox()); }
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
