// SPDX-License-Identifier: GPL-2.0-or-later
// Where snapshots go: beside a program that runs from its own folder, else the user's
// pictures folder as the XDG user-dirs configuration names it.

#include "platform/SnapshotDir.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "support/TempDir.h"
#include "support/UserDirsHome.h"

namespace fs = std::filesystem;

namespace {

using userdirs::Home;
using userdirs::WriteUserDirs;

const bool kHomeSet = !userdirs::Home().empty();

}  // namespace

// The pictures folder read from user-dirs.dirs as xdg-user-dir reads it, ~/Pictures when the
// file or its line is missing.
TEST(UserPicturesDir, FollowsTheUserDirsFile) {
    ASSERT_TRUE(kHomeSet);
    struct Case {
        const char* what;
        std::optional<std::string> file;
        std::string expected;
    };
    const std::string home = Home();
    const Case cases[] = {
        {"no file", std::nullopt, home + "/Pictures"},
        {"other folders only", "XDG_VIDEOS_DIR=\"$HOME/Videos\"\n", home + "/Pictures"},
        {"$HOME-relative", "# written by xdg-user-dirs-update\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n",
         home + "/Bilder"},
        {"absolute", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_PICTURES_DIR=\"/srv/photos\"\n",
         "/srv/photos"},
    };
    // In this order: GLib's reload keeps a folder that a later file no longer names.
    for (const Case& c : cases) {
        WriteUserDirs(c.file);
        EXPECT_EQ(platform::UserPicturesDir(), c.expected) << c.what;
    }
}

// Beside the program only when it runs from a folder with res/ beside it that can be
// written; an installed program (resources in ../share/zentrop) or a bare folder saves into
// the user's pictures folder.
TEST(SnapshotBase, IsBesideARunnableFolderElseThePicturesFolder) {
    ASSERT_TRUE(kHomeSet);
    TempDir dir;
    const std::string root = dir.Path().string();
    const std::string pictures = platform::UserPicturesDir() + "/Zentrop/";
    fs::create_directories(root + "/build/ui/res");
    fs::create_directories(root + "/usr/bin");
    fs::create_directories(root + "/usr/share/zentrop");
    fs::create_directories(root + "/bare");
    struct Case {
        const char* what;
        std::string appDir;
        std::string expected;
    };
    const Case cases[] = {
        {"build tree", root + "/build/ui/", root + "/build/ui/"},
        {"installed prefix", root + "/usr/bin/", pictures},
        {"no resources beside", root + "/bare/", pictures},
        {"no directory", "", pictures},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::SnapshotBaseFor(c.appDir), c.expected) << c.what;

    // A folder the user cannot write (root writes everywhere: not shown for root).
    if (geteuid() != 0) {
        fs::create_directories(root + "/readonly/res");
        chmod((root + "/readonly").c_str(), 0555);
        EXPECT_EQ(platform::SnapshotBaseFor(root + "/readonly/"), pictures);
        chmod((root + "/readonly").c_str(), 0755);
    }
}
