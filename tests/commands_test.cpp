// SPDX-License-Identifier: GPL-2.0-or-later
// The main dialog's transport commands in a real window under the X display, on real
// recordings: the ten-second jumps and their clamps, the slider seek and the position
// text, the speed steps with their tips and log lines, pause and continue across an open,
// commands without an engine, snapshots, drops (first file, long and Chinese paths,
// refused paths, files that cannot be opened).

#include <gtest/gtest.h>

#include "support/DialogTesting.h"
#include "support/FakeWindow.h"
#include "support/LogCapture.h"

using namespace dialogtest;

// The engine's side of the jumps: the label gets its text before its redraw, then Jump
// moves the slider to the key frame it chose. A target at or after the last key frame
// finds none and leaves the slider.
TEST(Skip, ClampsToTheRecordingAndShowsTheTargetFirst) {
    const fixtures::Recording* rec = ThirtySeconds();
    ASSERT_TRUE(rec);
    constexpr int kNone = -1;
    const struct {
        const char* name;
        int slider;
        bool forward;
        int target;  // m_nSeekSec
        int landed;  // the key frame's second, where Jump puts the slider
    } cases[] = {
        {"forward at total - 3", 30 - 3, true, 30, kNone},
        {"forward at total", 30, true, 30, kNone},
        {"forward at 5", 5, true, 15, 15},
        {"back at 4", 4, false, 0, 0},
        {"back at 0", 0, false, 0, 0},
        {"back at 12", 12, false, 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWindow window;
        CorePlay engine(window);
        engine.m_strFileName = rec->path;
        ASSERT_EQ(engine.Ready_ReadFile(), 1);
        ASSERT_EQ(engine.m_nTotalSec, 30);
        window.sliderPos = c.slider;
        LogCapture log;
        EXPECT_EQ(c.forward ? engine.SkipForward() : engine.SkipBackward(), 1);
        EXPECT_EQ(engine.m_nSeekSec, c.target);
        EXPECT_EQ(window.curTimeSteps,
                  (std::vector<std::string>{"text " + FormatPosition(c.target), "redraw"}));
        EXPECT_EQ(window.sliderPositions,
                  c.landed == kNone ? std::vector<int>{} : std::vector<int>{c.landed});
        EXPECT_EQ(log.Count("go to JUMP\n"), 1);
        engine.Close();
    }
}

// A target the index cannot serve still shows on the label and answers 1.
TEST(Skip, AnswersOneWhenJumpFindsNothing) {
    FakeWindow window;
    CorePlay engine(window);  // no file: Jump fails
    engine.m_nTotalSec = 100;
    window.sliderPos = 50;
    EXPECT_EQ(engine.SkipForward(), 1);
    EXPECT_EQ(engine.m_nSeekSec, 60);
    EXPECT_EQ(window.curTimeTexts, std::vector<std::string>{"00:01:00"});
    EXPECT_TRUE(window.sliderPositions.empty());
}

TEST_F(Commands, JumpsFromTheSliderWithinTheRecording) {
    const fixtures::Recording* rec = ThirtySeconds();
    ASSERT_TRUE(rec);
    AttachIdleEngine(*rec);
    const struct {
        int slider;
        bool forward;
        const char* label;
        int landed;
    } cases[] = {{27, true, "00:00:30", 27}, {4, false, "00:00:00", 0}, {8, true, "00:00:18", 18}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slider);
        dlg.m_sldPosition.SetPos(c.slider);
        if (c.forward) {
            dlg.OnBnClickedForward();
        } else {
            dlg.OnBnClickedBackward();
        }
        EXPECT_EQ(dlg.m_stcCurTime.Text(), c.label);
        EXPECT_EQ(dlg.m_sldPosition.Pos(), c.landed);
    }
}

// The slider seek shows the released position as text; hours take as many digits as
// they need.
TEST_F(Commands, SeekShowsThePositionTextAndJumpsThere) {
    const fixtures::Recording* rec = ThirtySeconds();
    ASSERT_TRUE(rec);
    AttachIdleEngine(*rec);
    dlg.m_sldPosition.SetRange(0, 400000);  // a long recording's slider
    const struct {
        int pos;
        const char* text;
        int landed;
    } cases[] = {{0, "00:00:00", 0},
                 {3725, "01:02:05", 3725},
                 {360000, "100:00:00", 360000},
                 {7, "00:00:07", 7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pos);
        dlg.m_stcCurTime.SetText("--");
        dlg.m_sldPosition.SetPos(c.pos);
        LogCapture log;
        dlg.OnNMReleasedcaptureSlider();
        EXPECT_EQ(dlg.m_stcCurTime.Text(), c.text);
        EXPECT_EQ(dlg.m_pCorePlay->m_nSeekSec, c.pos);
        EXPECT_EQ(dlg.m_sldPosition.Pos(), c.landed);
        // Beyond the last key frame Jump finds nothing: the slider stays where it was let go.
        EXPECT_EQ(log.Count("m_JumpTimeStamp=" + std::to_string(c.landed * 1000) + "\n"),
                  c.landed < 30 ? 1 : 0);
    }
}

// A drag of the real slider seeks when the button is let go, not before.
TEST_F(Commands, DraggingTheSliderSeeksOnRelease) {
    const fixtures::Recording* rec = ThirtySeconds();
    ASSERT_TRUE(rec);
    AttachIdleEngine(*rec);
    dlg.m_sldPosition.Enable(true);
    win::PumpPending();
    const Rect s = dlg.m_sldPosition.WindowRect();
    const uint32_t id = win::SdlWindowId(dlg);
    LogCapture log;
    wintest::PushButton(id, true, s.x + 5, s.y + s.height / 2);
    wintest::PushMotion(id, s.x + s.width / 2, s.y + s.height / 2);
    win::PumpPending();
    EXPECT_EQ(log.Count("go to JUMP\n"), 0) << "no seek while the thumb is held";
    wintest::PushButton(id, false, s.x + s.width / 2 + 5, s.y + s.height / 2);
    win::PumpPending();
    EXPECT_EQ(log.Count("go to JUMP\n"), 1);
    EXPECT_EQ(dlg.m_pCorePlay->m_nSeekSec, 15) << "the middle of 0 ... 30";
    EXPECT_EQ(dlg.m_stcCurTime.Text(), "00:00:15");
    EXPECT_EQ(dlg.m_sldPosition.Pos(), 15);
}

TEST_F(Commands, SpeedStepsStayWithinOneToFiveWithTheirTipsAndLogLines) {
    const fixtures::Recording* rec = ThirtySeconds();
    ASSERT_TRUE(rec);
    AttachIdleEngine(*rec);
    const std::string slowerTip = dlg.m_ToolTip.ToolText(dlg.m_btnSlower);
    const struct {
        bool faster;
        int speed;
        const char* tip;
        bool logged;
    } steps[] = {
        {false, 1, "一倍速度播放", false}, {true, 2, "二倍速度播放", true},
        {true, 3, "三倍速度播放", true},   {true, 4, "四倍速度播放", true},
        {true, 5, "五倍速度播放", true},   {true, 5, "五倍速度播放", false},
        {false, 4, "四倍速度播放", true},  {false, 3, "三倍速度播放", true},
        {false, 2, "二倍速度播放", true},  {false, 1, "一倍速度播放", true},
        {false, 1, "一倍速度播放", false},
    };
    int n = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE(n++);
        LogCapture log;
        if (s.faster) {
            dlg.OnBnClickedFaster();
        } else {
            dlg.OnBnClickedSlower();
        }
        EXPECT_EQ(dlg.m_pCorePlay->m_SpeedFlag, s.speed);
        EXPECT_EQ(dlg.m_ToolTip.ToolText(dlg.m_btnFaster), s.tip);
        const std::vector<std::string> lines =
            s.logged ? std::vector<std::string>{"m_SpeedFlag=" + std::to_string(s.speed) + "\n"}
                     : std::vector<std::string>{};
        EXPECT_EQ(log.Lines(), lines);
    }
    EXPECT_EQ(dlg.m_ToolTip.ToolText(dlg.m_btnSlower), slowerTip) << "only the faster one";
}

// Without an engine every command but open, drop and close does nothing; close ends.
TEST_F(Commands, WithoutAnEngineOnlyCloseDoesSomething) {
    dlg.m_stcCurTime.SetText("00:00:07");
    const std::string fasterTip = dlg.m_ToolTip.ToolText(dlg.m_btnFaster);
    const bool pauseShown = dlg.m_btnPause.IsVisible();
    const bool continueShown = dlg.m_btnContinue.IsVisible();
    LogCapture log;
    const std::function<void()> commands[] = {
        [&] { dlg.OnBnClickedPlay(); },     [&] { dlg.OnBnClickedPause(); },
        [&] { dlg.OnBnClickedContinue(); }, [&] { dlg.OnBnClickedForward(); },
        [&] { dlg.OnBnClickedBackward(); }, [&] { dlg.OnNMReleasedcaptureSlider(); },
        [&] { dlg.OnBnClickedSlower(); },   [&] { dlg.OnBnClickedFaster(); },
        [&] { dlg.OnBnClickedSnapshot(); },
    };
    for (const auto& command : commands) command();
    win::PumpPending();
    EXPECT_FALSE(dlg.m_pCorePlay);
    EXPECT_TRUE(log.Lines().empty()) << log.Text();
    EXPECT_EQ(dlg.m_stcCurTime.Text(), "00:00:07");
    EXPECT_EQ(dlg.m_ToolTip.ToolText(dlg.m_btnFaster), fasterTip);
    EXPECT_EQ(dlg.m_btnPause.IsVisible(), pauseShown);
    EXPECT_EQ(dlg.m_btnContinue.IsVisible(), continueShown);
    EXPECT_EQ(win::OpenBoxCount(), 0);
    EXPECT_FALSE(dlg.HasEnded());
    dlg.OnBnClickedClose();
    EXPECT_TRUE(dlg.HasEnded());
}

// Pause stops the pictures and swaps the buttons; a new recording opened meanwhile plays
// with continue still shown, and continue resumes that engine.
TEST_F(Commands, PauseAndContinueSwapTheButtonsAlsoAcrossAnOpen) {
    const fixtures::Recording* rec = ThirtySeconds();
    ASSERT_TRUE(rec);
    Drop({rec->path});
    ASSERT_TRUE(Playing());
    ASSERT_TRUE(dlg.m_btnPause.IsVisible());
    ASSERT_FALSE(dlg.m_btnContinue.IsVisible());

    dlg.OnBnClickedPause();
    EXPECT_FALSE(dlg.m_btnPause.IsVisible());
    EXPECT_TRUE(dlg.m_btnContinue.IsVisible());
    EXPECT_EQ(dlg.m_pCorePlay->m_Timer, 0u);
    // At most the picture being read when pause came is still shown.
    PumpUntil([] { return false; }, 300);
    const std::string paused = dlg.m_stcCurTime.Text();
    EXPECT_FALSE(PumpUntil([&] { return dlg.m_stcCurTime.Text() != paused; }, 1500))
        << "the position moved while paused";

    LogCapture opening;
    Drop({rec->path});
    ASSERT_EQ(opening.Count("m_hWaitPlayThread quit\n"), 1) << "the first engine is closed";
    ASSERT_TRUE(Playing()) << "the new recording plays";
    EXPECT_FALSE(dlg.m_btnPause.IsVisible());
    EXPECT_TRUE(dlg.m_btnContinue.IsVisible());

    LogCapture log;
    Click(dlg.m_btnContinue);
    EXPECT_TRUE(dlg.m_btnPause.IsVisible());
    EXPECT_FALSE(dlg.m_btnContinue.IsVisible());
    EXPECT_EQ(log.Count("m_Timer==NULL,return FALSE\n"), 0);
    EXPECT_NE(log.Text().find("m_tmPauseDst="), std::string::npos) << "Resume on the new engine";
    EXPECT_TRUE(PositionMoves());
}

// Presses before the next picture is shown ask for one snapshot.
TEST_F(Commands, SeveralSnapshotPressesGiveOneSnapshot) {
    const fixtures::Recording* rec = ThirtySeconds();
    ASSERT_TRUE(rec);
    Drop({rec->path});
    ASSERT_TRUE(Playing());
    dlg.OnBnClickedPause();
    for (int i = 0; i < 3; ++i) dlg.OnBnClickedSnapshot();
    EXPECT_EQ(dlg.m_pCorePlay->m_bSnapshot, 1);
    dlg.OnBnClickedContinue();
    ASSERT_TRUE(PumpUntil([] { return win::LastOpenBoxText() == "视频截图保存成功"; }));
    wintest::PushKey(win::SdlWindowId(*win::LastOpenBox()), SDLK_RETURN);
    ASSERT_TRUE(PumpUntil([] { return win::OpenBoxCount() == 0; }));
    EXPECT_TRUE(PositionMoves());
    EXPECT_TRUE(PositionMoves());
    EXPECT_EQ(SnapshotFiles(), 1);
    EXPECT_EQ(dlg.m_pCorePlay->m_bSnapshot, 0);
}

// Drops: one file opened as it is, paths as the file system's bytes whatever their length or
// script, a path too long to take whole refused, a file that cannot be opened closing the
// current one without a word; a folder, or several files, a set played from its earliest.
TEST_F(Commands, DropsOpenFilesWholeAndFailSilently) {
    const fixtures::Recording* rec = ThirtySeconds();
    const fixtures::Recording* other = TwoSeconds();
    ASSERT_TRUE(rec && other);
    TempDir dir;
    const std::string chinese = Copy(*rec, dir.Path() / "录像" / "前门 摄像头.264");
    fs::path deep = dir.Path();
    for (int i = 0; i < 6; ++i) deep /= std::string(60, char('a' + i));
    const std::string longPath = Copy(*rec, deep / "recording.264");
    ASSERT_GT(longPath.size(), 258u);
    const std::string tooLong = "/" + std::string(PATH_MAX + 10, 'x') + ".264";
    const std::string gone = dir.File("removed meanwhile.264");
    const std::string folder = (dir.Path() / "录像").string();

    const struct {
        const char* name;
        std::vector<std::string> paths;
        std::string opened;  // empty: no engine afterwards, or one that did not play
        bool plays;
        std::string line;  // a log line the drop writes once
    } cases[] = {
        // Several files are a set: the earliest plays first (rec was written first and
        // is the longer, so it started first by its modification time).
        {"several", {other->path, rec->path}, rec->path, true, {}},
        {"Chinese", {chinese}, chinese, true, {}},
        {"longer than 258 bytes", {longPath}, longPath, true, {}},
        // A path the window layer could not take whole is passed over.
        {"longer than the system takes", {tooLong, rec->path}, rec->path, true, {}},
        {"cannot be opened", {gone}, gone, false, {}},
        // A folder is a set of the recordings in it; its copy was written after rec.
        {"a folder", {folder}, chinese, true, {}},
        {"a folder before a recording", {folder, rec->path}, rec->path, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Drop({rec->path});
        ASSERT_TRUE(Playing());
        LogCapture log;
        Drop(c.paths);
        EXPECT_EQ(log.Count("m_hWaitPlayThread quit\n"), 1) << "the previous recording is closed";
        if (c.plays) {
            EXPECT_TRUE(Playing());
        }
        if (c.opened.empty()) {
            EXPECT_FALSE(dlg.m_pCorePlay);
        } else {
            ASSERT_TRUE(dlg.m_pCorePlay);
            EXPECT_EQ(dlg.m_pCorePlay->m_strFileName, c.opened);
        }
        if (!c.plays) {
            PumpUntil([] { return false; }, 300);
            EXPECT_EQ(win::LastOpenBoxText(), "") << "a failed drop shows nothing";
        }
        if (!c.line.empty()) {
            EXPECT_EQ(log.Count(c.line), 1) << log.Text();
        }
    }
}

// The keys --------------------------------------------------------------------------------

namespace {

void PushKeyWith(uint32_t window, int key, uint16_t mod, bool repeat = false) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.windowID = window;
    e.key.state = SDL_PRESSED;
    e.key.repeat = repeat;
    e.key.keysym.sym = key;
    e.key.keysym.mod = mod;
    SDL_PushEvent(&e);
    e.type = SDL_KEYUP;
    e.key.state = SDL_RELEASED;
    e.key.repeat = 0;
    SDL_PushEvent(&e);
}

}  // namespace

// Each key runs its button's command at the window level, whichever control has the focus
// (the slider's own arrow keys included): the same state changes as the buttons make.
TEST_F(Commands, KeysRunTheButtonsCommandsWhereverTheFocusIs) {
    const fixtures::Recording* rec = ThirtySeconds();
    ASSERT_TRUE(rec);
    AttachIdleEngine(*rec);
    CorePlay& e = *dlg.m_pCorePlay;
    const uint32_t id = win::SdlWindowId(dlg);
    const bool infoPlaying = g_Canvas.InfoLineShown();
    const struct {
        const char* name;
        int key;
        uint16_t mod;
        bool repeat;
        std::function<void()> before;
        std::function<bool()> done;
    } cases[] = {
        {"space pauses", SDLK_SPACE, 0, false, {}, [&] { return dlg.m_btnContinue.IsVisible(); }},
        {"a held space does nothing more",
         SDLK_SPACE,
         0,
         true,
         {},
         [&] { return dlg.m_btnContinue.IsVisible(); }},
        {"space continues", SDLK_SPACE, 0, false, {}, [&] { return dlg.m_btnPause.IsVisible(); }},
        {"right jumps 10 s", SDLK_RIGHT, 0, false, [&] { dlg.m_sldPosition.SetPos(5); },
         [&] { return dlg.m_sldPosition.Pos() == 15; }},
        {"left with the slider focused jumps back", SDLK_LEFT, 0, false,
         [&] { dlg.m_sldPosition.SetFocus(); }, [&] { return dlg.m_sldPosition.Pos() == 5; }},
        {"up speeds up", SDLK_UP, 0, false, {}, [&] { return e.m_SpeedFlag == 2; }},
        {"down slows down", SDLK_DOWN, 0, false, {}, [&] { return e.m_SpeedFlag == 1; }},
        {"ctrl+s is no snapshot", 's', KMOD_LCTRL, false, {}, [&] { return e.m_bSnapshot == 0; }},
        {"s takes a snapshot", 's', 0, false, {}, [&] { return e.m_bSnapshot == 1; }},
        {"i shows the info line while playing",
         'i',
         0,
         false,
         {},
         [&] { return g_Canvas.InfoLineShown() != infoPlaying; }},
        {"i hides it again",
         'i',
         0,
         false,
         {},
         [&] { return g_Canvas.InfoLineShown() == infoPlaying; }},
        {"0 resets the zoom", '0', 0, false,
         [&] {
             const Rect c = g_Canvas.WindowRect();
             SDL_Event w{};
             w.type = SDL_MOUSEWHEEL;
             w.wheel.windowID = id;
             w.wheel.y = 2;
             w.wheel.mouseX = c.x + c.width / 2;
             w.wheel.mouseY = c.y + c.height / 2;
             SDL_PushEvent(&w);
             win::PumpPending();
             EXPECT_EQ(g_Canvas.Zoom().Level(), 2);
         },
         [&] { return !g_Canvas.Zoom().Zoomed(); }},
        {"f goes full screen", 'f', 0, false, {}, [&] { return g_Canvas.m_bFullScreen; }},
        {"escape leaves it", SDLK_ESCAPE, 0, false, {}, [&] { return !g_Canvas.m_bFullScreen; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.before) c.before();
        PushKeyWith(id, c.key, c.mod, c.repeat);
        win::PumpPending();
        EXPECT_TRUE(PumpUntil(c.done, 2000));
        EXPECT_FALSE(dlg.HasEnded());
    }
    // The keys box lists every key.
    const std::string keys = CZentropDlg::ShortcutText();
    for (const char* k : {"空格", "←", "Shift+→", "↑", ".", ",", "Home", "End", "F", "Esc", "S",
                          "Ctrl+O", "I", "0"})
        EXPECT_NE(keys.find(std::string(k) + "："), std::string::npos) << k;
}

// In full screen Space pauses and continues, also when a control of the window still shows
// the focus mark from a Tab before: that control is out of sight under the picture, and the
// key goes to the picture, not to it.
TEST_F(Commands, SpaceInFullScreenPausesAlsoWithAMarkLeftInTheWindow) {
    const fixtures::Recording* rec = ThirtySeconds();
    ASSERT_TRUE(rec);
    AttachIdleEngine(*rec);
    dlg.m_btnForward.SetFocusWithMark();
    ASSERT_TRUE(dlg.HasFocusFromKeyboard());
    PushKeyWith(win::SdlWindowId(dlg), 'f', 0);
    ASSERT_TRUE(PumpUntil([&] { return g_Canvas.m_bFullScreen; }, 2000));
    const uint32_t picture = win::SdlWindowId(g_Canvas);
    PushKeyWith(picture, SDLK_SPACE, 0);
    EXPECT_TRUE(PumpUntil([&] { return dlg.m_btnContinue.IsVisible(); }, 2000)) << "paused";
    PushKeyWith(picture, SDLK_SPACE, 0);
    EXPECT_TRUE(PumpUntil([&] { return dlg.m_btnPause.IsVisible(); }, 2000)) << "continued";
    PushKeyWith(picture, SDLK_ESCAPE, 0);
    ASSERT_TRUE(PumpUntil([&] { return !g_Canvas.m_bFullScreen; }, 2000));
    // Back in the window, Space is the marked control's again.
    int forward = 0;
    dlg.m_btnForward.onClick = [&] { ++forward; };
    dlg.m_btnForward.SetFocusWithMark();
    PushKeyWith(win::SdlWindowId(dlg), SDLK_SPACE, 0);
    EXPECT_TRUE(PumpUntil([&] { return forward == 1; }, 2000));
    EXPECT_TRUE(dlg.m_btnPause.IsVisible());
}
