// SPDX-License-Identifier: GPL-2.0-or-later
#include "tools/lib/Merge.h"

#include <cmath>
#include <cstdio>
#include <filesystem>

namespace tools {
namespace {

namespace fs = std::filesystem;

// Rounds down to midnight for times before 1970 too, where plain division would round up towards
// zero: -1 gives -86,400,000, not 0.
int64_t DayOf(int64_t civilMs) {
    return civilMs >= 0 ? civilMs / kDayMs * kDayMs : (civilMs - kDayMs + 1) / kDayMs * kDayMs;
}

std::string ShapeText(const StreamShape& shape) {
    std::string text = std::to_string(shape.width) + "x" + std::to_string(shape.height) + ", ";
    if (shape.sampleRate == 0) return text + "no sound";
    return text + "sound " + std::to_string(shape.sampleRate) + " Hz " +
           std::to_string(shape.channels) + (shape.channels == 1 ? " channel" : " channels");
}

// What differs between the file so far and a recording, for the summary.
std::string Difference(const StreamShape& before, const StreamShape& now) {
    const bool picture = before.width != now.width || before.height != now.height;
    const std::string what = picture ? "picture size" : "sound";
    return what + " changes from " + ShapeText(before) + " to " + ShapeText(now);
}

}  // namespace

// With "out/day.mp4", no day and part 2 the result is "out/day-2.mp4"; part 1 gets no number.
std::string MergeOutputName(const std::string& output, std::optional<int64_t> dayStartMs,
                            int part) {
    const fs::path path(output);
    std::string stem = path.stem().string();
    if (dayStartMs) stem += "-" + format::CivilText(*dayStartMs).substr(0, 10);
    if (part > 1) stem += "-" + std::to_string(part);
    return (path.parent_path() / (stem + path.extension().string())).string();
}

// A refused recording leaves shape and day untouched, so the next one is compared with the last
// recording that was accepted.
MergePlan PlanMerge(const format::RecordingSet& set, const std::string& output, bool perDay) {
    MergePlan plan;
    std::optional<StreamShape> shape;
    std::optional<int64_t> day;
    int part = 0;
    for (const format::SetRecording& recording : set.recordings) {
        if (!recording.hasTail) {
            plan.refused.push_back({recording.path,
                                    "cut off (no index and tail): repair it first with "
                                    "zentrop-probe --repair"});
            continue;
        }
        std::string error;
        const auto now = ReadStreamShape(recording.path, &error);
        if (!now) {
            plan.refused.push_back({recording.path, error});
            continue;
        }
        const int64_t recordingDay = DayOf(recording.startMs);
        std::string why;
        if (perDay && day && *day != recordingDay)
            why = "a new day";
        else if (shape && !(*shape == *now))
            why = Difference(*shape, *now);
        if (plan.groups.empty() || !why.empty()) {
            // Numbering restarts at 1 on each new day, since the day already sets the names apart.
            // A change of shape within a day counts on, and without perDay the parts count through
            // the whole plan.
            part = perDay && day != recordingDay ? 1 : part + 1;
            MergeGroup group;
            group.output =
                MergeOutputName(output, perDay ? std::optional(recordingDay) : std::nullopt, part);
            group.startMs = recording.startMs;
            group.endMs = recording.startMs;
            group.why = plan.groups.empty() ? "" : why;
            plan.groups.push_back(std::move(group));
        }
        MergeGroup& group = plan.groups.back();
        if (!group.pieces.empty())
            group.gapMs += std::max<int64_t>(recording.startMs - group.endMs, 0);
        // The offset is civil time from the group's start, so gaps between recordings stay in the
        // output's time line.
        group.pieces.push_back({recording.path, recording.startMs - group.startMs});
        // The maximum keeps the end from moving back when a recording lies inside an earlier one.
        // Such an overlap adds 0 to gapMs, while an end at 10,000 and a next start at 12,500 add
        // 2,500.
        group.endMs = std::max(group.endMs, recording.EndMs());
        std::error_code ignored;
        const auto bytes = fs::file_size(recording.path, ignored);
        group.nBytes += ignored ? 0 : int64_t(bytes);
        shape = now;
        day = recordingDay;
    }
    return plan;
}

std::optional<int64_t> ParseTimeOfDay(const std::string& text) {
    int hours = 0, minutes = 0, used = 0;
    // Five characters must be consumed, so "9:30", which uses four, is refused.
    if (std::sscanf(text.c_str(), "%2d:%2d%n", &hours, &minutes, &used) != 2 || used != 5)
        return std::nullopt;
    double seconds = 0;
    if (text.size() > 5) {
        char* end = nullptr;
        if (text[5] != ':' || text.size() < 8) return std::nullopt;
        seconds = std::strtod(text.c_str() + 6, &end);
        // Written as a negated range so that "nan", which strtod accepts, is refused as well.
        if (*end != '\0' || !(seconds >= 0 && seconds < 60)) return std::nullopt;
    }
    if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59) return std::nullopt;
    // "12:30:01.5" gives 45,000 * 1000 + 1,500 = 45,001,500.
    return (hours * 3600 + minutes * 60) * int64_t{1000} + std::llround(seconds * 1000);
}

// For a span from 23:00 to 01:00, the time 00:30 first falls before the start; a day later it is
// still within the span, so the result is 5,400 seconds.
double SecondsToTimeOfDay(int64_t todMs, int64_t startMs, int64_t endMs) {
    int64_t at = DayOf(startMs) + todMs;
    if (at < startMs && at + kDayMs <= endMs) at += kDayMs;
    return std::max<int64_t>(at - startMs, 0) / 1000.0;
}

}  // namespace tools
