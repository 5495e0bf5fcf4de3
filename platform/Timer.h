// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The periodic multimedia timer: a callback every period on the timer's own thread.
//
// Thread rules: StartPeriodicTimer and KillTimer may be called from any thread. KillTimer
// waits for a callback that is running (unless called from that callback), so no callback
// of that timer starts or runs after it returns. The caller of KillTimer must therefore
// not hold anything the callback waits for. Kill every timer before the objects its
// callback uses go away (and before the process ends).

#include <cstdint>

namespace platform {

using TimerId = uint32_t;  // 0 means "no timer"
using TimerCallback = void (*)(TimerId id, unsigned message, uintptr_t user, uintptr_t reserved1,
                               uintptr_t reserved2);

// Starts a periodic timer; 0 when it cannot be started. Ticks are due on a monotonic
// clock at start + k * periodMs; a tick that comes late does not move the later ones,
// and ticks missed by more than a period (a stalled machine) are skipped, not caught up
// in a burst. resolutionMs is accepted for the callers' sake: ticks are as exact as the
// system's sleep (well under a millisecond on an idle Linux machine).
TimerId StartPeriodicTimer(int periodMs, int resolutionMs, TimerCallback callback, uintptr_t user);

// Stops a timer; false when the id names no running timer.
bool KillTimer(TimerId id);

// Test seam: while manual ticking is on, timers started from then on get no thread and
// no clock; TickManualTimers runs one tick of each of them, in start order, on the
// calling thread (one thread ticks at a time). KillTimer keeps its promise for them: it
// waits for a tick in progress on another thread. Timers started before the switch keep
// their kind.
void SetManualTicking(bool manual);
// Ticks every live manual timer once; returns how many callbacks ran.
int TickManualTimers();

}  // namespace platform
