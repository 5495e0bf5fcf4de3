// SPDX-License-Identifier: GPL-2.0-or-later
#include "ui/PictureZoom.h"

#include <algorithm>
#include <cmath>

// Keeps the visible part as a zoom level and a top-left corner in fractional picture pixels, and
// works out the part's size from the level on demand. ZoomAt and PanBy change that state and end
// in Clamp, which holds the corner inside the picture; Part rounds the result to whole pixels.
// ZoomAt refuses to work until a size is set. Setting the same size again keeps the zoom, so
// callers may repeat it.
void PictureZoom::SetPicture(int32_t width, int32_t height) {
    if (width == m_width && height == m_height) return;
    m_width = std::max(width, 0);
    m_height = std::max(height, 0);
    Reset();
}

void PictureZoom::Reset() {
    m_level = 0;
    m_x = m_y = 0;
}

double PictureZoom::Factor() const {
    return std::pow(2.0, m_level / 2.0);
}

bool PictureZoom::ZoomAt(int32_t x, int32_t y, int32_t viewWidth, int32_t viewHeight, int clicks) {
    if (m_width <= 0 || m_height <= 0 || viewWidth <= 0 || viewHeight <= 0) return false;
    const int level = std::clamp(m_level + clicks, 0, kMaxLevel);
    if (level == m_level) return false;
    // The picture point under (x, y) before and after.
    const double fx = std::clamp((x + 0.5) / viewWidth, 0.0, 1.0);
    const double fy = std::clamp((y + 0.5) / viewHeight, 0.0, 1.0);
    // Picture 1600 wide, level 0 to 2, fx 0.25: px is 400, the new part is 800 wide, so m_x
    // becomes 400 - 200 = 200.
    const double px = m_x + fx * PartWidth(), py = m_y + fy * PartHeight();
    m_level = level;
    m_x = px - fx * PartWidth();
    m_y = py - fy * PartHeight();
    Clamp();
    return true;
}

bool PictureZoom::PanBy(int32_t dx, int32_t dy, int32_t viewWidth, int32_t viewHeight) {
    if (!Zoomed() || viewWidth <= 0 || viewHeight <= 0) return false;
    const double x = m_x, y = m_y;
    // Dragging the picture right shows what lies left of it.
    m_x -= dx * PartWidth() / viewWidth;
    m_y -= dy * PartHeight() / viewHeight;
    Clamp();
    return m_x != x || m_y != y;
}

void PictureZoom::Clamp() {
    m_x = std::clamp(m_x, 0.0, std::max(0.0, m_width - PartWidth()));
    m_y = std::clamp(m_y, 0.0, std::max(0.0, m_height - PartHeight()));
}

platform::Rect PictureZoom::Part() const {
    if (!Zoomed()) return {};
    const auto width = std::max<int32_t>(1, static_cast<int32_t>(std::lround(PartWidth())));
    const auto height = std::max<int32_t>(1, static_cast<int32_t>(std::lround(PartHeight())));
    const int32_t x =
        std::clamp<int32_t>(static_cast<int32_t>(std::lround(m_x)), 0, m_width - width);
    // The limit uses the rounded size, so rounding cannot push the part past the edge.
    const int32_t y =
        std::clamp<int32_t>(static_cast<int32_t>(std::lround(m_y)), 0, m_height - height);
    return {x, y, width, height};
}
