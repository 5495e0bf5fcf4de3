// SPDX-License-Identifier: GPL-2.0-or-later
// Scanning a camera's card, against the targets:
// - 10,000 recordings listed and ordered by ScanRecordings in at most 1 s, page cache warm;
// - at most 0.1 ms per file beyond the directory walk (the reference: the same tree walked
//   with nftw, every entry stat'ed, nothing opened).
// The card: 20 day folders of 500 recordings each, named YYYYMMDD/hhmmss.264, one in ten
// named without a time (their start comes from the modification time). Each file is
// sparse, 16 MiB long: a real header, one real record, a hole, a real index and tail.
// The summary at the end prints the medians with a verdict.
//
//   build/bench/recordingset_bench [--benchmark_filter=...]

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "format/RecordingSet.h"
#include "support/TempDir.h"

namespace {

constexpr int kDays = 20;
constexpr int kPerDay = 500;
constexpr int kFiles = kDays * kPerDay;
constexpr int64_t kSparseBytes = 16 << 20;  // a few minutes of a small camera's stream
constexpr int kUnnamedEvery = 10;

bool WriteSparseRecording(const std::string& path, int32_t durationMs) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    uint8_t head[format::kFileHeaderSize + format::kRecordHeaderSize + 8] = {};
    format::WriteLe32(head + 4, 640);
    format::WriteLe32(head + 8, 360);
    format::WriteLe32(head + 12, 8000 << 16);
    format::WriteLe32(head + 16, int32_t(format::kVideoTag));
    format::WriteLe32(head + 20, 8);  // payload length, timestamp 0
    const int64_t indexAt = kSparseBytes - format::kFileTailSize - 12;
    uint8_t tail[12 + format::kFileTailSize] = {};
    format::WriteLe32(tail, int32_t(format::kIndexTag));
    format::WriteLe32(tail + 4, format::kFileHeaderSize);  // the one key picture
    format::WriteLe32(tail + 16, durationMs);
    format::WriteLe32(tail + 24, int32_t(indexAt));
    format::WriteLe32(tail + 28, 1);
    const bool ok = pwrite(fd, head, sizeof head, 0) == ssize_t(sizeof head) &&
                    pwrite(fd, tail, sizeof tail, indexAt) == ssize_t(sizeof tail);
    return close(fd) == 0 && ok;
}

struct Card {
    TempDir dir;
    std::string root;
    bool ok = true;
    Card() {
        root = dir.File("card");
        for (int day = 0; day < kDays && ok; ++day) {
            char folder[64];
            std::snprintf(folder, sizeof folder, "%s/202405%02d", root.c_str(), day + 1);
            std::filesystem::create_directories(folder);
            for (int i = 0; i < kPerDay && ok; ++i) {
                const int sec = i * 150;  // one every 2.5 minutes
                char name[128];
                if (i % kUnnamedEvery == kUnnamedEvery - 1)
                    std::snprintf(name, sizeof name, "%s/clip%03d.264", folder, i);
                else
                    std::snprintf(name, sizeof name, "%s/%02d%02d%02d.264", folder, sec / 3600,
                                  sec / 60 % 60, sec % 60);
                ok = WriteSparseRecording(name, 150000);
            }
        }
    }
};

Card& TheCard() {
    static Card card;
    return card;
}

void BM_ScanCard(benchmark::State& state) {
    const Card& card = TheCard();
    if (!card.ok) {
        state.SkipWithError("cannot write the card");
        return;
    }
    size_t found = 0;
    for (auto _ : state) {
        const format::RecordingSet set = format::ScanRecordings({card.root});
        found = set.recordings.size();
        benchmark::DoNotOptimize(set.recordings.data());
    }
    state.counters["recordings"] = double(found);
    if (found != size_t(kFiles)) state.SkipWithError("not every recording was found");
}

size_t g_walked = 0;

int CountEntry(const char*, const struct stat* st, int, FTW*) {
    g_walked += S_ISREG(st->st_mode);
    return 0;
}

// The reference: the directory walk alone, every entry stat'ed.
void BM_WalkCard(benchmark::State& state) {
    const Card& card = TheCard();
    for (auto _ : state) {
        g_walked = 0;
        nftw(card.root.c_str(), CountEntry, 32, FTW_PHYS);
        benchmark::DoNotOptimize(g_walked);
    }
    state.counters["files"] = double(g_walked);
}

class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                m_medianMs[run.run_name.function_name] =
                    run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) *
                    1e3;
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        if (!m_medianMs.count("BM_ScanCard") || !m_medianMs.count("BM_WalkCard")) return;
        const double scan = m_medianMs["BM_ScanCard"];
        const double walk = m_medianMs["BM_WalkCard"];
        const double perFile = (scan - walk) / kFiles;
        std::printf("\nScan of %d recordings median %.1f ms (target <= 1000 ms) %s\n", kFiles, scan,
                    scan <= 1000 ? "MET" : "MISSED");
        std::printf("Beyond the walk (%.1f ms): %.4f ms per file (target <= 0.1 ms) %s\n", walk,
                    perFile, perFile <= 0.1 ? "MET" : "MISSED");
    }

private:
    std::map<std::string, double> m_medianMs;
};

BENCHMARK(BM_WalkCard)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_ScanCard)->Unit(benchmark::kMillisecond)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    TheCard();  // written before timing, so the page cache holds it
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
