// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The programs' --version: one text for the player and every tool, with the project's
// version and licence.

#include <string>

namespace platform {

// The project's version, as CMake's project() gives it ("1.0.0").
const char* ProjectVersion();

// The lines --version prints: "<program> (Zentrop) <version>", the copyright and the
// licence.
std::string VersionText(const char* program);

// When argv holds --version: prints VersionText(program) on standard output and returns
// true (the caller then exits with 0).
bool AnswerVersion(int argc, char** argv, const char* program);

}  // namespace platform
