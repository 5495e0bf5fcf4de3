// SPDX-License-Identifier: GPL-2.0-or-later
// The window manager's side of the player's windows on X11: its keyboard move and resize,
// the transient and modal hints of boxes, and the standing of a window shown again. SDL
// gives the X display and window.

#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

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

// The 32-bit values (as Xlib gives them: atoms, or longs) of a window's property of type,
// at most most of them; none when it has no such property.
std::vector<unsigned long> ValuesOf(const X11Window& w, Atom property, Atom type, long most) {
    Atom actualType = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(w.display, w.window, property, 0, most, False, type, &actualType,
                           &format, &count, &after, &data) != Success)
        return {};
    const std::unique_ptr<unsigned char, int (*)(void*)> held(data, XFree);
    if (!data || format != 32) return {};
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    return {values, values + count};
}

// The states of a window's _NET_WM_STATE.
std::vector<Atom> StatesOf(const X11Window& w) {
    return ValuesOf(w, XInternAtom(w.display, "_NET_WM_STATE", False), XA_ATOM, 64);
}

// A window's standing among the others, in pairs of states as one request takes them (the
// second 0 when alone).
using Standing = std::vector<std::pair<Atom, Atom>>;

// The standing SDL gives a window with these flags as it makes it.
Standing StandingOf(const X11Window& w, Uint32 flags) {
    Standing standing;
    if (flags & SDL_WINDOW_ALWAYS_ON_TOP)
        standing.emplace_back(XInternAtom(w.display, "_NET_WM_STATE_ABOVE", False), 0);
    if (flags & SDL_WINDOW_SKIP_TASKBAR)
        standing.emplace_back(XInternAtom(w.display, "_NET_WM_STATE_SKIP_TASKBAR", False),
                              XInternAtom(w.display, "_NET_WM_STATE_SKIP_PAGER", False));
    return standing;
}

// The standing into the _NET_WM_STATE of a window that is not mapped, beside what it holds.
void WriteStanding(const X11Window& w, const Standing& standing) {
    const Atom property = XInternAtom(w.display, "_NET_WM_STATE", False);
    std::vector<Atom> states = StatesOf(w);
    // Minimised is not meant to come back with it (where a window manager left it there).
    std::erase(states, XInternAtom(w.display, "_NET_WM_STATE_HIDDEN", False));
    for (const auto& [first, second] : standing) {
        for (const Atom state : {first, second})
            if (state && std::find(states.begin(), states.end(), state) == states.end())
                states.push_back(state);
    }
    XChangeProperty(w.display, w.window, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(states.data()),
                    static_cast<int>(states.size()));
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
    const std::vector<Atom> states = StatesOf(w);
    const auto has = [&](const char* name) {
        const Atom state = XInternAtom(w.display, name, False);
        return std::find(states.begin(), states.end(), state) != states.end();
    };
    return has("_NET_WM_STATE_MAXIMIZED_VERT") && has("_NET_WM_STATE_MAXIMIZED_HORZ");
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
    constexpr unsigned long kIconicState = 3;
    const std::vector<unsigned long> state = ValuesOf(w, wmState, wmState, 2);
    if (state.empty() || state[0] != kIconicState) return;
    // Unmapped already, so SDL's hide did nothing: the window manager is told as an iconic
    // window's client tells it (a synthetic unmap), and lets it go.
    XWithdrawWindow(w.display, w.window, DefaultScreen(w.display));
    XFlush(w.display);
}

void ShowStanding(SDL_Window* window) {
    if (!window) return;
    X11Window w;
    const bool hidden = !(SDL_GetWindowFlags(window) & SDL_WINDOW_SHOWN);
    if (!hidden || !GetX11Window(window, w)) {
        SDL_ShowWindow(window);
        return;
    }
    // Both ways, as for a box's modality: the property is what the window manager reads as
    // it takes the window over (one still letting it go may drop it yet); the requests are
    // what it follows once it has it.
    const Standing standing = StandingOf(w, SDL_GetWindowFlags(window));
    WriteStanding(w, standing);
    SDL_ShowWindow(window);  // returns once the window is mapped
    for (const auto& [first, second] : standing)
        SendToRoot(w, "_NET_WM_STATE",
                   {kStateAdd, static_cast<long>(first), static_cast<long>(second),
                    kSourceApplication, 0});
}

void TakeFocus(SDL_Window* window) {
    if (!window) return;
    SDL_RaiseWindow(window);
    SDL_SetWindowInputFocus(window);
}

}  // namespace platform::window
