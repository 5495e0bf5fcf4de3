// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Internals shared by the tool tip and the slider: the small tip window, and where a
// window near a point may go on the screen. User-interface thread only.

#include <string>
#include <vector>

#include "platform/window/Window.h"

namespace platform::window {

// The bounds of the display that holds point (the primary one when none does).
Rect DisplayBoundsAt(Point point);
// rect moved, as little as it takes, to lie inside bounds (its top-left when too large).
Rect KeepInside(Rect rect, const Rect& bounds);

// A borderless tip above all other windows that never takes the focus: dark text lines
// on pale yellow in a grey frame, as desktop tool tips look.
class TipWindow : public Window {
public:
    static constexpr int kTextPixels = 12;  // the desktop's small status text

    // The size the tip takes for lines.
    static Size Measure(const std::vector<std::string>& lines);
    // Shows lines in a tip at screenRect (the window is made on first use).
    void ShowLines(const std::vector<std::string>& lines, const Rect& screenRect);
    void Hide() { Show(false); }
    const std::vector<std::string>& Lines() const { return m_lines; }

protected:
    void OnPaint(Painter& painter) override;
    // A tip is never in the way: the pointer reaching it takes it down.
    void OnMouseMove(Point) override { Hide(); }
    void OnLButtonDown(Point) override { Hide(); }

private:
    std::vector<std::string> m_lines;
};

}  // namespace platform::window
