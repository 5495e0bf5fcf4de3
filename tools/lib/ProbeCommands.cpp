// SPDX-License-Identifier: GPL-2.0-or-later
#include "tools/lib/ProbeCommands.h"

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "tools/lib/BatchCommand.h"
#include "tools/lib/JsonText.h"
#include "tools/lib/Repair.h"
#include "tools/lib/Verify.h"

namespace tools {
namespace {

namespace fs = std::filesystem;

// Runs the repair and the check mode of the command line. Both entry points take the same path:
// look for a help request, parse argv into a CommandLine, refuse bad combinations, then either
// handle a single recording here or pass the line to RunBatchCommand with a callback that turns
// one item into an ItemResult. The single form prints its report on stdout, puts error messages on
// stderr and maps the report to an exit status. The usage texts are printf formats with one string
// slot, which PrintUsage fills, so they must be printed through it.
constexpr const char* kRepairUsage =
    "Usage: zentrop-probe --repair [--force] [--json] IN.264 OUT.264\n"
    "       zentrop-probe --repair [-r] -o DIR [-j N] [--force] [--json] IN.264|FOLDER...\n"
    "\n"
    "Writes a copy of a recording that was cut short (no tail, no index, a record cut in\n"
    "the middle, a damaged tail) that the player can seek in: the file header and every\n"
    "whole record byte for byte, without the record that was cut off and what follows it,\n"
    "then a fresh index of the key pictures (IDR pictures) and a fresh tail with the\n"
    "duration. IN is only read. A recording that needs no repair is left alone and nothing\n"
    "is written, unless --force is given. OUT is written under a temporary name and\n"
    "renamed when complete.\n"
    "\n"
    "Exit status: 0 repaired, or no repair needed; 1 IN cannot be opened; 2 bad usage;\n"
    "3 IN holds no whole record to rescue; 4 OUT cannot be written.\n"
    "\n"
    "With -o DIR every recording given, and every \".264\" file in the folders given, is\n"
    "repaired into DIR under its path below its folder; one that needs no repair is\n"
    "skipped (--force copies it, and replaces outputs that exist):\n"
    "%s"
    "Exit status with -o DIR: 0 all repaired or skipped, 1 no recording found, 2 bad usage,\n"
    "3 some failed (the others were still repaired), 4 interrupted.\n";

// Also a printf format: a literal percent sign added to this text would have to be doubled.
constexpr const char* kVerifyUsage =
    "Usage: zentrop-probe --verify [--json] FILE.264\n"
    "       zentrop-probe --verify [-r] [-j N] [--json] FILE.264|FOLDER...\n"
    "\n"
    "Reads every record as the player does and decodes every picture (libavcodec's H.264\n"
    "decoder) and every sound frame (FAAD2). Reports, each with its count and the first\n"
    "one: records that fail (headers passed over, records that end before the index),\n"
    "pictures that do not decode, sound frames that do not decode, timestamps that go\n"
    "backwards, index entries that do not point at a key picture, and a tail duration\n"
    "that is not where the records end. The tail may give the end of the pictures or of\n"
    "the sound (a stream ends one frame interval after its last frame): it passes when it\n"
    "is within that stream's frame interval of the end of either.\n"
    "\n"
    "Exit status: 0 a sound file, 1 the file cannot be opened, 2 bad usage, 3 damaged.\n"
    "\n"
    "Several files, or folders (their \".264\" files), are checked at once: one progress\n"
    "bar, one line per damaged file, then a summary (done: sound, failed: damaged):\n"
    "%s"
    "Exit status then: 0 all sound, 1 no recording found, 2 bad usage, 3 some damaged or\n"
    "unreadable, 4 interrupted.\n";

// Statuses of the single check form. The two other results, a file that does not open and bad
// usage, are returned with kCannotOpen and kUsageError from RepairExit, so 1 and 2 must keep
// meaning the same in both modes.
enum VerifyExit { kSound = 0, kDamaged = 3 };

// The numbers are promised to scripts by the usage text above; change both together.
enum RepairExit { kRepaired = 0, kCannotOpen = 1, kUsageError = 2, kNothing = 3, kCannotWrite = 4 };

// What Parse found on the line. The batch options are kept apart in batch; BatchOf later adds the
// files and the shared flags to them.
struct CommandLine {
    std::vector<std::string> files;
    bool json = false;
    bool force = false;
    BatchCommandLine batch;
    // Empty means that parsing succeeded. Callers test it before they use any other field.
    std::string error;  // bad usage
};

// Sorts each argument into the mode word, a batch option, an option of this mode or a file, in
// that order of tests. Whether the number of files fits is left to the caller, because the single
// and batch forms need different counts.
CommandLine Parse(int argc, char** argv, std::string_view mode, bool allowForce) {
    CommandLine line;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == mode) continue;
        const OptionParse batch = ParseBatchOption(argc, argv, i, line.batch, line.error);
        // The loop ends here, so no later argument can replace the error about this option.
        if (batch == OptionParse::Bad) break;
        if (batch == OptionParse::Taken) continue;
        if (arg == "--json") {
            line.json = true;
        } else if (arg == "--force" && allowForce) {
            // In a mode without allowForce the option falls through to the next branch and is
            // reported as unknown.
            line.force = true;
        } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
            // Parsing goes on after an unknown option, so with two of them the message names the
            // last one.
            line.error = "unknown option " + std::string(arg) + " with " + std::string(mode);
        } else {
            // An empty argument and a lone "-" also end up here, as file names.
            line.files.emplace_back(arg);
        }
    }
    return line;
}

// Scans the whole line before any parsing, so a help request wins over bad options elsewhere on
// the line.
bool WantsHelp(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h") return true;
    return false;
}

void PrintUsage(const char* usage, std::FILE* to) {
    std::fprintf(to, usage, kBatchUsageLines);
}

// Reports why the line was refused and returns the status, so that callers can write "return
// Usage(...)". All of it goes to stderr, which keeps stdout for reports.
int Usage(const char* usage, const std::string& why) {
    std::fprintf(stderr, "zentrop-probe: %s\n", why.c_str());
    PrintUsage(usage, stderr);
    return kUsageError;
}

// The line's batch part, with the options the single form shares.
BatchCommandLine BatchOf(const CommandLine& line) {
    // Works on a copy: the parsed line stays as it was, and the single form's fields overwrite
    // those in the copy.
    BatchCommandLine batch = line.batch;
    batch.inputs = line.files;
    batch.json = line.json;
    batch.force = line.force;
    return batch;
}

// Repairs one recording for the batch runner. Options, report and result are local to the call, so
// calls for different items share no state here.
ItemResult RepairItem(bool force, const BatchItem& item) {
    RepairOptions options;
    options.bForce = force;
    const RepairReport report = RepairRecording(item.input, item.output, options);
    ItemResult result;
    result.nBytesIn = report.nInputSize;
    result.nBytesOut = report.nBytesWritten;
    switch (report.outcome) {
        case RepairOutcome::Repaired:
            result.outcome = ItemOutcome::Done;
            // A repaired item without reasons was written although nothing was wrong with it,
            // which is the forced copy. Otherwise only the first reason is kept, to hold the note
            // to one short text.
            result.note = report.reasons.empty() ? "copied" : report.reasons.front();
            break;
        case RepairOutcome::NotNeeded:
            result.outcome = ItemOutcome::Skipped;
            result.note = "needs no repair";
            break;
        case RepairOutcome::Failed:
            // Only the note is set: the outcome keeps the value of a fresh ItemResult, so this
            // relies on that default standing for failure.
            result.note = report.error;
            break;
    }
    return result;
}

// Checks one recording for the batch runner. Only a sound file gets an outcome; one that cannot be
// opened and a damaged one keep the default of ItemResult and differ in their note.
ItemResult VerifyItem(const BatchItem& item) {
    const VerifyReport report = Verify(item.input);
    ItemResult result;
    result.nBytesIn = report.nFileSize;
    if (!report.bOpened) {
        result.note = "cannot open: " + report.openError;
    } else if (report.Sound()) {
        result.outcome = ItemOutcome::Done;
        result.note = "sound";
    } else {
        result.note = "damaged";
        // Names the first check with a nonzero count, in the order of the ids, and stops. With
        // counts 0, 3 and 5 the note tells of the 3 and leaves out the 5; the single form's report
        // is the place for the full list.
        for (int id = 0; id < kVerifyCheckCount; ++id) {
            const VerifyCheck& check = report.checks[size_t(id)];
            if (check.nCount == 0) continue;
            result.note += ": " + std::to_string(check.nCount) + " " +
                           VerifyCheckName(VerifyCheckId(id)) + ", first " + check.first;
            break;
        }
    }
    return result;
}

// Derives the status from failure, not from outcome, so a repaired recording and one that needed
// no repair can both give 0.
int RepairExitFor(const RepairReport& r) {
    switch (r.failure) {
        case RepairFailure::None:
            return kRepaired;
        case RepairFailure::Usage:
            return kUsageError;
        case RepairFailure::Input:
            return kCannotOpen;
        case RepairFailure::NothingToRescue:
            return kNothing;
        case RepairFailure::Output:
            return kCannotWrite;
    }
    // Reached only if failure holds a value the switch does not list; the status is then still not
    // that of a success.
    return kCannotWrite;
}

// Builds the text in stages and stops as soon as the rest would say nothing: after the problems
// when no repair was needed, or when a failed repair found no records.
std::string RepairText(const std::string& input, const std::string& output, const RepairReport& r) {
    std::ostringstream out;
    out << "file: " << input << "\n";
    for (const auto& reason : r.reasons) out << "problem: " << reason << "\n";
    if (r.outcome == RepairOutcome::NotNeeded) {
        out << "needs no repair; nothing written (--force writes a copy anyway)\n";
        return out.str();
    }
    // The error itself is not in this text; RunRepairCommand prints it on stderr.
    if (r.outcome == RepairOutcome::Failed && r.nVideo + r.nAudio == 0) return out.str();
    // The sums need no parentheses because + binds tighter than <<: 100 video and 250 audio
    // records print as "350 (100 video, 250 audio)".
    out << "records kept: " << r.nVideo + r.nAudio << " (" << r.nVideo << " video, " << r.nAudio
        << " audio), " << r.nPassedOver << " passed-over headers dropped\n"
        << "records end: offset " << r.nEndOffset << ", " << r.endReason << "\n"
        << "bytes dropped: " << r.nBytesDropped << " of " << r.nInputSize << "\n"
        << "index written: " << r.nEntries << " entries\n"
        << "duration written: " << r.nDurationMs << " ms\n";
    // A repair can fail after records were counted, for instance while writing. The figures above
    // are then printed without this line.
    if (r.outcome == RepairOutcome::Repaired)
        out << "repaired: " << output << " (" << r.nBytesWritten << " bytes)\n";
    return out.str();
}

// Writes the same keys for each outcome, except "error", which appears only when there is a
// message. Strings go through JsonQuoted, since paths and messages can hold quotes or backslashes.
std::string RepairJson(const std::string& input, const std::string& output, const RepairReport& r) {
    const char* outcome = r.outcome == RepairOutcome::Repaired    ? "repaired"
                          : r.outcome == RepairOutcome::NotNeeded ? "not needed"
                                                                  : "failed";
    std::ostringstream out;
    out << "{\n  \"input\": " << JsonQuoted(input) << ",\n  \"output\": " << JsonQuoted(output)
        << ",\n  \"outcome\": " << JsonQuoted(outcome) << ",\n";
    if (!r.error.empty()) out << "  \"error\": " << JsonQuoted(r.error) << ",\n";
    out << "  \"problems\": [";
    // The separator goes before each element but the first, so an empty list gives "[]" and two
    // reasons give one comma.
    for (size_t i = 0; i < r.reasons.size(); ++i)
        out << (i ? ", " : "") << JsonQuoted(r.reasons[i]);
    out << "],\n  \"records_kept\": " << r.nVideo + r.nAudio << ",\n  \"video\": " << r.nVideo
        << ",\n  \"audio\": " << r.nAudio << ",\n  \"passed_over\": " << r.nPassedOver
        << ",\n  \"end_offset\": " << r.nEndOffset << ",\n  \"end\": " << JsonQuoted(r.endReason)
        << ",\n  \"bytes_dropped\": " << r.nBytesDropped << ",\n  \"entries\": " << r.nEntries
        << ",\n  \"duration_ms\": " << r.nDurationMs
        << ",\n  \"bytes_written\": " << r.nBytesWritten << "\n}\n";
    return out.str();
}

}  // namespace

// Repairs one file into another, or many into a folder once a batch option appears. In the batch
// form RunBatchCommand supplies the exit status; in the single form RepairExitFor does.
int RunRepairCommand(int argc, char** argv) {
    if (WantsHelp(argc, argv)) {
        PrintUsage(kRepairUsage, stdout);
        return kRepaired;
    }
    const CommandLine line = Parse(argc, argv, "--repair", true);
    if (!line.error.empty()) return Usage(kRepairUsage, line.error);
    if (line.batch.bBatchOption) {
        // Without a folder the batch form has nowhere to put its outputs, so "-r" or "-j" alone is
        // refused before any file is touched.
        if (line.batch.outDir.empty()) return Usage(kRepairUsage, "-r and -j go with -o DIR");
        const bool force = line.force;
        // The callback captures force by value and so does not depend on the parsed line. The flag
        // is also passed inside the batch line, because the runner has its own use of it.
        return RunBatchCommand(BatchOf(line), {"zentrop-probe --repair", ".264",
                                               [force](const BatchItem& item, const ItemContext&) {
                                                   return RepairItem(force, item);
                                               }});
    }
    // Exactly two names, input first. A single name, even of a folder, is bad usage here.
    if (line.files.size() != 2) return Usage(kRepairUsage, "--repair needs IN.264 and OUT.264");
    const std::string& input = line.files[0];
    const std::string& output = line.files[1];
    RepairOptions options;
    options.bForce = line.force;
    const RepairReport report = RepairRecording(input, output, options);
    const std::string text =
        line.json ? RepairJson(input, output, report) : RepairText(input, output, report);
    // Written with fputs because the text contains paths, and a percent sign in one must not be
    // read as a format. The report is printed on failure too, and the error goes to stderr, so
    // stdout holds nothing but the report.
    std::fputs(text.c_str(), stdout);
    if (report.outcome == RepairOutcome::Failed)
        std::fprintf(stderr, "zentrop-probe: %s\n", report.error.c_str());
    return RepairExitFor(report);
}

// Checks one file in detail, or several through the batch runner, which reports each in a line.
// The form depends on the number and kind of inputs as well as on the options.
int RunVerifyCommand(int argc, char** argv) {
    if (WantsHelp(argc, argv)) {
        PrintUsage(kVerifyUsage, stdout);
        return kSound;
    }
    const CommandLine line = Parse(argc, argv, "--verify", false);
    if (!line.error.empty()) return Usage(kVerifyUsage, line.error);
    if (!line.batch.outDir.empty()) return Usage(kVerifyUsage, "--verify writes nothing: no -o");
    // The decoder's own complaints about damaged pictures are in the report already.
    av_log_set_level(AV_LOG_QUIET);
    // A path that does not exist is not a directory, so it counts as one file and Verify reports
    // that it cannot be opened.
    const bool oneFile = line.files.size() == 1 && !fs::is_directory(line.files[0]);
    // One plain file without batch options goes on below. Two files, a folder, or one file with
    // "-j" go to the runner; no file at all also enters this branch and is refused first.
    if (line.batch.bBatchOption || !oneFile) {
        if (line.files.empty()) return Usage(kVerifyUsage, "no file or folder given");
        return RunBatchCommand(BatchOf(line), {"zentrop-probe --verify", "",
                                               [](const BatchItem& item, const ItemContext&) {
                                                   return VerifyItem(item);
                                               }});
    }
    const VerifyReport report = Verify(line.files[0]);
    const std::string text = line.json ? FormatVerifyJson(report) : FormatVerifyText(report);
    std::fputs(text.c_str(), stdout);
    // The report has already gone to stdout at this point; this adds the reason on stderr and
    // keeps "cannot open" (1) apart from "damaged" (3).
    if (!report.bOpened) {
        std::fprintf(stderr, "zentrop-probe: cannot open %s: %s\n", line.files[0].c_str(),
                     report.openError.c_str());
        return kCannotOpen;
    }
    return report.Sound() ? kSound : kDamaged;
}

}  // namespace tools
