// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Inspection of a ".264" recording with the player's own reading code: header, tail and
// duration, the record sequence as the player reads it, the index, and what a jump picks.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "format/Recording.h"

namespace tools {

struct ProbeReport {
    std::string path;
    bool bOpened = false;
    std::string openError;  // when not opened
    int64_t nFileSize = 0;  // the whole file, also at 2 GiB and more

    format::FileHeader header;
    bool bHeaderComplete = false;  // the file holds all 16 header bytes

    // Tail, as far as it could be read (bTailRead: the 20 bytes exist).
    bool bTailRead = false;
    format::FileTail tail;
    bool bIndexTag = false;  // "IFRA" at the tail's index offset
    int32_t nTotalSec = 0;   // the duration as the player takes it

    // The record sequence from offset 16 until the reader ends it.
    int64_t nVideo = 0, nAudio = 0, nPassedOver = 0;
    int64_t nPayloadBytes = 0;
    int32_t nMaxPayload = 0;
    std::optional<int32_t> firstTimestamp, lastTimestamp;  // all records
    std::optional<int32_t> firstVideoTimestamp, lastVideoTimestamp;
    int64_t nEndOffset = 0;  // where the record that ended the sequence starts
    std::string endReason;   // why the sequence ended there

    // Index entries that lie inside the file (at most the tail's count).
    std::vector<format::IndexEntry> entries;

    struct Jump {
        int nSec = 0;
        bool bFound = false;
        format::IndexEntry entry;
    };
    std::vector<Jump> jumps;

    std::vector<std::string> problems;  // what makes the file not a well-formed recording
};

// Never fails: what cannot be read is described in the report.
ProbeReport Probe(const std::string& path, const std::vector<int>& jumpSeconds);

// Plain text (listing at most maxEntries index entries, first and last halves; -1: all)
// and JSON (all entries).
std::string FormatText(const ProbeReport& report, int maxEntries = 20);
std::string FormatJson(const ProbeReport& report);

}  // namespace tools
