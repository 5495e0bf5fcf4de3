// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The ".264" recording: file header, tagged records, I-frame index and tail.
// All numbers on disk are 32-bit little-endian; fields are decoded from bytes, never by
// casting buffers, so the layout holds on any host.
//
// Layout: FileHeader (16) | records: RecordHeader (16) + payload ... |
//         "IFRA" + IndexEntry (8) x count | FileTail (20)

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace format {

// Record magics as the four bytes appear in the file, read as a little-endian word.
inline constexpr uint32_t FourCC(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
           uint32_t(uint8_t(d)) << 24;
}
inline constexpr uint32_t kVideoTag = FourCC('M', 'V', 'L', 'V');
inline constexpr uint32_t kAudioTag = FourCC('M', 'V', 'L', 'A');
inline constexpr uint32_t kIndexTag = FourCC('I', 'F', 'R', 'A');

inline constexpr int kFileHeaderSize = 16;
inline constexpr int kRecordHeaderSize = 16;
inline constexpr int kIndexEntrySize = 8;
inline constexpr int kFileTailSize = 20;
// Files this small carry no tail worth reading.
inline constexpr int kMinSizeWithTail = 31;
// Payload lengths accepted by the reader: 1 .. kMaxPayload - 1. The bound also caps the one
// allocation each record costs.
inline constexpr int32_t kMaxPayload = 512000;

int32_t ReadLe32(const uint8_t* p);
void WriteLe32(uint8_t* p, int32_t value);
void WriteLe16(uint8_t* p, uint16_t value);

struct FileHeader {
    int32_t words[4] = {};  // word 0 and the low half of word 3 are not interpreted
    int32_t Width() const { return words[1]; }
    int32_t Height() const { return words[2]; }
    uint16_t SampleRate() const { return uint16_t(uint32_t(words[3]) >> 16); }
    static FileHeader Parse(const uint8_t (&bytes)[kFileHeaderSize]);
};

struct RecordHeader {
    uint32_t nMagic = 0;
    int32_t nLength = 0;
    int32_t nTimestamp = 0;
    int32_t nWord3 = 0;  // not interpreted
    static RecordHeader Parse(const uint8_t (&bytes)[kRecordHeaderSize]);
};

struct IndexEntry {
    int32_t nOffset = 0;     // absolute offset of an I-frame's RecordHeader
    int32_t nTimestamp = 0;  // its timestamp in ms
};

struct FileTail {
    int32_t word0 = 0;         // not interpreted
    int32_t nDuration = 0;     // ms
    int32_t word2 = 0;         // not interpreted
    int32_t nIndexOffset = 0;  // absolute offset of "IFRA"
    int32_t nEntryCount = 0;
};

// One record read into memory. The caller owns pData: nCapacity bytes, of which the first
// nLen are the payload.
struct RecordData {
    std::unique_ptr<uint8_t[]> pData;
    int32_t nLen = 0;
    uint32_t nTag = 0;  // 0 when the call delivered no record
    int32_t nTimestamp = 0;
    size_t nCapacity = 0;
};

// Payload buffers kept for one reader, so that reading record after record allocates
// nothing once the buffers have grown: a record read with them takes the smallest kept
// buffer that holds it (a new one, of the next power of two, when none does), and gives it
// back once it is done with. Payloads of changing sizes then no longer leave blocks of
// every size behind in the allocator. One thread's.
class RecordBuffers {
public:
    // At most this many kept; beyond it the smallest goes.
    static constexpr size_t kMaxKept = 64;

    // rec's buffer made at least `length` bytes (its own when it holds them).
    void Provide(RecordData& rec, size_t length);
    // rec's buffer kept for the next records; rec is left without one.
    void GiveBack(RecordData& rec);
    size_t Kept() const { return m_kept.size(); }

private:
    std::vector<RecordData> m_kept;  // buffers only
};

// A record whose buffer goes back to the kept ones when it goes out of scope (unless it was
// moved on meanwhile).
class KeptRecord {
public:
    explicit KeptRecord(RecordBuffers& buffers) : m_buffers(buffers) {}
    ~KeptRecord() { m_buffers.GiveBack(m_record); }
    KeptRecord(const KeptRecord&) = delete;
    KeptRecord& operator=(const KeptRecord&) = delete;
    RecordData& Record() { return m_record; }

private:
    RecordBuffers& m_buffers;
    RecordData m_record;
};

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Opens path for reading ("rb") with a read buffer sized for record streaming.
FilePtr OpenRecording(const std::string& path);

// Size of the open file in bytes (seeks to the end and back to 0), or -1. Files of 2 GiB
// or more are refused (-1): offsets in the format are signed 32-bit.
int32_t FileSize(std::FILE* file);

// Duration in whole seconds from the tail, 0 when there is none (small file, unreadable
// trailer, no "IFRA" at the index offset, a negative duration). Moves the read position.
int32_t ReadTotalSec(std::FILE* file, int32_t fileSize);

// Reads the 16-byte header at offset 0; missing bytes of a short file read as zero.
// Leaves the read position after what was read.
FileHeader ReadFileHeader(std::FILE* file);

enum class ReadResult {
    Record,      // rec holds a record
    PassedOver,  // length out of range: header consumed, rec untouched
    End,         // end of the records: short header, foreign magic, short payload
};
// Reads the record at the current position, into rec's own buffer when it holds the
// payload, else into one from `buffers` (or a new one of the payload's size without them).
// On a short payload rec still holds the partly filled buffer.
ReadResult ReadRecord(std::FILE* file, RecordData& rec, RecordBuffers* buffers = nullptr);

// Searches the index for the last entry at or before nSec (the first entry when the target
// lies before it). On success the read position is at the entry's record header and
// *chosen holds it; otherwise the read position is restored to where it was.
bool SeekToKeyFrame(std::FILE* file, int32_t fileSize, int nSec, IndexEntry* chosen);

// The whole tail and index, for the tools and the slider's pictures (the player's jumps
// read the index as they go, with SeekToKeyFrame).
struct TailIndex {
    FileTail tail;
    std::vector<IndexEntry> entries;  // those that lie in the file, at most the count
};

// The tail and its index when the tail's index offset leads to "IFRA" (as the player
// takes the duration); nullopt otherwise. Moves the read position.
std::optional<TailIndex> ReadTailIndex(std::FILE* file, int32_t fileSize);

}  // namespace format
