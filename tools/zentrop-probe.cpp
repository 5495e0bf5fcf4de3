// SPDX-License-Identifier: GPL-2.0-or-later
// zentrop-probe: shows what the player reads in a ".264" recording.

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Version.h"
#include "tools/lib/Probe.h"
#include "tools/lib/ProbeCommands.h"

namespace {

// Prints a report on one recording, or hands the command line to the repair or verify command.
// main looks for those two modes first and, finding neither, parses the options into a path, a
// list of jump seconds and two flags. A single Probe call then collects everything into a report,
// which is formatted in one piece for stdout. The exit status comes from that same report.
constexpr const char* kUsage =
    "Usage: zentrop-probe [--json] [--all] [--jump SEC]... FILE.264\n"
    "  or:  zentrop-probe --repair [--force] [--json] IN.264 OUT.264\n"
    "  or:  zentrop-probe --verify [--json] FILE.264\n"
    "\n"
    "Prints the file header, the tail and the duration, the records as the player reads\n"
    "them (count by kind, first and last timestamps, where and why the sequence ends), the\n"
    "I-frame index, and for each --jump the entry a jump to that second chooses (or none).\n"
    "Plain text lists at most 20 index entries unless --all is given; --json lists all.\n"
    "\n"
    "--repair writes a copy of a cut-off recording that seeks and has its duration;\n"
    "--verify decodes everything and checks index and tail (see --repair --help,\n"
    "--verify --help for each one's exit status). --help prints this text, --version the\n"
    "version.\n"
    "\n"
    "Exit status: 0 a well-formed recording, 1 the file cannot be opened, 2 bad usage,\n"
    "3 the file was read but has problems (listed as \"problem:\" lines).\n";

enum Exit { kOk = 0, kCannotOpen = 1, kUsageError = 2, kProblems = 3 };

// Takes a whole decimal number that fits an int, negative ones included. errno is cleared first
// because strtol sets it only on overflow. Where long has 64 bits, 3000000000 parses without an
// error, so the int limits are tested as well.
bool ParseSecond(const char* text, int& value) {
    errno = 0;
    char* end = nullptr;
    const long parsed = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno == ERANGE || parsed < INT_MIN || parsed > INT_MAX)
        return false;
    value = int(parsed);
    return true;
}

int Usage(const std::string& why) {
    std::fprintf(stderr, "zentrop-probe: %s\n%s", why.c_str(), kUsage);
    return kUsageError;
}

}  // namespace

int main(int argc, char** argv) {
    if (platform::AnswerVersion(argc, argv, "zentrop-probe")) return 0;
    // A pass of its own, so the mode may stand anywhere: "--json --repair IN OUT" is a repair. It
    // also runs before --help is looked at, which lets "--repair --help" reach that command's own
    // help. The first mode found wins and gets the arguments unchanged.
    for (int i = 1; i < argc; ++i) {
        const std::string_view mode = argv[i];
        if (mode == "--repair") return tools::RunRepairCommand(argc, argv);
        if (mode == "--verify") return tools::RunVerifyCommand(argc, argv);
    }
    bool json = false, all = false;
    std::vector<int> jumps;
    std::string path;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return kOk;
        }
        if (arg == "--json") {
            json = true;
        } else if (arg == "--all") {
            all = true;
        } else if (arg == "--jump") {
            int sec = 0;
            // The bounds test must come first, since it keeps a final --jump from reading past the
            // arguments.
            if (i + 1 >= argc || !ParseSecond(argv[i + 1], sec))
                return Usage("--jump needs a whole number of seconds");
            // Each --jump adds one entry, so the seconds reach Probe in the order given.
            jumps.push_back(sec);
            ++i;
        } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
            return Usage("unknown option " + std::string(arg));
        } else if (path.empty()) {
            path = arg;
        } else {
            return Usage("only one file at a time");
        }
    }
    if (path.empty()) return Usage("no file given");

    const tools::ProbeReport report = tools::Probe(path, jumps);
    // The limit of 20 index entries applies to plain text only, and -1 lifts it. JSON ignores
    // --all.
    const std::string text =
        json ? tools::FormatJson(report) : tools::FormatText(report, all ? -1 : 20);
    // Printed before the open check, so a reader of stdout gets a report even for a file that
    // could not be opened. The reason then follows on stderr.
    std::fputs(text.c_str(), stdout);
    if (!report.bOpened) {
        std::fprintf(stderr, "zentrop-probe: cannot open %s: %s\n", path.c_str(),
                     report.openError.c_str());
        return kCannotOpen;
    }
    return report.problems.empty() ? kOk : kProblems;
}
