// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The full check of a recording: every record read as the player reads it, every picture
// decoded with libavcodec's H.264 decoder and every sound frame with FAAD2 (the player's
// decoders), the timestamps, the index and the tail's duration held against the records.
//
//   const tools::VerifyReport report = tools::Verify("in.264");
//   std::fputs(tools::FormatVerifyText(report).c_str(), stdout);
//   return report.Sound() ? 0 : 3;

#include <array>
#include <cstdint>
#include <string>

namespace tools {

// One kind of fault: how many were found and where the first one is.
struct VerifyCheck {
    int64_t nCount = 0;
    std::string first;  // empty when none
    void Found(const std::string& where) {
        if (nCount++ == 0) first = where;
    }
};

enum VerifyCheckId {
    kBadRecords,   // passed-over headers; a sequence that ends before the index
    kBadPictures,  // pictures that do not decode
    kBadSound,     // sound frames that do not decode
    kBackwards,    // timestamps below the one before in the same track
    kBadEntries,   // index entries that do not point at a key picture (or no index)
    kBadDuration,  // the tail's duration disagrees with the records (or no tail)
    kVerifyCheckCount
};

struct VerifyReport {
    std::string path;
    bool bOpened = false;
    std::string openError;
    int32_t nFileSize = 0;
    int64_t nVideo = 0, nAudio = 0;
    int64_t nKeyPictures = 0;
    bool bTail = false;           // the tail leads to "IFRA"
    int32_t nTailDurationMs = 0;  // as the tail says
    int32_t nRecordsEndMs = 0;    // where the longer track ends
    int32_t nIndexEntries = 0;
    std::array<VerifyCheck, kVerifyCheckCount> checks;

    bool Sound() const;
};

// Never fails: what cannot be read is in the report.
VerifyReport Verify(const std::string& path);

// The check's name as the reports print it, e.g. "pictures that do not decode".
const char* VerifyCheckName(VerifyCheckId id);

std::string FormatVerifyText(const VerifyReport& report);
std::string FormatVerifyJson(const VerifyReport& report);

}  // namespace tools
