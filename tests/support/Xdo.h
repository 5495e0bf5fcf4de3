// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Input and window look-up on the X display as a person's: xdotool for keys and the
// pointer, xprop for window titles. Any thread; every call is bounded.

#include <string>
#include <vector>

namespace xdo {

// Runs xdotool with args for at most limitSec seconds; its first output line, or an empty
// string when it failed.
std::string Run(std::vector<std::string> args, int limitSec = 20);

// The X id (decimal) of a visible top-level window of process pid (0: any) whose
// _NET_WM_NAME is title, once there is one; empty after limitMs. Titles are compared as
// UTF-8 bytes: GTK gives a window without a Latin-1 name no WM_NAME, which xdotool's own
// search would need.
std::string WaitForWindowTitled(const std::string& title, int pid, int limitMs = 20000);

// True once process pid (0: any) shows no window with that title, within limitMs.
bool WaitUntilNoWindowTitled(const std::string& title, int pid, int limitMs = 20000);

// Keys and text typed into a window: it is activated first, then the input goes through
// the X server as a keyboard's would (GTK ignores keys sent to a window directly). The
// tests that type run alone, so no other window takes the focus meanwhile.
bool Key(const std::string& window, const std::string& keys);
bool Type(const std::string& window, const std::string& text);

}  // namespace xdo
