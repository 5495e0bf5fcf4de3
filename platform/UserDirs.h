// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The user's own folders as the desktop names them: the XDG user-dirs configuration
// ($XDG_CONFIG_HOME/user-dirs.dirs, read as xdg-user-dir reads it). Any thread.

#include <string>

namespace platform {

enum class UserFolder { Pictures, Videos };

// The folder the configuration names for kind, without a final '/'; empty when it names
// none (xdg-user-dir then answers the home folder).
std::string ConfiguredUserFolder(UserFolder kind);
// The home folder, without a final '/'.
std::string HomeFolder();

}  // namespace platform
