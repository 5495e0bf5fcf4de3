// SPDX-License-Identifier: GPL-2.0-or-later
// Looking closely at a paused recording: steps forward and back, first and last picture,
// exact seeks, continuing from a stepped picture, the cache's bound. The recordings show
// their picture number as a bar code, and each picture on the canvas is checked against
// FFmpeg's own decoding of the same stream.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "engine/CorePlay.h"
#include "platform/AppDir.h"
#include "platform/SnapshotDir.h"
#include "support/EngineDriver.h"
#include "support/FakeWindow.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"

namespace {

using Bgr = std::vector<uint8_t>;

// Four seconds at 25 pictures per second, a key picture every second: pictures 0 ... 99,
// picture n at round(n * 40) ms, key pictures 0, 25, 50, 75.
const fixtures::Recording* Numbered(int width = 320, int height = 240, int gop = 25,
                                    double seconds = 4) {
    fixtures::RecordingOptions options;
    options.width = width;
    options.height = height;
    options.seconds = seconds;
    options.gop = gop;
    options.frameCode = true;
    options.audio = false;
    return fixtures::MakeRecording(options);
}

template <typename Pred>
bool Within(Pred pred, int ms = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The number a shown picture carries, from a row of its top half (its bars), -1 for none.
int NumberIn(const Bgr& row, int width) {
    int number = 0;
    for (int bar = 0; bar < fixtures::kFrameCodeBars; ++bar) {
        const int x = (2 * bar + 1) * width / (2 * fixtures::kFrameCodeBars);
        const uint8_t* p = &row[size_t(x) * 3];
        const int luma = (p[0] + p[1] + p[2]) / 3;
        if (luma > 40 && luma < 215) return -1;
        if (luma >= 215) number |= 1 << bar;
    }
    return number;
}

int MaxDifference(const Bgr& a, const Bgr& b) {
    if (a.size() != b.size()) return 255;
    int most = 0;
    for (size_t i = 0; i < a.size(); ++i) most = std::max(most, std::abs(int(a[i]) - int(b[i])));
    return most;
}

// A real engine on its own timer, paused once it plays, with the canvas the picture's size.
struct Paused {
    explicit Paused(const fixtures::Recording& rec)
        : rec(rec), canvas(rec.width, rec.height, {0, 0, rec.width, rec.height}) {
        window.canvas = &canvas;
        engine.m_strFileName = rec.path;
    }
    ~Paused() { engine.Close(); }

    bool Start() {
        if (engine.Play() != 1) return false;
        if (!Within([&] { return engine.ShownTimestamp() >= 200; })) return false;
        engine.Pause();
        return true;
    }
    // Asks until the engine takes the request, then waits until it was served.
    bool Do(const std::function<int()>& ask) {
        return Within([&] { return ask() == 1; }) &&
               Within([&] { return engine.m_nRequest.load() == 0; });
    }
    Bgr Shown() const { return canvas.ShownPixels({0, 0, rec.width, rec.height}); }
    int ShownNumber() const {
        return NumberIn(canvas.ShownPixels({0, rec.height / 4, rec.width, 1}), rec.width);
    }

    const fixtures::Recording& rec;
    FakeWindow window;
    HeadlessCanvas canvas;
    CorePlay engine{window};
};

}  // namespace

// Each command in turn and the picture it must show: FFmpeg's picture of that number, with
// the info line's facts (time, number from 1, key or not) and the position display.
TEST(Inspect, EveryCommandShowsFfmpegsPictureOfTheRightNumber) {
    const fixtures::Recording* rec = Numbered();
    ASSERT_TRUE(rec);
    const auto reference = fixtures::DecodeVideoToBgr(rec->h264Path, rec->width, rec->height);
    ASSERT_TRUE(reference);
    ASSERT_EQ(reference->size(), 100u);
    Paused p(*rec);
    ASSERT_TRUE(p.Start());
    CorePlay& e = p.engine;
    const auto forward = [&] { return e.StepForward(); };
    const auto back = [&] { return e.StepBackward(); };
    const auto exact = [&](int64_t ms) { return [&e, ms] { return e.SeekExact(ms); }; };
    struct Case {
        const char* what;
        std::function<int()> ask;
        int repeat;
        int expected;  // the picture shown after the last of them
        int step = 0;  // each one moves by this, within 0 ... 99
    };
    const Case cases[] = {
        {"Home", [&] { return e.ShowFirstPicture(); }, 1, 0},
        {"back at the first", back, 2, 0, -1},
        {"forward across the key picture 25", forward, 27, 27, 1},
        {"back across it", back, 4, 23, -1},
        {"back from the key picture 50", exact(2000), 1, 50},
        {"... to the group before", back, 1, 49, -1},
        {"End", [&] { return e.ShowLastPicture(); }, 1, 99},
        {"forward at the last", forward, 2, 99, 1},
        {"back from the last", back, 3, 96, -1},
        {"exact, between pictures", exact(1500), 1, 38},  // 1480 < 1500 <= 1520
        {"exact, on a picture", exact(1480), 1, 37},
        {"exact, past the end", exact(60000), 1, 99},
        {"exact, at 0", exact(0), 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int shownBefore = p.ShownNumber();
        for (int i = 0; i < c.repeat; ++i) {
            ASSERT_TRUE(p.Do(c.ask));
            // Every single step shows the next or the previous picture, none skipped.
            const int now = p.ShownNumber();
            if (c.step != 0) {
                EXPECT_EQ(now, std::clamp(shownBefore + c.step, 0, 99));
            }
            shownBefore = now;
        }
        const int n = c.expected;
        EXPECT_EQ(p.ShownNumber(), n);
        EXPECT_LE(MaxDifference(p.Shown(), (*reference)[size_t(n)]), 8) << "picture " << n;
        EXPECT_EQ(e.ShownTimestamp(), (n * 40));
        EXPECT_EQ(e.ShownNumber(), n + 1);
        EXPECT_EQ(e.ShownIsKey(), n % 25 == 0);
        EXPECT_EQ(p.window.Locked([&] { return p.window.curTimeTexts.back(); }),
                  FormatPosition(n * 40 / 1000));
    }
}

// After stepping, continuing plays on from the picture after the one stepped to (nothing
// before it shown again, nothing skipped); an exact seek while playing shows nothing
// between the key picture it decodes from and its target.
TEST(Inspect, ContinuingAndExactSeeksWhilePlayingShowNothingBeforeTheirTarget) {
    const fixtures::Recording* rec = Numbered();
    ASSERT_TRUE(rec);
    struct Case {
        const char* what;
        std::function<void(Paused&)> act;
        int32_t firstExpectedMs;
    };
    const Case cases[] = {
        {"continue after stepping to 62",
         [](Paused& p) {
             ASSERT_TRUE(p.Do([&] { return p.engine.SeekExact(62 * 40); }));
             ASSERT_TRUE(p.Do([&] { return p.engine.StepForward(); }));
             p.engine.Resume();
         },
         64 * 40},
        {"exact seek while playing",
         [](Paused& p) {
             p.engine.Resume();
             ASSERT_TRUE(Within([&] { return p.engine.m_Timer != 0; }));
             std::this_thread::sleep_for(std::chrono::milliseconds(100));
             EXPECT_EQ(p.engine.SeekExact(3390), 1);  // picture 85 at 3400, key 75
         },
         85 * 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Paused p(*rec);
        ASSERT_TRUE(p.Start());
        c.act(p);
        const int32_t before = p.engine.ShownTimestamp();
        // The pictures shown from now on, by their times.
        std::vector<int32_t> shown;
        Within(
            [&] {
                const int32_t ts = p.engine.ShownTimestamp();
                if (shown.empty() ? ts != before : ts != shown.back()) shown.push_back(ts);
                return shown.size() >= 4;
            },
            10000);
        ASSERT_GE(shown.size(), 4u);
        // A picture already on its way to the screen may come first, never one between.
        const size_t first = shown.front() < c.firstExpectedMs - 40 && shown.size() > 1 ? 1 : 0;
        EXPECT_EQ(shown[first], c.firstExpectedMs);
        for (size_t i = first + 1; i < shown.size(); ++i)
            EXPECT_EQ(shown[i], shown[i - 1] + 40) << "picture " << i;
    }
}

// Going to a time in a recording not yet playing: the engine is started and sought as
// soon as its timer runs (and paused first, when the one before was paused). Playing, it
// begins at the target, nothing between the key picture and it shown; paused, the target
// is shown and stays, and continuing goes on from the picture after it.
// With sound, its first frames are in the ring already when the seek comes.
TEST(Inspect, AnExactSeekAsAnEngineStartsIsWhereItBegins) {
    fixtures::RecordingOptions withSound;
    withSound.seconds = 4;
    withSound.frameCode = true;
    const fixtures::Recording* silent = Numbered();
    const fixtures::Recording* sounding = fixtures::MakeRecording(withSound);
    ASSERT_TRUE(silent && sounding);
    const struct {
        const char* what;
        const fixtures::Recording* rec;
        bool paused;
    } cases[] = {{"playing", silent, false},
                 {"paused", silent, true},
                 {"playing, with sound", sounding, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bool paused = c.paused;
        Paused p(*c.rec);
        std::vector<int32_t> shown;  // the pictures shown, by their times
        const auto note = [&] {
            const int32_t ts = p.engine.ShownTimestamp();
            if (ts >= 0 && (shown.empty() || ts != shown.back())) shown.push_back(ts);
        };
        ASSERT_EQ(p.engine.Play(), 1);
        ASSERT_TRUE(p.engine.m_hTimerThread.WaitFor(1000) == platform::WaitResult::Ended);
        if (paused) p.engine.Pause();
        EXPECT_EQ(p.engine.SeekExact(3390), 1);  // picture 85 at 3400, key 75
        if (paused) {
            ASSERT_TRUE(Within([&] { return note(), p.ShownNumber() == 85; }));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            EXPECT_EQ(p.ShownNumber(), 85) << "paused, it stays";
            p.engine.Resume();
        }
        Within([&] { return note(), shown.size() >= 5 && shown.back() >= 88 * 40; }, 10000);
        // The first picture may be on its way to the screen already, never one between.
        const size_t first = !shown.empty() && shown.front() == 0 ? 1 : 0;
        ASSERT_GT(shown.size(), first + 3);
        EXPECT_EQ(shown[first], 85 * 40);
        for (size_t i = first + 1; i < shown.size(); ++i)
            EXPECT_EQ(shown[i], shown[i - 1] + 40) << "picture " << i;
    }
}

// The cache of decoded pictures keeps to its bound whatever the picture size: 1080p
// pictures in a group longer than the bound holds still step back one by one, each the
// right picture.
TEST(Inspect, TheCacheKeepsToItsBoundAndLongGroupsStillStepBack) {
    const fixtures::Recording* rec = Numbered(1920, 1080, 100, 4);
    ASSERT_TRUE(rec);
    Paused p(*rec);
    ASSERT_TRUE(p.Start());
    ASSERT_TRUE(p.Do([&] { return p.engine.ShowLastPicture(); }));
    EXPECT_EQ(p.ShownNumber(), 99);
    const size_t bound = p.engine.m_nStepCacheMax;
    const AVFrame* frame = p.engine.m_StepCache.front().get();
    ASSERT_NE(frame, nullptr);
    const size_t pictureBytes = size_t(1920) * 1088 * 3 / 2;
    EXPECT_LE(bound * pictureBytes, size_t{256} << 20);
    EXPECT_GE(bound, 60u);  // most of a 2 s group of 1080p
    EXPECT_LT(bound, 100u);
    for (int n = 98; n >= 0; n -= 7) {
        while (p.ShownNumber() > n) ASSERT_TRUE(p.Do([&] { return p.engine.StepBackward(); }));
        EXPECT_EQ(p.ShownNumber(), n);
        EXPECT_LE(p.engine.m_StepCache.size(), bound);
    }
}

// A snapshot asked for on a stepped picture is of that picture (no next picture comes while
// paused), at the recording's size.
TEST(Inspect, ASnapshotOfASteppedPictureIsThatPicture) {
    const fixtures::Recording* rec = Numbered();
    ASSERT_TRUE(rec);
    TempDir dir;
    const std::string base = dir.Path().string() + "/";
    char savedAppDir[sizeof g_szAppDir];
    std::memcpy(savedAppDir, g_szAppDir, sizeof g_szAppDir);
    std::memset(g_szAppDir, 0, sizeof g_szAppDir);
    std::memcpy(g_szAppDir, base.data(), base.size());
    char savedSnapshotDir[sizeof g_szSnapshotDir];
    std::memcpy(savedSnapshotDir, g_szSnapshotDir, sizeof g_szSnapshotDir);
    g_szSnapshotDir[0] = 0;
    {
        Paused p(*rec);
        ASSERT_TRUE(p.Start());
        ASSERT_TRUE(p.Do([&] { return p.engine.SeekExact(30 * 40); }));
        ASSERT_TRUE(p.Do([&] { return p.engine.StepBackward(); }));
        ASSERT_EQ(p.ShownNumber(), 29);
        p.engine.m_bSnapshot = 1;  // what the button does, then its wake of the reader
        ASSERT_TRUE(p.engine.Inspecting());
        p.engine.RedrawPicture();
        EXPECT_TRUE(
            Within([&] { return p.window.Locked([&] { return !p.window.boxes.empty(); }); }));
        EXPECT_EQ(p.window.Locked([&] { return p.window.boxes.front().text; }), "视频截图保存成功");
    }
    std::vector<std::filesystem::path> shots;
    for (const auto& f : std::filesystem::recursive_directory_iterator(dir.Path()))
        if (f.path().extension() == ".bmp") shots.push_back(f.path());
    std::memcpy(g_szAppDir, savedAppDir, sizeof g_szAppDir);
    std::memcpy(g_szSnapshotDir, savedSnapshotDir, sizeof g_szSnapshotDir);
    ASSERT_EQ(shots.size(), 1u);
    // 24-bit top-down rows, 4-byte aligned; the bars' row a quarter down.
    std::ifstream in(shots.front(), std::ios::binary);
    const std::vector<uint8_t> bmp((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
    ASSERT_GT(bmp.size(), 54u);
    const uint32_t offset = bmp[10] | bmp[11] << 8 | bmp[12] << 16 | uint32_t(bmp[13]) << 24;
    const size_t stride = (size_t(rec->width) * 3 + 3) / 4 * 4;
    const size_t row = offset + stride * size_t(rec->height / 4);
    ASSERT_LE(row + stride, bmp.size());
    const Bgr bars(bmp.begin() + long(row), bmp.begin() + long(row + size_t(rec->width) * 3));
    EXPECT_EQ(NumberIn(bars, rec->width), 29);
}
