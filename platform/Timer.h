#pragma once
// The periodic multimedia timer: a callback every period on the timer's own thread.
//
// Thread rules: StartPeriodicTimer and KillTimer may be called from any thread. KillTimer
// waits for a callback that is running (unless called from that callback), so no callback
// of that timer starts or runs after it returns.

#include <cstdint>

namespace platform {

using TimerId = uint32_t;  // 0 means "no timer"
using TimerCallback = void (*)(TimerId id, unsigned message, uintptr_t user, uintptr_t reserved1,
                               uintptr_t reserved2);

// Starts a periodic timer; 0 when it cannot be started. Ticks are scheduled on a
// monotonic clock at start + k * periodMs; resolutionMs is accepted for the callers'
// sake (ticks are as exact as the system's sleep).
TimerId StartPeriodicTimer(int periodMs, int resolutionMs, TimerCallback callback, uintptr_t user);

// Stops a timer; false when the id names no running timer.
bool KillTimer(TimerId id);

}  // namespace platform
