// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The little JSON the tools print: a string in quotes with the escapes JSON requires.

#include <cstdio>
#include <string>

namespace tools {

inline std::string JsonQuoted(const std::string& text) {
    std::string out = "\"";
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

inline const char* JsonBool(bool value) {
    return value ? "true" : "false";
}

}  // namespace tools
