// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/window/Resource.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/AppDir.h"

namespace platform::window {
namespace {

// stat follows symbolic links, so a link to a file counts; a directory or a failed lookup does
// not.
bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The executable's directory: the one start-up recorded, else the running program's own.
std::string ExecutableDir() {
    if (g_szAppDir[0] != '\0') return g_szAppDir;
    char exe[kMaxPath];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe);
    // readlink adds no terminator and cuts a long path silently, so a completely filled buffer is
    // refused and the length n is passed on.
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof exe)) return {};
    return DirectoryOf(std::string_view(exe, static_cast<size_t>(n)));
}

}  // namespace

std::string ResourcePath(const std::string& fileName) {
    // A name with a slash, such as "a/140.bmp", is refused, which keeps the lookup within the two
    // folders.
    if (fileName.empty() || fileName.find('/') != std::string::npos) return {};
    const std::string dir = ExecutableDir();
    if (dir.empty()) return {};
    // The parts are joined without a separator, so dir must end in a slash; "res/" wins when both
    // folders have the file.
    for (const char* sub : {"res/", "../share/zentrop/"}) {
        std::string path = dir + sub + fileName;
        if (IsRegularFile(path)) return path;
    }
    return {};
}

std::string ResourceFileName(int resourceId) {
    return std::to_string(resourceId) + ".bmp";
}

}  // namespace platform::window
