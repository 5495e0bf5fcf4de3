// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Clocks and the diagnostic console.

#include <cstdint>
#include <functional>
#include <string_view>

namespace platform {

// Local wall-clock time in milliseconds: the local date and time converted to calendar
// seconds as mktime does, times 1000, plus the milliseconds. Steps with clock changes;
// only for the diagnostic lines, never for pacing.
int64_t NowMs();

// Milliseconds on a clock that never steps (pacing, timeouts).
int64_t MonotonicMs();

// Broken-down local time of one reading of the clock.
struct LocalTime {
    int year, month, day, hour, minute, second, millisecond;
};
LocalTime GetLocalTime();

// Writes one diagnostic line (printf format) to standard output, unbuffered, as one write.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Redirects diagnostic lines (tests capture them); an empty function restores stdout.
// Not to be changed while other threads log.
void SetLogSink(std::function<void(std::string_view)> sink);

}  // namespace platform
