// SPDX-License-Identifier: GPL-2.0-or-later
// What the X display offers: whether a GL renderer could reach graphics hardware at all,
// and the loop's wait on the X connection.

#include <poll.h>
#include <unistd.h>

#include <cstdint>

#include "platform/window/System.h"

// After the layer's own headers: Xlib's macros (None, Bool, ...) stay out of them.
#include <SDL.h>
#include <SDL_syswm.h>

namespace platform::window {
namespace {

Display* g_waitDisplay = nullptr;  // SDL's connection; user-interface thread

}  // namespace

void NoteDisplayOf(SDL_Window* window) {
    if (g_waitDisplay) return;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11)
        g_waitDisplay = info.info.x11.display;
}

void ForgetDisplay() {
    g_waitDisplay = nullptr;
}

bool WaitOnDisplay(int wakeFd, int timeoutMs) {
    if (!g_waitDisplay) return false;
    XFlush(g_waitDisplay);  // what was asked for goes out before the wait
    // Events Xlib has read already would not wake the poll.
    if (XEventsQueued(g_waitDisplay, QueuedAlready) > 0) return true;
    pollfd fds[] = {{ConnectionNumber(g_waitDisplay), POLLIN, 0}, {wakeFd, POLLIN, 0}};
    poll(fds, 2, timeoutMs);  // an interrupt returns early: the next pump sees its quit
    if (fds[1].revents & POLLIN) {
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = read(wakeFd, &count, sizeof count);
    }
    return true;
}

bool DisplayHasNoGraphicsHardware(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    Display* const display = info.info.x11.display;
    // GL reaches a graphics card through the display's direct-rendering extensions (Mesa's
    // drivers) or NVIDIA's own; without any of them it can only rasterize on the CPU.
    for (const char* name : {"DRI3", "DRI2", "NV-GLX"}) {
        int opcode = 0, event = 0, error = 0;
        if (XQueryExtension(display, name, &opcode, &event, &error)) return false;
    }
    return true;
}

}  // namespace platform::window
