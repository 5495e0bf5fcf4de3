// SPDX-License-Identifier: GPL-2.0-or-later
// The playback clock and the reader thread: release times against the timestamps (speed
// steps, cap, repeated and decreasing timestamps, pause), the position display, the audio
// ring and the end of the recording. The engine runs on a controllable clock with a
// hand-ticked timer, so the figures are exact and the runs fast.

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <numeric>
#include <thread>

#include "support/EngineDriver.h"
#include "support/Fixtures.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "tools/lib/RawRecording.h"

namespace {

// Video payloads here are not pictures; the decoder's complaints are noise.
const int kQuietDecoder = (av_log_set_level(AV_LOG_QUIET), 0);

// An access unit delimiter: a video payload the decoder takes without drawing anything.
const std::vector<uint8_t> kDelimiter = {0, 0, 0, 1, 0x09, 0xF0};

struct Rec {
    uint32_t tag;
    int32_t timestamp;
    int32_t length = 0;  // audio payload bytes; video records carry kDelimiter
};

// A small recording (64x48, 8 kHz) with the given records and no index.
std::string WriteRecording(const TempDir& dir, const std::vector<Rec>& records,
                           const std::string& name = "pace.264") {
    tools::RawRecording raw;
    raw.Header(0, 64, 48, 8000 << 16);
    for (const Rec& r : records) {
        if (r.tag == format::kVideoTag) {
            raw.Word(int32_t(r.tag)).Word(int32_t(kDelimiter.size())).Word(r.timestamp).Word(0);
            raw.Bytes(kDelimiter);
        } else {
            raw.Record(r.tag, r.length, r.timestamp, -1, uint8_t(r.timestamp));
        }
    }
    const std::string path = dir.File(name);
    EXPECT_TRUE(raw.WriteTo(path));
    return path;
}

std::vector<Rec> VideoAt(const std::vector<int32_t>& timestamps) {
    std::vector<Rec> out;
    for (const int32_t ts : timestamps) out.push_back({format::kVideoTag, ts});
    return out;
}

// Timestamps of n pictures at fps, rounded as the camera writes them.
std::vector<int32_t> Timeline(int n, double fps) {
    std::vector<int32_t> out;
    for (int i = 0; i < n; ++i) out.push_back(int32_t(std::lround(i * 1000.0 / fps)));
    return out;
}

// Gaps between consecutive releases.
std::vector<int64_t> Gaps(const std::vector<EngineDriver::Release>& releases) {
    std::vector<int64_t> gaps;
    for (size_t i = 1; i < releases.size(); ++i)
        gaps.push_back(releases[i].clockMs - releases[i - 1].clockMs);
    return gaps;
}

// Releases per clock reading: the most pictures any one tick let go.
size_t MostReleasesAtOneTime(const std::vector<EngineDriver::Release>& releases, size_t from) {
    size_t most = 0, run = 0;
    for (size_t i = from; i < releases.size(); ++i) {
        run = i > from && releases[i].clockMs == releases[i - 1].clockMs ? run + 1 : 1;
        most = std::max(most, run);
    }
    return most;
}

size_t DistinctReleaseTimes(const std::vector<EngineDriver::Release>& releases) {
    size_t n = 0;
    for (size_t i = 0; i < releases.size(); ++i)
        n += i == 0 || releases[i].clockMs != releases[i - 1].clockMs;
    return n;
}

// Worst deviation of releases [from, end) from the recorded time at speed, counted from
// release `from`.
std::pair<double, double> TimelineError(const std::vector<EngineDriver::Release>& releases,
                                        size_t from, int speed) {
    double early = 0, late = 0;
    for (size_t k = from; k < releases.size(); ++k) {
        const double scheduled = releases[from].clockMs +
                                 double(releases[k].timestamp - releases[from].timestamp) / speed;
        early = std::min(early, releases[k].clockMs - scheduled);
        late = std::max(late, releases[k].clockMs - scheduled);
    }
    return {early, late};
}

// The same pictures with a tone, played by SDL's dummy driver in real time.
fixtures::RecordingOptions WithSound(fixtures::RecordingOptions options) {
    options.audio = true;
    return options;
}

// Plays a recording of `seconds` with sound until its first picture waits.
std::unique_ptr<EngineDriver> StartWithSound(double seconds) {
    const fixtures::Recording* rec =
        fixtures::MakeRecording(WithSound(fixtures::SmallSilentRecording(seconds)));
    if (!rec) return nullptr;
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    auto d = std::make_unique<EngineDriver>(rec->path, rec->width, rec->height);
    if (!d->Start() || !d->WaitPrepared()) return nullptr;
    return d;
}

bool SamePicture(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return false;
    int64_t sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
    return double(sum) / double(a.size()) <= 0.5;
}

}  // namespace

// 60 s of pictures at each speed step, 25 and 30 fps: every picture leaves within one tick
// after its scheduled time (never early by more than the clock's millisecond), no drift
// builds up, and the mean pace is the recorded one divided by the speed step, also where
// the divided gap is shorter than a tick (several pictures fall due within one).
TEST(Pacing, ReleasesFollowTheTimestampsAtEverySpeed) {
    TempDir dir;
    struct Case {
        double fps;
        int speed;
    };
    std::vector<Case> cases;
    for (const double fps : {25.0, 30.0})
        for (int speed = 1; speed <= 5; ++speed) cases.push_back({fps, speed});
    cases.push_back({12.5, 5});
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fps << " fps at speed " << c.speed);
        const int frames = int(60 * c.fps);
        const std::vector<int32_t> ts = Timeline(frames, c.fps);
        EngineDriver d(WriteRecording(dir, VideoAt(ts)));
        d.engine.m_SpeedFlag = c.speed;
        ASSERT_TRUE(d.Start());
        d.RunToEnd();
        ASSERT_EQ(d.releases.size(), size_t(frames));

        const int64_t r0 = d.releases[0].clockMs;
        double worstEarly = 0, worstLate = 0;
        for (int k = 0; k < frames; ++k) {
            ASSERT_EQ(d.releases[k].timestamp, ts[k]);
            // The position against the clock: the recorded time at the chosen speed.
            const double scheduled = r0 + double(ts[k] - ts[0]) / c.speed;
            const double error = double(d.releases[k].clockMs) - scheduled;
            worstEarly = std::min(worstEarly, error);
            worstLate = std::max(worstLate, error);
        }
        // Early by the clock's millisecond and the divided gap's fraction at most; late by
        // less than a tick: no drift.
        EXPECT_GE(worstEarly, -2.0);
        EXPECT_LE(worstLate, double(kTimerPeriodMs));
        const double mean = double(d.releases.back().clockMs - r0) / (frames - 1);
        const double step = double(ts.back() - ts[0]) / c.speed / (frames - 1);
        EXPECT_NEAR(mean, step, step * 0.005);
    }
}

// Gaps of each kind: 40 ms gaps come exactly 40 ms apart (on-time credits would give 40 and
// 30 in turn); a long gap waits 300 ms at most; repeated and decreasing timestamps go at
// the next tick, and the pictures after them keep to the timeline.
TEST(Pacing, CapRepeatedAndDecreasingTimestamps) {
    TempDir dir;
    const struct {
        std::vector<int32_t> timestamps;
        std::vector<int64_t> gaps;
    } cases[] = {
        {{0, 40, 80, 120, 160}, {40, 40, 40, 40}},
        {{0, 1000, 2000, 2040}, {300, 300, 40}},
        {{0, 40, 40, 80}, {40, 10, 30}},
        {{0, 40, 80, 0, 40}, {40, 40, 10, 30}},
        {{5000, 5040}, {40}},  // a first timestamp far from 0 waits at most the cap
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.timestamps));
        EngineDriver d(WriteRecording(dir, VideoAt(c.timestamps)));
        ASSERT_TRUE(d.Start());
        d.RunToEnd();
        EXPECT_EQ(Gaps(d.releases), c.gaps);
    }
}

// A decode slower than the pace: a picture released more than a tick late starts the count
// afresh from its release, so the next one is not rushed after it.
TEST(Pacing, LateReleaseRestartsTheCountWithoutBurst) {
    TempDir dir;
    EngineDriver d(WriteRecording(dir, VideoAt({0, 40, 80, 120, 160})));
    ASSERT_TRUE(d.Start());
    ASSERT_TRUE(d.ShowNext());  // picture 0
    ASSERT_TRUE(d.ShowNext());  // picture 1, 40 ms later
    // Picture 2 is prepared, but its tick comes 75 ms late (a slow decode of picture 1).
    ASSERT_TRUE(d.WaitPrepared());
    d.Tick(75 + kTimerPeriodMs);
    d.RunToEnd();
    EXPECT_EQ(Gaps(d.releases), (std::vector<int64_t>{40, 85, 40, 40}));
}

TEST(Pacing, PauseStopsReleasesAndResumeContinues) {
    TempDir dir;
    LogCapture log;
    EngineDriver d(WriteRecording(dir, VideoAt(Timeline(20, 25))));
    ASSERT_TRUE(d.Start());
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(d.ShowNext());
    ASSERT_TRUE(d.WaitPrepared());

    EXPECT_EQ(d.engine.Pause(), 1);
    EXPECT_EQ(d.engine.m_Timer, 0u);
    for (int i = 0; i < 500; ++i) EXPECT_FALSE(d.Tick());  // 5 s without a timer
    EXPECT_EQ(d.releases.size(), 5u);
    EXPECT_EQ(d.VideoRecordsRead(), 6);  // reading stopped too

    EXPECT_EQ(d.engine.Resume(), 1);
    EXPECT_NE(d.engine.m_Timer, 0u);
    EXPECT_TRUE(d.Tick());  // the waiting picture goes at the first tick
    d.RunToEnd();
    ASSERT_EQ(d.releases.size(), 20u);
    const std::vector<int64_t> gaps = Gaps(d.releases);
    EXPECT_EQ(gaps[4], 5000 + kTimerPeriodMs);
    for (size_t i = 5; i < gaps.size(); ++i) EXPECT_EQ(gaps[i], 40) << i;
    EXPECT_EQ(log.Count("m_tmPauseBgn=" + std::to_string(d.engine.m_tmPauseBgn) + "\n"), 1);
}

// Video records at 0, 400, 900 and 1000 ms: the label shows each second before the wait;
// the slider moves one step, from where it stands, when the second changes.
TEST(Pacing, PositionLabelAndSlider) {
    TempDir dir;
    EngineDriver d(WriteRecording(dir, VideoAt({0, 400, 900, 1000, 3700000})));
    ASSERT_TRUE(d.Start());
    d.window.Locked([&] { d.window.sliderPos = 7; });
    d.RunToEnd();
    const std::vector<std::string> labels = d.window.Locked([&] { return d.window.curTimeTexts; });
    EXPECT_EQ(labels, (std::vector<std::string>{"00:00:00", "00:00:00", "00:00:00", "00:00:01",
                                                "01:01:40", "00:00:00"}));
    // Play's 0, then 7 + 1 twice (seconds 1 and 3700), then 0 at the end.
    EXPECT_EQ(d.window.Locked([&] { return d.window.sliderPositions; }),
              (std::vector<int>{0, 8, 9, 0}));
}

TEST(Pacing, EndOfRecordingStopsAndResetsTheDisplay) {
    TempDir dir;
    LogCapture log;
    EngineDriver d(WriteRecording(dir, VideoAt({0, 40, 80})));
    ASSERT_TRUE(d.Start());
    d.RunToEnd();
    ASSERT_TRUE(d.ReaderEnded());
    EXPECT_EQ(d.engine.m_hWaitPlayThread.ExitCode(), 0);
    EXPECT_EQ(d.engine.m_bEnd, 1);
    EXPECT_EQ(d.engine.m_pFile, nullptr);
    EXPECT_EQ(d.engine.m_Timer, 0u);
    EXPECT_EQ(log.Count("CorePlay::Stop!\n"), 1);
    d.window.Locked([&] {
        ASSERT_EQ(d.window.boxes.size(), 1u);
        EXPECT_EQ(d.window.boxes[0].text, "播放完毕");
        EXPECT_EQ(d.window.boxes[0].caption, "");
        EXPECT_FALSE(d.window.boxes[0].withoutCaption) << "an empty caption, not the default";
        EXPECT_TRUE(d.window.boxes[0].systemModal);
        EXPECT_EQ(d.window.canvasInvalidations, 1);
        EXPECT_EQ(d.window.sliderPositions.back(), 0);
        EXPECT_EQ(d.window.curTimeTexts.back(), "00:00:00");
        EXPECT_EQ(d.window.totalTimeTexts.back(), "00:00:00");
    });
    // The sound was stopped: the ring is released.
    for (const AudioSlot& slot : d.engine.m_AudioSlots) EXPECT_EQ(slot.pData, nullptr);
}

TEST(Pacing, CloseWakesTheReaderWaitingForItsPicture) {
    TempDir dir;
    LogCapture log;
    auto d = std::make_unique<EngineDriver>(WriteRecording(dir, VideoAt({0, 40, 80})));
    ASSERT_TRUE(d->Start());
    ASSERT_TRUE(d->ShowNext());
    ASSERT_TRUE(d->WaitPrepared());
    EXPECT_EQ(d->engine.Close(), 1);
    EXPECT_EQ(d->engine.m_hWaitPlayThread.ExitCode(), 1);
    const std::vector<std::string> lines = log.Lines();
    const auto quit = std::find(lines.begin(), lines.end(), "m_hWaitPlayThread quit\n");
    ASSERT_NE(quit, lines.begin());
    EXPECT_EQ(*(quit - 1), "WAIT_OBJECT_0\n");
    d->window.Locked([&] { EXPECT_TRUE(d->window.boxes.empty()); });
}

// The audio ring, filled by the reader alone (no sound thread consumes it here): records
// go to consecutive slots while the speed step is 1; a full slot drops the record (the
// 17th in a row) and the write index stays; too long records are dropped; at speed 2 none
// reach the ring. The reader then waits for the final video record, which nobody releases.
TEST(Pacing, AudioRecordsFillTheRingWithoutWaiting) {
    TempDir dir;
    std::vector<Rec> records;
    records.push_back({format::kAudioTag, 1, kAudioSlotSize + 1});  // too long: dropped
    for (int i = 0; i < 17; ++i) records.push_back({format::kAudioTag, 10 + i, 100 + i});
    records.push_back({format::kVideoTag, 0});
    for (const int speed : {1, 2}) {
        SCOPED_TRACE(speed);
        FakeWindow window;
        CorePlay engine(window);
        engine.m_strFileName = WriteRecording(dir, records, "audio.264");
        ASSERT_EQ(engine.Ready_ReadFile(), 1);
        engine.m_hFrameEvent = std::make_unique<platform::AutoResetEvent>();
        engine.m_SpeedFlag = speed;
        std::thread reader([&] { CorePlay::PlayThread(&engine); });
        while (window.Locked([&] { return window.curTimeTexts.size(); }) == 0)
            std::this_thread::yield();

        for (int i = 0; i < kAudioSlotCount; ++i) {
            const AudioSlot& slot = engine.m_AudioSlots[i];
            ASSERT_NE(slot.pData, nullptr);
            if (speed == 1) {
                EXPECT_EQ(slot.bFull, 1);
                EXPECT_EQ(slot.nLen, 100 + i);
                EXPECT_EQ(slot.pData[0], uint8_t(10 + i));
                EXPECT_EQ(slot.pData[slot.nLen - 1], uint8_t(10 + i));
                EXPECT_EQ(slot.pData[slot.nLen], 0);
            } else {
                EXPECT_EQ(slot.bFull, 0);
            }
        }
        EXPECT_EQ(engine.m_nAudioWrite, 0);
        engine.m_bQuit = 1;
        engine.m_hFrameEvent->Set();
        reader.join();
        engine.Close();
    }
}

// Pictures closer together than the ticks: every record is decoded (the later pictures
// depend on it), but of the pictures one tick lets go only the latest is drawn. The last
// picture on screen is FFmpeg's decoding of the last frame, which it is only when no
// picture before it was left out of the decoder.
TEST(Pacing, PicturesPassedOverAreStillDecoded) {
    const fixtures::Recording* rec = fixtures::MakeRecording(fixtures::SmallSilentRecording(3));
    ASSERT_TRUE(rec);
    const auto reference = fixtures::DecodeVideoToBgr(rec->h264Path, rec->width, rec->height);
    ASSERT_TRUE(reference);
    const size_t frames = rec->VideoRecords().size();
    ASSERT_EQ(reference->size(), frames);
    for (const int speed : {1, 5}) {
        SCOPED_TRACE(speed);
        EngineDriver d(rec->path, rec->width, rec->height);
        d.engine.m_SpeedFlag = speed;
        ASSERT_TRUE(d.Start());
        d.RunToEnd();
        ASSERT_TRUE(d.ReaderEnded());
        ASSERT_EQ(d.releases.size(), frames);
        EXPECT_EQ(d.engine.m_pCodecCtx->frame_number, int(frames));
        const int drawn = d.window.Locked([&] { return d.window.canvasRequests; });
        EXPECT_EQ(size_t(drawn), DistinctReleaseTimes(d.releases));
        if (speed == 1) {
            EXPECT_EQ(size_t(drawn), frames);
        } else {
            EXPECT_LT(size_t(drawn), frames * 9 / 10);  // 8 ms apart, 10 ms ticks
        }
        EXPECT_TRUE(
            SamePicture(d.canvas.ShownPixels({0, 0, rec->width, rec->height}), reference->back()));
    }
}

// A decode that takes longer than the gap (the clock moves while picture 5 is decoded):
// the picture due meanwhile is taken at once and the timeline kept; a stall far longer
// than that (a stopped machine) restarts the count at the next tick instead of rushing
// through the pictures missed.
TEST(Pacing, SlowDecodeKeepsTheTimelineAndAStallRestartsIt) {
    TempDir dir;
    const struct {
        int64_t decodeMs;
        std::vector<int64_t> gaps;
    } cases[] = {
        {50, {40, 40, 40, 40, 40, 50, 30, 40}},
        {120, {40, 40, 40, 40, 40, 120, 0, 0}},  // three pictures due at once
        {500, {40, 40, 40, 40, 40, 510, 40, 40}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.decodeMs);
        EngineDriver d(WriteRecording(dir, VideoAt(Timeline(9, 25))));
        int read = 0;
        d.onRead = [&] {
            if (++read == 7) g_fakeNowMs += c.decodeMs;  // while picture 5 decodes
        };
        ASSERT_TRUE(d.Start());
        d.RunToEnd();
        EXPECT_EQ(Gaps(d.releases), c.gaps);
    }
}

// After a pause at speed 5 the waiting picture goes at the first tick and the count starts
// from there: no tick lets go more pictures than fall due within it, and the timeline
// from the restart is exact.
TEST(Pacing, NoBurstAfterAPauseAtSpeedFive) {
    TempDir dir;
    for (const double fps : {25.0, 30.0}) {
        SCOPED_TRACE(fps);
        EngineDriver d(WriteRecording(dir, VideoAt(Timeline(150, fps))));
        d.engine.m_SpeedFlag = 5;
        ASSERT_TRUE(d.Start());
        for (int i = 0; i < 30; ++i) ASSERT_TRUE(d.ShowNext());
        ASSERT_TRUE(d.WaitPrepared());
        const size_t paused = d.releases.size();
        EXPECT_EQ(d.engine.Pause(), 1);
        for (int i = 0; i < 300; ++i) EXPECT_FALSE(d.Tick());
        EXPECT_EQ(d.engine.Resume(), 1);
        EXPECT_TRUE(d.Tick());
        d.RunToEnd();
        ASSERT_EQ(d.releases.size(), 150u);
        EXPECT_EQ(d.releases[paused].clockMs - d.releases[paused - 1].clockMs,
                  3000 + kTimerPeriodMs);
        EXPECT_LE(MostReleasesAtOneTime(d.releases, paused), 2u);
        const auto [early, late] = TimelineError(d.releases, paused, 5);
        EXPECT_GE(early, -2.0);
        EXPECT_LE(late, double(kTimerPeriodMs));
    }
}

// Jumps forward and back at speed 5: the first picture from the chosen I-frame waits at most
// the cap (forward) or goes at the next tick (back); after it the pace is the recorded one
// at five times, with no tick letting go more than the two pictures 8 ms apart that can
// fall due within it.
TEST(Pacing, NoBurstAfterAJumpAtSpeedFive) {
    const fixtures::Recording* rec = fixtures::MakeRecording(fixtures::SmallSilentRecording(4));
    ASSERT_TRUE(rec);
    EngineDriver d(rec->path, rec->width, rec->height);
    d.engine.m_SpeedFlag = 5;
    ASSERT_TRUE(d.Start());
    for (const int target : {2, 1}) {
        SCOPED_TRACE(target);
        for (int i = 0; i < 5; ++i) ASSERT_TRUE(d.ShowNext());
        {
            std::lock_guard lock(d.engine.m_cs);
            ASSERT_EQ(d.engine.Jump(target), 1);
        }
        ASSERT_TRUE(d.ShowNext());  // the record read before the jump
        const size_t jumped = d.releases.size();
        for (int i = 0; i < 10; ++i) ASSERT_TRUE(d.ShowNext());
        ASSERT_GT(d.releases.size(), jumped + 10);
        EXPECT_EQ(d.releases[jumped].timestamp, target * 1000);
        const int64_t wait = d.releases[jumped].clockMs - d.releases[jumped - 1].clockMs;
        EXPECT_LE(wait, target == 2 ? 300 + kTimerPeriodMs : kTimerPeriodMs);
        EXPECT_LE(MostReleasesAtOneTime(d.releases, jumped), 2u);
        const auto [early, late] = TimelineError(d.releases, jumped, 5);
        EXPECT_GE(early, -2.0);
        EXPECT_LE(late, double(kTimerPeriodMs));
    }
}

// Start together: the reader reads ahead until the ring holds the sound of the first
// quarter second (and the two frames the sound path primes); the first picture waits until
// the device plays the first frame and goes as the sound reaches its timestamp (on the
// pacing clock, within the tick). A sound that cannot be played (no device) lets the first
// picture go at once, without waiting out the bound.
TEST(Pacing, FirstPictureWaitsForTheSoundItGoesWith) {
    const std::unique_ptr<EngineDriver> driver = StartWithSound(2);
    ASSERT_TRUE(driver);
    EngineDriver& d = *driver;
    EXPECT_GE(d.engine.m_nAudioWrite, 5) << "0 to 512 ms of 128 ms frames";
    // The fake clock stands still until the sound is heard: the hold is on the sound alone.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (d.engine.m_tmSoundHeard == 0 && std::chrono::steady_clock::now() < limit)
        std::this_thread::yield();
    const int64_t heard = d.engine.m_tmSoundHeard;
    ASSERT_NE(heard, 0);
    const int64_t now = g_fakeNowMs;
    ASSERT_TRUE(d.ShowNext());
    EXPECT_GE(d.releases[0].clockMs, heard - 1);
    EXPECT_LE(d.releases[0].clockMs, std::max(heard, now) + kTimerPeriodMs);
    d.RunToEnd();
}

TEST(Pacing, FirstPictureGoesAtOnceWhenTheSoundCannotPlay) {
    TempDir dir;
    std::vector<Rec> records;
    for (int i = 0; i < 6; ++i) records.push_back({format::kAudioTag, 128 * i, 200});
    for (const int32_t ts : Timeline(20, 25)) records.push_back({format::kVideoTag, ts});
    std::stable_sort(records.begin(), records.end(),
                     [](const Rec& a, const Rec& b) { return a.timestamp < b.timestamp; });
    struct NoSoundDevice {
        NoSoundDevice() { setenv("SDL_AUDIODRIVER", "zentrop-no-such-driver", 1); }
        ~NoSoundDevice() { setenv("SDL_AUDIODRIVER", "dummy", 1); }
    } noDevice;
    EngineDriver d(WriteRecording(dir, records));
    ASSERT_TRUE(d.Start());
    ASSERT_TRUE(d.WaitPrepared());
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (d.engine.m_bSoundStartKnown == 0 && std::chrono::steady_clock::now() < limit)
        std::this_thread::yield();
    ASSERT_EQ(d.engine.m_bSoundStartKnown, 1);
    EXPECT_EQ(d.engine.m_tmSoundHeard, 0);
    const int64_t start = g_fakeNowMs;
    EXPECT_TRUE(d.Tick());
    EXPECT_EQ(d.releases.at(0).clockMs, start + kTimerPeriodMs);
    d.RunToEnd();
    EXPECT_EQ(d.releases.size(), 20u);
}

namespace {

// As EngineDriver::ShowNext, with each tick a tick of real time too: the sound device plays
// in real time, and the reader must not read it far ahead.
bool ShowNextInRealTime(EngineDriver& d) {
    const size_t before = d.releases.size();
    for (int i = 0; i < 1000 && d.releases.size() == before; ++i) {
        if (!d.WaitPrepared()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(kTimerPeriodMs));
        d.Tick();
    }
    return d.releases.size() > before && (d.WaitPrepared() || d.ReaderEnded());
}

// Until the latest picture released lies in [timestamp, timestamp + 500 ms).
bool ShowUntilInRealTime(EngineDriver& d, int32_t timestamp) {
    const auto there = [&] {
        return !d.releases.empty() && d.releases.back().timestamp >= timestamp &&
               d.releases.back().timestamp < timestamp + 500;
    };
    while (!there()) {
        if (!ShowNextInRealTime(d)) return false;
    }
    return true;
}

void AwaitSoundStart(EngineDriver& d) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (d.engine.m_tmSoundHeard == 0 && std::chrono::steady_clock::now() < limit)
        std::this_thread::yield();
    ASSERT_NE(d.engine.m_tmSoundHeard, 0);
}

}  // namespace

// After a jump back or forward the sound of before is dropped from the ring and the device
// (a new sound epoch), and the first picture after the jump, the key frame's, is released
// only once the device plays the sound of the new place, which begins within a frame of
// the target. Seen from the reader as it reads on from that picture.
TEST(Pacing, AfterAJumpThePictureWaitsForTheSoundOfTheNewPlace) {
    const std::unique_ptr<EngineDriver> driver = StartWithSound(6);
    ASSERT_TRUE(driver);
    EngineDriver& d = *driver;
    // Set while the reader waits for its first picture (it reads on only after a tick).
    std::atomic<int32_t> watched{-1};
    std::atomic<int32_t> firstSoundTs{-1};
    std::atomic<bool> soundPlaying{false};
    d.onRead = [&] {
        CorePlay& e = d.engine;
        if (e.m_nLastVideoTs != watched || firstSoundTs != -1) return;
        uint64_t frame = 0;
        int32_t ts = 0;
        if (!e.m_SoundTimeline.First(e.m_nSoundEpoch, frame, ts)) return;
        firstSoundTs = ts;
        const platform::WaveOut* device = e.m_pSoundDevice;
        soundPlaying = device && device->Position().frames > frame;
    };
    AwaitSoundStart(d);
    const struct { int32_t from, to; } jumps[] = {{3000, 1}, {1500, 4}};
    int32_t epoch = 0;
    for (const auto& [from, to] : jumps) {
        SCOPED_TRACE(to);
        ASSERT_TRUE(ShowUntilInRealTime(d, from));
        watched = to * 1000;
        firstSoundTs = -1;
        {
            std::lock_guard lock(d.engine.m_cs);
            ASSERT_EQ(d.engine.Jump(to), 1);
        }
        ASSERT_TRUE(ShowUntilInRealTime(d, to * 1000 + 200));
        EXPECT_EQ(d.engine.m_nSoundEpoch, ++epoch);
        ASSERT_NE(firstSoundTs, -1) << "no sound of the new place when its picture went";
        EXPECT_TRUE(soundPlaying) << "the picture went before its sound was heard";
        EXPECT_GE(firstSoundTs, to * 1000 - 130);
        EXPECT_LE(firstSoundTs, to * 1000 + 130);
    }
}

// A 2 s recording read to its end ahead of the pictures (the read-ahead keeps half a
// second of sound before the picture shown): a jump to 0 at 1.6 s plays on from 0, and the
// end comes only when the pictures shown reach it again.
TEST(Pacing, AJumpAfterTheReaderMetTheEndPlaysOnFromTheTarget) {
    const std::unique_ptr<EngineDriver> driver = StartWithSound(2);
    ASSERT_TRUE(driver);
    EngineDriver& d = *driver;
    AwaitSoundStart(d);
    ASSERT_TRUE(ShowUntilInRealTime(d, 1600));
    ASSERT_EQ(d.engine.m_bEnd, 1) << "the reader had not met the end: the case is not shown";
    {
        std::lock_guard lock(d.engine.m_cs);
        ASSERT_EQ(d.engine.Jump(0), 1);
    }
    const size_t jumped = d.releases.size();
    while (ShowNextInRealTime(d)) {
    }
    ASSERT_TRUE(d.ReaderEnded());
    std::vector<int32_t> after;
    for (size_t i = jumped; i < d.releases.size(); ++i) after.push_back(d.releases[i].timestamp);
    // The picture read before the jump may come first; then 0 to the last one.
    const auto zero = std::find(after.begin(), after.end(), 0);
    ASSERT_NE(zero, after.end()) << "did not play on from 0";
    EXPECT_GE(after.end() - zero, 45) << "pictures from 0 to the end";
    EXPECT_EQ(d.window.Locked([&] { return d.window.boxes.size(); }), 1u);
}

// Paused, the canvas erased and its picture rectangle changed (a resize, full screen on or
// off): the picture on screen is drawn again into the new rectangle from the decoded
// picture kept for it, without a record decoded, and the pause goes on.
TEST(Pacing, APausedPictureIsDrawnAgainAtTheNewSize) {
    fixtures::RecordingOptions options = fixtures::SmallSilentRecording(2);
    options.videoSource = "testsrc2";
    const fixtures::Recording* rec = fixtures::MakeRecording(options);
    ASSERT_TRUE(rec);
    EngineDriver d(rec->path, 320, 240);
    d.canvas.m_rcVideo.Store({0, 0, rec->width, rec->height});
    ASSERT_TRUE(d.Start());
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(d.ShowNext());
    ASSERT_TRUE(d.WaitPrepared());
    ASSERT_EQ(d.engine.Pause(), 1);
    const int64_t fed = d.engine.m_nFedSeq;
    const platform::Rect small{0, 0, rec->width, rec->height};
    const std::vector<uint8_t> shown = d.canvas.ShownPixels(small);
    const struct {
        const char* name;
        platform::Rect rect;
    } cases[] = {{"larger", {0, 0, 320, 240}}, {"moved", {40, 20, 160, 96}}, {"back", small}};
    for (const auto& [name, rect] : cases) {
        SCOPED_TRACE(name);
        d.canvas.m_hDC.Fill({0, 0, 320, 240}, 0, 0, 0);  // the erase
        d.canvas.m_rcVideo.Store(rect);
        d.engine.RedrawPicture();
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        const platform::Rect middle{rect.x + rect.width / 2, rect.y + rect.height / 2, 1, 1};
        while (d.canvas.ShownPixels(middle) == std::vector<uint8_t>{0, 0, 0} &&
               std::chrono::steady_clock::now() < limit)
            std::this_thread::yield();
        EXPECT_NE(d.canvas.ShownPixels(middle), (std::vector<uint8_t>{0, 0, 0})) << "blank";
    }
    EXPECT_TRUE(SamePicture(d.canvas.ShownPixels(small), shown)) << "not the same picture";
    EXPECT_EQ(d.engine.m_nFedSeq, fed) << "decoded again";
    EXPECT_EQ(d.releases.size(), 5u) << "the pause went on";
    ASSERT_EQ(d.engine.Resume(), 1);
    d.RunToEnd();
}

// A device slow to start, made here by holding it from before it opens (it takes nothing,
// as a sink still starting or a device waking from suspend asks for nothing): the first
// picture waits for it up to 3 s of the pacing clock. One that runs after a second lets
// the picture go once its first samples are taken; one that never runs lets it go at the
// bound, on the pictures' own clock, with one line saying so.
TEST(Pacing, TheFirstPictureWaitsForALateDeviceUpToItsBound) {
    for (const bool runs : {true, false}) {
        SCOPED_TRACE(runs ? "the device runs after a second" : "the device never runs");
        LogCapture log;
        const fixtures::Recording* rec =
            fixtures::MakeRecording(WithSound(fixtures::SmallSilentRecording(6)));
        ASSERT_TRUE(rec);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        EngineDriver d(rec->path, rec->width, rec->height);
        d.engine.HoldSound(CorePlay::kHoldBox, true);
        ASSERT_TRUE(d.Start());
        ASSERT_TRUE(d.WaitPrepared());
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (d.engine.m_pSoundDevice == nullptr && std::chrono::steady_clock::now() < limit)
            std::this_thread::yield();
        ASSERT_NE(d.engine.m_pSoundDevice, nullptr);
        const int64_t start = g_fakeNowMs;
        for (int i = 0; i < 100; ++i) ASSERT_FALSE(d.Tick()) << "went before the sound, tick " << i;
        if (runs) {
            d.engine.HoldSound(CorePlay::kHoldBox, false);
            while (d.engine.m_pSoundDevice.load()->Position().frames == 0 &&
                   std::chrono::steady_clock::now() < limit)
                std::this_thread::yield();
        }
        ASSERT_TRUE(d.ShowNext());
        const int64_t waited = d.releases.at(0).clockMs - start;
        if (runs) {
            EXPECT_LT(waited, 3000) << "it waited out the bound although the sound ran";
            EXPECT_EQ(log.Count("sound not heard within 3000 ms: the pictures go on without it\n"),
                      0);
        } else {
            EXPECT_GE(waited, 3000 - kTimerPeriodMs);
            EXPECT_LE(waited, 3000 + 3 * kTimerPeriodMs);
            EXPECT_EQ(log.Count("sound not heard within 3000 ms: the pictures go on without it\n"),
                      1);
            d.engine.HoldSound(CorePlay::kHoldBox, false);
        }
        d.RunToEnd();
    }
}
