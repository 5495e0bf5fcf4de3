#pragma once
// Which records a decoder can start at, found from the recording itself: the index the
// tail leads to, and the H.264 payloads (IDR access units).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "format/Recording.h"

namespace tools {

// True when the first picture slice of an Annex-B access unit is an IDR slice (NAL unit
// type 5). Only the NAL unit headers up to that slice are looked at.
bool IsIdrAccessUnit(const uint8_t* data, size_t size);

// The tail and index reading lives with the format, for the player's slider pictures too.
using format::ReadTailIndex;
using format::TailIndex;

}  // namespace tools
