// SPDX-License-Identifier: GPL-2.0-or-later
// Speed of the sound path:
// - AAC decoding as the sound path does it (FAAD2, each frame copied into a slot and
//   decoded into its PCM area) against `ffmpeg -i <same adts> -f null -` in the same run;
//   both as multiples of real time over ten minutes of a 1 kHz tone;
// - audio start latency: from Play to both wave buffers queued (AudioThread's end), and
//   from a ring already holding two frames to the same point (the sound path's own share);
// - CPU time of the sound threads (audio thread, wave thread, the sound device's thread)
//   over five seconds of playback, as a share of one core.
// The sound goes to SDL's dummy driver unless SDL_AUDIODRIVER says otherwise.
//
//   build/bench/audio_bench [--benchmark_filter=...]

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "engine/Audio.h"
#include "engine/CorePlay.h"
#include "engine/NullWindow.h"
#include "platform/Clock.h"
#include "platform/Sync.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"
#include "tools/lib/RecordingWriter.h"

namespace {

constexpr int kToneSeconds = 600;  // long enough that ffmpeg's start-up hardly counts

struct Tone {
    int rate = 0;
    std::string adts;
    std::vector<std::vector<uint8_t>> frames;
};

struct Streams {
    TempDir dir;
    Tone tones[2];
    Streams() {
        const int rates[2] = {8000, 16000};
        for (int i = 0; i < 2; ++i) {
            Tone& tone = tones[i];
            tone.rate = rates[i];
            tone.adts = dir.File("tone" + std::to_string(tone.rate) + ".aac");
            fixtures::RunProgram({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                  "sine=frequency=1000:sample_rate=" + std::to_string(tone.rate) +
                                      ":duration=" + std::to_string(kToneSeconds),
                                  "-ac", "2", "-c:a", "aac", "-f", "adts", tone.adts});
            const auto bytes = tools::ReadWholeFile(tone.adts);
            const auto stream = bytes ? tools::SplitAdts(*bytes) : std::nullopt;
            if (stream) {
                for (const tools::AudioFrame& frame : stream->frames)
                    tone.frames.push_back(frame.data);
            }
        }
    }
};

Streams& TheStreams() {
    static Streams streams;
    return streams;
}

const Tone* ToneFor(benchmark::State& state) {
    const Tone& tone = TheStreams().tones[state.range(0) == 16000 ? 1 : 0];
    if (tone.frames.empty()) {
        state.SkipWithError("no AAC stream (is ffmpeg installed?)");
        return nullptr;
    }
    return &tone;
}

void Hand(AudioSlot& slot, const std::vector<uint8_t>& frame) {
    std::memcpy(slot.pData.get(), frame.data(), frame.size());
    slot.nLen = static_cast<int32_t>(frame.size());
}

void BM_SoundPathDecode(benchmark::State& state) {
    const Tone* tone = ToneFor(state);
    if (!tone) return;
    for (auto _ : state) {
        NullWindow window;
        CorePlay engine(window);
        AudioSlot& slot = engine.m_AudioSlots[0];
        slot.pData = std::make_unique<uint8_t[]>(kAudioSlotSize);
        Hand(slot, tone->frames[0]);
        if (!SetUpAudioDecoder(engine, slot)) {
            state.SkipWithError("decoder set-up failed");
            return;
        }
        for (const auto& frame : tone->frames) {
            Hand(slot, frame);
            benchmark::DoNotOptimize(DecodeAudioSlot(engine, slot));
        }
        engine.m_AudioSlots[0].pData.reset();
        engine.m_hAacDecoder.reset();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(tone->frames.size()));
    state.counters["x_realtime"] =
        benchmark::Counter(double(state.iterations()) * kToneSeconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SoundPathDecode)->Arg(8000)->Arg(16000)->Unit(benchmark::kMillisecond);

// The reference decoder on the same ADTS file, start-up included.
void BM_FfmpegDecode(benchmark::State& state) {
    const Tone* tone = ToneFor(state);
    if (!tone) return;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const int status =
            fixtures::RunProgram({"ffmpeg", "-nostdin", "-loglevel", "error", "-threads", "1", "-i",
                                  tone->adts, "-f", "null", "-"});
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (status != 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        state.SetIterationTime(took.count());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(tone->frames.size()));
    state.counters["x_realtime"] =
        benchmark::Counter(double(state.iterations()) * kToneSeconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FfmpegDecode)
    ->Arg(8000)
    ->Arg(16000)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

bool WaitUntil(const std::function<bool()>& condition, int limitMs = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        platform::SleepMs(0);
    }
    return true;
}

bool AudioQueued(CorePlay& engine) {
    return WaitUntil([&] { return engine.m_hAudioThread.ExitCode() != platform::kStillActive; }) &&
           engine.m_hAudioThread.ExitCode() == 1;
}

// One iteration's time from start() until both sound buffers are queued; the engine is
// closed after it. False (the benchmark skipped) when the sound did not start.
bool TimeSoundStart(benchmark::State& state, CorePlay& engine, const std::function<bool()>& start) {
    const auto began = std::chrono::steady_clock::now();
    const bool started = start() && AudioQueued(engine);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
    engine.Close();
    if (!started) {
        state.SkipWithError("the sound did not start");
        return false;
    }
    state.SetIterationTime(took.count());
    return true;
}

// Play -> both buffers queued. The floor is the recording's pace: the reader hands the
// second frame (at 128 ms at 8000 Hz, 64 ms at 16000 Hz) over right after the picture
// before it, which it shows at its time (120 ms and 40 ms at 25 pictures a second).
void BM_AudioStartFromPlay(benchmark::State& state) {
    fixtures::RecordingOptions options;
    options.width = 320;
    options.height = 240;
    options.seconds = 2;
    options.sampleRate = static_cast<int>(state.range(0));
    options.channels = 1;
    const fixtures::Recording* rec = fixtures::MakeRecording(options);
    if (!rec) {
        state.SkipWithError("no recording (is ffmpeg installed?)");
        return;
    }
    for (auto _ : state) {
        NullWindow window;
        CorePlay engine(window);
        engine.m_strFileName = rec->path;
        if (!TimeSoundStart(state, engine, [&] { return engine.Play() == 1; })) return;
    }
}
BENCHMARK(BM_AudioStartFromPlay)
    ->Arg(8000)
    ->Arg(16000)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

// Two frames already in the ring -> both buffers queued: thread starts, decoder set-up,
// three plus one decodes, device open.
void BM_AudioStartFromFullRing(benchmark::State& state) {
    const Tone* tone = ToneFor(state);
    if (!tone) return;
    for (auto _ : state) {
        NullWindow window;
        CorePlay engine(window);
        engine.m_nSampleRate = static_cast<uint16_t>(tone->rate);
        for (int i = 0; i < 2; ++i) {
            AudioSlot& slot = engine.m_AudioSlots[i];
            slot.pData = std::make_unique<uint8_t[]>(kAudioSlotSize);
            Hand(slot, tone->frames[size_t(i)]);
            slot.bFull = 1;
        }
        const auto startThread = [&] {
            return engine.m_hAudioThread.Start([e = &engine] { return CorePlay::AudioThread(e); });
        };
        if (!TimeSoundStart(state, engine, startThread)) return;
    }
}
BENCHMARK(BM_AudioStartFromFullRing)
    ->Arg(8000)
    ->Arg(16000)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Five seconds of playback with the benchmark thread feeding the ring; every other
// thread of the process is a sound thread, so their CPU time is the process's less the
// feeder's.
constexpr int kPlaySeconds = 5;

void BM_SoundThreadsCpu(benchmark::State& state) {
    const Tone* tone = ToneFor(state);
    if (!tone) return;
    const size_t frameCount = size_t(kPlaySeconds) * size_t(tone->rate) / 1024;
    for (auto _ : state) {
        NullWindow window;
        CorePlay engine(window);
        engine.m_nSampleRate = static_cast<uint16_t>(tone->rate);
        for (AudioSlot& slot : engine.m_AudioSlots) {
            slot.pData = std::make_unique<uint8_t[]>(kAudioSlotSize);
        }
        const double processBefore = ProcessCpuSeconds(), feederBefore = ThreadCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        if (!engine.m_hAudioThread.Start([e = &engine] { return CorePlay::AudioThread(e); })) {
            state.SkipWithError("no audio thread");
            return;
        }
        for (size_t i = 0; i < frameCount; ++i) {
            AudioSlot& slot = engine.m_AudioSlots[engine.m_nAudioWrite];
            while (slot.bFull != 0) platform::SleepMs(5);
            Hand(slot, tone->frames[i]);
            slot.bFull = 1;
            engine.m_nAudioWrite = (engine.m_nAudioWrite + 1) % kAudioSlotCount;
        }
        engine.Close();
        const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
        const double soundCpu =
            (ProcessCpuSeconds() - processBefore) - (ThreadCpuSeconds() - feederBefore);
        state.SetIterationTime(wall.count());
        state.counters["cpu_percent_of_a_core"] = 100.0 * soundCpu / wall.count();
    }
}
BENCHMARK(BM_SoundThreadsCpu)
    ->Arg(8000)
    ->Arg(16000)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    platform::SetLogSink([](std::string_view) {});  // the engine's lines would drown the table
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
