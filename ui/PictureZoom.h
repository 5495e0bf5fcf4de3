// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The digital zoom of the canvas: which part of the picture fills the picture rectangle.
// From 1x to 16x by steps of the square root of two, about a point of the rectangle (the
// picture point under it stays under it), panned by dragging, never past the picture's
// edges. Plain geometry, no window: the canvas keeps one and hands its part to the
// presenter.

#include <cstdint>

#include "platform/Surface.h"

class PictureZoom {
public:
    static constexpr int kMaxLevel = 8;  // 2^(8/2) = 16x

    // The picture's own size; a new size starts unzoomed.
    void SetPicture(int32_t width, int32_t height);
    // Zooms by clicks levels (positive in, negative out) about (x, y) in a view of
    // viewWidth x viewHeight showing the part; false when nothing changed.
    bool ZoomAt(int32_t x, int32_t y, int32_t viewWidth, int32_t viewHeight, int clicks);
    // Moves the part as dragging the picture by (dx, dy) view pixels does; false when it
    // could not move.
    bool PanBy(int32_t dx, int32_t dy, int32_t viewWidth, int32_t viewHeight);
    void Reset();

    int Level() const { return m_level; }
    bool Zoomed() const { return m_level > 0; }
    double Factor() const;
    // The part shown, in picture pixels; empty while not zoomed (the whole picture).
    platform::Rect Part() const;
    int32_t PictureWidth() const { return m_width; }
    int32_t PictureHeight() const { return m_height; }

private:
    void Clamp();
    double PartWidth() const { return m_width / Factor(); }
    double PartHeight() const { return m_height / Factor(); }

    int32_t m_width = 0, m_height = 0;
    int m_level = 0;
    double m_x = 0, m_y = 0;  // the part's top-left corner, picture pixels
};
