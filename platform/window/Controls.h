// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Simple controls drawn by the window layer: a text label, a push button and a
// horizontal slider.
//
// Thread rules: the state setters and getters marked "any thread" lock the control's own
// state and post a redraw; they never wait for the user-interface thread. Callbacks run on
// the user-interface thread.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/window/Window.h"

namespace platform::window {

class TipWindow;

class Label : public Window {
public:
    void SetText(const std::string& text);  // any thread
    std::string Text() const;               // any thread
    void SetStyle(Color color, int pixelSize, Align align);

protected:
    void OnPaint(Painter& painter) override;

private:
    mutable std::mutex m_mutex;
    std::string m_text;
    Color m_color{0, 0, 0};
    int m_pixelSize = 14;
    Align m_align = Align::Left;
};

class Button : public Window {
public:
    void SetText(const std::string& text);  // user-interface thread
    void SetColors(Color face, Color text);
    void Enable(bool enabled);  // any thread
    bool IsEnabled() const { return m_enabled; }
    std::function<void()> onClick;

protected:
    void OnPaint(Painter& painter) override;
    void OnLButtonDown(Point) override;
    void OnLButtonDblClk(Point p) override { OnLButtonDown(p); }
    void OnLButtonUp(Point p) override;
    void OnMouseMove(Point p) override;
    void OnCaptureLost() override;
    // Space presses the button and letting it go clicks, once however long it is held.
    bool OnKeyDown(int key) override;
    bool OnKeyUp(int key) override;
    bool AcceptsFocus() const override { return m_enabled; }
    // Held down by the mouse (over the button) or by Space.
    bool IsPressed() const { return m_pressed || m_keyPressed; }

private:
    std::string m_text;
    Color m_face{225, 225, 225};
    Color m_textColor{0, 0, 0};
    std::atomic<bool> m_enabled{true};
    bool m_tracking = false;
    bool m_pressed = false;
    bool m_keyPressed = false;
};

// Whole-number positions from a range; dragging the thumb or clicking the channel moves
// it, and letting go reports the release.
class Slider : public Window {
public:
    Slider();
    ~Slider() override;
    void SetRange(int min, int max);  // any thread; keeps the position inside
    void SetPos(int pos);             // any thread; cut to the range
    int Pos() const;                  // any thread
    int Min() const;
    int Max() const;
    void Enable(bool enabled);  // any thread
    bool IsEnabled() const { return m_enabled; }
    std::function<void()> onReleased;  // after a drag or a click ends
    // While the thumb is dragged, a small tip above it shows the position's number.
    void EnablePositionTip(bool enabled);
    // The position a press at x (client coordinates) chooses.
    int PosAt(int32_t x) const;
    bool IsDragging() const { return m_dragging; }  // user-interface thread
    // The position tip's window while it is on screen, else null. For tests.
    Window* ShownPositionTip() const;

protected:
    void OnPaint(Painter& painter) override;
    void OnLButtonDown(Point p) override;
    void OnLButtonDblClk(Point p) override { OnLButtonDown(p); }
    void OnMouseMove(Point p) override;
    void OnLButtonUp(Point p) override;
    void OnCaptureLost() override;
    bool AcceptsFocus() const override { return m_enabled; }

private:
    void MoveTo(int32_t x);
    void EndDrag();
    // The thumb's left edge for pos in a slider width wide.
    static int32_t ThumbX(int min, int max, int pos, int32_t width);
    void ShowPositionTip();
    mutable std::mutex m_mutex;
    int m_min = 0, m_max = 100, m_pos = 0;
    std::atomic<bool> m_enabled{true};
    bool m_dragging = false;
    bool m_positionTipEnabled = false;
    std::unique_ptr<TipWindow> m_positionTip;
};

}  // namespace platform::window
