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

// Offsets a pause, a jump or a speed change leave: within a second (25 pictures) the two are
// within 20 ms, by one longer wait (the sound behind) or by pictures coming sooner (the
// sound ahead), then within a millisecond; a small offset is taken up slowly; one of more
// than a second (the device still plays what was queued before a jump) is left alone.
TEST(FollowSound, MeetsAfterAPauseOrAJumpAndIgnoresAnotherPart) {
    for (const double offsetMs : {250.0, -250.0, 39.0, -39.0, 15.0}) {
        SCOPED_TRACE(offsetMs);
        const Followed f = Follow(1.0, offsetMs, 100);
        for (size_t k = 25; k < f.error.size(); ++k) EXPECT_LE(std::abs(f.error[k]), 20.0) << k;
        for (size_t k = 60; k < f.error.size(); ++k) EXPECT_LE(std::abs(f.error[k]), 1.0) << k;
        for (const double iv : f.interval) EXPECT_GE(iv, 1);
    }
    int32_t carry = 0;
    EXPECT_EQ(FollowSound(40, 1000, 1000 + kFollowLimitMs + 1, carry), 40);
    EXPECT_EQ(FollowSound(40, 1000, 1000 - kFollowLimitMs - 1, carry), 40);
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
