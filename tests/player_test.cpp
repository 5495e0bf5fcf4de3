// The player as a person uses it, under the X display with a window manager: GTK's file
// chooser driven with xdotool inside a real main dialog. These tests type into the
// desktop, so they run alone.

#include <gtest/gtest.h>

#include "support/DialogTesting.h"
#include "support/LogCapture.h"

using namespace dialogtest;

// GTK's chooser, driven as a person would: it appears, the path is typed, the recording
// plays; Chinese names come through as they are.
TEST_F(Commands, OpenPlaysTheChosenRecording) {
    const fixtures::Recording* rec = ThirtySeconds();
    ASSERT_TRUE(rec);
    TempDir dir;
    const std::string chinese = Copy(*rec, dir.Path() / "录像" / "后院.264");
    std::atomic<bool> typed{false};
    std::thread user([&] { typed = TypeIntoChooser(chinese); });
    dlg.OnBnClickedOpen();
    user.join();
    ASSERT_TRUE(typed) << "the chooser did not appear";
    EXPECT_EQ(dlg.m_strFilePath, chinese);
    ASSERT_TRUE(dlg.m_pCorePlay);
    EXPECT_EQ(dlg.m_pCorePlay->m_strFileName, chinese);
    EXPECT_TRUE(Playing());
    wintest::SaveScreenshot("opened-through-the-chooser");
}

// Cancelling leaves the path empty and the recording playing; while the chooser is up the
// player's window takes no clicks, and a worker's box appears and can be dismissed.
TEST_F(Commands, ACancelledOpenLeavesPlaybackAndTheLoopServed) {
    const fixtures::Recording* rec = TwoSeconds();
    ASSERT_TRUE(rec);
    Drop({rec->path});
    ASSERT_TRUE(Playing());
    CorePlay* const engine = dlg.m_pCorePlay.get();
    dlg.m_strFilePath = "before";
    std::atomic<bool> boxSeen{false}, cancelled{false}, clickTaken{true};
    std::thread user([&] {
        if (WaitForChooser().empty()) return;
        // The end of the recording: its box shows over the chooser and goes with OK.
        boxSeen = DismissBox("播放完毕");
        UiUntil([] { return win::OpenBoxCount() == 0; });
        UiUntil([&] {
            const Rect r = dlg.m_btnSnapshot.WindowRect();
            const int x = r.x + r.width / 2, y = r.y + r.height / 2;
            wintest::PushButton(win::SdlWindowId(dlg), true, x, y);
            wintest::PushButton(win::SdlWindowId(dlg), false, x, y);
            return true;
        });
        UiUntil([&] {  // a later turn: the click has been dispatched
            clickTaken = engine->m_bSnapshot != 0;
            return true;
        });
        cancelled = CancelChooser();
    });
    dlg.OnBnClickedOpen();
    user.join();
    EXPECT_TRUE(boxSeen) << "no end-of-recording box while the chooser was up";
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(clickTaken) << "the main window took a click under the chooser";
    EXPECT_EQ(dlg.m_strFilePath, "");
    EXPECT_EQ(dlg.m_pCorePlay.get(), engine) << "the current engine stays";
    EXPECT_EQ(engine->m_bEnd, 1) << "it went on to its end meanwhile";
}

TEST_F(Commands, ACancelledOpenKeepsTheRecordingPlaying) {
    const fixtures::Recording* rec = ThirtySeconds();
    ASSERT_TRUE(rec);
    Drop({rec->path});
    ASSERT_TRUE(Playing());
    CorePlay* const engine = dlg.m_pCorePlay.get();
    std::atomic<bool> cancelled{false};
    std::thread user([&] { cancelled = CancelChooser(); });
    dlg.OnBnClickedOpen();
    user.join();
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(dlg.m_strFilePath, "");
    EXPECT_EQ(dlg.m_pCorePlay.get(), engine);
    EXPECT_TRUE(PositionMoves());
}

// A file that is no recording: the decoder's set-up says why, then the open says it failed;
// the failed engine stays.
TEST_F(Commands, OpeningAFileThatIsNoRecordingSaysSo) {
    TempDir dir;
    const std::string path = dir.File("notes.264");
    std::ofstream(path) << "these are notes, not a recording\n";
    std::atomic<bool> typed{false}, initBox{false}, failBox{false};
    std::thread user([&] {
        typed = TypeIntoChooser(path);
        initBox = DismissBox("H264_Init::5");
        failBox = DismissBox("播放失败，请重试");
    });
    dlg.OnBnClickedOpen();
    user.join();
    EXPECT_TRUE(typed);
    EXPECT_TRUE(initBox);
    EXPECT_TRUE(failBox);
    ASSERT_TRUE(dlg.m_pCorePlay);
    EXPECT_EQ(dlg.m_pCorePlay->m_strFileName, path);
}
