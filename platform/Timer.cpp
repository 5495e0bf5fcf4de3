// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/Timer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

struct TimerObject {
    TimerId id = 0;
    std::chrono::milliseconds period{0};
    TimerCallback callback = nullptr;
    uintptr_t user = 0;
    bool manual = false;

    std::mutex mutex;              // guards the fields below
    std::condition_variable cond;  // stop set, or a callback ended
    bool stop = false;
    bool inCallback = false;
    std::thread::id callbackThread;  // the thread running the callback, while inCallback
    std::thread thread;              // the ticking thread (none for a manual timer)
};

std::mutex g_timersMutex;  // guards g_timers and g_nextId
std::map<TimerId, std::shared_ptr<TimerObject>> g_timers;
TimerId g_nextId = 1;
std::atomic<bool> g_manualTicking{false};

// Runs one callback with the object's lock released; false when the timer was stopped.
bool RunCallback(TimerObject& timer, std::unique_lock<std::mutex>& lock) {
    if (timer.stop) return false;
    timer.inCallback = true;
    timer.callbackThread = std::this_thread::get_id();
    lock.unlock();
    timer.callback(timer.id, 0, timer.user, 0, 0);
    lock.lock();
    timer.inCallback = false;
    timer.cond.notify_all();
    return !timer.stop;
}

// The ticking thread's body; it holds its own reference, so a timer killed from its
// callback stays valid until the loop has seen the stop.
void RunTimer(std::shared_ptr<TimerObject> timer) {
    std::unique_lock lock(timer->mutex);
    Clock::time_point due = Clock::now();
    while (true) {
        due += timer->period;
        if (timer->cond.wait_until(lock, due, [&] { return timer->stop; })) return;
        if (!RunCallback(*timer, lock)) return;
        const Clock::duration late = Clock::now() - due;
        if (late > timer->period) due += (late / timer->period) * timer->period;
    }
}

}  // namespace

TimerId StartPeriodicTimer(int periodMs, int /*resolutionMs*/, TimerCallback callback,
                           uintptr_t user) {
    if (periodMs <= 0 || !callback) return 0;
    auto timer = std::make_shared<TimerObject>();
    timer->period = std::chrono::milliseconds(periodMs);
    timer->callback = callback;
    timer->user = user;
    timer->manual = g_manualTicking;

    std::lock_guard lock(g_timersMutex);
    timer->id = g_nextId++;
    if (timer->id == 0) timer->id = g_nextId++;
    if (!timer->manual) {
        // Held while the thread is stored, so the thread sees its object complete.
        std::lock_guard timerLock(timer->mutex);
        try {
            timer->thread = std::thread(RunTimer, timer);
        } catch (const std::system_error&) {
            return 0;
        }
    }
    g_timers.emplace(timer->id, timer);
    return timer->id;
}

bool KillTimer(TimerId id) {
    std::shared_ptr<TimerObject> timer;
    {
        std::lock_guard lock(g_timersMutex);
        const auto it = g_timers.find(id);
        if (it == g_timers.end()) return false;
        timer = std::move(it->second);
        g_timers.erase(it);
    }
    std::unique_lock lock(timer->mutex);
    timer->stop = true;
    timer->cond.notify_all();
    const bool fromCallback =
        timer->inCallback && timer->callbackThread == std::this_thread::get_id();
    if (fromCallback) {
        // The callback returns to a loop that sees the stop; nothing to wait for.
        if (timer->thread.joinable()) timer->thread.detach();
        return true;
    }
    if (timer->thread.joinable()) {
        lock.unlock();
        timer->thread.join();
        return true;
    }
    timer->cond.wait(lock, [&] { return !timer->inCallback; });
    return true;
}

void SetManualTicking(bool manual) {
    g_manualTicking = manual;
}

int TickManualTimers() {
    std::vector<std::shared_ptr<TimerObject>> timers;
    {
        std::lock_guard lock(g_timersMutex);
        for (const auto& [id, timer] : g_timers) {
            if (timer->manual) timers.push_back(timer);
        }
    }
    int ran = 0;
    for (const auto& timer : timers) {
        std::unique_lock lock(timer->mutex);
        if (timer->stop) continue;
        RunCallback(*timer, lock);
        ++ran;
    }
    return ran;
}

}  // namespace platform
