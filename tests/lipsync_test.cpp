// SPDX-License-Identifier: GPL-2.0-or-later
// Sound and picture together, measured black-box in the real main window under X: a
// recording whose first picture of every second is white and whose sound beeps at the start
// of every second plays through SDL's disk sound driver; the flash is timed as the window
// layer presents it, the beep from the device's takes (tests/support/LipSync.h). The
// player's own offset (after the recording's own encoder offset) must stay within 20 ms at
// the start and over the run (30 ms for the first beep alone), and within 40 ms after a
// pause and after a jump. Medians over many beeps where there are many: one late tick on a
// busy machine does not decide. Runs alone (desktop label).

#include "support/LipSync.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/window/Ui.h"
#include "support/HeardSound.h"
#include "support/Sanitizers.h"
#include "support/TempDir.h"
#include "support/WindowTesting.h"
#include "ui/ZentropApp.h"

namespace win = platform::window;

namespace {

constexpr bool kSanitized = sanitizers::kAddress;

// The plain run: 20 beeps (8 under the sanitizers, whose decoding is several times slower).
constexpr double kPlainSeconds = kSanitized ? 8 : 20;
constexpr double kBoundMs = 20;
constexpr double kEventBoundMs = 40;
// The first beep is one pair, not a median: its picture's release keeps the 10 ms timer
// tick's quantisation, which the medians average out, and a loaded machine's late draw
// (measured: -10 to -14 ms idle, down to -19 ms with both cores busy). A sound out of place
// by a frame is 64 to 128 ms.
constexpr double kFirstBeepBoundMs = kBoundMs + 10;
// A reader that falls behind the device starves it about every two seconds.
constexpr uint64_t kMaxStarvedTakes = 3;

std::vector<double> Offsets(const std::vector<std::pair<double, double>>& pairs, double fromMs,
                            double toMs, double startMs) {
    std::vector<double> out;
    for (const auto& [t, offset] : pairs) {
        if (t - startMs >= fromMs && t - startMs < toMs) out.push_back(offset);
    }
    return out;
}

class LipSync : public ::testing::TestWithParam<int> {
protected:
    static void SetUpTestSuite() { s_windows = wintest::InitWindows(); }
    void SetUp() override {
        if (!s_windows) GTEST_SKIP() << "no X display";
        g_pMainDlg = &dlg;
        ASSERT_TRUE(dlg.CreateModeless());
        win::PumpPending();
    }
    void TearDown() override {
        if (dlg.IsCreated()) dlg.Destroy();
        g_pMainDlg = nullptr;
        win::PumpPending();
    }

    static bool s_windows;
    lipsync::FlashDlg dlg;
    TempDir soundDir;
};
bool LipSync::s_windows = false;

TEST_P(LipSync, StartsAndStaysTogether) {
    const int rate = GetParam();
    const fixtures::Recording* rec = lipsync::FlashRecording(rate, kPlainSeconds + 3);
    ASSERT_TRUE(rec);
    const double own = heard::OwnOffsetMs(rec->aacPath, rate);
    ASSERT_FALSE(std::isnan(own));
    const lipsync::Run run =
        lipsync::Play(dlg, *rec, rate, kPlainSeconds, {}, soundDir.Path().string());
    const auto pairs = lipsync::Pair(run.flashes, run.beeps, own);
    ASSERT_GE(pairs.size(), size_t(kPlainSeconds * 0.75))
        << run.flashes.size() << " flashes, " << run.beeps.size() << " beeps";
    // The first second: the first picture with the first beep (one pair, no median).
    const auto [t0, firstOffset] = pairs.front();
    ASSERT_LT(t0 - run.startMs, 1000) << "no flash paired in the first second";
    EXPECT_LE(std::abs(firstOffset), kFirstBeepBoundMs) << "the first beep";
    const auto start = Offsets(pairs, 0, 5000, t0);
    std::vector<double> all;
    for (const auto& pair : pairs) all.push_back(pair.second);
    const double startMedian = lipsync::Percentile(start, 0.5);
    const double median = lipsync::Percentile(all, 0.5);
    EXPECT_LE(std::abs(startMedian), kBoundMs) << "at the start";
    EXPECT_LE(std::abs(median), kBoundMs) << "over the run";
    // The device never waits for the reader: a ring run dry plays silence and puts the sound
    // behind (a take or two before the first buffers are queued, or on a stalled machine).
    EXPECT_LE(run.starvedTakes, kMaxStarvedTakes);
    std::printf(
        "%d Hz: first beep %.1f, start median %.1f, run median %.1f p10 %.1f p90 %.1f ms; a "
        "take every %.3f ms, %llu starved\n",
        rate, firstOffset, startMedian, median, lipsync::Percentile(all, 0.1),
        lipsync::Percentile(all, 0.9), run.takePeriodMs,
        static_cast<unsigned long long>(run.starvedTakes));
}

TEST_P(LipSync, MeetAgainAfterAPauseAndAJump) {
    const int rate = GetParam();
    lipsync::Events events;
    events.pauseAt = 4;
    events.pauseFor = 2;
    events.jumpAt = 12;
    events.jumpTo = 3;
    const double seconds = events.jumpAt + (kSanitized ? 6 : 8);
    const fixtures::Recording* rec = lipsync::FlashRecording(rate, seconds + 3);
    ASSERT_TRUE(rec);
    const double own = heard::OwnOffsetMs(rec->aacPath, rate);
    ASSERT_FALSE(std::isnan(own));
    const lipsync::Run run =
        lipsync::Play(dlg, *rec, rate, seconds, events, soundDir.Path().string());
    const auto pairs = lipsync::Pair(run.flashes, run.beeps, own);
    // From a second after each event: they meet again within a second.
    const double resumed = (events.pauseAt + events.pauseFor + 1) * 1000;
    const auto afterPause = Offsets(pairs, resumed, events.jumpAt * 1000, run.startMs);
    const auto afterJump = Offsets(pairs, (events.jumpAt + 1) * 1000, 1e9, run.startMs);
    ASSERT_GE(afterPause.size(), 3u);
    ASSERT_GE(afterJump.size(), 3u);
    const double pauseMedian = lipsync::Percentile(afterPause, 0.5);
    const double jumpMedian = lipsync::Percentile(afterJump, 0.5);
    EXPECT_LE(std::abs(pauseMedian), kEventBoundMs) << "after the pause";
    EXPECT_LE(std::abs(jumpMedian), kEventBoundMs) << "after the jump";
    std::printf("%d Hz: after the pause median %.1f, after the jump median %.1f ms\n", rate,
                pauseMedian, jumpMedian);
}

INSTANTIATE_TEST_SUITE_P(Rates, LipSync, ::testing::Values(8000, 16000));

}  // namespace
