// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/WatchedDlg.h"

#include "ui/Canvas.h"
#include "ui/ZentropApp.h"

namespace win = platform::window;

WatchedDlg::WatchedDlg(Observer observer) {
    win::SetPresentObserver(
        [observer = std::move(observer)](win::Window& root, const win::PixelReader& at) {
            const platform::Rect canvas = g_Canvas.ScreenRect();
            const platform::Rect host = root.ScreenRect();
            platform::Rect video = g_Canvas.m_rcVideo.Load();
            if (video.Empty()) return;
            // From canvas coordinates to those of the presented window: with the canvas at screen
            // x 150 and the host at 100, a picture at x 10 lands at 60. Where the canvas is itself
            // the host, the shift is zero.
            video.x += canvas.x - host.x;
            video.y += canvas.y - host.y;
            if (video.x < 0 || video.y < 0 || video.x + video.width > host.width ||
                video.y + video.height > host.height)
                return;
            observer(at, video);
        });
}

WatchedDlg::~WatchedDlg() {
    win::SetPresentObserver({});
}
