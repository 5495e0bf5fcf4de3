// TEMPORARY placeholder until the clock and reader thread land.
#include "engine/CorePlay.h"

int CorePlay::PlayThread(CorePlay*) { return 1; }
int CorePlay::TimerThread(CorePlay*) { return 1; }
void CorePlay::TimerProc(platform::TimerId, unsigned, uintptr_t, uintptr_t, uintptr_t) {}
