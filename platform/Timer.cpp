#include "platform/Timer.h"

#include <atomic>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {
namespace {

struct TimerObject {
    std::atomic<bool> stop{false};
    std::thread thread;
};

std::mutex g_timersMutex;
std::map<TimerId, std::shared_ptr<TimerObject>> g_timers;
TimerId g_nextId = 1;

void AddMs(timespec& t, int ms) {
    t.tv_nsec += static_cast<long>(ms) * 1000000L;
    while (t.tv_nsec >= 1000000000L) {
        t.tv_nsec -= 1000000000L;
        ++t.tv_sec;
    }
}

void RunTimer(const std::shared_ptr<TimerObject>& timer, TimerId id, int periodMs, TimerCallback callback,
              uintptr_t user) {
    timespec due{};
    clock_gettime(CLOCK_MONOTONIC, &due);
    while (true) {
        AddMs(due, periodMs);
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) != 0) {
        }
        if (timer->stop.load()) return;
        callback(id, 0, user, 0, 0);
        // After a long stall (a suspended machine), tick on from now instead of bursting.
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        if ((now.tv_sec - due.tv_sec) * 1000 + (now.tv_nsec - due.tv_nsec) / 1000000 > 10 * periodMs)
            due = now;
    }
}

}  // namespace

TimerId StartPeriodicTimer(int periodMs, int /*resolutionMs*/, TimerCallback callback,
                           uintptr_t user) {
    if (periodMs <= 0 || !callback) return 0;
    std::lock_guard lock(g_timersMutex);
    TimerId id = g_nextId++;
    if (id == 0) id = g_nextId++;
    auto timer = std::make_shared<TimerObject>();
    try {
        // The loop holds its own reference, so a timer killed from its callback stays valid.
        timer->thread = std::thread(RunTimer, timer, id, periodMs, callback, user);
    } catch (const std::system_error&) {
        return 0;
    }
    g_timers.emplace(id, std::move(timer));
    return id;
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
    timer->stop = true;
    if (timer->thread.get_id() == std::this_thread::get_id()) {
        // Killed from its own callback: the loop sees stop after the callback returns.
        timer->thread.detach();
        return true;
    }
    timer->thread.join();
    return true;
}

}  // namespace platform
