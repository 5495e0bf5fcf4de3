// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Helpers for tests of real windows on the X display under a window manager, as a person
// would use them: windows found by name or process, the real pointer and keyboard driven
// with xdotool, the window manager's state read with xprop, screenshots and pixels read back
// from the screen.
//
// Waits are bounded (kTimeoutMs by default) and call `between` while they wait: a test
// whose windows live in its own process passes something that turns its event loop, since
// the window manager's requests reach a window only through its loop.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace desktop {

// Generous, for a loaded two-core machine; a wait that holds returns at once.
constexpr int kTimeoutMs = 10000;

using Xid = unsigned long;  // an X window
using Between = std::function<void()>;

struct Point {
    int x = 0, y = 0;
};
struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;  // the client area, in screen coordinates
    friend bool operator==(const Geometry&, const Geometry&) = default;
};

// A program's exit status (-1 when it could not run) and what it wrote to stdout; its
// stderr goes to the test's unless dropped.
struct Output {
    int status = -1;
    std::string text;
};
enum class Stderr { Keep, Drop };
Output Run(const std::vector<std::string>& argv, Stderr stderrOutput = Stderr::Keep);
// A program running beside the test (a player under test), killed with the object if it
// is still running then.
class Process {
public:
    explicit Process(const std::vector<std::string>& argv);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    int Pid() const { return m_pid; }  // 0 when it did not start
    // Its exit status once it ended within the timeout (-1 for a signal), else nothing.
    std::optional<int> WaitForExit(int timeoutMs = kTimeoutMs);

private:
    int m_pid = 0;
    std::optional<int> m_status;
};

// xdotool with these arguments; false (reported) when it fails.
bool Xdotool(const std::vector<std::string>& args);

// Polls done() every few milliseconds, calling between() in the gaps, for at most timeoutMs.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = kTimeoutMs,
               const Between& between = {});

// Windows ---------------------------------------------------------------------------------

// Visible windows whose title matches the regular expression / that belong to the process.
std::vector<Xid> FindWindowsByName(const std::string& titleRegex);
std::vector<Xid> FindWindowsByPid(int pid);
// The first such window once one is shown, or nothing after the timeout.
std::optional<Xid> WaitForWindow(const std::string& titleRegex, int timeoutMs = kTimeoutMs,
                                 const Between& between = {});
// The first window of the process once one is shown, or nothing after the timeout.
std::optional<Xid> WaitForWindowOf(int pid, int timeoutMs = kTimeoutMs,
                                   const Between& between = {});
// True once no visible window matches.
bool WaitForNoWindow(const std::string& titleRegex, int timeoutMs = kTimeoutMs,
                     const Between& between = {});

std::optional<Geometry> WindowGeometry(Xid window);
std::string WindowName(Xid window);
// The window manager's active window (_NET_ACTIVE_WINDOW); 0 when none.
Xid ActiveWindow();
// Asks the window manager to activate the window and waits until it is the active one.
bool Activate(Xid window, int timeoutMs = kTimeoutMs, const Between& between = {});

// Mouse (screen coordinates, left button) ----------------------------------------------

bool MouseMove(Point to);
bool MouseDown();
bool MouseUp();
bool Click(Point at);
bool DoubleClick(Point at);
// Presses at from, moves to to in steps and releases there, calling between() after every
// step so that the window under the pointer sees each one. With arrived, the pointer keeps
// nudging at the end until arrived() holds (a window manager that takes over a move starts
// following the pointer only from its first motion after it took over).
bool Drag(Point from, Point to, const Between& between = {},
          const std::function<bool()>& arrived = {});
Point MousePosition();

// Keyboard (to the focused window) ------------------------------------------------------

// X key names joined with '+', as xdotool takes them: "Return", "ctrl+l", "alt+F4".
bool Key(const std::string& keys);
bool Type(const std::string& text);
inline bool AltF4() {
    return Key("alt+F4");
}
inline bool CtrlL() {
    return Key("ctrl+l");
}

// Window manager state (xprop) ---------------------------------------------------------

bool WindowManagerRunning();
struct WmState {
    bool maximized = false;  // both ways
    bool hidden = false;     // minimised
    bool skipTaskbar = false;
    bool modal = false;
    bool above = false;
    bool fullscreen = false;
};
WmState WindowState(Xid window);
// WM_TRANSIENT_FOR: the window this one belongs to; 0 when none.
Xid TransientFor(Xid window);
bool HasIcon(Xid window);  // _NET_WM_ICON is set
// Asks the window manager for a state change (_NET_WM_STATE), as its own menu would.
bool SetMaximized(Xid window, bool maximized);
// A panel along the screen's right edge while the object lives, as a desktop's dock
// reserves it: the window manager's work area ends before it.
class RightPanel {
public:
    explicit RightPanel(int width);
    ~RightPanel();
    RightPanel(const RightPanel&) = delete;
    RightPanel& operator=(const RightPanel&) = delete;

private:
    void* m_display = nullptr;
    Xid m_window = 0;
};

// Screen ----------------------------------------------------------------------------------

// Pixels of a screen rectangle, 0xRRGGBB each, row after row.
struct Image {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    uint32_t At(int x, int y) const { return pixels.at(size_t(y) * width + x); }
    bool Empty() const { return pixels.empty(); }
};
// What the X server shows in the rectangle (clipped to the screen); empty on failure.
Image GrabScreen(const Geometry& rect);
Image GrabWindow(Xid window);
// Saves the whole screen, or one window as it shows on screen, as
// ZENTROP_BUILD_DIR/screenshots/<name>.png; returns the path, empty on failure (reported).
std::string Screenshot(const std::string& name);
std::string Screenshot(const std::string& name, Xid window);
// A PNG file read back; empty on failure.
Image ReadPng(const std::string& path);

}  // namespace desktop
