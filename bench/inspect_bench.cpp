// SPDX-License-Identifier: GPL-2.0-or-later
// Speed of looking closely, on a 1080p25 recording with a key picture every 2 s, drawn into
// a 1280x720 rectangle of a headless canvas through the real engine (reader thread, timer):
// - steps: the time from the request (what a key press makes) to the new picture drawn,
//   over a whole group back from its last picture (p95, and the first step, which decodes
//   the group), and forward through a group;
// - exact seeks to 50 random targets (the same seed every run): our time from request to
//   picture drawn, against `ffmpeg -ss T -i <MP4 of the same stream> -frames:v 1` with its
//   accurate seeking (its own -benchmark rtime, which leaves out its start-up), median of
//   both; each of ours starts without cached pictures;
// - real-time playback at 1x for 10 s: CPU time per second of the whole process unzoomed,
//   zoomed 4x by nearest pixel, and smooth (unzoomed and 4x).
// Run it pinned to two cores: taskset -c 3,4 build/bench/inspect_bench

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/CorePlay.h"
#include "engine/NullWindow.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kFps = 25;
constexpr int kGop = 50;  // 2 s

const fixtures::Recording* Hd() {
    fixtures::RecordingOptions options;
    options.width = 1920;
    options.height = 1080;
    options.seconds = 20;
    options.gop = kGop;
    options.videoSource = "testsrc2";
    options.audio = false;
    return fixtures::MakeRecording(options);
}

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Canvas : platform::CanvasTarget {
    Canvas() {
        m_hMemDC.Create(1280, 720);
        m_hDC.Create(1280, 720);
        m_rcVideo.Store({0, 0, 1280, 720});
    }
};

// An engine on the recording, playing, then paused.
struct Engine {
    explicit Engine(const std::string& path) : window(&canvas) { engine.m_strFileName = path; }
    ~Engine() { engine.Close(); }
    bool Start(bool pause) {
        if (engine.Play() != 1) return false;
        const auto end = SteadyClock::now() + std::chrono::seconds(10);
        while (engine.ShownTimestamp() < 200 && SteadyClock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (pause) engine.Pause();
        return engine.ShownTimestamp() >= 200;
    }
    // Milliseconds from the request to the picture drawn.
    double Timed(const std::function<int()>& ask) {
        while (engine.m_nRequest.load() != 0) std::this_thread::yield();
        const auto start = SteadyClock::now();
        while (ask() != 1) std::this_thread::yield();
        while (engine.m_nRequest.load() != 0) std::this_thread::yield();
        return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
    }
    Canvas canvas;
    NullWindow window;
    CorePlay engine{window};
};

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

void BM_Steps1080p(benchmark::State& state) {
    const fixtures::Recording* rec = Hd();
    if (!rec) return state.SkipWithError("no recording");
    for (auto _ : state) {
        Engine e(rec->path);
        if (!e.Start(true)) return state.SkipWithError("no playback");
        CorePlay& c = e.engine;
        // The last picture of the third group, then back through it to its key picture.
        const double group =
            e.Timed([&] { return c.SeekExact(int64_t{3 * kGop - 1} * 1000 / kFps); });
        std::vector<double> back;
        for (int i = 0; i < kGop - 1; ++i)
            back.push_back(e.Timed([&] { return c.StepBackward(); }));
        // Forward through the group after it.
        e.Timed([&] { return c.SeekExact(int64_t{3 * kGop} * 1000 / kFps); });
        std::vector<double> forward;
        for (int i = 0; i < kGop - 1; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));  // key presses
            forward.push_back(e.Timed([&] { return c.StepForward(); }));
        }
        // Forward steps as a held key gives them (30 a second).
        std::vector<double> held;
        for (int i = 0; i < 20; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(33));
            held.push_back(e.Timed([&] { return c.StepForward(); }));
        }
        state.SetIterationTime(1);
        state.counters["back_p95_ms"] = Percentile(back, 0.95);  // goal: at most 40
        state.counters["back_max_ms"] = Percentile(back, 1.0);
        state.counters["into_group_ms"] = group;  // the group's decode up to its last picture
        state.counters["forward_p95_ms"] = Percentile(forward, 0.95);  // goal: at most 15
        if (std::getenv("INSPECT_BENCH_TRACE")) {
            for (const double ms : forward) std::fprintf(stderr, "forward %.2f\n", ms);
        }
        state.counters["forward_median_ms"] = Percentile(forward, 0.5);
        state.counters["forward_held_p95_ms"] = Percentile(held, 0.95);
    }
}
BENCHMARK(BM_Steps1080p)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// ffmpeg's own time for the transcoding loop (-benchmark's rtime), in milliseconds.
double FfmpegSeekMs(const std::string& mp4, double targetSec) {
    char command[1024];
    std::snprintf(command, sizeof command,
                  "ffmpeg -nostdin -hide_banner -benchmark -threads 1 -ss %.3f -i '%s' "
                  "-frames:v 1 -f null - 2>&1",
                  targetSec, mp4.c_str());
    FILE* out = popen(command, "r");
    if (!out) return -1;
    char line[512];
    double rtime = -1;
    while (std::fgets(line, sizeof line, out)) {
        if (const char* r = std::strstr(line, "rtime=")) rtime = std::atof(r + 6) * 1000;
    }
    pclose(out);
    return rtime;
}

void BM_ExactSeekVsFfmpeg1080p(benchmark::State& state) {
    const fixtures::Recording* rec = Hd();
    if (!rec) return state.SkipWithError("no recording");
    TempDir dir;
    const std::string mp4 = dir.File("same.mp4");
    const std::string make =
        "ffmpeg -nostdin -loglevel error -y -r 25 -i '" + rec->h264Path + "' -c copy '" + mp4 + "'";
    if (std::system(make.c_str()) != 0) return state.SkipWithError("no MP4");
    for (auto _ : state) {
        Engine e(rec->path);
        if (!e.Start(true)) return state.SkipWithError("no playback");
        CorePlay& c = e.engine;
        std::mt19937 random(20);
        std::uniform_int_distribution<int> picture(0, 19 * kFps - 1);
        std::vector<double> ours, theirs, ratios;
        for (int i = 0; i < 50; ++i) {
            const int n = picture(random);
            const int64_t targetMs = int64_t{n} * 1000 / kFps;
            // Nothing cached, the decoder fresh: as the first seek into a group is.
            c.m_StepCache.clear();
            c.m_nStepDecodedTo = -1;
            ours.push_back(e.Timed([&] { return c.SeekExact(targetMs); }));
            theirs.push_back(FfmpegSeekMs(mp4, double(targetMs) / 1000));
            ratios.push_back(ours.back() / std::max(theirs.back(), 0.01));
        }
        state.SetIterationTime(1);
        state.counters["ours_median_ms"] = Percentile(ours, 0.5);
        state.counters["ffmpeg_median_ms"] = Percentile(theirs, 0.5);
        state.counters["ratio_of_medians"] =
            Percentile(ours, 0.5) / Percentile(theirs, 0.5);  // goal: at most 1.2
        state.counters["ratio_median"] = Percentile(ratios, 0.5);
    }
}
BENCHMARK(BM_ExactSeekVsFfmpeg1080p)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// CPU per second of 10 s of 1x playback, for one way of drawing (arg: 0 unzoomed, 1 4x
// nearest, 2 smooth unzoomed, 3 smooth 4x).
void BM_ZoomedPlaybackCpu1080p(benchmark::State& state) {
    const fixtures::Recording* rec = Hd();
    if (!rec) return state.SkipWithError("no recording");
    const int mode = int(state.range(0));
    for (auto _ : state) {
        Engine e(rec->path);
        if (mode == 1 || mode == 3) e.canvas.m_rcSource.Store({720, 405, 480, 270});
        e.canvas.m_bSmooth = mode >= 2;
        if (!e.Start(false)) return state.SkipWithError("no playback");
        const double cpu = CpuSeconds();
        const auto start = SteadyClock::now();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        const double wall = std::chrono::duration<double>(SteadyClock::now() - start).count();
        state.SetIterationTime(wall);
        state.counters["cpu_ms_per_s"] = (CpuSeconds() - cpu) / wall * 1000;
    }
}
BENCHMARK(BM_ZoomedPlaybackCpu1080p)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
