// SPDX-License-Identifier: GPL-2.0-or-later
// X errors about the player's own windows. Xlib reports an error of any thread's request
// through one handler for the whole process, and its default handler ends the process: a
// request that reaches the X server after the window it names is gone (another thread's,
// or one on another connection) would end the player. Errors about windows the player has
// destroyed, and messages sent to other clients' windows that are gone, are logged and
// ignored; every other error goes on to the handler that was there before (SDL's, which
// passes it to Xlib's default, or GDK's once GTK is up).

#include <SDL.h>
#include <SDL_syswm.h>   // Xlib, kept to this file: its macros clash with other headers
#include <X11/Xproto.h>  // the request codes

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>

#include "platform/Clock.h"
#include "platform/window/System.h"

namespace platform::window {
namespace {

// The X windows of the SDL windows destroyed last. X ids are handed out afresh for a long
// time before one comes back, so a few hundred recent ones cover every late request.
constexpr size_t kDestroyedKept = 512;
std::mutex g_destroyedMutex;
std::deque<unsigned long> g_destroyed;  // guarded by g_destroyedMutex, oldest first

std::atomic<XErrorHandler> g_previousHandler{nullptr};
// The handler before SDL's video set-up installed its own (user-interface thread).
XErrorHandler g_beforeSdl = nullptr;

bool WasDestroyed(unsigned long xid) {
    std::lock_guard lock(g_destroyedMutex);
    return std::find(g_destroyed.begin(), g_destroyed.end(), xid) != g_destroyed.end();
}

// A message sent to another client's window that has gone meanwhile: SDL's answers to a
// drag whose source window went away before its drop was answered.
bool SentToAWindowThatIsGone(const XErrorEvent& error) {
    return error.error_code == BadWindow && error.request_code == X_SendEvent;
}

// Runs on whichever thread's Xlib call read the error.
int OnXError(Display* display, XErrorEvent* error) {
    if (error->error_code == BadWindow && WasDestroyed(error->resourceid)) {
        platform::Log("X error BadWindow (request %d) about destroyed window 0x%lx ignored\n",
                      error->request_code, error->resourceid);
        return 0;
    }
    if (SentToAWindowThatIsGone(*error)) {
        platform::Log("X error BadWindow: a message to window 0x%lx, which is gone, ignored\n",
                      error->resourceid);
        return 0;
    }
    const XErrorHandler previous = g_previousHandler;
    return previous ? previous(display, error) : 0;
}

}  // namespace

void KeepXErrorHandlerBeforeSdl() {
    g_beforeSdl = XSetErrorHandler(nullptr);  // reads it (and puts in Xlib's default) ...
    XSetErrorHandler(g_beforeSdl);            // ... and puts it back
}

void InstallXErrorHandler() {
    const XErrorHandler previous = XSetErrorHandler(OnXError);
    if (previous != OnXError) g_previousHandler = previous;
}

// SDL leaves its handler in place when its video ends, and takes the one it finds for the
// one it calls next when it starts again: without this a second start would have SDL's
// handler call itself.
void RestoreXErrorHandlerBeforeSdl() {
    XSetErrorHandler(g_beforeSdl);
    g_previousHandler = nullptr;
}

void NoteWindowDestroyed(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
    std::lock_guard lock(g_destroyedMutex);
    g_destroyed.push_back(info.info.x11.window);
    if (g_destroyed.size() > kDestroyedKept) g_destroyed.pop_front();
}

}  // namespace platform::window
