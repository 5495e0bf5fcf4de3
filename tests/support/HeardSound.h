// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The player's sound as heard from outside, dated on the monotonic clock:
// - through SDL's disk driver: the file holds every take of the device, one chunk each
//   (paused ones too, as silence); TakeSampler notes when each take happened (the driver
//   writes it at once);
// - through a sound server: MonitorCapture records the monitor of a PulseAudio sink with
//   parec and dates each sample by when it arrived (the earliest arrival bounds them all).
// And what is in it: the onsets of beeps, and the pitch of a beep.

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class CZentropDlg;

namespace heard {

// Polls the device of the dialog's engine every half millisecond and keeps the time of
// every take. Only the first device's takes are kept (a new device counts from 0 again).
class TakeSampler {
public:
    TakeSampler(CZentropDlg& dlg, int rate);
    ~TakeSampler();
    TakeSampler(const TakeSampler&) = delete;
    TakeSampler& operator=(const TakeSampler&) = delete;
    void Stop();
    // After Stop: the time of take i (0-based), interpolated where a take was not seen.
    double TakeTime(uint64_t i) const;
    uint32_t Chunk() const { return m_chunk; }
    // When frame `frame` of the disk driver's file was played: its take's time, then the
    // device's nominal rate.
    double FrameTime(uint64_t frame) const;
    // Takes that found no sound, and the mean time between takes.
    uint64_t Starved() const { return m_starved; }
    double PeriodMs() const;
    // When the device's first take was seen (it runs from then on); NaN when none was.
    double FirstTakeMs() const;

private:
    double ChunkMs() const { return m_rate ? 1000.0 * m_chunk / m_rate : 0; }
    void Run();

    CZentropDlg& m_dlg;
    const int m_rate;
    std::atomic<bool> m_stop{false};
    // Written by the sampling thread, read after Stop.
    std::vector<std::pair<uint64_t, int64_t>> m_times;  // (takes so far, time of the latest)
    uint32_t m_chunk = 0;
    uint64_t m_starved = 0;
    std::thread m_thread;  // last: starts after the members above
};

// Records `source` (a PulseAudio source, such as "<sink>.monitor") as mono 16-bit samples at
// rate from the constructor until Stop. Needs parec and a reachable server.
class MonitorCapture {
public:
    MonitorCapture(const std::string& source, int rate);
    ~MonitorCapture();
    MonitorCapture(const MonitorCapture&) = delete;
    MonitorCapture& operator=(const MonitorCapture&) = delete;
    bool Started() const { return m_pid > 0; }
    void Stop();
    // After Stop: the samples and the monotonic time (ms) of sample 0.
    const std::vector<int16_t>& Samples() const { return m_samples; }
    double FirstSampleMs() const { return m_firstMs; }

private:
    void Read();

    const int m_rate;
    int m_pid = -1;
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::vector<int16_t> m_samples;  // the reading thread's until Stop
    double m_firstMs = 0;
    std::thread m_reader;
};

// Onsets (frame index) of beeps: a loud sample after at least half a second of quiet.
// samples holds `step` interleaved channels; the first is read.
std::vector<size_t> Onsets(const std::vector<int16_t>& samples, size_t step, int rate);
// The pitch (Hz) of the first channel from frame `from` on for `ms`, by its zero crossings.
double PitchHz(const std::vector<int16_t>& samples, size_t step, int rate, size_t from, double ms);
std::vector<int16_t> ReadS16(const std::string& path);
// Quiet stretches (frame index and length) of the first channel between its first and its
// last loud sample, each at least minFrames long: the silences in a steady tone.
struct Quiet {
    size_t from;
    size_t frames;
};
std::vector<Quiet> QuietRuns(const std::vector<int16_t>& samples, size_t step, size_t minFrames);
// Frames of quiet before the first loud sample of an ADTS stream as FFmpeg decodes it (at
// rate, mono): the silence a recording begins with. 0 when it cannot be decoded.
size_t LeadingQuietFrames(const std::string& aacPath, int rate);
// A beep recording's own offset (ms): the median distance of FFmpeg's decoded beep onsets
// (of the ADTS stream at aacPath) from whole seconds. NaN when it cannot be decoded.
double OwnOffsetMs(const std::string& aacPath, int rate);
// Monotonic milliseconds with a fraction.
double NowMs();

}  // namespace heard
