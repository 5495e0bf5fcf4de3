// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Lip sync measured black-box in the real main window: a recording whose first picture of
// every second is white and whose sound beeps (1 kHz, 100 ms) at the start of every second
// is dropped on the dialog under X and played with SDL's disk sound driver.
// - flash: when the window layer shows a white canvas (the canvas pixel read from the
//   frame the paint pass is about to present, after one that was not white);
// - beep: its onset in the sound handed to the device (the disk driver's file), dated by
//   the time of the device's take of that chunk, then the device's nominal rate;
// - the recording's own offset: the beeps' onsets in FFmpeg's decoding of the same sound.
// The player's offset is beep - flash - own offset (positive: the sound is late).
// Needs the window layer started (wintest::InitWindows) and g_pMainDlg set to the dialog.

#include <mutex>
#include <utility>
#include <vector>

#include "support/Fixtures.h"
#include "support/WatchedDlg.h"

namespace lipsync {

// The main dialog, noting when white pictures reach the screen. Make one at a time.
class FlashDlg : public WatchedDlg {
public:
    FlashDlg();

    std::vector<double> Flashes();  // ms on the monotonic clock, shown on screen
    void Clear();

private:
    std::mutex m_mutex;  // guards m_flashes: the UI thread writes, the test thread reads
    std::vector<double> m_flashes;
    bool m_white = false;  // user-interface thread
};

struct Run {
    std::vector<double> flashes, beeps;  // ms on the monotonic clock
    double startMs = 0;                  // the drop
    double takePeriodMs = 0;             // the device's mean time between takes (its real rate)
    uint64_t starvedTakes = 0;           // takes that found no sound (the device played silence)
};

// What a run does besides playing: at pauseAt (s after the drop) Pause, resumed pauseFor s
// later; at jumpAt a jump to jumpTo s. Zero: not done.
struct Events {
    double pauseAt = 0, pauseFor = 0, jumpAt = 0;
    int jumpTo = 0;
};

// The flash-and-beep recording at rate, seconds long (made once per option set).
const fixtures::Recording* FlashRecording(int rate, double seconds);
// Plays rec for `seconds` through SDL's disk driver (its file in soundDir), then releases
// the engine.
Run Play(FlashDlg& dlg, const fixtures::Recording& rec, int rate, double seconds,
         const Events& events, const std::string& soundDir);
// For each flash the nearest beep within half a second: (flash time, offset in ms).
std::vector<std::pair<double, double>> Pair(const std::vector<double>& flashes,
                                            const std::vector<double>& beeps, double ownMs);
double Percentile(std::vector<double> v, double q);

}  // namespace lipsync
