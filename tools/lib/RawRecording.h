// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Byte-level builder for hand-made (often malformed) recordings in tests.
//
// Nothing is checked: every word is written as given, so a test can put any magic, length,
// offset or count where it wants. Offsets of what was appended come back from Size().
//
//   tools::RawRecording raw;
//   raw.Header(0, 320, 240, 8000 << 16);
//   const int32_t first = raw.Size();
//   raw.Record(format::kVideoTag, 100, /*timestamp*/ 0);          // 100 payload bytes
//   raw.Record(format::kVideoTag, 100, 40, /*payloadBytes*/ 10);  // cut short
//   raw.IndexAndTail({{first, 0}}, /*durationMs*/ 1000);            // "IFRA" + entries + tail
//   raw.WriteTo(path);

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "format/Recording.h"

namespace tools {

class RawRecording {
public:
    // Four header words (word 3: sample rate in its high 16 bits).
    RawRecording& Header(int32_t word0, int32_t width, int32_t height, int32_t word3);
    RawRecording& Word(int32_t value);  // one little-endian 32-bit word
    RawRecording& Bytes(const std::vector<uint8_t>& bytes);
    RawRecording& Fill(size_t count, uint8_t value = 0);

    // A record header (magic, length, timestamp, word 3 = 0) and payloadBytes bytes of
    // payload (-1: exactly length bytes, or none for a length below 1). The payload is
    // filled with fillByte.
    RawRecording& Record(uint32_t magic, int32_t length, int32_t timestamp,
                         int64_t payloadBytes = -1, uint8_t fillByte = 0xAB);

    // "IFRA" followed by the entries (no count: that is the tail's).
    RawRecording& Index(const std::vector<format::IndexEntry>& entries);
    // The 20-byte tail as five words.
    RawRecording& Tail(int32_t word0, int32_t durationMs, int32_t word2, int32_t indexOffset,
                       int32_t entryCount);
    // Index at the current size, then a tail that points at it with the entries' count.
    RawRecording& IndexAndTail(const std::vector<format::IndexEntry>& entries, int32_t durationMs);

    RawRecording& Truncate(size_t size);  // cuts the bytes to size (no-op when larger)

    int32_t Size() const { return int32_t(m_bytes.size()); }
    const std::vector<uint8_t>& Data() const { return m_bytes; }
    bool WriteTo(const std::string& path) const;

private:
    std::vector<uint8_t> m_bytes;
};

}  // namespace tools
