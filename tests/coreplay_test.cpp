// SPDX-License-Identifier: GPL-2.0-or-later
// The engine object's control operations, driven with a recording fake window.

#include "engine/CorePlay.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "support/EngineDriver.h"
#include "support/FakeWindow.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "tools/lib/RawRecording.h"

namespace {

TEST(FormatPosition, HoursAreNotLimitedToTwoDigits) {
    const struct {
        int seconds;
        const char* text;
    } cases[] = {{0, "00:00:00"},    {59, "00:00:59"},   {61, "00:01:01"},
                 {3600, "01:00:00"}, {3661, "01:01:01"}, {360000, "100:00:00"}};
    for (const auto& c : cases) EXPECT_EQ(FormatPosition(c.seconds), c.text) << c.seconds;
}

TEST(CorePlay, NewEngineHasItsDefaultsAndCloseOnlyLogsAndResets) {
    FakeWindow window;
    LogCapture log;
    CorePlay engine(window);
    EXPECT_EQ(engine.m_SpeedFlag, 1);
    EXPECT_EQ(engine.m_nWidth, 1280);
    EXPECT_EQ(engine.m_nHeight, 720);
    EXPECT_EQ(engine.m_nSampleRate, 8000);
    EXPECT_EQ(engine.m_Timer, 0u);
    EXPECT_FALSE(engine.m_hWaitPlayThread.Started());
    for (const AudioSlot& slot : engine.m_AudioSlots) {
        EXPECT_EQ(slot.pData, nullptr);
        EXPECT_EQ(slot.bFull, 0);
    }

    EXPECT_EQ(engine.Close(), 1);
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"m_hWaitPlayThread quit\n",
                                                     "m_hTimerThread quit\n", "audio quit\n"}));
    EXPECT_EQ(window.canvasInvalidations, 1);
    EXPECT_EQ(window.sliderPositions, std::vector<int>{0});
    EXPECT_EQ(engine.m_nWidth, 0);
    EXPECT_EQ(engine.m_nHeight, 0);
    EXPECT_EQ(engine.m_bQuit, 1);
}

TEST(CorePlay, UnopenablePathFailsPlayWithoutThreads) {
    FakeWindow window;
    LogCapture log;
    CorePlay engine(window);
    engine.m_strFileName = "/nonexistent/dir/recording.264";
    EXPECT_EQ(engine.Play(), 0);
    EXPECT_EQ(engine.m_bEnd, 1);
    EXPECT_FALSE(engine.m_hWaitPlayThread.Started());
    EXPECT_FALSE(engine.m_hTimerThread.Started());
    EXPECT_FALSE(engine.m_hAudioThread.Started());
    EXPECT_EQ(log.Lines(),
              (std::vector<std::string>{"CorePlay::Ready_ReadFile!\n", "open 264 file failed!!!\n",
                                        "CorePlay::Stop!\n"}));
    EXPECT_TRUE(window.totalTimeTexts.empty());
    EXPECT_EQ(engine.Play(), 0) << "an engine runs once";
    EXPECT_EQ(engine.Close(), 1);
}

// A 64x48 recording of one video record (an access unit delimiter, which draws nothing),
// with or without a duration. The reader waits for that record's release.
std::string WriteRecording(const TempDir& dir, int32_t durationMs, bool withTail) {
    const std::vector<uint8_t> delimiter = {0, 0, 0, 1, 0x09, 0xF0};
    tools::RawRecording raw;
    raw.Header(0, 64, 48, 8000 << 16);
    // Two pictures: the first is due at once, the reader then waits with the second.
    for (const int32_t timestamp : {0, 40}) {
        raw.Word(int32_t(format::kVideoTag)).Word(int32_t(delimiter.size())).Word(timestamp);
        raw.Word(0).Bytes(delimiter);
    }
    if (withTail) raw.IndexAndTail({{16, 0}}, durationMs);
    const std::string path = dir.File("display.264");
    EXPECT_TRUE(raw.WriteTo(path));
    return path;
}

// An engine playing that recording: its timer runs (hand-ticked, not yet ticked) and the
// reader waits for the picture, so nothing moves unless the test moves it.
class PlayingEngine : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(d.Start());
        ASSERT_TRUE(d.WaitPrepared());
    }
    TempDir dir;
    EngineDriver d{WriteRecording(dir, 1000, true)};
};

// Set while the reader waits for its picture: the slot is the test's.
void FillSlot(AudioSlot& slot, uint8_t value) {
    std::memset(slot.pData.get(), value, kAudioSlotSize);
    slot.nLen = 100;
    slot.bFull = 1;
}

bool SlotIs(const AudioSlot& slot, uint8_t value) {
    for (int i = 0; i < kAudioSlotSize; ++i) {
        if (slot.pData[i] != value) return false;
    }
    return true;
}

// Pause stops the sound where it is (the device, once there is one): the ring keeps its
// frames for the continue, which plays on from there with the picture that waited.
TEST_F(PlayingEngine, PauseKillsTheTimerAndKeepsTheRingForTheContinue) {
    CorePlay& engine = d.engine;
    LogCapture log;
    FillSlot(engine.m_AudioSlots[3], 0x55);
    engine.m_AudioSlots[15].pData.reset();
    engine.m_nAudioWrite = 4;

    ASSERT_NE(engine.m_Timer, 0u);
    EXPECT_EQ(engine.Pause(), 1);
    EXPECT_EQ(engine.m_Timer, 0u);
    EXPECT_EQ(engine.m_nSoundHolds, CorePlay::kHoldPause);
    EXPECT_TRUE(SlotIs(engine.m_AudioSlots[3], 0x55)) << "the frame stays to be played";
    EXPECT_EQ(engine.m_AudioSlots[3].bFull, 1) << "flags stay";
    EXPECT_EQ(engine.m_AudioSlots[3].nLen, 100) << "lengths stay";
    EXPECT_EQ(engine.m_nAudioWrite, 4) << "indices stay";
    EXPECT_EQ(engine.m_AudioSlots[15].pData, nullptr) << "slots without buffer stay empty";

    // The second pause finds no timer: it only moves the pause start.
    const int64_t firstBegin = engine.m_tmPauseBgn;
    EXPECT_EQ(engine.Pause(), 1);
    EXPECT_TRUE(SlotIs(engine.m_AudioSlots[3], 0x55));
    EXPECT_GE(engine.m_tmPauseBgn, firstBegin);
    EXPECT_EQ(log.Lines().back(), "m_tmPauseBgn=" + std::to_string(engine.m_tmPauseBgn) + "\n");
    EXPECT_EQ(engine.Resume(), 1);
    EXPECT_EQ(engine.m_nSoundHolds, 0) << "the sound goes on";
}

TEST_F(PlayingEngine, ResumeKeepsARunningTimerAndSumsThePause) {
    CorePlay& engine = d.engine;
    LogCapture log;
    const platform::TimerId timer = engine.m_Timer;
    ASSERT_NE(timer, 0u);

    // No Pause before: whatever the pause start holds is counted.
    engine.m_tmPauseBgn = platform::NowMs() - 500;
    const int64_t begin = engine.m_tmPauseBgn;
    const int64_t before = engine.m_tmPause;
    EXPECT_EQ(engine.Resume(), 1);
    EXPECT_EQ(engine.m_Timer, timer) << "a running timer is left alone";
    EXPECT_EQ(engine.m_tmPause, before + engine.m_tmPauseDst - begin);
    EXPECT_GE(engine.m_tmPause - before, 500);
    char line[128];
    std::snprintf(line, sizeof line, "m_tmPauseDst=%lld,m_tmPauseBgn=%lld,m_tmPause=%lld\n",
                  static_cast<long long>(engine.m_tmPauseDst), static_cast<long long>(begin),
                  static_cast<long long>(engine.m_tmPause));
    EXPECT_EQ(log.Count(line), 1);
    engine.Close();
    EXPECT_EQ(engine.m_Timer, 0u);
    EXPECT_FALSE(platform::KillTimer(timer)) << "Close killed the timer";
}

TEST_F(PlayingEngine, PauseThenResumeRestartsTheTimer) {
    ASSERT_EQ(d.engine.Pause(), 1);
    ASSERT_EQ(d.engine.m_Timer, 0u);
    EXPECT_EQ(d.engine.Resume(), 1);
    EXPECT_NE(d.engine.m_Timer, 0u);
    EXPECT_TRUE(d.ShowNext()) << "the waiting picture is released";
}

// Resume where no engine runs: it keeps its books but starts no timer, whose ticks would
// signal an event that is not there (before Play, after Close) or run on after the end.
TEST(CorePlay, ResumeStartsNoTimerWhereNothingRuns) {
    const struct {
        const char* state;
        std::function<void(EngineDriver&)> reach;
    } cases[] = {
        {"never played", [](EngineDriver&) {}},
        {"failed to open",
         [](EngineDriver& d) {
             d.engine.m_strFileName = "/nonexistent/dir/recording.264";
             EXPECT_EQ(d.engine.Play(), 0);
         }},
        {"after the end of the records",
         [](EngineDriver& d) {
             ASSERT_TRUE(d.Start());
             d.RunToEnd();
             ASSERT_TRUE(d.ReaderEnded());
         }},
        {"after Close",
         [](EngineDriver& d) {
             ASSERT_TRUE(d.Start());
             d.engine.Close();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        TempDir dir;
        EngineDriver d(WriteRecording(dir, 1000, true));
        c.reach(d);
        LogCapture log;
        d.engine.m_tmPauseBgn = platform::NowMs() - 100;
        EXPECT_EQ(d.engine.Resume(), 1);
        EXPECT_EQ(d.engine.m_Timer, 0u);
        EXPECT_EQ(platform::TickManualTimers(), 0) << "no timer ticks";
        EXPECT_GE(d.engine.m_tmPause, 100);
        EXPECT_EQ(log.Lines().size(), 1u);
    }
}

TEST(CorePlay, PlayAfterCloseIsRefused) {
    TempDir dir;
    FakeWindow window;
    CorePlay engine(window);
    engine.m_strFileName = WriteRecording(dir, 1000, true);
    ASSERT_EQ(engine.Play(), 1);
    engine.Close();
    if (engine.Play() != 0) {
        ADD_FAILURE() << "a closed engine played again";
        engine.Close();  // stops what it started, so that the engine can be destroyed
        return;
    }
    EXPECT_FALSE(engine.m_hWaitPlayThread.Started());
    EXPECT_FALSE(engine.m_hTimerThread.Started());
    EXPECT_FALSE(engine.m_hAudioThread.Started());
    EXPECT_EQ(engine.m_hFrameEvent, nullptr);
    EXPECT_EQ(engine.m_Timer, 0u);
}

TEST(CorePlay, JumpWithoutFileChangesNothing) {
    FakeWindow window;
    LogCapture log;
    CorePlay engine(window);
    engine.m_JumpTimeStamp = 1234;
    EXPECT_EQ(engine.Jump(5), 0);
    EXPECT_EQ(engine.m_JumpTimeStamp, 1234);
    EXPECT_TRUE(window.sliderPositions.empty());
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"go to JUMP\n"});
    engine.Close();
}

TEST(CorePlay, PlayPreparesThePositionDisplayFromTheDuration) {
    const struct {
        bool withTail;
        int32_t durationMs;
        bool enabled;
        const char* total;
    } cases[] = {
        {true, 3600 * 1000, true, "01:00:00"},
        {true, 100 * 3600 * 1000, true, "100:00:00"},
        {true, 999, false, "00:00:00"},  // under a second: no duration
        {false, 0, false, "00:00:00"},   // no tail at all
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.total);
        TempDir dir;
        EngineDriver d(WriteRecording(dir, c.durationMs, c.withTail));
        ASSERT_TRUE(d.Start()) << "playback runs with or without a duration";
        EXPECT_EQ(d.engine.m_nWidth, 64);
        EXPECT_EQ(d.engine.m_nHeight, 48);
        EXPECT_EQ(d.engine.m_nSampleRate, 8000);
        d.window.Locked([&] {
            EXPECT_EQ(d.window.sliderEnabled, c.enabled);
            EXPECT_EQ(d.window.skipEnabled, c.enabled);
            if (c.enabled) {
                EXPECT_EQ(d.window.sliderMin, 0);
                EXPECT_EQ(d.window.sliderMax, c.durationMs / 1000);
            }
            EXPECT_EQ(d.window.sliderPositions.front(), 0);
            EXPECT_EQ(d.window.totalTimeTexts, std::vector<std::string>{c.total});
        });
        EXPECT_EQ(d.engine.Play(), 0) << "an engine runs once";
    }
}

}  // namespace
