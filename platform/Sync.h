// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Events, locks and sleeps.

#include <condition_variable>
#include <mutex>

#include "platform/Thread.h"

namespace platform {

// An auto-reset event: Set wakes one waiter (or the next Wait) and the event resets
// itself when a wait returns. Safe from any thread.
class AutoResetEvent {
public:
    void Set();
    // Waits without bound; always returns WaitResult::Ended (named for symmetry).
    WaitResult Wait();
    // Ended when the event was signalled within timeoutMs, else Timeout.
    WaitResult WaitFor(int timeoutMs);

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_signalled = false;
};

// A lock that the thread holding it may take again (the owner re-enters freely).
class CriticalSection {
public:
    void Lock() { m_mutex.lock(); }
    void Unlock() { m_mutex.unlock(); }
    // For std::lock_guard / std::unique_lock.
    void lock() { Lock(); }
    void unlock() { Unlock(); }

private:
    std::recursive_mutex m_mutex;
};

void SleepMs(int ms);

}  // namespace platform
