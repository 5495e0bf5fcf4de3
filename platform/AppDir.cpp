// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/AppDir.h"

#include <unistd.h>

#include <cstring>

// Turns the running executable's path into a zero-terminated global directory string: FillAppDir
// clears the buffer, reads the link, cuts the path with DirectoryOf and copies the result only
// when it fits.
char g_szAppDir[platform::kMaxPath];

namespace platform {

std::string DirectoryOf(std::string_view exePath) {
    const size_t slash = exePath.rfind('/');
    if (slash == std::string_view::npos) return {};
    return std::string(exePath.substr(0, slash + 1));
}

bool FillAppDir() {
    std::memset(g_szAppDir, 0, sizeof g_szAppDir);
    char exe[kMaxPath];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe);
    // readlink cuts without an error, so a completely filled buffer counts as cut.
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof exe)) return false;  // unreadable or cut
    const std::string dir = DirectoryOf(std::string_view(exe, static_cast<size_t>(n)));
    if (dir.empty() || dir.size() >= sizeof g_szAppDir) return false;
    std::memcpy(g_szAppDir, dir.data(), dir.size());
    return true;
}

}  // namespace platform
