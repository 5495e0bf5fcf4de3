// SPDX-License-Identifier: GPL-2.0-or-later
// The storm's driver itself. How it starts the player: the environment it gives (the
// sanitizers' options among it) is what the player sees, also where the storm's own
// environment has the same names, as the test command's has (ASAN_OPTIONS=detect_leaks=1 and
// others). And what it does on the player's window that the actions alone would not: it
// keeps the focus mark off the close button, and brings the player into one settled state
// for a reading of its RSS.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "storm/OwnDisplay.h"
#include "storm/PlayerProcess.h"
#include "storm/Storm.h"
#include "support/PlayerLayout.h"
#include "support/TempDir.h"

// After the tests' own headers: Xlib's macros (None, Bool) would clash with theirs.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

// The lines of text that start with prefix.
std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix) {
    std::istringstream lines(text);
    std::vector<std::string> found;
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(prefix, 0) == 0) found.push_back(line);
    return found;
}

// The value a sanitizer's runtime takes for option in entry ("NAME=a=1:b=2 c=3"): the last
// one given; empty when none is.
std::string OptionValue(const std::string& entry, const std::string& option) {
    std::string value;
    std::string text = entry.substr(entry.find('=') + 1);
    std::replace(text.begin(), text.end(), ' ', ':');
    std::istringstream items(text);
    for (std::string item; std::getline(items, item, ':');)
        if (item.rfind(option + "=", 0) == 0) value = item.substr(option.size() + 1);
    return value;
}

std::string EntryNamed(const std::vector<std::string>& environment, const std::string& name) {
    for (const std::string& entry : environment)
        if (entry.rfind(name + "=", 0) == 0) return entry;
    return {};
}

// DISPLAY as it was before a test started a display of the storm's own, given back at the
// end of the scope.
class FormerDisplay {
public:
    FormerDisplay() {
        if (const char* display = std::getenv("DISPLAY")) m_display = display;
    }
    ~FormerDisplay() {
        if (m_display) {
            setenv("DISPLAY", m_display->c_str(), 1);
        } else {
            unsetenv("DISPLAY");
        }
    }
    FormerDisplay(const FormerDisplay&) = delete;
    FormerDisplay& operator=(const FormerDisplay&) = delete;

private:
    std::optional<std::string> m_display;
};

// Whether the X server shows the window (it and every window it sits in are mapped).
bool Viewable(unsigned long window) {
    return desktop::Run({"xwininfo", "-id", std::to_string(window)}, desktop::Stderr::Drop)
               .text.find("Map State: IsViewable") != std::string::npos;
}

// Whether the player still runs with its main window up (on the screen, or minimised by the
// window manager) once it has taken the input sent so far: once it has painted two exposes
// sent after that input, one after the other, as the storm waits for it. Had the input
// pressed the close button, the window would be off the screen by then, and not minimised.
bool StillUpAfterTheInput(storm::Storm& s, storm::XSession& x, storm::PlayerProcess& player) {
    const auto caughtUp = [&] {
        const auto main = s.Main();
        if (!main) return true;  // gone: nothing to wait for
        const desktop::Geometry& g = main->client;
        const desktop::Point probe{g.x + 8, g.y + g.height - 14};
        std::string why;
        return x.ExposeRepaints(probe, 1000, why) && x.ExposeRepaints(probe, 1000, why);
    };
    desktop::WaitUntil(caughtUp, 10000);
    const auto up = [&] {
        const auto main = s.Main();
        return main && (Viewable(main->id) || desktop::WindowState(main->id).hidden);
    };
    return desktop::WaitUntil(up, 2000) && player.Running();
}

// A box of the player's, as the window manager lists it (its process named on it), that takes
// no key: as GTK's file chooser was once left. It goes when the window manager asks it to
// close.
class BoxTakingNoKeys {
public:
    explicit BoxTakingNoKeys(int pid) : m_display(XOpenDisplay(nullptr)) {
        if (!m_display) return;
        const Window root = DefaultRootWindow(m_display);
        m_window = XCreateSimpleWindow(m_display, root, 600, 300, 300, 200, 0, 0, 0xC0C0C0);
        const long owner = pid;
        XChangeProperty(m_display, m_window, XInternAtom(m_display, "_NET_WM_PID", False),
                        XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&owner), 1);
        XStoreName(m_display, m_window, "box taking no keys");
        m_deleteWindow = XInternAtom(m_display, "WM_DELETE_WINDOW", False);
        XSetWMProtocols(m_display, m_window, &m_deleteWindow, 1);
        XMapWindow(m_display, m_window);
        XFlush(m_display);
        m_events = std::thread([this] { Answer(); });
    }
    ~BoxTakingNoKeys() {
        m_stop = true;
        if (m_events.joinable()) m_events.join();
        if (m_display) XCloseDisplay(m_display);
    }
    BoxTakingNoKeys(const BoxTakingNoKeys&) = delete;
    BoxTakingNoKeys& operator=(const BoxTakingNoKeys&) = delete;

    bool Shown() const { return m_display != nullptr; }
    bool ClosedByTheWindowManager() const { return m_closed; }

private:
    void Answer() {
        while (!m_stop) {
            while (XPending(m_display)) {
                XEvent e;
                XNextEvent(m_display, &e);
                if (e.type == ClientMessage && Atom(e.xclient.data.l[0]) == m_deleteWindow) {
                    XDestroyWindow(m_display, m_window);
                    XFlush(m_display);
                    m_closed = true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    Display* m_display;
    Window m_window = 0;
    Atom m_deleteWindow = 0;
    std::atomic<bool> m_stop{false}, m_closed{false};
    std::thread m_events;
};

// A window of the test's own at rect, above all and left alone by the window manager, that
// shows what the X server paints it with: a background tiled from colours (one pixel each,
// side by side), or none at all (nothing ever paints it: what was there stays).
class PaintedByTheServer {
public:
    PaintedByTheServer(const desktop::Geometry& rect, const std::vector<uint32_t>& colours)
        : m_display(XOpenDisplay(nullptr)) {
        if (!m_display) return;
        const Window root = DefaultRootWindow(m_display);
        XSetWindowAttributes a{};
        a.override_redirect = True;
        unsigned long mask = CWOverrideRedirect;
        if (!colours.empty()) {
            m_tile = XCreatePixmap(m_display, root, unsigned(colours.size()), 1,
                                   unsigned(DefaultDepth(m_display, DefaultScreen(m_display))));
            const GC gc = XCreateGC(m_display, m_tile, 0, nullptr);
            for (size_t i = 0; i < colours.size(); ++i) {
                XSetForeground(m_display, gc, colours[i]);
                XDrawPoint(m_display, m_tile, gc, int(i), 0);
            }
            XFreeGC(m_display, gc);
            a.background_pixmap = m_tile;
            mask |= CWBackPixmap;
        }
        m_window = XCreateWindow(m_display, root, rect.x, rect.y, unsigned(rect.width),
                                 unsigned(rect.height), 0, CopyFromParent, InputOutput,
                                 CopyFromParent, mask, &a);
        XMapRaised(m_display, m_window);
        XSync(m_display, False);
    }
    ~PaintedByTheServer() {
        if (!m_display) return;
        XDestroyWindow(m_display, m_window);
        if (m_tile) XFreePixmap(m_display, m_tile);
        XCloseDisplay(m_display);
    }
    PaintedByTheServer(const PaintedByTheServer&) = delete;
    PaintedByTheServer& operator=(const PaintedByTheServer&) = delete;

    bool Shown() const { return m_display != nullptr; }

private:
    Display* m_display;
    Window m_window = 0;
    Pixmap m_tile = 0;
};

}  // namespace

// The player's environment exactly as it gets it (env prints it entry by entry): a name
// given appears once, with the value given. A second entry would not do: the C library's
// getenv, and the sanitizers' runtimes, take a name's first.
TEST(StormPlayer, TheEnvironmentGivenIsTheOneThePlayerSees) {
    setenv("STORM_TEST_OURS_AND_GIVEN", "ours", 1);
    setenv("STORM_TEST_OURS_ONLY", "ours", 1);
    unsetenv("STORM_TEST_GIVEN_ONLY");
    TempDir dir;
    storm::PlayerProcess player(
        "/usr/bin/env",
        {"STORM_TEST_OURS_AND_GIVEN=given:detect_leaks=0", "STORM_TEST_GIVEN_ONLY=given"},
        dir.File("output"));
    ASSERT_NE(player.Pid(), 0);
    ASSERT_EQ(player.WaitForExit(10000), 0);
    const std::string seen = player.Output();
    struct Case {
        const char* name;
        std::vector<std::string> entries;
    };
    const Case cases[] = {
        {"STORM_TEST_OURS_AND_GIVEN=", {"STORM_TEST_OURS_AND_GIVEN=given:detect_leaks=0"}},
        {"STORM_TEST_OURS_ONLY=", {"STORM_TEST_OURS_ONLY=ours"}},
        {"STORM_TEST_GIVEN_ONLY=", {"STORM_TEST_GIVEN_ONLY=given"}},
    };
    for (const Case& c : cases) EXPECT_EQ(LinesStartingWith(seen, c.name), c.entries) << c.name;
}

// What a hang's report says of each thread: one that waits has had next to no processor
// time since the earlier sample and sits in a system call, one that works has had most of
// it and runs.
TEST(StormPlayer, ThreadSamplesTellAThreadThatWaitsFromOneThatWorks) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::atomic<bool> stop{false};
    std::atomic<int> waiterId{0}, workerId{0};
    std::thread waiter([&] {
        waiterId = int(syscall(SYS_gettid));
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return done; });
    });
    std::thread worker([&] {
        workerId = int(syscall(SYS_gettid));
        volatile unsigned sum = 0;
        while (!stop) sum = sum + 1;
    });
    while (!waiterId || !workerId) std::this_thread::yield();
    const auto before = storm::SampleThreads(getpid());
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const auto after = storm::SampleThreads(getpid());
    {
        std::lock_guard lock(m);
        done = true;
    }
    cv.notify_all();
    stop = true;
    waiter.join();
    worker.join();
    const auto find = [&](int tid) {
        for (const storm::ThreadSample& t : after)
            if (t.tid == tid) return t;
        return storm::ThreadSample{};
    };
    const storm::ThreadSample waiting = find(waiterId), working = find(workerId);
    EXPECT_EQ(waiting.state, 'S');
    EXPECT_GE(waiting.syscall, 0) << "in a system call";
    EXPECT_EQ(working.state, 'R');
    EXPECT_EQ(working.syscall, -1) << "running";
    const std::string report = storm::DescribeThreads(after, before);
    const auto lineOf = [&](int tid) {
        const std::vector<std::string> lines = LinesStartingWith(report, std::to_string(tid) + " ");
        return lines.empty() ? std::string() : lines.front();
    };
    EXPECT_NE(lineOf(waiterId).find(": S, futex, 0 ms"), std::string::npos) << report;
    const std::string busy = lineOf(workerId);
    ASSERT_NE(busy.find(": R, running, "), std::string::npos) << report;
    EXPECT_GT(std::stol(busy.substr(busy.find("running, ") + 9)), 50) << report;
}

// The player's engine threads start and end all the time, also while a check samples them:
// a thread that ends between the listing of the threads and the reading of its files (a
// read of an ended thread's file fails) is left out or read short, and the sampling goes on.
TEST(StormPlayer, ThreadSamplesTakeThreadsThatEndMeanwhile) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> churners;
    for (int i = 0; i < 4; ++i)
        churners.emplace_back([&] {
            while (!stop) std::thread([] {}).join();
        });
    constexpr int kSamples = 3000;
    int sampled = 0, thrown = 0;
    std::string what;
    for (int i = 0; i < kSamples; ++i) {
        try {
            if (!storm::SampleThreads(getpid()).empty()) ++sampled;
        } catch (const std::exception& e) {
            ++thrown;
            what = e.what();
        }
    }
    stop = true;
    for (std::thread& t : churners) t.join();
    EXPECT_EQ(thrown, 0) << what;
    EXPECT_EQ(sampled, kSamples) << "this thread is always among them";
}

// What the settled readings' breakdown counts as each kind of memory, in this process: 8 MiB
// made resident one way show in that kind, and not in another one as well.
TEST(StormPlayer, ResidentMemoryIsToldByKind) {
    constexpr size_t kBytes = size_t{8} << 20;
    constexpr long kKiB = long(kBytes >> 10);
    using Measure = std::function<void()>;
    const auto smallBlocks = [](const Measure& measure) {
        std::vector<std::unique_ptr<char[]>> blocks;
        for (size_t n = 0; n < kBytes / 1024; ++n) blocks.push_back(std::make_unique<char[]>(1024));
        measure();
    };
    TempDir dir;
    const std::string file = dir.File("mapped");
    std::ofstream(file, std::ios::binary) << std::string(kBytes, 'x');
    struct Case {
        const char* name;
        long storm::ResidentByKind::*kind;
        std::function<void(const Measure&)> hold;
    };
    const Case cases[] = {
        {"small blocks of this thread", &storm::ResidentByKind::heapsKiB, smallBlocks},
        {"small blocks of a thread of its own", &storm::ResidentByKind::heapsKiB,
         [&](const Measure& measure) { std::thread([&] { smallBlocks(measure); }).join(); }},
        {"a mapping of its own", &storm::ResidentByKind::anonymousKiB,
         [](const Measure& measure) {
             void* p =
                 mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
             ASSERT_NE(p, MAP_FAILED);
             std::memset(p, 1, kBytes);
             measure();
             munmap(p, kBytes);
         }},
        {"a file mapped", &storm::ResidentByKind::filesKiB,
         [&](const Measure& measure) {
             const int fd = open(file.c_str(), O_RDONLY);
             ASSERT_GE(fd, 0);
             void* p = mmap(nullptr, kBytes, PROT_READ, MAP_PRIVATE, fd, 0);
             close(fd);
             ASSERT_NE(p, MAP_FAILED);
             volatile char sum = 0;
             for (size_t at = 0; at < kBytes; at += 4096) sum = sum + static_cast<char*>(p)[at];
             measure();
             munmap(p, kBytes);
         }},
        {"shared memory", &storm::ResidentByKind::sharedKiB,
         [](const Measure& measure) {
             const int id = shmget(IPC_PRIVATE, kBytes, IPC_CREAT | 0600);
             ASSERT_GE(id, 0);
             void* p = shmat(id, nullptr, 0);
             shmctl(id, IPC_RMID, nullptr);  // gone once detached
             ASSERT_NE(p, reinterpret_cast<void*>(-1));
             std::memset(p, 1, kBytes);
             measure();
             shmdt(p);
         }},
    };
    for (const Case& c : cases) {
        malloc_trim(0);  // what earlier cases freed is not found resident again
        const storm::ResidentByKind before = storm::ResidentMemoryByKind(getpid());
        storm::ResidentByKind during;
        c.hold([&] { during = storm::ResidentMemoryByKind(getpid()); });
        const long grown = during.*c.kind - before.*c.kind;
        EXPECT_GE(grown, kKiB * 9 / 10) << c.name;
        EXPECT_LT(during.TotalKiB() - before.TotalKiB() - grown, kKiB / 4)
            << c.name << ": counted as another kind too";
    }
}

// The player of this tree on the tests' display, a storm on it that drops nothing, and which
// of the player's controls show the focus mark.
class StormKeys : public ::testing::Test {
protected:
    void SetUp() override {
        if (!desktop::WindowManagerRunning())
            GTEST_SKIP() << "needs a display with a window manager";
        m_player = storm::StartThisTreesPlayer(m_dir.File("output"));
        ASSERT_TRUE(m_x.Ok());
        m_storm =
            std::make_unique<storm::Storm>(storm::Options{}, m_x, *m_player, m_nothingDropped);
        ASSERT_TRUE(desktop::WaitUntil([&] { return m_storm->Main().has_value(); }, 30000))
            << m_player->Output();
        ASSERT_TRUE(desktop::Activate(m_storm->Main()->id));
        const PlayerLayout at(m_storm->Main()->client);
        m_stops = {
            {"pause", at.PauseBox()},
            {"forward", at.ForwardBox()},
            {"backward", at.BackwardBox()},
            {"open", at.OpenBox()},
            {"slower", at.SlowerBox()},
            {"faster", at.FasterBox()},
            {"snapshot", at.SnapshotBox()},
            {"minimize", at.MinimizeBox()},
            {"maximize", at.MaximizeOrRestoreBox()},
            {"close", at.CloseBox()},
        };
    }

    storm::Storm& S() { return *m_storm; }
    storm::PlayerProcess& Player() { return *m_player; }
    bool StillUp() { return StillUpAfterTheInput(S(), m_x, Player()); }
    // As an action of the storm: the storm's care before and after it comes with it.
    void Perform(const std::string& what, std::function<void(storm::Storm&)> act) {
        S().Perform({"test", 1,
                     [what, act](storm::Storm& s, const storm::Draw&) {
                         act(s);
                         return what;
                     }},
                    {});
    }
    void Press(const std::string& keys) {
        Perform(keys, [keys](storm::Storm& s) { s.Key(keys); });
    }
    // The controls showing the mark, by name, in the order they take the focus with no
    // recording open.
    std::string Marked() {
        std::string names;
        for (const auto& [name, box] : m_stops)
            if (S().ShowsFocusMark(box)) names += (names.empty() ? "" : " ") + name;
        return names;
    }
    // Tabs the storm does not see (as any key would be that moved the mark while the storm
    // could not look) until the mark is on the control of that name; false if it never got
    // there.
    bool MarkUnseen(const std::string& name) {
        for (size_t i = 0; i <= m_stops.size() && Marked() != name; ++i) {
            const std::string before = Marked();
            desktop::Run({"xdotool", "key", "Tab"}, desktop::Stderr::Drop);
            desktop::WaitUntil([&] { return Marked() != before; }, 5000);
        }
        return Marked() == name;
    }

private:
    TempDir m_dir;
    std::unique_ptr<storm::PlayerProcess> m_player;
    storm::XSession m_x;
    storm::StormFiles m_nothingDropped;
    std::unique_ptr<storm::Storm> m_storm;
    std::vector<std::pair<std::string, desktop::Geometry>> m_stops;
};

// Tab and Shift+Tab move the focus mark round the player's controls, the close button among
// them (Shift+Tab from no focus goes to it first of all), and a Space would then press it
// and end the player mid-storm: after a Tab the storm moves a mark seen there on, the way
// the Tab went, and never leaves it on the close button.
TEST_F(StormKeys, ATabNeverLeavesTheFocusMarkOnTheCloseButton) {
    // From no focus round the controls, and on past the close button to the first again.
    std::vector<std::string> forward, backward;
    for (int i = 0; i < 10; ++i) {
        Press("Tab");
        forward.push_back(Marked());
    }
    EXPECT_EQ(forward,
              (std::vector<std::string>{"pause", "forward", "backward", "open", "slower", "faster",
                                        "snapshot", "minimize", "maximize", "pause"}));
    for (const char* key : {"space", "Return"}) {
        Press(key);
        ASSERT_TRUE(StillUp()) << key << " pressed the close button";
    }
    // Back from the first, past the close button to the window button before it.
    for (int i = 0; i < 10; ++i) {
        Press("shift+Tab");
        backward.push_back(Marked());
    }
    EXPECT_EQ(backward,
              (std::vector<std::string>{"maximize", "minimize", "snapshot", "faster", "slower",
                                        "open", "backward", "forward", "pause", "maximize"}));
    EXPECT_TRUE(Player().Running());
}

// The mark can reach the close button while the storm cannot look (the window minimised,
// under the full-screen canvas, a box up, or moving while it was read), and the next key
// may be the Space that presses it before the storm looks again. Right before every Space,
// Return and keypad Enter it sends, and a Space it holds down, the storm moves a mark on
// the close button off it, also where the player has not yet taken the Tab that put it
// there and where the window changed its size just before.
TEST_F(StormKeys, NoSpaceOrReturnFindsTheFocusMarkOnTheCloseButton) {
    struct Case {
        const char* what;
        const char* markedBefore;
        std::function<void(storm::Storm&)> act;
    };
    const int pid = Player().Pid();
    const Case cases[] = {
        {"space", "close", [](storm::Storm& s) { s.Key("space"); }},
        {"Return", "close", [](storm::Storm& s) { s.Key("Return"); }},
        {"keypad Enter", "close", [](storm::Storm& s) { s.Key("KP_Enter"); }},
        {"space held", "close", [](storm::Storm& s) { s.HoldKey("space", 400); }},
        // The Tab onto the close button still waits in the player's queue while the storm
        // looks: the screen shows the mark before it, until the player answers again.
        {"space while the player is busy", "maximize",
         [pid](storm::Storm& s) {
             kill(pid, SIGSTOP);
             desktop::Run({"xdotool", "key", "Tab"}, desktop::Stderr::Drop);
             std::thread resume([pid] {
                 storm::Storm::Sleep(1500);
                 kill(pid, SIGCONT);
             });
             s.Key("space");
             resume.join();
         }},
        {"space after a resize", "close",
         [](storm::Storm& s) {
             desktop::Run({"xdotool", "windowsize", std::to_string(s.Main()->id), "1000", "640"},
                          desktop::Stderr::Drop);
             s.Key("space");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(MarkUnseen(c.markedBefore)) << "marked: " << Marked();
        Perform(c.what, c.act);
        ASSERT_TRUE(StillUp()) << "it pressed the close button\n" << S().RecentActions();
        const PlayerLayout at(S().Main()->client);
        EXPECT_FALSE(S().ShowsFocusMark(at.CloseBox())) << S().RecentActions();
    }
}

// A settled reading of the player's RSS is taken in one state wherever the storm left the
// player: a box up over a maximised window, the picture in full screen, the window
// maximised one way only, the window minimised at another size. Each time the box is down, the
// window is back at the size it had when the storm first saw it and not maximised, the reference
// recording is the one open (a new engine, playing) and the player answers.
TEST(StormDriver, ASettledReadingFindsThePlayerInOneStateWhereverItWas) {
    if (!desktop::WindowManagerRunning()) GTEST_SKIP() << "needs a display with a window manager";
    TempDir dir;
    storm::StormFiles files;
    ASSERT_TRUE(files.Make(dir.File("drops")));
    const auto started = storm::StartThisTreesPlayer(dir.File("output"));
    storm::PlayerProcess& player = *started;
    storm::XSession x;
    ASSERT_TRUE(x.Ok());
    storm::Options quick;  // the state is what counts here, not the figure
    quick.settleMs = 500;
    quick.lowestOverMs = 500;
    storm::Storm s(quick, x, player, files);
    ASSERT_TRUE(desktop::WaitUntil([&] { return s.Main().has_value(); }, 30000)) << player.Output();
    const desktop::Geometry first = s.Main()->client;
    ASSERT_TRUE(desktop::Activate(s.Main()->id));
    const auto dropAndWait = [&](const std::string& path, int ms) {
        const desktop::Geometry g = s.Main()->client;
        x.Drop(s.Main()->id, {g.x + g.width / 2, g.y + g.height / 2}, {path});
        storm::Storm::Sleep(ms);
    };
    struct Case {
        const char* what;
        std::function<bool()> unsettle;  // true when the player is in that state
    };
    const Case cases[] = {
        {"a box up over a maximised window",
         [&] {
             desktop::SetMaximized(s.Main()->id, true);
             dropAndWait(files.Good()[0], 0);  // it ends within 2 s: "播放完毕"
             return desktop::WaitUntil([&] { return !s.Boxes().empty(); }, 20000) &&
                    s.Main()->maximized;
         }},
        {"the picture in full screen",
         [&] {
             dropAndWait(files.Good()[1], 1000);
             const desktop::Geometry picture = PlayerLayout(s.Main()->client).Canvas();
             desktop::DoubleClick({picture.x + picture.width / 2, picture.y + picture.height / 2});
             return desktop::WaitUntil([&] { return s.FullScreenCanvas().has_value(); }, 10000);
         }},
        {"maximised across only, as a drag at the frame's bottom leaves it",
         [&] {
             char id[32];
             std::snprintf(id, sizeof id, "0x%lx", s.Main()->id);
             desktop::Run({"wmctrl", "-i", "-r", id, "-b", "add,maximized_horz"},
                          desktop::Stderr::Drop);
             const desktop::Point screen = x.ScreenSize();
             return desktop::WaitUntil([&] { return s.Main()->client.width == screen.x; }, 10000);
         }},
        {"minimised at another size",
         [&] {
             const std::string id = std::to_string(s.Main()->id);
             desktop::Run({"xdotool", "windowsize", id, "500", "400"}, desktop::Stderr::Drop);
             desktop::Run({"xdotool", "windowminimize", id}, desktop::Stderr::Drop);
             return desktop::WaitUntil([&] { return s.Main() && s.Main()->hidden; }, 10000);
         }},
    };
    const std::string& reference = files.Good()[2];
    const std::string referenceName = reference.substr(reference.rfind('/') + 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.unsettle()) << "could not set the state up";
        storm::ResidentByKind kinds;
        const long kiB = s.SettledRss(&kinds);
        EXPECT_GT(kiB, 10 * 1024) << s.Failure() << "\n" << s.RecentActions();
        // Read a moment after the lowest VmRSS, of the same pages.
        EXPECT_NEAR(double(kinds.TotalKiB()), double(kiB), kiB / 10.0);
        EXPECT_GT(kinds.heapsKiB, 0);
        EXPECT_GT(kinds.filesKiB, 0);
        EXPECT_TRUE(s.Boxes().empty());
        EXPECT_FALSE(s.FullScreenCanvas().has_value());
        const auto main = s.Main();
        ASSERT_TRUE(main.has_value());
        EXPECT_FALSE(main->hidden);
        EXPECT_FALSE(main->maximized);
        EXPECT_EQ(main->client.width, first.width);
        EXPECT_EQ(main->client.height, first.height);
        EXPECT_NE(main->title.find(referenceName), std::string::npos) << main->title;
        std::string why;
        EXPECT_TRUE(x.ExposeRepaints(
            {main->client.x + 8, main->client.y + main->client.height - 14}, 1000, why))
            << why;
        ASSERT_TRUE(player.Running());
    }
    EXPECT_EQ(s.Failure(), "");
}

// The storm's window manager has no menus on the bare desktop. The storm clicks where the
// player's window was also while it is minimised, and the keys after such a click chose
// openbox's own Exit (Up, Return; Right, Return on its question): the window manager ended,
// and the player's window could not be brought back. After the click and after each key the
// test waits until openbox has handled it, so that a menu or question of its own would be up
// for the next key, as for a person's.
TEST(StormDisplay, KeysAfterAClickOnTheBareDesktopLeaveTheWindowManagerRunning) {
    const FormerDisplay former;
    TempDir dir;
    {
        storm::OwnDisplay own;
        ASSERT_TRUE(own.Start(dir.Path().string())) << "no Xvfb with openbox";
        storm::XSession x;
        ASSERT_TRUE(x.Ok());
        // It reads its menus after it has said it runs, and before it handles any event.
        ASSERT_TRUE(x.WindowManagerCaughtUp(10000)) << "openbox does not answer";
        x.Click({1500, 900}, 3);
        x.WindowManagerCaughtUp(2000);
        for (const char* key : {"Up", "Return", "Right", "Return"}) {
            desktop::Run({"xdotool", "key", key}, desktop::Stderr::Drop);
            x.WindowManagerCaughtUp(2000);
        }
        EXPECT_TRUE(desktop::WindowManagerRunning());
        EXPECT_EQ(kill(own.ManagerPid(), 0), 0) << "openbox ended";
    }
}

// A window manager whose first start ends at once (as openbox does when its first connection
// to the new server is refused) is started again on the same display, and the display is
// the storm's: its lock file names the storm's server.
TEST(StormDisplay, AWindowManagerThatEndsAtItsStartIsStartedAgain) {
    const FormerDisplay former;
    TempDir dir;
    const std::string flag = dir.File("started once");
    const std::string manager = dir.File("manager");
    std::ofstream(manager) << "#!/bin/sh\n[ -e '" << flag << "' ] || { touch '" << flag
                           << "'; exit 1; }\nexec openbox \"$@\"\n";
    std::filesystem::permissions(manager, std::filesystem::perms::owner_all);
    {
        storm::OwnDisplay own(manager);
        ASSERT_TRUE(own.Start(dir.Path().string())) << own.Problem();
        EXPECT_TRUE(std::filesystem::exists(flag)) << "the first start did not end";
        EXPECT_TRUE(desktop::WindowManagerRunning());
        std::ifstream lock("/tmp/.X" + own.Name().substr(1) + "-lock");
        int holder = 0;
        lock >> holder;
        EXPECT_EQ(holder, own.ServerPid());
    }
}

// The sanitizers' memory settings the player gets: bounded unless asked otherwise, and a
// setting in our own environment wins over the storm's, but for the leak check, which
// stays off (the test command turns it on for the tests).
TEST(StormPlayer, TheSanitizersMemorySettingsAndOursAfterThem) {
    using storm::SanitizerMemory;
    struct Case {
        const char* what;
        SanitizerMemory memory;
        const char* ours;  // ASAN_OPTIONS and TSAN_OPTIONS of our environment
        const char* variable;
        const char* option;
        const char* value;  // as the runtime takes it
    };
    const Case cases[] = {
        {"bounded quarantine", SanitizerMemory::Bounded, nullptr, "ASAN_OPTIONS",
         "quarantine_size_mb", "16"},
        {"bounded quarantine of each thread", SanitizerMemory::Bounded, nullptr, "ASAN_OPTIONS",
         "thread_local_quarantine_size_kb", "256"},
        {"bounded shadow", SanitizerMemory::Bounded, nullptr, "TSAN_OPTIONS", "flush_memory_ms",
         "5000"},
        {"free pages back each second", SanitizerMemory::Bounded, nullptr, "TSAN_OPTIONS",
         "allocator_release_to_os_interval_ms", "1000"},
        {"our quarantine", SanitizerMemory::Bounded, "quarantine_size_mb=256", "ASAN_OPTIONS",
         "quarantine_size_mb", "256"},
        {"our flush", SanitizerMemory::Bounded, "flush_memory_ms=0", "TSAN_OPTIONS",
         "flush_memory_ms", "0"},
        {"the runtime's quarantine", SanitizerMemory::Default, nullptr, "ASAN_OPTIONS",
         "quarantine_size_mb", ""},
        {"the runtime's shadow", SanitizerMemory::Default, nullptr, "TSAN_OPTIONS",
         "flush_memory_ms", ""},
        {"no leak check", SanitizerMemory::Bounded, "detect_leaks=1", "ASAN_OPTIONS",
         "detect_leaks", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* name : {"ASAN_OPTIONS", "TSAN_OPTIONS"}) {
            if (c.ours) {
                setenv(name, c.ours, 1);
            } else {
                unsetenv(name);
            }
        }
        const std::string entry = EntryNamed(storm::PlayerEnvironment(c.memory), c.variable);
        ASSERT_FALSE(entry.empty());
        EXPECT_EQ(OptionValue(entry, c.option), c.value) << entry;
    }
    unsetenv("ASAN_OPTIONS");
    unsetenv("TSAN_OPTIONS");
}

// The player's system menu by Alt+Space on the storm's own display (its window manager
// leaves that key to the player), the window maximised so that Maximise is disabled: the
// menu comes up at the window's left below its band whatever the pointer, and a pointer
// resting on Minimise there highlighted it, so that the storm's "Down Return" (meant as
// the first item it enables) chose Close and ended the player.
TEST(StormMenus, TheSystemMenuByKeyNeverChoosesCloseWhereverThePointerRests) {
    const FormerDisplay former;
    TempDir dir;
    {
        storm::OwnDisplay own;
        ASSERT_TRUE(own.Start(dir.Path().string())) << "no Xvfb with openbox";
        const auto player = storm::StartThisTreesPlayer(dir.File("output"));
        storm::XSession x;
        ASSERT_TRUE(x.Ok());
        storm::StormFiles nothingDropped;
        storm::Storm s(storm::Options{}, x, *player, nothingDropped);
        ASSERT_TRUE(desktop::WaitUntil([&] { return s.Main().has_value(); }, 30000))
            << player->Output();
        const auto& table = storm::Actions();
        const auto menuByKey = std::find_if(table.begin(), table.end(), [](const auto& a) {
            return std::string(a.name) == "system menu by key";
        });
        ASSERT_NE(menuByKey, table.end());
        storm::Draw downReturn;
        downReturn.u[3] = 0.95;  // the last of the menu's keys: Down Return
        // Where the pointer rests: on Restore, on Minimise, on the disabled Maximise.
        for (const int y : {61, 139, 165}) {
            SCOPED_TRACE("the pointer at y " + std::to_string(y));
            const desktop::Xid main = s.Main()->id;
            ASSERT_TRUE(desktop::Activate(main));
            ASSERT_TRUE(desktop::SetMaximized(main, true));
            ASSERT_TRUE(desktop::WaitUntil([&] { return s.Main() && s.Main()->maximized; }, 5000));
            storm::Storm::Sleep(300);
            x.MoveTo({s.Main()->client.x + 60, s.Main()->client.y + y});
            storm::Storm::Sleep(300);
            s.Perform(*menuByKey, downReturn);
            ASSERT_TRUE(StillUpAfterTheInput(s, x, *player)) << "it chose Close\n"
                                                             << s.RecentActions();
            ASSERT_TRUE(s.Main().has_value());
            if (s.Main()->hidden) desktop::Activate(s.Main()->id);
        }
    }
}

// The tour a long storm opens with takes the player into each state it names and shows it
// there: the recordings it drops play (a new engine each), the window maximised, the
// picture in full screen and back, the chooser and the boxes up and down again; and it
// leaves the window as the storm first saw it, for the random stream.
TEST(StormDriver, TheOpeningTourShowsThePlayerInEachStateItNames) {
    const FormerDisplay former;
    TempDir dir;
    storm::OwnDisplay own;
    ASSERT_TRUE(own.Start(dir.Path().string())) << "no Xvfb with openbox";
    storm::StormFiles files;
    ASSERT_TRUE(files.Make(dir.File("drops")));
    const auto player = storm::StartThisTreesPlayer(dir.File("output"));
    storm::XSession x;
    ASSERT_TRUE(x.Ok());
    storm::Options options;
    options.tourHolds = false;  // where it goes, not what it holds
    storm::Storm s(options, x, *player, files);
    ASSERT_TRUE(desktop::WaitUntil([&] { return s.Main().has_value(); }, 30000))
        << player->Output();
    const desktop::Geometry first = s.Main()->client;
    ASSERT_TRUE(desktop::Activate(s.Main()->id));
    ASSERT_TRUE(s.OpeningTour()) << s.Failure() << "\n" << s.RecentActions();

    std::vector<std::string> looked, unseen;
    for (const storm::TourStop& stop : s.Result().tour) {
        if (stop.looked) looked.push_back(stop.state);
        if (stop.looked && !stop.seen) unseen.push_back(stop.state);
        EXPECT_GT(stop.rssKiB, 0) << stop.state;
    }
    EXPECT_EQ(unseen, std::vector<std::string>{}) << s.RecentActions();
    for (const char* state :
         {"the long recording playing", "maximised", "full screen", "the file chooser",
          "a folder playing as a set", "a recording at its end"})
        EXPECT_NE(std::find(looked.begin(), looked.end(), state), looked.end()) << state;
    // The long one, the folder's, the two files' first and the next, the short one.
    EXPECT_GE(s.RecordingsStarted(), 4) << player->Output();
    EXPECT_GE(s.Result().boxes.size(), 2u);  // the chooser, the ended recording's box
    ASSERT_TRUE(player->Running());
    const auto main = s.Main();
    ASSERT_TRUE(main.has_value());
    EXPECT_TRUE(s.Boxes().empty());
    EXPECT_FALSE(s.FullScreenCanvas().has_value());
    EXPECT_FALSE(main->hidden || main->maximized);
    EXPECT_EQ(main->client.width, first.width);
    EXPECT_EQ(main->client.height, first.height);
}

// openbox has crashed mid-storm (signal 11, its own fault). The storm starts it again, says
// so, and goes on: the player's window, shown or minimised at the crash, is managed again,
// comes back and closes by its close button at the end.
TEST(StormDisplay, AWindowManagerThatCrashesIsStartedAgainAndThePlayerGoesOn) {
    for (const bool minimised : {false, true}) {
        SCOPED_TRACE(minimised ? "minimised at the crash" : "shown at the crash");
        const FormerDisplay former;
        TempDir dir;
        storm::OwnDisplay own;
        ASSERT_TRUE(own.Start(dir.Path().string())) << own.Problem();
        storm::XSession x;
        ASSERT_TRUE(x.Ok());
        const auto player = storm::StartThisTreesPlayer(dir.File("output"));
        storm::Options options;
        options.seconds = 3;
        options.checkEveryMs = 1000;
        for (const storm::Action& a : storm::Actions()) options.weights[a.name] = 0;
        options.weights["wait"] = 1;
        options.restartWindowManager = [&] { return own.RestartManager(); };
        storm::StormFiles nothingDropped;
        storm::Storm s(options, x, *player, nothingDropped);
        ASSERT_TRUE(desktop::WaitUntil([&] { return s.Main().has_value(); }, 30000))
            << player->Output();
        const unsigned long mainWindow = s.Main()->id;
        std::thread crash([&] {
            if (minimised)
                desktop::Run({"xdotool", "windowminimize", std::to_string(mainWindow)},
                             desktop::Stderr::Drop);
            storm::Storm::Sleep(500);
            kill(own.ManagerPid(), SIGSEGV);
        });
        const bool passed = s.Run();
        crash.join();
        EXPECT_TRUE(passed) << s.Failure() << "\n" << s.RecentActions();
        EXPECT_EQ(s.Result().windowManagerRestarts, 1);
        EXPECT_GE(s.Result().exitMs, 0) << "not closed by its close button";
    }
}

// This tree's player, and a storm on it of a second that takes no action but waits.
storm::Options QuietOptions() {
    storm::Options options;
    options.seconds = 1;
    for (const storm::Action& a : storm::Actions()) options.weights[a.name] = 0;
    options.weights["wait"] = 1;
    return options;
}
struct QuietStorm {
    TempDir dir;
    const std::unique_ptr<storm::PlayerProcess> player =
        storm::StartThisTreesPlayer(dir.File("output"));
    storm::XSession x;
    storm::StormFiles nothingDropped;
    storm::Storm storm{QuietOptions(), x, *player, nothingDropped};
};

// A box that takes no Escape is closed by the window manager on the way to the close button
// at the end, and counted: Escape after Escape left it up, and the close button was pressed
// under it.
TEST(StormDriver, ABoxThatTakesNoEscapeIsClosedByTheWindowManagerAtTheEnd) {
    if (!desktop::WindowManagerRunning()) GTEST_SKIP() << "needs a display with a window manager";
    QuietStorm quiet;
    ASSERT_TRUE(quiet.x.Ok());
    storm::Storm& s = quiet.storm;
    ASSERT_TRUE(desktop::WaitUntil([&] { return s.Main().has_value(); }, 30000))
        << quiet.player->Output();
    BoxTakingNoKeys box(quiet.player->Pid());
    ASSERT_TRUE(box.Shown());
    ASSERT_TRUE(desktop::WaitUntil([&] { return !s.Boxes().empty(); }, 10000));

    EXPECT_TRUE(s.Run()) << s.Failure() << "\n" << s.RecentActions();
    EXPECT_TRUE(box.ClosedByTheWindowManager()) << s.RecentActions();
    EXPECT_EQ(s.Result().boxesClosedByTheWindowManager, 1);
}

// GTK's file chooser in a search, a letter typed just before the boxes are taken down, is
// taken down by its Escapes: the first stops the search running, the next the one its entry
// starts anew for that letter a moment later, the next leaves the search, and only the
// fourth closes the chooser. With three it was taken for a box that takes no key and
// closed by the window manager (seed 212), though it took every key and click.
TEST(StormDriver, TheChooserInASearchIsTakenDownByItsEscapes) {
    if (!desktop::WindowManagerRunning()) GTEST_SKIP() << "needs a display with a window manager";
    QuietStorm quiet;
    ASSERT_TRUE(quiet.x.Ok());
    storm::Storm& s = quiet.storm;
    std::optional<storm::ManagedWindow> main;
    ASSERT_TRUE(desktop::WaitUntil([&] { return (main = s.Main()).has_value(); }, 30000))
        << quiet.player->Output();
    s.Activate(main->id);
    s.Key("ctrl+o");
    ASSERT_TRUE(desktop::WaitUntil(
        [&] {
            const auto boxes = s.Boxes();
            return !boxes.empty() && boxes.back().title == "打开";
        },
        20000))
        << "no chooser came up";
    storm::Storm::Sleep(1000);  // the chooser lists its folder
    for (const char* letter : {"a", "a", "s"}) {
        s.Key(letter);
        storm::Storm::Sleep(std::string(letter) == "s" ? 20 : 700);  // each search under way
    }
    s.TakeDownBoxes();
    EXPECT_TRUE(s.Boxes().empty());
    EXPECT_EQ(s.Result().boxesClosedByTheWindowManager, 0) << s.RecentActions();
}

// The expose probe sees a repaint whatever the square shows once painted: the player's
// pictures can show the cover's own colour (a saturated magenta decodes to exactly it), and a
// full-screen picture held still under the probe was taken for a player that painted nothing
// for 11 s (seed 2701). A window that paints nothing is still caught.
TEST(StormDriver, TheExposeProbeSeesARepaintWhateverColoursTheWindowShows) {
    storm::XSession x;
    ASSERT_TRUE(x.Ok());
    const auto& cover = storm::XSession::kCoverColours;
    struct Case {
        const char* what;
        std::vector<uint32_t> colours;  // none: a window nothing paints
        bool repaints;
    };
    const Case cases[] = {
        {"grey", {0x808080}, true},
        {"the cover's first colour", {cover[0]}, true},
        {"every colour the cover may take",
         std::vector<uint32_t>(std::begin(cover), std::end(cover)), true},
        {"nothing painted", {}, false},
    };
    const desktop::Geometry rect{200, 200, 64, 64};
    const desktop::Point probe{rect.x + 20, rect.y + 20};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PaintedByTheServer window(rect, c.colours);
        ASSERT_TRUE(window.Shown());
        if (!c.colours.empty()) {
            ASSERT_TRUE(desktop::WaitUntil(
                [&] {
                    return x.Grab({probe.x, probe.y, 1, 1}).At(0, 0) ==
                           c.colours[size_t(probe.x - rect.x) % c.colours.size()];
                },
                5000));
        }
        std::string why;
        EXPECT_EQ(x.ExposeRepaints(probe, 1000, why), c.repaints) << why;
        if (!c.repaints) {
            EXPECT_NE(why.find("no repaint"), std::string::npos) << why;
        }
    }
}
