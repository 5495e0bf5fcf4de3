// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The video canvas: the child window in which the pictures appear. It owns the two
// surfaces the engine's presenter draws through (a screen-sized off-screen surface and the
// window's own surface) and the picture rectangle, and switches between its place in the
// main window and full screen on a double-click.
//
// Thread rules: the window side runs on the user-interface thread. After set-up only the
// presenter (PlayThread) draws into m_hMemDC and m_hDC; m_rcVideo is written here and by
// the main window's layout and read by the presenter as one consistent set.

#include "platform/Surface.h"
#include "platform/window/Dialog.h"
#include "platform/window/PopupMenu.h"
#include "platform/window/SurfaceView.h"
#include "ui/PictureZoom.h"

class CCanvas : public platform::window::Dialog, public platform::CanvasTarget {
public:
    CCanvas() = default;
    ~CCanvas() override;

    // TRUE while the canvas covers the screen. User-interface thread.
    bool m_bFullScreen = false;

    // Commands (user-interface thread): the full-screen toggle of the double-click, and
    // leaving full screen; the zoom's reset; smoothing on or off (kept until the process
    // ends); the info line on or off for the state the player is in (paused or playing).
    void ToggleFullScreen();
    void LeaveFullScreen();
    void ResetZoom();
    void SetSmooth(bool smooth);
    bool Smooth() const { return m_hasSmooth; }
    void ToggleInfoLine();
    bool InfoLineShown() const;
    const PictureZoom& Zoom() const { return m_zoom; }
    // The picture's context menu: smoothing, reset, info line, snapshot, the keys.
    const platform::window::PopupMenu& PictureMenu() const { return m_menu; }
    // The keys, in full screen, where the canvas is a window of its own.
    bool PreTranslateMessage(const platform::window::Message& message) override;

    // Menu ids of the picture's context menu.
    static constexpr int kMenuSmooth = 0x100;
    static constexpr int kMenuResetZoom = 0x101;
    static constexpr int kMenuInfoLine = 0x102;
    static constexpr int kMenuSnapshot = 0x103;
    static constexpr int kMenuShortcuts = 0x104;

protected:
    bool OnInitDialog() override;
    // The full-screen toggle.
    void OnLButtonDblClk(platform::window::Point) override;
    // Zoom about the pointer, panning by dragging, the picture's menu.
    void OnMouseWheel(platform::window::Point point, int clicks) override;
    void OnLButtonDown(platform::window::Point point) override;
    void OnMouseMove(platform::window::Point point) override;
    void OnLButtonUp(platform::window::Point point) override;
    void OnCaptureLost() override { m_dragging = false; }  // the pan stays where it got to
    void OnRButtonUp(platform::window::Point point) override;
    void OnPaint(platform::window::Painter& painter) override;
    void OnErase() override;
    // The canvas is never ended: a close request (the window manager's, while it covers
    // the screen) leaves it as it is.
    void OnCancel() override {}
    void ReleaseRenderResources() override { m_view.Release(); }
    // The primary screen's size, read for the surfaces and for full screen.
    virtual platform::window::Size ScreenSize() const;

private:
    // The zoom's part to the presenter, and the picture drawn again with it.
    void ApplyZoom();
    void RedrawPicture();
    // The picture's size from the engine; false when nothing is open.
    bool KnowPicture();
    void PaintInfoLine(platform::window::Painter& painter);
    void PaintOverview(platform::window::Painter& painter);
    bool Paused() const;

    platform::window::SurfaceView m_view;
    PictureZoom m_zoom;
    bool m_hasSmooth = false;
    bool m_infoWhilePaused = true;    // the info line's default while paused or stepping
    bool m_infoWhilePlaying = false;  // ... and while playing
    bool m_dragging = false;
    platform::window::Point m_dragFrom;
    platform::window::PopupMenu m_menu;
    bool m_bSurfacesMade = false;  // once per process, however often the window is made
};
