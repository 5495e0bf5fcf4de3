// SPDX-License-Identifier: GPL-2.0-or-later
#include "format/Recording.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

namespace format {
namespace {

// stdio's default buffer is 4 KiB; a larger one halves the system calls per record.
constexpr size_t kReadBufferSize = 256 * 1024;
// The index is scanned in blocks of this many entries rather than 8 bytes at a time.
constexpr int kIndexBlockEntries = 4096;
constexpr int kTrailerSize = 12;  // the last 12 bytes: word 2, index offset, entry count
// The smallest payload buffer kept for reuse: a sound record's, and a small picture's.
constexpr size_t kMinBuffer = 4096;

// Refuses negative offsets, which a damaged tail can supply since its fields are signed; the
// callers then see no index.
bool SeekTo(std::FILE* file, int64_t offset) {
    return offset >= 0 && fseeko(file, offset, SEEK_SET) == 0;
}

bool ReadExact(std::FILE* file, void* buffer, size_t size) {
    return std::fread(buffer, 1, size, file) == size;
}

struct Trailer {
    int32_t nIndexOffset;
    int32_t nEntryCount;
};

// A size below 12 bytes gives a negative offset, which SeekTo refuses; trailer is filled only on
// success.
bool ReadTrailer(std::FILE* file, int32_t fileSize, Trailer& trailer) {
    uint8_t bytes[kTrailerSize];
    if (!SeekTo(file, int64_t(fileSize) - kTrailerSize) || !ReadExact(file, bytes, sizeof bytes))
        return false;
    trailer = {ReadLe32(bytes + 4), ReadLe32(bytes + 8)};
    return true;
}

// On success the file stands just after the tag, at the first index entry. FindEntry starts from
// there, so nothing may move the file in between.
bool IndexTagAt(std::FILE* file, int32_t offset) {
    uint8_t tag[4];
    return SeekTo(file, offset) && ReadExact(file, tag, sizeof tag) &&
           uint32_t(ReadLe32(tag)) == kIndexTag;
}

// The index scan proper; the file is positioned after "IFRA".
bool FindEntry(std::FILE* file, int32_t count, int nSec, IndexEntry& chosen) {
    // The target is a 32-bit product in the file's arithmetic; wrap rather than overflow.
    const int32_t target = int32_t(uint32_t(nSec) * 1000u);
    uint8_t block[kIndexBlockEntries * kIndexEntrySize];
    IndexEntry previous;
    bool havePrevious = false;
    int32_t left = count;
    while (left > 0) {
        const int n = std::min(left, kIndexBlockEntries);
        const size_t got = std::fread(block, kIndexEntrySize, n, file);
        for (size_t i = 0; i < got; ++i) {
            const IndexEntry entry{ReadLe32(block + i * kIndexEntrySize),
                                   ReadLe32(block + i * kIndexEntrySize + 4)};
            // The entries are taken to rise in time, so the first one past the target ends the
            // search and the one before it is the answer. With entries at 0, 5000 and 11000 ms,
            // nSec 7 gives a target of 7000 and chooses 5000.
            if (entry.nTimestamp > target) {
                chosen = havePrevious ? previous : entry;
                return true;
            }
            // Carried over from block to block, so the answer is at hand even when the first later
            // entry opens a new block.
            previous = entry;
            havePrevious = true;
        }
        if (got < size_t(n)) return false;  // short read: the index is cut off
        left -= n;
    }
    // No entry is later than the target, so chosen is not set and SeekToKeyFrame puts the read
    // position back.
    return false;
}

}  // namespace

// The bytes are widened to unsigned before the shifts, since a top byte of 0x80 or more would
// overflow an int. E8 03 00 00 gives 1000, FF FF FF FF gives -1.
int32_t ReadLe32(const uint8_t* p) {
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                   uint32_t(p[3]) << 24);
}

void WriteLe32(uint8_t* p, int32_t value) {
    const uint32_t v = uint32_t(value);
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

void WriteLe16(uint8_t* p, uint16_t value) {
    p[0] = uint8_t(value);
    p[1] = uint8_t(value >> 8);
}

FileHeader FileHeader::Parse(const uint8_t (&bytes)[kFileHeaderSize]) {
    FileHeader h;
    for (int i = 0; i < 4; ++i) h.words[i] = ReadLe32(bytes + 4 * i);
    return h;
}

RecordHeader RecordHeader::Parse(const uint8_t (&bytes)[kRecordHeaderSize]) {
    return {uint32_t(ReadLe32(bytes)), ReadLe32(bytes + 4), ReadLe32(bytes + 8),
            ReadLe32(bytes + 12)};
}

FilePtr OpenRecording(const std::string& path) {
    FilePtr file(std::fopen(path.c_str(), "rb"));
    // setvbuf has to come before any other operation on the stream.
    if (file) std::setvbuf(file.get(), nullptr, _IOFBF, kReadBufferSize);
    return file;
}

int32_t FileSize(std::FILE* file) {
    if (fseeko(file, 0, SEEK_END) != 0) return -1;
    const off_t size = ftello(file);
    if (fseeko(file, 0, SEEK_SET) != 0 || size < 0 || size > INT32_MAX) return -1;
    return int32_t(size);
}

int32_t ReadTotalSec(std::FILE* file, int32_t fileSize) {
    if (fileSize < kMinSizeWithTail) return 0;
    Trailer trailer;
    if (!ReadTrailer(file, fileSize, trailer) || !IndexTagAt(file, trailer.nIndexOffset)) return 0;
    uint8_t bytes[8];
    // The tail opens with an uninterpreted word, so the duration is at bytes + 4; 12999 ms gives
    // 12 seconds.
    if (!SeekTo(file, int64_t(fileSize) - kFileTailSize) || !ReadExact(file, bytes, sizeof bytes))
        return 0;
    // A negative duration would give a negative slider range and label: count it as none.
    return std::max(ReadLe32(bytes + 4) / 1000, 0);
}

FileHeader ReadFileHeader(std::FILE* file) {
    uint8_t bytes[kFileHeaderSize] = {};
    if (SeekTo(file, 0)) (void)std::fread(bytes, 1, sizeof bytes, file);
    return FileHeader::Parse(bytes);
}

void RecordBuffers::Provide(RecordData& rec, size_t length) {
    if (rec.pData && rec.nCapacity >= length) return;
    // The outgrown buffer joins the kept ones before the search. It is smaller than length, so it
    // cannot be picked again, and in a full list it displaces only a still smaller buffer, not one
    // that would fit.
    GiveBack(rec);
    RecordData* best = nullptr;
    for (RecordData& kept : m_kept) {
        if (kept.nCapacity >= length && (!best || kept.nCapacity < best->nCapacity)) best = &kept;
    }
    if (best) {
        // Swapped to the end so that removal is a pop; the order of m_kept has no meaning.
        std::swap(*best, m_kept.back());
        rec = std::move(m_kept.back());
        m_kept.pop_back();
        return;
    }
    // Rounded up, so that the kept buffers soon hold every payload of the recording.
    const size_t size = std::bit_ceil(std::max(length, kMinBuffer));
    // A payload of 5000 bytes gets 8192, one of 100 bytes gets 4096. The memory is not zeroed, so
    // only the nLen bytes read into it mean anything.
    rec.pData = std::make_unique_for_overwrite<uint8_t[]>(size);
    rec.nCapacity = size;
}

// Only the buffer and its capacity move; tag and timestamp stay in rec. Without a buffer nothing
// happens, so a second call, or one after the buffer was moved elsewhere, has no effect.
void RecordBuffers::GiveBack(RecordData& rec) {
    if (!rec.pData) return;
    RecordData buffer;
    buffer.pData = std::move(rec.pData);
    buffer.nCapacity = std::exchange(rec.nCapacity, 0);
    rec.nLen = 0;
    if (m_kept.size() < kMaxKept) {
        if (m_kept.capacity() == 0) m_kept.reserve(kMaxKept);
        m_kept.push_back(std::move(buffer));
        return;
    }
    const auto smallest = std::min_element(
        m_kept.begin(), m_kept.end(),
        [](const RecordData& a, const RecordData& b) { return a.nCapacity < b.nCapacity; });
    if (smallest->nCapacity < buffer.nCapacity) *smallest = std::move(buffer);
}

ReadResult ReadRecord(std::FILE* file, RecordData& rec, RecordBuffers* buffers) {
    uint8_t bytes[kRecordHeaderSize] = {};
    if (!ReadExact(file, bytes, sizeof bytes)) return ReadResult::End;
    const RecordHeader header = RecordHeader::Parse(bytes);
    // The length is judged before the magic, so an out-of-range length gives PassedOver whatever
    // the tag. Only the 16 header bytes are consumed: a caller that goes on reads the next 16
    // bytes as a header.
    if (header.nLength <= 0 || header.nLength >= kMaxPayload) return ReadResult::PassedOver;
    if (header.nMagic != kVideoTag && header.nMagic != kAudioTag) return ReadResult::End;
    const size_t length = size_t(header.nLength);
    if (buffers) {
        buffers->Provide(rec, length);
    } else if (!rec.pData || rec.nCapacity < length) {
        rec.pData = std::make_unique_for_overwrite<uint8_t[]>(length);
        rec.nCapacity = length;
    }
    rec.nLen = header.nLength;
    rec.nTag = header.nMagic;
    rec.nTimestamp = header.nTimestamp;
    return ReadExact(file, rec.pData.get(), size_t(header.nLength)) ? ReadResult::Record
                                                                    : ReadResult::End;
}

bool SeekToKeyFrame(std::FILE* file, int32_t fileSize, int nSec, IndexEntry* chosen) {
    if (fileSize < kMinSizeWithTail) return false;
    const off_t before = ftello(file);
    Trailer trailer;
    IndexEntry entry;
    // Each step needs the one before it: the trailer gives offset and count, the tag check puts
    // the file at the first entry, and the entry found gives the record to seek to.
    const bool found = ReadTrailer(file, fileSize, trailer) &&
                       IndexTagAt(file, trailer.nIndexOffset) && trailer.nEntryCount > 0 &&
                       FindEntry(file, trailer.nEntryCount, nSec, entry) &&
                       SeekTo(file, entry.nOffset);
    if (!found) {
        // Playback goes on where it was rather than inside the index or tail.
        if (before >= 0) fseeko(file, before, SEEK_SET);
        return false;
    }
    if (chosen) *chosen = entry;
    return true;
}

namespace {

// More index entries than this would take gigabytes of memory; no recording under 2 GiB
// holds that many key pictures.
constexpr int64_t kMaxEntries = 64 * 1024 * 1024;

// Leaves the file just after the bytes read; ReadTailIndex relies on this to go from the tag
// straight to the entries.
bool ReadAt(std::FILE* file, int64_t offset, uint8_t* bytes, size_t size) {
    return offset >= 0 && fseeko(file, offset, SEEK_SET) == 0 &&
           std::fread(bytes, 1, size, file) == size;
}

}  // namespace

std::optional<TailIndex> ReadTailIndex(std::FILE* file, int32_t fileSize) {
    uint8_t bytes[kFileTailSize];
    if (fileSize < kMinSizeWithTail ||
        !ReadAt(file, int64_t(fileSize) - kFileTailSize, bytes, sizeof bytes))
        return std::nullopt;
    TailIndex index;
    index.tail = {ReadLe32(bytes), ReadLe32(bytes + 4), ReadLe32(bytes + 8), ReadLe32(bytes + 12),
                  ReadLe32(bytes + 16)};
    uint8_t tag[4];
    if (!ReadAt(file, index.tail.nIndexOffset, tag, sizeof tag) ||
        uint32_t(ReadLe32(tag)) != kIndexTag)
        return std::nullopt;
    // Summed in 64 bits, since an offset near INT32_MAX plus 4 would overflow.
    const int64_t first = int64_t(index.tail.nIndexOffset) + 4;
    const int64_t fit = std::max<int64_t>((fileSize - first) / kIndexEntrySize, 0);
    // Capped by what fits before the file's end, so a damaged count cannot ask for a huge buffer.
    // With first at 904 in a file of 1000 bytes, 96 / 8 allows 12: a stored 9 stays 9, a negative
    // count becomes 0.
    const int64_t count =
        std::min<int64_t>({std::max(index.tail.nEntryCount, 0), fit, kMaxEntries});
    std::vector<uint8_t> raw(size_t(count) * kIndexEntrySize);
    // A short read is no error here: the whole entries that arrived are returned.
    const size_t got = std::fread(raw.data(), kIndexEntrySize, size_t(count), file);
    index.entries.reserve(got);
    for (size_t i = 0; i < got; ++i) {
        const uint8_t* p = raw.data() + i * kIndexEntrySize;
        index.entries.push_back({ReadLe32(p), ReadLe32(p + 4)});
    }
    return index;
}

}  // namespace format
