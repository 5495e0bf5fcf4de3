// SPDX-License-Identifier: GPL-2.0-or-later
// Speed of the video path:
// - unpaced decode + convert + stretch of a 1920x1080 H.264 recording into a 1280x720
//   rectangle, without (/0) and with (/1) the copy to the window surface, against
//   `ffmpeg -threads 1 -i <same stream> -f null -` (decoding only) in the same run;
// - real-time playback of a 1280x720, 25 fps recording at speed 1 through the real engine,
//   timer and clock: CPU time per second of playback (the whole process: reader, timer,
//   sound threads), the release jitter (|actual - scheduled| of each release tick), the
//   display jitter (the same at the moment the picture is drawn, after decoding), and, when
//   an X display is there, the CPU time of `ffplay -an` showing the same stream in a
//   1280x720 window.
//
//   bench/video_vs_ffmpeg.sh [build dir]     (starts Xvfb when there is no display)

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/CorePlay.h"
#include "engine/NullWindow.h"
#include "platform/Clock.h"
#include "platform/Surface.h"
#include "platform/Sync.h"
#include "support/Fixtures.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

double SecondsSince(SteadyClock::time_point start) {
    return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

double CpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The canvas as the window layer makes it: both surfaces at the screen size.
struct ScreenCanvas : platform::CanvasTarget {
    explicit ScreenCanvas(platform::Rect video) {
        m_hMemDC.Create(1920, 1080);
        m_hDC.Create(1920, 1080);
        m_rcVideo.Store(video);
    }
};

// A window that does nothing but note when each picture is drawn.
class BenchWindow : public NullWindow {
public:
    explicit BenchWindow(platform::CanvasTarget* canvas) : NullWindow(canvas) {
        drawTimes.reserve(100000);
    }
    platform::CanvasTarget* Canvas() override {
        if (recordDraws) drawTimes.push_back(SteadyClock::now());
        return NullWindow::Canvas();
    }

    bool recordDraws = false;
    std::vector<SteadyClock::time_point> drawTimes;  // PlayThread only while it runs
};

const fixtures::Recording* MakeStream(int width, int height, double seconds) {
    fixtures::RecordingOptions options;
    options.width = width;
    options.height = height;
    options.seconds = seconds;
    options.videoSource = "testsrc2";  // moving, textured: closer to a camera than bars
    options.audio = false;
    return fixtures::MakeRecording(options);
}

std::vector<tools::AccessUnit> Units(const fixtures::Recording& rec) {
    const auto bytes = tools::ReadWholeFile(rec.h264Path);
    const auto stream = bytes ? tools::SplitH264(*bytes) : std::nullopt;
    return stream ? stream->units : std::vector<tools::AccessUnit>{};
}

// ffmpeg's own timing of its run (-benchmark: "rtime=<s>"), start-up excluded.
double FfmpegDecodeSeconds(const std::string& h264Path) {
    const std::string log = fixtures::ProcessTempDir() + "/ffmpeg-bench.log";
    if (fixtures::RunProgram({"ffmpeg", "-nostdin", "-hide_banner", "-benchmark", "-threads", "1",
                              "-i", h264Path, "-f", "null", "-"},
                             log) != 0)
        return -1;
    const auto text = tools::ReadWholeFile(log);
    if (!text) return -1;
    const std::string s(text->begin(), text->end());
    const size_t at = s.rfind("rtime=");
    return at == std::string::npos ? -1 : std::atof(s.c_str() + at + 6);
}

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    const size_t i = std::min(values.size() - 1, size_t(std::ceil(p * double(values.size())) - 1));
    return values[i];
}

// Unpaced: every picture decoded, converted, stretched (and copied to the window surface
// with the argument 1), as fast as it goes; ffmpeg decodes the same stream on one thread in
// the same iteration.
void BM_VideoPathVsFfmpeg1080pTo720p(benchmark::State& state) {
    const fixtures::Recording* rec = MakeStream(1920, 1080, 10);
    const std::vector<tools::AccessUnit> units =
        rec ? Units(*rec) : std::vector<tools::AccessUnit>{};
    if (units.empty()) {
        state.SkipWithError("no 1080p stream (is ffmpeg installed?)");
        return;
    }
    ScreenCanvas canvas({0, 0, 1280, 720});
    if (state.range(0) == 0) canvas.m_hDC.Create(0, 0);  // an empty window surface: no copy
    double bestOurs = 1e9, bestFfmpeg = 1e9;
    for (auto _ : state) {
        BenchWindow window(&canvas);
        CorePlay engine(window);
        engine.m_nWidth = 1920;
        engine.m_nHeight = 1080;
        if (engine.H264_Init() != 1) {
            state.SkipWithError("decoder set-up failed");
            return;
        }
        engine.m_bmi.bmiHeader = {40, 1920, -1080, 1, 24, 0, 0, 3000, 3000, 0, 0};
        const auto start = SteadyClock::now();
        for (const tools::AccessUnit& unit : units)
            engine.ShowFrame(unit.data.data(), int(unit.data.size()));
        const double ours = SecondsSince(start);
        state.SetIterationTime(ours);
        engine.Close();
        bestOurs = std::min(bestOurs, ours);
        const double ffmpeg = FfmpegDecodeSeconds(rec->h264Path);
        if (ffmpeg > 0) bestFfmpeg = std::min(bestFfmpeg, ffmpeg);
    }
    const double frames = double(units.size());
    state.counters["fps"] = frames / bestOurs;
    state.counters["ffmpeg_fps"] = frames / bestFfmpeg;
    state.counters["ratio"] = bestFfmpeg / bestOurs;  // goal: at least 0.8
}
BENCHMARK(BM_VideoPathVsFfmpeg1080pTo720p)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// The release ticks, seen through the pacing clock: TimerProc reads it first on every
// tick, and m_tmBase (written only by TimerProc) moves exactly when a tick releases.
struct TickLog {
    CorePlay* engine = nullptr;
    int64_t lastBase = 0;
    SteadyClock::time_point lastTick;
    std::vector<SteadyClock::time_point> releases;
};
TickLog g_ticks;

int64_t LoggingClock() {
    const SteadyClock::time_point now = SteadyClock::now();
    if (g_ticks.engine->m_tmBase != g_ticks.lastBase && g_ticks.lastTick.time_since_epoch().count())
        g_ticks.releases.push_back(g_ticks.lastTick);
    g_ticks.lastBase = g_ticks.engine->m_tmBase;
    g_ticks.lastTick = now;
    return platform::MonotonicMs();
}

std::vector<double> JitterMs(const std::vector<SteadyClock::time_point>& times,
                             const std::vector<int32_t>& timestamps) {
    std::vector<double> jitter;
    for (size_t k = 0; k < times.size() && k < timestamps.size(); ++k) {
        const double actual =
            std::chrono::duration<double, std::milli>(times[k] - times[0]).count();
        jitter.push_back(std::abs(actual - double(timestamps[k] - timestamps[0])));
    }
    return jitter;
}

// ffplay showing the same stream in a 1280x720 window: CPU seconds per second, or -1.
double FfplayCpuPerSecond(const std::string& h264Path) {
    if (!std::getenv("DISPLAY")) return -1;
    const double cpu = CpuSeconds(RUSAGE_CHILDREN);
    const auto start = SteadyClock::now();
    if (fixtures::RunProgram({"ffplay", "-hide_banner", "-loglevel", "error", "-an", "-autoexit",
                              "-x", "1280", "-y", "720", "-f", "h264", "-framerate", "25",
                              h264Path}) != 0)
        return -1;
    return (CpuSeconds(RUSAGE_CHILDREN) - cpu) / SecondsSince(start);
}

void BM_RealTimePlayback720p25(benchmark::State& state) {
    const fixtures::Recording* rec = MakeStream(1280, 720, 20);
    if (!rec) {
        state.SkipWithError("no 720p recording (is ffmpeg installed?)");
        return;
    }
    std::vector<int32_t> timestamps;
    for (const auto& r : rec->VideoRecords()) timestamps.push_back(r.nTimestamp);
    ScreenCanvas canvas({0, 0, 1280, 720});
    for (auto _ : state) {
        BenchWindow window(&canvas);
        CorePlay engine(window);
        engine.m_strFileName = rec->path;
        g_ticks = {};
        g_ticks.engine = &engine;
        g_ticks.releases.reserve(timestamps.size() + 16);
        engine.m_pfnPacingClock = LoggingClock;
        window.recordDraws = true;
        const double cpu = CpuSeconds(RUSAGE_SELF);
        const auto start = SteadyClock::now();
        if (engine.Play() != 1) {
            state.SkipWithError("Play failed");
            return;
        }
        while (engine.m_hWaitPlayThread.ExitCode() == platform::kStillActive) platform::SleepMs(50);
        const double seconds = SecondsSince(start);
        const double cpuPerSecond = (CpuSeconds(RUSAGE_SELF) - cpu) / seconds;
        engine.Close();
        state.SetIterationTime(seconds);

        const std::vector<double> release = JitterMs(g_ticks.releases, timestamps);
        const std::vector<double> draw = JitterMs(window.drawTimes, timestamps);
        state.counters["pictures"] = double(window.drawTimes.size());
        state.counters["cpu_ms_per_s"] = cpuPerSecond * 1000;
        state.counters["release_p50_ms"] = Percentile(release, 0.50);
        state.counters["release_p99_ms"] = Percentile(release, 0.99);  // goal: at most 10
        state.counters["draw_p50_ms"] = Percentile(draw, 0.50);
        state.counters["draw_p99_ms"] = Percentile(draw, 0.99);
        state.counters["ffplay_cpu_ms_per_s"] = FfplayCpuPerSecond(rec->h264Path) * 1000;
    }
}
BENCHMARK(BM_RealTimePlayback720p25)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
