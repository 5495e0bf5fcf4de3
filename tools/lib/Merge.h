// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Which recordings of a set go into which merged output: consecutive recordings in
// start-time order share one file while their picture size and sound agree (and, per day,
// while they start on the same calendar day); a recording that differs starts a new file,
// and the plan says why. Times of day (--from 12:30) are turned into seconds of an
// output's time line here as well.
//
//   const format::RecordingSet set = format::ScanRecordings(inputs);
//   const tools::MergePlan plan = tools::PlanMerge(set, "day.mp4", /*perDay*/ true);
//   for (const tools::MergeGroup& group : plan.groups) MergeRecordings(group.pieces, ...);

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "format/RecordingSet.h"
#include "tools/lib/Export.h"

namespace tools {

inline constexpr int64_t kDayMs = 86'400'000;

struct MergeGroup {
    std::string output;
    std::vector<ExportPiece> pieces;  // offsets from the first one's start
    int64_t startMs = 0, endMs = 0;   // civil, of the first recording's start and the last's end
    int64_t gapMs = 0;                // the time between recordings, in all
    int64_t nBytes = 0;
    std::string why;  // why this file was started: empty for the first, else the difference
};

struct MergeRefusal {
    std::string path;
    std::string why;
};

struct MergePlan {
    std::vector<MergeGroup> groups;
    std::vector<MergeRefusal> refused;  // recordings that cannot be merged (cut off, damaged)
};

// output is the name of the first file; the others get "-2", "-3" ... before the extension,
// and with perDay every name gets its day: "day-2024-05-01.mp4", "day-2024-05-01-2.mp4".
MergePlan PlanMerge(const format::RecordingSet& set, const std::string& output, bool perDay);

// The name of part `part` (1, 2 ...) of a merge's output, on day dayStartMs when per day.
std::string MergeOutputName(const std::string& output, std::optional<int64_t> dayStartMs, int part);

// A time of day "hh:mm" or "hh:mm:ss" (two-digit fields; seconds may have decimals) in
// milliseconds after midnight; nullopt when it is none.
std::optional<int64_t> ParseTimeOfDay(const std::string& text);

// Seconds from startMs to the time of day todMs on the day the span [startMs, endMs)
// starts, or on the next day when the time lies before the start and the span reaches it
// past midnight; 0 when the time lies before the start.
double SecondsToTimeOfDay(int64_t todMs, int64_t startMs, int64_t endMs);

}  // namespace tools
