// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/window/Controls.h"

#include <algorithm>
#include <string>

#include "platform/window/TipWindow.h"

namespace platform::window {
namespace {

// Draws a label, a button and a slider, and turns mouse and key input into clicks and positions.
// Setters store the new state and then invalidate; painting reads it back when the redraw comes.
// The label's text and the slider's range and position sit behind a mutex that is let go before
// Invalidate, while the enabled flags are atomics. A left press takes the mouse capture, moves
// update the state, and a release ends it; losing the capture drops a button's click but ends a
// slider's drag like a release.
constexpr Color kDisabledText{160, 160, 160};
constexpr Color kChannelColor{200, 200, 200};
constexpr Color kThumbColor{64, 155, 228};
constexpr Color kThumbDisabled{190, 190, 190};
constexpr int32_t kThumbWidth = 10;  // wide enough to grab
constexpr int32_t kChannelHeight = 4;
constexpr int kButtonTextPixels = 14;
constexpr int32_t kPositionTipGap = 2;  // between the position tip and the slider

// Three quarters of each channel, rounded down: 225 becomes 168. The product is computed as int,
// so it cannot overflow the byte.
Color Darker(Color c) {
    return {static_cast<uint8_t>(c.red * 3 / 4), static_cast<uint8_t>(c.green * 3 / 4),
            static_cast<uint8_t>(c.blue * 3 / 4)};
}

}  // namespace

// Label ----------------------------------------------------------------------------------

void Label::SetText(const std::string& text) {
    {
        std::lock_guard lock(m_mutex);
        if (m_text == text) return;
        m_text = text;
    }
    Invalidate(true);
}

std::string Label::Text() const {
    std::lock_guard lock(m_mutex);
    return m_text;
}

void Label::SetStyle(Color color, int pixelSize, Align align) {
    m_color = color;
    m_pixelSize = pixelSize;
    m_align = align;
    Invalidate(true);
}

void Label::OnPaint(Painter& painter) {
    const Bounds b = ClientBounds();
    painter.Text(Text(), {0, 0, b.right, b.bottom}, m_color, m_pixelSize, m_align);
}

// Button ---------------------------------------------------------------------------------

void Button::SetText(const std::string& text) {
    m_text = text;
    Invalidate(true);
}

void Button::SetColors(Color face, Color text) {
    m_face = face;
    m_textColor = text;
    Invalidate(true);
}

void Button::Enable(bool enabled) {
    // The exchange returns the old value in the same step, so only a call that really changes the
    // flag asks for a redraw.
    if (m_enabled.exchange(enabled) != enabled) Invalidate(true);
}

void Button::OnPaint(Painter& painter) {
    const Bounds b = ClientBounds();
    const Rect all{0, 0, b.right, b.bottom};
    painter.Fill(all, IsPressed() ? Darker(m_face) : m_face);
    painter.Frame(all, Darker(m_face));
    painter.Text(m_text, all, m_enabled ? m_textColor : kDisabledText, kButtonTextPixels,
                 Align::Center);
}

void Button::OnLButtonDown(Point) {
    if (!m_enabled) return;
    // The mouse takes over from a held Space: OnKeyUp finds the flag clear and does not click,
    // unless another key-down has set it again.
    m_keyPressed = false;
    m_tracking = m_pressed = true;
    SetCapture();
    Invalidate(false);
}

void Button::OnMouseMove(Point p) {
    if (!m_tracking) return;
    const Bounds b = ClientBounds();
    // The right and bottom edges are outside: at width 80, x 79 still presses and x 80 does not.
    const bool inside = p.x >= 0 && p.y >= 0 && p.x < b.right && p.y < b.bottom;
    if (inside != m_pressed) {
        m_pressed = inside;
        Invalidate(false);
    }
}

void Button::OnLButtonUp(Point p) {
    if (!m_tracking) return;
    // The release may be at a point no move reported, so the pressed state is brought up to date
    // before the click is decided.
    OnMouseMove(p);
    const bool click = m_pressed && m_enabled;
    m_tracking = m_pressed = false;
    ReleaseCapture();
    Invalidate(false);
    if (click && onClick) onClick();  // last: the handler may destroy this button
}

// With tracking cleared, later moves and the release are ignored, so no click follows.
void Button::OnCaptureLost() {
    m_tracking = m_pressed = false;
    Invalidate(false);
}

bool Button::OnKeyDown(int key) {
    if (key != kKeySpace || !m_enabled) return false;
    if (!m_keyPressed) {  // auto-repeats of the held key change nothing
        m_keyPressed = true;
        Invalidate(false);
    }
    return true;
}

bool Button::OnKeyUp(int key) {
    if (key != kKeySpace || !m_keyPressed) return false;
    m_keyPressed = false;
    Invalidate(false);
    if (m_enabled && onClick) onClick();  // last: the handler may destroy this button
    return true;
}

// Slider ---------------------------------------------------------------------------------

Slider::Slider() = default;
// Defined here, where TipWindow is a complete type; the header only declares it, and unique_ptr
// needs the full type to delete it.
Slider::~Slider() = default;

void Slider::SetRange(int min, int max) {
    {
        std::lock_guard lock(m_mutex);
        m_min = min;
        // A max below min shrinks the range to min alone, as std::clamp needs ordered bounds: (5,
        // 2) gives 5 to 5.
        m_max = std::max(min, max);
        m_pos = std::clamp(m_pos, m_min, m_max);
    }
    Invalidate(false);
}

void Slider::SetPos(int pos) {
    {
        std::lock_guard lock(m_mutex);
        m_pos = std::clamp(pos, m_min, m_max);
    }
    Invalidate(false);
}

int Slider::Pos() const {
    std::lock_guard lock(m_mutex);
    return m_pos;
}
int Slider::Min() const {
    std::lock_guard lock(m_mutex);
    return m_min;
}
int Slider::Max() const {
    std::lock_guard lock(m_mutex);
    return m_max;
}

void Slider::Enable(bool enabled) {
    if (m_enabled.exchange(enabled) != enabled) Invalidate(false);
}

void Slider::OnPaint(Painter& painter) {
    const Bounds b = ClientBounds();
    int min, max, pos;
    {
        // One lock for all three values, so the thumb is never drawn from a mix of old and new
        // range.
        std::lock_guard lock(m_mutex);
        min = m_min;
        max = m_max;
        pos = m_pos;
    }
    const int32_t track = std::max(0, b.right - kThumbWidth);
    painter.Fill({kThumbWidth / 2, (b.bottom - kChannelHeight) / 2, track, kChannelHeight},
                 kChannelColor);
    painter.Fill({ThumbX(min, max, pos, b.right), 2, kThumbWidth, std::max(0, b.bottom - 4)},
                 m_enabled ? kThumbColor : kThumbDisabled);
}

int32_t Slider::ThumbX(int min, int max, int pos, int32_t width) {
    const int32_t track = std::max(0, width - kThumbWidth);
    // 64-bit, since the span of two ints and its product with the track can exceed an int. For
    // range 0 to 100, position 25 and width 210, the track is 200 and the thumb starts at 50. An
    // empty range puts it at 0.
    const int64_t span = int64_t{max} - min;
    return span > 0 ? static_cast<int32_t>((int64_t{pos} - min) * track / span) : 0;
}

void Slider::EnablePositionTip(bool enabled) {
    m_positionTipEnabled = enabled;
    // Switching off destroys the tip; switching on creates nothing until a drag first shows it.
    if (!enabled) m_positionTip.reset();
}

Window* Slider::ShownPositionTip() const {
    return m_positionTip && m_positionTip->IsVisible() ? m_positionTip.get() : nullptr;
}

// Centred above the thumb, or below the slider when there is no room above.
void Slider::ShowPositionTip() {
    if (!m_positionTipEnabled || !m_dragging) return;
    const std::vector<std::string> lines{std::to_string(Pos())};
    const Size size = TipWindow::Measure(lines);
    const Rect slider = ScreenRect();
    const int32_t thumbCentre =
        slider.x + ThumbX(Min(), Max(), Pos(), slider.width) + kThumbWidth / 2;
    Rect rect{thumbCentre - size.width / 2, slider.y - kPositionTipGap - size.height, size.width,
              size.height};
    const Rect screen = DisplayBoundsAt({thumbCentre, slider.y});
    if (rect.y < screen.y) rect.y = slider.y + slider.height + kPositionTipGap;
    if (!m_positionTip) m_positionTip = std::make_unique<TipWindow>();
    m_positionTip->ShowLines(lines, KeepInside(rect, screen));
}

int Slider::PosAt(int32_t x) const {
    // At least 1, because it is the divisor below, even when the slider is narrower than its
    // thumb.
    const int32_t track = std::max(1, ClientBounds().right - kThumbWidth);
    std::lock_guard lock(m_mutex);
    const int64_t span = int64_t{m_max} - m_min;
    // Measured to the thumb's centre; points beyond either end of the track count as that end.
    const int64_t at = std::clamp<int64_t>(x - kThumbWidth / 2, 0, track);
    // Adding half the track rounds to the nearest position. With range 0 to 10 and width 110, x 42
    // gives at 37 and (370 + 50) / 100 = 4.
    return static_cast<int>(m_min + (at * span + track / 2) / track);
}

void Slider::MoveTo(int32_t x) {
    // Called before the lock is taken: PosAt locks the same mutex, which is not recursive.
    const int pos = PosAt(x);
    {
        std::lock_guard lock(m_mutex);
        m_pos = pos;
    }
    Invalidate(false);
    ShowPositionTip();
}

void Slider::OnLButtonDown(Point p) {
    if (!m_enabled) return;
    // Set before MoveTo, since the position tip is shown only during a drag.
    m_dragging = true;
    SetCapture();
    MoveTo(p.x);
}

void Slider::OnMouseMove(Point p) {
    if (m_dragging) MoveTo(p.x);
}

void Slider::OnLButtonUp(Point p) {
    if (!m_dragging) return;
    MoveTo(p.x);
    ReleaseCapture();
    EndDrag();
}

// Where the thumb was dragged to last, as a release there.
void Slider::OnCaptureLost() {
    // A loss that comes when no drag is under way must not report a release.
    if (m_dragging) EndDrag();
}

void Slider::EndDrag() {
    // Cleared first, so onReleased already sees IsDragging false and the tip hidden.
    m_dragging = false;
    if (m_positionTip) m_positionTip->Hide();
    if (onReleased) onReleased();
}

}  // namespace platform::window
