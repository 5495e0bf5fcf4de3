// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/Thread.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>

namespace platform {

// Runs a body on a std::thread and publishes its result through a State that the new thread and
// the Thread object share. WaitFor and ExitCode read that State, so both still answer after Join.
struct Thread::State {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::atomic<int> exitCode{kStillActive};
};

bool Thread::Start(std::function<int()> body) {
    // A body that has returned still counts as running until Join, so a second Start before that
    // gives false.
    if (m_thread.joinable() || !body) return false;
    auto state = std::make_shared<State>();
    try {
        m_thread = std::thread([state, body = std::move(body)] {
            const int code = body();
            std::lock_guard lock(state->mutex);
            // Stored before done and under the lock, so once WaitFor gives Ended, ExitCode gives
            // the body's own result.
            state->exitCode = code;
            state->done = true;
            state->ended.notify_all();
        });
    } catch (const std::system_error&) {
        return false;
    }
    m_state = std::move(state);
    return true;
}

WaitResult Thread::WaitFor(int timeoutMs) {
    if (!m_state) return WaitResult::Failed;
    std::unique_lock lock(m_state->mutex);
    const bool done = m_state->ended.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                              [this] { return m_state->done; });
    return done ? WaitResult::Ended : WaitResult::Timeout;
}

int Thread::ExitCode() const {
    return m_state ? m_state->exitCode.load() : 0;
}

void Thread::Join() {
    if (m_thread.joinable()) {
        if (m_thread.get_id() == std::this_thread::get_id()) {
            m_thread.detach();  // a body that ends its own owner cannot join itself
        } else {
            m_thread.join();
        }
    }
}

}  // namespace platform
