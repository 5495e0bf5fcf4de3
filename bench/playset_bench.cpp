// SPDX-License-Identifier: GPL-2.0-or-later
// Hand-over between the recordings of a set, in the real main window, against the targets:
// - every hand-over shows the next recording's first picture within 40 ms of where its
//   timestamp puts it (one picture interval after the last picture of the one before),
//   read on screen from the pictures' frame-number bar code;
// - no "播放完毕" before the end of the set;
// - memory flat over the run (VmRSS after the first hand-over and at the end).
// The set: one recording of --seconds at --size with its sound, copied --count times into a
// folder of consecutive names (YYYY-MM-DD/hh/mm.ss.264), dropped on the window.
//
//   DISPLAY=:N build/bench/playset_bench [--count 20] [--seconds 30] [--size 1920x1080]
//   (the soak's memory rule: --count 200 --seconds 2 --size 320x240)

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "support/DialogTesting.h"
#include "support/FrameCode.h"

namespace {

using namespace dialogtest;

constexpr int64_t kPictureMs = 40;  // 25 pictures a second
constexpr int64_t kTargetLateMs = 40;

struct Options {
    int count = 20;
    double seconds = 30;
    int width = 1920, height = 1080;
};

Options Parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--count")) o.count = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--seconds")) o.seconds = std::atof(argv[i + 1]);
        if (!std::strcmp(argv[i], "--size"))
            std::sscanf(argv[i + 1], "%dx%d", &o.width, &o.height);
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

    CZentropDlg dlg;
    g_pMainDlg = &dlg;
    if (!dlg.CreateModeless()) return 1;
    win::PumpPending();
    std::mutex mutex;
    std::vector<Seen> seen;
    win::SetPresentObserver([&](win::Window&, const win::PixelReader& at) {
        const Rect c = g_Canvas.WindowRect();
        const int n = FrameNumberIn([&](int x, int y) { return at(c.x + x, c.y + y); }, c.width,
                                    c.height);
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
    for (size_t i = 1; i < seen.size(); ++i) {
        if (seen[i].number >= seen[i - 1].number) continue;
        const int64_t late = seen[i].ms - seen[i - 1].ms - kPictureMs;
        std::printf("hand-over %2d: picture %d -> %d, %+" PRId64 " ms\n", ++handOvers,
                    seen[i - 1].number, seen[i].number, late);
        worst = std::max(worst, late);
    }
    std::printf("\n%d recordings of %.0f s at %dx%d: %d hand-overs of %d, the latest %+" PRId64
                " ms beyond the picture interval (target <= %" PRId64 " ms) %s\n",
                o.count, o.seconds, o.width, o.height, handOvers, o.count - 1, worst,
                kTargetLateMs,
                handOvers == o.count - 1 && worst <= kTargetLateMs ? "MET" : "MISSED");
    std::printf("boxes before the end of the set: %zu (target 0) %s\n", boxesBeforeEnd,
                boxesBeforeEnd == 0 ? "MET" : "MISSED");
    std::printf("VmRSS after the first hand-over %ld kB, at the end %ld kB (%+.1f %%)\n", rssFirst,
                rssLast, rssFirst > 0 ? 100.0 * double(rssLast - rssFirst) / double(rssFirst) : 0.0);
    dlg.ReleaseEngine();
    dlg.Destroy();
    g_pMainDlg = nullptr;
    win::Shutdown();
    return 0;
}
