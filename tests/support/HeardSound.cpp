// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/HeardSound.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>

#include "support/Fixtures.h"
#include "ui/ZentropDlg.h"

namespace heard {

// Dates sound on the monotonic clock in two ways and examines the samples. TakeSampler polls the
// engine's device on its own thread and afterwards turns take counts into times; MonitorCapture
// runs parec as a child process and reads its pipe on a thread until the pipe ends. Both gather
// their results without a lock, so these may be read only once Stop has joined the thread. The
// free functions work on finished sample vectors.
double NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

TakeSampler::TakeSampler(CZentropDlg& dlg, int rate)
    : m_dlg(dlg), m_rate(rate), m_thread([this] { Run(); }) {}

TakeSampler::~TakeSampler() {
    Stop();
}

void TakeSampler::Stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
}

// Entries hold the count of takes so far, so take i is the one with count i + 1. With counts 4 and
// 7 seen at 100 and 130 ms, take 4 (count 5) falls at 110 ms.
double TakeSampler::TakeTime(uint64_t i) const {
    if (m_times.empty()) return 0;
    auto it = std::lower_bound(m_times.begin(), m_times.end(), std::make_pair(i + 1, int64_t{0}));
    if (it == m_times.end()) --it;
    // Before the first entry or past the last there is no pair to interpolate between, so the
    // nearest one is extended by nominal chunk lengths.
    if (it->first == i + 1 || it == m_times.begin())
        return double(it->second) + (double(i + 1) - double(it->first)) * ChunkMs();
    const auto prev = it - 1;
    const double f = double(i + 1 - prev->first) / double(it->first - prev->first);
    return double(prev->second) + f * double(it->second - prev->second);
}

double TakeSampler::FrameTime(uint64_t frame) const {
    // The chunk is still 0 when no device was seen; 1 avoids a division by zero. With chunk 1024
    // at 48000 Hz, frame 1072 lies 48 frames into take 1, so 1 ms after it.
    const uint32_t chunk = std::max(m_chunk, 1u);
    return TakeTime(frame / chunk) + 1000.0 * double(frame % chunk) / m_rate;
}

double TakeSampler::FirstTakeMs() const {
    return m_times.empty() ? NAN : double(m_times.front().second);
}

double TakeSampler::PeriodMs() const {
    if (m_times.size() < 2) return 0;
    // Divides by takes counted, not entries stored, so takes missed between two polls do not
    // stretch the mean.
    return double(m_times.back().second - m_times.front().second) /
           double(m_times.back().first - m_times.front().first);
}

void TakeSampler::Run() {
    while (!m_stop) {
        CorePlay* engine = m_dlg.m_pCorePlay.get();
        const platform::WaveOut* device = engine ? engine->m_pSoundDevice.load() : nullptr;
        if (device) {
            const platform::WavePosition p = device->Position();
            m_chunk = p.chunkFrames;
            m_starved = p.starvedTakes;
            // An unchanged count adds nothing, so counts rise strictly, as the search and the
            // divisions in TakeTime need.
            if (p.takes != 0 && (m_times.empty() || m_times.back().first < p.takes))
                m_times.emplace_back(p.takes, p.lastTakeMs);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
}

// When the pipe or the spawn fails, m_pid and m_fd stay -1: Started is false and Stop has nothing
// to do.
MonitorCapture::MonitorCapture(const std::string& source, int rate) : m_rate(rate) {
    int fds[2];
    if (pipe(fds) != 0) return;
    // Small fragments: each arrives soon after the server has it.
    const std::vector<std::string> argv = {"parec",
                                           "--device=" + source,
                                           "--format=s16le",
                                           "--channels=1",
                                           "--raw",
                                           "--rate=" + std::to_string(rate),
                                           "--latency-msec=5",
                                           "--process-time-msec=2"};
    std::vector<char*> args = fixtures::SpawnArgs(argv);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its writing end, or the reader would never see the pipe end after
    // parec exits.
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        return;
    }
    m_pid = pid;
    m_fd = fds[0];
    m_reader = std::thread([this] { Read(); });
}

MonitorCapture::~MonitorCapture() {
    Stop();
}

// The reader uses m_fd until it is joined, so the descriptor is closed last. Resetting both
// members leaves a second call, such as the destructor's, nothing to do; Started is false from
// then on.
void MonitorCapture::Stop() {
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);  // the pipe then ends, and the reader with it
        int status = 0;
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
    }
    if (m_reader.joinable()) m_reader.join();
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
}

// Sample j arrived by the time of the read that brought it, so it was captured no later
// than that less the samples after it: the earliest such bound over all reads dates sample
// 0 (a read that came late only loosens its own bound).
void MonitorCapture::Read() {
    std::vector<uint8_t> bytes;
    double first = std::numeric_limits<double>::max();
    uint8_t buffer[512];
    while (true) {
        const ssize_t n = read(m_fd, buffer, sizeof buffer);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            break;
        }
        const double at = NowMs();
        bytes.insert(bytes.end(), buffer, buffer + n);
        const double samples = double(bytes.size() / 2);
        // At 48000 Hz, 480 samples in hand at 1000 ms put sample 0 no later than 990 ms.
        first = std::min(first, at - 1000.0 * samples / m_rate);
    }
    // Converted only at the end, because a read may stop in the middle of a sample. An odd last
    // byte is dropped.
    m_samples.resize(bytes.size() / 2);
    for (size_t i = 0; i < m_samples.size(); ++i)
        m_samples[i] = int16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    m_firstMs = m_samples.empty() ? 0 : first;
}

std::vector<size_t> Onsets(const std::vector<int16_t>& samples, size_t step, int rate) {
    std::vector<size_t> out;
    // Starts as a full second of quiet, so a beep at the very beginning counts as an onset.
    size_t quiet = size_t(rate);
    for (size_t i = 0; i * step < samples.size(); ++i) {
        if (std::abs(int(samples[i * step])) > 8000) {
            // The half second bridges the low samples around each zero crossing, which would
            // otherwise split one beep into many.
            if (quiet >= size_t(rate / 2)) out.push_back(i);
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return out;
}

// A sine crosses zero twice a cycle: 200 crossings in 100 ms give 200 / 2 / 0.1 = 1000 Hz. The
// samples must cover all of ms, since the division uses its full length.
double PitchHz(const std::vector<int16_t>& samples, size_t step, int rate, size_t from, double ms) {
    const size_t count = size_t(ms * rate / 1000);
    int crossings = 0;
    for (size_t i = from + 1; i < from + count && i * step < samples.size(); ++i)
        crossings += (samples[(i - 1) * step] < 0) != (samples[i * step] < 0);
    return crossings / 2.0 / (ms / 1000);
}

double OwnOffsetMs(const std::string& aacPath, int rate) {
    const auto decoded = fixtures::DecodeAudioToS16(aacPath, rate, 1);
    if (!decoded) return NAN;
    std::vector<double> own;
    for (const size_t s : Onsets(*decoded, 1, rate))
        own.push_back(1000.0 * double(s) / rate - 1000.0 * std::round(double(s) / rate));
    if (own.empty()) return NAN;
    std::sort(own.begin(), own.end());
    // The median keeps a stray onset from shifting the result; an even count takes the upper of
    // the two middle values.
    return own[own.size() / 2];
}

std::vector<int16_t> ReadS16(const std::string& path) {
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    if (!f) return {};
    std::vector<int16_t> samples(size_t(f.tellg()) / 2);
    f.seekg(0);
    f.read(reinterpret_cast<char*>(samples.data()), std::streamsize(samples.size() * 2));
    return samples;
}

namespace {

// Well below a test tone (FFmpeg's sine is about 4000), well above coding noise.
constexpr int kQuietBelow = 300;

bool Loud(int16_t sample) {
    // Widened first, as the magnitude of -32768 does not fit in 16 bits.
    return std::abs(int(sample)) >= kQuietBelow;
}

}  // namespace

std::vector<Quiet> QuietRuns(const std::vector<int16_t>& samples, size_t step, size_t minFrames) {
    std::vector<Quiet> out;
    const size_t frames = samples.size() / step;
    size_t lastLoud = SIZE_MAX;
    for (size_t i = 0; i < frames; ++i) {
        if (!Loud(samples[i * step])) continue;
        // SIZE_MAX means no loud sample yet, so leading quiet is skipped; trailing quiet has no
        // loud sample to close it. Loud frames 10 and 15 give {11, 4}.
        if (lastLoud != SIZE_MAX && i - lastLoud - 1 >= minFrames)
            out.push_back({lastLoud + 1, i - lastLoud - 1});
        lastLoud = i;
    }
    return out;
}

size_t LeadingQuietFrames(const std::string& aacPath, int rate) {
    const auto decoded = fixtures::DecodeAudioToS16(aacPath, rate, 1);
    if (!decoded) return 0;
    const auto loud = std::find_if(decoded->begin(), decoded->end(), Loud);
    // When nothing is loud this is the whole length.
    return size_t(loud - decoded->begin());
}

}  // namespace heard
