// SPDX-License-Identifier: GPL-2.0-or-later
// The player's entry: the application object does everything. Of the arguments only --help
// and --version are answered (for the manual page and the user at a terminal); the
// player opens no file from its command line.

#include <cstdio>
#include <string_view>

#include "platform/Version.h"
#include "ui/ZentropApp.h"

namespace {

constexpr const char* kUsage =
    "Usage: zentrop\n"
    "\n"
    "Plays the \".264\" recordings of a camera (H.264 pictures and AAC sound) in a window\n"
    "of its own. Open a recording with the open button (选择播放文件) or drop it onto\n"
    "the window; pause and continue, jump ten seconds back or forward, seek with the\n"
    "slider, play at one to five times the speed (sound at normal speed only), double-click\n"
    "the picture for full screen, and save the picture shown as a BMP snapshot (截图).\n"
    "The player opens no file from its command line.\n"
    "\n"
    "Snapshots go into <folder>/<yyyy-mm-dd>/<yyyy-mm-dd-hh-mm-ss>.bmp, where <folder> is\n"
    "the user's pictures folder plus Zentrop (xdg-user-dir PICTURES, else ~/Pictures) for\n"
    "the installed player, and the program's own folder when it runs from a folder with\n"
    "res/ beside it that it can write (the build tree, an unpacked copy).\n"
    "\n"
    "  --help       print this text and exit\n"
    "  --version    print the version and exit\n"
    "\n"
    "SIGTERM, SIGHUP and SIGINT close the window as its close button does.\n"
    "\n"
    "Exit status: 0 when the window was closed, 1 when no display could be opened.\n";

bool AsksForHelp(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h") return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (AsksForHelp(argc, argv)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (platform::AnswerVersion(argc, argv, "zentrop")) return 0;
    theApp.InitInstance();
    return theApp.ExitCode();
}
