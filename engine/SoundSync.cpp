// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/SoundSync.h"

#include <algorithm>

// Maps device frame counts to recorded times and back through a ring of the latest queued buffers,
// and bends picture intervals toward the sound. Restart has to come before the first Queued of a
// new sound, because each buffer's first frame is counted on from the frame given there. HeardAtMs
// and FollowSound keep no state here; the carry belongs to the caller.
void SoundTimeline::Restart(uint64_t firstFrame, int32_t epoch) {
    std::lock_guard lock(m_mutex);
    m_buffers = {};
    m_queued = 0;
    m_firstFrame = firstFrame;
    m_firstTimestampMs = 0;
    m_epoch = epoch;
}

void SoundTimeline::Queued(int32_t timestampMs) {
    std::lock_guard lock(m_mutex);
    if (m_queued == 0) m_firstTimestampMs = timestampMs;
    // With m_firstFrame 1000 and 640 frames a buffer, the sixth buffer (m_queued 5) starts at
    // frame 4200 and overwrites slot 1.
    m_buffers[m_queued % kRemembered] = {m_firstFrame + m_queued * uint64_t(m_framesPerBuffer),
                                         timestampMs};
    ++m_queued;
}

bool SoundTimeline::TimeAt(uint64_t frame, int sampleRate, int64_t& timestampMs) const {
    if (sampleRate <= 0) return false;
    std::lock_guard lock(m_mutex);
    if (frame < m_firstFrame) return false;
    const uint64_t index = (frame - m_firstFrame) / uint64_t(m_framesPerBuffer);
    // The first test keeps the unsigned subtraction from wrapping. With 6 queued, indexes 2 to 5
    // are still held.
    if (index >= m_queued || m_queued - index > kRemembered) return false;
    const Buffer& b = m_buffers[index % kRemembered];
    timestampMs = b.timestampMs + int64_t(frame - b.firstFrame) * 1000 / sampleRate;
    return true;
}

bool SoundTimeline::FrameAt(int32_t timestampMs, int sampleRate, uint64_t& frame) const {
    if (sampleRate <= 0) return false;
    std::lock_guard lock(m_mutex);
    if (m_queued == 0) return false;
    const uint64_t oldest = m_queued > kRemembered ? m_queued - kRemembered : 0;
    const int64_t bufferMs = int64_t(m_framesPerBuffer) * 1000 / sampleRate;
    for (uint64_t i = oldest; i < m_queued; ++i) {
        const Buffer& b = m_buffers[i % kRemembered];
        if (i == oldest && timestampMs < b.timestampMs) {
            frame = b.firstFrame;
            return true;
        }
        if (timestampMs < b.timestampMs + bufferMs) {
            // A time in a gap between two buffers' timestamps gives the later buffer's first
            // frame, hence the floor of 0.
            frame = b.firstFrame +
                    uint64_t(std::max<int64_t>(timestampMs - b.timestampMs, 0) * sampleRate / 1000);
            return true;
        }
    }
    return false;
}

bool SoundTimeline::First(int32_t epoch, uint64_t& frame, int32_t& timestampMs) const {
    std::lock_guard lock(m_mutex);
    if (m_epoch != epoch || m_queued == 0) return false;
    frame = m_firstFrame;
    timestampMs = m_firstTimestampMs;
    return true;
}

int32_t SoundTimeline::Epoch() const {
    std::lock_guard lock(m_mutex);
    return m_epoch;
}

int64_t HeardAtMs(uint64_t frame, uint64_t framesTaken, uint64_t lastTakeFrames, int64_t takenMs,
                  int latencyMs, int sampleRate) {
    if (sampleRate <= 0) return takenMs + latencyMs;
    // Signed, since the frame may precede the last take: with 2000 taken, 500 of them last, frame
    // 1100 gives -400, 50 ms earlier at 8000 Hz.
    const int64_t fromTake = int64_t(frame) - int64_t(framesTaken - lastTakeFrames);
    return takenMs + latencyMs + fromTake * 1000 / sampleRate;
}

int32_t FollowSound(int32_t intervalMs, int64_t pictureDueMs, int64_t soundDueMs,
                    int32_t& carryUs) {
    const int64_t errorMs = soundDueMs - pictureDueMs;  // > 0: the picture would be early
    if (errorMs > kFollowStepMs || errorMs < -kFollowStepMs) {
        carryUs = 0;
        // At least 1: a positive interval that is due already is taken without a tick.
        return static_cast<int32_t>(std::clamp<int64_t>(intervalMs + errorMs, 1, INT32_MAX));
    }
    const int64_t limitUs = int64_t{std::max(intervalMs, 0)} * kFollowPerMille;
    // For a 40 ms interval and a steady 10 ms error the step is 2400 us: the interval grows by 2,
    // 2, then 3 ms, with carries of 400, 800 and 200.
    const int64_t stepUs = std::clamp<int64_t>(errorMs * 1000, -limitUs, limitUs) + carryUs;
    const int64_t wholeMs = stepUs / 1000;
    carryUs = static_cast<int32_t>(stepUs - wholeMs * 1000);
    return static_cast<int32_t>(intervalMs + wholeMs);
}
