// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// What a dialog's PreTranslateMessage sees before the event reaches its target window:
// mouse moves, left-button presses and releases, and key presses, for the dialog itself
// and every window inside it. User-interface thread only.

#include "platform/window/Window.h"

namespace platform::window {

struct Message {
    enum class Kind { MouseMove, LButtonDown, LButtonUp, KeyDown };
    Kind kind = Kind::MouseMove;
    Window* target = nullptr;  // the window the event is for
    Point screenPoint;         // mouse messages: where the pointer is, screen coordinates
    int key = 0;               // KeyDown: the key code (kKeyReturn, kKeyEscape, ...)
    bool repeat = false;       // KeyDown: an auto-repeat of a held key
    bool alt = false;          // KeyDown: an Alt key is held
    bool shift = false;        // KeyDown: a Shift key is held
    bool ctrl = false;         // KeyDown: a Control key is held
};

}  // namespace platform::window
