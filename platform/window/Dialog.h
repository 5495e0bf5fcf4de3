// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Dialogs: a window with a set-up step, run modally as a top-level window or created
// modeless as a child. User-interface thread only.

#include <string>
#include <vector>

#include "platform/window/Message.h"
#include "platform/window/Window.h"

namespace platform::window {

inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;

class Dialog : public Window {
public:
    // Creates the dialog as a top-level window at screenRect, runs OnInitDialog, shows it
    // and turns the event loop until EndDialog; then destroys the window. Returns the
    // result given to EndDialog (kIdCancel when the window could not be made).
    int DoModal(const Rect& screenRect, const std::string& title = {});
    // The same without the loop: the caller turns it (tests, nested use).
    bool CreateModeless(const Rect& screenRect, const std::string& title = {});
    // A modeless child dialog inside parent, hidden until Show; runs OnInitDialog.
    bool Create(Window& parent, const Rect& rect);
    void EndDialog(int result);
    bool HasEnded() const { return m_ended; }

    // Sees, before their target, the mouse moves, left presses and releases and key
    // presses of every window inside this top-level dialog. True consumes the message.
    virtual bool PreTranslateMessage(const Message&) { return false; }

    // The controls that Tab and Shift+Tab move the focus between, in this order; hidden and
    // disabled ones are passed over.
    void SetTabOrder(std::vector<Window*> controls) { m_tabOrder = std::move(controls); }
    // Moves the focus, with its mark, to the next (or previous) tab stop; false when none
    // can take it.
    bool MoveFocus(bool forward);
    // When from has the focus, to takes it over (with the mark if from showed it): for a
    // control that hides itself and shows another in its place.
    static void PassFocus(Window& from, Window& to);

protected:
    // Runs once the window exists, before it is shown.
    virtual bool OnInitDialog() { return true; }
    virtual void OnCancel() { EndDialog(kIdCancel); }
    void OnClose() override { OnCancel(); }
    // Tab and Shift+Tab move the focus (a subclass that takes keys passes others here).
    bool OnKeyDown(int key) override;

private:
    bool m_ended = false;
    int m_result = kIdCancel;
    std::vector<Window*> m_tabOrder;
};

}  // namespace platform::window
