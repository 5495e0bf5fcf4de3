// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/WaveOut.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <string_view>

#include "platform/Clock.h"

namespace platform {

namespace {

// SDL_InitSubSystem and SDL_QuitSubSystem are not thread-safe; SDL counts the calls, so
// every open device holds one start of the audio subsystem.
std::mutex g_sdlAudioMutex;

// The device asks for samples in chunks of about 20 ms (a power of two, at least 64
// frames): well under one caller buffer, so a buffer comes back while the next still has
// most of its time to play.
uint16_t ChunkFrames(uint32_t samplesPerSec) {
    uint32_t frames = 64;
    while (frames * 2 <= samplesPerSec / 50 && frames < 4096) frames *= 2;
    return static_cast<uint16_t>(frames);
}

// SDL keeps per-thread state (its error text) that it frees by itself only for threads it
// made. Every other thread that calls SDL here frees its share when it ends.
void FreeSdlThreadStateAtExit() {
    struct Guard {
        ~Guard() { SDL_TLSCleanup(); }
    };
    thread_local Guard guard;
    (void)guard;
}

bool IsPlayableFormat(const WaveFormat& f) {
    return f.formatTag == kWaveFormatPcm && f.bitsPerSample == 16 &&
           (f.channels == 1 || f.channels == 2) && f.blockAlign == f.channels * 2 &&
           f.samplesPerSec > 0 && f.samplesPerSec <= 384000 &&
           f.avgBytesPerSec == f.samplesPerSec * f.blockAlign;
}

// SDL 2 reports no latency: a driver that plays through a buffer of its own holds about one
// chunk beyond the one being filled; the disk and dummy drivers take the chunk at once.
int OutputLatency(const SDL_AudioSpec& have) {
    const char* driver = SDL_GetCurrentAudioDriver();
    const std::string_view name = driver ? driver : "";
    if (name == "disk" || name == "dummy" || have.freq <= 0) return 0;
    return static_cast<int>(int64_t{have.samples} * 1000 / have.freq);
}

}  // namespace

void PrepareSoundSystem() {
    std::lock_guard lock(g_sdlAudioMutex);
    static bool prepared = false;
    if (prepared) return;
    prepared = true;
    FreeSdlThreadStateAtExit();
    // No subsystem: only what SDL does first at every start (the session bus among it).
    SDL_InitSubSystem(0);
}

struct WaveOut::Device {
    WaveOut* owner = nullptr;  // wParam of the notices
    ThreadId notifyThread = 0;
    SDL_AudioDeviceID sdlDevice = 0;
    bool closed = false;

    std::mutex control;  // serialises the caller's operations

    // Shared with SDL's audio thread, which drains the queue in Fill.
    std::mutex mutex;
    std::deque<WaveHeader*> queued;
    uint32_t playedOfFront = 0;  // bytes of queued.front() already handed to SDL
    uint16_t blockAlign = 4;
    bool paused = false;  // Pause: takes play silence and leave the queue as it is
    WavePosition position;
    int latencyMs = 0;  // set at open

    // Called with mutex held: the frames of the queued buffers not taken yet.
    uint64_t QueuedFrames() const {
        uint64_t bytes = 0;
        for (const WaveHeader* header : queued) bytes += header->bufferLength;
        return (bytes - playedOfFront) / blockAlign;
    }

    void Notify(uint32_t notice, WaveHeader* header) const {
        if (notifyThread != 0) {
            PostThreadMessage(notifyThread, notice, reinterpret_cast<uintptr_t>(owner),
                              reinterpret_cast<uintptr_t>(header));
        }
    }

    // Gives a header back to the caller. Called with mutex held.
    void Finish(WaveHeader* header, bool notify) {
        header->flags = (header->flags & ~kWaveHeaderInQueue) | kWaveHeaderDone;
        if (notify) Notify(kWaveDoneNotice, header);
    }

    void ReturnAll(bool notify) {
        std::lock_guard lock(mutex);
        for (WaveHeader* header : queued) Finish(header, notify);
        queued.clear();
        playedOfFront = 0;
    }

    // SDL's audio callback: copies queued bytes in order, silence when there are none.
    // Callback mode rather than SDL_QueueAudio: only here is it known when the last byte
    // of a buffer has been taken, which is when its done notice is due.
    static void Fill(void* user, Uint8* stream, int length) {
        auto* self = static_cast<Device*>(user);
        std::lock_guard lock(self->mutex);
        if (self->NoteLoss()) {
            std::memset(stream, 0, static_cast<size_t>(length));
            return;
        }
        if (self->paused) {
            // Counted as a take of nothing, not a starved one: every chunk SDL plays is one
            // take, so what was played can be lined up with the takes.
            std::memset(stream, 0, static_cast<size_t>(length));
            ++self->position.takes;
            self->position.lastTakeMs = MonotonicMs();
            self->position.lastChunkFrames = 0;
            return;
        }
        const int requested = length;
        while (length > 0 && !self->queued.empty()) {
            WaveHeader* header = self->queued.front();
            const uint32_t left = header->bufferLength - self->playedOfFront;
            const uint32_t n = std::min<uint32_t>(left, static_cast<uint32_t>(length));
            std::memcpy(stream, header->data.get() + self->playedOfFront, n);
            stream += n;
            length -= static_cast<int>(n);
            self->playedOfFront += n;
            if (self->playedOfFront == header->bufferLength) {
                self->queued.pop_front();
                self->playedOfFront = 0;
                self->Finish(header, true);
            }
        }
        if (length > 0) std::memset(stream, 0, static_cast<size_t>(length));  // S16 silence
        self->NoteTake(static_cast<uint32_t>(requested - length));
    }

    // Called with mutex held, on every take. SDL marks a device stopped only when it has
    // lost it (Close pauses it first, so no call comes then) and goes on calling back at
    // the device's pace afterwards; the queued buffers then stay where they are.
    bool NoteLoss() {
        if (position.lost) return true;
        if (SDL_GetAudioDeviceStatus(sdlDevice) != SDL_AUDIO_STOPPED) return false;
        position.lost = true;
        Notify(kWaveLostNotice, nullptr);
        return true;
    }

    // Called with mutex held, once per take of SDL's.
    void NoteTake(uint32_t bytes) {
        const uint64_t frames = bytes / blockAlign;
        ++position.takes;
        position.lastTakeMs = MonotonicMs();
        position.lastChunkFrames = frames;
        if (frames == 0) {
            ++position.starvedTakes;
            return;
        }
        position.frames += frames;
        position.takenMs = position.lastTakeMs;
    }

    // Stops SDL's audio thread and the subsystem start this device holds.
    void CloseSdl() {
        FreeSdlThreadStateAtExit();
        SDL_CloseAudioDevice(sdlDevice);
        sdlDevice = 0;
        std::lock_guard lock(g_sdlAudioMutex);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
};

WaveOut::WaveOut(OpenKey, std::unique_ptr<Device> device, uintptr_t instance)
    : m_device(std::move(device)), m_instance(instance) {
    m_device->owner = this;
}

WaveOut::~WaveOut() {
    std::lock_guard control(m_device->control);
    if (m_device->closed) return;
    m_device->ReturnAll(false);
    m_device->CloseSdl();
}

WaveResult WaveOut::Open(std::unique_ptr<WaveOut>* device, const WaveFormat& format,
                         ThreadId notifyThread, uintptr_t instance) {
    if (!device) return WaveResult::InvalidParam;
    if (!IsPlayableFormat(format)) return WaveResult::BadFormat;
    FreeSdlThreadStateAtExit();
    {
        std::lock_guard lock(g_sdlAudioMutex);
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return WaveResult::NoDevice;
    }
    auto inner = std::make_unique<Device>();
    inner->notifyThread = notifyThread;

    SDL_AudioSpec want{};
    want.freq = static_cast<int>(format.samplesPerSec);
    want.format = AUDIO_S16LSB;  // wave PCM is little-endian
    want.channels = static_cast<Uint8>(format.channels);
    want.samples = ChunkFrames(format.samplesPerSec);
    want.callback = &Device::Fill;
    want.userdata = inner.get();
    SDL_AudioSpec have{};
    // No allowed changes: SDL converts to whatever the hardware wants.
    inner->sdlDevice = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (inner->sdlDevice == 0) {
        std::lock_guard lock(g_sdlAudioMutex);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return WaveResult::NoDevice;
    }
    inner->blockAlign = format.blockAlign;
    inner->position.chunkFrames = have.samples;
    inner->latencyMs = OutputLatency(have);
    *device = std::make_unique<WaveOut>(OpenKey(), std::move(inner), instance);
    (*device)->m_device->Notify(kWaveOpenNotice, nullptr);
    SDL_PauseAudioDevice((*device)->m_device->sdlDevice, 0);
    return WaveResult::Ok;
}

WavePosition WaveOut::Position() const {
    std::lock_guard lock(m_device->mutex);
    WavePosition p = m_device->position;
    p.queuedFrames = m_device->QueuedFrames();
    return p;
}

int WaveOut::OutputLatencyMs() const {
    return m_device->latencyMs;
}

WaveResult WaveOut::Prepare(WaveHeader& header) {
    std::lock_guard control(m_device->control);
    if (m_device->closed) return WaveResult::Closed;
    if (!header.data || header.bufferLength == 0) return WaveResult::InvalidParam;
    std::lock_guard lock(m_device->mutex);
    header.flags |= kWaveHeaderPrepared;
    return WaveResult::Ok;
}

WaveResult WaveOut::Unprepare(WaveHeader& header) {
    std::lock_guard control(m_device->control);
    if (m_device->closed) return WaveResult::Closed;
    std::lock_guard lock(m_device->mutex);
    if (header.flags & kWaveHeaderInQueue) return WaveResult::StillPlaying;
    header.flags &= ~kWaveHeaderPrepared;
    return WaveResult::Ok;
}

WaveResult WaveOut::Write(WaveHeader& header) {
    std::lock_guard control(m_device->control);
    if (m_device->closed) return WaveResult::Closed;
    std::lock_guard lock(m_device->mutex);
    if (!(header.flags & kWaveHeaderPrepared)) return WaveResult::Unprepared;
    if (!header.data || header.bufferLength == 0 || (header.flags & kWaveHeaderInQueue)) {
        return WaveResult::InvalidParam;
    }
    if (m_device->position.lost) return WaveResult::Lost;
    header.flags = (header.flags & ~kWaveHeaderDone) | kWaveHeaderInQueue;
    m_device->queued.push_back(&header);
    return WaveResult::Ok;
}

WaveResult WaveOut::Reset() {
    std::lock_guard control(m_device->control);
    if (m_device->closed) return WaveResult::Closed;
    m_device->ReturnAll(true);
    return WaveResult::Ok;
}

WaveResult WaveOut::Pause() {
    std::lock_guard control(m_device->control);
    if (m_device->closed) return WaveResult::Closed;
    std::lock_guard lock(m_device->mutex);  // no Fill takes from the queue after this
    m_device->paused = true;
    return WaveResult::Ok;
}

WaveResult WaveOut::Restart() {
    std::lock_guard control(m_device->control);
    if (m_device->closed) return WaveResult::Closed;
    std::lock_guard lock(m_device->mutex);
    m_device->paused = false;
    return WaveResult::Ok;
}

WaveResult WaveOut::Close() {
    std::lock_guard control(m_device->control);
    if (m_device->closed) return WaveResult::Closed;
    {
        std::lock_guard lock(m_device->mutex);
        if (!m_device->queued.empty()) return WaveResult::StillPlaying;
    }
    m_device->closed = true;
    m_device->CloseSdl();  // joins SDL's audio thread: Fill is over for good
    m_device->Notify(kWaveCloseNotice, nullptr);
    return WaveResult::Ok;
}

WaveResult WaveOut::CutAt(uint64_t frame) {
    std::lock_guard control(m_device->control);
    if (m_device->closed) return WaveResult::Closed;
    Device& d = *m_device;
    std::lock_guard lock(d.mutex);
    // The front buffer's first frame: its bytes handed to SDL are counted as taken.
    uint64_t begins = d.position.frames - d.playedOfFront / d.blockAlign;
    std::deque<WaveHeader*> kept;
    for (size_t i = 0; i < d.queued.size(); ++i) {
        WaveHeader* header = d.queued[i];
        const uint64_t frames = header->bufferLength / d.blockAlign;
        const uint32_t played = i == 0 ? d.playedOfFront : 0;
        if (frame > begins) {
            const uint64_t keep = std::min<uint64_t>(frames, frame - begins);
            header->bufferLength = std::max(static_cast<uint32_t>(keep * d.blockAlign), played);
        } else {
            header->bufferLength = played;
        }
        begins += frames;
        if (header->bufferLength > played) {
            kept.push_back(header);
        } else {
            d.Finish(header, true);  // nothing of it plays any more
            if (i == 0) d.playedOfFront = 0;
        }
    }
    d.queued = std::move(kept);
    return WaveResult::Ok;
}

WaveResult WaveOut::Redirect(ThreadId notifyThread, uintptr_t instance, std::span<WaveHeader> own) {
    std::lock_guard control(m_device->control);
    if (m_device->closed) return WaveResult::Closed;
    std::lock_guard lock(m_device->mutex);
    m_device->notifyThread = notifyThread;
    m_instance = instance;
    for (WaveHeader& header : own) {
        if (!(header.flags & kWaveHeaderInQueue)) m_device->Notify(kWaveDoneNotice, &header);
    }
    return WaveResult::Ok;
}

}  // namespace platform
