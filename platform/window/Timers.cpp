// SPDX-License-Identifier: GPL-2.0-or-later
// Tasks run on the user-interface thread after a delay, kept in due order.

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/Clock.h"
#include "platform/window/System.h"
#include "platform/window/Ui.h"

namespace platform::window {
namespace {

struct Timer {
    int64_t dueMs = 0;
    TimerId id = 0;
    std::function<void()> task;
};

std::mutex g_timerMutex;
std::vector<Timer> g_timers;  // guarded by g_timerMutex; earliest first
std::atomic<TimerId> g_nextTimerId{1};

}  // namespace

TimerId PostDelayed(int delayMs, std::function<void()> task) {
    if (!IsRunning()) return 0;
    const TimerId id = g_nextTimerId++;
    Timer timer{platform::MonotonicMs() + std::max(delayMs, 0), id, std::move(task)};
    {
        std::lock_guard lock(g_timerMutex);
        const auto at =
            std::upper_bound(g_timers.begin(), g_timers.end(), timer.dueMs,
                             [](int64_t due, const Timer& other) { return due < other.dueMs; });
        g_timers.insert(at, std::move(timer));
    }
    Post([] {});  // a loop waiting for events works out its wait again
    return id;
}

void CancelDelayed(TimerId id) {
    std::lock_guard lock(g_timerMutex);
    std::erase_if(g_timers, [id](const Timer& t) { return t.id == id; });
}

int MsUntilNextTimer(int limitMs) {
    std::lock_guard lock(g_timerMutex);
    if (g_timers.empty()) return limitMs;
    const int64_t left = g_timers.front().dueMs - platform::MonotonicMs();
    return static_cast<int>(std::clamp<int64_t>(left, 0, limitMs));
}

void RunDueTimers() {
    const int64_t now = platform::MonotonicMs();
    const TimerId postedBefore = g_nextTimerId;  // tasks posted by these tasks wait a turn
    for (;;) {
        std::function<void()> task;
        {
            // One at a time: a task may cancel another one that is due as well.
            std::lock_guard lock(g_timerMutex);
            const auto due = std::find_if(g_timers.begin(), g_timers.end(), [&](const Timer& t) {
                return t.dueMs <= now && t.id < postedBefore;
            });
            if (due == g_timers.end()) return;
            task = std::move(due->task);
            g_timers.erase(due);
        }
        if (task) task();
    }
}

void ClearTimers() {
    std::lock_guard lock(g_timerMutex);
    g_timers.clear();
}

}  // namespace platform::window
