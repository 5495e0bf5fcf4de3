// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The main dialog with an eye on what the window layer presents of its canvas: for every
// frame about to be presented, the observer gets the frame's pixels and the picture's
// rectangle in them (only when the picture lies wholly inside the frame: in the main
// window, or the canvas itself in full screen). Runs on the user-interface thread. Make one
// at a time: it owns the window layer's present observer.

#include <functional>

#include "platform/window/Ui.h"
#include "ui/ZentropDlg.h"

class WatchedDlg : public CZentropDlg {
public:
    using Observer =
        std::function<void(const platform::window::PixelReader& at, const platform::Rect& picture)>;
    explicit WatchedDlg(Observer observer);
    ~WatchedDlg() override;
};
