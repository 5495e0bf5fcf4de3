// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The storm's own connection to the X display: the pointer through XTEST (as a mouse moves
// and clicks), files dropped through the XDND protocol (as a file manager drops them), the
// window manager's list of a process's windows, and the expose probe that asks a window to
// paint part of itself again.
//
// One thread only (the storm's); every wait is bounded.

#include <X11/Xlib.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/Desktop.h"

namespace storm {

struct ManagedWindow {
    Window id = 0;
    std::string title;  // _NET_WM_NAME, UTF-8
    desktop::Geometry client;
    bool fullscreen = false;
    bool maximized = false;
    bool hidden = false;  // minimised
};

class XSession {
public:
    // Opens the display named by DISPLAY; Ok() says whether it did and XTEST is there.
    XSession();
    ~XSession();
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;
    bool Ok() const { return m_display != nullptr; }

    desktop::Point ScreenSize() const;

    // The pointer. Buttons: 1 left, 3 right, 4/5 the wheel up and down, 6/7 left and right.
    void MoveTo(desktop::Point p);
    void Button(int button, bool down);
    void Click(desktop::Point p, int button = 1);

    // The windows the window manager manages for process pid, in its stacking order
    // (bottom first).
    std::vector<ManagedWindow> WindowsOf(int pid);

    // Drops files (paths, not yet URIs) at p on window target; true once the target said it
    // finished with the drop, within the bound.
    bool Drop(Window target, desktop::Point p, const std::vector<std::string>& paths);

    // Covers a small square of the screen at p with a window of our own, takes it away and
    // waits for the window under it to paint the square again. True when that happened
    // within limitMs; false also when the cover never showed (said in why). The cover takes
    // whichever of kCoverColours the square shows least before it (none, as a rule).
    bool ExposeRepaints(desktop::Point p, int limitMs, std::string& why);
    // After an expose probe at p that was not painted in time: how much longer the square
    // stayed in the cover's colour (-1 when it still did after limitMs).
    int64_t PaintedWithin(desktop::Point p, int limitMs);

    // The colours of the probe's cover: none of them is ever shown by the player's skin.
    static constexpr uint32_t kCoverColours[] = {0xFF00FF, 0x7B1FA3, 0x2AD5C4, 0xC8E61B};

    // Waits until the window manager has handled the input sent so far (it handles its events
    // in the order they come): it is asked for the frame of a window never shown, and answers
    // on that window; twice, one after the other, so that what it began for that input (a box
    // of its own) is done by the second answer. Nothing takes the focus and none of its menus
    // closes. False when it did not answer within limitMs (it has ended, say).
    bool WindowManagerCaughtUp(int limitMs);

    // What the screen shows in rect (colours as 0xRRGGBB); empty when rect is not wholly on
    // the screen.
    desktop::Image Grab(const desktop::Geometry& rect);

private:
    Atom Intern(const char* name) { return XInternAtom(m_display, name, False); }
    void ReadProperty(Window w, Atom property, int wantedFormat,
                      const std::function<void(const unsigned char*, unsigned long)>& use);
    std::vector<Atom> AtomList(Window w, Atom property);
    std::optional<long> Cardinal(Window w, Atom property);
    std::string Utf8Property(Window w, Atom property);
    void SendClientMessage(Window to, Atom type, long l0, long l1, long l2, long l3, long l4);
    bool AnswerDropRequests(Window source, const std::string& uris, int limitMs);
    int PixelsOf(desktop::Point p, uint32_t rgb);
    void ChooseCoverColour(desktop::Point p);

    Display* m_display = nullptr;
    Window m_root = 0;
    // The last probe's cover colour, and how many pixels of it the square showed before.
    uint32_t m_coverRgb = kCoverColours[0];
    int m_coverShownBefore = 0;
};

}  // namespace storm
