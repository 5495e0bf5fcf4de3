// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Telling key pictures from the others in an H.264 payload (Annex-B, a start code before
// each NAL unit): the player's decoder and the tools both start only at these.

#include <cstddef>
#include <cstdint>

namespace format {

// True when the first picture slice of an access unit is an IDR slice (NAL unit type 5): a
// point from which a new decoder can start. Only the NAL unit headers up to that slice are
// looked at; a null or short payload holds none.
bool IsIdrAccessUnit(const uint8_t* data, size_t size);

}  // namespace format
