// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Keeping the pictures with the sound: which recorded time the device is playing, and the
// rule by which a picture's due time follows it.
//
// SoundTimeline: the wave side notes each buffer it queues (the timestamp of its frame);
// the device plays the buffers in that order, a fixed number of frames each, so a device
// frame count names a moment of the recording. After a jump the device is reset and the
// timeline restarted at the device's frame count then, with the jump's sound epoch: frames
// before that belong to the sound before the jump and name nothing. Written by the thread
// that queues buffers (AudioThread, then WaveOutThread), read by PlayThread and the timer;
// one lock inside.
//
// FollowSound: the reader's correction of each picture's interval at speed 1 while the
// sound plays: small errors are taken up slowly (kFollowPerMille of the interval), so the
// pictures never jump; an error only a pause, a jump, a speed change or the start leaves
// is met within a few pictures, however large (the sound of before a jump never reaches
// it: the timeline names nothing of it).

#include <array>
#include <cstdint>
#include <mutex>

class SoundTimeline {
public:
    explicit SoundTimeline(int framesPerBuffer) : m_framesPerBuffer(framesPerBuffer) {}

    // The buffers queued from now on are heard from device frame firstFrame on and carry
    // the sound of `epoch`; the ones before are forgotten.
    void Restart(uint64_t firstFrame, int32_t epoch);
    // The next buffer queued carries the recording from timestampMs on.
    void Queued(int32_t timestampMs);
    // The recorded time (ms) at device frame `frame` of a device playing sampleRate frames
    // a second; false when that frame lies beyond the buffers queued, before the latest
    // restart or before the buffers remembered.
    bool TimeAt(uint64_t frame, int sampleRate, int64_t& timestampMs) const;
    // The device frame from which the recorded time timestampMs is heard, by the buffers
    // remembered (a time before them: the first of them). False when it lies beyond the
    // buffers queued, or none is.
    bool FrameAt(int32_t timestampMs, int sampleRate, uint64_t& frame) const;
    // The first buffer queued since the latest restart, of the epoch given: its first
    // device frame and its timestamp. False while there is none.
    bool First(int32_t epoch, uint64_t& frame, int32_t& timestampMs) const;
    int32_t Epoch() const;
    void Clear() { Restart(0, 0); }

private:
    struct Buffer {
        uint64_t firstFrame = 0;
        int32_t timestampMs = 0;
    };
    // More than the device ever holds (two buffers) plus one being taken.
    static constexpr size_t kRemembered = 4;

    const int m_framesPerBuffer;
    mutable std::mutex m_mutex;  // guards the members below
    std::array<Buffer, kRemembered> m_buffers{};
    uint64_t m_queued = 0;      // buffers queued since the latest restart
    uint64_t m_firstFrame = 0;  // the device frame the first of them is heard from
    int32_t m_firstTimestampMs = 0;
    int32_t m_epoch = 0;
};

// When (ms, on the clock the position's times are on) device frame `frame` is heard: the
// frames of a take are heard from the take's time plus the latency on, at the device's
// rate; frames not taken yet are counted on at that rate, as if the device ran on.
int64_t HeardAtMs(uint64_t frame, uint64_t framesTaken, uint64_t lastTakeFrames, int64_t takenMs,
                  int latencyMs, int sampleRate);

// The picture's interval corrected toward the sound: pictureDueMs is when the picture
// would be due by the system clock, soundDueMs when the sound reaches its timestamp.
// carryUs keeps the part of the slow corrections below a millisecond between pictures.
int32_t FollowSound(int32_t intervalMs, int64_t pictureDueMs, int64_t soundDueMs, int32_t& carryUs);

// Largest steady correction: this many thousandths of the interval. SDL's disk and dummy
// drivers take a chunk every 16.16 to 16.29 ms where 16 are due (1.0 to 1.8 % slow, measured
// here), and up to 16.9 ms (5.7 %) on a loaded machine: a smaller bound falls behind them
// and leaves the pictures up to a step ahead. Real devices drift by tens of ppm; 2.4 ms on
// a 40 ms picture is not seen.
inline constexpr int kFollowPerMille = 60;
// Errors beyond this are not the device's drift but a pause, a jump, a speed change or the
// start: met at once, within the reader's catch-up and the longest picture wait.
inline constexpr int64_t kFollowStepMs = 40;
