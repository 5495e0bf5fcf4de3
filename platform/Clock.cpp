// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/Clock.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

namespace platform {
namespace {

// Reads the system clocks and sends formatted log text to one shared destination. NowMs builds on
// GetLocalTime, turning the local fields back into seconds with mktime and adding the
// milliseconds. Log and SetLogSink both take g_logMutex, so the sink cannot change while a line is
// being written.
std::mutex g_logMutex;
std::function<void(std::string_view)> g_logSink;

}  // namespace

LocalTime GetLocalTime() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    // tm counts years from 1900 and months from 0: 124 and 4 become 2024 and 5.
    return {local.tm_year + 1900,
            local.tm_mon + 1,
            local.tm_mday,
            local.tm_hour,
            local.tm_min,
            local.tm_sec,
            static_cast<int>(ts.tv_nsec / 1000000)};
}

int64_t NowMs() {
    const LocalTime now = GetLocalTime();
    int64_t seconds = 0;
    if (now.year >= 1900) {
        tm local{};
        local.tm_year = now.year - 1900;
        local.tm_mon = now.month - 1;
        local.tm_mday = now.day;
        local.tm_hour = now.hour;
        local.tm_min = now.minute;
        local.tm_sec = now.second;
        local.tm_isdst = -1;  // let the C library decide daylight saving
        seconds = mktime(&local);
    }
    return seconds * 1000 + now.millisecond;
}

int64_t MonotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void Log(const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0) return;
    // vsnprintf returns the length the whole text needs: a 600-character message gives n = 600,
    // but the buffer holds only 511 of them.
    const std::string_view line(buffer, std::min<size_t>(n, sizeof buffer - 1));
    std::lock_guard lock(g_logMutex);
    if (g_logSink) {
        // Runs with the mutex held, so a sink must not call Log or SetLogSink itself.
        g_logSink(line);
    } else {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }
}

void SetLogSink(std::function<void(std::string_view)> sink) {
    std::lock_guard lock(g_logMutex);
    g_logSink = std::move(sink);
}

}  // namespace platform
