// SPDX-License-Identifier: GPL-2.0-or-later
// Lip sync measured black-box in the real main window (tests/support/LipSync.h): the
// player's offset (beep - flash - the recording's own offset; positive: the sound is late)
// of the first beep, at the start, over the whole play, over its last 10 s, after a pause
// and after a jump.
//
//   DISPLAY=:n build/bench/sync_bench [seconds, default 60] [rate ...]   (8000 16000)
//   bench/sync_bench.sh [build dir] [seconds]                           (Xvfb if needed)
//
// Scenarios per rate: a plain play of the whole length; then a play paused for 2 s at 10 s
// and jumped back to 5 s at 20 s (the pause and the jump through the engine's own Pause /
// Resume / Jump, as the window's commands call them).

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/window/Ui.h"
#include "support/Fixtures.h"
#include "support/HeardSound.h"
#include "support/LipSync.h"
#include "support/WindowTesting.h"
#include "ui/ZentropApp.h"

namespace win = platform::window;

namespace {

void Report(const char* what, const std::vector<double>& offsets) {
    std::printf("  %-22s n=%3zu  median %7.1f  p10 %7.1f  p90 %7.1f ms\n", what, offsets.size(),
                lipsync::Percentile(offsets, 0.5), lipsync::Percentile(offsets, 0.1),
                lipsync::Percentile(offsets, 0.9));
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60;
    std::vector<int> rates;
    for (int i = 2; i < argc; ++i) rates.push_back(std::atoi(argv[i]));
    if (rates.empty()) rates = {8000, 16000};
    platform::SetLogSink([](std::string_view line) {
        if (line.rfind("sound start", 0) == 0)
            std::printf("  engine: %.*s", int(line.size()), line.data());
    });
    if (!wintest::InitWindows()) return 1;
    const std::string soundDir = fixtures::ProcessTempDir();
    lipsync::FlashDlg dlg;
    g_pMainDlg = &dlg;
    if (!dlg.CreateModeless()) return 1;
    win::PumpPending();
    for (const int rate : rates) {
        const fixtures::Recording* rec = lipsync::FlashRecording(rate, seconds + 5);
        if (!rec) return 1;
        const double ownMs = heard::OwnOffsetMs(rec->aacPath, rate);
        std::printf("%d Hz: the recording's own offset (FFmpeg's decoding) %.1f ms\n", rate, ownMs);

        const lipsync::Run plain = lipsync::Play(dlg, *rec, rate, seconds, {}, soundDir);
        const auto pairs = lipsync::Pair(plain.flashes, plain.beeps, ownMs);
        std::vector<double> first5, all, last10;
        const double t0 = pairs.empty() ? 0 : pairs.front().first;
        for (const auto& [t, off] : pairs) {
            all.push_back(off);
            if (t - t0 < 5000) first5.push_back(off);
            if (t - t0 > (seconds - 12) * 1000) last10.push_back(off);
        }
        std::printf(" plain play, %zu flashes, %zu beeps; a take every %.3f ms, %llu starved\n",
                    plain.flashes.size(), plain.beeps.size(), plain.takePeriodMs,
                    static_cast<unsigned long long>(plain.starvedTakes));
        if (!pairs.empty()) std::printf("  %-22s %7.1f ms\n", "first beep", pairs.front().second);
        Report("start (first 5 s)", first5);
        Report("whole play", all);
        Report("last 10 s", last10);
        lipsync::Events events;
        events.pauseAt = 10;
        events.pauseFor = 2;
        events.jumpAt = 20;
        events.jumpTo = 5;
        const lipsync::Run run =
            lipsync::Play(dlg, *rec, rate, std::min(seconds, 30.0), events, soundDir);
        std::vector<double> afterPause, afterJump;
        for (const auto& [t, off] : lipsync::Pair(run.flashes, run.beeps, ownMs)) {
            const double at = t - run.startMs;
            if (at > 12000 && at < 18000) afterPause.push_back(off);
            if (at > 20000) afterJump.push_back(off);
        }
        std::printf(" pause 10-12 s, jump back to 5 s at 20 s\n");
        Report("after the pause", afterPause);
        Report("after the jump", afterJump);
        std::fflush(stdout);
    }
    dlg.Destroy();
    g_pMainDlg = nullptr;
    win::Shutdown();
    return 0;
}
