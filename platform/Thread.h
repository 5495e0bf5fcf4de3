// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Worker threads with bounded waits.
//
// Thread rules: Start, WaitFor and Join are called by the owner's thread only. A Thread
// never ends its body by force: bodies are written to notice their quit flag and end,
// and the owner joins them (the destructor joins without bound) before it frees
// anything they use.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

namespace platform {

enum class WaitResult { Ended, Timeout, Failed };

// Exit code reported while the thread still runs (the value callers poll for).
inline constexpr int kStillActive = 259;

class Thread {
public:
    Thread() = default;
    ~Thread() { Join(); }
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts body on a new thread; false when the thread cannot be created or one runs.
    [[nodiscard]] bool Start(std::function<int()> body);
    // Waits at most timeoutMs for the body to return.
    WaitResult WaitFor(int timeoutMs);
    // Waits without bound; no-op when nothing was started.
    void Join();
    bool Started() const { return m_thread.joinable(); }
    // kStillActive while running, else the body's result.
    int ExitCode() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
    std::thread m_thread;
};

}  // namespace platform
