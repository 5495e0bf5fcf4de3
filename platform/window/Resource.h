// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The player's resource files (skin bitmaps, icon): looked up beside the executable, in
// its "res" folder, and in the install location "../share/zentrop/" from it.
//
// Thread rules: any thread, once the executable's directory is known.

#include <string>

namespace platform::window {

// The full path of a resource file by name ("140.bmp"), or an empty string when it is in
// neither place.
std::string ResourcePath(const std::string& fileName);

// The file name of the skin bitmap or icon with a resource id: "<id>.bmp".
std::string ResourceFileName(int resourceId);

}  // namespace platform::window
