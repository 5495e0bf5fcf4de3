#include "platform/SnapshotDir.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

char g_szSnapshotDir[platform::kMaxPath];

namespace platform {
namespace {

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string UserPicturesDir() {
    // GLib reads user-dirs.dirs as xdg-user-dir does ($HOME expanded, quotes, comments).
    const char* configured = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES);
    if (configured && configured[0] == '/') return configured;
    return std::string(g_get_home_dir()) + "/Pictures";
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
    if (base.size() >= sizeof g_szSnapshotDir) return false;
    std::memcpy(g_szSnapshotDir, base.data(), base.size());
    return true;
}

}  // namespace platform
