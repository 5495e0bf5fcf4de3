// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Captures the engine's diagnostic lines for the life of the object.

#include <mutex>
#include <string>
#include <vector>

#include "platform/Clock.h"

// Installs a log sink that appends each line under a mutex, and removes it on destruction because
// the sink holds a pointer to this object. Text and Count work on the copy that Lines returns, so
// the lock is held only while copying.
class LogCapture {
public:
    LogCapture() {
        platform::SetLogSink([this](std::string_view line) {
            std::lock_guard lock(m_mutex);
            m_lines.emplace_back(line);
        });
    }
    ~LogCapture() { platform::SetLogSink({}); }

    std::vector<std::string> Lines() {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    std::string Text() {
        std::string all;
        for (const auto& line : Lines()) all += line;
        return all;
    }
    int Count(const std::string& line) {
        int n = 0;
        // Only a line equal in full counts, not one that merely contains the text.
        for (const auto& l : Lines()) n += l == line;
        return n;
    }
    void Clear() {
        std::lock_guard lock(m_mutex);
        m_lines.clear();
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};
