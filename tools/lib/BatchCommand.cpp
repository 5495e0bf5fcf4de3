// SPDX-License-Identifier: GPL-2.0-or-later
#include "tools/lib/BatchCommand.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string_view>

#include "format/RecordingSet.h"
#include "tools/lib/JsonText.h"
#include "tools/lib/ParseNumber.h"
#include "tools/lib/ProgressBar.h"

namespace tools {
namespace {

namespace fs = std::filesystem;

// More at once than this only adds threads that wait for the disk.
constexpr int kMaxJobs = 256;

// At file scope because a signal handler gets no argument but the signal number. RunBatchItems
// passes its address as the cancel flag that the workers poll.
std::atomic<bool> g_stop{false};

void OnStopSignal(int) {
    // Setting the flag is all that is done here, since very little may be called from a signal
    // handler.
    g_stop = true;
}

// These words are also the "outcome" values of the JSON summary, so changing one changes what its
// readers see.
const char* OutcomeName(ItemOutcome outcome) {
    switch (outcome) {
        case ItemOutcome::Done:
            return "done";
        case ItemOutcome::Skipped:
            return "skipped";
        case ItemOutcome::Failed:
            return "failed";
        case ItemOutcome::NotStarted:
            return "not started";
    }
    return "failed";
}

std::string Megabytes(int64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", double(bytes) / 1e6);
    return text;
}

std::string BatchProgressText(const BatchProgress& p) {
    // The rate is the average since the start, and skipped items count in it with their full size.
    // 300 of 900 MB after 10 s gives 30 MB/s and 20 s left. Until some bytes are counted, both
    // figures show 0 instead of dividing by zero.
    const double rate = p.seconds > 0 ? double(p.nBytesDone) / p.seconds : 0.0;
    const double left = rate > 0 ? double(p.nBytesTotal - p.nBytesDone) / rate : 0.0;
    char text[160];
    std::snprintf(text, sizeof text, "%lld/%lld files  %s of %s  %.1f MB/s  %s left",
                  (long long)p.nFilesDone, (long long)p.nFilesTotal,
                  Megabytes(p.nBytesDone).c_str(), Megabytes(p.nBytesTotal).c_str(), rate / 1e6,
                  MinutesSeconds(left).c_str());
    return text;
}

// The items: one per recording, each with its output under the output folder; a second
// recording that would go to the same output is refused, not written over the first.
std::vector<BatchItem> PlanItems(const FoundSources& found, const BatchCommandLine& line,
                                 const BatchTool& tool) {
    std::vector<BatchItem> items;
    std::map<std::string, std::string> outputs;  // output -> the input it is for
    for (const BatchSource& source : found.recordings) {
        BatchItem item{source.path, {}, source.nBytes, {}};
        if (!tool.extension.empty()) {
            item.output = OutputPathFor(line.outDir, source.relative, tool.extension);
            // emplace leaves an existing entry alone, so at->second is the first recording with
            // this output. Given as files, a/x.rec and b/x.rec both map to x.mp4 under the output
            // folder: the first keeps it, the second is refused with the first one's path in its
            // note.
            const auto [at, added] = outputs.emplace(item.output, source.path);
            if (!added) {
                item.refusal = "its output " + item.output + " is that of " + at->second;
                // Cleared after the note has used it, so that the JSON summary does not list
                // another recording's output under this item.
                item.output.clear();
            }
        }
        items.push_back(std::move(item));
    }
    // Unusable files become refused items of 0 bytes, after the recordings. They count as
    // failures, so a run over nothing but such files ends with kBatchSomeFailed, not
    // kBatchNothingFound.
    for (const std::string& junk : found.unusable)
        items.push_back({junk, {}, 0, "not a recording (no record after the file header)"});
    return items;
}

std::string SummaryText(const std::vector<BatchItem>& items, const BatchSummary& s,
                        const FoundSources& found, bool listDone) {
    std::ostringstream out;
    // Results and items share their indexes. Failures are not listed here, as the finished
    // callback has already written them to stderr.
    for (size_t i = 0; listDone && i < items.size(); ++i)
        if (s.results[i].outcome == ItemOutcome::Done)
            out << items[i].output << ": " << s.results[i].note << "\n";
    out << "done: " << s.nDone << ", skipped: " << s.nSkipped << ", failed: " << s.nFailed;
    if (s.nNotStarted > 0) out << ", not started: " << s.nNotStarted;
    out << " (of " << s.results.size() << ")\n";
    if (found.nIgnored > 0) out << "other files passed over: " << found.nIgnored << "\n";
    out << "bytes in: " << s.nBytesIn << ", bytes out: " << s.nBytesOut << "\n";
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f", s.seconds);
    out << "time: " << seconds << " s" << (s.bInterrupted ? ", interrupted" : "") << "\n";
    return out.str();
}

// The items array is built from items, so s.results must hold at least as many entries. With no
// items a default summary will do, and the array comes out empty.
std::string SummaryJson(const std::string& tool, const std::vector<BatchItem>& items,
                        const BatchSummary& s, const FoundSources& found) {
    std::ostringstream out;
    out << "{\n  \"tool\": " << JsonQuoted(tool) << ",\n  \"items\": [";
    for (size_t i = 0; i < items.size(); ++i) {
        const ItemResult& r = s.results[i];
        // The comma goes before every item but the first, so none trails after the last.
        out << (i ? ",\n" : "\n") << "    {\"input\": " << JsonQuoted(items[i].input);
        // The key is left out for work that writes nothing and for refused items.
        if (!items[i].output.empty()) out << ", \"output\": " << JsonQuoted(items[i].output);
        out << ", \"outcome\": " << JsonQuoted(OutcomeName(r.outcome));
        if (!r.note.empty()) out << ", \"note\": " << JsonQuoted(r.note);
        out << ", \"bytes_in\": " << r.nBytesIn << ", \"bytes_out\": " << r.nBytesOut << "}";
    }
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", s.seconds);
    out << "\n  ],\n  \"done\": " << s.nDone << ",\n  \"skipped\": " << s.nSkipped
        << ",\n  \"failed\": " << s.nFailed << ",\n  \"not_started\": " << s.nNotStarted
        << ",\n  \"other_files\": " << found.nIgnored << ",\n  \"bytes_in\": " << s.nBytesIn
        << ",\n  \"bytes_out\": " << s.nBytesOut << ",\n  \"seconds\": " << seconds
        << ",\n  \"interrupted\": " << JsonBool(s.bInterrupted) << "\n}\n";
    return out.str();
}

int ExitFor(const BatchSummary& s) {
    // An interruption outranks failures: a stopped run with 2 failed items returns
    // kBatchInterrupted. Skipped items do not affect the status.
    if (s.bInterrupted) return kBatchInterrupted;
    return s.nFailed > 0 ? kBatchSomeFailed : kBatchAllDone;
}

}  // namespace

const char* const kBatchUsageLines =
    "  -r           walk the folders' sub-folders too\n"
    "  -o DIR       write the outputs into DIR, keeping the paths below the folders given\n"
    "  -j N         N recordings at once (default: the cores this process may use)\n"
    "  --force      replace outputs that exist (else they are skipped)\n"
    "  --json       print the summary as one JSON document\n";

OptionParse ParseBatchOption(int argc, char** argv, int& i, BatchCommandLine& line,
                             std::string& error) {
    // Needs i < argc. On NotBatch, i, line and error are left as they were, so the caller can try
    // the word as an option of its own; --force and --json come back that way too.
    const std::string_view arg = argv[i];
    if (arg == "-r" || arg == "--recursive") {
        line.recursive = true;
    } else if (arg == "-o" || arg == "-j") {
        if (i + 1 >= argc) {
            error = std::string(arg) + (arg == "-o" ? " needs a folder" : " needs a number");
            return OptionParse::Bad;
        }
        // Steps onto the value, so the caller's loop goes on with the word after it.
        ++i;
        if (arg == "-o") {
            line.outDir = argv[i];
        } else if (!ParseWholeNumber(argv[i], 1, kMaxJobs, line.nJobs)) {
            error = "-j needs a number from 1 to " + std::to_string(kMaxJobs);
            return OptionParse::Bad;
        }
    } else {
        return OptionParse::NotBatch;
    }
    line.bBatchOption = true;
    return OptionParse::Taken;
}

int RunBatchCommand(const BatchCommandLine& line, const BatchTool& tool) {
    if (line.inputs.empty()) {
        std::fprintf(stderr, "%s: no file or folder given\n", tool.name.c_str());
        return kBatchUsage;
    }
    // Both usage checks come before the scan, so a wrong command line costs no walk through the
    // folders.
    if (!tool.extension.empty() && line.outDir.empty()) {
        std::fprintf(stderr, "%s: several recordings need -o DIR for the outputs\n",
                     tool.name.c_str());
        return kBatchUsage;
    }
    const FoundSources found = FindBatchSources(line.inputs, line.recursive);
    return RunBatchItems(PlanItems(found, line, tool), found, line, tool);
}

int RunBatchItems(const std::vector<BatchItem>& items, const FoundSources& found,
                  const BatchCommandLine& line, const BatchTool& tool) {
    if (items.empty()) {
        std::fprintf(stderr, "%s: no recording found\n", tool.name.c_str());
        // With --json a document is written even when nothing was found, so a program reading
        // stdout still gets one.
        if (line.json) std::fputs(SummaryJson(tool.name, items, {}, found).c_str(), stdout);
        return kBatchNothingFound;
    }

    // The flag may still be set from an earlier run in this process. It is cleared before the
    // handlers are installed; the other way round, a signal arriving in between would be wiped
    // out.
    g_stop = false;
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
    ProgressBar bar;
    const bool terminal = isatty(STDERR_FILENO);
    BatchOptions options;
    options.nJobs = line.nJobs > 0 ? line.nJobs : DefaultJobs();
    options.bForce = line.force;
    options.cancel = &g_stop;
    if (terminal)
        options.progress = [&bar](const BatchProgress& p) {
            // Falls back to counting files when no item has a size, as when all are unusable. The
            // file total is at least 1, because an empty list has returned above.
            bar.Show(p.nBytesTotal > 0 ? double(p.nBytesDone) / double(p.nBytesTotal)
                                       : double(p.nFilesDone) / double(p.nFilesTotal),
                     BatchProgressText(p));
        };
    // The captured locals stay valid, since RunBatch joins its threads before it returns. The
    // runner's lock keeps two workers from using the bar at once.
    options.finished = [&](const BatchItem& item, const ItemResult& result) {
        // Items cut short by the stop are not printed one by one; the summary still counts them.
        if (result.outcome != ItemOutcome::Failed || result.bInterrupted) return;
        // Most notes name the input already.
        const bool named = result.note.rfind(item.input, 0) == 0;
        const std::string text =
            tool.name + ": failed: " + (named ? "" : item.input + ": ") + result.note + "\n";
        if (terminal)
            bar.Print(text);
        else
            std::fputs(text.c_str(), stderr);
    };
    const BatchSummary summary = RunBatch(items, tool.work, options);
    bar.End();
    // With the default actions back, Ctrl-C while the summary is being written ends the process
    // instead of just setting a flag nobody reads any more.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    const std::string text = line.json ? SummaryJson(tool.name, items, summary, found)
                                       : SummaryText(items, summary, found, tool.listDone);
    std::fputs(text.c_str(), stdout);
    return ExitFor(summary);
}

namespace {

// Where path, reached from one of the folders given, lies below it; its name when it was
// given as a file.
std::string RelativeToInput(const std::string& path, const std::vector<std::string>& inputs) {
    size_t longest = 0;
    std::string relative = fs::path(path).filename().string();
    for (const std::string& input : inputs) {
        std::error_code ignored;
        // The longest matching folder wins, whatever the order of the inputs. With "rec" and
        // "rec/day1" both given, "rec/day1/a.x" becomes "a.x", not "day1/a.x". Inputs that are
        // files are passed over and leave the bare name in place.
        if (!fs::is_directory(input, ignored) || input.size() <= longest) continue;
        // The closing slash keeps the folder "rec" from matching "rec2/a.x".
        const std::string folder = input.ends_with('/') ? input : input + "/";
        if (path.rfind(folder, 0) != 0) continue;
        longest = input.size();
        relative = path.substr(folder.size());
    }
    return relative;
}

}  // namespace

FoundSources FindBatchSources(const std::vector<std::string>& inputs, bool recursive) {
    format::ScanOptions options;
    options.recursive = recursive;
    const format::RecordingSet set = format::ScanRecordings(inputs, options);
    FoundSources found;
    for (const format::SetRecording& recording : set.recordings) {
        std::error_code ignored;
        // On an error file_size returns the largest value of its type, so the error code decides
        // and 0 is stored. The recording stays in the list; its size serves only for the progress.
        const auto size = fs::file_size(recording.path, ignored);
        found.recordings.push_back(
            {recording.path, RelativeToInput(recording.path, inputs), ignored ? 0 : int64_t(size)});
    }
    for (const format::SkippedFile& skipped : set.skipped) {
        // Files that are no recordings at all are just counted. Those skipped for another reason
        // are kept by path, and PlanItems turns them into failed items.
        if (skipped.reason == format::SkipReason::NotRecording)
            ++found.nIgnored;
        else
            found.unusable.push_back(skipped.path);
    }
    return found;
}

}  // namespace tools
