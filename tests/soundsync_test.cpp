// SPDX-License-Identifier: GPL-2.0-or-later
// Following the sound: the correction rule on a controllable clock (a device slower or
// faster than the system clock, offsets a pause or a jump leaves), and the timeline that
// names the recorded time of a device frame.

#include "engine/SoundSync.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

// Pictures 40 ms apart follow a device playing `rate` times the system clock, starting
// `offsetMs` off it; returns each picture's (due - sound's time for it) and interval.
struct Followed {
    std::vector<double> error, interval;
};
Followed Follow(double rate, double offsetMs, int pictures) {
    Followed out;
    int32_t carry = 0;
    int64_t due = 0;  // the previous picture's due time, system clock
    for (int k = 1; k <= pictures; ++k) {
        const int32_t ts = 40 * k;
        // The sound reaches ts at (ts + offset) / rate on the system clock (ms, truncated
        // as the engine's clock is).
        const int64_t soundDue = int64_t(std::floor((ts + offsetMs) / rate));
        const int32_t interval = FollowSound(40, due + 40, soundDue, carry);
        due += interval;
        out.interval.push_back(interval);
        out.error.push_back(double(due - soundDue));
    }
    return out;
}

}  // namespace

// A device 1 % or 1.9 % slow or fast (SDL's disk driver here drifts up to 1.9 %):
// the pictures stay within two milliseconds of it, by corrections of one millisecond at a
// time that add up to no more than 2 % of the intervals.
TEST(FollowSound, KeepsWithADeviceSlowerOrFasterWithoutAVisibleStep) {
    for (const double rate : {0.99, 1.01, 0.981, 1.019}) {
        SCOPED_TRACE(rate);
        const Followed f = Follow(rate, 0, 25 * 600);  // ten minutes
        double worst = 0;
        for (size_t k = 25; k < f.error.size(); ++k) worst = std::max(worst, std::abs(f.error[k]));
        EXPECT_LE(worst, 2.0);
        for (size_t k = 0; k < f.interval.size(); ++k) {
            EXPECT_NEAR(f.interval[k], 40, 1) << k;
            // Over any second the correction is at most 2 % of the pace.
            if (k >= 25) {
                int64_t second = 0;
                for (size_t j = k - 24; j <= k; ++j) second += int64_t(f.interval[j]);
                ASSERT_NEAR(double(second), 1000, 20 + 1) << k;
            }
        }
    }
}

// Offsets a pause, a jump, a speed change or a late device leave: within a second (25
// pictures) the two are within 20 ms, by one longer wait (the sound behind) or by pictures
// coming sooner (the sound ahead), then within a millisecond; a small offset is taken up
// slowly. Offsets beyond a second (a device that started or ran again a second late) are
// met the same way: the sound of before a jump never gets here (the timeline names none).
TEST(FollowSound, MeetsAfterAPauseAJumpOrALateDevice) {
    // The sound far ahead is met by pictures 1 ms apart here (39 ms a picture); the reader
    // passes over such pictures faster still.
    const struct {
        double offsetMs;
        size_t metBy;
    } cases[] = {{250, 25}, {-250, 25}, {39, 25}, {-39, 25}, {15, 25}, {1360, 25}, {-1100, 30}};
    for (const auto& [offsetMs, metBy] : cases) {
        SCOPED_TRACE(offsetMs);
        const Followed f = Follow(1.0, offsetMs, 100);
        for (size_t k = metBy; k < f.error.size(); ++k) EXPECT_LE(std::abs(f.error[k]), 20.0) << k;
        for (size_t k = 60; k < f.error.size(); ++k) EXPECT_LE(std::abs(f.error[k]), 1.0) << k;
        for (const double iv : f.interval) EXPECT_GE(iv, 1);
    }
    int32_t carry = 0;
    EXPECT_EQ(FollowSound(40, 1000, 1000 + 1001, carry), 1041);
    EXPECT_EQ(FollowSound(40, 1000, 1000 - 1001, carry), 1);
    EXPECT_EQ(FollowSound(40, 1000, 1000 + 100, carry), 140);
    EXPECT_EQ(FollowSound(40, 1000, 1000 - 100, carry), 1);  // taken without a tick
}

// Buffers of 1024 frames queued with their timestamps: a frame count names the recorded
// time, also across a gap in the timestamps (a jump, dropped frames); frames beyond what
// was queued, or older than the device can still play, name nothing.
TEST(SoundTimeline, NamesTheRecordedTimeOfADeviceFrame) {
    SoundTimeline t(1024);
    int64_t ts = -1;
    EXPECT_FALSE(t.TimeAt(0, 8000, ts));
    t.Queued(0);
    t.Queued(128);
    t.Queued(5000);  // after a jump
    ASSERT_TRUE(t.TimeAt(0, 8000, ts));
    EXPECT_EQ(ts, 0);
    ASSERT_TRUE(t.TimeAt(1024 + 512, 8000, ts));
    EXPECT_EQ(ts, 128 + 64);
    ASSERT_TRUE(t.TimeAt(2048 + 8, 8000, ts));
    EXPECT_EQ(ts, 5001);
    EXPECT_FALSE(t.TimeAt(3072, 8000, ts));
    for (int i = 0; i < 4; ++i) t.Queued(6000 + 128 * i);
    EXPECT_FALSE(t.TimeAt(1024, 8000, ts)) << "forgotten";
    ASSERT_TRUE(t.TimeAt(6 * 1024, 16000, ts));
    EXPECT_EQ(ts, 6384);
    EXPECT_FALSE(t.TimeAt(0, 0, ts));
}

// After a jump the device is reset and the timeline restarted at the device's frame count
// then: the frames before it (the old sound, still counted by the device) name nothing,
// the new buffers are named from there, and the first of them says where the epoch's
// sound begins.
TEST(SoundTimeline, ARestartNamesOnlyTheNewEpochsFrames) {
    SoundTimeline t(1024);
    t.Queued(4000);
    t.Queued(4128);
    uint64_t first = 0;
    int32_t firstTs = 0;
    ASSERT_TRUE(t.First(0, first, firstTs));
    EXPECT_EQ(firstTs, 4000);
    t.Restart(1500, 1);  // a jump back while the second buffer was half played
    int64_t ts = -1;
    EXPECT_FALSE(t.First(1, first, firstTs)) << "nothing queued of the new epoch yet";
    EXPECT_FALSE(t.First(0, first, firstTs)) << "the old epoch is gone";
    EXPECT_FALSE(t.TimeAt(1200, 8000, ts)) << "old sound";
    EXPECT_FALSE(t.TimeAt(1500, 8000, ts)) << "not queued yet";
    t.Queued(3000);
    t.Queued(3128);
    ASSERT_TRUE(t.First(1, first, firstTs));
    EXPECT_EQ(first, 1500u);
    EXPECT_EQ(firstTs, 3000);
    EXPECT_FALSE(t.TimeAt(1499, 8000, ts));
    ASSERT_TRUE(t.TimeAt(1500 + 1024 + 80, 8000, ts));
    EXPECT_EQ(ts, 3128 + 10);
    EXPECT_EQ(t.Epoch(), 1);
}

// The device frame a recorded time is heard from, by the buffers queued (1024 frames, 128 ms
// at 8 kHz each): within a buffer, in a gap between two (the next one's start), before the
// buffers remembered (the first of them), beyond the queued ones (not known yet).
TEST(SoundTimeline, FindsTheDeviceFrameOfARecordedTime) {
    SoundTimeline t(1024);
    uint64_t frame = 0;
    EXPECT_FALSE(t.FrameAt(0, 8000, frame)) << "nothing queued";
    t.Restart(5000, 1);
    t.Queued(1000);
    t.Queued(1128);
    t.Queued(2000);  // frames were dropped before it
    struct Case {
        int32_t ts;
        bool known;
        uint64_t frame;
    };
    for (const Case& c : {Case{1000, true, 5000}, Case{1064, true, 5512}, Case{1200, true, 6600},
                          Case{1500, true, 7048}, Case{900, true, 5000}, Case{2127, true, 8064},
                          Case{2128, false, 0}}) {
        uint64_t at = 0;
        EXPECT_EQ(t.FrameAt(c.ts, 8000, at), c.known) << c.ts;
        if (c.known) {
            EXPECT_EQ(at, c.frame) << c.ts;
        }
    }
    EXPECT_FALSE(t.FrameAt(1000, 0, frame));
}

// When a device frame is heard, from the latest take: (frame, frames taken, frames of the
// latest take, its time, latency, rate) -> ms.
TEST(HeardAtMs, CountsFromTheLatestTakeAtTheDevicesRate) {
    struct Case {
        uint64_t frame, taken, lastTake;
        int64_t takenMs;
        int latency, rate;
        int64_t heard;
    };
    const Case cases[] = {
        {0, 128, 128, 1000, 0, 8000, 1000},      // the first take's first frame
        {0, 128, 128, 1000, 16, 8000, 1016},     // heard a chunk later through a server
        {0, 1024, 128, 1000, 0, 8000, 888},      // taken 7 takes before
        {1024, 1024, 128, 1000, 0, 8000, 1016},  // not taken yet: when it will be
        {2048, 2304, 256, 500, 0, 16000, 500},   // the latest take begins with it
        {2048, 2304, 256, 500, 10, 16000, 510},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HeardAtMs(c.frame, c.taken, c.lastTake, c.takenMs, c.latency, c.rate), c.heard)
            << c.frame << " of " << c.taken;
    }
}
