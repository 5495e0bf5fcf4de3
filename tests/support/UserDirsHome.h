// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A home folder of the test's own, for the code that reads the XDG user-dirs file (through
// GLib): one home for the whole process, set before GLib reads it (GLib keeps the first
// $HOME it sees); each case writes its own user-dirs.dirs there.

#include <glib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/TempDir.h"

namespace userdirs {

inline const std::string& Home() {
    static const TempDir dir;
    static const std::string home = [] {
        const std::string path = dir.Path().string();
        setenv("HOME", path.c_str(), 1);
        unsetenv("XDG_CONFIG_HOME");
        std::filesystem::create_directories(path + "/.config");
        return path;
    }();
    return home;
}

// Writes the user-dirs file (none for nullopt) and has GLib read it again.
inline void WriteUserDirs(const std::optional<std::string>& content) {
    const std::string path = Home() + "/.config/user-dirs.dirs";
    if (content) {
        std::ofstream(path) << *content;
    } else {
        std::filesystem::remove(path);
    }
    g_reload_user_special_dirs_cache();
}

}  // namespace userdirs
