// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/window/Dialog.h"

#include <algorithm>

#include "platform/window/System.h"
#include "platform/window/Ui.h"

namespace platform::window {

bool Dialog::CreateModeless(const Rect& screenRect, const std::string& title) {
    m_ended = false;
    m_result = kIdCancel;
    if (!CreateTopLevel(screenRect, title)) return false;
    OnInitDialog();
    if (IsCreated() && !m_ended) Show(true);
    return IsCreated();
}

int Dialog::DoModal(const Rect& screenRect, const std::string& title) {
    ShowModalOwner();
    if (!CreateModeless(screenRect, title)) return kIdCancel;
    System& sys = System::Get();
    Host* host = sys.HostOf(this);
    // A dialog run over another one belongs to it and keeps the focus while it is up.
    if (Host* owner = sys.ModalOwner(host)) MarkModalFor(host->window.get(), owner->window.get());
    sys.modalStack.push_back(host);
    TakeFocus(host->window.get());
    RunUntil([&] {
        // A quit request (the session ends, or an interrupt) closes the innermost dialog.
        if (sys.quitRequested && !sys.modalStack.empty() && sys.modalStack.back() == host) {
            sys.quitRequested = false;
            OnClose();
        }
        return m_ended || !IsCreated();
    });
    auto& stack = sys.modalStack;
    stack.erase(std::remove(stack.begin(), stack.end(), host), stack.end());
    Destroy();
    return m_result;
}

bool Dialog::Create(Window& parent, const Rect& rect) {
    m_ended = false;
    if (!CreateChild(parent, rect)) return false;
    OnInitDialog();
    return IsCreated();
}

bool Dialog::MoveFocus(bool forward) {
    Window* next = System::Get().NextTabStop(*this, m_tabOrder, forward);
    if (!next) return false;
    next->SetFocusWithMark();
    return true;
}

void Dialog::PassFocus(Window& from, Window& to) {
    if (!from.HasFocus()) return;
    if (from.HasFocusMark()) {
        to.SetFocusWithMark();
    } else {
        to.SetFocus();
    }
}

bool Dialog::OnKeyDown(int key) {
    if (key != kKeyTab) return false;
    MoveFocus((SDL_GetModState() & KMOD_SHIFT) == 0);
    return true;  // taken even with no tab stop: Tab never reaches other windows
}

void Dialog::EndDialog(int result) {
    m_result = result;
    m_ended = true;
    Show(false);
}

}  // namespace platform::window
