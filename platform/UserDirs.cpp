// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/UserDirs.h"

#include <glib.h>

namespace platform {

std::string ConfiguredUserFolder(UserFolder kind) {
    // GLib reads user-dirs.dirs as xdg-user-dir does ($HOME expanded, quotes, comments).
    const char* configured = g_get_user_special_dir(
        kind == UserFolder::Pictures ? G_USER_DIRECTORY_PICTURES : G_USER_DIRECTORY_VIDEOS);
    return configured && configured[0] == '/' ? configured : "";
}

std::string HomeFolder() {
    return g_get_home_dir();
}

}  // namespace platform
