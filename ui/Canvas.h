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
#include "platform/window/SurfaceView.h"

class CCanvas : public platform::window::Dialog, public platform::CanvasTarget {
public:
    CCanvas() = default;
    ~CCanvas() override;

    // TRUE while the canvas covers the screen. User-interface thread.
    bool m_bFullScreen = false;

protected:
    bool OnInitDialog() override;
    // The full-screen toggle.
    void OnLButtonDblClk(platform::window::Point) override;
    void OnPaint(platform::window::Painter& painter) override;
    void OnErase() override;
    // The canvas is never ended: a close request (the window manager's, while it covers
    // the screen) leaves it as it is.
    void OnCancel() override {}
    void ReleaseRenderResources() override { m_view.Release(); }
    // The primary screen's size, read for the surfaces and for full screen.
    virtual platform::window::Size ScreenSize() const;

private:
    platform::window::SurfaceView m_view;
    bool m_bSurfacesMade = false;  // once per process, however often the window is made
};
