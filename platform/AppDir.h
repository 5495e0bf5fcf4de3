// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The application directory: the directory of the running executable, the base of the
// snapshot folders.

#include <string>
#include <string_view>

namespace platform {

// The longest path the system accepts (PATH_MAX), terminating zero included.
inline constexpr int kMaxPath = 4096;

// The directory part of an executable's full path, with its final '/'; empty when the
// path holds no '/'.
std::string DirectoryOf(std::string_view exePath);

// Fills g_szAppDir from /proc/self/exe. False, leaving it empty, when the link cannot be
// read or the directory does not fit.
bool FillAppDir();

}  // namespace platform

// The application directory, ending with '/', zero-terminated; all zero until FillAppDir.
// Thread rules: written once on the user-interface thread at start-up, before any engine
// thread exists; read afterwards by any thread without a lock.
extern char g_szAppDir[platform::kMaxPath];
