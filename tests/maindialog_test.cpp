// SPDX-License-Identifier: GPL-2.0-or-later
// The player's main window on a desktop with a window manager, used as a person would: its
// layout at several sizes, dragging it by its background, the window buttons and the
// double-click on the title band, Enter and Escape, Space on a button, the About box,
// message boxes that keep the focus, the full-screen canvas's single taskbar entry, the
// skin on screen, text without a Chinese font, and starting without a display.

#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "platform/Clock.h"
#include "platform/window/MessageBox.h"
#include "platform/window/Resource.h"
#include "platform/window/Ui.h"
#include "support/Desktop.h"
#include "support/DialogTesting.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/WindowTesting.h"
#include "ui/AboutDlg.h"
#include "ui/Canvas.h"
#include "ui/ZentropApp.h"
#include "ui/ZentropDlg.h"

namespace fs = std::filesystem;
namespace win = platform::window;
using platform::Rect;

namespace {

const desktop::Between kTurnLoop = [] { win::PumpPending(); };
constexpr uint32_t kBandBlue = 0x409BE4;
constexpr uint32_t kWhite = 0xFFFFFF;

// Runs a person's action (xdotool, xprop) on a thread of its own while this thread turns
// the loop, as the player's loop turns while its user acts; true when the action did.
bool WhileLooping(const std::function<bool()>& action) {
    std::atomic<bool> done{false};
    bool ok = false;
    std::thread person([&] {
        ok = action();
        done = true;
    });
    win::RunUntil([&] { return done.load(); });
    person.join();
    return ok;
}

// Waits, on the person's side, for the process's windows other than main to be count.
std::vector<desktop::Xid> WaitForOthers(desktop::Xid main, size_t count) {
    std::vector<desktop::Xid> others;
    desktop::WaitUntil([&] {
        others.clear();
        for (const desktop::Xid w : desktop::FindWindowsByPid(getpid())) {
            if (w != main) others.push_back(w);
        }
        return others.size() == count;
    });
    return others;
}

// A double-click at a person's pace: each press held a little, as a finger does, so that
// the window manager has taken a press for a drag before the button comes up again.
bool PersonsDoubleClick(desktop::Point at) {
    const auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(70)); };
    if (!desktop::MouseMove(at)) return false;
    for (int press = 0; press < 2; ++press) {
        if (!desktop::MouseDown()) return false;
        pause();
        if (!desktop::MouseUp()) return false;
        if (press == 0) pause();
    }
    return true;
}

desktop::Point CenterOf(const Rect& r, const desktop::Geometry& window) {
    return {window.x + r.x + r.width / 2, window.y + r.y + r.height / 2};
}

class MainDialog : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(desktop::WindowManagerRunning()) << "no window manager on the display";
        ASSERT_TRUE(wintest::InitWindows());
        g_pMainDlg = &dlg;
        ASSERT_TRUE(dlg.CreateModeless());
        win::PumpPending();
        // The process's only window so far.
        ASSERT_TRUE(desktop::WaitUntil(
            [&] {
                const auto mine = desktop::FindWindowsByPid(getpid());
                if (mine.size() == 1) xid = mine.front();
                return mine.size() == 1;
            },
            desktop::kTimeoutMs, kTurnLoop));
        ASSERT_TRUE(desktop::WaitUntil(
            [&] {
                const auto g = desktop::WindowGeometry(xid);
                return g && *g == desktop::Geometry{0, 0, 776, 518};
            },
            desktop::kTimeoutMs, kTurnLoop))
            << "the window is not at the screen's corner with its start-up size";
        ASSERT_TRUE(desktop::WaitUntil([&] { return ScreenPixel(300, 20) == kBandBlue; },
                                       desktop::kTimeoutMs, kTurnLoop));
    }
    void TearDown() override {
        // The pointer goes back to the screen's far corner, out of the way of the windows
        // that other tests put on the display.
        const win::Size screen = win::PrimaryScreenSize();
        desktop::MouseMove({screen.width - 1, screen.height - 1});
        dlg.ReleaseEngine();
        dlg.Destroy();
        g_pMainDlg = nullptr;
        win::Shutdown();
        g_Canvas.m_bFullScreen = false;
    }

    desktop::Geometry OnScreen() const {
        return desktop::WindowGeometry(xid).value_or(desktop::Geometry{});
    }
    // A pixel of the main window as the screen shows it, in window coordinates.
    uint32_t ScreenPixel(int x, int y) const {
        const desktop::Geometry g = OnScreen();
        const desktop::Image image = desktop::GrabScreen({g.x + x, g.y + y, 1, 1});
        return image.Empty() ? 0xDEAD : image.At(0, 0);
    }
    bool WaitFor(const std::function<bool()>& done) {
        return desktop::WaitUntil(done, desktop::kTimeoutMs, kTurnLoop);
    }
    // The other top-level windows of this process (boxes, the About box, the canvas).
    std::vector<desktop::Xid> OtherWindows() const {
        std::vector<desktop::Xid> others;
        for (const desktop::Xid w : desktop::FindWindowsByPid(getpid())) {
            if (w != xid) others.push_back(w);
        }
        return others;
    }

    CZentropDlg dlg;
    desktop::Xid xid = 0;
};

}  // namespace

// Layout -----------------------------------------------------------------------------------

TEST_F(MainDialog, LaysOutEveryControlFromTheClientArea) {
    struct Case {
        const char* name;
        int width, height;  // 0 x 0: minimised, its client area empty
        Rect slider, curTime, totalTime, pause, backward, forward, open, slower, faster, snapshot,
            canvas, close, maxRestore, minimize;
    };
    const Case cases[] = {
        {"1280x720",
         1280,
         720,
         {100, 635, 1080, 30},
         {30, 640, 60, 20},
         {1190, 640, 60, 20},
         {610, 675, 60, 30},
         {510, 675, 60, 30},
         {710, 675, 60, 30},
         {40, 685, 30, 20},
         {1170, 685, 30, 20},
         {1210, 685, 30, 20},
         {100, 670, 50, 40},
         {133, 50, 1013, 570},
         {1248, 4, 30, 20},
         {1218, 4, 30, 20},
         {1188, 4, 30, 20}},
        {"800x900",
         800,
         900,
         {100, 815, 600, 30},
         {30, 820, 60, 20},
         {710, 820, 60, 20},
         {370, 855, 60, 30},
         {270, 855, 60, 30},
         {470, 855, 60, 30},
         {40, 865, 30, 20},
         {690, 865, 30, 20},
         {730, 865, 30, 20},
         {100, 850, 50, 40},
         {5, 203, 790, 444},
         {768, 4, 30, 20},
         {738, 4, 30, 20},
         {708, 4, 30, 20}},
        // A picture area of exactly 16:9 (1600 x 900).
        {"16:9",
         1610,
         1050,
         {100, 965, 1410, 30},
         {30, 970, 60, 20},
         {1520, 970, 60, 20},
         {775, 1005, 60, 30},
         {675, 1005, 60, 30},
         {875, 1005, 60, 30},
         {40, 1015, 30, 20},
         {1500, 1015, 30, 20},
         {1540, 1015, 30, 20},
         {100, 1000, 50, 40},
         {5, 50, 1600, 900},
         {1578, 4, 30, 20},
         {1548, 4, 30, 20},
         {1518, 4, 30, 20}},
        // The same arithmetic on an empty client area: h = -90 / 16 truncated.
        {"minimised",
         0,
         0,
         {100, -85, -200, 30},
         {30, -80, 60, 20},
         {-90, -80, 60, 20},
         {-30, -45, 60, 30},
         {-130, -45, 60, 30},
         {70, -45, 60, 30},
         {40, -35, 30, 20},
         {-110, -35, 30, 20},
         {-70, -35, 30, 20},
         {100, -50, 50, 40},
         {5, -22, -10, -5},
         {-32, 4, 30, 20},
         {-62, 4, 30, 20},
         {-92, 4, 30, 20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.width == 0) {
            dlg.m_btnMinimize.onClick();  // as the minimise button does
            ASSERT_TRUE(WaitFor([&] { return dlg.IsMinimized(); }));
            ASSERT_TRUE(WaitFor([&] { return dlg.m_rcClient == win::Bounds{}; }));
        } else {
            dlg.SetWindowPos({0, 0, c.width, c.height});
            win::PumpPending();
            EXPECT_EQ(dlg.m_rcClient, (win::Bounds{0, 0, c.width, c.height}));
        }
        EXPECT_EQ(dlg.m_sldPosition.WindowRect(), c.slider);
        EXPECT_EQ(dlg.m_stcCurTime.WindowRect(), c.curTime);
        EXPECT_EQ(dlg.m_stcTotalTime.WindowRect(), c.totalTime);
        EXPECT_EQ(dlg.m_btnPause.WindowRect(), c.pause);
        EXPECT_EQ(dlg.m_btnContinue.WindowRect(), c.pause) << "pause and continue share a place";
        EXPECT_EQ(dlg.m_btnBackward.WindowRect(), c.backward);
        EXPECT_EQ(dlg.m_btnForward.WindowRect(), c.forward);
        EXPECT_EQ(dlg.m_btnOpen.WindowRect(), c.open);
        EXPECT_EQ(dlg.m_btnSlower.WindowRect(), c.slower);
        EXPECT_EQ(dlg.m_btnFaster.WindowRect(), c.faster);
        EXPECT_EQ(dlg.m_btnSnapshot.WindowRect(), c.snapshot);
        EXPECT_EQ(g_Canvas.WindowRect(), c.canvas);
        EXPECT_EQ(g_Canvas.m_rcVideo.Load(), (Rect{0, 0, c.canvas.width, c.canvas.height}));
        EXPECT_EQ(dlg.m_btnClose.WindowRect(), c.close);
        EXPECT_EQ(dlg.m_btnRestore.WindowRect(), c.maxRestore);
        EXPECT_EQ(dlg.m_btnMaximize.WindowRect(), c.maxRestore);
        EXPECT_EQ(dlg.m_btnMinimize.WindowRect(), c.minimize);
    }
    // The next restore lays everything out again.
    dlg.Restore();
    ASSERT_TRUE(WaitFor([&] { return dlg.m_rcClient == win::Bounds{0, 0, 1610, 1050}; }));
    EXPECT_EQ(g_Canvas.WindowRect(), (Rect{5, 50, 1600, 900}));
}

TEST_F(MainDialog, StartsWithTheSetUpsStateAndTheToolTipTexts) {
    EXPECT_EQ(dlg.m_rcClient, (win::Bounds{0, 0, 776, 518}));
    EXPECT_FALSE(dlg.m_sldPosition.IsEnabled());
    EXPECT_TRUE(dlg.m_btnPause.IsVisible());
    EXPECT_FALSE(dlg.m_btnContinue.IsVisible());
    EXPECT_TRUE(dlg.m_btnMaximize.IsVisible());
    EXPECT_FALSE(dlg.m_btnRestore.IsVisible());
    EXPECT_EQ(desktop::WindowName(xid), "mavlin视频播放器");
    EXPECT_TRUE(desktop::HasIcon(xid)) << "the application icon";
    const std::pair<win::Window*, const char*> tips[] = {
        {&dlg.m_btnMinimize, "最小化"},   {&dlg.m_btnMaximize, "最大化"},
        {&dlg.m_btnRestore, "还原"},      {&dlg.m_btnClose, "关闭"},
        {&dlg.m_btnSlower, "减速播放"},   {&dlg.m_btnFaster, "加速播放"},
        {&dlg.m_btnOpen, "选择播放文件"}, {&dlg.m_btnBackward, "快退"},
        {&dlg.m_btnForward, "快进"},      {&dlg.m_btnPause, "暂停"},
        {&dlg.m_btnContinue, "继续"},     {&dlg.m_btnSnapshot, "截屏"},
    };
    for (const auto& [button, text] : tips) EXPECT_EQ(dlg.m_ToolTip.ToolText(*button), text);
    EXPECT_EQ(dlg.m_ToolTip.ToolText(dlg.m_sldPosition), "") << "only the buttons have tips";
}

// The window on the desktop --------------------------------------------------------------

TEST_F(MainDialog, EnterAndEscapeDoNotCloseIt) {
    int clicks = 0;
    dlg.m_btnSnapshot.onClick = [&] { ++clicks; };
    dlg.m_btnSnapshot.SetFocus();
    ASSERT_TRUE(desktop::Activate(xid, desktop::kTimeoutMs, kTurnLoop));
    for (const char* key : {"Return", "Escape", "KP_Enter"}) {
        ASSERT_TRUE(WhileLooping([&] { return desktop::Key(key); }));
    }
    for (int turn = 0; turn < 20; ++turn) kTurnLoop();
    EXPECT_FALSE(dlg.HasEnded());
    EXPECT_TRUE(dlg.IsVisible());
    EXPECT_EQ(clicks, 0) << "no key presses a button but Space";
    EXPECT_EQ(desktop::FindWindowsByPid(getpid()).size(), 1u);
}

TEST_F(MainDialog, DraggingTheBackgroundMovesTheWindowButNotOverAControl) {
    const auto at = [&](int x, int y) {
        const desktop::Geometry g = OnScreen();
        return g.x == x && g.y == y;
    };
    // The title band, then the white body beside the picture.
    ASSERT_TRUE(desktop::Drag({300, 20}, {500, 220}, kTurnLoop, [&] { return at(200, 200); }))
        << "now at " << OnScreen().x << "," << OnScreen().y;
    EXPECT_TRUE(WaitFor([&] { return dlg.WindowRect().x == 200 && dlg.WindowRect().y == 200; }));
    ASSERT_TRUE(desktop::Drag({200 + 30, 200 + 200}, {200 + 130, 200 + 250}, kTurnLoop,
                              [&] { return at(300, 250); }))
        << "now at " << OnScreen().x << "," << OnScreen().y;
    // A press on the disabled slider stays with the slider.
    const Rect slider = dlg.m_sldPosition.WindowRect();
    const desktop::Point onSlider = CenterOf(slider, OnScreen());
    ASSERT_TRUE(desktop::Drag(onSlider, {onSlider.x + 80, onSlider.y + 80}, kTurnLoop));
    for (int turn = 0; turn < 20; ++turn) kTurnLoop();
    EXPECT_TRUE(at(300, 250)) << "now at " << OnScreen().x << "," << OnScreen().y;
    desktop::Screenshot("main-dragged");
}

TEST_F(MainDialog, ADoubleClickOnTheBandSwapsMaximiseAndRestore) {
    const win::Size screen = win::PrimaryScreenSize();
    ASSERT_TRUE(WhileLooping([] { return PersonsDoubleClick({400, 20}); }));
    ASSERT_TRUE(WaitFor([&] { return dlg.IsMaximized(); }));
    EXPECT_TRUE(dlg.m_btnRestore.IsVisible());
    EXPECT_FALSE(dlg.m_btnMaximize.IsVisible());
    EXPECT_TRUE(WaitFor([&] { return dlg.m_rcClient.right == screen.width; }));
    EXPECT_EQ(dlg.m_btnClose.WindowRect(), (Rect{screen.width - 32, 4, 30, 20}))
        << "the buttons follow the new size";
    EXPECT_EQ(dlg.m_btnRestore.WindowRect(), (Rect{screen.width - 62, 4, 30, 20}));
    EXPECT_TRUE(desktop::WindowState(xid).maximized);
    desktop::Screenshot("main-maximised");

    ASSERT_TRUE(WhileLooping([] { return PersonsDoubleClick({600, 30}); }));
    ASSERT_TRUE(WaitFor([&] { return !dlg.IsMaximized(); }));
    EXPECT_FALSE(dlg.m_btnRestore.IsVisible());
    EXPECT_TRUE(dlg.m_btnMaximize.IsVisible());
    EXPECT_TRUE(WaitFor([&] { return dlg.m_rcClient == win::Bounds{0, 0, 776, 518}; }));
    EXPECT_EQ(dlg.m_btnClose.WindowRect(), (Rect{744, 4, 30, 20}));
}

TEST_F(MainDialog, TheWindowButtonsDoWhatTheySay) {
    const auto click = [&](win::Window& button) {
        const desktop::Point p = CenterOf(button.WindowRect(), OnScreen());
        return WhileLooping([p] { return desktop::Click(p); });
    };
    ASSERT_TRUE(click(dlg.m_btnMaximize));
    ASSERT_TRUE(WaitFor([&] { return desktop::WindowState(xid).maximized; }));
    EXPECT_TRUE(dlg.IsMaximized());
    EXPECT_TRUE(WaitFor([&] { return dlg.m_btnRestore.IsVisible(); }));
    EXPECT_FALSE(dlg.m_btnMaximize.IsVisible());

    ASSERT_TRUE(click(dlg.m_btnRestore));
    ASSERT_TRUE(WaitFor([&] { return !desktop::WindowState(xid).maximized; }));
    EXPECT_TRUE(WaitFor([&] { return OnScreen() == desktop::Geometry{0, 0, 776, 518}; }));
    EXPECT_TRUE(dlg.m_btnMaximize.IsVisible());
    EXPECT_FALSE(dlg.m_btnRestore.IsVisible());

    ASSERT_TRUE(click(dlg.m_btnMinimize));
    ASSERT_TRUE(WaitFor([&] { return desktop::WindowState(xid).hidden; }));
    EXPECT_TRUE(WaitFor([&] { return dlg.IsMinimized(); }));
    dlg.Restore();
    EXPECT_TRUE(WaitFor([&] { return !desktop::WindowState(xid).hidden; }));
}

// The focus as Tab gives it, with its mark: without the mark Space is the window's.
TEST_F(MainDialog, SpaceOnAFocusedButtonClicksOnceWhenLetGo) {
    int clicks = 0;
    dlg.m_btnSnapshot.onClick = [&] { ++clicks; };
    dlg.m_btnSnapshot.SetFocusWithMark();
    const uint32_t id = win::SdlWindowId(dlg);
    // Held down with the keyboard's auto-repeat, then let go.
    for (int repeat = 0; repeat < 4; ++repeat) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.windowID = id;
        e.key.state = SDL_PRESSED;
        e.key.repeat = repeat > 0;
        e.key.keysym.sym = SDLK_SPACE;
        SDL_PushEvent(&e);
    }
    win::PumpPending();
    EXPECT_EQ(clicks, 0) << "not on the press";
    SDL_Event up{};
    up.type = SDL_KEYUP;
    up.key.windowID = id;
    up.key.keysym.sym = SDLK_SPACE;
    SDL_PushEvent(&up);
    win::PumpPending();
    EXPECT_EQ(clicks, 1);

    // The real keyboard, held for a while.
    ASSERT_TRUE(desktop::Activate(xid, desktop::kTimeoutMs, kTurnLoop));
    dlg.m_btnSnapshot.SetFocusWithMark();
    ASSERT_TRUE(WhileLooping([] {
        const bool down = desktop::Xdotool({"keydown", "space"});
        std::this_thread::sleep_for(std::chrono::milliseconds(900));  // auto-repeat starts
        return desktop::Xdotool({"keyup", "space"}) && down;
    }));
    EXPECT_TRUE(WaitFor([&] { return clicks >= 2; }));
    for (int turn = 0; turn < 20; ++turn) kTurnLoop();
    EXPECT_EQ(clicks, 2);
}

// The About box opens from the system menu's entry and closes with 确定; it belongs to the
// main window and is modal.
TEST_F(MainDialog, TheAboutBoxOpensFromTheSystemMenuAndClosesWithOk) {
    std::atomic<bool> sawIt{false}, belongs{false}, modal{false}, closedByOk{false};
    std::string name;
    std::thread person([&] {
        std::vector<desktop::Xid> others;
        if (!desktop::WaitUntil([&] { return !(others = OtherWindows()).empty(); })) return;
        const desktop::Xid about = others.front();
        sawIt = true;
        name = desktop::WindowName(about);
        belongs = desktop::WaitUntil([&] { return desktop::TransientFor(about) == xid; });
        modal = desktop::WaitUntil([&] { return desktop::WindowState(about).modal; });
        // Centred over the main window: 255 x 121 with its caption.
        const desktop::Geometry centred{(776 - 255) / 2, (518 - 121) / 2, 255, 121};
        desktop::WaitUntil([&] { return desktop::WindowGeometry(about) == centred; });
        desktop::Screenshot("about-box");
        // 确定 at 170, 62 (75 x 21) below the 28-pixel caption.
        desktop::Click({centred.x + 170 + 37, centred.y + 28 + 62 + 10});
        closedByOk = WaitForOthers(xid, 0).empty();
        if (!closedByOk) desktop::Key("Escape");  // never leaves the box's loop waiting
    });
    win::Post([&] { dlg.OnSysCommand(IDM_ABOUTBOX | 0x3); });  // the low four bits do not count
    const int64_t end = platform::MonotonicMs() + desktop::kTimeoutMs;
    win::RunUntil([&] { return sawIt || platform::MonotonicMs() > end; });
    person.join();
    for (int turn = 0; turn < 20; ++turn) kTurnLoop();
    ASSERT_TRUE(sawIt) << "no About box";
    EXPECT_EQ(name, "关于 Zentrop");
    EXPECT_TRUE(belongs);
    EXPECT_TRUE(modal);
    EXPECT_TRUE(closedByOk) << "确定 closes it";
    EXPECT_FALSE(dlg.HasEnded());
}

// A box shown over the main window takes the focus and keeps it when the blocked main
// window is clicked; Return still dismisses it. An empty caption shows empty, no caption
// shows the system's default.
TEST_F(MainDialog, ABoxKeepsTheFocusAfterAClickOnTheMainWindow) {
    ASSERT_TRUE(desktop::Activate(xid, desktop::kTimeoutMs, kTurnLoop));
    struct Seen {
        std::string name;
        bool focused = false, focusedAfterClick = false, belongs = false, modal = false;
    };
    const auto showBox = [&](const std::function<void()>& show) {
        Seen seen;
        std::thread person([&] {
            std::vector<desktop::Xid> others;
            if (!desktop::WaitUntil([&] { return !(others = OtherWindows()).empty(); })) return;
            const desktop::Xid box = others.front();
            seen.name = desktop::WindowName(box);
            seen.belongs = desktop::TransientFor(box) == xid;
            seen.modal = desktop::WindowState(box).modal;
            seen.focused = desktop::WaitUntil([&] { return desktop::ActiveWindow() == box; });
            desktop::Click({600, 300});  // the blocked main window's body
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            seen.focusedAfterClick =
                desktop::WaitUntil([&] { return desktop::ActiveWindow() == box; });
            desktop::Key("Return");
        });
        show();  // returns once the box is dismissed
        person.join();
        return seen;
    };
    const Seen ended = showBox([&] { dlg.ShowMessageBox("播放完毕", "", true); });
    EXPECT_EQ(ended.name, "") << "an empty caption";
    EXPECT_TRUE(ended.focused);
    EXPECT_TRUE(ended.focusedAfterClick);
    EXPECT_TRUE(ended.belongs);
    EXPECT_TRUE(ended.modal);
    const Seen init = showBox([&] { dlg.ShowMessageBoxWithoutCaption("H264_Init::1", false); });
    EXPECT_EQ(init.name, win::kDefaultCaption) << "no caption: the system's default";
    EXPECT_TRUE(init.focusedAfterClick);
    EXPECT_EQ(win::OpenBoxCount(), 0);
}

// A box that an engine's worker shows comes up with the focus too, marked as the main
// window's; Return dismisses it and the worker goes on.
TEST_F(MainDialog, AWorkersBoxComesUpWithTheFocus) {
    ASSERT_TRUE(desktop::Activate(xid, desktop::kTimeoutMs, kTurnLoop));
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        dlg.ShowMessageBox("等待失败", "", false);
        returned = true;
    });
    desktop::Xid box = 0;
    ASSERT_TRUE(WaitFor([&] {
        const auto others = OtherWindows();
        if (others.size() == 1) box = others.front();
        return others.size() == 1;
    }));
    EXPECT_TRUE(WaitFor([&] { return desktop::ActiveWindow() == box; }));
    EXPECT_EQ(desktop::TransientFor(box), xid);
    EXPECT_TRUE(desktop::WindowState(box).modal);
    EXPECT_EQ(desktop::WindowName(box), "");
    ASSERT_TRUE(WhileLooping([] { return desktop::Key("Return"); }));
    EXPECT_TRUE(WaitFor([&] { return returned.load(); }));
    worker.join();
}

// The frame's edge resizes the window, and the layout follows.
TEST_F(MainDialog, TheFramesEdgeResizesIt) {
    ASSERT_TRUE(
        desktop::Drag({774, 300}, {874, 300}, kTurnLoop, [&] { return OnScreen().width == 876; }))
        << "width " << OnScreen().width;
    EXPECT_TRUE(WaitFor([&] { return dlg.m_rcClient.right == 876; }));
    EXPECT_EQ(dlg.m_btnClose.WindowRect(), (Rect{844, 4, 30, 20}));
    EXPECT_EQ(OnScreen().height, 518);

    // Its right side dragged past its left one, its bottom past its top: the smallest window whose
    // controls stay apart, with the window buttons above them.
    ASSERT_TRUE(desktop::Drag({874, 300}, {20, 300}, kTurnLoop));
    ASSERT_TRUE(desktop::Drag({300, 516}, {300, 20}, kTurnLoop));
    EXPECT_TRUE(WaitFor([&] { return OnScreen().width == 580 && OnScreen().height == 260; }))
        << OnScreen().width << "x" << OnScreen().height;
    EXPECT_TRUE(WaitFor([&] { return dlg.m_rcClient.right == 580; }));
    const auto rightOf = [](const win::Window& w) {
        return w.WindowRect().x + w.WindowRect().width;
    };
    EXPECT_LT(rightOf(dlg.m_btnSnapshot), dlg.m_btnBackward.WindowRect().x);
    EXPECT_LT(rightOf(dlg.m_btnForward), dlg.m_btnSlower.WindowRect().x);
    EXPECT_LT(rightOf(dlg.m_stcCurTime), dlg.m_sldPosition.WindowRect().x + 1);
    EXPECT_LT(dlg.m_sldPosition.WindowRect().y + dlg.m_sldPosition.WindowRect().height,
              dlg.m_btnPause.WindowRect().y + 1);
    EXPECT_GT(dlg.m_btnMinimize.WindowRect().x, 580 / 2) << "the window buttons at the right";
    desktop::Screenshot("main-smallest");
}

// Full screen makes the canvas a window of its own without a taskbar entry; back in the
// main window, the window buttons are above it.
TEST_F(MainDialog, TheFullScreenCanvasHasNoTaskbarEntryAndTheButtonsStayAboveIt) {
    dlg.SetWindowPos({0, 0, 1280, 720});
    dlg.m_pCorePlay = std::make_unique<CorePlay>(dlg);  // a recording is open
    const Rect c = g_Canvas.WindowRect();
    wintest::PushButton(win::SdlWindowId(dlg), true, c.x + 100, c.y + 100, 2);
    wintest::PushButton(win::SdlWindowId(dlg), false, c.x + 100, c.y + 100, 2);
    win::PumpPending();
    ASSERT_TRUE(g_Canvas.m_bFullScreen);
    desktop::Xid canvas = 0;
    ASSERT_TRUE(WaitFor([&] {
        const auto others = OtherWindows();
        if (others.size() == 1) canvas = others.front();
        return others.size() == 1;
    })) << "the canvas is no window of its own";
    EXPECT_TRUE(WaitFor([&] { return desktop::WindowState(canvas).skipTaskbar; }));
    EXPECT_FALSE(desktop::WindowState(xid).skipTaskbar);

    wintest::PushButton(win::SdlWindowId(g_Canvas), true, 100, 100, 2);
    wintest::PushButton(win::SdlWindowId(g_Canvas), false, 100, 100, 2);
    win::PumpPending();
    ASSERT_FALSE(g_Canvas.m_bFullScreen);
    EXPECT_EQ(g_Canvas.WindowRect(), (Rect{5, 5, 1270, 615})) << "over the title band";
    const auto pixels = win::ReadWindowPixels(dlg);
    for (win::Window* b : {&dlg.m_btnMinimize, &dlg.m_btnMaximize, &dlg.m_btnClose}) {
        const Rect r = b->WindowRect();
        int black = 0;
        for (int y = r.y; y < r.y + r.height; ++y)
            for (int x = r.x; x < r.x + r.width; ++x) black += pixels.at(size_t(y) * 1280 + x) == 0;
        EXPECT_EQ(black, 0) << "a window button under the canvas";
    }
    desktop::Screenshot("main-left-full-screen");
    // The close button is there to be clicked.
    const desktop::Point close = CenterOf(dlg.m_btnClose.WindowRect(), OnScreen());
    ASSERT_TRUE(WhileLooping([close] { return desktop::Click(close); }));
    EXPECT_TRUE(WaitFor([&] { return dlg.HasEnded(); }));
}

// The skin on screen: the band's blue, and each skinned button showing its own bitmap
// (the window buttons' white glyphs, the transport buttons' blue ones, the left 60 columns
// of their 70-pixel bitmaps).
TEST_F(MainDialog, TheSkinIsOnScreen) {
    const std::string shot = desktop::Screenshot("main-window", xid);
    const desktop::Image screen = desktop::ReadPng(shot);
    ASSERT_EQ(screen.width, 776);
    EXPECT_EQ(screen.At(300, 20), kBandBlue);
    EXPECT_EQ(screen.At(20, 100), kWhite);
    struct Skinned {
        win::BitmapButton* button;
        int up;
        uint32_t glyph;  // the colour the glyph is drawn in
    };
    const Skinned skinned[] = {
        {&dlg.m_btnMinimize, 148, kWhite}, {&dlg.m_btnMaximize, 144, kWhite},
        {&dlg.m_btnClose, 152, kWhite},    {&dlg.m_btnBackward, 154, kBandBlue},
        {&dlg.m_btnPause, 158, kBandBlue}, {&dlg.m_btnForward, 156, kBandBlue},
        {&dlg.m_btnOpen, 163, kWhite},     {&dlg.m_btnSlower, 166, kWhite},
        {&dlg.m_btnFaster, 168, kWhite},
    };
    const auto near = [](uint32_t a, uint32_t b) {
        for (int shift = 0; shift < 24; shift += 8) {
            if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 24) return false;
        }
        return true;
    };
    for (const Skinned& s : skinned) {
        SCOPED_TRACE(s.up);
        const std::string path = win::ResourcePath(win::ResourceFileName(s.up));
        ASSERT_FALSE(path.empty()) << "the bitmap is missing";
        SDL_Surface* loaded = SDL_LoadBMP(path.c_str());
        ASSERT_TRUE(loaded);
        SDL_Surface* bmp = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_ARGB8888, 0);
        SDL_FreeSurface(loaded);
        ASSERT_TRUE(bmp);
        const Rect r = s.button->WindowRect();
        int same = 0, glyph = 0, all = 0;
        for (int y = 0; y < r.height && y < bmp->h; ++y) {
            for (int x = 0; x < r.width && x < bmp->w; ++x) {
                const uint32_t want =
                    static_cast<const uint32_t*>(bmp->pixels)[y * bmp->pitch / 4 + x] & 0xFFFFFF;
                const uint32_t got = screen.At(r.x + x, r.y + y);
                ++all;
                same += near(want, got);
                glyph += near(got, s.glyph) && near(want, s.glyph);
            }
        }
        SDL_FreeSurface(bmp);
        EXPECT_GE(same * 100, all * 97) << "the button does not show its bitmap";
        EXPECT_GE(glyph, 8) << "no glyph pixels";
    }
}

// Text without a Chinese font -----------------------------------------------------------

TEST(MainDialogText, WithoutAChineseFontAnyFontDrawsAndTheConsoleSaysWhich) {
    const fs::path latin = "/usr/share/fonts/truetype/dejavu";
    if (!fs::exists(latin)) GTEST_SKIP() << "no DejaVu fonts to stand in for a CJK-less system";
    TempDir dir;
    const fs::path conf = dir.Path() / "fonts.conf";
    std::ofstream(conf) << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
                        << "<fontconfig><dir>" << latin.string() << "</dir><cachedir>"
                        << (dir.Path() / "cache").string() << "</cachedir></fontconfig>\n";
    const char* before = std::getenv("FONTCONFIG_FILE");
    const std::string saved = before ? before : "";
    setenv("FONTCONFIG_FILE", conf.c_str(), 1);
    LogCapture log;
    const bool up = wintest::InitWindows();
    if (saved.empty()) {
        unsetenv("FONTCONFIG_FILE");
    } else {
        setenv("FONTCONFIG_FILE", saved.c_str(), 1);
    }
    ASSERT_TRUE(up);
    EXPECT_GT(win::TextSize("00:00:00", 12).width, 0) << "the time labels' digits are drawn";
    win::Shutdown();
    EXPECT_NE(log.Text().find("no Chinese font installed: texts use " + latin.string()),
              std::string::npos)
        << log.Text();
}

// Without a display -----------------------------------------------------------------------

TEST(MainDialogStart, WithoutADisplayItSaysSoAndEndsWithinASecond) {
    const std::string player = std::string(ZENTROP_BUILD_DIR) + "/ui/zentrop";
    ASSERT_TRUE(fs::exists(player));
    for (const char* display : {"DISPLAY=:1999", "DISPLAY="}) {
        SCOPED_TRACE(display);
        const int64_t start = platform::MonotonicMs();
        const desktop::Output out = desktop::Run(
            {"env", "-u", "SDL_VIDEODRIVER", "-u", "WAYLAND_DISPLAY", display, player});
        const int64_t took = platform::MonotonicMs() - start;
        EXPECT_NE(out.status, 0);
        EXPECT_LT(took, 1000);
        EXPECT_EQ(out.text.rfind("no display: ", 0), 0u) << out.text;
        EXPECT_EQ(std::count(out.text.begin(), out.text.end(), '\n'), 1) << out.text;
    }
}

// The system menu and the tool tips ------------------------------------------------------

// A right-click on the title band opens the system menu; its access key A opens the About
// box, which Return closes.
TEST_F(MainDialog, ARightClickOnTheBandOpensTheSystemMenuAndItsAboutEntry) {
    std::atomic<bool> menuShown{false}, aboutShown{false}, aboutClosed{false};
    std::thread person([&] {
        desktop::MouseMove({300, 20});
        desktop::Xdotool({"click", "3"});
        if (WaitForOthers(xid, 1).size() != 1) return;
        menuShown = true;
        desktop::Screenshot("system-menu");
        desktop::Key("a");
        aboutShown = desktop::WaitUntil([&] {
            const auto others = WaitForOthers(xid, 1);
            return others.size() == 1 && desktop::WindowName(others.front()) == "关于 Zentrop";
        });
        desktop::Key(aboutShown ? "Return" : "Escape");  // never leaves a loop waiting
        aboutClosed = aboutShown && WaitForOthers(xid, 0).empty();
    });
    const int64_t end = platform::MonotonicMs() + 3 * desktop::kTimeoutMs;
    win::RunUntil([&] { return aboutClosed || platform::MonotonicMs() > end; });
    person.join();
    EXPECT_TRUE(menuShown);
    EXPECT_TRUE(aboutShown);
    EXPECT_TRUE(aboutClosed);
    EXPECT_FALSE(dlg.HasEnded());
    // What it offers: the usual commands, then after a separator the folder's entries, the
    // About entry and the keys.
    std::vector<int> ids;
    for (const auto& item : dlg.SystemMenu().Items()) ids.push_back(item.id);
    EXPECT_EQ(ids,
              (std::vector<int>{SC_RESTORE, SC_MOVE, SC_SIZE, SC_MINIMIZE, SC_MAXIMIZE, 0, SC_CLOSE,
                                0, IDM_OPENFOLDER, IDM_GOTOTIME, IDM_ABOUTBOX, IDM_SHORTCUTS}));
    EXPECT_EQ(dlg.SystemMenu().Items()[10].text, "关于 Zentrop(&A)...");
    EXPECT_EQ(dlg.SystemMenu().Items().back().text, "快捷键(&K)");
}

// Alt+Space opens it too (where the window manager leaves the key to the window); its
// Move hands the window to the window manager's keyboard move, its Close ends the dialog
// with the engine closed first.
TEST_F(MainDialog, AltSpaceOpensTheSystemMenuWhoseMoveAndCloseWork) {
    ASSERT_TRUE(desktop::Activate(xid, desktop::kTimeoutMs, kTurnLoop));
    const auto altSpace = [&] {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.windowID = win::SdlWindowId(dlg);
        e.key.state = SDL_PRESSED;
        e.key.keysym.sym = SDLK_SPACE;
        e.key.keysym.mod = KMOD_LALT;
        SDL_PushEvent(&e);
    };
    std::atomic<bool> moved{false};
    std::thread mover([&] {
        if (WaitForOthers(xid, 1).size() != 1) return;
        desktop::Key("m");
        WaitForOthers(xid, 0);
        for (int step = 0; step < 5; ++step) desktop::Key("Right");
        desktop::Key("Return");
        moved = desktop::WaitUntil([&] { return OnScreen().x > 0; });
    });
    altSpace();
    const int64_t end = platform::MonotonicMs() + 3 * desktop::kTimeoutMs;
    win::RunUntil([&] { return moved || platform::MonotonicMs() > end; });
    mover.join();
    EXPECT_TRUE(moved) << "the keyboard move did not move it";
    EXPECT_EQ(OnScreen().y, 0);

    dlg.m_pCorePlay = std::make_unique<CorePlay>(dlg);
    std::thread closer([&] {
        if (WaitForOthers(xid, 1).size() == 1) desktop::Key("c");
    });
    altSpace();
    win::RunUntil([&] { return dlg.HasEnded() || platform::MonotonicMs() > end; });
    closer.join();
    EXPECT_TRUE(dlg.HasEnded());
    EXPECT_FALSE(dlg.m_pCorePlay) << "the engine is closed before the dialog ends";
}

// Alt+F4, which the window manager turns into a close request, ends the dialog the same way.
TEST_F(MainDialog, AltF4EndsTheDialogAfterTheEngine) {
    dlg.m_pCorePlay = std::make_unique<CorePlay>(dlg);
    ASSERT_TRUE(desktop::Activate(xid, desktop::kTimeoutMs, kTurnLoop));
    ASSERT_TRUE(WhileLooping([] { return desktop::AltF4(); }));
    EXPECT_TRUE(WaitFor([&] { return dlg.HasEnded(); }));
    EXPECT_FALSE(dlg.m_pCorePlay);
}

// Resting the pointer on a button shows its tip with the button's text.
TEST_F(MainDialog, ToolTipsAppearWithTheirTexts) {
    const std::pair<win::Window*, const char*> tips[] = {
        {&dlg.m_btnClose, "关闭"}, {&dlg.m_btnMinimize, "最小化"}, {&dlg.m_btnOpen, "选择播放文件"},
        {&dlg.m_btnPause, "暂停"}, {&dlg.m_btnSnapshot, "截屏"},   {&dlg.m_btnFaster, "加速播放"},
    };
    for (const auto& [button, text] : tips) {
        SCOPED_TRACE(text);
        const desktop::Point p = CenterOf(button->WindowRect(), OnScreen());
        ASSERT_TRUE(WhileLooping([p] { return desktop::MouseMove(p); }));
        ASSERT_TRUE(WaitFor([&] { return !dlg.m_ToolTip.ShownLines().empty(); }));
        EXPECT_EQ(dlg.m_ToolTip.ShownLines(), std::vector<std::string>{text});
        if (button == &dlg.m_btnSnapshot) desktop::Screenshot("main-tool-tip");
        // Away from the buttons the tip goes.
        ASSERT_TRUE(WhileLooping([] { return desktop::MouseMove({300, 200}); }));
        ASSERT_TRUE(WaitFor([&] { return dlg.m_ToolTip.ShownTip() == nullptr; }));
    }
}

// Dialog keys ------------------------------------------------------------------------------

// Every box of the player's takes Return (and the keypad's Enter) for its default button and
// Escape for its cancel button, as desktop boxes do: a message box's one button is both,
// the About box's 确定 is its default and Escape cancels it.
TEST_F(MainDialog, BoxesTakeReturnForTheirDefaultAndEscapeForCancel) {
    // The pointer out of the way: a tool tip would count as another window.
    const win::Size screen = win::PrimaryScreenSize();
    desktop::MouseMove({screen.width - 1, screen.height - 1});
    ASSERT_TRUE(desktop::Activate(xid, desktop::kTimeoutMs, kTurnLoop));
    const auto aboutBox = [&] {
        CAboutDlg about;
        return about.DoModal(dlg);
    };
    const auto uiBox = [&] {
        dlg.ShowMessageBox("播放完毕", "提示", true);
        return win::kIdOk;
    };
    const auto workersBox = [&] {
        std::atomic<bool> returned{false};
        std::thread worker([&] {
            dlg.ShowMessageBox("等待失败", "提示", false);
            returned = true;
        });
        const int64_t end = platform::MonotonicMs() + 3 * desktop::kTimeoutMs;
        win::RunUntil([&] { return returned || platform::MonotonicMs() > end; });
        if (!returned) win::DismissWorkerBoxes();  // never leaves the worker waiting
        worker.join();
        return win::kIdOk;
    };
    const struct {
        const char* what;
        std::function<int()> show;  // returns once the box is gone, with its result
        const char* key;
        int result;
    } cases[] = {
        {"About, Return", aboutBox, "Return", win::kIdOk},
        {"About, keypad Enter", aboutBox, "KP_Enter", win::kIdOk},
        {"About, Escape", aboutBox, "Escape", win::kIdCancel},
        {"message box, Return", uiBox, "Return", win::kIdOk},
        {"message box, Escape", uiBox, "Escape", win::kIdOk},
        {"worker's box, Return", workersBox, "Return", win::kIdOk},
        {"worker's box, Escape", workersBox, "Escape", win::kIdOk},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<bool> pressed{false}, closed{false};
        std::thread person([&] {
            std::vector<desktop::Xid> others;
            if (!desktop::WaitUntil([&] { return (others = OtherWindows()).size() == 1; })) return;
            if (!desktop::WaitUntil([&] { return desktop::ActiveWindow() == others.front(); }))
                return;
            pressed = desktop::Key(c.key);
            closed = WaitForOthers(xid, 0).empty();
            // Never leaves a box's loop waiting: its own button ends it.
            for (int tries = 0; !closed && tries < 3; ++tries) {
                desktop::Key("space");
                closed = WaitForOthers(xid, 0).empty();
            }
        });
        const int result = c.show();
        person.join();
        EXPECT_TRUE(pressed);
        EXPECT_TRUE(closed) << "the key did not close the box";
        EXPECT_EQ(result, c.result);
        EXPECT_FALSE(dlg.HasEnded()) << "the key reached the main window";
    }
}

namespace {

// The names of the main window's controls that Tab visits, for messages.
std::string FocusedControl(CZentropDlg& dlg) {
    const std::pair<win::Window*, const char*> controls[] = {
        {&dlg.m_btnPause, "pause"},       {&dlg.m_btnForward, "forward"},
        {&dlg.m_btnBackward, "backward"}, {&dlg.m_btnOpen, "open"},
        {&dlg.m_btnContinue, "continue"}, {&dlg.m_sldPosition, "slider"},
        {&dlg.m_btnSlower, "slower"},     {&dlg.m_btnFaster, "faster"},
        {&dlg.m_btnSnapshot, "snapshot"}, {&dlg.m_btnMinimize, "minimize"},
        {&dlg.m_btnMaximize, "maximize"}, {&dlg.m_btnRestore, "restore"},
        {&dlg.m_btnClose, "close"},
    };
    for (const auto& [w, name] : controls) {
        if (w->HasFocusMark()) return name;
    }
    return "none";
}

}  // namespace

// Tab and Shift+Tab move the focus between the tab stops in the window's order, passing
// over hidden and disabled controls, round the ends, with a dotted mark on screen; Space
// presses the control that shows the mark; a press elsewhere takes the mark away.
TEST_F(MainDialog, TabMovesAVisibleFocusMarkThatSpacePresses) {
    ASSERT_TRUE(desktop::Activate(xid, desktop::kTimeoutMs, kTurnLoop));
    dlg.m_btnBackward.Enable(false);  // passed over, as the hidden continue and restore
    const auto press = [&](const char* key) {
        ASSERT_TRUE(WhileLooping([key] { return desktop::Key(key); }));
        for (int turn = 0; turn < 5; ++turn) kTurnLoop();
    };
    std::vector<std::string> visited;
    for (int i = 0; i < 10; ++i) {
        press("Tab");
        visited.push_back(FocusedControl(dlg));
    }
    EXPECT_EQ(visited,
              (std::vector<std::string>{"pause", "forward", "open", "slower", "faster", "snapshot",
                                        "minimize", "maximize", "close", "pause"}));
    press("shift+Tab");
    EXPECT_EQ(FocusedControl(dlg), "close") << "Shift+Tab goes back round the start";
    press("shift+Tab");
    EXPECT_EQ(FocusedControl(dlg), "maximize");

    // The mark on screen: black dots that the open button's white-on-blue skin never has.
    const auto blackPixels = [&](const win::Window& w) {
        for (int turn = 0; turn < 5; ++turn) kTurnLoop();
        const desktop::Geometry g = OnScreen();
        const Rect r = w.WindowRect();
        const desktop::Image image = desktop::GrabScreen({g.x + r.x, g.y + r.y, r.width, r.height});
        return std::count(image.pixels.begin(), image.pixels.end(), 0u);
    };
    EXPECT_EQ(blackPixels(dlg.m_btnOpen), 0);
    for (int i = 0; i < 4 && FocusedControl(dlg) != "open"; ++i) press("Tab");
    ASSERT_EQ(FocusedControl(dlg), "open");
    EXPECT_GT(blackPixels(dlg.m_btnOpen), 20) << "no focus mark to see";
    desktop::Screenshot("main-focus-mark");

    int clicks = 0;
    dlg.m_btnSnapshot.onClick = [&] { ++clicks; };
    for (int i = 0; i < 10 && FocusedControl(dlg) != "snapshot"; ++i) press("Tab");
    ASSERT_EQ(FocusedControl(dlg), "snapshot");
    EXPECT_TRUE(dlg.HasFocusFromKeyboard());
    press("space");
    EXPECT_TRUE(WaitFor([&] { return clicks == 1; })) << "Space presses the marked control";

    // A press on the picture moves the focus away with its mark.
    const Rect canvas = g_Canvas.WindowRect();
    ASSERT_TRUE(WhileLooping([&] { return desktop::Click(CenterOf(canvas, OnScreen())); }));
    EXPECT_TRUE(WaitFor([&] { return FocusedControl(dlg) == "none"; }));
    EXPECT_FALSE(dlg.HasFocusFromKeyboard());
    EXPECT_EQ(blackPixels(dlg.m_btnSnapshot), 0);
}

// Pressed with Space, pause gives way to continue and maximise to restore: the mark goes to
// the button shown in the pressed one's place, so Space presses that next.
TEST_F(MainDialog, TheMarkFollowsAButtonToTheOneShownInItsPlace) {
    const fixtures::Recording* rec = dialogtest::ThirtySeconds();
    ASSERT_TRUE(rec);
    wintest::PushDrop(win::SdlWindowId(dlg), {rec->path});
    ASSERT_TRUE(WaitFor([&] { return dlg.m_pCorePlay != nullptr; }));
    ASSERT_TRUE(desktop::Activate(xid, desktop::kTimeoutMs, kTurnLoop));
    const auto press = [&](const char* key) {
        ASSERT_TRUE(WhileLooping([key] { return desktop::Key(key); }));
        for (int turn = 0; turn < 5; ++turn) kTurnLoop();
    };
    press("Tab");
    ASSERT_EQ(FocusedControl(dlg), "pause");
    press("space");
    EXPECT_TRUE(WaitFor([&] { return dlg.m_btnContinue.IsVisible(); }));
    EXPECT_EQ(FocusedControl(dlg), "continue");
    press("space");
    EXPECT_TRUE(WaitFor([&] { return dlg.m_btnPause.IsVisible(); }));
    EXPECT_EQ(FocusedControl(dlg), "pause");

    for (int i = 0; i < 12 && FocusedControl(dlg) != "maximize"; ++i) press("Tab");
    ASSERT_EQ(FocusedControl(dlg), "maximize");
    press("space");
    EXPECT_TRUE(WaitFor([&] { return dlg.IsMaximized() && dlg.m_btnRestore.IsVisible(); }));
    EXPECT_EQ(FocusedControl(dlg), "restore");
    press("space");
    EXPECT_TRUE(WaitFor([&] { return !dlg.IsMaximized(); }));
    EXPECT_EQ(FocusedControl(dlg), "maximize");
}

// The system menu offers what a desktop's window menu offers in each state: 还原 only when
// maximised (or minimised), 最大化 only when not maximised, 移动 and 大小 not while maximised.
// A disabled item's access key chooses nothing.
TEST_F(MainDialog, TheSystemMenuEnablesWhatTheWindowsStateAllows) {
    ASSERT_TRUE(desktop::Activate(xid, desktop::kTimeoutMs, kTurnLoop));
    const struct {
        const char* what;
        bool maximized;
        std::vector<int> enabled, disabled;
        const char* disabledKey;  // the access key of a disabled item, which does nothing
    } cases[] = {
        {"restored",
         false,
         {SC_MOVE, SC_SIZE, SC_MINIMIZE, SC_MAXIMIZE, SC_CLOSE, IDM_ABOUTBOX},
         {SC_RESTORE},
         "r"},
        {"maximised",
         true,
         {SC_RESTORE, SC_MINIMIZE, SC_CLOSE, IDM_ABOUTBOX},
         {SC_MOVE, SC_SIZE, SC_MAXIMIZE},
         "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.maximized) dlg.OnBnClickedMaximize();
        ASSERT_TRUE(WaitFor([&] { return dlg.IsMaximized() == c.maximized; }));
        std::map<int, bool> seen;
        bool stayedOpen = false;
        std::thread person([&] {
            if (WaitForOthers(xid, 1).size() != 1) return;
            desktop::Key(c.disabledKey);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            stayedOpen = WaitForOthers(xid, 1).size() == 1;
            if (c.maximized) desktop::Screenshot("system-menu-maximised");
            desktop::Key("Escape");
        });
        dlg.ShowSystemMenu({300, 30});  // returns once the menu is gone
        person.join();
        for (const auto& item : dlg.SystemMenu().Items()) seen[item.id] = item.enabled;
        for (const int id : c.enabled) EXPECT_TRUE(seen[id]) << std::hex << id;
        for (const int id : c.disabled) EXPECT_FALSE(seen[id]) << std::hex << id;
        EXPECT_TRUE(stayedOpen) << "the disabled item's key closed the menu";
        EXPECT_EQ(dlg.IsMaximized(), c.maximized) << "the disabled item ran";
    }
    dlg.OnBnClickedRestore();
}
