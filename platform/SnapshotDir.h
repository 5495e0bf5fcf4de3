// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Where snapshots go: beside a program that runs from its own folder (the build tree, an
// unpacked copy with res/ beside it), else in the user's pictures folder. An installed
// program's folder (/usr/bin) is not the user's to write.

#include <string>

#include "platform/AppDir.h"

namespace platform {

// The user's pictures folder as the XDG user-dirs configuration names it
// ($XDG_CONFIG_HOME/user-dirs.dirs), else $HOME/Pictures; no final '/'.
std::string UserPicturesDir();

// The base of the day folders for a program in appDir (ending with '/'): appDir itself
// when res/ lies beside the program and appDir can be written, else
// "<pictures folder>/Zentrop/". Ends with '/'.
std::string SnapshotBaseFor(const std::string& appDir);

// Fills g_szSnapshotDir for g_szAppDir. False, leaving it empty, when g_szAppDir is empty
// or the base does not fit.
bool FillSnapshotDir();

}  // namespace platform

// The base of the snapshot day folders, ending with '/', zero-terminated; all zero until
// FillSnapshotDir (while it is, the snapshot writer uses g_szAppDir).
// Thread rules: written once on the user-interface thread at start-up, before any engine
// thread exists; read afterwards by any thread without a lock.
extern char g_szSnapshotDir[platform::kMaxPath];
