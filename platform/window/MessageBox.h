// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Message boxes drawn by the window layer: a caption band, the text and an OK button.
//
// Thread rules: MessageBox may be called from any thread and returns when the box has
// been dismissed. On the user-interface thread the box is modal: the loop turns inside
// the call and the other windows ignore input meanwhile. On any other thread the caller
// waits and the user-interface thread shows the box beside its other windows, so it never
// waits for that thread; DismissWorkerBoxes takes such boxes down.

#include <optional>
#include <string>

namespace platform::window {

// The caption shown for a box without one (the system's default); an empty caption is
// shown empty.
inline constexpr const char* kDefaultCaption = "错误";

// The box takes the keyboard focus and keeps it while it is up; the window manager is told
// that it belongs to the player's main window and is modal.
void MessageBox(const std::string& text, const std::optional<std::string>& caption);

// Takes down, as if dismissed, every box that a thread other than the user-interface
// thread shows or waits to show. Boxes that such threads ask for afterwards, until the
// user-interface thread's loop next turns, return at once: the user-interface thread is
// then busy (typically waiting for those threads) and could not show them. Any thread.
void DismissWorkerBoxes();

// Boxes up now (both kinds), and the one opened last; for tests.
int OpenBoxCount();
class Window;
Window* LastOpenBox();
std::string LastOpenBoxText();  // its text, empty when none is up

}  // namespace platform::window
