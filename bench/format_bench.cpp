// SPDX-License-Identifier: GPL-2.0-or-later
// Reading speed of the recording format, against the targets:
// - all records of a 200 MB recording through ReadPacket: at least 0.7 of the throughput
//   of a plain sequential read (fread in 1 MiB blocks) of the same file, page cache warm;
// - Jump on a 24-hour recording's index (86,400 entries): median under 2 ms.
// The recordings are written with the writer at start-up, with synthetic payloads. The
// summary at the end prints the ratio and the medians with a verdict.
//
//   build/bench/format_bench [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/CorePlay.h"
#include "engine/NullWindow.h"
#include "platform/Clock.h"
#include "support/TempDir.h"
#include "tools/lib/RecordingWriter.h"

namespace {

// A camera-like stream: 25 pictures a second with an I-frame each second, 8 kHz AAC
// frames (one per 128 ms) in between.
constexpr int kFps = 25;
constexpr int kKeyFrameBytes = 150 * 1024;  // an I-frame of a 720p picture
constexpr int kPictureBytes = 30 * 1024;    // a P-frame
constexpr int kAudioFrameBytes = 300;

std::string WriteStream(const std::string& path, int64_t targetBytes) {
    tools::RecordingWriter writer(path, 1280, 720, 8000);
    std::vector<uint8_t> payload(kKeyFrameBytes);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = uint8_t(i * 31);
    int64_t audioFrame = 0;
    int32_t ts = 0;
    for (int64_t picture = 0; writer.Offset() < targetBytes; ++picture) {
        ts = tools::VideoTimestamp(picture, kFps);
        for (; tools::AudioTimestamp(audioFrame * 1024, 8000) < ts; ++audioFrame)
            writer.AddRecord(format::kAudioTag, payload.data(), kAudioFrameBytes,
                             tools::AudioTimestamp(audioFrame * 1024, 8000));
        const bool key = picture % kFps == 0;
        writer.AddRecord(format::kVideoTag, payload.data(), key ? kKeyFrameBytes : kPictureBytes,
                         ts, key);
    }
    return writer.Finish(ts + 40) ? path : std::string();
}

// 24 hours with one small key-frame record a second: only the index matters here, so
// the payloads are tiny to keep the file small.
constexpr int kDaySeconds = 24 * 3600;

std::string WriteDay(const std::string& path) {
    tools::RecordingWriter writer(path, 1280, 720, 8000);
    const uint8_t payload[16] = {};
    for (int32_t sec = 0; sec < kDaySeconds; ++sec)
        writer.AddRecord(format::kVideoTag, payload, sizeof payload, sec * 1000, true);
    return writer.Finish(kDaySeconds * 1000) ? path : std::string();
}

struct Files {
    TempDir dir;
    std::string stream, day;
    int64_t streamBytes = 0;
    Files() {
        stream = WriteStream(dir.File("200mb.264"), int64_t(200) * 1000 * 1000);
        day = WriteDay(dir.File("24h.264"));
        if (FILE* f = std::fopen(stream.c_str(), "rb")) {
            fseeko(f, 0, SEEK_END);
            streamBytes = ftello(f);
            std::fclose(f);
        }
    }
};

Files& TheFiles() {
    static Files files;
    return files;
}

void BM_ReadPacketAllRecords(benchmark::State& state) {
    const Files& files = TheFiles();
    int64_t records = 0;
    for (auto _ : state) {
        NullWindow window;
        CorePlay engine(window);
        engine.m_strFileName = files.stream;
        if (!engine.Ready_ReadFile()) {
            state.SkipWithError("cannot open the recording");
            return;
        }
        while (true) {
            format::RecordData rec;
            std::lock_guard lock(engine.m_cs);
            if (!engine.ReadPacket(rec)) break;
            benchmark::DoNotOptimize(rec.pData.get());
            ++records;
        }
        engine.Close();
    }
    state.SetBytesProcessed(state.iterations() * files.streamBytes);
    state.counters["records"] = double(records) / double(state.iterations());
}

// The reference: the same file read front to back in large blocks.
constexpr size_t kPlainBlock = 1 << 20;

void BM_PlainSequentialRead(benchmark::State& state) {
    const Files& files = TheFiles();
    std::vector<uint8_t> block(kPlainBlock);
    for (auto _ : state) {
        FILE* file = std::fopen(files.stream.c_str(), "rb");
        if (!file) {
            state.SkipWithError("cannot open the recording");
            return;
        }
        while (std::fread(block.data(), 1, block.size(), file) == block.size()) {
            benchmark::DoNotOptimize(block.data());
        }
        std::fclose(file);
    }
    state.SetBytesProcessed(state.iterations() * files.streamBytes);
}

// Jump to second range(0) of the day; 86400 is past the last entry (a full scan that
// finds nothing and restores the position).
void BM_JumpDayIndex(benchmark::State& state) {
    const Files& files = TheFiles();
    NullWindow window;
    CorePlay engine(window);
    engine.m_strFileName = files.day;
    if (!engine.Ready_ReadFile()) {
        state.SkipWithError("cannot open the recording");
        return;
    }
    const int sec = int(state.range(0));
    for (auto _ : state) {
        std::lock_guard lock(engine.m_cs);
        benchmark::DoNotOptimize(engine.Jump(sec));
    }
    engine.Close();
}

// Keeps the medians of the repeated runs for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                m_medians[run.run_name.function_name +
                          (run.run_name.args.empty() ? "" : "/" + run.run_name.args)] = run;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto read = Find("BM_ReadPacketAllRecords");
        const auto plain = Find("BM_PlainSequentialRead");
        if (read && plain) {
            const double a = read->counters.at("bytes_per_second");
            const double b = plain->counters.at("bytes_per_second");
            std::printf(
                "\nReadPacket %.0f MB/s, plain read %.0f MB/s: ratio %.2f (target >= 0.70) %s\n",
                a / 1e6, b / 1e6, a / b, a / b >= 0.7 ? "MET" : "MISSED");
        }
        for (const auto& [name, run] : m_medians) {
            if (name.rfind("BM_JumpDayIndex", 0) != 0) continue;
            const double ms =
                run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e3;
            std::printf("%s median %.3f ms (target < 2 ms) %s\n", name.c_str(), ms,
                        ms < 2 ? "MET" : "MISSED");
        }
    }

private:
    const Run* Find(const std::string& function) const {
        for (const auto& [name, run] : m_medians)
            if (run.run_name.function_name == function) return &run;
        return nullptr;
    }
    std::map<std::string, Run> m_medians;
};

BENCHMARK(BM_PlainSequentialRead)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_ReadPacketAllRecords)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_JumpDayIndex)
    ->Arg(0)
    ->Arg(43200)
    ->Arg(86398)
    ->Arg(86400)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
    platform::SetLogSink([](std::string_view) {});  // Jump logs two lines per call
    // Repetitions of the two reads are interleaved so both see the same cache and machine
    // state.
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave.data());
    argc = int(args.size());
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    TheFiles();  // written before timing, so the page cache holds them
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
