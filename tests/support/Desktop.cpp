// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/Desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <thread>

#include "support/Fixtures.h"

// Drives and inspects the X desktop from outside the windows under test, partly through child
// processes (xdotool, xprop, wmctrl and ImageMagick's import and convert) and partly through
// direct Xlib calls. Run starts a tool and collects its standard output, which small parsers turn
// into window ids, numbers or flags. Window ids found by the searches are what the state,
// geometry, activation and capture functions take. Waits share WaitUntil, which polls a condition
// and gives the caller a turn between looks. No state is kept between calls except in Process,
// which owns a child, and RightPanel, which owns an X connection and its window.
extern char** environ;

namespace desktop {
namespace {

// How often waits look again: often enough for a test, rarely enough for a loaded machine.
constexpr auto kPollInterval = std::chrono::milliseconds(10);
// Steps of a drag: a window manager's move follows each one.
constexpr int kDragSteps = 8;

// The form in which xprop, wmctrl and import are given a window id here; xdotool gets it in
// decimal instead.
std::string Hex(Xid window) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%lx", window);
    return text;
}

// Reads decimal ids separated by white space and stops at the first token that is not a number, so
// empty output gives an empty list.
std::vector<Xid> ParseIds(const std::string& text) {
    std::vector<Xid> ids;
    std::istringstream lines(text);
    for (Xid id; lines >> id;) ids.push_back(id);
    return ids;
}

// A value of xdotool's --shell output ("X=12").
std::optional<int> ShellValue(const std::string& text, const std::string& name) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // rfind with position 0 matches only at the start of the line. For name "X" the line
        // "X=12" matches and the text after the two characters "X=" gives 12.
        if (line.rfind(name + "=", 0) == 0) return std::stoi(line.substr(name.size() + 1));
    }
    return std::nullopt;
}

// The window named in xprop's "NAME(WINDOW): window id # 0x1234" of the root window (or of
// window); 0 when unset.
Xid WindowProperty(std::optional<Xid> window, const std::string& property) {
    std::vector<std::string> argv{"xprop"};
    if (window) {
        argv.insert(argv.end(), {"-id", Hex(*window)});
    } else {
        argv.push_back("-root");
    }
    argv.push_back(property);
    const Output out = Run(argv);
    const auto hash = out.text.find("window id # ");
    // For an unset property xprop prints no window id, so the missing text means 0 just as a
    // failed run does.
    if (out.status != 0 || hash == std::string::npos) return 0;
    // 12 is the length of "window id # ". Base 16 accepts the 0x prefix, so "0x1234" gives 4660,
    // and parsing stops at whatever follows the digits.
    return std::stoul(out.text.substr(hash + 12), nullptr, 16);
}

// Lets a unique_ptr close the connection on every return path; it is not called for a null
// pointer, so a failed XOpenDisplay needs no special care.
struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;
struct ImageDestroyer {
    void operator()(XImage* image) const { XDestroyImage(image); }
};

std::filesystem::path ScreenshotPath(const std::string& name) {
    const std::filesystem::path dir = std::filesystem::path(ZENTROP_BUILD_DIR) / "screenshots";
    std::error_code ignored;
    // A failure here is not reported on its own: import then cannot write its file, and Import
    // reports that.
    std::filesystem::create_directories(dir, ignored);
    return dir / (name + ".png");
}

// what is either "root" for the whole screen or a window id in hexadecimal, as import's -window
// option takes them.
std::string Import(const std::string& what, const std::string& name) {
    const std::string file = ScreenshotPath(name).string();
    if (Run({"import", "-window", what, file}).status != 0) {
        std::fprintf(stderr, "screenshot %s not taken\n", file.c_str());
        return {};
    }
    return file;
}

}  // namespace

// Blocks until the program has closed its output and ended; there is no timeout. The status stays
// -1 when the pipe or the spawn failed or when a signal ended the program.
Output Run(const std::vector<std::string>& argv, Stderr stderrOutput) {
    Output out;
    if (argv.empty()) return out;
    int pipeFds[2];
    // Close-on-exec keeps both pipe ends out of the child; the copy that dup2 makes as its
    // standard output does not carry the flag and survives the exec.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return out;
    std::vector<char*> args = fixtures::SpawnArgs(argv);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    if (stderrOutput == Stderr::Drop)
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must go before reading: while it is open, read would never report the
    // end of the output. After a failed spawn this also makes the loop below end at once.
    close(pipeFds[1]);
    char buffer[4096];
    // The output is drained before waitpid, since a child writing more than the pipe holds would
    // block and never exit.
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) out.text.append(buffer, n);
    close(pipeFds[0]);
    if (spawned != 0) return out;
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) out.status = WEXITSTATUS(status);
    return out;
}

// The child shares the test's standard streams, unlike one started by Run. On failure m_pid stays
// 0, which the other methods take as nothing to wait for or kill.
Process::Process(const std::vector<std::string>& argv) {
    std::vector<char*> args = fixtures::SpawnArgs(argv);
    pid_t pid = 0;
    if (!argv.empty() && posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) == 0)
        m_pid = pid;
}

Process::~Process() {
    // Once m_status is set the child has been reaped and its pid may belong to another process, so
    // it must not be signalled.
    if (m_pid == 0 || m_status) return;
    kill(m_pid, SIGKILL);
    // Reaps the killed child, which would otherwise stay as a zombie while the test runs.
    waitpid(m_pid, nullptr, 0);
}

std::optional<int> Process::WaitForExit(int timeoutMs) {
    // An exit status can be collected only once, so later calls answer from m_status.
    if (m_pid == 0 || m_status) return m_status;
    WaitUntil(
        [&] {
            int status = 0;
            // WNOHANG returns 0 while the child still runs, which keeps the wait bounded by the
            // timeout.
            if (waitpid(m_pid, &status, WNOHANG) != m_pid) return false;
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return true;
        },
        timeoutMs);
    return m_status;
}

bool Xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    if (Run(argv).status == 0) return true;
    std::string command;
    for (const auto& arg : argv) command += " " + arg;
    std::fprintf(stderr, "failed:%s\n", command.c_str());
    return false;
}

bool WaitUntil(const std::function<bool()>& done, int timeoutMs, const Between& between) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The condition is checked before the clock, so it is tried at least once even with a timeout
    // of 0, and once more after the last sleep. The time done() and between() take is not cut
    // short, so a wait can last somewhat longer than timeoutMs.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        if (between) between();
        std::this_thread::sleep_for(kPollInterval);
    }
    return true;
}

// Windows ---------------------------------------------------------------------------------

// Searches drop xdotool's complaints about windows that went away while it looked at them.
std::vector<Xid> FindWindowsByName(const std::string& titleRegex) {
    return ParseIds(
        Run({"xdotool", "search", "--onlyvisible", "--name", titleRegex}, Stderr::Drop).text);
}

std::vector<Xid> FindWindowsByPid(int pid) {
    return ParseIds(
        Run({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}, Stderr::Drop)
            .text);
}

std::optional<Xid> WaitForWindow(const std::string& titleRegex, int timeoutMs,
                                 const Between& between) {
    std::vector<Xid> found;
    // The predicate leaves its latest search in found, so the id returned comes from the very
    // search that ended the wait.
    WaitUntil([&] { return !(found = FindWindowsByName(titleRegex)).empty(); }, timeoutMs, between);
    if (found.empty()) return std::nullopt;
    return found.front();
}

std::optional<Xid> WaitForWindowOf(int pid, int timeoutMs, const Between& between) {
    std::vector<Xid> found;
    WaitUntil([&] { return !(found = FindWindowsByPid(pid)).empty(); }, timeoutMs, between);
    if (found.empty()) return std::nullopt;
    return found.front();
}

bool WaitForNoWindow(const std::string& titleRegex, int timeoutMs, const Between& between) {
    return WaitUntil([&] { return FindWindowsByName(titleRegex).empty(); }, timeoutMs, between);
}

std::optional<Geometry> WindowGeometry(Xid window) {
    // Straight from the server: under a window manager the window sits inside its frame,
    // so only a translation to the root gives its place on screen.
    DisplayPtr display(XOpenDisplay(nullptr));
    if (!display) return std::nullopt;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display.get(), window, &attributes)) return std::nullopt;
    int x = 0, y = 0;
    Window child;
    // Maps the window's own corner (0, 0) to root coordinates; attributes.x and y would be
    // relative to the parent, which may be the window manager's frame.
    XTranslateCoordinates(display.get(), window, attributes.root, 0, 0, &x, &y, &child);
    return Geometry{x, y, attributes.width, attributes.height};
}

std::string WindowName(Xid window) {
    std::string name = Run({"xdotool", "getwindowname", std::to_string(window)}).text;
    // xdotool ends the name with a newline that is not part of the title; only that one is
    // removed.
    if (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

Xid ActiveWindow() {
    const auto ids = ParseIds(Run({"xdotool", "getactivewindow"}).text);
    return ids.empty() ? 0 : ids.front();
}

bool Activate(Xid window, int timeoutMs, const Between& between) {
    if (!Xdotool({"windowactivate", std::to_string(window)})) return false;
    // The tool's success means only that the request was sent; the window manager acts on it
    // later, hence the wait.
    return WaitUntil([&] { return ActiveWindow() == window; }, timeoutMs, between);
}

// Mouse -------------------------------------------------------------------------------------

bool MouseMove(Point to) {
    return Xdotool({"mousemove", std::to_string(to.x), std::to_string(to.y)});
}
bool MouseDown() {
    return Xdotool({"mousedown", "1"});
}
bool MouseUp() {
    return Xdotool({"mouseup", "1"});
}
bool Click(Point at) {
    return MouseMove(at) && Xdotool({"click", "1"});
}
bool DoubleClick(Point at) {
    // Well inside any double-click time.
    return MouseMove(at) && Xdotool({"click", "--repeat", "2", "--delay", "60", "1"});
}

// Runs between() after each pointer action, including the release. A failed move ends the
// stepping, and the result is true only when the moves, the arrival and the release all succeeded.
bool Drag(Point from, Point to, const Between& between, const std::function<bool()>& arrived) {
    const auto turn = [&] {
        if (between) between();
    };
    if (!MouseMove(from)) return false;
    turn();
    if (!MouseDown()) return false;
    turn();
    bool moved = true;
    for (int step = 1; step <= kDragSteps && moved; ++step) {
        // Multiplying before dividing keeps the rounding small and makes the last step land
        // exactly on the target: from x 100 to 180 the steps are 110, 120 and so on up to 180.
        moved = MouseMove({from.x + (to.x - from.x) * step / kDragSteps,
                           from.y + (to.y - from.y) * step / kDragSteps});
        turn();
    }
    if (moved && arrived) {
        int nudge = 0;
        moved = WaitUntil(arrived, kTimeoutMs, [&] {
            // The offset alternates between 1 and 0 pixels, so every other round makes real
            // motion, and each round ends back on the target.
            MouseMove({to.x + (++nudge % 2), to.y});
            MouseMove(to);
            turn();
        });
    }
    // Released even when a move failed or the arrival timed out, so that the button does not stay
    // pressed for whatever runs next.
    const bool released = MouseUp();
    turn();
    return moved && released;
}

Point MousePosition() {
    const std::string text = Run({"xdotool", "getmouselocation", "--shell"}).text;
    // A coordinate missing from the output, as when xdotool failed, becomes -1.
    return {ShellValue(text, "X").value_or(-1), ShellValue(text, "Y").value_or(-1)};
}

// Keyboard ----------------------------------------------------------------------------------

bool Key(const std::string& keys) {
    // Modifiers that happen to be held are lifted for the keystroke, so they do not change its
    // meaning.
    return Xdotool({"key", "--clearmodifiers", keys});
}
bool Type(const std::string& text) {
    // The "--" ends the options, so text starting with a dash is typed and not parsed.
    return Xdotool({"type", "--delay", "20", "--", text});
}

// Window manager state ----------------------------------------------------------------------

bool WindowManagerRunning() {
    // A running one names its check window on the root window, and the check window names
    // itself; a stopped one may leave the root's property behind.
    const Xid check = WindowProperty(std::nullopt, "_NET_SUPPORTING_WM_CHECK");
    return check != 0 && WindowProperty(check, "_NET_SUPPORTING_WM_CHECK") == check;
}

WmState WindowState(Xid window) {
    // xprop lists the state atoms by name, so searching the text is enough; without output every
    // flag stays false.
    const std::string text = Run({"xprop", "-id", Hex(window), "_NET_WM_STATE"}).text;
    const auto has = [&](const char* atom) { return text.find(atom) != std::string::npos; };
    WmState state;
    // The two directions are separate atoms, and a window maximised in only one of them does not
    // count.
    state.maximized = has("_NET_WM_STATE_MAXIMIZED_VERT") && has("_NET_WM_STATE_MAXIMIZED_HORZ");
    state.hidden = has("_NET_WM_STATE_HIDDEN");
    state.skipTaskbar = has("_NET_WM_STATE_SKIP_TASKBAR");
    state.modal = has("_NET_WM_STATE_MODAL");
    state.above = has("_NET_WM_STATE_ABOVE");
    state.fullscreen = has("_NET_WM_STATE_FULLSCREEN");
    return state;
}

Xid TransientFor(Xid window) {
    return WindowProperty(window, "WM_TRANSIENT_FOR");
}

bool HasIcon(Xid window) {
    const Output out = Run({"xprop", "-id", Hex(window), "-len", "8", "_NET_WM_ICON"});
    // xprop also succeeds for an unset property, so the status alone proves nothing; the type in
    // brackets appears only when the property exists. The -len option keeps it from printing a
    // whole icon.
    return out.status == 0 && out.text.find("_NET_WM_ICON(CARDINAL)") != std::string::npos;
}

bool SetMaximized(Xid window, bool maximized) {
    const std::string change = maximized ? "add" : "remove";
    // With -i wmctrl takes the window by id and not by title. Success means the request was sent,
    // so a caller that needs the new state has to wait for it with WindowState.
    return Run({"wmctrl", "-i", "-r", Hex(window), "-b", change + ",maximized_vert,maximized_horz"})
               .status == 0;
}

// Screen --------------------------------------------------------------------------------------

Image GrabScreen(const Geometry& rect) {
    DisplayPtr display(XOpenDisplay(nullptr));
    if (!display) return {};
    const int screen = DefaultScreen(display.get());
    // XGetImage fails for an area reaching outside the screen, hence the clipping. A rectangle at
    // x -10 with width 100 gives left 0, right 90 and an image 90 wide, whose first pixel is the
    // screen's edge and not the rectangle's corner.
    const int left = std::max(rect.x, 0), top = std::max(rect.y, 0);
    const int right = std::min(rect.x + rect.width, DisplayWidth(display.get(), screen));
    const int bottom = std::min(rect.y + rect.height, DisplayHeight(display.get(), screen));
    if (right <= left || bottom <= top) return {};
    std::unique_ptr<XImage, ImageDestroyer> image(
        XGetImage(display.get(), RootWindow(display.get(), screen), left, top,
                  unsigned(right - left), unsigned(bottom - top), AllPlanes, ZPixmap));
    if (!image) return {};
    Image out{right - left, bottom - top, {}};
    out.pixels.reserve(size_t(out.width) * out.height);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            out.pixels.push_back(uint32_t(XGetPixel(image.get(), x, y)) & 0xFFFFFF);
    return out;
}

// Reads the screen at the window's place, so anything lying over the window is in the picture too.
Image GrabWindow(Xid window) {
    const auto geometry = WindowGeometry(window);
    return geometry ? GrabScreen(*geometry) : Image{};
}

std::string Screenshot(const std::string& name) {
    return Import("root", name);
}
std::string Screenshot(const std::string& name, Xid window) {
    return Import(Hex(window), name);
}

Image ReadPng(const std::string& path) {
    // As a binary PPM: "P6 <width> <height> 255" and then the RGB bytes.
    const Output out = Run({"convert", path, "-depth", "8", "ppm:-"});
    std::istringstream in(out.text);
    std::string magic;
    int width = 0, height = 0, maxValue = 0;
    if (out.status != 0 || !(in >> magic >> width >> height >> maxValue) || magic != "P6" ||
        maxValue != 255)
        return {};
    in.get();  // the one white-space byte before the data
    const size_t start = size_t(in.tellg());
    // Refuses data cut short, so the loop below cannot read past the end: a 2 x 2 picture needs 12
    // bytes after the header.
    if (out.text.size() < start + size_t(width) * height * 3) return {};
    Image image{width, height, {}};
    image.pixels.reserve(size_t(width) * height);
    // Unsigned bytes keep values above 127 from turning negative in the shifts; 255, 128, 0
    // becomes 0xFF8000.
    const auto* bytes = reinterpret_cast<const unsigned char*>(out.text.data()) + start;
    for (size_t i = 0; i < size_t(width) * height; ++i, bytes += 3)
        image.pixels.push_back(uint32_t(bytes[0]) << 16 | uint32_t(bytes[1]) << 8 | bytes[2]);
    return image;
}

RightPanel::RightPanel(int width) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return;
    // Stored only once the connection is open; a null m_display tells the destructor there is
    // nothing to undo.
    m_display = d;
    const int screenWidth = DisplayWidth(d, DefaultScreen(d));
    const int screenHeight = DisplayHeight(d, DefaultScreen(d));
    m_window = XCreateSimpleWindow(d, DefaultRootWindow(d), screenWidth - width, 0, unsigned(width),
                                   unsigned(screenHeight), 0, 0, 0);
    const Atom dock = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DOCK", False);
    // Xlib takes format 32 data as an array of longs, whatever their size, which is why an Atom
    // and a long array are passed. Both properties are set before mapping, so the window manager
    // finds them when the panel appears.
    XChangeProperty(d, m_window, XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&dock), 1);
    // The right strut, from the top of the screen to its bottom.
    const long strut[12] = {0, width, 0, 0, 0, 0, 0, screenHeight - 1, 0, 0, 0, 0};
    XChangeProperty(d, m_window, XInternAtom(d, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(strut), 12);
    XMapWindow(d, m_window);
    // Requests are buffered and no later call on this connection would send them before the
    // destructor, so the map request is pushed out here.
    XFlush(d);
}

RightPanel::~RightPanel() {
    Display* d = static_cast<Display*>(m_display);
    if (!d) return;
    // Removing the window takes its strut with it, which lets the window manager give the space
    // back.
    XDestroyWindow(d, m_window);
    XCloseDisplay(d);
}

}  // namespace desktop
