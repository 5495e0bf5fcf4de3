// Lip sync measured black-box in the real main window: a recording (640x360, 25 fps) whose
// first picture of every second is white and whose sound beeps (1 kHz, 100 ms) at the start
// of every second is dropped on the dialog under X and played with SDL's disk sound driver.
// - flash: when the presenter draws a white picture (its converted pixels, read as it
//   asks for the canvas);
// - beep: its onset in the sound handed to the device (the disk driver's file), dated by
//   the time of the device's take of that chunk (every take's time is sampled);
// - the recording's own offset: the beeps' onsets in FFmpeg's decoding of the same sound.
// The player's offset is beep - flash - own offset (positive: the sound is late).
//
//   DISPLAY=:n build/bench/sync_bench [seconds, default 60] [rate ...]   (8000 16000)
//   bench/sync_bench.sh [build dir] [seconds]                           (Xvfb if needed)
//
// Scenarios per rate: a plain play of the whole length; then a play paused for 2 s at 10 s
// and jumped back to 5 s at 20 s (the pause and the jump through the engine's own Pause /
// Resume / Jump, as the window's commands call them).

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/window/Ui.h"
#include "support/Fixtures.h"
#include "support/WindowTesting.h"
#include "ui/ZentropApp.h"
#include "ui/ZentropDlg.h"

namespace win = platform::window;

namespace {

// Notes when each white picture is drawn.
class FlashDlg : public CZentropDlg {
public:
    platform::CanvasTarget* Canvas() override {
        const uint8_t* bgr = m_pCorePlay ? m_pCorePlay->m_pRGBBuffer.get() : nullptr;
        const bool white = bgr && bgr[0] > 200 && bgr[1] > 200 && bgr[2] > 200;
        if (white) {
            std::lock_guard lock(mutex);
            flashes.push_back(double(platform::MonotonicMs()));
        }
        return CZentropDlg::Canvas();
    }
    std::mutex mutex;
    std::vector<double> flashes;  // ms, under mutex
};

// Polls the device's position every millisecond and keeps the time of every take.
class TakeSampler {
public:
    explicit TakeSampler(FlashDlg& dlg) : m_dlg(dlg), m_thread([this] { Run(); }) {}
    ~TakeSampler() {
        m_stop = true;
        m_thread.join();
    }
    // Time of take i (0-based), interpolated where a take was not seen.
    double TakeTime(uint64_t i) const {
        if (m_times.empty()) return 0;
        auto it =
            std::lower_bound(m_times.begin(), m_times.end(), std::make_pair(i + 1, int64_t{0}));
        if (it == m_times.end()) --it;
        if (it->first == i + 1 || it == m_times.begin()) {
            return double(it->second) + (double(i + 1) - double(it->first)) * ChunkMs();
        }
        const auto prev = it - 1;
        const double f = double(i + 1 - prev->first) / double(it->first - prev->first);
        return double(prev->second) + f * double(it->second - prev->second);
    }
    double ChunkMs() const { return m_rate ? 1000.0 * m_chunk / m_rate : 0; }
    uint32_t chunk() const { return m_chunk; }
    void SetRate(int rate) { m_rate = rate; }

private:
    void Run() {
        while (!m_stop) {
            CorePlay* engine = m_dlg.m_pCorePlay.get();
            const platform::WaveOut* device = engine ? engine->m_hWaveOut.get() : nullptr;
            if (device) {
                const platform::WavePosition p = device->Position();
                m_chunk = p.chunkFrames;
                if (p.takes != 0 && (m_times.empty() || m_times.back().first != p.takes))
                    m_times.emplace_back(p.takes, p.lastTakeMs);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }
    FlashDlg& m_dlg;
    std::atomic<bool> m_stop{false};
    std::vector<std::pair<uint64_t, int64_t>> m_times;  // (takes so far, time of the latest)
    uint32_t m_chunk = 0;
    int m_rate = 0;
    std::thread m_thread;  // last: starts after the members above
};

// Onsets (sample index) of beeps: a loud sample after at least half a second of quiet.
std::vector<size_t> Onsets(const std::vector<int16_t>& samples, size_t step, int rate) {
    std::vector<size_t> out;
    size_t quiet = size_t(rate);
    for (size_t i = 0; i * step < samples.size(); ++i) {
        const int v = std::abs(int(samples[i * step]));
        if (v > 8000) {
            if (quiet >= size_t(rate / 2)) out.push_back(i);
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return out;
}

double Percentile(std::vector<double> v, double q) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(q * double(v.size() - 1) + 0.5))];
}

void Report(const char* what, const std::vector<double>& offsets) {
    std::printf("  %-22s n=%3zu  median %7.1f  p10 %7.1f  p90 %7.1f ms\n", what, offsets.size(),
                Percentile(offsets, 0.5), Percentile(offsets, 0.1), Percentile(offsets, 0.9));
}

struct Run {
    std::vector<double> flashes, beeps;  // ms
};

Run Play(FlashDlg& dlg, const fixtures::Recording& rec, int rate, double seconds, bool events) {
    const std::string soundFile = fixtures::ProcessTempDir() + "/sound.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", soundFile.c_str(), 1);
    {
        std::lock_guard lock(dlg.mutex);
        dlg.flashes.clear();
    }
    Run run;
    {
        TakeSampler sampler(dlg);
        sampler.SetRate(rate);
        wintest::PushDrop(win::SdlWindowId(dlg), {rec.path});
        win::PumpPending();
        const double start = double(platform::MonotonicMs());
        auto pumpUntil = [&](double at) {
            win::RunUntil([&] { return double(platform::MonotonicMs()) - start > at * 1000; });
        };
        if (events && dlg.m_pCorePlay) {
            pumpUntil(10);
            dlg.m_pCorePlay->Pause();
            pumpUntil(12);
            dlg.m_pCorePlay->Resume();
            pumpUntil(20);
            {
                std::lock_guard lock(dlg.m_pCorePlay->m_cs);
                dlg.m_pCorePlay->Jump(5);
            }
        }
        pumpUntil(seconds);
        dlg.ReleaseEngine();
        // The disk file holds every take: stereo 16-bit frames, one chunk each.
        std::vector<int16_t> samples;
        {
            std::ifstream f(soundFile, std::ios::binary | std::ios::ate);
            const auto size = size_t(f.tellg());
            samples.resize(size / 2);
            f.seekg(0);
            f.read(reinterpret_cast<char*>(samples.data()), std::streamsize(samples.size() * 2));
        }
        for (const size_t frame : Onsets(samples, 2, rate)) {
            const uint64_t take = sampler.chunk() ? frame / sampler.chunk() : 0;
            run.beeps.push_back(sampler.TakeTime(take) +
                                1000.0 * double(frame % std::max(sampler.chunk(), 1u)) / rate);
        }
    }
    std::lock_guard lock(dlg.mutex);
    run.flashes = dlg.flashes;
    return run;
}

// For each flash the nearest beep within half a second: (flash time, offset).
std::vector<std::pair<double, double>> Pair(const Run& run, double own) {
    std::vector<std::pair<double, double>> out;
    for (const double f : run.flashes) {
        double best = 1e9;
        for (const double b : run.beeps) {
            if (std::abs(b - f - own) < std::abs(best)) best = b - f - own;
        }
        if (std::abs(best) < 500) out.emplace_back(f, best);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60;
    std::vector<int> rates;
    for (int i = 2; i < argc; ++i) rates.push_back(std::atoi(argv[i]));
    if (rates.empty()) rates = {8000, 16000};
    platform::SetLogSink([](std::string_view line) {
        if (line.rfind("sound start", 0) == 0)
            std::printf("  engine: %.*s", int(line.size()), line.data());
    });
    if (!wintest::InitWindows()) return 1;
    FlashDlg dlg;
    g_pMainDlg = &dlg;
    if (!dlg.CreateModeless()) return 1;
    win::PumpPending();
    for (const int rate : rates) {
        fixtures::RecordingOptions o;
        o.width = 640;
        o.height = 360;
        o.fps = 25;
        o.gop = 25;
        o.seconds = seconds + 5;
        o.sampleRate = rate;
        o.flashAndBeep = true;
        const fixtures::Recording* rec = fixtures::MakeRecording(o);
        if (!rec) return 1;
        // The recording's own offset: FFmpeg's decoding of its sound against whole seconds.
        const auto decoded = fixtures::DecodeAudioToS16(rec->aacPath, rate, 1);
        std::vector<double> own;
        if (decoded) {
            const std::vector<size_t> onsets = Onsets(*decoded, 1, rate);
            for (const size_t s : onsets)
                own.push_back(1000.0 * double(s) / rate - 1000.0 * std::round(double(s) / rate));
        }
        const double ownMs = Percentile(own, 0.5);
        std::printf("%d Hz: the recording's own offset (FFmpeg's decoding) %.1f ms\n", rate, ownMs);

        const Run plain = Play(dlg, *rec, rate, seconds, false);
        const auto pairs = Pair(plain, ownMs);
        std::vector<double> first5, all, last10;
        const double t0 = pairs.empty() ? 0 : pairs.front().first;
        for (const auto& [t, off] : pairs) {
            all.push_back(off);
            if (t - t0 < 5000) first5.push_back(off);
            if (t - t0 > (seconds - 12) * 1000) last10.push_back(off);
        }
        std::printf(" plain play, %zu flashes, %zu beeps\n", plain.flashes.size(),
                    plain.beeps.size());
        Report("start (first 5 s)", first5);
        Report("whole play", all);
        Report("last 10 s", last10);

        const Run events = Play(dlg, *rec, rate, std::min(seconds, 30.0), true);
        std::vector<double> afterPause, afterJump;
        for (const auto& [t, off] : Pair(events, ownMs)) {
            const double at = t - (events.flashes.empty() ? 0 : events.flashes.front());
            if (at > 12000 && at < 18000) afterPause.push_back(off);
            if (at > 20000) afterJump.push_back(off);
        }
        std::printf(" pause 10-12 s, jump back to 5 s at 20 s\n");
        Report("after the pause", afterPause);
        Report("after the jump", afterJump);
        std::fflush(stdout);
    }
    dlg.Destroy();
    g_pMainDlg = nullptr;
    win::Shutdown();
    return 0;
}
