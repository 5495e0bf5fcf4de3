// SPDX-License-Identifier: GPL-2.0-or-later
// Where the recordings chooser opens: the folder of the recording opened last, else the
// user's videos folder as the XDG user-dirs file names it, else home. No display needed.

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/window/FileChooser.h"
#include "support/TempDir.h"
#include "support/UserDirsHome.h"

namespace fs = std::filesystem;

namespace {

using userdirs::Home;
using userdirs::WriteUserDirs;

}  // namespace

TEST(ChooserStartFolder, LastRecordingsFolderElseVideosElseHome) {
    const std::string home = Home();
    const std::string videos = home + "/视频";
    const std::string recordings = home + "/camera/2024-03-04";
    fs::create_directories(recordings);
    const std::string videosLine = "XDG_VIDEOS_DIR=\"$HOME/视频\"\n";
    struct Case {
        const char* what;
        std::optional<std::string> userDirs;
        bool videosExists;
        std::string lastFile;
        std::string expected;
    };
    // In this order: GLib's reload keeps a folder that a later file no longer names.
    const Case cases[] = {
        {"nothing opened, no user-dirs file", std::nullopt, false, "", home},
        {"nothing opened, no videos line", "XDG_MUSIC_DIR=\"$HOME/Music\"\n", false, "", home},
        {"nothing opened, the videos folder missing", videosLine, false, "", home},
        {"nothing opened", videosLine, true, "", videos},
        {"a recording opened", videosLine, true, recordings + "/front door.264", recordings},
        {"its folder removed since", videosLine, true, home + "/gone/front door.264", videos},
        {"a bare name", videosLine, true, "front door.264", videos},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteUserDirs(c.userDirs);
        if (c.videosExists) {
            fs::create_directories(videos);
        } else {
            fs::remove_all(videos);
        }
        EXPECT_EQ(platform::window::ChooserStartFolder(c.lastFile), c.expected);
    }
}
