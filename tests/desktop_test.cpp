// SPDX-License-Identifier: GPL-2.0-or-later
// Top-level windows of the window layer on a desktop with a window manager, driven as a
// person would: the real pointer drags a window by its caption, the window manager
// maximises and restores it, keys typed on the keyboard reach it, Alt+F4 closes it, and
// what it paints is on the screen.

#include "support/Desktop.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Thread.h"
#include "platform/window/Controls.h"
#include "platform/window/FrameSize.h"
#include "platform/window/MessageBox.h"
#include "platform/window/Ui.h"
#include "support/WindowTesting.h"

namespace win = platform::window;

namespace {

constexpr win::Color kBlue{0, 0, 255}, kYellow{255, 255, 0};
// The strip along the top that drags the window, as a caption would.
constexpr int kCaptionHeight = 30;
constexpr win::Rect kPlace{200, 150, 400, 300};

class Captioned : public win::Window {
public:
    std::vector<std::string> keys, clicks;
    int closeRequests = 0;

    win::HitArea HitTest(win::Point p) const override {
        return p.y < kCaptionHeight ? win::HitArea::Drag : win::Window::HitTest(p);
    }

protected:
    void OnPaint(win::Painter& p) override {
        p.Fill({0, 0, WindowRect().width, WindowRect().height}, kBlue);
        p.Fill({0, 0, WindowRect().width, kCaptionHeight}, kYellow);
    }
    bool OnKeyDown(int key) override {
        keys.push_back(std::to_string(key));
        return true;
    }
    void OnClose() override { ++closeRequests; }
    void OnLButtonDown(win::Point p) override { Record("down", p); }
    void OnLButtonUp(win::Point p) override { Record("up", p); }
    void OnLButtonDblClk(win::Point p) override { Record("dblclk", p); }

private:
    void Record(const char* what, win::Point p) {
        clicks.push_back(std::string(what) + " " + std::to_string(p.x) + "," + std::to_string(p.y));
    }
};

const desktop::Between kTurnLoop = [] { win::PumpPending(); };

// The windows the window manager manages (_NET_CLIENT_LIST).
std::vector<desktop::Xid> ManagedWindows() {
    const std::string list = desktop::Run({"xprop", "-root", "_NET_CLIENT_LIST"}).text;
    std::vector<desktop::Xid> ids;
    for (size_t at = list.find("0x"); at != std::string::npos; at = list.find("0x", at + 2))
        ids.push_back(std::stoul(list.substr(at), nullptr, 16));
    return ids;
}

// The window's standing among the others once the window manager has it above them and off
// the taskbar, or as it had it when the tests' time ran out.
std::string StandingOnceAboveAndOffTheTaskbar(desktop::Xid window) {
    desktop::WmState state;
    desktop::WaitUntil(
        [&] {
            state = desktop::WindowState(window);
            return state.above && state.skipTaskbar;
        },
        desktop::kTimeoutMs, kTurnLoop);
    return std::string(state.above ? "above" : "not above") + ", " +
           (state.skipTaskbar ? "off the taskbar" : "in the taskbar");
}

bool Managed(desktop::Xid window) {
    const std::vector<desktop::Xid> ids = ManagedWindows();
    return std::find(ids.begin(), ids.end(), window) != ids.end();
}

// The work area's right edge as the window manager publishes it.
int WorkAreaRight() {
    SDL_Rect usable{};
    SDL_GetDisplayUsableBounds(0, &usable);
    return usable.x + usable.w;
}

class Desktop : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(desktop::WindowManagerRunning()) << "no window manager on the display";
        ASSERT_TRUE(wintest::InitWindows());
        title = "desktop-test-" + std::to_string(getpid());
        ASSERT_TRUE(window.CreateTopLevel(kPlace, title));
        window.Show(true);
        win::PumpPending();
        const auto found =
            desktop::WaitForWindow("^" + title + "$", desktop::kTimeoutMs, kTurnLoop);
        ASSERT_TRUE(found) << "the window never showed";
        xid = *found;
        // Shown and painted where it was put.
        ASSERT_TRUE(desktop::WaitUntil([&] { return OnScreen() == Rect(kPlace); },
                                       desktop::kTimeoutMs, kTurnLoop))
            << "at " << OnScreen().x << "," << OnScreen().y;
        ASSERT_TRUE(desktop::WaitUntil(
            [&] { return PixelOnScreen(kPlace.width / 2, kPlace.height / 2) == 0x0000FF; },
            desktop::kTimeoutMs, kTurnLoop));
    }
    void TearDown() override {
        window.Destroy();
        win::Shutdown();
    }

    static desktop::Geometry Rect(const win::Rect& r) { return {r.x, r.y, r.width, r.height}; }
    desktop::Geometry OnScreen() const {
        return desktop::WindowGeometry(xid).value_or(desktop::Geometry{});
    }
    // A pixel of the window as the screen shows it, in window coordinates.
    uint32_t PixelOnScreen(int x, int y) const {
        const desktop::Geometry g = OnScreen();
        const desktop::Image image = desktop::GrabScreen({g.x + x, g.y + y, 1, 1});
        return image.Empty() ? 0xDEAD : image.At(0, 0);
    }

    // The window of its own of a child made a child of the desktop: the one managed window
    // with no title besides ours, once the window manager has it.
    std::optional<desktop::Xid> WindowOfItsOwn() const {
        std::optional<desktop::Xid> own;
        desktop::WaitUntil(
            [&] {
                for (const desktop::Xid w : ManagedWindows())
                    if (w != xid && desktop::WindowName(w).empty()) own = w;
                return own.has_value();
            },
            desktop::kTimeoutMs, kTurnLoop);
        return own;
    }

    std::string title;
    Captioned window;
    desktop::Xid xid = 0;
};

}  // namespace

TEST_F(Desktop, TheWindowIsFoundByItsProcessAndIsNotATransientOne) {
    const auto mine = desktop::FindWindowsByPid(getpid());
    EXPECT_NE(std::find(mine.begin(), mine.end(), xid), mine.end());
    EXPECT_EQ(desktop::WindowName(xid), title);
    EXPECT_EQ(desktop::TransientFor(xid), 0u);
    const desktop::WmState state = desktop::WindowState(xid);
    EXPECT_FALSE(state.maximized || state.hidden || state.modal || state.skipTaskbar);
}

TEST_F(Desktop, ClicksOfTheRealMouseArriveInClientCoordinates) {
    ASSERT_TRUE(desktop::Click({kPlace.x + 50, kPlace.y + 100}));
    ASSERT_TRUE(desktop::WaitUntil([&] { return window.clicks.size() >= 2; }, desktop::kTimeoutMs,
                                   kTurnLoop));
    EXPECT_EQ(window.clicks, (std::vector<std::string>{"down 50,100", "up 50,100"}));
    const desktop::Point where = desktop::MousePosition();
    EXPECT_EQ(where.x, kPlace.x + 50);
    EXPECT_EQ(where.y, kPlace.y + 100);

    window.clicks.clear();
    ASSERT_TRUE(desktop::DoubleClick({kPlace.x + 300, kPlace.y + 250}));
    ASSERT_TRUE(desktop::WaitUntil([&] { return window.clicks.size() >= 4; }, desktop::kTimeoutMs,
                                   kTurnLoop));
    EXPECT_EQ(window.clicks, (std::vector<std::string>{"down 300,250", "up 300,250",
                                                       "dblclk 300,250", "up 300,250"}));
}

TEST_F(Desktop, DraggingTheCaptionMovesTheWindow) {
    const desktop::Point from{kPlace.x + 100, kPlace.y + kCaptionHeight / 2};
    const desktop::Point to{from.x + 300, from.y + 200};
    const auto movedBy = [&](int dx, int dy) {
        const desktop::Geometry g = OnScreen();
        return g.x == kPlace.x + dx && g.y == kPlace.y + dy;
    };
    ASSERT_TRUE(desktop::Drag(from, to, kTurnLoop, [&] { return movedBy(300, 200); }))
        << "now at " << OnScreen().x << "," << OnScreen().y;
    // The window hears of its new place.
    EXPECT_TRUE(desktop::WaitUntil(
        [&] {
            return window.WindowRect().x == kPlace.x + 300 &&
                   window.WindowRect().y == kPlace.y + 200;
        },
        desktop::kTimeoutMs, kTurnLoop));
    EXPECT_EQ(window.WindowRect().width, kPlace.width);
    desktop::Screenshot("desktop-dragged");

    // A drag in the client area below the caption does not move it.
    const desktop::Point inside{kPlace.x + 400, kPlace.y + 350};
    ASSERT_TRUE(desktop::Drag(inside, {inside.x + 100, inside.y + 50}, kTurnLoop));
    for (int turn = 0; turn < 20; ++turn) kTurnLoop();
    EXPECT_TRUE(movedBy(300, 200)) << "now at " << OnScreen().x << "," << OnScreen().y;
}

TEST_F(Desktop, TheWindowManagerMaximisesAndTheWindowRestores) {
    const win::Size screen = win::PrimaryScreenSize();
    ASSERT_TRUE(desktop::SetMaximized(xid, true));
    ASSERT_TRUE(
        desktop::WaitUntil([&] { return window.IsMaximized(); }, desktop::kTimeoutMs, kTurnLoop));
    EXPECT_TRUE(desktop::WindowState(xid).maximized);
    EXPECT_TRUE(desktop::WaitUntil(
        [&] {
            return OnScreen() == desktop::Geometry{0, 0, screen.width, screen.height};
        },
        desktop::kTimeoutMs, kTurnLoop))
        << "a borderless window maximised covers the screen";
    EXPECT_TRUE(desktop::WaitUntil([&] { return window.WindowRect().width == screen.width; },
                                   desktop::kTimeoutMs, kTurnLoop));
    EXPECT_TRUE(desktop::WaitUntil(
        [&] { return PixelOnScreen(screen.width - 1, screen.height - 1) == 0x0000FF; },
        desktop::kTimeoutMs, kTurnLoop))
        << "painted to its new size";
    desktop::Screenshot("desktop-maximised");

    window.Restore();
    EXPECT_TRUE(desktop::WaitUntil([&] { return !desktop::WindowState(xid).maximized; },
                                   desktop::kTimeoutMs, kTurnLoop));
    EXPECT_TRUE(desktop::WaitUntil([&] { return OnScreen() == Rect(kPlace); }, desktop::kTimeoutMs,
                                   kTurnLoop));

    // And the other way round: the window asks, the window manager records it.
    window.Maximize();
    EXPECT_TRUE(desktop::WaitUntil([&] { return desktop::WindowState(xid).maximized; },
                                   desktop::kTimeoutMs, kTurnLoop));
    ASSERT_TRUE(desktop::SetMaximized(xid, false));
    EXPECT_TRUE(
        desktop::WaitUntil([&] { return !window.IsMaximized(); }, desktop::kTimeoutMs, kTurnLoop));
}

TEST_F(Desktop, TypedKeysReachTheActiveWindowAndAltF4AsksItToClose) {
    ASSERT_TRUE(desktop::Activate(xid, desktop::kTimeoutMs, kTurnLoop));
    ASSERT_TRUE(desktop::Type("ab1"));
    ASSERT_TRUE(desktop::Key("Return"));
    ASSERT_TRUE(desktop::Key("Escape"));
    const std::vector<std::string> expected{"97", "98", "49", "13", "27"};
    EXPECT_TRUE(desktop::WaitUntil([&] { return window.keys.size() >= expected.size(); },
                                   desktop::kTimeoutMs, kTurnLoop));
    EXPECT_EQ(window.keys, expected);

    window.keys.clear();
    ASSERT_TRUE(desktop::CtrlL());
    EXPECT_TRUE(desktop::WaitUntil([&] { return window.keys.size() >= 2; }, desktop::kTimeoutMs,
                                   kTurnLoop));
    EXPECT_EQ(window.keys, (std::vector<std::string>{std::to_string(SDLK_LCTRL), "108"}))
        << "the Ctrl key, then the L";

    ASSERT_TRUE(desktop::AltF4());
    EXPECT_TRUE(desktop::WaitUntil([&] { return window.closeRequests == 1; }, desktop::kTimeoutMs,
                                   kTurnLoop));
    EXPECT_EQ(desktop::FindWindowsByName("^" + title + "$").size(), 1u)
        << "closing is the window's own decision";
}

TEST_F(Desktop, AHiddenWindowLeavesTheScreen) {
    window.Show(false);
    EXPECT_TRUE(desktop::WaitForNoWindow("^" + title + "$", desktop::kTimeoutMs, kTurnLoop));
    window.Show(true);
    EXPECT_TRUE(desktop::WaitForWindow("^" + title + "$", desktop::kTimeoutMs, kTurnLoop));
}

TEST_F(Desktop, APopupStaysAboveTheOthersAndOffTheTaskbar) {
    Captioned popup;
    ASSERT_TRUE(popup.CreatePopup({700, 200, 200, 100}, title + "-popup"));
    popup.Show(true);
    const auto found =
        desktop::WaitForWindow("^" + title + "-popup$", desktop::kTimeoutMs, kTurnLoop);
    ASSERT_TRUE(found);
    EXPECT_EQ(StandingOnceAboveAndOffTheTaskbar(*found), "above, off the taskbar");
    EXPECT_FALSE(desktop::WindowState(xid).above);
}

TEST(FrameSize, ADragOfTheFrameHasTheRoomUpToTheWorkAreasEdges) {
    const win::Rect screen{0, 0, 1920, 1080};
    const win::Size minimum{580, 260};
    struct Case {
        const char* what;
        win::Rect window, workArea;
        win::HitArea area;
        win::Size room;
    };
    using A = win::HitArea;
    const Case cases[] = {
        {"no drag: the work area", {100, 100, 800, 600}, screen, A::Client, {1920, 1080}},
        {"right side", {1000, 100, 400, 300}, screen, A::ResizeRight, {920, 1080}},
        {"left side", {1000, 100, 400, 300}, screen, A::ResizeLeft, {1400, 1080}},
        {"bottom right", {1000, 700, 400, 300}, screen, A::ResizeBottomRight, {920, 380}},
        {"top left", {1000, 700, 400, 300}, screen, A::ResizeTopLeft, {1400, 1000}},
        {"under a top panel", {0, 500, 800, 400}, {0, 30, 1920, 1050}, A::ResizeTop, {1920, 870}},
        // clang-format off
        {"past the edge: keeps its size", {1700, 100, 600, 300}, screen, A::ResizeRight,
         {600, 1080}},
        {"off the left: no wider than the work area", {-300, 100, 400, 300}, screen,
         A::ResizeRight, {1920, 1080}},
        {"no room for the minimum", {1800, 900, 100, 100}, screen, A::ResizeBottomRight,
         {580, 260}},
        // clang-format on
    };
    for (const Case& c : cases) {
        const win::Size room = win::FrameRoom(c.window, c.workArea, c.area, minimum);
        EXPECT_EQ(room.width, c.room.width) << c.what;
        EXPECT_EQ(room.height, c.room.height) << c.what;
    }
}

// Dragged by its frame as far as a person can: not smaller than its minimum, not past
// the work area, not wider than the screen when it started off it, and the window manager
// still maximises it over the whole screen afterwards.
TEST_F(Desktop, DraggingTheFrameStopsAtTheMinimumAndAtTheWorkArea) {
    constexpr win::Size kMinimum{200, 150};
    window.SetMinimumSize(kMinimum);
    const auto settles = [&](const std::function<bool(const desktop::Geometry&)>& holds) {
        return desktop::WaitUntil([&] { return holds(OnScreen()); }, desktop::kTimeoutMs,
                                  kTurnLoop);
    };
    const auto show = [](const desktop::Geometry& g) {
        return std::to_string(g.width) + "x" + std::to_string(g.height) + " at " +
               std::to_string(g.x) + "," + std::to_string(g.y);
    };

    // The bottom right corner up past the top left one.
    const desktop::Point corner{kPlace.x + kPlace.width - 2, kPlace.y + kPlace.height - 2};
    ASSERT_TRUE(desktop::Drag(corner, {kPlace.x - 50, kPlace.y - 50}, kTurnLoop));
    EXPECT_TRUE(settles([&](const desktop::Geometry& g) {
        return g.width == kMinimum.width && g.height == kMinimum.height;
    })) << show(OnScreen());

    // Half off the left of the screen, its right side dragged to the far right.
    const win::Size screen = win::PrimaryScreenSize();
    window.SetWindowPos({-300, 150, 400, 300});
    ASSERT_TRUE(settles([](const desktop::Geometry& g) { return g.x < 0 && g.width == 400; }))
        << show(OnScreen());
    const desktop::Point rightSide{OnScreen().x + 400 - 2, 300};
    ASSERT_TRUE(desktop::Drag(rightSide, {screen.width - 5, 300}, kTurnLoop,
                              [&] { return OnScreen().width > 1000; }));
    for (int turn = 0; turn < 20; ++turn) kTurnLoop();
    EXPECT_LE(OnScreen().width, screen.width) << show(OnScreen());

    // A panel on the right: a drag of the right side stops where the work area ends.
    {
        const desktop::RightPanel panel(200);
        ASSERT_TRUE(desktop::WaitUntil([] { return WorkAreaRight() == 1720; }, desktop::kTimeoutMs,
                                       kTurnLoop))
            << "the window manager took no notice of the panel";
        window.SetWindowPos({1000, 150, 400, 300});
        ASSERT_TRUE(
            settles([](const desktop::Geometry& g) { return g.x == 1000 && g.width == 400; }));
        ASSERT_TRUE(desktop::Drag({1000 + 400 - 2, 300}, {screen.width - 5, 300}, kTurnLoop,
                                  [&] { return OnScreen().width > 600; }));
        for (int turn = 0; turn < 20; ++turn) kTurnLoop();
        const desktop::Geometry g = OnScreen();
        EXPECT_EQ(g.x + g.width, 1720) << show(g);
    }
    desktop::WaitUntil([&] { return WorkAreaRight() == screen.width; }, desktop::kTimeoutMs,
                       kTurnLoop);

    // Right after a drag of the frame the window manager maximises it over the screen.
    ASSERT_TRUE(desktop::SetMaximized(xid, true));
    EXPECT_TRUE(settles([&](const desktop::Geometry& g) {
        return g == desktop::Geometry{0, 0, screen.width, screen.height};
    })) << show(OnScreen());
}

// A box asked for while the window is minimised (an engine's error when a recording ends
// unseen) brings the window back with the box over it, as it was (maximised or not), and
// the box takes the keys: it is seen and answered.
TEST_F(Desktop, ABoxThatComesUpWhileItsOwnerIsMinimisedShowsItself) {
    for (const bool maximised : {false, true}) {
        SCOPED_TRACE(maximised ? "maximised" : "normal");
        if (maximised) {
            ASSERT_TRUE(desktop::SetMaximized(xid, true));
            ASSERT_TRUE(desktop::WaitUntil([&] { return window.IsMaximized(); },
                                           desktop::kTimeoutMs, kTurnLoop));
        }
        window.Minimize();
        ASSERT_TRUE(desktop::WaitUntil([&] { return desktop::WindowState(xid).hidden; },
                                       desktop::kTimeoutMs, kTurnLoop));

        std::atomic<bool> answered{false};
        platform::Thread worker;
        ASSERT_TRUE(worker.Start([&] {
            win::MessageBox("播放完毕", "提示");
            answered = true;
            return 0;
        }));
        // The box is looked for among all windows, mapped or not.
        std::optional<desktop::Xid> box;
        desktop::WaitUntil(
            [&] {
                for (const desktop::Xid w : desktop::FindWindowsByPid(getpid()))
                    if (desktop::WindowName(w) == "提示") box = w;
                return box.has_value();
            },
            desktop::kTimeoutMs, kTurnLoop);
        EXPECT_TRUE(box) << "no box";
        if (box) {
            EXPECT_TRUE(desktop::WaitUntil(
                [&] {
                    return !desktop::WindowState(*box).hidden &&
                           !desktop::WindowState(xid).hidden && desktop::ActiveWindow() == *box;
                },
                desktop::kTimeoutMs, kTurnLoop))
                << "box hidden " << desktop::WindowState(*box).hidden << ", window hidden "
                << desktop::WindowState(xid).hidden << ", active 0x" << std::hex
                << desktop::ActiveWindow();
            EXPECT_EQ(desktop::WindowState(xid).maximized, maximised);
            EXPECT_TRUE(desktop::WaitUntil(
                [&] { return PixelOnScreen(10, kCaptionHeight + 10) == 0x0000FF; },
                desktop::kTimeoutMs, kTurnLoop))
                << "painted again";
            desktop::Screenshot(maximised ? "box-over-restored-maximised" : "box-over-restored");
            EXPECT_TRUE(desktop::Key("Return"));
            EXPECT_TRUE(
                desktop::WaitUntil([&] { return answered.load(); }, desktop::kTimeoutMs, kTurnLoop))
                << "Return did not reach the box";
        }
        if (!answered) win::DismissWorkerBoxes();
        ASSERT_EQ(worker.WaitFor(5000), platform::WaitResult::Ended);
        if (!box) return;
        if (maximised) window.Restore();
        ASSERT_TRUE(desktop::WaitUntil([&] { return !desktop::WindowState(xid).maximized; },
                                       desktop::kTimeoutMs, kTurnLoop));
    }
}

TEST_F(Desktop, AScreenshotShowsWhatTheWindowPainted) {
    const std::string whole = desktop::Screenshot("desktop-screen");
    const std::string own = desktop::Screenshot("desktop-window", xid);
    ASSERT_FALSE(whole.empty());
    ASSERT_FALSE(own.empty());

    const desktop::Image screen = desktop::ReadPng(whole);
    ASSERT_EQ(screen.width, win::PrimaryScreenSize().width);
    EXPECT_EQ(screen.At(kPlace.x + 10, kPlace.y + 10), 0xFFFF00u) << "the caption";
    EXPECT_EQ(screen.At(kPlace.x + 10, kPlace.y + 100), 0x0000FFu);

    const desktop::Image image = desktop::ReadPng(own);
    ASSERT_EQ(image.width, kPlace.width);
    ASSERT_EQ(image.height, kPlace.height);
    EXPECT_EQ(image.At(kPlace.width - 1, 0), 0xFFFF00u);
    EXPECT_EQ(image.At(kPlace.width - 1, kPlace.height - 1), 0x0000FFu);
    EXPECT_EQ(desktop::GrabWindow(xid).pixels, image.pixels) << "the server's pixels alike";
}

// Maximised, minimised and brought back from the taskbar: still maximised, and its
// restore button (Restore) takes it back to its place.
TEST_F(Desktop, AMaximisedWindowBroughtBackFromMinimisedRestores) {
    ASSERT_TRUE(desktop::SetMaximized(xid, true));
    ASSERT_TRUE(
        desktop::WaitUntil([&] { return window.IsMaximized(); }, desktop::kTimeoutMs, kTurnLoop));
    window.Minimize();
    ASSERT_TRUE(desktop::WaitUntil([&] { return desktop::WindowState(xid).hidden; },
                                   desktop::kTimeoutMs, kTurnLoop));
    // SDL may know the window maximised again before it reports its return: the restore
    // below waits for the window layer to have handled that return.
    const wintest::WindowEventWatch restored(win::SdlWindowId(window), SDL_WINDOWEVENT_RESTORED);
    ASSERT_TRUE(desktop::Activate(xid, desktop::kTimeoutMs, kTurnLoop));
    ASSERT_TRUE(desktop::WaitUntil([&] { return !desktop::WindowState(xid).hidden; },
                                   desktop::kTimeoutMs, kTurnLoop));
    EXPECT_TRUE(desktop::WindowState(xid).maximized);
    EXPECT_TRUE(desktop::WaitUntil([&] { return restored.Count() > 0 && window.IsMaximized(); },
                                   desktop::kTimeoutMs, kTurnLoop));

    window.Restore();
    EXPECT_TRUE(desktop::WaitUntil([&] { return OnScreen() == Rect(kPlace); }, desktop::kTimeoutMs,
                                   kTurnLoop))
        << "maximised " << desktop::WindowState(xid).maximized;
}

// A window of the player's made a top-level one (the canvas in full screen), minimised
// there and put back into its parent leaves the window manager: it lists it no more, and
// showing it again as a top-level one maps it anew (a minimised one that the window manager
// still had would only be raised from its icon if the window manager let it take the focus,
// and SDL waits for the map).
TEST_F(Desktop, AWindowMinimisedAsATopLevelOneLeavesTheWindowManagerWhenPutBack) {
    Captioned child;
    ASSERT_TRUE(child.CreateChild(window, {10, 40, 100, 100}));
    child.Show(true);
    child.SetParent(nullptr);
    child.SetWindowPos({500, 200, 320, 180}, win::ZOrder::TopMost);
    const std::optional<desktop::Xid> own = WindowOfItsOwn();
    ASSERT_TRUE(own);
    child.Minimize();
    ASSERT_TRUE(desktop::WaitUntil([&] { return desktop::WindowState(*own).hidden; },
                                   desktop::kTimeoutMs, kTurnLoop));

    child.SetParent(&window);
    EXPECT_TRUE(desktop::WaitUntil([&] { return !Managed(*own); }, desktop::kTimeoutMs, kTurnLoop))
        << "the window manager still has it, minimised";

    child.SetParent(nullptr);
    child.SetWindowPos({500, 200, 320, 180}, win::ZOrder::TopMost);
    EXPECT_TRUE(desktop::WaitUntil(
        [&] {
            const desktop::Image shown = desktop::GrabScreen({500 + 50, 200 + 100, 1, 1});
            return !desktop::WindowState(*own).hidden && !shown.Empty() &&
                   shown.At(0, 0) == 0x0000FF;
        },
        desktop::kTimeoutMs, kTurnLoop))
        << "shown again";
}

// A child made a window of its own (as the picture is for full screen) stands above the
// others and out of the taskbar every time it is made one. The window manager drops that
// standing when it lets the window go (back into its parent), and the second time the window
// came back a plain one with a taskbar entry, which its former parent covered as soon as it
// was activated (from its own taskbar entry, say).
TEST_F(Desktop, AChildMadeAWindowOfItsOwnAgainStaysAboveTheOthersAndOffTheTaskbar) {
    win::Window child;
    ASSERT_TRUE(child.CreateChild(window, {10, 40, 100, 100}));
    child.SetBackground({255, 0, 0});
    child.Show(true);
    const win::Rect own{500, 200, 320, 180};
    const desktop::Point overlap{550, 300};  // inside both windows
    std::optional<desktop::Xid> ownId;
    for (const char* time : {"the first time", "the second time", "the third time"}) {
        SCOPED_TRACE(time);
        child.SetParent(nullptr);
        child.SetWindowPos(own, win::ZOrder::TopMost);
        if (!ownId) ownId = WindowOfItsOwn();
        ASSERT_TRUE(ownId);
        ASSERT_TRUE(
            desktop::WaitUntil([&] { return Managed(*ownId); }, desktop::kTimeoutMs, kTurnLoop));
        EXPECT_EQ(StandingOnceAboveAndOffTheTaskbar(*ownId), "above, off the taskbar");

        ASSERT_TRUE(desktop::Activate(xid, desktop::kTimeoutMs, kTurnLoop));
        desktop::WaitUntil([] { return false; }, 500, kTurnLoop);  // a raise would be done
        const desktop::Image shown = desktop::GrabScreen({overlap.x, overlap.y, 1, 1});
        ASSERT_FALSE(shown.Empty());
        EXPECT_EQ(shown.At(0, 0), 0xFF0000u) << "under the window it left";

        child.SetParent(&window);
        ASSERT_TRUE(
            desktop::WaitUntil([&] { return !Managed(*ownId); }, desktop::kTimeoutMs, kTurnLoop));
    }
}

// A press whose window is minimised before it is let go: the X server ends the pointer's grab
// with the window, and the release goes elsewhere. The press's drag ends with the window
// (a button pressed so does not click), and the first click after the window is back
// reaches the control under it.
TEST_F(Desktop, APressCutOffByAMinimiseLeavesTheNextClickToTheControlUnderIt) {
    win::Button held, other;
    ASSERT_TRUE(held.CreateChild(window, {40, 100, 100, 40}));
    ASSERT_TRUE(other.CreateChild(window, {250, 100, 100, 40}));
    int heldClicks = 0, otherClicks = 0;
    held.onClick = [&] { ++heldClicks; };
    other.onClick = [&] { ++otherClicks; };
    held.Show(true);
    other.Show(true);
    const desktop::Point onHeld{kPlace.x + 90, kPlace.y + 120};
    const desktop::Point onOther{kPlace.x + 300, kPlace.y + 120};
    ASSERT_TRUE(desktop::WaitUntil([&] { return PixelOnScreen(300, 120) != 0x0000FF; },
                                   desktop::kTimeoutMs, kTurnLoop))
        << "the buttons never showed";

    ASSERT_TRUE(desktop::MouseMove(onHeld));
    ASSERT_TRUE(desktop::MouseDown());
    desktop::WaitUntil([] { return false; }, 300, kTurnLoop);  // the press taken
    window.Minimize();
    ASSERT_TRUE(desktop::WaitUntil([&] { return desktop::WindowState(xid).hidden; },
                                   desktop::kTimeoutMs, kTurnLoop));
    ASSERT_TRUE(desktop::MouseUp());
    desktop::WaitUntil([] { return false; }, 300, kTurnLoop);
    ASSERT_TRUE(desktop::Activate(xid, desktop::kTimeoutMs, kTurnLoop));
    ASSERT_TRUE(desktop::WaitUntil(
        [&] { return !desktop::WindowState(xid).hidden && PixelOnScreen(300, 120) != 0x0000FF; },
        desktop::kTimeoutMs, kTurnLoop));

    ASSERT_TRUE(desktop::Click(onOther));
    EXPECT_TRUE(
        desktop::WaitUntil([&] { return otherClicks == 1; }, desktop::kTimeoutMs, kTurnLoop))
        << "the click went to the button pressed before the minimise";
    EXPECT_EQ(heldClicks, 0);
}
