// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Which records a decoder can start at, found from the recording itself: the index the
// tail leads to, and the H.264 payloads (IDR access units).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "format/KeyPicture.h"
#include "format/Recording.h"

namespace tools {

// The IDR check and the tail and index reading live with the format, for the player too.
using format::IsIdrAccessUnit;
using format::ReadTailIndex;
using format::TailIndex;

}  // namespace tools
