// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The batch form of the tools' command lines: several files and folders (-r walks
// sub-folders), outputs into -o DIR keeping the relative paths, -j N at once, one
// progress bar on a terminal, one line per failure on stderr, a closing summary on stdout
// (--json: the same as one document).
//
//   tools::BatchCommandLine line;            // filled by ParseBatchOption and the caller
//   tools::BatchTool tool{"zentrop-export", ".mp4", work};
//   return tools::RunBatchCommand(line, tool);

#include <string>
#include <vector>

#include "tools/lib/Batch.h"

namespace tools {

// The exit status of a batch run.
enum BatchExit {
    kBatchAllDone = 0,       // every recording done (or skipped: its output exists)
    kBatchNothingFound = 1,  // no recording among the inputs
    kBatchUsage = 2,
    kBatchSomeFailed = 3,  // the others were still done
    kBatchInterrupted = 4,
};

struct BatchCommandLine {
    std::vector<std::string> inputs;
    bool recursive = false;
    std::string outDir;
    int nJobs = 0;  // 0: DefaultJobs()
    bool json = false;
    bool force = false;
    bool bBatchOption = false;  // -r, -o or -j was given
};

enum class OptionParse { NotBatch, Taken, Bad };
// Takes argv[i] when it is -r, -o DIR or -j N (i then points at its last word).
OptionParse ParseBatchOption(int argc, char** argv, int& i, BatchCommandLine& line,
                             std::string& error);

// The options' lines of the tools' usage texts.
extern const char* const kBatchUsageLines;

struct BatchTool {
    std::string name;       // for messages, e.g. "zentrop-export"
    std::string extension;  // of the outputs, e.g. ".mp4"; empty when nothing is written
    ItemWork work;
    bool listDone = false;  // the summary names each output made, with its note
};

// One recording found among the inputs: its path and where it goes under -o DIR.
struct BatchSource {
    std::string path;
    std::string relative;  // to the folder it was found in, or its name
    int64_t nBytes = 0;
};
struct FoundSources {
    std::vector<BatchSource> recordings;
    std::vector<std::string> unusable;  // given or found as recordings, but none (junk)
    int64_t nIgnored = 0;               // other files in the folders
};
FoundSources FindBatchSources(const std::vector<std::string>& inputs, bool recursive);

int RunBatchCommand(const BatchCommandLine& line, const BatchTool& tool);

// The same run for items planned by the caller (found: what the scan passed over).
int RunBatchItems(const std::vector<BatchItem>& items, const FoundSources& found,
                  const BatchCommandLine& line, const BatchTool& tool);

}  // namespace tools
