#pragma once
// Dialogs: a window with a set-up step, run modally as a top-level window or created
// modeless as a child. User-interface thread only.

#include <string>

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

protected:
    // Runs once the window exists, before it is shown.
    virtual bool OnInitDialog() { return true; }
    virtual void OnCancel() { EndDialog(kIdCancel); }
    void OnClose() override { OnCancel(); }

private:
    bool m_ended = false;
    int m_result = kIdCancel;
};

}  // namespace platform::window
