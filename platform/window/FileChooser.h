// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The desktop's file-open and folder choosers (GTK 3's native chooser: the desktop portal
// where there is one, GTK's own dialog otherwise), and a small box asking for one line of
// text (GTK's dialog), each modal to owner.
//
// Thread rules: user-interface thread only. While the chooser is up the window layer's
// loop keeps turning: windows repaint, posted tasks run, workers' message boxes appear.

#include <optional>
#include <string>

#include "platform/window/Window.h"

namespace platform::window {

// Tells GTK to leave GL out (unless the user's GDK_GL says otherwise): setting up the
// display it would otherwise load the system's GL driver only to choose visuals for GL
// drawing, which none of these dialogs does. Without graphics hardware that driver is the
// whole software rasterizer, some 50 MB resident for as long as the process lives. It
// changes the environment, so it is called before the process starts threads: the
// window layer's Init does.
void LeaveGlOutOfGtk();

// One filter, shown as filterName and matching pattern (for example "Animation",
// "*.264"). Returns the chosen file's full path as the file system's bytes, or an empty
// string when the user cancelled or no chooser could be shown. The chooser opens in
// startFolder when one is given, else where GTK chooses (its recent files).
std::string ChooseFileToOpen(Window* owner, const std::string& filterName,
                             const std::string& pattern, const std::string& startFolder = {});

// Where a chooser for recordings opens: the folder of lastFile (the recording opened last)
// while that folder exists, else the user's videos folder as `xdg-user-dir VIDEOS` names it
// while it exists, else the home folder. No final '/'. Any thread.
std::string ChooserStartFolder(const std::string& lastFile);

// The folder chosen, as the file system's bytes, or empty when cancelled. The chooser
// opens in startFolder when one is given.
std::string ChooseFolderToOpen(Window* owner, const std::string& title,
                               const std::string& startFolder = {});

// A box with title, the prompt above a text entry holding initial, and the buttons
// "确定" (also Enter) and "取消". The text entered, or nullopt when cancelled.
std::optional<std::string> AskText(Window* owner, const std::string& title,
                                   const std::string& prompt, const std::string& initial);

}  // namespace platform::window
