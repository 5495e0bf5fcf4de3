// SPDX-License-Identifier: GPL-2.0-or-later
#include "storm/XSession.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <poll.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/Clock.h"

namespace storm {
namespace {

// Steps of the XDND conversation wait at most this long for the other side.
constexpr int kDropStepMs = 2000;
// The cover of the expose probe: large enough to see, small enough to stay on one control.
constexpr int kCoverSize = 12;
constexpr int kCoverPixels = kCoverSize * kCoverSize;

// A file URI as text/uri-list carries it: every byte outside the unreserved set escaped.
std::string FileUri(const std::string& path) {
    std::string uri = "file://";
    for (const unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            uri += char(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            uri += escaped;
        }
    }
    return uri;
}

}  // namespace

XSession::XSession() {
    m_display = XOpenDisplay(nullptr);
    if (!m_display) return;
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(m_display, &event, &error, &major, &minor)) {
        std::fprintf(stderr, "storm: the display has no XTEST extension\n");
        XCloseDisplay(m_display);
        m_display = nullptr;
        return;
    }
    m_root = DefaultRootWindow(m_display);
}

XSession::~XSession() {
    if (m_display) XCloseDisplay(m_display);
}

desktop::Point XSession::ScreenSize() const {
    const int screen = DefaultScreen(m_display);
    return {DisplayWidth(m_display, screen), DisplayHeight(m_display, screen)};
}

void XSession::MoveTo(desktop::Point p) {
    XTestFakeMotionEvent(m_display, -1, p.x, p.y, CurrentTime);
    XFlush(m_display);
}

void XSession::Button(int button, bool down) {
    XTestFakeButtonEvent(m_display, unsigned(button), down ? True : False, CurrentTime);
    XFlush(m_display);
}

void XSession::Click(desktop::Point p, int button) {
    MoveTo(p);
    Button(button, true);
    Button(button, false);
}

// Calls use(data, count) with a property's items when it has items of that format (8 or
// 32 bits; Xlib hands 32-bit items over as longs).
void XSession::ReadProperty(Window w, Atom property, int wantedFormat,
                            const std::function<void(const unsigned char*, unsigned long)>& use) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(m_display, w, property, 0, 1024, False, AnyPropertyType, &type, &format,
                           &count, &after, &data) == Success &&
        data && format == wantedFormat)
        use(data, count);
    if (data) XFree(data);
}

std::vector<Atom> XSession::AtomList(Window w, Atom property) {
    std::vector<Atom> atoms;
    ReadProperty(w, property, 32, [&](const unsigned char* data, unsigned long count) {
        const auto* values = reinterpret_cast<const unsigned long*>(data);
        atoms.assign(values, values + count);
    });
    return atoms;
}

std::optional<long> XSession::Cardinal(Window w, Atom property) {
    const std::vector<Atom> values = AtomList(w, property);
    if (values.empty()) return std::nullopt;
    return long(values.front());
}

std::string XSession::Utf8Property(Window w, Atom property) {
    std::string text;
    ReadProperty(w, property, 8, [&](const unsigned char* data, unsigned long count) {
        text.assign(reinterpret_cast<const char*>(data), count);
    });
    return text;
}

std::vector<ManagedWindow> XSession::WindowsOf(int pid) {
    // A window that goes away between the list and our questions is no error of ours.
    XSync(m_display, False);
    const auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    std::vector<ManagedWindow> found;
    const Atom wmState = Intern("_NET_WM_STATE");
    const Atom fullscreen = Intern("_NET_WM_STATE_FULLSCREEN");
    const Atom maxVert = Intern("_NET_WM_STATE_MAXIMIZED_VERT");
    const Atom hidden = Intern("_NET_WM_STATE_HIDDEN");
    for (const Atom id : AtomList(m_root, Intern("_NET_CLIENT_LIST_STACKING"))) {
        const Window w = Window(id);
        if (Cardinal(w, Intern("_NET_WM_PID")) != pid) continue;
        ManagedWindow m;
        m.id = w;
        m.title = Utf8Property(w, Intern("_NET_WM_NAME"));
        for (const Atom s : AtomList(w, wmState)) {
            m.fullscreen |= s == fullscreen;
            m.maximized |= s == maxVert;
            m.hidden |= s == hidden;
        }
        XWindowAttributes attributes{};
        Window child = 0;
        if (XGetWindowAttributes(m_display, w, &attributes) &&
            XTranslateCoordinates(m_display, w, m_root, 0, 0, &m.client.x, &m.client.y, &child)) {
            m.client.width = attributes.width;
            m.client.height = attributes.height;
            m.hidden |= attributes.map_state != IsViewable;
            found.push_back(m);
        }
    }
    XSync(m_display, False);
    XSetErrorHandler(previous);
    return found;
}

void XSession::SendClientMessage(Window to, Atom type, long l0, long l1, long l2, long l3,
                                 long l4) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.display = m_display;
    e.xclient.window = to;
    e.xclient.message_type = type;
    e.xclient.format = 32;
    e.xclient.data.l[0] = l0;
    e.xclient.data.l[1] = l1;
    e.xclient.data.l[2] = l2;
    e.xclient.data.l[3] = l3;
    e.xclient.data.l[4] = l4;
    XSendEvent(m_display, to, False, NoEventMask, &e);
    XFlush(m_display);
}

// Serves the target's requests for the dropped data until it says it finished.
bool XSession::AnswerDropRequests(Window source, const std::string& uris, int limitMs) {
    const Atom finished = Intern("XdndFinished");
    const int64_t end = platform::MonotonicMs() + limitMs;
    while (platform::MonotonicMs() < end) {
        if (!XPending(m_display)) {
            pollfd fd{ConnectionNumber(m_display), POLLIN, 0};
            poll(&fd, 1, 10);
            continue;
        }
        XEvent e;
        XNextEvent(m_display, &e);
        if (e.type == ClientMessage && e.xclient.window == source &&
            e.xclient.message_type == finished)
            return true;
        if (e.type != SelectionRequest) continue;
        const XSelectionRequestEvent& r = e.xselectionrequest;
        XEvent answer{};
        answer.xselection.type = SelectionNotify;
        answer.xselection.display = m_display;
        answer.xselection.requestor = r.requestor;
        answer.xselection.selection = r.selection;
        answer.xselection.target = r.target;
        answer.xselection.time = r.time;
        answer.xselection.property = None;
        if (r.target == Intern("text/uri-list") && r.property != None) {
            XChangeProperty(m_display, r.requestor, r.property, r.target, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(uris.data()), int(uris.size()));
            answer.xselection.property = r.property;
        }
        XSendEvent(m_display, r.requestor, False, NoEventMask, &answer);
        XFlush(m_display);
    }
    return false;
}

// The source side of XDND version 5 with one type, text/uri-list: enter, one position,
// drop, then the data on request until the target finishes.
bool XSession::Drop(Window target, desktop::Point p, const std::vector<std::string>& paths) {
    std::string uris;
    for (const std::string& path : paths) uris += FileUri(path) + "\r\n";
    const Window source = XCreateSimpleWindow(m_display, m_root, -10, -10, 1, 1, 0, 0, 0);
    const Atom selection = Intern("XdndSelection");
    XSetSelectionOwner(m_display, selection, source, CurrentTime);
    const long version = 5;
    SendClientMessage(target, Intern("XdndEnter"), long(source), version << 24,
                      long(Intern("text/uri-list")), 0, 0);
    SendClientMessage(target, Intern("XdndPosition"), long(source), 0, long(p.x) << 16 | p.y,
                      CurrentTime, long(Intern("XdndActionCopy")));
    SendClientMessage(target, Intern("XdndDrop"), long(source), 0, CurrentTime, 0, 0);
    const bool done = AnswerDropRequests(source, uris, kDropStepMs);
    XSetSelectionOwner(m_display, selection, None, CurrentTime);
    XDestroyWindow(m_display, source);
    XSync(m_display, True);  // nothing of this conversation is left for the next one
    return done;
}

bool XSession::WindowManagerCaughtUp(int limitMs) {
    const Atom request = Intern("_NET_REQUEST_FRAME_EXTENTS");
    const Atom extents = Intern("_NET_FRAME_EXTENTS");
    const Window probe = XCreateSimpleWindow(m_display, m_root, 0, 0, 1, 1, 0, 0, 0);
    const auto answered = [&] { return !AtomList(probe, extents).empty(); };
    // Asked again every so often: a window manager that is still starting drops what comes
    // before its loop runs.
    constexpr int kAskEveryMs = 100;
    const int64_t end = platform::MonotonicMs() + limitMs;
    bool done = true;
    for (int answers = 0; answers < 2 && done; ++answers) {
        XDeleteProperty(m_display, probe, extents);
        done = false;
        while (!done && platform::MonotonicMs() < end) {
            XEvent e{};
            e.xclient.type = ClientMessage;
            e.xclient.window = probe;
            e.xclient.message_type = request;
            e.xclient.format = 32;
            XSendEvent(m_display, m_root, False, SubstructureRedirectMask | SubstructureNotifyMask,
                       &e);
            XFlush(m_display);
            done = desktop::WaitUntil(answered, kAskEveryMs);
        }
    }
    XDestroyWindow(m_display, probe);
    XFlush(m_display);
    return done;
}

desktop::Image XSession::Grab(const desktop::Geometry& rect) {
    const desktop::Point screen = ScreenSize();
    if (rect.width <= 0 || rect.height <= 0 || rect.x < 0 || rect.y < 0 ||
        rect.x + rect.width > screen.x || rect.y + rect.height > screen.y)
        return {};
    XImage* image = XGetImage(m_display, m_root, rect.x, rect.y, unsigned(rect.width),
                              unsigned(rect.height), AllPlanes, ZPixmap);
    if (!image) return {};
    desktop::Image out{rect.width, rect.height, {}};
    out.pixels.reserve(size_t(rect.width) * size_t(rect.height));
    for (int y = 0; y < rect.height; ++y)
        for (int x = 0; x < rect.width; ++x)
            out.pixels.push_back(uint32_t(XGetPixel(image, x, y)) & 0xFFFFFF);
    XDestroyImage(image);
    return out;
}

// How many pixels of the probe's square at p are rgb; -1 when it cannot be read.
int XSession::PixelsOf(desktop::Point p, uint32_t rgb) {
    const desktop::Image image = Grab({p.x, p.y, kCoverSize, kCoverSize});
    if (image.Empty()) return -1;
    return int(std::count(image.pixels.begin(), image.pixels.end(), rgb));
}

// Of the cover's colours, the one the square at p shows least now (none, as a rule), and how
// many pixels of it it shows. A picture can show any colour: a saturated magenta decodes to
// exactly the first, and a picture held still under the square would never seem painted.
void XSession::ChooseCoverColour(desktop::Point p) {
    const desktop::Image before = Grab({p.x, p.y, kCoverSize, kCoverSize});
    m_coverRgb = kCoverColours[0];
    m_coverShownBefore = 0;
    if (before.Empty()) return;
    int fewest = kCoverPixels + 1;
    for (const uint32_t rgb : kCoverColours) {
        const int shown = int(std::count(before.pixels.begin(), before.pixels.end(), rgb));
        if (shown >= fewest) continue;
        fewest = shown;
        m_coverRgb = rgb;
        if (shown == 0) break;
    }
    m_coverShownBefore = fewest;
}

// The cover leaves the square in its own colour until the window under it paints it: X
// windows without a background of their own (SDL's) are not cleared by the server.
bool XSession::ExposeRepaints(desktop::Point p, int limitMs, std::string& why) {
    ChooseCoverColour(p);
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = m_coverRgb;
    const Window cover =
        XCreateWindow(m_display, m_root, p.x, p.y, kCoverSize, kCoverSize, 0, CopyFromParent,
                      InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    XMapRaised(m_display, cover);
    XSync(m_display, False);
    const bool shown =
        desktop::WaitUntil([&] { return PixelsOf(p, m_coverRgb) == kCoverPixels; }, 2000);
    XDestroyWindow(m_display, cover);
    XSync(m_display, False);
    if (!shown) {
        why = "the probe's cover never showed on screen";
        return false;
    }
    const int64_t start = platform::MonotonicMs();
    if (PaintedWithin(p, limitMs) >= 0) return true;
    char colour[16];
    std::snprintf(colour, sizeof colour, "#%06X", m_coverRgb);
    why = "no repaint " + std::to_string(platform::MonotonicMs() - start) +
          " ms after an expose (cover " + colour + ")";
    return false;
}

// Painted again: the square shows no more of the cover's colour than it did before it.
int64_t XSession::PaintedWithin(desktop::Point p, int limitMs) {
    const int64_t start = platform::MonotonicMs();
    const auto painted = [&] {
        const int left = PixelsOf(p, m_coverRgb);
        return left >= 0 && left <= m_coverShownBefore;
    };
    if (!desktop::WaitUntil(painted, limitMs)) return -1;
    return platform::MonotonicMs() - start;
}

}  // namespace storm
