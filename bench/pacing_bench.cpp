// SPDX-License-Identifier: GPL-2.0-or-later
// Pace of playback at every speed step in the real main window: a recording dropped on the
// dialog plays through the real engine, timer, clock and canvas under X, and for each speed
// 1..5 this measures over a window of wall-clock time
// - the position's pace: the timestamps of the released pictures against the wall clock,
//   as a ratio to the chosen speed (least squares slope; 1.000 is exact), and the worst
//   distance of a picture from that line;
// - pictures drawn per second;
// - CPU time of the whole process per second (reader, timer, sound, window).
//
//   bench/pacing_bench.sh [build dir]   (2 cores with taskset, then all; Xvfb if needed)
//   build/bench/pacing_bench [--streams LIST] [--speeds DIGITS] [--json FILE] [seconds per step,
//   default 6]
//       [repeats, default 2]
//
// --streams plays only the named streams (comma separated: 720p25, 720p30, 1080p25);
// --speeds plays only the speeds named by digits (e.g. 15 for 1 and 5);
// --json also writes every step's figures to FILE.
// --hover MS moves the pointer over the position slider every MS milliseconds while each
// step is measured, back and forth over the seconds, and reports how long the slider's
// picture took to show after each move (decoded, or from the cache of key pictures).
//
// Recordings: testsrc2 at 1280x720 25 fps, 1280x720 30 fps and 1920x1080 25 fps without
// sound, made once with the test fixtures (cached under the build tree). The window is
// 1280x720 (canvas 1013x570), drawn with SDL's software renderer as the window tests do.

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/window/Ui.h"
#include "support/Fixtures.h"
#include "support/WindowTesting.h"
#include "ui/Canvas.h"
#include "ui/ZentropApp.h"
#include "ui/ZentropDlg.h"

namespace win = platform::window;

namespace {

using SteadyClock = std::chrono::steady_clock;

double Now() {
    return std::chrono::duration<double>(SteadyClock::now().time_since_epoch()).count();
}

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The main dialog, noting for every video record the reader reads the release of the
// picture before it (its timestamp is then the engine's last video timestamp), and every
// picture drawn.
class MeasuredDlg : public CZentropDlg {
public:
    struct Release {
        double wall;
        int32_t timestamp;
    };

    void SetCurTimeText(const std::string& text) override {
        if (measuring && m_pCorePlay) {
            std::lock_guard lock(mutex);
            releases.push_back({Now(), m_pCorePlay->m_nLastVideoTs});
        }
        CZentropDlg::SetCurTimeText(text);
    }
    platform::CanvasTarget* Canvas() override {
        if (measuring) ++drawn;
        return CZentropDlg::Canvas();
    }

    std::atomic<bool> measuring{false};
    std::atomic<int> drawn{0};
    std::mutex mutex;
    std::vector<Release> releases;  // under mutex
};

struct StepResult {
    double paceRatio;    // measured pace / chosen speed
    double worstMs;      // largest distance of a release from the fitted line
    double drawnPerSec;  // pictures drawn per second
    double cpuPerSec;    // CPU seconds per second
};

// Least-squares line of timestamp (ms) over wall time (s) of releases; the pace is its
// slope in recorded milliseconds per wall millisecond.
StepResult Evaluate(const std::vector<MeasuredDlg::Release>& r, int speed, double seconds,
                    int drawn, double cpu) {
    StepResult out{0, 0, drawn / seconds, cpu / seconds};
    if (r.size() < 3) return out;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    const double x0 = r.front().wall, y0 = r.front().timestamp;
    for (const auto& e : r) {
        const double x = (e.wall - x0) * 1000, y = e.timestamp - y0;
        sx += x, sy += y, sxx += x * x, sxy += x * y;
    }
    const double n = double(r.size());
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    const double icpt = (sy - slope * sx) / n;
    for (const auto& e : r) {
        const double x = (e.wall - x0) * 1000, y = e.timestamp - y0;
        out.worstMs = std::max(out.worstMs, std::abs(y - (slope * x + icpt)) / slope);
    }
    out.paceRatio = slope / speed;
    return out;
}

// The time from a move of the pointer over the slider to the picture of that second on
// screen, in ms; decoded: the second's key picture was not shown before.
struct HoverLatencies {
    std::vector<double> decoded, cached, missed;  // missed: the seconds
};
HoverLatencies g_hover;
int g_hoverMs = 0;

// The dialog's client point over the slider where a press would choose second.
win::Point OverSecond(MeasuredDlg& dlg, int second) {
    const win::Rect slider = dlg.m_sldPosition.WindowRect();
    int32_t x = 0;
    while (x + 1 < slider.width && dlg.m_sldPosition.PosAt(x) < second) ++x;
    return {slider.x + x, slider.y + slider.height / 2};
}

// Pumps the loop for seconds, moving the pointer to another second every g_hoverMs.
void HoverPump(MeasuredDlg& dlg, double seconds) {
    const double end = Now() + seconds;
    const int last = std::max(dlg.m_sldPosition.Max(), 1);
    std::vector<bool> shown(size_t(last) + 1, false);
    for (int k = 0; Now() < end; ++k) {
        // Back and forth: 0, 1, ... last, last - 1, ... 0, ...
        const int phase = k % (2 * last);
        const int second = phase <= last ? phase : 2 * last - phase;
        const win::Point at = OverSecond(dlg, second);
        const double moved = Now(), tick = moved + g_hoverMs / 1000.0;
        wintest::PushMotion(win::SdlWindowId(dlg), at.x, at.y);
        win::RunUntil([&] { return dlg.m_SliderPicture.HasPictureOf(second) || Now() > tick; });
        const double ms = (Now() - moved) * 1000;
        if (!dlg.m_SliderPicture.HasPictureOf(second))
            g_hover.missed.push_back(second);
        else
            (shown[size_t(second)] ? g_hover.cached : g_hover.decoded).push_back(ms);
        shown[size_t(second)] = true;
        win::RunUntil([&] { return Now() > tick; });
    }
}

bool Pump(double seconds) {
    const double end = Now() + seconds;
    win::RunUntil([&] { return Now() > end; });
    return true;
}

StepResult MeasureStep(MeasuredDlg& dlg, const std::string& path, int speed, double seconds) {
    wintest::PushDrop(win::SdlWindowId(dlg), {path});
    win::PumpPending();
    if (!dlg.m_pCorePlay) return {};
    dlg.m_pCorePlay->m_SpeedFlag = speed;
    Pump(1.0);  // past the start and the speed change
    {
        std::lock_guard lock(dlg.mutex);
        dlg.releases.clear();
    }
    dlg.drawn = 0;
    const double cpu0 = CpuSeconds(), wall0 = Now();
    dlg.measuring = true;
    if (g_hoverMs > 0)
        HoverPump(dlg, seconds);
    else
        Pump(seconds);
    dlg.measuring = false;
    const double wall = Now() - wall0, cpu = CpuSeconds() - cpu0;
    std::vector<MeasuredDlg::Release> releases;
    {
        std::lock_guard lock(dlg.mutex);
        releases = dlg.releases;
    }
    const StepResult result = Evaluate(releases, speed, wall, dlg.drawn, cpu);
    dlg.ReleaseEngine();
    return result;
}

const fixtures::Recording* MakeStream(int width, int height, int fps, double seconds) {
    fixtures::RecordingOptions options;
    options.width = width;
    options.height = height;
    options.fps = fps;
    options.gop = fps;
    options.seconds = seconds;
    options.videoSource = "testsrc2";  // moving, textured: closer to a camera than bars
    // Without sound: at speed 1 with sound the pictures follow the sound device's clock
    // (SDL's dummy driver runs about 2 % slow); sync_bench measures that.
    options.audio = false;
    return fixtures::MakeRecording(options);
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Stream {
    const char* name;
    int width, height, fps;
};

// One step's medians and ranges, for --json.
struct StepLine {
    std::string stream;
    int speed;
    double pace, paceMin, paceMax, worstMs, drawn, cpu;
};

bool WriteJson(const std::string& path, double seconds, int repeats,
               const std::vector<StepLine>& lines) {
    std::ofstream out(path);
    out << "{\"cores\": " << std::thread::hardware_concurrency() << ", \"seconds\": " << seconds
        << ", \"repeats\": " << repeats << ", \"steps\": [";
    for (size_t i = 0; i < lines.size(); ++i) {
        const StepLine& l = lines[i];
        out << (i ? ",\n" : "\n") << "  {\"stream\": \"" << l.stream << "\", \"speed\": " << l.speed
            << ", \"pace\": " << l.pace << ", \"pace_min\": " << l.paceMin
            << ", \"pace_max\": " << l.paceMax << ", \"worst_ms\": " << l.worstMs
            << ", \"drawn_per_s\": " << l.drawn << ", \"cpu_ms_per_s\": " << l.cpu << "}";
    }
    out << "\n]}\n";
    return bool(out);
}

}  // namespace

int main(int argc, char** argv) {
    const Stream all[] = {
        {"720p25", 1280, 720, 25}, {"720p30", 1280, 720, 30}, {"1080p25", 1920, 1080, 25}};
    std::vector<Stream> streams(std::begin(all), std::end(all));
    std::string jsonPath;
    std::string onlySpeeds = "12345";
    int arg = 1;
    for (; arg + 1 < argc && std::strncmp(argv[arg], "--", 2) == 0; arg += 2) {
        if (std::strcmp(argv[arg], "--json") == 0) {
            jsonPath = argv[arg + 1];
        } else if (std::strcmp(argv[arg], "--hover") == 0) {
            g_hoverMs = std::max(std::atoi(argv[arg + 1]), 1);
        } else if (std::strcmp(argv[arg], "--speeds") == 0) {
            onlySpeeds = argv[arg + 1];
        } else if (std::strcmp(argv[arg], "--streams") == 0) {
            streams.clear();
            std::istringstream list(argv[arg + 1]);
            std::string name;
            while (std::getline(list, name, ','))
                for (const Stream& s : all)
                    if (name == s.name) streams.push_back(s);
        } else {
            break;
        }
    }
    if (streams.empty() || (arg < argc && std::strncmp(argv[arg], "--", 2) == 0)) {
        std::fprintf(stderr, "unknown option or stream: %s\n", argv[arg]);
        return 2;
    }
    const double seconds = argc > arg ? std::atof(argv[arg]) : 6;
    const int repeats = argc > arg + 1 ? std::atoi(argv[arg + 1]) : 2;
    platform::SetLogSink([](std::string_view) {});  // the engine's lines are noise here
    std::vector<StepLine> lines;
    // Long enough for the settling second and the window at five times.
    const double recordingSeconds = (seconds + 2) * 5;
    std::vector<const fixtures::Recording*> recordings;
    for (const Stream& s : streams) {
        const fixtures::Recording* rec = MakeStream(s.width, s.height, s.fps, recordingSeconds);
        if (!rec) {
            std::fprintf(stderr, "could not make the %s recording\n", s.name);
            return 1;
        }
        recordings.push_back(rec);
    }
    if (!wintest::InitWindows()) return 1;
    std::printf("cores %u, %.0f s per step, %d repeats; median [min .. max] of the repeats\n",
                std::thread::hardware_concurrency(), seconds, repeats);
    std::printf("%-8s %5s  %-26s %-14s %-18s %-18s\n", "stream", "speed", "pace / speed",
                "worst ms", "drawn / s", "CPU ms / s");
    {
        MeasuredDlg dlg;
        g_pMainDlg = &dlg;
        if (!dlg.CreateModeless()) return 1;
        dlg.SetWindowPos({0, 0, 1280, 720});
        win::PumpPending();
        for (size_t i = 0; i < recordings.size(); ++i) {
            for (int speed = 1; speed <= 5; ++speed) {
                if (onlySpeeds.find(char('0' + speed)) == std::string::npos) continue;
                std::vector<double> pace, worst, drawn, cpu;
                for (int k = 0; k < repeats; ++k) {
                    const StepResult r = MeasureStep(dlg, recordings[i]->path, speed, seconds);
                    pace.push_back(r.paceRatio);
                    worst.push_back(r.worstMs);
                    drawn.push_back(r.drawnPerSec);
                    cpu.push_back(r.cpuPerSec * 1000);
                }
                const auto [pmin, pmax] = std::minmax_element(pace.begin(), pace.end());
                const auto [cmin, cmax] = std::minmax_element(cpu.begin(), cpu.end());
                std::printf(
                    "%-8s %5d  %.4f [%.4f .. %.4f]   %6.1f %6.1f [%5.1f .. %5.1f]   %5.0f "
                    "[%4.0f .. %4.0f]\n",
                    streams[i].name, speed, Median(pace), *pmin, *pmax, Median(worst),
                    Median(drawn), *std::min_element(drawn.begin(), drawn.end()),
                    *std::max_element(drawn.begin(), drawn.end()), Median(cpu), *cmin, *cmax);
                std::fflush(stdout);
                lines.push_back({streams[i].name, speed, Median(pace), *pmin, *pmax, Median(worst),
                                 Median(drawn), Median(cpu)});
            }
        }
        dlg.ReleaseEngine();
        dlg.Destroy();
        g_pMainDlg = nullptr;
    }
    win::Shutdown();
    if (g_hoverMs > 0) {
        const auto show = [](const char* what, const std::vector<double>& v) {
            if (v.empty()) return std::printf("hover: %s: none\n", what), void();
            std::printf("hover: %s: median %.1f ms, max %.1f ms (%zu moves)\n", what, Median(v),
                        *std::max_element(v.begin(), v.end()), v.size());
        };
        std::printf("hover: the pointer moved over the slider every %d ms\n", g_hoverMs);
        show("picture after a move, decoded", g_hover.decoded);
        show("picture after a move, from the cache", g_hover.cached);
        std::printf("hover: moves whose picture did not come within %d ms: %zu (seconds", g_hoverMs,
                    g_hover.missed.size());
        for (const double second : g_hover.missed) std::printf(" %.0f", second);
        std::printf(")\n");
    }
    if (!jsonPath.empty() && !WriteJson(jsonPath, seconds, repeats, lines)) return 1;
    return 0;
}
