// SPDX-License-Identifier: GPL-2.0-or-later
// Allocation calls per second of playback: a recording dropped on the real main window
// (real engine, timer, sound on SDL's dummy device, canvas and renderer), played at 1x and
// at 5x, with a jump forward and one back while it is counted. Every allocation of the
// process is counted (tests/support/counting), the libraries' too; the figures are per wall
// second of playback, after 1.5 s of settling: calls, KiB asked for, and calls of 4 KiB or
// more.
//
//   build/bench/churn_bench [seconds per run, default 8] [rounds, default 3] [run 1-4, default
//   all of them]
//
// churn_trace plays the same runs without counting, for heaptrack, which counts them
// itself with their call sites (the counting's own entry points would hide them):
//   heaptrack --record-only -o DIR/churn build/bench/churn_trace [seconds] [rounds]
//   heaptrack_print -f DIR/churn.zst -n 40 ...

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/CorePlay.h"
#include "platform/Clock.h"
#include "platform/window/Ui.h"
#include "support/Fixtures.h"
#include "support/WindowTesting.h"
#include "support/counting/CountedAllocations.h"
#include "ui/ZentropApp.h"
#include "ui/ZentropDlg.h"

namespace win = platform::window;

namespace {

constexpr int kWindowWidth = 1290, kWindowHeight = 870;
constexpr double kSettleSeconds = 1.5;

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void Pump(double seconds) {
    const double end = Now() + seconds;
    win::RunUntil([&] { return Now() > end; });
}

struct Scenario {
    const char* name;
    const fixtures::Recording* rec;
    int speed;
};

struct Figure {
    double calls = 0;  // per second
    double kib = 0;    // KiB asked for per second
    double large = 0;  // calls of counted::kLargeBlock bytes or more, per second
};

// One run: drop, settle, speed up by the faster key, then count for `seconds` with a
// jump forward at a third and one back at two thirds (the arrow keys' commands).
Figure PlayCounted(CZentropDlg& dlg, const Scenario& s, double seconds) {
    const uint32_t id = win::SdlWindowId(dlg);
    wintest::PushDrop(id, {s.rec->path});
    Pump(kSettleSeconds / 2);
    for (int speed = 1; speed < s.speed; ++speed) wintest::PushKey(id, win::kKeyUp);
    Pump(kSettleSeconds / 2);
    Figure figure;
    if (!dlg.m_pCorePlay) {
        std::fprintf(stderr, "%s: the recording did not start\n", s.name);
        return figure;
    }
    const counted::Allocations a = counted::Now();
    const double t0 = Now();
    Pump(seconds / 3);
    wintest::PushKey(id, win::kKeyRight);
    Pump(seconds / 3);
    wintest::PushKey(id, win::kKeyLeft);
    Pump(seconds / 3);
    const double wall = Now() - t0;
    const counted::Allocations b = counted::Now();
    figure.calls = double(b.calls - a.calls) / wall;
    figure.kib = double(b.bytes - a.bytes) / 1024 / wall;
    figure.large = double(b.largeCalls - a.largeCalls) / wall;
    dlg.ReleaseEngine();
    Pump(0.3);
    return figure;
}

const fixtures::Recording* MakeStream(int width, int height, double seconds) {
    fixtures::RecordingOptions options;
    options.width = width;
    options.height = height;
    options.seconds = seconds;
    options.videoSource = "testsrc2";
    return fixtures::MakeRecording(options);
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    platform::SetLogSink([](std::string_view) {});
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 8;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const size_t only = argc > 3 ? size_t(std::atoi(argv[3])) : 0;  // 0: every run
    // Long enough for the settling, the measured time and the jump forward at five times.
    const double length = (seconds + kSettleSeconds) * 5 + 15;
    const fixtures::Recording* small = MakeStream(320, 240, length);
    const fixtures::Recording* full = MakeStream(1920, 1080, length);
    if (!small || !full) {
        std::fprintf(stderr, "could not make the recordings (is ffmpeg installed?)\n");
        return 1;
    }
    if (!win::Init()) {
        std::fprintf(stderr, "no X display (DISPLAY=%s)\n", std::getenv("DISPLAY"));
        return 1;
    }
    const Scenario scenarios[] = {
        {"320x240 25 fps, 8 kHz sound, 1x", small, 1},
        {"320x240 25 fps, 5x", small, 5},
        {"1920x1080 25 fps, 8 kHz sound, 1x", full, 1},
        {"1920x1080 25 fps, 5x", full, 5},
    };
    std::vector<std::vector<Figure>> figures(std::size(scenarios));
    {
        CZentropDlg dlg;
        g_pMainDlg = &dlg;
        if (!dlg.CreateModeless()) return 1;
        dlg.SetWindowPos({0, 0, kWindowWidth, kWindowHeight});
        win::PumpPending();
        for (int round = 0; round < rounds; ++round) {
            for (size_t i = 0; i < std::size(scenarios); ++i) {
                if (only == 0 || only == i + 1)
                    figures[i].push_back(PlayCounted(dlg, scenarios[i], seconds));
            }
            std::fprintf(stderr, "round %d done\n", round + 1);
        }
        dlg.ReleaseEngine();
        dlg.Destroy();
        g_pMainDlg = nullptr;
    }
    win::Shutdown();
    if (!counted::Counting()) return 0;
    std::printf("%-36s %10s %10s %10s\n", "per second of playback (medians)", "calls", "KiB",
                ">= 4 KiB");
    for (size_t i = 0; i < std::size(scenarios); ++i) {
        if (figures[i].empty()) continue;
        std::vector<double> calls, kib, large;
        for (const Figure& f : figures[i]) {
            calls.push_back(f.calls);
            kib.push_back(f.kib);
            large.push_back(f.large);
        }
        std::printf("%-36s %10.0f %10.0f %10.1f\n", scenarios[i].name, Median(calls), Median(kib),
                    Median(large));
    }
    return 0;
}
