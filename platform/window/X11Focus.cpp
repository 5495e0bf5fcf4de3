// SPDX-License-Identifier: GPL-2.0-or-later
// Showing an overlay without moving the keyboard focus. Without a window manager SDL gives
// the X focus to every window it shows; the focus goes back to where it was.

#include <SDL.h>
#include <SDL_syswm.h>  // Xlib, kept to this file: its macros clash with other headers

#include "platform/window/System.h"

namespace platform::window {
namespace {

// The window that had the focus may be gone by now; that is no fault here.
int IgnoreXErrors(Display*, XErrorEvent*) {
    return 0;
}

}  // namespace

void ShowWithoutFocus(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) {
        SDL_ShowWindow(window);
        return;
    }
    Display* const display = info.info.x11.display;
    ::Window before = None, after = None;
    int revertBefore = RevertToNone, revertAfter = RevertToNone;
    XGetInputFocus(display, &before, &revertBefore);
    SDL_ShowWindow(window);  // returns once the window is mapped
    XGetInputFocus(display, &after, &revertAfter);
    if (after != info.info.x11.window || after == before) return;
    XSync(display, False);
    const auto formerHandler = XSetErrorHandler(IgnoreXErrors);
    XSetInputFocus(display, before, revertBefore, CurrentTime);
    XSync(display, False);
    XSetErrorHandler(formerHandler);
}

}  // namespace platform::window
