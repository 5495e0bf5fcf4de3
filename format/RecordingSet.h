// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A set of recordings: the ".264" files found in files and folders, each with its start
// time and duration, ordered by start time. Used by the player (a camera's folder played
// as one) and by the command-line tools (folders walked with -r, files merged in order).
//
// Times here are civil: a local date and time of day counted in milliseconds as if it
// were UTC (2024-05-01 12:30:00 local is timegm of those fields, times 1000). A camera
// names its files by its local clock, so a name's time is exact in this form whatever the
// zone of the machine playing it, and a day always has 86,400 seconds (no DST steps).
// CivilText shows one; CivilFromFields makes one.
//
// Typical use:
//   format::ScanOptions options;                      // recursive by default
//   format::RecordingSet set = format::ScanRecordings({"/media/card"}, options);
//   for (const format::SetRecording& r : set.recordings) ... r.path, r.startMs
//   set.skipped                                        // files that are no recording
//
// Scanning is cheap per file (no record is read: the header, the first record's magic,
// the tail and the index's tag, a handful of reads), and can report each recording as
// soon as its place in the order is certain; see ScanRecordings.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format/Recording.h"

namespace format {

// Where a recording's start time came from.
enum class StartSource {
    Name,              // a date and time in its file or folder names
    ModificationTime,  // the file's modification time less its duration
};

struct SetRecording {
    std::string path;     // as reached from the scan's inputs (inputs joined with names)
    int64_t startMs = 0;  // civil milliseconds
    StartSource startSource = StartSource::Name;
    int32_t durationMs = 0;  // from the tail; 0 when it has none (hasTail false)
    bool hasTail = false;    // the tail leads to the index's "IFRA"
    FileHeader header;       // picture size and sample rate

    int64_t EndMs() const { return startMs + durationMs; }
};

// Why a file found by a scan is not in the set.
enum class SkipReason {
    NotRecording,  // in a folder, without the ".264" extension
    NoRecords,     // too short, or no record header after the file header
    Unreadable,    // could not be opened or read
};

struct SkippedFile {
    std::string path;
    SkipReason reason = SkipReason::NotRecording;
};

// Where a civil time falls in a set (RecordingSet::Locate).
struct SetPlace {
    enum class Kind {
        Inside,  // recording `index` covers the time: start <= t < end
        Gap,     // between two recordings: `index` is the next one after the time
        Before,  // before the first recording (index 0)
        After,   // at or after the end of the last one (index: the last)
        Empty,   // the set has no recording
    };
    Kind kind = Kind::Empty;
    size_t index = 0;
    int64_t offsetMs = 0;  // Inside: the time less the recording's start; else 0
};

struct RecordingSet {
    std::vector<SetRecording> recordings;  // by start time, then path
    std::vector<SkippedFile> skipped;      // in the order the scan met them

    // Where civil time t falls. Recordings that overlap: the last one starting at or before
    // t that still covers it. A recording without a duration covers only its start.
    SetPlace Locate(int64_t t) const;
    // Index of the recording with this path, or nullopt.
    std::optional<size_t> Find(std::string_view path) const;
    // Start of the first recording to the end of the last (0 when empty).
    int64_t SpanMs() const;
    // "a.txt, b.jpg, c.264": the skipped files' names (without folders), at most maxNames
    // of them, then ", ..." when there were more.
    std::string SkippedNames(size_t maxNames) const;
};

struct ScanOptions {
    // Walk sub-folders of the folders given, at any depth (folders reached twice, through a
    // symbolic link or a loop of them, are walked once). Off: only the files directly in
    // each folder given.
    bool recursive = true;
};

// Called for each recording as soon as its place in the final order is certain, in that
// order: `position` counts 0, 1, 2 ... and equals its index in the returned set. Called on
// the scanning thread. Returning false stops the scan (the set returned then holds what was
// found so far, in order). The first call comes before the scan has read every file when
// the names allow it: once every file whose start is not in its name has been read, the
// files are read in the order of their names' times and each is reported when read.
using RecordingFound = std::function<bool(const SetRecording& recording, size_t position)>;

// Scans files and folders. A file given directly is taken when it holds records, whatever
// its extension; in a folder only ".264" files (any case) are taken, the others are
// skipped as NotRecording. The same file reached twice (a link, or given twice) is taken
// once. Inputs that do not exist are skipped as Unreadable. Safe to run on any thread;
// uses no global state.
RecordingSet ScanRecordings(const std::vector<std::string>& inputs, const ScanOptions& options = {},
                            const RecordingFound& found = {});

// The start time in a path's names (the file name without its extension and up to four
// folders above it, read as one text): a date YYYY MM DD and a time hh mm with optional
// ss, each field two digits (the year four), with at most one separator (- _ . / : space
// or T) between fields, or none. The first such date and time in the text counts, so a
// name with a start and an end gives the start. Examples:
//   cam1_20240501123000.264         2024-05-01 12:30:00
//   20240501_123000.264             2024-05-01 12:30:00
//   2024-05-01/12/30.264            2024-05-01 12:30:00
//   2024-05-01/12/30.15.264         2024-05-01 12:30:15
//   20240501/12/30.264              2024-05-01 12:30:00
//   2024-05-01 12-30-00.264         2024-05-01 12:30:00
// Fields out of range (month 13, 30 February, hour 24) do not count. Years 1970 to 2099.
std::optional<int64_t> StartFromName(std::string_view path);

// Civil milliseconds of a date and time; nullopt for fields out of range.
std::optional<int64_t> CivilFromFields(int year, int month, int day, int hour, int minute,
                                       int second);
// "YYYY-MM-DD hh:mm:ss" of civil milliseconds (the milliseconds dropped).
std::string CivilText(int64_t civilMs);
// Civil milliseconds of a time typed by a user: "YYYY-MM-DD hh:mm:ss", or "hh:mm:ss" (or
// "hh:mm") on the day of sameDayAs. Spaces around are ignored; nullopt for anything else
// or fields out of range.
std::optional<int64_t> ParseCivilText(std::string_view text, int64_t sameDayAs);
// Civil milliseconds of a POSIX time (seconds and nanoseconds) in the machine's zone.
int64_t CivilFromPosix(int64_t seconds, int64_t nanoseconds);

}  // namespace format
