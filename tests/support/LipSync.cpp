// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/LipSync.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/Clock.h"
#include "platform/window/Ui.h"
#include "support/HeardSound.h"
#include "support/WindowTesting.h"
#include "ui/Canvas.h"
#include "ui/ZentropApp.h"

namespace win = platform::window;

namespace lipsync {

namespace {

// Plays a flash-and-beep recording in the main dialog and measures how far the sound is from the
// picture. FlashDlg notes on the user-interface thread when the picture's middle turns white,
// while Play drives the engine and turns beep onsets in the disk file into clock times. Pair
// matches the two lists and Percentile sums up offsets. Flashes and beeps must share the monotonic
// clock, or their differences mean nothing.
bool IsWhite(uint32_t rgb) {
    return (rgb & 0xFF) > 200 && ((rgb >> 8) & 0xFF) > 200 && ((rgb >> 16) & 0xFF) > 200;
}

}  // namespace

FlashDlg::FlashDlg()
    : WatchedDlg([this](const win::PixelReader& at, const platform::Rect& picture) {
          const bool white =
              IsWhite(at(picture.x + picture.width / 2, picture.y + picture.height / 2));
          // Only the change to white counts, so a flash painted several times is noted once.
          if (white && !m_white) {
              std::lock_guard lock(m_mutex);
              m_flashes.push_back(double(platform::MonotonicMs()));
          }
          m_white = white;
      }) {}

std::vector<double> FlashDlg::Flashes() {
    std::lock_guard lock(m_mutex);
    return m_flashes;
}

void FlashDlg::Clear() {
    std::lock_guard lock(m_mutex);
    m_flashes.clear();
}

const fixtures::Recording* FlashRecording(int rate, double seconds) {
    fixtures::RecordingOptions o;
    o.width = 640;
    o.height = 360;
    o.fps = 25;
    o.gop = 25;
    o.seconds = seconds;
    o.sampleRate = rate;
    o.flashAndBeep = true;
    return fixtures::MakeRecording(o);
}

Run Play(FlashDlg& dlg, const fixtures::Recording& rec, int rate, double seconds,
         const Events& events, const std::string& soundDir) {
    const std::string soundFile = soundDir + "/sound.raw";
    // Read by SDL when the sound opens, on the engine's sound thread after the drop.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", soundFile.c_str(), 1);
    dlg.Clear();
    Run run;
    // Sampling begins before the drop, so that the device's first takes can be seen.
    heard::TakeSampler sampler(dlg, rate);
    wintest::PushDrop(win::SdlWindowId(dlg), {rec.path});
    win::PumpPending();
    run.startMs = double(platform::MonotonicMs());
    auto pumpUntil = [&](double at) {
        win::RunUntil([&] { return double(platform::MonotonicMs()) - run.startMs > at * 1000; });
    };
    if (events.pauseAt > 0 && dlg.m_pCorePlay) {
        pumpUntil(events.pauseAt);
        dlg.m_pCorePlay->Pause();
        pumpUntil(events.pauseAt + events.pauseFor);
        dlg.m_pCorePlay->Resume();
    }
    if (events.jumpAt > 0 && dlg.m_pCorePlay) {
        pumpUntil(events.jumpAt);
        // Held to the end of the block, so it covers the jump.
        std::lock_guard lock(dlg.m_pCorePlay->m_cs);
        dlg.m_pCorePlay->Jump(events.jumpTo);
    }
    pumpUntil(seconds);
    // The engine goes first, so the file gets no more takes; the sampler must be joined before its
    // results are read.
    dlg.ReleaseEngine();
    sampler.Stop();
    run.takePeriodMs = sampler.PeriodMs();
    run.starvedTakes = sampler.Starved();
    // The disk file holds every take: stereo 16-bit frames, one chunk each.
    for (const size_t frame : heard::Onsets(heard::ReadS16(soundFile), 2, rate))
        run.beeps.push_back(sampler.FrameTime(frame));
    run.flashes = dlg.Flashes();
    return run;
}

std::vector<std::pair<double, double>> Pair(const std::vector<double>& flashes,
                                            const std::vector<double>& beeps, double ownMs) {
    std::vector<std::pair<double, double>> out;
    for (const double f : flashes) {
        // Keeps the sign but compares sizes; 1e9 stands for no beep and fails the limit below. A
        // flash at 2000, beeps at 2060 and 3060 and an own offset of 20 give (2000, 40).
        double best = 1e9;
        for (const double b : beeps) {
            if (std::abs(b - f - ownMs) < std::abs(best)) best = b - f - ownMs;
        }
        if (std::abs(best) < 500) out.emplace_back(f, best);
    }
    return out;
}

double Percentile(std::vector<double> v, double q) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    // Picks the nearest rank without interpolating: for four values and q 0.5, index 0.5 * 3 + 0.5
    // = 2, the third smallest.
    return v[std::min(v.size() - 1, size_t(q * double(v.size() - 1) + 0.5))];
}

}  // namespace lipsync
