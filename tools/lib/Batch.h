// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Running one tool's work on many recordings at once: a fixed number of worker threads
// take the items in order, each item's output is checked before it is made (an existing
// file is kept unless forced), and every item ends done, skipped or failed. Progress and
// each finished item are reported as they happen; the summary comes back at the end.
//
//   tools::BatchOptions options;
//   options.nJobs = 4;
//   const tools::BatchSummary summary = tools::RunBatch(items, work, options);
//   summary.nFailed ...
//
// Thread rules: work runs on the worker threads, several items at once, so it must share
// nothing but what it is given; the callbacks of BatchOptions are called one at a time
// (under the runner's lock), from any of its threads.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tools {

struct BatchItem {
    std::string input;
    std::string output;   // empty for work that writes nothing (a check)
    int64_t nBytes = 0;   // of the input, for the progress
    std::string refusal;  // when set, the item fails with this note without running
};

enum class ItemOutcome { Done, Skipped, Failed, NotStarted /* the run was stopped first */ };

struct ItemResult {
    ItemOutcome outcome = ItemOutcome::Failed;
    std::string note;  // why it was skipped or failed, or what was found; one line
    int64_t nBytesIn = 0, nBytesOut = 0;
    bool bInterrupted = false;  // failed because the run was stopped
};

// What work is given besides its item: the run's stop flag (work that can, stops early
// and removes what it began), and where to say how many of the input's bytes it has read.
struct ItemContext {
    const std::atomic<bool>* cancel = nullptr;
    std::function<void(int64_t bytesRead)> progress;
};
using ItemWork = std::function<ItemResult(const BatchItem& item, const ItemContext& context)>;

struct BatchProgress {
    int64_t nFilesDone = 0, nFilesTotal = 0;
    int64_t nBytesDone = 0, nBytesTotal = 0;
    double seconds = 0;  // since the run started
};

struct BatchOptions {
    int nJobs = 1;                              // items at once; at least 1
    bool bForce = false;                        // replace existing outputs
    const std::atomic<bool>* cancel = nullptr;  // set: no item is started any more
    std::function<void(const BatchProgress&)> progress;
    std::function<void(const BatchItem&, const ItemResult&)> finished;
};

struct BatchSummary {
    std::vector<ItemResult> results;  // one per item, in the items' order
    int64_t nDone = 0, nSkipped = 0, nFailed = 0, nNotStarted = 0;
    int64_t nBytesIn = 0, nBytesOut = 0;
    bool bInterrupted = false;
    double seconds = 0;
};

// The number of items to run at once when none is asked for: the cores this process may
// use (its affinity), at least 1.
int DefaultJobs();

BatchSummary RunBatch(const std::vector<BatchItem>& items, const ItemWork& work,
                      const BatchOptions& options);

// Where a recording found under an input goes in an output folder: its path relative to
// the folder given (or its name, for a file given), with the extension replaced.
std::string OutputPathFor(const std::string& outDir, const std::string& relative,
                          const std::string& extension);

}  // namespace tools
