// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Whole numbers from the tools' command lines.

#include <cerrno>
#include <cstdlib>

namespace tools {

// True (and value set) when text is a whole decimal number from min to max, nothing else.
inline bool ParseWholeNumber(const char* text, long min, long max, int& value) {
    errno = 0;
    char* end = nullptr;
    const long parsed = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno == ERANGE || parsed < min || parsed > max)
        return false;
    value = int(parsed);
    return true;
}

}  // namespace tools
