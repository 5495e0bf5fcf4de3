// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/Sync.h"

#include <chrono>
#include <thread>

namespace platform {

// A flag under a mutex carries the signal, so a Set with nobody waiting is kept for the next wait,
// and several Sets before that wait count as one.
void AutoResetEvent::Set() {
    {
        std::lock_guard lock(m_mutex);
        m_signalled = true;
    }
    m_cond.notify_one();
}

WaitResult AutoResetEvent::Wait() {
    std::unique_lock lock(m_mutex);
    m_cond.wait(lock, [this] { return m_signalled; });
    m_signalled = false;
    return WaitResult::Ended;
}

WaitResult AutoResetEvent::WaitFor(int timeoutMs) {
    std::unique_lock lock(m_mutex);
    // A flag already set ends the wait at once, even with a timeout of zero.
    if (!m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                         [this] { return m_signalled; })) {
        return WaitResult::Timeout;
    }
    m_signalled = false;
    return WaitResult::Ended;
}

void SleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace platform
