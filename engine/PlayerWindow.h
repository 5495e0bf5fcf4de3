// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// What the engine uses of the player window: the position slider, the two time labels,
// the skip buttons, the canvas and message boxes.
//
// Thread rules: every operation may be called from any thread (the engine's workers call
// them) and never waits for the user-interface thread, so a worker cannot deadlock with a
// user-interface thread that waits for it. ShowMessageBox is the exception by design: it
// blocks the calling thread until the box is dismissed, by the user or by
// DismissWorkerMessageBoxes.

#include <string>

namespace platform {
class CanvasTarget;  // the surfaces the presenter draws through (platform/Surface.h)
}

class PlayerWindow {
public:
    virtual ~PlayerWindow() = default;

    // Position slider, in whole seconds.
    virtual int SliderPos() = 0;
    virtual void SetSliderPos(int pos) = 0;             // redraws
    virtual void SetSliderRange(int min, int max) = 0;  // no redraw
    virtual void EnableSlider(bool enabled) = 0;
    // The ten-seconds forward and back buttons.
    virtual void EnableSkipButtons(bool enabled) = 0;
    // Label texts (UTF-8); each change redraws the area under the label.
    virtual void SetCurTimeText(const std::string& text) = 0;
    virtual void SetTotalTimeText(const std::string& text) = 0;
    // Redraws the area under the position label once more: for a text set by the
    // window's own commands. Nothing to do for a window whose labels paint themselves.
    virtual void RedrawCurTime() {}
    // Invalidates the whole canvas with erase, so it repaints empty.
    virtual void InvalidateCanvas() = 0;

    // A message box with an OK button and no owner window; blocks until dismissed.
    // An empty caption is shown empty.
    virtual void ShowMessageBox(const std::string& text, const std::string& caption,
                                bool systemModal) = 0;
    // The same box without a caption of its own: it shows the system's default caption.
    // A window that does not tell the two apart shows it with an empty one.
    virtual void ShowMessageBoxWithoutCaption(const std::string& text, bool systemModal) {
        ShowMessageBox(text, {}, systemModal);
    }
    // Takes down, as if dismissed, every box shown by a thread other than the
    // user-interface thread. Used on close so that no worker stays blocked in a box.
    virtual void DismissWorkerMessageBoxes() = 0;

    // Asked by the reader at the end of the records, before anything is shown: true when
    // the window plays another recording next (it replaces the engine on its own thread;
    // this call only arranges that and never waits), so the end shows no box and leaves
    // the position display alone. False: the end as ever.
    virtual bool ContinueAfterEnd() { return false; }

    // The canvas the presenter draws into; null when there is none.
    virtual platform::CanvasTarget* Canvas() = 0;
};
