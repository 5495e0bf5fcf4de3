// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/LipSync.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/Clock.h"
#include "platform/window/Ui.h"
#include "support/WindowTesting.h"
#include "ui/Canvas.h"
#include "ui/ZentropApp.h"

namespace win = platform::window;

namespace lipsync {

namespace {

bool IsWhite(uint32_t rgb) {
    return (rgb & 0xFF) > 200 && ((rgb >> 8) & 0xFF) > 200 && ((rgb >> 16) & 0xFF) > 200;
}

// Polls the device's position every half millisecond and keeps the time of every take
// (the disk driver writes a take's chunk at once: that is when it is "heard").
class TakeSampler {
public:
    TakeSampler(FlashDlg& dlg, int rate) : m_dlg(dlg), m_rate(rate), m_thread([this] { Run(); }) {}
    ~TakeSampler() { Stop(); }
    void Stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    // After Stop: the time of take i (0-based), interpolated where a take was not seen.
    double TakeTime(uint64_t i) const {
        if (m_times.empty()) return 0;
        auto it =
            std::lower_bound(m_times.begin(), m_times.end(), std::make_pair(i + 1, int64_t{0}));
        if (it == m_times.end()) --it;
        if (it->first == i + 1 || it == m_times.begin())
            return double(it->second) + (double(i + 1) - double(it->first)) * ChunkMs();
        const auto prev = it - 1;
        const double f = double(i + 1 - prev->first) / double(it->first - prev->first);
        return double(prev->second) + f * double(it->second - prev->second);
    }
    uint32_t Chunk() const { return m_chunk; }
    // Takes that found no sound, and the mean time between takes.
    uint64_t Starved() const { return m_starved; }
    double PeriodMs() const {
        if (m_times.size() < 2) return 0;
        return double(m_times.back().second - m_times.front().second) /
               double(m_times.back().first - m_times.front().first);
    }

private:
    double ChunkMs() const { return m_rate ? 1000.0 * m_chunk / m_rate : 0; }
    void Run() {
        while (!m_stop) {
            CorePlay* engine = m_dlg.m_pCorePlay.get();
            const platform::WaveOut* device = engine ? engine->m_hWaveOut.get() : nullptr;
            if (device) {
                const platform::WavePosition p = device->Position();
                m_chunk = p.chunkFrames;
                m_starved = p.starvedTakes;
                // A new device (after a jump) counts its takes from 0 again: only the first
                // device's takes are kept, and the runs here open one.
                if (p.takes != 0 && (m_times.empty() || m_times.back().first < p.takes))
                    m_times.emplace_back(p.takes, p.lastTakeMs);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }
    FlashDlg& m_dlg;
    const int m_rate;
    std::atomic<bool> m_stop{false};
    // Written by the sampling thread, read after Stop.
    std::vector<std::pair<uint64_t, int64_t>> m_times;  // (takes so far, time of the latest)
    uint32_t m_chunk = 0;
    uint64_t m_starved = 0;
    std::thread m_thread;  // last: starts after the members above
};

// Onsets (frame index) of beeps: a loud sample after at least half a second of quiet.
// samples holds `step` interleaved channels; the first is read.
std::vector<size_t> Onsets(const std::vector<int16_t>& samples, size_t step, int rate) {
    std::vector<size_t> out;
    size_t quiet = size_t(rate);
    for (size_t i = 0; i * step < samples.size(); ++i) {
        if (std::abs(int(samples[i * step])) > 8000) {
            if (quiet >= size_t(rate / 2)) out.push_back(i);
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return out;
}

std::vector<int16_t> ReadS16(const std::string& path) {
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    if (!f) return {};
    std::vector<int16_t> samples(size_t(f.tellg()) / 2);
    f.seekg(0);
    f.read(reinterpret_cast<char*>(samples.data()), std::streamsize(samples.size() * 2));
    return samples;
}

}  // namespace

FlashDlg::FlashDlg() {
    win::SetPresentObserver([this](win::Window& root, const win::PixelReader& at) {
        const platform::Rect canvas = g_Canvas.ScreenRect();
        const platform::Rect host = root.ScreenRect();
        const platform::Rect video = g_Canvas.m_rcVideo.Load();
        if (video.Empty()) return;
        const int32_t x = canvas.x - host.x + video.x + video.width / 2;
        const int32_t y = canvas.y - host.y + video.y + video.height / 2;
        if (x < 0 || y < 0 || x >= host.width || y >= host.height) return;
        const bool white = IsWhite(at(x, y));
        if (white && !m_white) {
            std::lock_guard lock(m_mutex);
            m_flashes.push_back(double(platform::MonotonicMs()));
        }
        m_white = white;
    });
}

FlashDlg::~FlashDlg() {
    win::SetPresentObserver({});
}

std::vector<double> FlashDlg::Flashes() {
    std::lock_guard lock(m_mutex);
    return m_flashes;
}

void FlashDlg::Clear() {
    std::lock_guard lock(m_mutex);
    m_flashes.clear();
}

const fixtures::Recording* FlashRecording(int rate, double seconds) {
    fixtures::RecordingOptions o;
    o.width = 640;
    o.height = 360;
    o.fps = 25;
    o.gop = 25;
    o.seconds = seconds;
    o.sampleRate = rate;
    o.flashAndBeep = true;
    return fixtures::MakeRecording(o);
}

double OwnOffsetMs(const fixtures::Recording& rec, int rate) {
    const auto decoded = fixtures::DecodeAudioToS16(rec.aacPath, rate, 1);
    if (!decoded) return NAN;
    std::vector<double> own;
    for (const size_t s : Onsets(*decoded, 1, rate))
        own.push_back(1000.0 * double(s) / rate - 1000.0 * std::round(double(s) / rate));
    return Percentile(own, 0.5);
}

Run Play(FlashDlg& dlg, const fixtures::Recording& rec, int rate, double seconds,
         const Events& events, const std::string& soundDir) {
    const std::string soundFile = soundDir + "/sound.raw";
    // Read by SDL when the sound opens, on the engine's sound thread after the drop.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", soundFile.c_str(), 1);
    dlg.Clear();
    Run run;
    TakeSampler sampler(dlg, rate);
    wintest::PushDrop(win::SdlWindowId(dlg), {rec.path});
    win::PumpPending();
    run.startMs = double(platform::MonotonicMs());
    auto pumpUntil = [&](double at) {
        win::RunUntil([&] { return double(platform::MonotonicMs()) - run.startMs > at * 1000; });
    };
    if (events.pauseAt > 0 && dlg.m_pCorePlay) {
        pumpUntil(events.pauseAt);
        dlg.m_pCorePlay->Pause();
        pumpUntil(events.pauseAt + events.pauseFor);
        dlg.m_pCorePlay->Resume();
    }
    if (events.jumpAt > 0 && dlg.m_pCorePlay) {
        pumpUntil(events.jumpAt);
        std::lock_guard lock(dlg.m_pCorePlay->m_cs);
        dlg.m_pCorePlay->Jump(events.jumpTo);
    }
    pumpUntil(seconds);
    dlg.ReleaseEngine();
    sampler.Stop();
    // The disk file holds every take: stereo 16-bit frames, one chunk each.
    const uint32_t chunk = std::max(sampler.Chunk(), 1u);
    run.takePeriodMs = sampler.PeriodMs();
    run.starvedTakes = sampler.Starved();
    for (const size_t frame : Onsets(ReadS16(soundFile), 2, rate)) {
        run.beeps.push_back(sampler.TakeTime(frame / chunk) +
                            1000.0 * double(frame % chunk) / rate);
    }
    run.flashes = dlg.Flashes();
    return run;
}

std::vector<std::pair<double, double>> Pair(const std::vector<double>& flashes,
                                            const std::vector<double>& beeps, double ownMs) {
    std::vector<std::pair<double, double>> out;
    for (const double f : flashes) {
        double best = 1e9;
        for (const double b : beeps) {
            if (std::abs(b - f - ownMs) < std::abs(best)) best = b - f - ownMs;
        }
        if (std::abs(best) < 500) out.emplace_back(f, best);
    }
    return out;
}

double Percentile(std::vector<double> v, double q) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(q * double(v.size() - 1) + 0.5))];
}

}  // namespace lipsync
