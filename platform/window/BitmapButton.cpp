// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/window/BitmapButton.h"

namespace platform::window {

// Draws a button from three images that are held only as a full set: one failed load empties all
// three, after which sizing does nothing and painting falls back to the base button.
bool BitmapButton::LoadBitmaps(const std::string& upPath, const std::string& downPath,
                               const std::string& focusPath) {
    Image up, down, focus;
    // Loading into locals keeps a half-loaded set out of the members; the chain stops at the first
    // failure.
    m_hasBitmaps = up.LoadBmp(upPath) && down.LoadBmp(downPath) && focus.LoadBmp(focusPath);
    if (m_hasBitmaps) {
        m_up = std::move(up);
        m_down = std::move(down);
        m_focus = std::move(focus);
    } else {
        m_up.Reset();
        m_down.Reset();
        m_focus.Reset();
    }
    Invalidate(true);
    return m_hasBitmaps;
}

void BitmapButton::SizeToContent() {
    if (!m_hasBitmaps) return;
    const Size size = m_up.Dimensions();
    Rect rect = WindowRect();
    rect.width = size.width;
    rect.height = size.height;
    SetWindowPos(rect, ZOrder::Keep);
}

void BitmapButton::OnPaint(Painter& painter) {
    if (!m_hasBitmaps) {
        Button::OnPaint(painter);
        return;
    }
    const bool enabled = IsEnabled();
    // Pressed wins over focus. Disabling leaves the pressed state set, so enabled is tested as
    // well.
    const Image& image = enabled && IsPressed() ? m_down : enabled && HasFocus() ? m_focus : m_up;
    const Bounds b = ClientBounds();
    painter.DrawImage(image, {0, 0}, Rect{0, 0, b.right, b.bottom});
}

}  // namespace platform::window
