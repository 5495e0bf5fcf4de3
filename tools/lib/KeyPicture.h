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

struct TailIndex {
    format::FileTail tail;
    std::vector<format::IndexEntry> entries;  // those that lie in the file, at most the count
};

// The tail and its index when the tail's index offset leads to "IFRA" (as the player
// takes the duration); nullopt otherwise. Moves the read position.
std::optional<TailIndex> ReadTailIndex(std::FILE* file, int32_t fileSize);

}  // namespace tools
