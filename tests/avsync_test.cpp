// SPDX-License-Identifier: GPL-2.0-or-later
// Picture and sound together through every command, on the real main window under X: a
// recording that shows its picture number as a bar code and beeps at the start of every
// second at a pitch naming the second (tests/support/AvSync.h) is dropped on the dialog,
// driven through the dialog's own commands, and heard through SDL's disk driver and through
// a PulseAudio server's null sink (the test command starts a private one; without it those
// cases are skipped). Each beep is paired with its own second's picture.
//
// The cases: jumps of -0.6, -1.5, -10, +0.7 and +10 s (2 s later picture and sound within
// 20 ms, the pictures at 25 a second); continue after a 3 s pause and after the snapshot
// box (the next picture is the next record's, together within 0.5 s); a jump to 0 within
// the last half second; the speed back to 1; a paused picture through full screen and a
// resize; the next recording of a set, whose sound follows the first one's on the same
// device; through the server, a sink loaded just before the player starts (its first
// request comes late). Runs alone (desktop label).

#include "support/AvSync.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/AppDir.h"
#include "platform/window/MessageBox.h"
#include "platform/window/Ui.h"
#include "support/Fixtures.h"
#include "support/HeardSound.h"
#include "support/Sanitizers.h"
#include "support/TempDir.h"
#include "support/WindowTesting.h"
#include "ui/Canvas.h"
#include "ui/ZentropApp.h"

namespace win = platform::window;
using avsync::Route;

namespace {

constexpr double kBoundMs = 20;
// One pair, not a median: the timer's 10 ms tick and a late draw on a loaded machine (up
// to 99 ms seen once with 47 runnable threads on 15 cores). The faults are larger: a sound
// frame out of place is 128 ms at 8 kHz, stale sound a second or more.
constexpr double kPairBoundMs = 100;
constexpr int kRate = 8000;

// The server's sink the test command made, or empty.
std::string PulseSink() {
    const char* sink = std::getenv("ZENTROP_PULSE_SINK");
    return sink ? sink : "";
}

const char* RouteName(Route r) {
    return r == Route::kDisk ? "disk" : "pulse";
}

class AvSync : public ::testing::TestWithParam<Route> {
protected:
    static void SetUpTestSuite() { s_windows = wintest::InitWindows(); }
    void SetUp() override {
        if (!s_windows) GTEST_SKIP() << "no X display";
        if (GetParam() == Route::kPulse && PulseSink().empty())
            GTEST_SKIP() << "no sound server (ZENTROP_PULSE_SINK)";
        g_pMainDlg = &dlg;
        ASSERT_TRUE(dlg.CreateModeless());
        win::PumpPending();
        // Snapshots go into a folder of the test's; the skin was read from the real one.
        std::memcpy(savedAppDir, g_szAppDir, sizeof g_szAppDir);
        const std::string app = appDir.Path().string() + "/";
        std::memset(g_szAppDir, 0, sizeof g_szAppDir);
        std::memcpy(g_szAppDir, app.data(), std::min(app.size(), sizeof g_szAppDir - 1));
    }
    void TearDown() override {
        if (dlg.IsCreated()) dlg.Destroy();
        g_pMainDlg = nullptr;
        win::PumpPending();
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        std::memcpy(g_szAppDir, savedAppDir, sizeof g_szAppDir);
    }

    // One run: the recording dropped on the dialog with the ear listening; `steps` drives
    // it (with the run's start time) and returns when it is over.
    struct Result {
        std::vector<avsync::Paired> pairs;
        std::vector<avsync::Shown> shown;
    };
    // `drop`: what is dropped instead of the recording (a set of its copies).
    Result Run(const fixtures::Recording& rec, int rate, const std::function<void()>& steps,
               const std::string& sink = PulseSink(), std::vector<std::string> drop = {}) {
        const double own = heard::OwnOffsetMs(rec.aacPath, rate);
        EXPECT_FALSE(std::isnan(own));
        avsync::Ear ear(GetParam(), dlg, rate, soundDir.Path().string(), sink);
        EXPECT_TRUE(ear.Ready());
        if (drop.empty()) drop = {rec.path};
        wintest::PushDrop(win::SdlWindowId(dlg), drop);
        win::PumpPending();
        // A folder is found on the scan's thread first.
        avsync::PumpUntil([&] { return dlg.m_pCorePlay != nullptr; }, 20000);
        EXPECT_TRUE(dlg.m_pCorePlay);
        if (dlg.m_pCorePlay) steps();
        dlg.ReleaseEngine();
        Result r;
        r.shown = dlg.ShownPictures();
        r.pairs = avsync::Pair(ear.Stop(), r.shown, own, int(rec.durationMs / 1000));
        return r;
    }

    bool PlayTo(int picture) {
        return avsync::PumpUntil(
            [&] { return dlg.Current() >= picture && dlg.Current() < picture + 10; }, 30000);
    }
    void Wait(double ms) {
        avsync::PumpUntil([] { return false; }, ms);
    }
    void Seek(int second) {
        dlg.m_sldPosition.SetPos(second);
        dlg.OnNMReleasedcaptureSlider();  // what letting go of the slider does
    }

    // The first picture shown after `ms`.
    static int FirstShownAfter(const std::vector<avsync::Shown>& shown, double ms) {
        for (const avsync::Shown& s : shown) {
            if (s.ms >= ms) return s.number;
        }
        return -1;
    }

    void ExpectTogether(const Result& r, double fromMs, double toMs, const std::string& what) {
        const std::vector<double> offsets = avsync::OffsetsBetween(r.pairs, fromMs, toMs);
        ASSERT_GE(offsets.size(), 2u) << what << ": beeps paired with their pictures";
        const double median = avsync::Median(offsets);
        EXPECT_LE(std::abs(median), kBoundMs) << what;
        std::string all;
        for (const double o : offsets) {
            EXPECT_LE(std::abs(o), kPairBoundMs) << what;
            all += " " + std::to_string(int(std::lround(o)));
        }
        std::printf("%s %s: median %.1f ms, each:%s\n", RouteName(GetParam()), what.c_str(), median,
                    all.c_str());
    }

    static bool s_windows;
    avsync::CodeDlg dlg;
    TempDir soundDir, appDir;
    decltype(g_szAppDir) savedAppDir{};
};
bool AvSync::s_windows = false;

// Key frames every 2 s, as the camera writes them. Jumps land on the key frame at or
// before their second.
TEST_P(AvSync, JumpsMeetTheSoundWithinASecondAndKeepThePace) {
    const fixtures::Recording* rec = avsync::CodeAndToneRecording(kRate, 20, 50);
    ASSERT_TRUE(rec);
    enum class Command { kSlider, kForward, kBackward };
    const struct Case {
        const char* name;
        int atPicture;
        Command command;
        int toSecond;  // the slider's; the target the key frame gives for the buttons
        int landsAt;   // picture
    } cases[] = {
        {"jump -0.6 s", 115, Command::kSlider, 4, 100},
        {"jump -1.5 s", 137, Command::kSlider, 4, 100},
        {"jump -10 s", 325, Command::kBackward, 0, 50},  // slider 13 - 10: key frame at 2 s
        {"jump +0.7 s", 83, Command::kSlider, 4, 100},
        {"jump +10 s", 60, Command::kForward, 0, 300},  // slider 2 + 10
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double jumpedMs = 0;
        const Result r = Run(*rec, kRate, [&] {
            ASSERT_TRUE(PlayTo(c.atPicture));
            jumpedMs = heard::NowMs();
            switch (c.command) {
                case Command::kSlider:
                    Seek(c.toSecond);
                    break;
                case Command::kForward:
                    dlg.OnBnClickedForward();
                    break;
                case Command::kBackward:
                    dlg.OnBnClickedBackward();
                    break;
            }
            Wait(4500);
        });
        // The jump is seen: its key frame's picture (or the next) within half a second.
        bool landed = false;
        for (const avsync::Shown& s : r.shown) {
            landed |= s.ms >= jumpedMs && s.ms < jumpedMs + 500 && s.number >= c.landsAt &&
                      s.number <= c.landsAt + 2;
        }
        EXPECT_TRUE(landed) << "the jump did not show its target";
        ExpectTogether(r, jumpedMs + 1000, jumpedMs + 4500, c.name);
        const double rate = avsync::PictureRate(r.shown, jumpedMs + 2000, jumpedMs + 4500);
        EXPECT_NEAR(rate, avsync::kFps, 2.5) << "pictures a second 2 s after the jump";
    }
}

// Continue after a 3 s pause, and 确定 on the snapshot's box after 2.5 s: the first picture
// shown is the next record's, and the two are together again within half a second.
TEST_P(AvSync, ContinueGoesOnWithTheNextPictureAndItsSound) {
    const fixtures::Recording* rec = avsync::CodeAndToneRecording(kRate, 10, 50);
    ASSERT_TRUE(rec);
    for (const bool box : {false, true}) {
        SCOPED_TRACE(box ? "after the snapshot box" : "after a pause");
        int before = -1;
        double continuedMs = 0;
        const Result r = Run(*rec, kRate, [&] {
            ASSERT_TRUE(PlayTo(80));
            if (box) {
                dlg.OnBnClickedSnapshot();
                // The picture the box stands over: the reader shows nothing more meanwhile.
                Wait(2500);
                before = dlg.Current();
                continuedMs = heard::NowMs();
                dlg.DismissWorkerMessageBoxes();  // as 确定 does
            } else {
                dlg.OnBnClickedPause();
                Wait(3000);
                before = dlg.Current();
                continuedMs = heard::NowMs();
                dlg.OnBnClickedContinue();
            }
            Wait(4000);
        });
        EXPECT_EQ(FirstShownAfter(r.shown, continuedMs), before + 1) << "pictures skipped";
        EXPECT_LE(avsync::LargestStep(r.shown, continuedMs, continuedMs + 1500), 2)
            << "pictures passed over after continue";
        ExpectTogether(r, continuedMs + 500, continuedMs + 4000,
                       box ? "after the snapshot box" : "after a 3 s pause");
    }
}

// A 2 s recording, a jump to 0 at 1.6 s (the reader has read to the end by then): it
// plays on from 0 to its end.
TEST_P(AvSync, AJumpInTheLastHalfSecondPlaysOn) {
    const fixtures::Recording* rec = avsync::CodeAndToneRecording(kRate, 2, 25);
    ASSERT_TRUE(rec);
    double jumpedMs = 0;
    bool ended = false;
    const Result r = Run(*rec, kRate, [&] {
        ASSERT_TRUE(PlayTo(40));
        jumpedMs = heard::NowMs();
        Seek(0);
        ended = avsync::PumpUntil([&] { return dlg.m_pCorePlay->m_bStopped != 0; }, 5000);
    });
    EXPECT_TRUE(ended);
    int from0 = -1, last = -1;
    for (const avsync::Shown& s : r.shown) {
        if (s.ms < jumpedMs) continue;
        if (s.number == 0 && from0 < 0) from0 = 0;
        if (from0 >= 0) last = s.number;
    }
    EXPECT_EQ(from0, 0) << "did not go back to 0";
    EXPECT_GE(last, 45) << "did not play on to the end";
}

// From speed 3 back to 1: the sound comes back with the pictures within half a second.
TEST_P(AvSync, SpeedBackToOneResumesTheSoundInStep) {
    const fixtures::Recording* rec = avsync::CodeAndToneRecording(kRate, 14, 50);
    ASSERT_TRUE(rec);
    double normalMs = 0;
    const Result r = Run(*rec, kRate, [&] {
        ASSERT_TRUE(PlayTo(50));
        dlg.OnBnClickedFaster();
        dlg.OnBnClickedFaster();
        Wait(2000);
        dlg.OnBnClickedSlower();
        dlg.OnBnClickedSlower();
        normalMs = heard::NowMs();
        Wait(4000);
    });
    ExpectTogether(r, normalMs + 500, normalMs + 4000, "speed back to 1");
}

// Plain playing, at both rates: together from the first beep to the last.
TEST_P(AvSync, StartsAndStaysTogether) {
    for (const int rate : {8000, 16000}) {
        SCOPED_TRACE(rate);
        const fixtures::Recording* rec = avsync::CodeAndToneRecording(rate, 10, 50);
        ASSERT_TRUE(rec);
        double startMs = 0;
        const Result r = Run(*rec, rate, [&] {
            startMs = heard::NowMs();
            Wait(8500);
        });
        ExpectTogether(r, startMs, startMs + 8500, "steady at " + std::to_string(rate) + " Hz");
    }
}

// A set of two copies played on: the second one's pictures are with its sound as the first
// one's are (its sound queued behind the first one's on the same device, its pictures
// following that sound from where its first picture goes).
TEST_P(AvSync, TheNextRecordingOfASetStaysWithItsSound) {
    const fixtures::Recording* rec = avsync::CodeAndToneRecording(kRate, 5, 50);
    ASSERT_TRUE(rec);
    TempDir set;
    for (const char* name : {"20240501_120000.264", "20240501_120005.264"})
        std::filesystem::copy_file(rec->path, set.Path() / name);
    double startMs = 0, nextMs = 0;
    const Result r =
        Run(*rec, kRate,
            [&] {
                startMs = heard::NowMs();
                ASSERT_TRUE(avsync::PumpUntil([&] { return dlg.SetIndex() == 1; }, 20000));
                nextMs = heard::NowMs();
                ASSERT_TRUE(
                    avsync::PumpUntil([] { return win::LastOpenBoxText() == "播放完毕"; }, 20000));
            },
            PulseSink(), {set.Path().string()});
    ExpectTogether(r, startMs, nextMs, "the first recording");
    ExpectTogether(r, nextMs, nextMs + 5000, "the next recording");
}

// Through the server, the sink loaded just before the player starts: such a sink renders
// its first two seconds without asking the new stream for samples, so the device's first
// take comes one to two seconds late (as a device waking from suspend does). The first
// picture waits for the sound (up to its bound), and from a second after the device runs
// the two are together.
TEST_P(AvSync, ALateStartingDeviceIsMetOnceItRuns) {
    if (GetParam() != Route::kPulse) GTEST_SKIP() << "a sound server's case";
    const fixtures::Recording* rec = avsync::CodeAndToneRecording(kRate, 10, 50);
    ASSERT_TRUE(rec);
    static int s_sinks = 0;
    const std::string sink =
        "zentrop_fresh_" + std::to_string(getpid()) + "_" + std::to_string(++s_sinks);
    const std::string idFile = soundDir.File("module");
    ASSERT_EQ(fixtures::RunProgram(
                  {"pactl", "load-module", "module-null-sink", "sink_name=" + sink}, idFile),
              0);
    std::ifstream idStream(idFile);
    std::string module;
    std::getline(idStream, module);
    setenv("PULSE_SINK", sink.c_str(), 1);  // the player's stream goes there
    heard::TakeSampler takes(dlg, kRate);
    double droppedMs = 0;
    const Result r = Run(
        *rec, kRate,
        [&] {
            droppedMs = heard::NowMs();
            Wait(8500);
        },
        sink);
    takes.Stop();
    unsetenv("PULSE_SINK");
    fixtures::RunProgram({"pactl", "unload-module", module});
    const double takenMs = takes.FirstTakeMs();
    ASSERT_FALSE(std::isnan(takenMs)) << "the device never ran";
    ASSERT_FALSE(r.pairs.empty());
    // The device runs when its sound is first heard (its first take may come long before).
    const double heardMs = r.pairs.front().beepMs - 1000.0 * r.pairs.front().second;
    std::printf(
        "pulse: the fresh sink's first take %.0f ms, its sound heard %.0f ms after the "
        "drop\n",
        takenMs - droppedMs, heardMs - droppedMs);
    ExpectTogether(r, std::max(takenMs, heardMs) + 1000, droppedMs + 8500,
                   "a late-starting device");
}

// Paused: full screen on and off, maximised and restored; the picture stays on screen
// each time (drawn again at the new size), and it is the same picture.
TEST_P(AvSync, APausedPictureSurvivesFullScreenAndResizes) {
    if (GetParam() == Route::kPulse) GTEST_SKIP() << "no sound in this case";
    const fixtures::Recording* rec = avsync::CodeAndToneRecording(kRate, 6, 50);
    ASSERT_TRUE(rec);
    Run(*rec, kRate, [&] {
        ASSERT_TRUE(PlayTo(50));
        dlg.OnBnClickedPause();
        Wait(300);
        const int paused = dlg.Current();
        ASSERT_GE(paused, 50);
        const auto doubleClickCanvas = [&] {
            const platform::Rect c = g_Canvas.ScreenRect();
            const platform::Rect host = g_Canvas.m_bFullScreen ? c : dlg.ScreenRect();
            const uint32_t id =
                win::SdlWindowId(g_Canvas.m_bFullScreen ? static_cast<win::Window&>(g_Canvas)
                                                        : static_cast<win::Window&>(dlg));
            const int x = c.x - host.x + c.width / 2, y = c.y - host.y + c.height / 2;
            wintest::PushButton(id, true, x, y, 1);
            wintest::PushButton(id, false, x, y, 1);
            wintest::PushButton(id, true, x, y, 2);
            wintest::PushButton(id, false, x, y, 2);
        };
        const struct {
            const char* name;
            std::function<void()> act;
        } steps[] = {{"full screen", doubleClickCanvas},
                     {"back from full screen", doubleClickCanvas},
                     {"maximised", [&] { dlg.OnBnClickedMaximize(); }},
                     {"restored", [&] { dlg.OnBnClickedRestore(); }}};
        for (const auto& [name, act] : steps) {
            SCOPED_TRACE(name);
            act();
            // A blank canvas reads -1; the picture drawn again reads its number.
            Wait(700);
            EXPECT_EQ(dlg.Current(), paused) << "the paused picture is gone";
            wintest::SaveScreenshot(std::string("avsync-paused-") + name);
        }
        EXPECT_FALSE(g_Canvas.m_bFullScreen);
        dlg.OnBnClickedContinue();
        Wait(500);
        EXPECT_GT(dlg.Current(), paused) << "continue";
    });
}

INSTANTIATE_TEST_SUITE_P(Routes, AvSync, ::testing::Values(Route::kDisk, Route::kPulse),
                         [](const auto& info) { return std::string(RouteName(info.param)); });

}  // namespace
