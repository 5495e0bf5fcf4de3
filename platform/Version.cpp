// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/Version.h"

#include <cstdio>
#include <string_view>

namespace platform {

// Builds the version text around the ZENTROP_VERSION macro and prints it when the command line
// asks. AnswerVersion takes the text from VersionText, which takes the version from
// ProjectVersion.
const char* ProjectVersion() {
    return ZENTROP_VERSION;
}

std::string VersionText(const char* program) {
    return std::string(program) + " (Zentrop) " + ProjectVersion() +
           "\n"
           "Copyright (C) 2026 Zentrop developers\n"
           "License GPL-2.0-or-later: GNU GPL version 2 or later "
           "<https://www.gnu.org/licenses/old-licenses/gpl-2.0.html>.\n"
           "This is free software: you are free to change and redistribute it.\n"
           "There is NO WARRANTY, to the extent permitted by law.\n";
}

bool AnswerVersion(int argc, char** argv, const char* program) {
    // Starts at 1 because argv[0] is conventionally the program's name; --version counts in any
    // later position, matched whole.
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) != "--version") continue;
        std::fputs(VersionText(program).c_str(), stdout);
        return true;
    }
    return false;
}

}  // namespace platform
