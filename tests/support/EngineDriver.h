// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Drives a real CorePlay with a controllable clock and hand-ticked timer, drawing into a
// headless canvas.
//
//   EngineDriver d(path);             // canvas 320x240, picture rectangle the same
//   ASSERT_TRUE(d.Start());           // Play with a fake clock and a manual timer
//   while (d.WaitPrepared()) d.Tick(); // one 10 ms tick per call; releases are recorded
//   d.releases                        // (clock, timestamp) of every released picture
//
// Ticks are given only while the reader waits with its next picture prepared, the case of
// a decoder faster than the pace; so each test run is exactly reproducible. The clock moves
// only in Tick (or in a test's onRead), so a picture the reader takes without a tick (it
// was already due) is released at the clock of the tick before.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/CorePlay.h"
#include "platform/Surface.h"
#include "platform/Timer.h"
#include "support/FakeWindow.h"

// The off-screen and window surfaces of a canvas without a window.
class HeadlessCanvas : public platform::CanvasTarget {
public:
    HeadlessCanvas(int width, int height, platform::Rect video) {
        EXPECT_TRUE(m_hMemDC.Create(width, height));
        EXPECT_TRUE(m_hDC.Create(width, height));
        m_rcVideo.Store(video);
    }
    // The pixels of r as shown, on the window surface, as packed BGR rows (3 * width bytes
    // each).
    std::vector<uint8_t> ShownPixels(const platform::Rect& r) const {
        std::vector<uint8_t> out;
        out.reserve(size_t(r.width) * r.height * 3);
        for (int y = r.y; y < r.y + r.height; ++y) {
            for (int x = r.x; x < r.x + r.width; ++x) {
                const uint32_t p = m_hDC.PixelAt(x, y);
                out.insert(out.end(), {uint8_t(p), uint8_t(p >> 8), uint8_t(p >> 16)});
            }
        }
        return out;
    }
};

// The pacing clock the engine reads (milliseconds); far from 0, which the timer treats as
// "no tick yet".
inline std::atomic<int64_t> g_fakeNowMs{1'000'000};
inline int64_t FakeNowMs() {
    return g_fakeNowMs.load();
}

class EngineDriver {
public:
    struct Release {
        int64_t clockMs;  // the tick that released the picture
        int32_t timestamp;
    };

    explicit EngineDriver(const std::string& path, int canvasWidth = 320, int canvasHeight = 240)
        : canvas(canvasWidth, canvasHeight, {0, 0, canvasWidth, canvasHeight}) {
        window.canvas = &canvas;
        window.onCurTimeText = [this] { OnRecordRead(); };
        engine.m_strFileName = path;
        engine.m_pfnPacingClock = FakeNowMs;
        platform::SetManualTicking(true);
    }
    ~EngineDriver() {
        engine.Close();
        platform::SetManualTicking(false);
    }

    // Plays and waits until the timer runs.
    bool Start() {
        // The reader clears the flag after it has written the first picture's interval and
        // timestamp; starting it set makes that clearing, not the initial 0, what
        // WaitPrepared sees. The hand-ticked timer gives no tick before then anyway.
        engine.m_bFrameReleased = 1;
        if (engine.Play() != 1) return false;
        return Until([&] { return engine.m_Timer != 0 || ReaderEnded(); }) && engine.m_Timer != 0;
    }

    bool ReaderEnded() const {
        return engine.m_hWaitPlayThread.ExitCode() != platform::kStillActive;
    }

    // Waits until the reader waits for its next picture (true) or has ended (false).
    bool WaitPrepared() {
        Until([&] { return Prepared() || ReaderEnded(); });
        return Prepared() && !ReaderEnded();
    }

    // Advances the clock by one tick and ticks the timer; true when it released a picture,
    // and then once the reader has gone on from it. Normally called while the reader waits
    // (WaitPrepared), so the released picture is the one it waits with.
    bool Tick(int ms = kTimerPeriodMs) {
        g_fakeNowMs += ms;
        const bool waiting = engine.m_bFrameReleased == 0;
        const int read = VideoRecordsRead();
        const size_t before = ReleaseCount();
        platform::TickManualTimers();
        // Once released, the reader may already have read its next record and cleared the
        // flag again; it reads nothing before the release.
        const bool released =
            waiting && (engine.m_bFrameReleased != 0 || VideoRecordsRead() > read);
        if (released) Until([&] { return ReleaseCount() > before || ReaderEnded(); });
        return released;
    }

    // Ticks until the reader has ended (or the bound of ticks is reached).
    void RunToEnd(int maxTicks = 1'000'000) {
        for (int i = 0; i < maxTicks && WaitPrepared(); ++i) Tick();
    }

    // Ticks until the next release, then waits until that picture has been shown.
    bool ShowNext(int maxTicks = 1000) {
        const size_t before = ReleaseCount();
        for (int i = 0; i < maxTicks && ReleaseCount() == before; ++i) {
            if (!WaitPrepared()) return false;
            Tick();
        }
        return ReleaseCount() > before && (WaitPrepared() || ReaderEnded());
    }

    int VideoRecordsRead() {
        return window.Locked([&] { return int(window.curTimeTexts.size()); });
    }

    FakeWindow window;
    HeadlessCanvas canvas;
    CorePlay engine{window};
    // Written on the reader thread under the window's lock; read it while the reader waits
    // or after it ended.
    std::vector<Release> releases;
    // Runs on the reader thread as it reads each video record (and at the end), after the
    // previous picture's release was noted: a test may move the clock here, as a slow
    // decode of that picture would.
    std::function<void()> onRead;

private:
    // The reader reads the next record (or meets the end) only once the previous picture
    // was released, and the clock has not moved since: note that release.
    void OnRecordRead() {
        window.Locked([&] {
            if (recordsRead++ > 0) releases.push_back({g_fakeNowMs.load(), engine.m_nLastVideoTs});
        });
        if (onRead) onRead();
    }

    size_t ReleaseCount() {
        return window.Locked([&] { return releases.size(); });
    }

    // Picture k + 1 waits once k pictures were released and its record was read.
    bool Prepared() {
        return engine.m_bFrameReleased == 0 && VideoRecordsRead() > int(ReleaseCount());
    }

    int recordsRead = 0;  // under the window's lock

    // Polls pred for up to 20 s (a hung engine fails the test instead of blocking it).
    template <typename Pred>
    static bool Until(Pred pred) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > limit) {
                ADD_FAILURE() << "engine did not get there within 20 s";
                return false;
            }
            std::this_thread::yield();
        }
        return true;
    }
};
