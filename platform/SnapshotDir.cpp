// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/SnapshotDir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/UserDirs.h"

// Chooses the folder under which snapshots are stored and keeps it in one global buffer:
// FillSnapshotDir takes the program's folder, and SnapshotBaseFor decides between it and the
// pictures folder.
char g_szSnapshotDir[platform::kMaxPath];

namespace platform {
namespace {

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string UserPicturesDir() {
    const std::string configured = ConfiguredUserFolder(UserFolder::Pictures);
    return configured.empty() ? HomeFolder() + "/Pictures" : configured;
}

std::string SnapshotBaseFor(const std::string& appDir) {
    if (!appDir.empty() && IsDirectory(appDir + "res") && access(appDir.c_str(), W_OK) == 0)
        return appDir;
    return UserPicturesDir() + "/Zentrop/";
}

bool FillSnapshotDir() {
    std::memset(g_szSnapshotDir, 0, sizeof g_szSnapshotDir);
    if (g_szAppDir[0] == '\0') return false;
    const std::string base = SnapshotBaseFor(g_szAppDir);
    // A base of exactly the buffer's size is refused too: the last byte must stay the zero that
    // memset left as terminator.
    if (base.size() >= sizeof g_szSnapshotDir) return false;
    std::memcpy(g_szSnapshotDir, base.data(), base.size());
    return true;
}

}  // namespace platform
