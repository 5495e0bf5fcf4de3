// SPDX-License-Identifier: GPL-2.0-or-later
// The periodic timer: ticks on its own thread, kill waits for a running callback, kill
// from inside the callback, manual ticking for tests.

#include "platform/Timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Shared by a test's thread and whichever thread runs OnTick, hence the atomics. The plain fields
// hold and killSelf are written before the timer, or the thread that ticks it, is started. Each
// Counter lives on a test's stack and the timer gets only its address, so the timer has to be dead
// before the test returns.
struct Counter {
    std::atomic<int> ticks{0};
    std::atomic<bool> inside{false};
    std::atomic<int> afterKill{0};
    std::atomic<bool> killed{false};
    std::atomic<platform::TimerId> id{0};
    std::chrono::milliseconds hold{0};
    bool killSelf = false;
};

void OnTick(platform::TimerId id, unsigned, uintptr_t user, uintptr_t, uintptr_t) {
    Counter& c = *reinterpret_cast<Counter*>(user);
    // The test sets killed only after KillTimer has returned, so a count here means a callback
    // began too late.
    if (c.killed) ++c.afterKill;
    // Raised before ticks is incremented: a waiter that sees ticks >= 1 and then inside false
    // knows that the callback, its own kill included, is over.
    c.inside = true;
    ++c.ticks;
    if (c.hold.count() > 0) std::this_thread::sleep_for(c.hold);
    if (c.killSelf) {
        EXPECT_TRUE(platform::KillTimer(id));
    }
    c.inside = false;
}

// Waits (bounded generously, never asserting on time) until pred holds.
template <typename Pred>
bool Eventually(Pred pred) {
    // Gives up after 10000 sleeps of at least 1 ms, so roughly ten seconds or more. The condition
    // is evaluated once more for the result, so it must stay true once reached.
    for (int i = 0; i < 10000 && !pred(); ++i) std::this_thread::sleep_for(1ms);
    return pred();
}

uintptr_t User(Counter& c) {
    return reinterpret_cast<uintptr_t>(&c);
}

}  // namespace

TEST(Timer, TicksPeriodicallyUntilKilled) {
    Counter c;
    const platform::TimerId id = platform::StartPeriodicTimer(10, 1, OnTick, User(c));
    ASSERT_NE(id, 0u);
    EXPECT_TRUE(Eventually([&] { return c.ticks >= 5; }));
    EXPECT_TRUE(platform::KillTimer(id));
    // Read after the kill, when no callback can still be adding to it.
    const int ticks = c.ticks;
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(c.ticks, ticks);
    EXPECT_FALSE(platform::KillTimer(id));
    EXPECT_EQ(platform::StartPeriodicTimer(0, 1, OnTick, 0), 0u);
    EXPECT_EQ(platform::StartPeriodicTimer(10, 1, nullptr, 0), 0u);
}

TEST(Timer, KillWaitsForTheRunningCallback) {
    Counter c;
    // Keeps inside true long enough for the wait below to notice it and for KillTimer to arrive
    // mid-callback.
    c.hold = 60ms;
    const platform::TimerId id = platform::StartPeriodicTimer(10, 1, OnTick, User(c));
    ASSERT_TRUE(Eventually([&] { return c.inside.load(); }));
    EXPECT_TRUE(platform::KillTimer(id));
    EXPECT_FALSE(c.inside);  // the callback had ended before KillTimer returned
    c.killed = true;
    std::this_thread::sleep_for(40ms);
    EXPECT_EQ(c.afterKill, 0);
}

TEST(Timer, KillFromItsOwnCallbackEndsTheTimer) {
    Counter c;
    c.killSelf = true;
    platform::StartPeriodicTimer(10, 1, OnTick, User(c));
    ASSERT_TRUE(Eventually([&] { return c.ticks >= 1 && !c.inside; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(c.ticks, 1);
}

TEST(Timer, ManualTimersTickOnlyWhenTold) {
    platform::SetManualTicking(true);
    Counter a, b;
    const platform::TimerId ia = platform::StartPeriodicTimer(10, 1, OnTick, User(a));
    const platform::TimerId ib = platform::StartPeriodicTimer(10, 1, OnTick, User(b));
    // Both timers stay manual after the switch goes back: the mode in force when a timer is
    // started decides.
    platform::SetManualTicking(false);
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(a.ticks + b.ticks, 0);
    EXPECT_EQ(platform::TickManualTimers(), 2);
    EXPECT_TRUE(platform::KillTimer(ia));
    EXPECT_EQ(platform::TickManualTimers(), 1);
    EXPECT_EQ(a.ticks, 1);
    // b was ticked in both rounds, a only in the first, before its kill.
    EXPECT_EQ(b.ticks, 2);

    // A kill from another thread waits for the tick in progress.
    b.hold = 50ms;
    std::thread ticker([] { platform::TickManualTimers(); });
    ASSERT_TRUE(Eventually([&] { return b.inside.load(); }));
    EXPECT_TRUE(platform::KillTimer(ib));
    EXPECT_FALSE(b.inside);
    ticker.join();
    EXPECT_EQ(platform::TickManualTimers(), 0);
}
