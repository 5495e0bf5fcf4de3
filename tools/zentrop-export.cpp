// SPDX-License-Identifier: GPL-2.0-or-later
// zentrop-export: remuxes a ".264" recording into an MP4 or Matroska file.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "platform/Version.h"
#include "tools/lib/BatchCommand.h"
#include "tools/lib/Export.h"
#include "tools/lib/JsonText.h"
#include "tools/lib/Merge.h"
#include "tools/lib/ProgressBar.h"

namespace {

// Command line front end that copies recordings into MP4 or Matroska files through the tools
// library. ParseArguments fills one Arguments, and main then takes one of three routes: a merge, a
// batch, or a single recording. Merge and batch wrap their work in a BatchTool callback, and the
// shared runner gives each item its own cancel flag and progress function. The single route sets
// up signal handlers and a progress bar itself, and borrows the merge code when its span was given
// as times of day. Whichever route runs, the library's ExportReport says how the copy went.
constexpr const char* kUsage =
    "Usage: zentrop-export [--from SEC] [--to SEC] [--no-audio] [--json] IN.264 OUT.mp4|OUT.mkv\n"
    "       zentrop-export [-r] -o DIR [-j N] [--mkv] [--force] [--json] [--from SEC] [--to SEC]\n"
    "                      [--no-audio] IN.264|FOLDER...\n"
    "       zentrop-export --merge [-r] [--per-day] [--from T] [--to T] [--no-audio] [--force]\n"
    "                      [--json] IN.264|FOLDER... OUT.mp4|OUT.mkv\n"
    "\n"
    "Copies the recording's H.264 pictures and AAC sound into an MP4 (.mp4, .m4v) or\n"
    "Matroska (.mkv) file without re-encoding them: timestamps from the records, key frames\n"
    "from the index and the pictures, the MP4 index at the front (+faststart).\n"
    "\n"
    "  --from SEC   start at the last key frame at or before SEC (a copy can only start at a\n"
    "               key frame, so the output may begin up to one key-frame interval early)\n"
    "  --to SEC     end before the first picture at or after SEC\n"
    "  --no-audio   leave the sound out\n"
    "  --json       print the result as JSON\n"
    "  --help       print this text and exit\n"
    "  --version    print the version and exit\n"
    "\n"
    "With -o DIR every recording given, and every \".264\" file in the folders given, is\n"
    "exported into DIR under its path below its folder with the extension .mp4 (--mkv:\n"
    ".mkv); one progress bar for all of them, one line per failure, then a summary:\n"
    "%s"
    "\n"
    "--merge writes the recordings given and found, in the order of their start times (from\n"
    "their names, else their modification times), into OUT: each one at its start time, so\n"
    "a gap between two recordings stays a gap of that length, every key picture seekable.\n"
    "Where the picture size or the sound changes a new file starts (OUT-2.mp4 ...), and\n"
    "the summary says why. --per-day makes one file per calendar day (OUT-YYYY-MM-DD.mp4).\n"
    "Cut-off recordings are left out (repair them first); the summary names them.\n"
    "\n"
    "T is seconds (on the merged time line) or a time of day hh:mm or hh:mm:ss; a time of\n"
    "day also works for one recording, from its start time. SEC may have decimals. On a terminal a "
    "progress bar is shown on stderr. The output is\n"
    "written under a temporary name beside it and renamed when complete; on failure no\n"
    "file is left under the output name.\n"
    "\n"
    "Exit status: 0 exported, 1 the input cannot be read or is not a complete recording\n"
    "(a cut-off one needs zentrop-probe --repair first), 2 bad usage, 3 the output cannot be\n"
    "written, 4 interrupted. With -o DIR: 0 all exported (or skipped: the output exists),\n"
    "1 no recording found, 2 bad usage, 3 some failed (the others were still exported),\n"
    "4 interrupted (what was complete is kept, nothing half-written is left).\n";

// These numbers are promised to scripts in kUsage, so change both together. Merge and batch runs
// return the status of the shared runner instead.
enum Exit { kOk = 0, kBadInput = 1, kUsageError = 2, kCannotWrite = 3, kInterrupted = 4 };

// Set by the signal handler and read by the running export through options.cancel. Only the
// single-recording route uses it.
std::atomic<bool> g_interrupted{false};

// Does no more than store the flag, since very little may be done inside a signal handler. The
// export sees the flag, stops and reports Cancelled, which ExitFor turns into status 4.
void OnSignal(int) {
    g_interrupted = true;
}

// The command line as parsed. The meaning of files depends on the route: input and output for a
// single recording, inputs only for a batch, inputs followed by OUT for a merge. Times of day stay
// apart from the seconds in options because they can be converted only once a recording's start
// time is known.
struct Arguments {
    std::vector<std::string> files;
    tools::ExportOptions options;
    tools::BatchCommandLine batch;
    bool json = false;
    bool mkv = false;
    bool merge = false;
    std::optional<tools::ExportPiece> single;  // the single recording on its start time
    bool perDay = false;
    // --from and --to given as times of day: ms after midnight.
    std::optional<int64_t> fromTod, toTod;
};

// kUsage is a format string whose one %s takes the batch options' lines. Print it only through
// here, and write any percent sign added to the text as %%.
void PrintUsage(std::FILE* to) {
    std::fprintf(to, kUsage, tools::kBatchUsageLines);
}

// Accepts the whole text or nothing: "1.5" gives 1.5, while "", "12s" and "-1" are refused. The
// isfinite test is there because strtod also reads "inf" and "nan". On failure value may still
// have been changed, so use it only after true.
bool ParseSeconds(const char* text, double& value) {
    char* end = nullptr;
    value = std::strtod(text, &end);
    return end != text && *end == '\0' && std::isfinite(value) && value >= 0 && value < 1e9;
}

// Returns the status so that a caller can report and leave in one statement.
int Usage(const std::string& why) {
    std::fprintf(stderr, "zentrop-export: %s\n", why.c_str());
    PrintUsage(stderr);
    return kUsageError;
}

// 0 to go on, -1 after --help, else the exit status.
int ParseArguments(int argc, char** argv, Arguments& args) {
    // Options may come in any order and mix with file names, so rules that link several options
    // wait until the loop is done. Help is the exception and ends the parse at once.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            PrintUsage(stdout);
            return -1;
        }
        std::string error;
        // The shared batch parser sees each argument before the chain below does, so an option it
        // takes never gets there. Nothing is skipped here after Taken: stepping over an option's
        // value is left to that call.
        const tools::OptionParse batch = tools::ParseBatchOption(argc, argv, i, args.batch, error);
        if (batch == tools::OptionParse::Bad) return Usage(error);
        if (batch == tools::OptionParse::Taken) continue;
        if (arg == "--from" || arg == "--to") {
            double seconds = 0;
            // The time of day is tried first, and what does not parse as one must be plain
            // seconds. "08:30" could not pass as seconds, since strtod stops at the colon. A
            // missing value gives nullopt here and is then caught by the bounds test before argv
            // is read.
            const auto tod = i + 1 < argc ? tools::ParseTimeOfDay(argv[i + 1]) : std::nullopt;
            if (tod)
                (arg == "--from" ? args.fromTod : args.toTod) = tod;
            else if (i + 1 >= argc || !ParseSeconds(argv[i + 1], seconds))
                return Usage(std::string(arg) +
                             " needs a number of seconds or a time of day hh:mm[:ss]");
            else
                (arg == "--from" ? args.options.fromSec : args.options.toSec) = seconds;
            // Steps over the value, which would otherwise be taken for a file name.
            ++i;
        } else if (arg == "--no-audio") {
            args.options.bAudio = false;
        } else if (arg == "--json") {
            args.json = true;
        } else if (arg == "--merge") {
            args.merge = true;
        } else if (arg == "--per-day") {
            args.perDay = true;
        } else if (arg == "--mkv") {
            args.mkv = true;
        } else if (arg == "--force") {
            args.batch.force = true;
        } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
            // A lone "-" does not come here but counts as a file name, as does an empty argument.
            return Usage("unknown option " + std::string(arg));
        } else {
            args.files.emplace_back(arg);
        }
    }
    if (args.perDay && !args.merge) return Usage("--per-day goes with --merge");
    // Checked before the batch rules because a merge may use -r without -o. Returning here keeps
    // it from the "go with -o DIR" error below.
    if (args.merge) {
        if (!args.batch.outDir.empty()) return Usage("--merge writes one OUT: no -o");
        if (args.mkv) return Usage("--merge takes the container from OUT's name");
        // The last name is OUT, so two names are the least that leave one recording to read.
        if (args.files.size() < 2) return Usage("--merge needs recordings and an OUT");
        return 0;
    }
    // A batch option was seen. Without an output folder there is nowhere to put the results, even
    // if files were named.
    if (args.batch.bBatchOption) {
        if (args.batch.outDir.empty()) return Usage("-r and -j go with -o DIR");
        return args.files.empty() ? Usage("no recording or folder given") : 0;
    }
    // From here on it is a single export, which needs exactly two names. Too many and too few get
    // separate messages, the first pointing to -o.
    if (args.mkv || args.batch.force) return Usage("--mkv and --force go with -o DIR or --merge");
    if (args.files.size() > 2) return Usage("one input and one output (several: -o DIR)");
    if (args.files.size() < 2) return Usage("an input and an output are needed");
    return 0;
}

// Percent of the bytes read, rate and time left, redrawn in place on stderr.
class ExportProgress {
public:
    void Show(int64_t done, int64_t total) {
        // The rate is measured from the construction of this object, so create it right before the
        // work starts.
        const double seconds = std::chrono::duration<double>(Clock::now() - m_start).count();
        // A total of zero shows a full bar instead of dividing by zero.
        m_bar.Show(total > 0 ? double(done) / double(total) : 1.0,
                   tools::BytesProgressText(done, total, seconds));
    }
    // main calls this after every single export, even when no terminal was attached and Show was
    // never called.
    void End() { m_bar.End(); }

private:
    using Clock = std::chrono::steady_clock;
    const Clock::time_point m_start = Clock::now();
    tools::ProgressBar m_bar;
};

// Writes exactly one object to stdout in either case. Text goes through JsonQuoted because paths
// and messages may hold quotes or backslashes. The casts to long long match %lld on platforms
// where the 64-bit type is a plain long.
void PrintJson(const Arguments& args, const tools::ExportReport& r) {
    std::printf("{\n  \"input\": %s,\n  \"output\": %s,\n  \"ok\": %s,\n",
                tools::JsonQuoted(args.files[0]).c_str(), tools::JsonQuoted(args.files[1]).c_str(),
                tools::JsonBool(r.bOk));
    // A failed export has no figures worth printing, so the object is closed right after the
    // error.
    if (!r.bOk) {
        std::printf("  \"error\": %s\n}\n", tools::JsonQuoted(r.error).c_str());
        return;
    }
    std::printf(
        "  \"container\": %s,\n  \"width\": %d,\n  \"height\": %d,\n  \"pictures\": %lld,\n"
        "  \"key_pictures\": %lld,\n  \"audio_frames\": %lld,\n  \"sample_rate\": %d,\n"
        "  \"channels\": %d,\n  \"start_ms\": %d,\n  \"duration_ms\": %d,\n  \"retimed\": %lld,\n"
        "  \"bytes_read\": %lld,\n  \"bytes_written\": %lld\n}\n",
        tools::JsonQuoted(r.container).c_str(), r.nWidth, r.nHeight, (long long)r.nPictures,
        (long long)r.nKeyPictures, (long long)r.nAudioFrames, r.nSampleRate, r.nChannels,
        r.nStartMs, r.nDurationMs, (long long)r.nRetimed, (long long)r.nBytesRead,
        (long long)r.nBytesWritten);
}

// Called for successful exports only. Times are kept in milliseconds and divided by 1000.0, so
// 12345 prints as 12.345 s.
void PrintText(const Arguments& args, const tools::ExportReport& r) {
    std::printf("%s: %s, %dx%d, %lld pictures (%lld key), ", args.files[1].c_str(),
                r.container.c_str(), r.nWidth, r.nHeight, (long long)r.nPictures,
                (long long)r.nKeyPictures);
    // Decided by the frames written, not by --no-audio, so a recording that had no sound reads the
    // same as one exported without it.
    if (r.nAudioFrames > 0)
        std::printf("%lld sound frames at %d Hz, ", (long long)r.nAudioFrames, r.nSampleRate);
    else
        std::printf("no sound, ");
    std::printf("%.3f s from %.3f s of the recording, %lld bytes\n", r.nDurationMs / 1000.0,
                r.nStartMs / 1000.0, (long long)r.nBytesWritten);
    if (r.nRetimed > 0)
        std::printf("note: %lld timestamps that did not rise were raised by 1 ms\n",
                    (long long)r.nRetimed);
}

// The switch has no default, which lets a compiler warn when a failure kind is added and not
// handled. The return after it covers a value outside the enumeration.
int ExitFor(tools::ExportFailure failure) {
    switch (failure) {
        case tools::ExportFailure::None:
            return kOk;
        case tools::ExportFailure::Usage:
            return kUsageError;
        case tools::ExportFailure::Input:
            return kBadInput;
        case tools::ExportFailure::Output:
            return kCannotWrite;
        case tools::ExportFailure::Cancelled:
            return kInterrupted;
    }
    return kCannotWrite;
}

// One recording of a batch: exported with the command line's options, stopped with the run.
tools::ItemResult ExportItem(const tools::ExportOptions& common, const tools::BatchItem& item,
                             const tools::ItemContext& context) {
    // A copy, because common is shared by all items while cancel and progress belong to this one.
    tools::ExportOptions options = common;
    options.cancel = context.cancel;
    // The span's bytes, as a share of the file's, for the run's byte count.
    options.progress = [&](int64_t done, int64_t total) {
        // Scales the progress to the file's size: 50 of 200 bytes in a file of 1000 is reported as
        // 250. Working in double avoids overflowing the product of two 64-bit byte counts, and a
        // total of zero reports 0.
        context.progress(total > 0 ? int64_t(double(done) / double(total) * double(item.nBytes))
                                   : 0);
    };
    const tools::ExportReport report = tools::ExportRecording(item.input, item.output, options);
    tools::ItemResult result;
    // The report's failure kind is not passed on. Whatever was not completed counts as Failed,
    // with the error text as its note.
    result.outcome = report.bOk ? tools::ItemOutcome::Done : tools::ItemOutcome::Failed;
    result.note = report.error;
    result.nBytesIn = report.nBytesRead;
    result.nBytesOut = report.nBytesWritten;
    return result;
}

// The seconds of a span given as times of day, on the time line that begins at startMs.
tools::ExportOptions WithTimesOfDay(tools::ExportOptions options, const Arguments& args,
                                    int64_t startMs, int64_t endMs) {
    // Only a time of day that was given replaces the seconds, and the others pass through. With
    // both "--from 10" and "--from 08:30" the time of day wins, whichever came first.
    if (args.fromTod) options.fromSec = tools::SecondsToTimeOfDay(*args.fromTod, startMs, endMs);
    if (args.toTod) options.toSec = tools::SecondsToTimeOfDay(*args.toTod, startMs, endMs);
    return options;
}

// Builds the summary line of one merged file, such as "3 recordings from ... to ..., 90.5 s, gaps
// 12.0 s", where 90.5 comes from 90500 ms. The reason for starting a new file is added only when
// the plan gave one.
std::string MergeNote(const tools::MergeGroup& group, const tools::ExportReport& report) {
    char seconds[64];
    std::snprintf(seconds, sizeof seconds, ", %.1f s, gaps %.1f s", report.nDurationMs / 1000.0,
                  group.gapMs / 1000.0);
    std::string note = std::to_string(group.pieces.size()) + " recording" +
                       (group.pieces.size() == 1 ? "" : "s") + " from " +
                       format::CivilText(group.startMs) + " to " + format::CivilText(group.endMs) +
                       seconds;
    if (!group.why.empty()) note += "; a new file: " + group.why;
    return note;
}

tools::ItemResult MergeItem(const Arguments& args, const tools::MergeGroup& group,
                            const tools::ItemContext& context) {
    // Converted for each group against its own start and end, so with --per-day the same hours are
    // cut from each day's file.
    tools::ExportOptions options = WithTimesOfDay(args.options, args, group.startMs, group.endMs);
    tools::ItemResult result;
    const double spanSec = double(group.endMs - group.startMs) / 1000.0;
    // The span is checked against the group's length, gaps included. A group from 08:00 to 09:00
    // lasts 3600 s, so a start at 3600 or later leaves nothing, and neither does an end at or
    // before 0. Such a group is Skipped, not Failed, because others in the same run may still have
    // pictures in the span.
    if ((options.fromSec && *options.fromSec >= spanSec) ||
        (options.toSec && *options.toSec <= 0)) {
        result.outcome = tools::ItemOutcome::Skipped;
        result.note = "nothing between --from and --to";
        return result;
    }
    options.cancel = context.cancel;
    options.progress = [&](int64_t done, int64_t total) {
        // The same scaling as in ExportItem, but against the bytes of all the group's recordings
        // together.
        context.progress(total > 0 ? int64_t(double(done) / double(total) * double(group.nBytes))
                                   : 0);
    };
    const tools::ExportReport report = tools::MergeRecordings(group.pieces, group.output, options);
    result.outcome = report.bOk ? tools::ItemOutcome::Done : tools::ItemOutcome::Failed;
    // The note is a summary on success and the error otherwise.
    result.note = report.bOk ? MergeNote(group, report) : report.error;
    result.nBytesIn = report.nBytesRead;
    result.nBytesOut = report.nBytesWritten;
    return result;
}

int RunMerge(Arguments& args) {
    // Has to be a copy, since pop_back below destroys the element it comes from. OUT's name is
    // checked before any folder is scanned, so a wrong extension fails at once.
    const std::string output = args.files.back();
    if (tools::ContainerForName(output).empty())
        return Usage("OUT must end in .mp4, .m4v or .mkv: " + output);
    // OUT must leave the list before the scan, or it would be read as one of the inputs.
    args.files.pop_back();
    args.batch.inputs = args.files;
    args.batch.json = args.json;
    format::ScanOptions scan;
    scan.recursive = args.batch.recursive;
    const format::RecordingSet set = format::ScanRecordings(args.files, scan);
    const tools::MergePlan plan = tools::PlanMerge(set, output, args.perDay);

    tools::FoundSources found;
    std::vector<tools::BatchItem> items;
    // A BatchItem has no room for a group, so the callback finds it again by output name. This
    // relies on each group having its own output. The pointers lead into plan.groups, so plan must
    // stay unchanged until the run is over.
    std::map<std::string, const tools::MergeGroup*> groups;  // by output
    for (const tools::MergeGroup& group : plan.groups) {
        // The whole group is one item: its first recording stands for the input, and the size
        // covers all of its pieces. The empty last field means there is no reason to refuse it.
        items.push_back({group.pieces.front().path, group.output, group.nBytes, {}});
        groups[group.output] = &group;
    }
    // Refused recordings join the list with a reason and no output, so that the summary can name
    // them. They have no entry in groups, where at() would throw, so the callback must not be run
    // for them.
    for (const tools::MergeRefusal& refused : plan.refused)
        items.push_back({refused.path, {}, 0, refused.why});
    for (const format::SkippedFile& skipped : set.skipped) {
        // Files skipped as NotRecording are only counted. Those skipped for another reason get an
        // entry of their own.
        if (skipped.reason == format::SkipReason::NotRecording)
            ++found.nIgnored;
        else
            items.push_back({skipped.path, {}, 0, "not a recording"});
    }
    tools::BatchTool tool{"zentrop-export",
                          tools::ContainerForName(output) == "mp4" ? ".mp4" : ".mkv",
                          [&](const tools::BatchItem& item, const tools::ItemContext& context) {
                              return MergeItem(args, *groups.at(item.output), context);
                          }};
    tool.listDone = true;
    return tools::RunBatchItems(items, found, args.batch, tool);
}

// Unlike RunMerge, this hands over the names as given and leaves finding the recordings to
// RunBatchCommand. The callback refers to the local common, which lives until that call returns.
int RunBatch(Arguments& args) {
    args.batch.inputs = args.files;
    args.batch.json = args.json;
    const tools::ExportOptions common = args.options;
    const tools::BatchTool tool{
        "zentrop-export", args.mkv ? ".mkv" : ".mp4",
        [&common](const tools::BatchItem& item, const tools::ItemContext& context) {
            return ExportItem(common, item, context);
        }};
    return tools::RunBatchCommand(args.batch, tool);
}

}  // namespace

int main(int argc, char** argv) {
    if (platform::AnswerVersion(argc, argv, "zentrop-export")) return 0;
    Arguments args;
    // A negative code means that help was printed, which is a success. Zero goes on, and any other
    // code is the exit status.
    if (const int code = ParseArguments(argc, argv, args)) return code < 0 ? kOk : code;

    av_log_set_level(AV_LOG_ERROR);  // the muxer's notes are not for the user
    // Must come before the batch test: -r counts as a batch option, so "--merge -r" would
    // otherwise run as a batch.
    if (args.merge) return RunMerge(args);
    if (args.batch.bBatchOption) return RunBatch(args);
    if (args.fromTod || args.toTod) {
        // A time of day on the recording's own start time: a merge of one.
        const format::RecordingSet set = format::ScanRecordings({args.files[0]});
        // The start time comes from the scan, so without a recognised recording a time of day
        // cannot be placed.
        if (set.recordings.empty()) {
            std::fprintf(stderr, "zentrop-export: %s is not a recording\n", args.files[0].c_str());
            return kBadInput;
        }
        const format::SetRecording& r = set.recordings.front();
        args.options = WithTimesOfDay(args.options, args, r.startMs, r.EndMs());
        // Setting single is what sends the export below through MergeRecordings instead of
        // ExportRecording.
        args.single = tools::ExportPiece{args.files[0], 0};
    }
    // Installed only for the single route, as merge and batch have already returned. Until now a
    // signal simply ends the process, and no output has been started.
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    args.options.cancel = &g_interrupted;
    ExportProgress bar;
    // Without a terminal the callback stays unset, which keeps redraws out of a redirected stderr.
    if (isatty(STDERR_FILENO))
        args.options.progress = [&bar](int64_t done, int64_t total) { bar.Show(done, total); };

    const tools::ExportReport report =
        args.single ? tools::MergeRecordings({*args.single}, args.files[1], args.options)
                    : tools::ExportRecording(args.files[0], args.files[1], args.options);
    bar.End();
    if (args.json)
        PrintJson(args, report);
    else if (report.bOk)
        PrintText(args, report);
    // The message goes to stderr even with --json, where the same error is also in the object on
    // stdout. The usage text follows when the library itself found the request to be wrong.
    if (!report.bOk) {
        std::fprintf(stderr, "zentrop-export: %s\n", report.error.c_str());
        if (report.failure == tools::ExportFailure::Usage) PrintUsage(stderr);
    }
    return ExitFor(report.failure);
}
