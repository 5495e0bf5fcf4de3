// SPDX-License-Identifier: GPL-2.0-or-later
// The window manager's side of the player's windows on X11: its keyboard move and resize,
// and the transient and modal hints of boxes. SDL gives the X display and window.

#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <memory>

#include "platform/window/System.h"

namespace platform::window {
namespace {

// _NET_WM_MOVERESIZE directions and _NET_WM_STATE actions (the desktop's conventions).
constexpr long kMoveResizeSizeKeyboard = 9;
constexpr long kMoveResizeMoveKeyboard = 10;
constexpr long kStateAdd = 1;
constexpr long kSourceApplication = 1;

struct X11Window {
    Display* display = nullptr;
    ::Window window = 0;
};

bool GetX11Window(SDL_Window* sdl, X11Window& out) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!sdl || !SDL_GetWindowWMInfo(sdl, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    out.display = info.info.x11.display;
    out.window = info.info.x11.window;
    return true;
}

// A client message to the root window, as the window manager expects its requests.
void SendToRoot(const X11Window& w, const char* type, const long (&data)[5]) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w.window;
    e.xclient.message_type = XInternAtom(w.display, type, False);
    e.xclient.format = 32;
    for (int i = 0; i < 5; ++i) e.xclient.data.l[i] = data[i];
    XSendEvent(w.display, DefaultRootWindow(w.display), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(w.display);
}

}  // namespace

void StartWindowManagerMoveResize(SDL_Window* window, bool size) {
    X11Window w;
    if (!GetX11Window(window, w)) return;
    int x = 0, y = 0;
    SDL_GetGlobalMouseState(&x, &y);
    SendToRoot(
        w, "_NET_WM_MOVERESIZE",
        {x, y, size ? kMoveResizeSizeKeyboard : kMoveResizeMoveKeyboard, 0, kSourceApplication});
}

void MarkModalFor(SDL_Window* window, SDL_Window* owner) {
    if (owner) SDL_SetWindowModalFor(window, owner);  // WM_TRANSIENT_FOR
    X11Window w;
    if (!GetX11Window(window, w)) return;
    const Atom modal = XInternAtom(w.display, "_NET_WM_STATE_MODAL", False);
    // Both ways: the property is what a window manager reads when it takes the window
    // over; the request is what it follows once it manages it.
    XChangeProperty(w.display, w.window, XInternAtom(w.display, "_NET_WM_STATE", False), XA_ATOM,
                    32, PropModeAppend, reinterpret_cast<const unsigned char*>(&modal), 1);
    SendToRoot(w, "_NET_WM_STATE", {kStateAdd, static_cast<long>(modal), 0, kSourceApplication, 0});
}

void SetSizeHints(SDL_Window* window, Size minimum, Size maximum) {
    X11Window w;
    if (!GetX11Window(window, w)) return;
    const std::unique_ptr<XSizeHints, int (*)(void*)> hints(XAllocSizeHints(), XFree);
    if (!hints) return;
    long supplied = 0;
    XGetWMNormalHints(w.display, w.window, hints.get(), &supplied);  // SDL's, kept
    hints->min_width = std::max(1, minimum.width);
    hints->min_height = std::max(1, minimum.height);
    hints->max_width = maximum.width;
    hints->max_height = maximum.height;
    hints->flags |= PMinSize | PMaxSize;
    XSetWMNormalHints(w.display, w.window, hints.get());
    XFlush(w.display);
}

bool MaximisedByWindowManager(SDL_Window* window) {
    X11Window w;
    if (!GetX11Window(window, w)) return false;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(w.display, w.window, XInternAtom(w.display, "_NET_WM_STATE", False), 0,
                           64, False, XA_ATOM, &type, &format, &count, &after, &data) != Success)
        return false;
    const std::unique_ptr<unsigned char, int (*)(void*)> held(data, XFree);
    if (!data || format != 32) return false;
    const Atom vertical = XInternAtom(w.display, "_NET_WM_STATE_MAXIMIZED_VERT", False);
    const Atom horizontal = XInternAtom(w.display, "_NET_WM_STATE_MAXIMIZED_HORZ", False);
    const Atom* atoms = reinterpret_cast<const Atom*>(data);
    return std::find(atoms, atoms + count, vertical) != atoms + count &&
           std::find(atoms, atoms + count, horizontal) != atoms + count;
}

void BringBackIfMinimised(SDL_Window* window) {
    if (!window || !(SDL_GetWindowFlags(window) & SDL_WINDOW_MINIMIZED)) return;
    X11Window w;
    if (!GetX11Window(window, w)) return;
    // A client maps an iconic window to have it back: the window manager restores it in
    // the state it had (SDL's restore would leave maximised too).
    XMapRaised(w.display, w.window);
    XFlush(w.display);
}

void WithdrawIfMinimised(SDL_Window* window) {
    X11Window w;
    if (!GetX11Window(window, w)) return;
    const Atom wmState = XInternAtom(w.display, "WM_STATE", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(w.display, w.window, wmState, 0, 2, False, wmState, &type, &format,
                           &count, &after, &data) != Success)
        return;
    const std::unique_ptr<unsigned char, int (*)(void*)> held(data, XFree);
    constexpr long kIconicState = 3;
    if (!data || format != 32 || count < 1 || *reinterpret_cast<const long*>(data) != kIconicState)
        return;
    // Unmapped already, so SDL's hide did nothing: the window manager is told as an iconic
    // window's client tells it (a synthetic unmap), and lets it go.
    XWithdrawWindow(w.display, w.window, DefaultScreen(w.display));
    XFlush(w.display);
}

void TakeFocus(SDL_Window* window) {
    if (!window) return;
    SDL_RaiseWindow(window);
    SDL_SetWindowInputFocus(window);
}

}  // namespace platform::window
