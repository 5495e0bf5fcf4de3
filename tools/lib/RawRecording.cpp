// SPDX-License-Identifier: GPL-2.0-or-later
#include "tools/lib/RawRecording.h"

#include <cstdio>

namespace tools {

// Builds a recording in memory by appending to one byte vector. Headers, index and tail are made
// of Word calls, payloads of Fill, and each step returns the builder, so the order of the calls is
// the order in the file. Nothing reaches the disk until WriteTo.
RawRecording& RawRecording::Word(int32_t value) {
    uint8_t bytes[4];
    format::WriteLe32(bytes, value);
    m_bytes.insert(m_bytes.end(), bytes, bytes + 4);
    return *this;
}

RawRecording& RawRecording::Header(int32_t word0, int32_t width, int32_t height, int32_t word3) {
    return Word(word0).Word(width).Word(height).Word(word3);
}

RawRecording& RawRecording::Bytes(const std::vector<uint8_t>& bytes) {
    m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
    return *this;
}

RawRecording& RawRecording::Fill(size_t count, uint8_t value) {
    m_bytes.insert(m_bytes.end(), count, value);
    return *this;
}

RawRecording& RawRecording::Record(uint32_t magic, int32_t length, int32_t timestamp,
                                   int64_t payloadBytes, uint8_t fillByte) {
    Word(int32_t(magic)).Word(length).Word(timestamp).Word(0);
    // The test for a positive length matters: a negative one would become a huge size_t in Fill.
    const int64_t payload = payloadBytes >= 0 ? payloadBytes : (length > 0 ? length : 0);
    return Fill(size_t(payload), fillByte);
}

RawRecording& RawRecording::Index(const std::vector<format::IndexEntry>& entries) {
    Word(int32_t(format::kIndexTag));
    for (const format::IndexEntry& entry : entries) Word(entry.nOffset).Word(entry.nTimestamp);
    return *this;
}

RawRecording& RawRecording::Tail(int32_t word0, int32_t durationMs, int32_t word2,
                                 int32_t indexOffset, int32_t entryCount) {
    return Word(word0).Word(durationMs).Word(word2).Word(indexOffset).Word(entryCount);
}

RawRecording& RawRecording::IndexAndTail(const std::vector<format::IndexEntry>& entries,
                                         int32_t durationMs) {
    // Taken before the index is appended, so that it points at the tag. After a header and one
    // record of 100 bytes it is 16 + 16 + 100 = 132.
    const int32_t indexOffset = Size();
    Index(entries);
    return Tail(0, durationMs, 0, indexOffset, int32_t(entries.size()));
}

RawRecording& RawRecording::Truncate(size_t size) {
    // Without the test, resize would pad with zeros.
    if (size < m_bytes.size()) m_bytes.resize(size);
    return *this;
}

bool RawRecording::WriteTo(const std::string& path) const {
    const format::FilePtr file(std::fopen(path.c_str(), "wb"));
    if (!file) return false;
    const bool written = m_bytes.empty() || std::fwrite(m_bytes.data(), 1, m_bytes.size(),
                                                        file.get()) == m_bytes.size();
    // Flushing here brings out write errors, such as a full disk, while they can still be
    // returned.
    return written && std::fflush(file.get()) == 0;
}

}  // namespace tools
