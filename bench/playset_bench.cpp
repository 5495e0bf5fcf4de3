// SPDX-License-Identifier: GPL-2.0-or-later
// Hand-over between the recordings of a set, in the real main window, against the targets:
// - every hand-over shows the next recording's first picture within 40 ms of where its
//   timestamp puts it (one picture interval after the last picture of the one before),
//   read on screen from the pictures' frame-number bar code;
// - no "播放完毕" before the end of the set;
// - memory flat over the run (VmRSS after the first hand-over and at the end);
// - the sound runs on: no silence in its steady tone longer than one sound frame beyond the
//   silence each recording begins with (its encoder's lead-in, as FFmpeg decodes it), heard
//   through SDL's disk driver (what the device played, its starving as silence) or a
//   PulseAudio sink's monitor (what was heard, on the clock: --sound pulse, the sink named
//   by ZENTROP_PULSE_SINK).
// The set: one recording of --seconds at --size with its sound, copied --count times into a
// folder of consecutive names (YYYY-MM-DD/hh/mm.ss.264), dropped on the window.
//
//   DISPLAY=:N build/bench/playset_bench [--count 20] [--seconds 30] [--size 1920x1080]
//       [--rate 8000] [--sound disk|pulse|none]
//   (the soak's memory rule: --count 200 --seconds 2 --size 320x240)

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/DialogTesting.h"
#include "support/FrameCode.h"
#include "support/HeardSound.h"

namespace {

using namespace dialogtest;

constexpr int64_t kPictureMs = 40;  // 25 pictures a second
constexpr int64_t kTargetLateMs = 40;

struct Options {
    int count = 20;
    double seconds = 30;
    int width = 1920, height = 1080;
    int rate = 8000;
    std::string sound = "disk";
};

Options Parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--count")) o.count = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--seconds")) o.seconds = std::atof(argv[i + 1]);
        if (!std::strcmp(argv[i], "--size")) std::sscanf(argv[i + 1], "%dx%d", &o.width, &o.height);
        if (!std::strcmp(argv[i], "--rate")) o.rate = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--sound")) o.sound = argv[i + 1];
    }
    return o;
}

long VmRssKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

struct Seen {
    int64_t ms;
    int number;
};

// Where the player's sound is heard: set up before the drop, read after the engine went.
class Listener {
public:
    Listener(const Options& o, const std::string& dir) : m_file(dir + "/sound.raw") {
        if (o.sound == "pulse") {
            const char* sink = std::getenv("ZENTROP_PULSE_SINK");
            if (!sink) {
                std::printf("--sound pulse: no sink in ZENTROP_PULSE_SINK\n");
                return;
            }
            setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
            setenv("PULSE_SINK", sink, 1);
            m_monitor.emplace(std::string(sink) + ".monitor", o.rate);
        } else if (o.sound == "disk") {
            setenv("SDL_AUDIODRIVER", "disk", 1);
            setenv("SDL_DISKAUDIOFILE", m_file.c_str(), 1);
            m_disk = true;
        }
    }
    bool Listens() const { return m_disk || (m_monitor && m_monitor->Started()); }
    // The first channel's samples heard, and their channel count.
    std::vector<int16_t> Heard(size_t& step) {
        step = 1;
        if (m_monitor) {
            m_monitor->Stop();
            return m_monitor->Samples();
        }
        step = 2;  // the device's stereo
        return m_disk ? heard::ReadS16(m_file) : std::vector<int16_t>{};
    }

private:
    const std::string m_file;
    bool m_disk = false;
    std::optional<heard::MonitorCapture> m_monitor;
};

void ReportSound(std::vector<int16_t> samples, size_t step, const Options& o, size_t ownFrames) {
    constexpr size_t kFrame = 1024;  // one sound frame (an AAC frame's samples)
    const std::vector<heard::Quiet> quiet = heard::QuietRuns(samples, step, size_t(o.rate / 200));
    double longest = 0;
    for (const heard::Quiet& q : quiet) {
        const double ms = 1000.0 * double(q.frames) / o.rate;
        std::printf("quiet %.0f ms at %.3f s\n", ms, double(q.from) / o.rate);
        longest = std::max(longest, ms);
    }
    const double ownMs = 1000.0 * double(ownFrames) / o.rate;
    const double frameMs = 1000.0 * kFrame / o.rate;
    std::printf(
        "sound at %d Hz: %zu quiet stretches of 5 ms or more, the longest %.0f ms; each "
        "recording's own lead-in %.0f ms, a sound frame %.0f ms: %+.0f ms beyond the own "
        "(target <= %.0f ms) %s\n",
        o.rate, quiet.size(), longest, ownMs, frameMs, longest - ownMs, frameMs,
        longest - ownMs <= frameMs ? "MET" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = Parse(argc, argv);
    setenv("GSETTINGS_BACKEND", "memory", 0);
    if (!wintest::InitWindows()) return 1;
    fixtures::RecordingOptions rec;
    rec.width = o.width;
    rec.height = o.height;
    rec.seconds = o.seconds;
    rec.frameCode = true;
    rec.gop = 25;
    rec.sampleRate = o.rate;
    const fixtures::Recording* made = fixtures::MakeRecording(rec);
    if (!made) return 1;
    TempDir dir;
    for (int i = 0; i < o.count; ++i) {
        const int64_t start = int64_t(i) * int64_t(o.seconds * 1000);
        char name[64];
        std::snprintf(name, sizeof name, "2024-05-01/%02" PRId64 "/%02" PRId64 ".%02" PRId64 ".264",
                      12 + start / 3600000, start / 60000 % 60, start / 1000 % 60);
        Copy(*made, dir.Path() / "card" / name);
    }

    Listener listener(o, dir.Path().string());
    CZentropDlg dlg;
    g_pMainDlg = &dlg;
    if (!dlg.CreateModeless()) return 1;
    win::PumpPending();
    std::mutex mutex;
    std::vector<Seen> seen;
    win::SetPresentObserver([&](win::Window&, const win::PixelReader& at) {
        const Rect c = g_Canvas.WindowRect();
        const int n =
            FrameNumberIn([&](int x, int y) { return at(c.x + x, c.y + y); }, c.width, c.height);
        std::lock_guard lock(mutex);
        if (n >= 0 && (seen.empty() || seen.back().number != n))
            seen.push_back({platform::MonotonicMs(), n});
    });
    long rssFirst = -1;
    size_t boxesBeforeEnd = 0;
    wintest::PushDrop(win::SdlWindowId(dlg), {(dir.Path() / "card").string()});
    const int64_t limit = int64_t(o.count * (o.seconds + 5) * 1000);
    PumpUntil(
        [&] {
            if (rssFirst < 0 && dlg.SetIndex() == 1) rssFirst = VmRssKb();
            const std::string box = win::LastOpenBoxText();
            if (!box.empty() && dlg.SetIndex() + 1 < size_t(o.count)) ++boxesBeforeEnd;
            return box == "播放完毕";
        },
        limit);
    const long rssLast = VmRssKb();
    win::SetPresentObserver({});

    std::lock_guard lock(mutex);
    int handOvers = 0;
    int64_t worst = INT64_MIN;
    std::vector<int64_t> lateness;
    for (size_t i = 1; i < seen.size(); ++i) {
        if (seen[i].number >= seen[i - 1].number) continue;
        const int64_t late = seen[i].ms - seen[i - 1].ms - kPictureMs;
        std::printf("hand-over %2d: picture %d -> %d, %+" PRId64 " ms\n", ++handOvers,
                    seen[i - 1].number, seen[i].number, late);
        worst = std::max(worst, late);
        lateness.push_back(late);
    }
    std::sort(lateness.begin(), lateness.end());
    if (!lateness.empty()) {
        std::printf("lateness beyond the picture interval: min %+" PRId64 ", median %+" PRId64
                    ", 90th %+" PRId64 ", max %+" PRId64 " ms\n",
                    lateness.front(), lateness[lateness.size() / 2],
                    lateness[lateness.size() * 9 / 10], lateness.back());
    }
    std::printf("\n%d recordings of %.0f s at %dx%d: %d hand-overs of %d, the latest %+" PRId64
                " ms beyond the picture interval (target <= %" PRId64 " ms) %s\n",
                o.count, o.seconds, o.width, o.height, handOvers, o.count - 1, worst, kTargetLateMs,
                handOvers == o.count - 1 && worst <= kTargetLateMs ? "MET" : "MISSED");
    std::printf("boxes before the end of the set: %zu (target 0) %s\n", boxesBeforeEnd,
                boxesBeforeEnd == 0 ? "MET" : "MISSED");
    std::printf("VmRSS after the first hand-over %ld kB, at the end %ld kB (%+.1f %%)\n", rssFirst,
                rssLast,
                rssFirst > 0 ? 100.0 * double(rssLast - rssFirst) / double(rssFirst) : 0.0);
    dlg.ReleaseEngine();
    if (listener.Listens()) {
        size_t step = 1;
        std::vector<int16_t> samples = listener.Heard(step);
        ReportSound(std::move(samples), step, o, heard::LeadingQuietFrames(made->aacPath, o.rate));
    }
    dlg.Destroy();
    g_pMainDlg = nullptr;
    win::Shutdown();
    return 0;
}
