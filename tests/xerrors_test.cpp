// SPDX-License-Identifier: GPL-2.0-or-later
// X errors about the player's own windows: a box window on its way out is never the target
// of the loop's wake-up from another thread, and an error about a window the player has
// destroyed is logged and ignored, while every other error still reaches the handler that
// was there before.
//
// This program stands in for libX11's XSendEvent (SDL links it directly): a client message
// sent from a thread other than the user-interface thread reaches the X server a few
// milliseconds late, as one does when the server goes on serving the player's own
// connection first on a loaded machine. Without that delay the race the stress test looks
// for shows about once in many hundred boxes.

#include <SDL.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Clock.h"
#include "platform/window/MessageBox.h"
#include "platform/window/Ui.h"
#include "support/LogCapture.h"
#include "support/WindowTesting.h"

// Xlib last: its macros (None, Bool, ...) clash with the headers above.
#include <SDL_syswm.h>
#include <X11/Xproto.h>

namespace win = platform::window;

namespace {

std::atomic<SDL_threadID> g_uiThread{0};
std::atomic<int> g_lateSends{0};      // client messages from other threads, sent late
std::atomic<int> g_sendsInFlight{0};  // of those, not sent yet
constexpr auto kLate = std::chrono::milliseconds(5);

using SendFunction = Status (*)(Display*, ::Window, Bool, long, XEvent*);
SendFunction RealSend() {
    static const auto real = reinterpret_cast<SendFunction>(dlsym(RTLD_NEXT, "XSendEvent"));
    return real;
}

}  // namespace

extern "C" Status XSendEvent(Display* display, ::Window window, Bool propagate, long mask,
                             XEvent* event) {
    if (g_uiThread == 0 || SDL_ThreadID() == g_uiThread || event->type != ClientMessage)
        return RealSend()(display, window, propagate, mask, event);
    ++g_lateSends;
    ++g_sendsInFlight;
    std::thread([=, copy = *event]() mutable {
        std::this_thread::sleep_for(kLate);
        RealSend()(display, window, propagate, mask, &copy);
        XFlush(display);
        --g_sendsInFlight;
    }).detach();
    return 1;
}

namespace {

class XErrors : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(wintest::InitWindows());
        g_uiThread = SDL_ThreadID();
    }
    void TearDown() override {
        g_uiThread = 0;
        while (g_sendsInFlight > 0) std::this_thread::sleep_for(kLate);
        win::Shutdown();
    }
};

// Boxes asked for by a worker (as the end of a recording's) and dismissed at once, while
// other workers post tasks and invalidations and push SDL events of their own (as SDL's
// own threads do). A wake-up aimed at a box that is gone by the time it reaches the X
// server would end the process ("BadWindow ... X_SendEvent").
TEST_F(XErrors, BoxesComeAndGoWhileWorkersPost) {
    win::Window top;
    ASSERT_TRUE(top.CreateTopLevel({100, 100, 300, 200}, "scene"));
    top.SetBackground({255, 255, 255});
    top.Show(true);
    const uint32_t userEvent = SDL_RegisterEvents(1);
    std::atomic<bool> stop{false};
    std::atomic<int> tasksRun{0};
    constexpr int kPosters = 4;
    std::vector<std::thread> posters;
    for (int i = 0; i < kPosters; ++i) {
        posters.emplace_back([&, i] {
            for (unsigned n = 0; !stop; ++n) {
                win::Post([&] { ++tasksRun; });
                win::InvalidateWindow(top.Id(), false);
                SDL_Event e{};
                e.type = userEvent;
                SDL_PushEvent(&e);
                std::this_thread::sleep_for(
                    std::chrono::microseconds(500 + (n * 337 + i * 1009) % 2500));
            }
        });
    }
    constexpr int kBoxes = 100;
    std::atomic<int> boxesReturned{0};
    std::thread asker([&] {
        for (int i = 0; i < kBoxes && !stop; ++i) {
            win::MessageBox("播放完毕", "提示");
            ++boxesReturned;
            std::this_thread::sleep_for(std::chrono::milliseconds(i % 7));
        }
    });
    // Each box is dismissed from the loop's timer, a moment after it came up.
    int asked = 0;
    uint32_t lastAsked = 0;
    const int64_t end = platform::MonotonicMs() + 60000;
    win::RunUntil([&] {
        win::Window* box = win::LastOpenBox();
        const uint32_t id = box ? win::SdlWindowId(*box) : 0;
        if (id != 0 && id != lastAsked) {
            win::PostDelayed(asked % 11, [id] { wintest::PushKey(id, SDLK_RETURN); });
            lastAsked = id;
            ++asked;
        }
        return boxesReturned == kBoxes || platform::MonotonicMs() > end;
    });
    stop = true;
    win::DismissWorkerBoxes();
    asker.join();
    for (auto& t : posters) t.join();
    win::PumpPending();
    EXPECT_EQ(boxesReturned, kBoxes);
    EXPECT_GT(tasksRun, 0);
    EXPECT_EQ(g_lateSends, 0) << "workers woke the loop with X events to its windows";
}

// The handler before the window layer's (here, before SDL's video started) and what it saw.
std::vector<std::pair<int, unsigned long>> g_passedOn;  // error code, resource
int RecordPassedOn(Display*, XErrorEvent* e) {
    g_passedOn.emplace_back(e->error_code, e->resourceid);
    return 0;
}

// A request from another connection about a window the layer destroyed is logged and
// ignored, and so is a message sent to any window that is gone (the target is gone, nothing
// is lost: SDL's answer to a drag whose source went away). Any other error about a window
// that was never the player's, and any other error about one it destroyed, reach the
// handler that was there before.
TEST(XErrorHandler, IgnoresBadWindowForDestroyedWindowsOnly) {
    const XErrorHandler before = XSetErrorHandler(RecordPassedOn);
    ASSERT_TRUE(wintest::InitWindows());
    unsigned long gone = 0;
    {
        win::Window box;
        ASSERT_TRUE(box.CreatePopup({100, 100, 200, 100}, "box"));
        box.Show(true);
        win::PumpPending();
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        ASSERT_TRUE(SDL_GetWindowWMInfo(SDL_GetWindowFromID(win::SdlWindowId(box)), &info));
        gone = info.info.x11.window;
    }  // destroyed with the object
    win::PumpPending();
    Display* other = XOpenDisplay(nullptr);  // as SDL's second connection for other threads
    ASSERT_TRUE(other);
    // A window of the other connection, destroyed there: certainly gone, never the layer's.
    const unsigned long neverOurs =
        XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 1, 1, 0, 0, 0);
    XDestroyWindow(other, neverOurs);
    XSync(other, False);
    const auto sendTo = [other](unsigned long window) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = window;
        e.xclient.format = 8;
        XSendEvent(other, window, False, NoEventMask, &e);
        XSync(other, False);
    };
    const auto lineOf = [](const char* format, auto... values) {
        char line[160];
        std::snprintf(line, sizeof line, format, values...);
        return std::string(line);
    };
    const std::string destroyedLine = lineOf(
        "X error BadWindow (request %d) about destroyed window 0x%lx ignored\n", X_SendEvent, gone);
    const std::string goneLine =
        lineOf("X error BadWindow: a message to window 0x%lx, which is gone, ignored\n", neverOurs);
    const struct {
        const char* what;
        std::function<void()> request;
        std::vector<std::pair<int, unsigned long>> passedOn;
        std::string logged;  // the one line expected, or empty for none
    } cases[] = {
        {"a send to a window the player destroyed", [&] { sendTo(gone); }, {}, destroyedLine},
        {"a send to a window never the player's", [&] { sendTo(neverOurs); }, {}, goneLine},
        {"another request about a window never the player's",
         [&] {
             XMapWindow(other, neverOurs);
             XSync(other, False);
         },
         {{BadWindow, neverOurs}},
         ""},
        {"another error about a destroyed window",
         [&] {
             ::Window root = 0;
             int x = 0, y = 0;
             unsigned w = 0, h = 0, border = 0, depth = 0;
             XGetGeometry(other, gone, &root, &x, &y, &w, &h, &border, &depth);
         },
         {{BadDrawable, gone}},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        g_passedOn.clear();
        LogCapture log;
        c.request();
        EXPECT_EQ(g_passedOn, c.passedOn);
        EXPECT_EQ(log.Count(destroyedLine), destroyedLine == c.logged ? 1 : 0) << log.Text();
        EXPECT_EQ(log.Count(goneLine), goneLine == c.logged ? 1 : 0) << log.Text();
    }
    XCloseDisplay(other);
    win::Shutdown();
    EXPECT_EQ(XSetErrorHandler(before), RecordPassedOn) << "the handler before is back";
}

}  // namespace
