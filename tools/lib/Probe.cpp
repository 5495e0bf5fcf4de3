// SPDX-License-Identifier: GPL-2.0-or-later
#include "tools/lib/Probe.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "tools/lib/JsonText.h"

namespace tools {
namespace {

// A 24-hour recording with a key frame a second has 86,400 entries; far more than that
// would only be listed, so the listing is capped to keep memory bounded on hostile files.
constexpr int32_t kMaxListedEntries = 1 << 20;
// Index entries checked against the record they point at, each one 16-byte read.
constexpr int32_t kMaxReportedBadEntries = 5;

// The file's size in bytes, 0 when it cannot be had; leaves the position at 0.
int64_t WholeSize(std::FILE* file) {
    if (fseeko(file, 0, SEEK_END) != 0) return 0;
    // A failed ftello gives -1, which the maximum below turns into 0.
    const off_t size = ftello(file);
    return fseeko(file, 0, SEEK_SET) == 0 ? std::max<int64_t>(size, 0) : 0;
}

// A short read counts as a failure, and a negative offset, which a damaged file can hold, fails
// before any seek. The position moves, so callers that read in sequence must seek for themselves.
bool ReadAt(std::FILE* file, int64_t offset, uint8_t* bytes, size_t size) {
    return offset >= 0 && fseeko(file, offset, SEEK_SET) == 0 &&
           std::fread(bytes, 1, size, file) == size;
}

// Shows the bytes in file order, lowest first, with a dot for each unprintable one. For example,
// 0x41524649 becomes "IFRA" (0x41524649).
std::string MagicText(uint32_t magic) {
    std::string text;
    for (int i = 0; i < 4; ++i) {
        const char c = char(magic >> (8 * i));
        text += (c >= 0x20 && c < 0x7F) ? c : '.';
    }
    char hex[16];
    std::snprintf(hex, sizeof hex, " (0x%08X)", unsigned(magic));
    return "\"" + text + "\"" + hex;
}

// Whatever bytes end the file are taken as the tail, so bTailRead only means that the file was
// long enough to read them. Only bIndexTag, set when the index offset leads to the tag, shows that
// the fields can be believed. ReadEntries and FindProblems depend on it.
void ReadTailFields(std::FILE* file, ProbeReport& r) {
    uint8_t bytes[format::kFileTailSize];
    if (r.nFileSize < format::kFileTailSize ||
        !ReadAt(file, r.nFileSize - format::kFileTailSize, bytes, sizeof bytes))
        return;
    r.bTailRead = true;
    // The five little-endian words are stored in file order: word0, duration, word2, index offset,
    // entry count.
    r.tail = {format::ReadLe32(bytes), format::ReadLe32(bytes + 4), format::ReadLe32(bytes + 8),
              format::ReadLe32(bytes + 12), format::ReadLe32(bytes + 16)};
    uint8_t tag[4];
    r.bIndexTag = int64_t(r.tail.nIndexOffset) + 4 <= r.nFileSize &&
                  ReadAt(file, r.tail.nIndexOffset, tag, sizeof tag) &&
                  uint32_t(format::ReadLe32(tag)) == format::kIndexTag;
}

// Keeps the first and the latest value in file order, not the smallest and largest, so timestamps
// that run backwards show up as they are.
void Note(std::optional<int32_t>& first, std::optional<int32_t>& last, int32_t ts) {
    if (!first) first = ts;
    last = ts;
}

// Expects nEndOffset to be set already and rec to be as the failed read left it. A tag other than
// 0 is taken to mean that the header was read and the payload was not. With 16-byte headers, a
// record of 5,000 bytes and 1,016 bytes left in the file is reported as having 1,000 bytes left.
std::string DescribeEnd(std::FILE* file, const ProbeReport& r, const format::RecordData& rec) {
    const int64_t left = int64_t(r.nFileSize) - r.nEndOffset;
    if (rec.nTag != 0) {
        return "short payload: a record of " + std::to_string(rec.nLen) + " bytes with " +
               std::to_string(std::max<int64_t>(left - format::kRecordHeaderSize, 0)) +
               " bytes left in the file";
    }
    if (left <= 0) return "end of file";
    if (left < format::kRecordHeaderSize)
        return "short header: " + std::to_string(left) + " bytes left in the file";
    uint8_t bytes[4];
    if (!ReadAt(file, r.nEndOffset, bytes, sizeof bytes)) return "read error";
    const uint32_t magic = uint32_t(format::ReadLe32(bytes));
    // This is the ordinary end of a complete recording, where the index follows the last record.
    if (magic == format::kIndexTag) return "the index block (\"IFRA\")";
    return "not a record: magic " + MagicText(magic);
}

// Fills the record counts, payload sizes, timestamps and the end of the records in one pass from
// front to back. It uses neither tail nor index, so a recording that was cut off still gets its
// records counted.
void ReadRecords(std::FILE* file, ProbeReport& r) {
    if (fseeko(file, std::min<int64_t>(r.nFileSize, format::kFileHeaderSize), SEEK_SET) != 0)
        return;
    // Every pass consumes at least one 16-byte header, so the loop ends with the file.
    while (true) {
        // Taken before the read, so that the end offset names the start of the record that failed
        // and not the place where reading stopped.
        const off_t at = ftello(file);
        format::RecordData rec;
        const format::ReadResult result = format::ReadRecord(file, rec);
        if (result == format::ReadResult::End) {
            r.nEndOffset = std::clamp<int64_t>(at, 0, r.nFileSize);
            r.endReason = DescribeEnd(file, r, rec);
            return;
        }
        // Such a header counts only here; it adds nothing to the payload sizes or timestamps.
        if (result == format::ReadResult::PassedOver) {
            ++r.nPassedOver;
            continue;
        }
        (rec.nTag == format::kVideoTag ? r.nVideo : r.nAudio) += 1;
        r.nPayloadBytes += rec.nLen;
        r.nMaxPayload = std::max(r.nMaxPayload, rec.nLen);
        // Audio and video share this pair, while the pair below covers video alone.
        Note(r.firstTimestamp, r.lastTimestamp, rec.nTimestamp);
        if (rec.nTag == format::kVideoTag)
            Note(r.firstVideoTimestamp, r.lastVideoTimestamp, rec.nTimestamp);
    }
}

// The entries that lie inside the file, at most the tail's count.
void ReadEntries(std::FILE* file, ProbeReport& r) {
    if (!r.bIndexTag || r.tail.nEntryCount <= 0) return;
    const int64_t first = int64_t(r.tail.nIndexOffset) + 4;
    // Counts the whole entries between the tag and the end of the file. If the tail claims 1,000
    // entries but only 80 bytes follow the tag, 10 entries of 8 bytes are read. The tail's own
    // bytes are not subtracted; FindProblems reports an index that runs into them.
    const int64_t fit = std::max<int64_t>((r.nFileSize - first) / format::kIndexEntrySize, 0);
    const int64_t n = std::min<int64_t>({r.tail.nEntryCount, fit, kMaxListedEntries});
    if (n == 0 || fseeko(file, first, SEEK_SET) != 0) return;
    std::vector<uint8_t> bytes(size_t(n) * format::kIndexEntrySize);
    const size_t got = std::fread(bytes.data(), format::kIndexEntrySize, size_t(n), file);
    for (size_t i = 0; i < got; ++i) {
        const uint8_t* p = bytes.data() + i * format::kIndexEntrySize;
        r.entries.push_back({format::ReadLe32(p), format::ReadLe32(p + 4)});
    }
}

// Compares each listed entry with its predecessor and with the record header it points at. The
// count goes on after the cap on messages: 8 findings give 5 messages and one line saying "3
// more".
void CheckEntries(std::FILE* file, ProbeReport& r) {
    int bad = 0;
    auto report = [&](size_t i, const std::string& what) {
        if (++bad <= kMaxReportedBadEntries)
            r.problems.push_back("index entry " + std::to_string(i) + ": " + what);
    };
    for (size_t i = 0; i < r.entries.size(); ++i) {
        const format::IndexEntry& e = r.entries[i];
        // Equal timestamps pass; only a step backwards is reported.
        if (i > 0 && e.nTimestamp < r.entries[i - 1].nTimestamp)
            report(i, "timestamp " + std::to_string(e.nTimestamp) + " ms is below the one before");
        uint8_t bytes[format::kRecordHeaderSize];
        if (!ReadAt(file, e.nOffset, bytes, sizeof bytes)) {
            report(i, "offset " + std::to_string(e.nOffset) + " lies outside the file");
            continue;
        }
        const format::RecordHeader h = format::RecordHeader::Parse(bytes);
        // The timestamps are compared only when a video record is there, since other bytes hold no
        // timestamp worth comparing.
        if (h.nMagic != format::kVideoTag)
            report(i, "offset " + std::to_string(e.nOffset) + " is not a video record header");
        else if (h.nTimestamp != e.nTimestamp)
            report(i, "timestamp " + std::to_string(e.nTimestamp) + " ms, the record says " +
                          std::to_string(h.nTimestamp) + " ms");
    }
    if (bad > kMaxReportedBadEntries)
        r.problems.push_back(std::to_string(bad - kMaxReportedBadEntries) +
                             " more index entries with problems");
}

// Turns the collected facts into messages. It needs the tail, the records and the entries read
// beforehand, and both output formats call the recording well-formed only when the problem list
// stays empty.
void FindProblems(std::FILE* file, ProbeReport& r) {
    auto& p = r.problems;
    if (!r.bHeaderComplete) p.push_back("the file is shorter than the 16-byte header");
    if (r.nFileSize < format::kMinSizeWithTail) {
        p.push_back("the file is too small for a tail: no duration, no jumps");
    } else if (!r.bIndexTag) {
        p.push_back("no \"IFRA\" at the tail's index offset " +
                    std::to_string(r.tail.nIndexOffset) + ": no duration, no jumps");
    } else {
        // Computed in 64 bits, because a damaged count times 8 can exceed 32 bits. An index at
        // offset 1,000 with 10 entries ends at 1,000 + 4 + 80 = 1,084, which must not lie beyond
        // the start of the tail.
        const int64_t indexEnd =
            int64_t(r.tail.nIndexOffset) + 4 + int64_t(std::max(r.tail.nEntryCount, 0)) * 8;
        if (r.tail.nEntryCount <= 0)
            p.push_back("the index has no entries (count " + std::to_string(r.tail.nEntryCount) +
                        "): jumps find nothing");
        else if (indexEnd > int64_t(r.nFileSize) - format::kFileTailSize)
            p.push_back("the index of " + std::to_string(r.tail.nEntryCount) +
                        " entries runs into the tail or past the end of the file");
        // Records and index must meet without a gap. If reading stopped earlier or went on past
        // the index offset, endReason tells what was found there.
        if (r.nEndOffset != r.tail.nIndexOffset)
            p.push_back("the records end at offset " + std::to_string(r.nEndOffset) +
                        ", not at the index (" + std::to_string(r.tail.nIndexOffset) +
                        "): " + r.endReason);
        if (r.tail.nDuration < 0)
            p.push_back("negative duration " + std::to_string(r.tail.nDuration) + " ms");
    }
    if (r.nPassedOver > 0)
        p.push_back("record headers with a length out of range passed over: " +
                    std::to_string(r.nPassedOver));
    CheckEntries(file, r);
}

}  // namespace

// Failure to open is not thrown but noted in the report: bOpened stays false and openError holds
// the reason. Otherwise the steps run in a fixed order, since the tail leads to the entries and
// the final checks compare both with the records.
ProbeReport Probe(const std::string& path, const std::vector<int>& jumpSeconds) {
    ProbeReport r;
    r.path = path;
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored)) {
        r.openError = "is a directory";
        return r;
    }
    const format::FilePtr file = format::OpenRecording(path);
    if (!file) {
        r.openError = std::strerror(errno);
        return r;
    }
    r.bOpened = true;
    // As the player does: a file too large for 32-bit offsets has no size for the player,
    // hence no duration and no jumps, while its records are read front to back all the same.
    const int32_t size = format::FileSize(file.get());
    const int32_t playerSize = std::max(size, 0);
    // Set before the steps below, which use it to bound their offsets. Unlike playerSize it also
    // covers files of 2 GiB and more.
    r.nFileSize = WholeSize(file.get());
    if (size < 0) r.problems.push_back("the file is 2 GiB or larger or cannot be sized");
    r.nTotalSec = format::ReadTotalSec(file.get(), playerSize);
    r.header = format::ReadFileHeader(file.get());
    r.bHeaderComplete = r.nFileSize >= format::kFileHeaderSize;
    ReadTailFields(file.get(), r);
    ReadRecords(file.get(), r);
    ReadEntries(file.get(), r);
    FindProblems(file.get(), r);
    for (const int sec : jumpSeconds) {
        ProbeReport::Jump jump{sec, false, {}};
        // The result is kept for failed jumps too, and both formats print the entry only when
        // bFound is set.
        jump.bFound = format::SeekToKeyFrame(file.get(), playerSize, sec, &jump.entry);
        r.jumps.push_back(jump);
    }
    return r;
}

// Text -----------------------------------------------------------------------------------

namespace {

// The cast shows a negative word by its bits: -1 becomes 0xFFFFFFFF.
std::string Hex(int32_t word) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", unsigned(word));
    return text;
}

// A dash stands for a recording without such a record, which keeps it apart from a real timestamp
// of 0.
std::string Ms(const std::optional<int32_t>& ms) {
    return ms ? std::to_string(*ms) + " ms" : std::string("-");
}

std::string EntryText(const format::IndexEntry& e) {
    return "offset " + std::to_string(e.nOffset) + ", timestamp " + std::to_string(e.nTimestamp) +
           " ms";
}

}  // namespace

// A report that was not opened ends after the error line, as its other fields were never filled.
std::string FormatText(const ProbeReport& r, int maxEntries) {
    std::ostringstream out;
    out << "file: " << r.path << "\n";
    if (!r.bOpened) {
        out << "error: cannot open: " << r.openError << "\n";
        return out.str();
    }
    const format::FileHeader& h = r.header;
    out << "size: " << r.nFileSize << " bytes\n"
        << "header: width " << h.Width() << ", height " << h.Height() << ", sample rate "
        << h.SampleRate() << " (words " << Hex(h.words[0]) << " " << Hex(h.words[1]) << " "
        << Hex(h.words[2]) << " " << Hex(h.words[3]) << ")\n";
    if (r.bTailRead)
        out << "tail: duration " << r.tail.nDuration << " ms, index offset " << r.tail.nIndexOffset
            << (r.bIndexTag ? " (\"IFRA\")" : " (no \"IFRA\")") << ", entry count "
            << r.tail.nEntryCount << " (words " << Hex(r.tail.word0) << " " << Hex(r.tail.word2)
            << ")\n";
    else
        out << "tail: none\n";
    out << "duration: " << r.nTotalSec << " s\n"
        << "records: " << r.nVideo + r.nAudio << " (" << r.nVideo << " video, " << r.nAudio
        << " audio, " << r.nPassedOver << " passed over), " << r.nPayloadBytes
        << " payload bytes, largest " << r.nMaxPayload << "\n"
        << "timestamps: first " << Ms(r.firstTimestamp) << ", last " << Ms(r.lastTimestamp)
        << "; video first " << Ms(r.firstVideoTimestamp) << ", last " << Ms(r.lastVideoTimestamp)
        << "\n"
        << "records end: offset " << r.nEndOffset << ", " << r.endReason << "\n"
        << "index: " << r.entries.size() << " entries\n";
    const size_t n = r.entries.size();
    // A negative limit lists everything, and so does a limit that the entries do not exceed, such
    // as 10 for 8 entries.
    const bool all = maxEntries < 0 || n <= size_t(maxEntries);
    const size_t head = all ? n : size_t(maxEntries) / 2;
    for (size_t i = 0; i < n; ++i) {
        if (!all && i == head) {
            out << "  ... " << n - 2 * head << " more\n";
            i = n - head;
        }
        out << "  " << i << ": " << EntryText(r.entries[i]) << "\n";
    }
    for (const auto& jump : r.jumps)
        out << "jump " << jump.nSec << ": " << (jump.bFound ? EntryText(jump.entry) : "none")
            << "\n";
    for (const auto& problem : r.problems) out << "problem: " << problem << "\n";
    // The verdict rests on the problem list alone, so a new check only has to add a message there
    // to change it.
    out << (r.problems.empty() ? "ok\n" : "not a well-formed recording\n");
    return out.str();
}

// JSON -----------------------------------------------------------------------------------

namespace {

using tools::JsonQuoted;

// A missing timestamp becomes null without quotes, so a reader can tell it from 0.
std::string Number(const std::optional<int32_t>& value) {
    return value ? std::to_string(*value) : std::string("null");
}

std::string EntryJson(const format::IndexEntry& e) {
    return "{\"offset\": " + std::to_string(e.nOffset) +
           ", \"timestamp_ms\": " + std::to_string(e.nTimestamp) + "}";
}

}  // namespace

// Writes the same report as FormatText, but with every entry that was read, as there is no limit
// here. Numbers go out as they are, while paths, reasons and problems pass through JsonQuoted
// because they can contain quotes, as in the "IFRA" messages.
std::string FormatJson(const ProbeReport& r) {
    std::ostringstream out;
    out << "{\n  \"file\": " << JsonQuoted(r.path) << ",\n";
    // This object holds only "file" and "error", so readers have to expect the other keys to be
    // absent.
    if (!r.bOpened) {
        out << "  \"error\": " << JsonQuoted("cannot open: " + r.openError) << "\n}\n";
        return out.str();
    }
    const format::FileHeader& h = r.header;
    out << "  \"size\": " << r.nFileSize << ",\n"
        << "  \"header\": {\"words\": [" << h.words[0] << ", " << h.words[1] << ", " << h.words[2]
        << ", " << h.words[3] << "], \"width\": " << h.Width() << ", \"height\": " << h.Height()
        << ", \"sample_rate\": " << h.SampleRate()
        << ", \"complete\": " << (r.bHeaderComplete ? "true" : "false") << "},\n";
    // The tail is null only when none could be read. With a wrong index offset the object is still
    // written and "index_tag" is false.
    if (r.bTailRead)
        out << "  \"tail\": {\"words\": [" << r.tail.word0 << ", " << r.tail.nDuration << ", "
            << r.tail.word2 << ", " << r.tail.nIndexOffset << ", " << r.tail.nEntryCount
            << "], \"duration_ms\": " << r.tail.nDuration
            << ", \"index_offset\": " << r.tail.nIndexOffset
            << ", \"index_tag\": " << (r.bIndexTag ? "true" : "false")
            << ", \"entry_count\": " << r.tail.nEntryCount << "},\n";
    else
        out << "  \"tail\": null,\n";
    out << "  \"duration_sec\": " << r.nTotalSec << ",\n"
        << "  \"records\": {\"video\": " << r.nVideo << ", \"audio\": " << r.nAudio
        << ", \"passed_over\": " << r.nPassedOver << ", \"payload_bytes\": " << r.nPayloadBytes
        << ", \"largest_payload\": " << r.nMaxPayload
        << ", \"first_ms\": " << Number(r.firstTimestamp)
        << ", \"last_ms\": " << Number(r.lastTimestamp)
        << ", \"first_video_ms\": " << Number(r.firstVideoTimestamp)
        << ", \"last_video_ms\": " << Number(r.lastVideoTimestamp)
        << ", \"end_offset\": " << r.nEndOffset << ", \"end\": " << JsonQuoted(r.endReason)
        << "},\n";
    out << "  \"index\": [";
    // The separator comes before each entry but the first, which leaves no trailing comma; JSON
    // forbids one. An empty index closes on the same line as "[]".
    for (size_t i = 0; i < r.entries.size(); ++i)
        out << (i ? ",\n    " : "\n    ") << EntryJson(r.entries[i]);
    out << (r.entries.empty() ? "],\n" : "\n  ],\n");
    out << "  \"jumps\": [";
    for (size_t i = 0; i < r.jumps.size(); ++i) {
        const auto& jump = r.jumps[i];
        out << (i ? ", " : "") << "{\"sec\": " << jump.nSec
            << ", \"found\": " << (jump.bFound ? "true" : "false");
        // A jump that found nothing has no "offset" or "timestamp_ms" key, so "found" has to be
        // read first.
        if (jump.bFound)
            out << ", \"offset\": " << jump.entry.nOffset
                << ", \"timestamp_ms\": " << jump.entry.nTimestamp;
        out << "}";
    }
    out << "],\n  \"problems\": [";
    for (size_t i = 0; i < r.problems.size(); ++i)
        out << (i ? ", " : "") << JsonQuoted(r.problems[i]);
    out << "],\n  \"ok\": " << (r.problems.empty() ? "true" : "false") << "\n}\n";
    return out.str();
}

}  // namespace tools
