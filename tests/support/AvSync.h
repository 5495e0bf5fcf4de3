// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Picture and sound through the commands, measured black-box in the real main window: a
// recording whose pictures carry their number as a bar code and whose sound beeps at the
// start of every second at a pitch that names the second.
// - pictures: the number the window layer is about to present (read from the bar code in
//   the frame), noted whenever it changes, on the monotonic clock;
// - beeps: onsets in the sound as heard (SDL's disk driver, or a PulseAudio sink's monitor)
//   with the second their pitch names;
// - each beep is paired with its own second's picture (number fps * s), never with the
//   nearest one: a picture a second off is reported as a second off.
// The player's offset is beep - picture - the recording's own offset (positive: the sound
// is late). Needs the window layer started (wintest::InitWindows) and g_pMainDlg set.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/Fixtures.h"
#include "support/WatchedDlg.h"

namespace avsync {

inline constexpr int kFps = 25;

// 25 fps, 320x180, key frames every `gop` pictures, beeps naming their second.
const fixtures::Recording* CodeAndToneRecording(int rate, double seconds, int gop);

struct Shown {
    double ms;   // monotonic
    int number;  // the picture's
};

// The main dialog, noting the numbers of the pictures presented. One at a time.
class CodeDlg : public WatchedDlg {
public:
    CodeDlg();
    std::vector<Shown> ShownPictures();
    // The number on screen now; -1 when the canvas shows no coded picture.
    int Current();

private:
    std::mutex m_mutex;  // guards the members below: the UI thread writes, the test reads
    std::vector<Shown> m_shown;
    int m_current = -1;
};

enum class Route { kDisk, kPulse };

struct Beep {
    double ms;   // onset, monotonic
    int second;  // modulo fixtures::kSecondTonesCycle, from its pitch
};

// The sound of one run, as heard.
class Ear {
public:
    // kPulse records sinkName's monitor; kDisk sets SDL up to write soundDir/sound.raw.
    Ear(Route route, CodeDlg& dlg, int rate, const std::string& soundDir,
        const std::string& sinkName);
    ~Ear();
    bool Ready() const;
    // Ends the recording (after the engine was released) and finds the beeps.
    std::vector<Beep> Stop();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

struct Paired {
    double beepMs;
    int second;       // the recording's second of the beep
    double offsetMs;  // beep - its picture - own
};
// Each beep with the presentation of its own second's picture nearest to it (picture fps*s,
// or one shortly after, counted back at the recording's rate); beeps whose picture was not
// shown within 1.5 s are left out.
std::vector<Paired> Pair(const std::vector<Beep>& beeps, const std::vector<Shown>& shown,
                         double ownMs, int lastSecond);
std::vector<double> OffsetsBetween(const std::vector<Paired>& pairs, double fromMs, double toMs);
// Pictures a second over [fromMs, toMs): the numbers' advance over the time.
double PictureRate(const std::vector<Shown>& shown, double fromMs, double toMs);
// The largest advance from one picture shown to the next over [fromMs, toMs): 1 when none
// was passed over (2 where the screen missed one, as a busy machine's paint pass may).
int LargestStep(const std::vector<Shown>& shown, double fromMs, double toMs);
double Median(std::vector<double> v);

// Pumps the user-interface thread until pred holds or limitMs passed; false on the limit.
bool PumpUntil(const std::function<bool()>& pred, double limitMs);

}  // namespace avsync
