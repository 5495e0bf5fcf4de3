// SPDX-License-Identifier: GPL-2.0-or-later
// How long the real player takes to paint again what an expose uncovered, over a zoomed
// full-screen picture that plays: the storm's answer check (a small window of its own put
// over the player and taken away, the square painted again within 1 s), here many times,
// with the quantiles of the time. Run it on the sanitizer trees, alone and under load
// (taskset), to see how far a tree is from the storm's bound.
//
//   DISPLAY=:N <tree>/bench/repaint_bench [--samples N] [--size WxH] [--zoom NOTCHES]

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "storm/Storm.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"

namespace {

struct Settings {
    int samples = 200;
    int width = 1920, height = 1080;
    int zoom = 5;  // wheel notches over the picture
    bool ok = true;
};

Settings Parse(int argc, char** argv) {
    Settings s;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i], value = argv[i + 1];
        if (arg == "--samples") {
            s.samples = std::max(1, std::atoi(value.c_str()));
        } else if (arg == "--size") {
            s.ok = s.ok && std::sscanf(value.c_str(), "%dx%d", &s.width, &s.height) == 2;
        } else if (arg == "--zoom") {
            s.zoom = std::max(0, std::atoi(value.c_str()));
        } else {
            s.ok = false;
        }
    }
    if (argc % 2 == 0) s.ok = false;
    return s;
}

// The player on a playing recording, its picture full screen and zoomed in; false when a
// step did not happen.
bool FullScreenAndZoomed(storm::Storm& s, storm::XSession& x, const std::string& recording,
                         int zoom) {
    if (!desktop::WaitUntil([&] { return s.Main().has_value(); }, 30000)) return false;
    s.Activate(s.Main()->id);
    storm::Storm::Sleep(1000);
    const storm::ManagedWindow main = *s.Main();
    x.Drop(main.id, {main.client.x + main.client.width / 2, main.client.y + 200}, {recording});
    storm::Storm::Sleep(3000);
    const desktop::Geometry c = s.Layout().Canvas();
    const desktop::Point middle{c.x + c.width / 2, c.y + c.height / 2};
    x.Click(middle);
    storm::Storm::Sleep(60);
    x.Click(middle);
    if (!desktop::WaitUntil([&] { return s.FullScreenCanvas().has_value(); }, 10000)) return false;
    storm::Storm::Sleep(1000);
    const desktop::Point screen = x.ScreenSize();
    x.MoveTo({screen.x / 2, screen.y / 2});
    for (int i = 0; i < zoom; ++i) {
        x.Button(4, true);
        x.Button(4, false);
    }
    storm::Storm::Sleep(1000);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const Settings settings = Parse(argc, argv);
    if (!settings.ok) {
        std::fputs("usage: repaint_bench [--samples N] [--size WxH] [--zoom NOTCHES]\n", stderr);
        return 2;
    }
    fixtures::RecordingOptions o;
    o.width = settings.width, o.height = settings.height, o.seconds = 60, o.gop = 50;
    o.videoSource = "testsrc2";
    const fixtures::Recording* recording = fixtures::MakeRecording(o);
    if (!recording) return 3;
    TempDir dir;
    const auto started = storm::StartThisTreesPlayer(dir.File("output"));
    storm::PlayerProcess& player = *started;
    storm::XSession x;
    storm::StormFiles nothingDropped;
    storm::Storm s(storm::Options{}, x, player, nothingDropped);
    if (!x.Ok() || !FullScreenAndZoomed(s, x, recording->path, settings.zoom)) {
        std::fprintf(stderr, "repaint_bench: the player's picture did not go full screen\n");
        return 3;
    }
    std::vector<int64_t> ms;
    int late = 0;
    const desktop::Point screen = x.ScreenSize();
    for (int i = 0; i < settings.samples; ++i) {
        // Spread over the picture, clear of the edges.
        const desktop::Point p{100 + (i * 97) % (screen.x - 200),
                               100 + (i * 53) % (screen.y - 200)};
        std::string why;
        const int64_t start = platform::MonotonicMs();
        if (!x.ExposeRepaints(p, 5000, why)) ++late;
        ms.push_back(platform::MonotonicMs() - start);
        storm::Storm::Sleep(20);
    }
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) {
        return static_cast<long long>(ms[std::min(ms.size() - 1, size_t(q * double(ms.size())))]);
    };
    const long over = std::count_if(ms.begin(), ms.end(), [](int64_t v) { return v > 1000; });
    std::printf(
        "repaint after an expose, %dx%d full screen, %d notches of zoom, %zu samples: median %lld "
        "ms, p90 %lld, p99 %lld, max %lld; over 1 s: %ld; not within 5 s: %d; player %s\n",
        settings.width, settings.height, settings.zoom, ms.size(), at(0.5), at(0.9), at(0.99),
        static_cast<long long>(ms.back()), over, late, player.Running() ? "running" : "gone");
    return player.Running() ? 0 : 1;
}
