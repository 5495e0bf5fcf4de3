// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/AvSync.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/window/Ui.h"
#include "support/HeardSound.h"
#include "support/WindowTesting.h"
#include "ui/Canvas.h"
#include "ui/ZentropApp.h"

namespace win = platform::window;

namespace avsync {

namespace {

// Green sits in bits 8 to 15, so 0x123456 gives 0x34. ReadCode judges brightness by this channel
// alone.
int Green(uint32_t rgb) {
    return int((rgb >> 8) & 0xFF);
}

// The number of the picture at video (in root coordinates), or -1 when the bottom half is
// not the code's grey (no coded picture there).
int ReadCode(const win::PixelReader& at, const platform::Rect& video) {
    // The grey is checked first, at the centre of the bottom half, so that dark or foreign content
    // gives -1 rather than passing for picture 0.
    const int32_t greyY = video.y + video.height * 3 / 4;
    const int grey = Green(at(video.x + video.width / 2, greyY));
    if (grey < 90 || grey > 170) return -1;
    int number = 0;
    const int32_t y = video.y + video.height / 4;
    for (int bar = 0; bar < fixtures::kFrameCodeBars; ++bar) {
        // The half puts each sample in the middle of its bar, away from edges blurred by scaling.
        // Bar 0, the leftmost, is the lowest bit: bars 0 and 2 bright give 1 + 4 = 5.
        const int32_t x = video.x + int32_t((bar + 0.5) * video.width / fixtures::kFrameCodeBars);
        if (Green(at(x, y)) > 128) number |= 1 << bar;
    }
    return number;
}

}  // namespace

// The picture rate is fixed at kFps because Pair turns seconds into picture numbers with the same
// constant.
const fixtures::Recording* CodeAndToneRecording(int rate, double seconds, int gop) {
    fixtures::RecordingOptions o;
    o.width = 320;
    o.height = 180;
    o.fps = kFps;
    o.gop = gop;
    o.seconds = seconds;
    o.sampleRate = rate;
    o.frameCode = true;
    o.secondTones = true;
    return fixtures::MakeRecording(o);
}

CodeDlg::CodeDlg()
    : WatchedDlg([this](const win::PixelReader& at, const platform::Rect& picture) {
          const int number = ReadCode(at, picture);
          std::lock_guard lock(m_mutex);
          if (number >= 0 && number != m_current) m_shown.push_back({heard::NowMs(), number});
          // Updated even for -1, so a picture that returns after a gap is logged again, while one
          // seen repeatedly without a gap is logged once.
          m_current = number;
      }) {}

std::vector<Shown> CodeDlg::ShownPictures() {
    std::lock_guard lock(m_mutex);
    return m_shown;
}

int CodeDlg::Current() {
    std::lock_guard lock(m_mutex);
    return m_current;
}

// Just one of takes and capture is filled, chosen by route; the other methods rely on that when
// they dereference them.
struct Ear::Impl {
    Route route;
    int rate;
    std::string soundFile;
    std::optional<heard::TakeSampler> takes;
    std::optional<heard::MonitorCapture> capture;
};

Ear::Ear(Route route, CodeDlg& dlg, int rate, const std::string& soundDir,
         const std::string& sinkName)
    : m_impl(std::make_unique<Impl>()) {
    m_impl->route = route;
    m_impl->rate = rate;
    // Read by SDL when the sound opens, on the engine's sound thread after the drop.
    if (route == Route::kDisk) {
        m_impl->soundFile = soundDir + "/sound.raw";
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", m_impl->soundFile.c_str(), 1);
        m_impl->takes.emplace(dlg, rate);
    } else {
        setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
        m_impl->capture.emplace(sinkName + ".monitor", rate);
    }
}

Ear::~Ear() = default;

bool Ear::Ready() const {
    return m_impl->route == Route::kDisk || m_impl->capture->Started();
}

// Stops the listening first, then reads the samples, finds the onsets and names each beep by its
// pitch. An onset counts frames, not single samples, so timeOf can take it directly.
std::vector<Beep> Ear::Stop() {
    const int rate = m_impl->rate;
    std::vector<int16_t> samples;
    size_t step = 1;
    std::function<double(size_t)> timeOf;
    if (m_impl->route == Route::kDisk) {
        m_impl->takes->Stop();
        samples = heard::ReadS16(m_impl->soundFile);
        step = 2;  // the device's stereo
        timeOf = [this](size_t frame) { return m_impl->takes->FrameTime(frame); };
    } else {
        m_impl->capture->Stop();
        samples = m_impl->capture->Samples();
        const double first = m_impl->capture->FirstSampleMs();
        timeOf = [first, rate](size_t frame) { return first + 1000.0 * double(frame) / rate; };
    }
    std::vector<Beep> beeps;
    for (const size_t onset : heard::Onsets(samples, step, rate)) {
        // Pitch is measured from 5 ms after the onset, which is 240 frames at a rate of 48000.
        const double hz = heard::PitchHz(samples, step, rate, onset + size_t(rate / 200), 80);
        // Tones are 150 Hz apart, so a pitch 310 Hz above the lowest gives 2.07 and rounds to
        // index 2.
        const int index = int(std::lround((hz - fixtures::SecondToneHz(0)) / 150.0));
        if (index < 0 || index >= fixtures::kSecondTonesCycle) continue;  // not one of ours
        beeps.push_back({timeOf(onset), index});
    }
    return beeps;
}

// A tone's index repeats every kSecondTonesCycle seconds, so each candidate second up to
// lastSecond is tried and the smallest offset wins. A positive offset means the beep came after
// its picture, once ownMs is taken off.
std::vector<Paired> Pair(const std::vector<Beep>& beeps, const std::vector<Shown>& shown,
                         double ownMs, int lastSecond) {
    constexpr int kLaterPictures = 3;  // a picture passed over: one of the next stands in
    std::vector<Paired> out;
    for (const Beep& b : beeps) {
        double best = NAN;
        int bestSecond = -1;
        for (int s = b.second; s <= lastSecond; s += fixtures::kSecondTonesCycle) {
            const int number = s * kFps;
            for (const Shown& p : shown) {
                if (p.number < number || p.number > number + kLaterPictures) continue;
                const double at = p.ms - (p.number - number) * 1000.0 / kFps;
                const double offset = b.ms - at - ownMs;
                if (std::isnan(best) || std::abs(offset) < std::abs(best)) {
                    best = offset;
                    bestSecond = s;
                }
            }
        }
        // A beep with no picture within 1500 ms is dropped, so the result can be shorter than
        // beeps.
        if (!std::isnan(best) && std::abs(best) < 1500) out.push_back({b.ms, bestSecond, best});
    }
    return out;
}

// The span includes fromMs but not toMs, so adjoining spans never count a beep twice.
std::vector<double> OffsetsBetween(const std::vector<Paired>& pairs, double fromMs, double toMs) {
    std::vector<double> out;
    for (const Paired& p : pairs) {
        if (p.beepMs >= fromMs && p.beepMs < toMs) out.push_back(p.offsetMs);
    }
    return out;
}

// Uses the advance in picture numbers, not the count of pictures seen, so skipped ones don't lower
// the rate: 10 to 40 in 1000 ms gives 30. Fewer than two pictures in the span give 0.
double PictureRate(const std::vector<Shown>& shown, double fromMs, double toMs) {
    const Shown* first = nullptr;
    const Shown* last = nullptr;
    for (const Shown& p : shown) {
        if (p.ms < fromMs || p.ms >= toMs) continue;
        if (!first) first = &p;
        last = &p;
    }
    if (!first || last == first) return 0;
    return 1000.0 * (last->number - first->number) / (last->ms - first->ms);
}

// A step belongs to the time of its later picture, so the earlier one may lie before fromMs.
// Numbers 7, 8, 11 give 3; backward jumps are ignored.
int LargestStep(const std::vector<Shown>& shown, double fromMs, double toMs) {
    int largest = 0;
    for (size_t i = 1; i < shown.size(); ++i) {
        if (shown[i].ms >= fromMs && shown[i].ms < toMs)
            largest = std::max(largest, shown[i].number - shown[i - 1].number);
    }
    return largest;
}

// Sorts its own copy. An even count yields the upper middle value, so 1, 2, 3, 4 gives 3.
double Median(std::vector<double> v) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

bool PumpUntil(const std::function<bool()>& pred, double limitMs) {
    // Rounded up so that a limit of 0.4 ms becomes 1 rather than 0.
    return wintest::PumpUntil(pred, int64_t(std::ceil(limitMs)));
}

}  // namespace avsync
