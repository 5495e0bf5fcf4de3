// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/window/TipWindow.h"

#include <SDL.h>

#include <algorithm>

#include "platform/window/Ui.h"

namespace platform::window {
namespace {

// Sizes, places and paints a small text tip in its own overlay window. ShowLines stores the lines
// before it creates or moves the window, and OnPaint later draws from that stored copy. Measure
// and OnPaint share the paddings and LineHeight, so a change to the layout in one must be matched
// in the other.
constexpr Color kTipFace{255, 255, 225};  // the classic tool-tip yellow
constexpr Color kTipFrame{118, 118, 118};
constexpr Color kTipText{0, 0, 0};
constexpr int32_t kPaddingX = 5;  // frame plus a little air either side of the text
constexpr int32_t kPaddingY = 3;

int32_t LineHeight() {
    // Without a usable font TextSize gives height 0, and the line still gets 12 + 2 = 14 pixels.
    return std::max(TextSize("Ag", TipWindow::kTextPixels).height, TipWindow::kTextPixels + 2);
}

}  // namespace

Rect DisplayBoundsAt(Point point) {
    const SDL_Point p{point.x, point.y};
    int index = SDL_GetPointDisplayIndex(&p);
    if (index < 0) index = 0;
    SDL_Rect bounds{};
    if (SDL_GetDisplayBounds(index, &bounds) != 0) {
        const Size screen = PrimaryScreenSize();
        return {0, 0, screen.width, screen.height};
    }
    return {bounds.x, bounds.y, bounds.w, bounds.h};
}

// The far edges are clamped first so that the near ones win: in bounds 0 to 1920, x 1900 with
// width 100 becomes 1820, while width 2000 gives -80 and then 0.
Rect KeepInside(Rect rect, const Rect& bounds) {
    rect.x = std::min(rect.x, bounds.x + bounds.width - rect.width);
    rect.y = std::min(rect.y, bounds.y + bounds.height - rect.height);
    rect.x = std::max(rect.x, bounds.x);
    rect.y = std::max(rect.y, bounds.y);
    return rect;
}

Size TipWindow::Measure(const std::vector<std::string>& lines) {
    int32_t width = 0;
    for (const auto& line : lines) width = std::max(width, TextSize(line, kTextPixels).width);
    // An empty list still gets the height of one line.
    return {width + 2 * kPaddingX,
            static_cast<int32_t>(std::max<size_t>(lines.size(), 1)) * LineHeight() + 2 * kPaddingY};
}

void TipWindow::ShowLines(const std::vector<std::string>& lines, const Rect& screenRect) {
    m_lines = lines;
    if (!IsCreated()) {
        // On failure the new lines stay stored, and the next call tries again.
        if (!CreateOverlay(screenRect, OverlayKind::ToolTip)) return;
        SetBackground(kTipFace);
    } else {
        // Keep: raising would ask the window manager to activate the tip.
        SetWindowPos(screenRect, ZOrder::Keep);
    }
    Invalidate(true);
    Show(true);
}

void TipWindow::OnPaint(Painter& painter) {
    const Bounds b = ClientBounds();
    painter.Frame({0, 0, b.right, b.bottom}, kTipFrame);
    const int32_t lineHeight = LineHeight();
    int32_t y = kPaddingY;
    for (const auto& line : m_lines) {
        painter.Text(line, {kPaddingX, y, b.right - 2 * kPaddingX, lineHeight}, kTipText,
                     kTextPixels, Align::Left);
        y += lineHeight;
    }
}

}  // namespace platform::window
