// SPDX-License-Identifier: GPL-2.0-or-later
// The window layer under a real X display: painting in z-order, mouse, key and drop
// routing, parent changes, posts from other threads, and message boxes from the
// user-interface thread and from workers.

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/Sync.h"
#include "platform/Thread.h"
#include "platform/window/Controls.h"
#include "platform/window/MessageBox.h"
#include "platform/window/Ui.h"
#include "support/WindowTesting.h"

namespace win = platform::window;
using win::Color;
using win::Point;
using win::Rect;

namespace {

constexpr Color kRed{255, 0, 0}, kGreen{0, 255, 0}, kWhite{255, 255, 255};

// A window that paints one colour and records what reaches it.
class Probe : public win::Window {
public:
    explicit Probe(Color c, bool focusable = false) : color(c), focusable(focusable) {}
    Color color;
    bool focusable;
    std::vector<std::string> events;
    int erases = 0, paints = 0;
    std::vector<std::vector<std::string>> drops;

protected:
    void OnPaint(win::Painter& p) override {
        ++paints;
        p.Fill({0, 0, WindowRect().width, WindowRect().height}, color);
    }
    void OnErase() override { ++erases; }
    void OnLButtonDown(Point p) override { Record("down", p); }
    void OnLButtonUp(Point p) override { Record("up", p); }
    void OnLButtonDblClk(Point p) override { Record("dblclk", p); }
    void OnMouseMove(Point p) override { Record("move", p); }
    bool OnKeyDown(int key) override {
        events.push_back("key " + std::to_string(key));
        return focusable;
    }
    void OnDropFiles(const std::vector<std::string>& paths) override { drops.push_back(paths); }
    bool AcceptsFocus() const override { return focusable; }

private:
    void Record(const char* what, Point p) {
        events.push_back(std::string(what) + " " + std::to_string(p.x) + "," + std::to_string(p.y));
    }
};

uint32_t Rgb(Color c) {
    return uint32_t{c.red} << 16 | uint32_t{c.green} << 8 | c.blue;
}

class WindowLayer : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(wintest::InitWindows()); }
    void TearDown() override { win::Shutdown(); }

    // A 300 x 200 top-level window: white, a red child at (10, 10) and a green one at
    // (50, 50), both 100 x 100, the green one on top.
    void MakeScene() {
        ASSERT_TRUE(top.CreateTopLevel({100, 100, 300, 200}, "scene"));
        top.SetBackground(kWhite);
        ASSERT_TRUE(red.CreateChild(top, {10, 10, 100, 100}));
        ASSERT_TRUE(green.CreateChild(top, {50, 50, 100, 100}));
        red.Show(true);
        green.Show(true);
        top.Show(true);
        win::PumpPending();
    }
    uint32_t PixelAt(win::Window& w, int x, int y) {
        const auto pixels = win::ReadWindowPixels(w);
        const int width = w.WindowRect().width;
        return pixels.empty() ? 0xDEAD : pixels.at(size_t(y) * width + x);
    }

    Probe top{kWhite}, red{kRed, true}, green{kGreen};
};

}  // namespace

TEST_F(WindowLayer, ChildrenPaintInZOrderAndHideAndRaise) {
    MakeScene();
    EXPECT_EQ(PixelAt(top, 20, 20), Rgb(kRed));
    EXPECT_EQ(PixelAt(top, 60, 60), Rgb(kGreen)) << "the later child is on top";
    EXPECT_EQ(PixelAt(top, 250, 150), Rgb(kWhite));
    red.SetWindowPos(red.WindowRect(), win::ZOrder::Top);
    EXPECT_EQ(PixelAt(top, 60, 60), Rgb(kRed));
    red.Show(false);
    EXPECT_EQ(PixelAt(top, 60, 60), Rgb(kGreen));
    EXPECT_EQ(PixelAt(top, 20, 20), Rgb(kWhite));
    // A child is clipped to its parent.
    green.SetWindowPos({250, 150, 100, 100}, win::ZOrder::Keep);
    EXPECT_EQ(PixelAt(top, 299, 199), Rgb(kGreen));
    wintest::SaveScreenshot("window-scene");
}

TEST_F(WindowLayer, MouseGoesToTheWindowUnderThePointerInItsCoordinates) {
    MakeScene();
    const uint32_t id = win::SdlWindowId(top);
    wintest::PushButton(id, true, 60, 70);  // inside both children: the green one is on top
    wintest::PushButton(id, false, 60, 70);
    wintest::PushButton(id, true, 60, 70, 2);
    wintest::PushButton(id, false, 60, 70, 2);
    wintest::PushMotion(id, 20, 30);
    wintest::PushButton(id, true, 200, 20);
    win::PumpPending();
    EXPECT_EQ(green.events,
              (std::vector<std::string>{"down 10,20", "up 10,20", "dblclk 10,20", "up 10,20"}));
    EXPECT_EQ(red.events, (std::vector<std::string>{"move 10,20"}));
    EXPECT_EQ(top.events, (std::vector<std::string>{"down 200,20"}));
}

TEST_F(WindowLayer, CaptureKeepsTheMouseOnOneWindow) {
    win::Slider slider;
    MakeScene();
    ASSERT_TRUE(slider.CreateChild(top, {0, 150, 210, 30}));
    slider.Show(true);
    slider.SetRange(0, 100);
    int releases = 0;
    slider.onReleased = [&] { ++releases; };
    const uint32_t id = win::SdlWindowId(top);
    wintest::PushButton(id, true, 5, 160);
    wintest::PushMotion(id, 105, 20);  // over the red child: the slider holds the mouse
    wintest::PushButton(id, false, 500, 20);
    win::PumpPending();
    EXPECT_TRUE(red.events.empty());
    EXPECT_EQ(slider.Pos(), 100) << "dragged past the end";
    EXPECT_EQ(releases, 1);
    slider.Enable(false);
    wintest::PushButton(id, true, 5, 160);
    wintest::PushButton(id, false, 5, 160);
    win::PumpPending();
    EXPECT_EQ(slider.Pos(), 100) << "a disabled slider does not move";
}

TEST_F(WindowLayer, KeysGoToTheFocusThenUpToTheParents) {
    MakeScene();
    const uint32_t id = win::SdlWindowId(top);
    wintest::PushKey(id, SDLK_a);
    win::PumpPending();
    EXPECT_EQ(top.events, (std::vector<std::string>{"key 97"})) << "no focus: the root";
    top.events.clear();
    wintest::PushButton(id, true, 20, 20);  // the red child takes the focus
    wintest::PushKey(id, SDLK_RETURN);
    win::PumpPending();
    EXPECT_EQ(red.events.back(), "key 13");
    EXPECT_TRUE(top.events.empty()) << "handled by the focus";
    wintest::PushButton(id, true, 60, 60);  // the green one does not take it
    wintest::PushKey(id, SDLK_ESCAPE);
    win::PumpPending();
    EXPECT_EQ(top.events.back(), "key 27");
}

TEST_F(WindowLayer, DroppedFilesReachTheTopLevelWindowInOrder) {
    MakeScene();
    const uint32_t id = win::SdlWindowId(top);
    wintest::PushDrop(id, {"/tmp/a.264", "/tmp/b c.264"});
    win::PumpPending();
    ASSERT_EQ(top.drops.size(), 1u);
    EXPECT_EQ(top.drops[0], (std::vector<std::string>{"/tmp/a.264", "/tmp/b c.264"}));
}

TEST_F(WindowLayer, AChildOfTheDesktopIsATopLevelWindowOfItsOwn) {
    MakeScene();
    red.SetParent(nullptr);
    EXPECT_EQ(red.Parent(), nullptr);
    EXPECT_EQ(red.TopLevel(), &red);
    const win::Size screen = win::PrimaryScreenSize();
    ASSERT_GT(screen.width, 0);
    ASSERT_GT(screen.height, 0);
    red.SetWindowPos({0, 0, screen.width, screen.height}, win::ZOrder::TopMost);
    win::PumpPending();
    SDL_Window* sdl = SDL_GetWindowFromID(win::SdlWindowId(red));
    ASSERT_TRUE(sdl);
    EXPECT_TRUE(SDL_GetWindowFlags(sdl) & SDL_WINDOW_ALWAYS_ON_TOP);
    EXPECT_TRUE(SDL_GetWindowFlags(sdl) & SDL_WINDOW_BORDERLESS);
    // On a busy display the window manager's answer to the window's first size can come
    // after the pump, and the new size only with its next answer.
    int w = 0, h = 0;
    const int64_t until = platform::MonotonicMs() + 3000;
    win::RunUntil([&] {
        SDL_GetWindowSize(sdl, &w, &h);
        return (w == screen.width && h == screen.height) || platform::MonotonicMs() > until;
    });
    win::PumpPending();
    EXPECT_EQ(w, screen.width);
    EXPECT_EQ(h, screen.height);
    EXPECT_EQ(PixelAt(red, screen.width - 1, screen.height - 1), Rgb(kRed));
    EXPECT_EQ(PixelAt(top, 20, 20), Rgb(kWhite)) << "gone from its former parent";
    // Double-clicks reach it on its own window (among the moves of the real pointer, which
    // it now covers).
    wintest::PushButton(win::SdlWindowId(red), true, 30, 40, 2);
    win::PumpPending();
    EXPECT_NE(std::find(red.events.begin(), red.events.end(), "dblclk 30,40"), red.events.end());
    // And back.
    red.SetParent(&top);
    red.SetWindowPos({10, 10, 100, 100});
    EXPECT_EQ(win::SdlWindowId(red), win::SdlWindowId(top));
    EXPECT_EQ(PixelAt(top, 20, 20), Rgb(kRed));
}

TEST_F(WindowLayer, InvalidationFromAnotherThreadIsPostedAndErasesOnce) {
    MakeScene();
    const int paintsBefore = green.paints;
    const int erasesBefore = green.erases;
    std::thread([&] {
        green.Invalidate(true);
        green.Invalidate(true);
        win::Post([&] { green.color = kRed; });
    }).join();
    win::PumpPending();
    EXPECT_EQ(green.erases, erasesBefore + 1) << "both erases before one paint pass";
    EXPECT_EQ(green.paints, paintsBefore + 1);
    EXPECT_EQ(PixelAt(top, 60, 60), Rgb(kRed));
    // A resize erases too.
    green.SetWindowPos({50, 50, 120, 100});
    win::PumpPending();
    EXPECT_EQ(green.erases, erasesBefore + 2);
}

// Message boxes ---------------------------------------------------------------------------

TEST_F(WindowLayer, AWorkersBoxBlocksOnlyTheWorkerUntilOkIsPressed) {
    MakeScene();
    std::atomic<bool> returned{false};
    platform::Thread worker;
    ASSERT_TRUE(worker.Start([&] {
        win::MessageBox("播放完毕", "提示");
        returned = true;
        return 0;
    }));
    win::RunUntil([] { return win::OpenBoxCount() == 1; });
    win::Window* box = win::LastOpenBox();
    ASSERT_TRUE(box);
    // The user-interface thread goes on with its work while the box is up.
    bool ran = false;
    win::Post([&] { ran = true; });
    win::PumpPending();
    EXPECT_TRUE(ran);
    wintest::PushButton(win::SdlWindowId(top), true, 20, 20);
    win::PumpPending();
    EXPECT_EQ(red.events.back(), "down 10,10") << "other windows still take input";
    EXPECT_FALSE(returned);

    // Chinese text is drawn: the box's text line holds dark pixels.
    const auto pixels = win::ReadWindowPixels(*box);
    const Rect r = box->WindowRect();
    int dark = 0;
    for (int y = 50; y < 72; ++y)
        for (int x = 20; x < 100; ++x) dark += (pixels.at(size_t(y) * r.width + x) & 0xFF) < 128;
    EXPECT_GT(dark, 30) << "no glyphs in the text line";
    wintest::SaveScreenshot("worker-box");

    // OK, pressed and released at the button's centre.
    const uint32_t boxId = win::SdlWindowId(*box);
    wintest::PushButton(boxId, true, r.width / 2, r.height - 34);
    wintest::PushButton(boxId, false, r.width / 2, r.height - 34);
    win::RunUntil([&] { return win::OpenBoxCount() == 0; });
    EXPECT_EQ(worker.WaitFor(5000), platform::WaitResult::Ended);
    EXPECT_TRUE(returned);
}

TEST_F(WindowLayer, DismissingWorkerBoxesEndsAWaitOfTheUserInterfaceThread) {
    MakeScene();
    platform::AutoResetEvent asking;
    std::atomic<int> returned{0};
    platform::Thread worker;
    ASSERT_TRUE(worker.Start([&] {
        asking.Set();
        win::MessageBox("播放完毕", "提示");
        ++returned;
        win::MessageBox("second", "");  // asked after the dismissal, in the same turn
        ++returned;
        return 0;
    }));
    asking.Wait();
    // The user-interface thread now waits for the worker without turning the loop, as
    // Close does: the box may not even be on screen yet.
    platform::SleepMs(20);
    win::DismissWorkerBoxes();
    EXPECT_EQ(worker.WaitFor(5000), platform::WaitResult::Ended);
    EXPECT_EQ(returned, 2);
    win::PumpPending();
    EXPECT_EQ(win::OpenBoxCount(), 0);

    // After a turn, workers' boxes block again until dismissed.
    platform::Thread again;
    std::atomic<bool> done{false};
    ASSERT_TRUE(again.Start([&] {
        win::MessageBox("again", "");
        done = true;
        return 0;
    }));
    win::RunUntil([] { return win::OpenBoxCount() == 1; });
    EXPECT_FALSE(done);
    win::DismissWorkerBoxes();
    EXPECT_EQ(again.WaitFor(5000), platform::WaitResult::Ended);
    win::PumpPending();
    EXPECT_EQ(win::OpenBoxCount(), 0);
}

TEST_F(WindowLayer, AUserInterfaceBoxIsModalAndEndsWithReturn) {
    MakeScene();
    const uint32_t topId = win::SdlWindowId(top);
    // Once the box is up: a click on the scene (ignored), then Return on the box.
    win::Post([&] {
        win::Window* box = win::LastOpenBox();
        ASSERT_TRUE(box);
        wintest::PushButton(topId, true, 20, 20);
        wintest::PushKey(topId, SDLK_a);
        wintest::PushKey(win::SdlWindowId(*box), SDLK_RETURN);
    });
    win::MessageBox("播放初始化失败", "提示");
    EXPECT_EQ(win::OpenBoxCount(), 0);
    EXPECT_TRUE(red.events.empty());
    EXPECT_TRUE(top.events.empty());
    // Afterwards input flows again.
    wintest::PushButton(topId, true, 20, 20);
    win::PumpPending();
    EXPECT_EQ(red.events.size(), 1u);
}

// A window's invalidation repaints its own area only: windows that do not overlap it are
// not painted again, and what the window shows stays whole. With erase, only its erase
// runs. Nothing is painted while nothing changes.
TEST_F(WindowLayer, AnInvalidationRepaintsOnlyTheWindowsArea) {
    MakeScene();
    Probe blue{{0, 0, 255}};
    ASSERT_TRUE(blue.CreateChild(top, {200, 20, 50, 50}));
    blue.Show(true);
    win::PumpPending();
    // The window events the system sends (focus, exposure, crossing) each repaint the
    // window, so a case that met one says nothing about invalidation and is run again.
    // Other programs' windows on the same display come and go at any time.
    const wintest::WindowEventWatch systemEvents(win::SdlWindowId(top));
    struct Case {
        const char* what;
        Probe* invalidated;
        bool erase;
        int redPaints, greenPaints, bluePaints;  // paints that follow
    };
    const Case cases[] = {
        {"red, overlapped by green", &red, false, 1, 1, 0},
        {"blue, apart", &blue, true, 0, 0, 1},
        {"green", &green, false, 1, 1, 0},
    };
    constexpr int kTries = 5;
    for (const Case& c : cases) {
        for (int attempt = 1; attempt <= kTries; ++attempt) {
            win::PumpPending();
            const int events = systemEvents.Count();
            const int r = red.paints, g = green.paints, b = blue.paints;
            const int erases = c.invalidated->erases;
            c.invalidated->Invalidate(c.erase);
            win::PumpPending();
            const int redAfter = red.paints, greenAfter = green.paints, blueAfter = blue.paints;
            const int erasesAfter = c.invalidated->erases;
            win::PumpPending();
            const int redLater = red.paints;
            if (systemEvents.Count() != events && attempt < kTries) continue;
            EXPECT_EQ(redAfter - r, c.redPaints) << c.what;
            EXPECT_EQ(greenAfter - g, c.greenPaints) << c.what;
            EXPECT_EQ(blueAfter - b, c.bluePaints) << c.what;
            EXPECT_EQ(erasesAfter - erases, c.erase ? 1 : 0) << c.what;
            EXPECT_EQ(redLater - r, c.redPaints) << c.what << ": painted again without a change";
            break;
        }
    }
    EXPECT_EQ(PixelAt(top, 20, 20), Rgb(kRed));
    EXPECT_EQ(PixelAt(top, 60, 60), Rgb(kGreen));
    EXPECT_EQ(PixelAt(top, 210, 30), 0x0000FFu);
    EXPECT_EQ(PixelAt(top, 250, 150), Rgb(kWhite));
}

// Xlib's macros stay below the tests above.
#include <SDL_syswm.h>

namespace {

// A window of the X server that has just been destroyed: a request about it is an error.
::Window GoneWindow(Display* display) {
    const ::Window w =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XDestroyWindow(display, w);
    XSync(display, False);
    return w;
}

}  // namespace

// The answer to a drag whose source window went away meanwhile (an XDND status sent to a
// window that is gone) is an X error: logged, and the player goes on, where Xlib's own
// handler would end the process.
TEST(WindowLayerDeathTest, AnXErrorAboutAWindowThatIsGoneDoesNotEndTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (!wintest::InitWindows()) std::exit(2);
            win::Window top;
            if (!top.CreateTopLevel({0, 0, 100, 100}, "x-error")) std::exit(3);
            SDL_SysWMinfo info;
            SDL_VERSION(&info.version);
            SDL_GetWindowWMInfo(SDL_GetWindowFromID(win::SdlWindowId(top)), &info);
            Display* const display = info.info.x11.display;
            const ::Window gone = GoneWindow(display);
            XEvent status{};
            status.xclient.type = ClientMessage;
            status.xclient.window = gone;
            status.xclient.message_type = XInternAtom(display, "XdndStatus", False);
            status.xclient.format = 32;
            XSendEvent(display, gone, False, NoEventMask, &status);
            XSync(display, False);  // the error comes back here
            win::PumpPending();
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}
