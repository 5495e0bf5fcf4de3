// SPDX-License-Identifier: GPL-2.0-or-later
#include "tools/lib/Batch.h"

extern "C" {
#include <libavutil/cpu.h>
}

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

namespace tools {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The state the workers share: the next item to take, and what is reported.
class Runner {
public:
    // The three parameters are kept as references, so they must outlive the Runner. Each item gets
    // a result slot and a byte count up front, which lets workers address both by index without
    // the vectors ever growing.
    Runner(const std::vector<BatchItem>& items, const ItemWork& work, const BatchOptions& options)
        : m_items(items), m_work(work), m_options(options), m_running(items.size(), 0) {
        m_summary.results.resize(items.size());
        m_progress.nFilesTotal = int64_t(items.size());
        for (const BatchItem& item : items) m_progress.nBytesTotal += item.nBytes;
    }

    BatchSummary Run() {
        // The calling thread is one of the jobs: 4 jobs over 10 items start 3 threads, and 8 jobs
        // over 3 items are cut to 3 in all. With no items the count is still 1, and Work returns
        // at once.
        const size_t jobs = std::clamp<size_t>(size_t(std::max(m_options.nJobs, 1)), 1,
                                               std::max<size_t>(m_items.size(), 1));
        std::vector<std::thread> workers;
        for (size_t i = 1; i < jobs; ++i) workers.emplace_back([this] { Work(); });
        Work();
        for (std::thread& worker : workers) worker.join();
        // After the joins no other thread touches the summary, so it is read here without the
        // lock. It is then moved out, so a Runner serves for one run.
        m_summary.seconds = Seconds();
        m_summary.bInterrupted = Cancelled();
        return std::move(m_summary);
    }

private:
    bool Cancelled() const { return m_options.cancel && m_options.cancel->load(); }
    double Seconds() const { return std::chrono::duration<double>(Clock::now() - m_start).count(); }

    void Work() {
        // The atomic counter hands each index to one worker. After a stop the loop keeps taking
        // items, so that the rest get a NotStarted result and the totals still add up.
        for (size_t i; (i = m_next.fetch_add(1)) < m_items.size();) {
            if (Cancelled()) {
                Finish(i, NotStarted());
                continue;
            }
            Finish(i, RunItem(i));
        }
    }

    static ItemResult NotStarted() {
        ItemResult result;
        result.outcome = ItemOutcome::NotStarted;
        result.note = "not started: interrupted";
        result.bInterrupted = true;
        return result;
    }

    ItemResult RunItem(size_t i) {
        const BatchItem& item = m_items[i];
        // A refusal is tested before the disk is touched; the outcome stays at its default,
        // Failed.
        if (!item.refusal.empty()) {
            ItemResult refused;
            refused.note = item.refusal;
            return refused;
        }
        std::error_code ignored;
        if (!item.output.empty() && !m_options.bForce && fs::exists(item.output, ignored)) {
            ItemResult kept;
            kept.outcome = ItemOutcome::Skipped;
            kept.note = item.output + " exists (--force replaces it)";
            return kept;
        }
        if (!item.output.empty()) {
            const fs::path folder = fs::path(item.output).parent_path();
            // An error here is dropped, leaving it to the work to fail when it cannot write its
            // output. A bare file name has no parent folder to make.
            if (!folder.empty()) fs::create_directories(folder, ignored);
        }
        ItemContext context;
        context.cancel = m_options.cancel;
        context.progress = [this, i](int64_t bytes) { Advance(i, bytes); };
        // Runs without the lock, so items proceed in parallel; only the progress callback takes
        // it.
        ItemResult result = m_work(item, context);
        // A failure while the stop flag is set is put down to the stop.
        if (result.outcome == ItemOutcome::Failed && Cancelled()) result.bInterrupted = true;
        return result;
    }

    // The bytes of item i read so far, into the running total.
    void Advance(size_t i, int64_t bytes) {
        const std::lock_guard lock(m_mutex);
        // The count is the item's total so far, not an increment. For a 100-byte item, reports of
        // 40, 70 and 120 add 40, 30 and 30.
        const int64_t clamped = std::clamp<int64_t>(bytes, 0, m_items[i].nBytes);
        m_progress.nBytesDone += clamped - m_running[i];
        m_running[i] = clamped;
        Report();
    }

    void Finish(size_t i, ItemResult result) {
        const std::lock_guard lock(m_mutex);
        // Adds what was never reported: an item of 100 bytes last seen at 70 adds 30, a skipped
        // one all 100. The bytes done thus end equal to the total.
        m_progress.nBytesDone += m_items[i].nBytes - m_running[i];
        m_running[i] = m_items[i].nBytes;
        ++m_progress.nFilesDone;
        switch (result.outcome) {
            case ItemOutcome::Done:
                ++m_summary.nDone;
                break;
            case ItemOutcome::Skipped:
                ++m_summary.nSkipped;
                break;
            case ItemOutcome::Failed:
                ++m_summary.nFailed;
                break;
            case ItemOutcome::NotStarted:
                ++m_summary.nNotStarted;
                break;
        }
        m_summary.nBytesIn += result.nBytesIn;
        m_summary.nBytesOut += result.nBytesOut;
        m_summary.results[i] = std::move(result);
        // Called with m_mutex held, so the callback must not report progress through an
        // ItemContext: the mutex is not recursive and would deadlock.
        if (m_options.finished) m_options.finished(m_items[i], m_summary.results[i]);
        Report();
    }

    // The caller must hold m_mutex, as Advance and Finish do.
    void Report() {
        if (!m_options.progress) return;
        m_progress.seconds = Seconds();
        m_options.progress(m_progress);
    }

    const std::vector<BatchItem>& m_items;
    const ItemWork& m_work;
    const BatchOptions& m_options;
    const Clock::time_point m_start = Clock::now();
    std::atomic<size_t> m_next{0};

    std::mutex m_mutex;              // guards everything below
    std::vector<int64_t> m_running;  // bytes of each item counted in m_progress so far
    BatchProgress m_progress;
    BatchSummary m_summary;
};

}  // namespace

int DefaultJobs() {
    return std::max(av_cpu_count(), 1);
}

BatchSummary RunBatch(const std::vector<BatchItem>& items, const ItemWork& work,
                      const BatchOptions& options) {
    return Runner(items, work, options).Run();
}

std::string OutputPathFor(const std::string& outDir, const std::string& relative,
                          const std::string& extension) {
    // An absolute relative path would replace outDir altogether. Only the last extension changes:
    // "out", "a/b.1.rec" and ".mp4" give "out/a/b.1.mp4". Normalizing makes "out/./a" and "out/a"
    // the same text, which PlanItems needs to spot clashing outputs.
    fs::path path = fs::path(outDir) / fs::path(relative);
    path.replace_extension(extension);
    return path.lexically_normal().string();
}

}  // namespace tools
