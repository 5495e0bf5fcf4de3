// SPDX-License-Identifier: GPL-2.0-or-later
// Hand-over between the recordings of a set, in the real main window, against the targets:
// - every hand-over shows the next recording's first picture within 40 ms of where its
//   timestamp puts it (one picture interval after the last picture of the one before),
//   read on screen from the pictures' frame-number bar code;
// - no "播放完毕" before the end of the set;
// - memory flat over the run: VmRSS and the heap in use as each recording starts, after
//   recording 10 and after the one before the last, and the slope per recording from the
//   tenth on (least squares); and at the end, with the end's box up (its toolkit's first
//   dialog adds its own);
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
//   (the soak's memory rule over 200 recordings: --count 201 --seconds 2 --size 320x240
//   --sound none)

#include <malloc.h>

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
// The memory's slope is measured from this recording on (the first ones fill the caches).
constexpr size_t kSettledRecording = 10;
// Flat: what the run from there to the end adds, per recording, at most (a page or two of
// noise; a leak of a picture per recording is far above it).
constexpr double kTargetSlopeKb = 8;

constexpr const char* kHelp =
    "usage: playset_bench [--count N] [--seconds S] [--size WxH] [--rate HZ]\n"
    "                     [--sound disk|pulse|none]\n"
    "A folder of N consecutive recordings of S seconds at WxH (default 20, 30, 1920x1080)\n"
    "with sound at HZ (8000), dropped on the real main window (DISPLAY must name an X\n"
    "server): how late each hand-over's first picture is, the boxes before the end of the\n"
    "set, VmRSS and the heap in use as each recording starts (after recording 10 and after\n"
    "recording N - 1, the slope per recording) and at the end, and the quiet stretches in\n"
    "the sound heard through SDL's disk driver (disk, the default) or the PulseAudio sink\n"
    "named by ZENTROP_PULSE_SINK (pulse).\n"
    "The soak's memory rule over 200 recordings: --count 201 --seconds 2 --size 320x240\n";

struct Options {
    int count = 20;
    double seconds = 30;
    int width = 1920, height = 1080;
    int rate = 8000;
    std::string sound = "disk";
};

Options Parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help")) {
            std::fputs(kHelp, stdout);
            std::exit(0);
        }
    }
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

// What the program's objects hold on the heap now (the allocator's free blocks not
// counted): a growth of it is a leak or a list that grows, a growth of VmRSS alone is
// memory the allocator keeps.
long HeapInUseKb() {
    const struct mallinfo2 info = mallinfo2();
    return long((info.uordblks + info.hblkhd) / 1024);
}

struct Memory {
    long rssKb, heapKb;
};

Memory MemoryNow() {
    return {VmRssKb(), HeapInUseKb()};
}

// kB per recording, least squares over (recording, kB) from kSettledRecording on.
double SlopeKb(const std::vector<Memory>& byRecording, long Memory::*kb) {
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t i = kSettledRecording; i < byRecording.size(); ++i) {
        const double x = double(i), y = double(byRecording[i].*kb);
        n += 1;
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    const double d = n * sxx - sx * sx;
    return n < 2 || d == 0 ? 0 : (n * sxy - sx * sy) / d;
}

void ReportMemory(const std::vector<Memory>& memory, const Memory& atEnd) {
    const size_t played = memory.size() - 1;  // recordings before the last one started
    for (size_t k = 1; k <= played; ++k)
        if (k == played || k % 25 == 0 || k == kSettledRecording)
            std::printf("after recording %3zu: VmRSS %ld kB, heap in use %ld kB\n", k,
                        memory[k].rssKb, memory[k].heapKb);
    const double slope = SlopeKb(memory, &Memory::rssKb);
    const long settled = played >= kSettledRecording ? memory[kSettledRecording].rssKb : -1;
    std::printf(
        "VmRSS after recording %zu %ld kB, after recording %zu %ld kB: %+.2f kB per "
        "recording from the %zuth (target <= %.0f) %s; heap in use %+.2f kB per "
        "recording\n",
        kSettledRecording, settled, played, memory.back().rssKb, slope, kSettledRecording,
        kTargetSlopeKb, slope <= kTargetSlopeKb ? "MET" : "MISSED",
        SlopeKb(memory, &Memory::heapKb));
    std::printf("at the end, the box up: VmRSS %ld kB, heap in use %ld kB\n", atEnd.rssKb,
                atEnd.heapKb);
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
    // Room for every picture up front: the heap in use is the player's alone.
    seen.reserve(size_t(o.count * (o.seconds + 1) * 1000 / kPictureMs));
    win::SetPresentObserver([&](win::Window&, const win::PixelReader& at) {
        const Rect c = g_Canvas.WindowRect();
        const int n =
            FrameNumberIn([&](int x, int y) { return at(c.x + x, c.y + y); }, c.width, c.height);
        std::lock_guard lock(mutex);
        if (n >= 0 && (seen.empty() || seen.back().number != n))
            seen.push_back({platform::MonotonicMs(), n});
    });
    // memory[k]: after k recordings, as recording k + 1 starts.
    std::vector<Memory> memory;
    size_t boxesBeforeEnd = 0;
    wintest::PushDrop(win::SdlWindowId(dlg), {(dir.Path() / "card").string()});
    const int64_t limit = int64_t(o.count * (o.seconds + 5) * 1000);
    PumpUntil(
        [&] {
            while (memory.size() <= dlg.SetIndex()) memory.push_back(MemoryNow());
            const std::string box = win::LastOpenBoxText();
            if (!box.empty() && dlg.SetIndex() + 1 < size_t(o.count)) ++boxesBeforeEnd;
            return box == "播放完毕";
        },
        limit);
    const Memory atEnd = MemoryNow();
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
    if (!memory.empty()) ReportMemory(memory, atEnd);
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
