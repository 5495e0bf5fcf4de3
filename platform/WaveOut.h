// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Wave output on the default sound device: 16-bit PCM buffers queued by the caller and
// played in order, with notices to a thread's message queue.
//
// Notices (posted to the thread given to Open, see platform/MessageQueue.h):
//   kWaveOpenNotice   when the device has been opened;
//   kWaveDoneNotice   when the device has consumed every byte of a written buffer, or
//                     Reset gave the buffer back; wParam is the WaveOut*, lParam the
//                     WaveHeader*;
//   kWaveCloseNotice  when the device has been closed;
//   kWaveLostNotice   once, when the device has gone away by itself (unplugged, or its
//                     driver failed). It plays nothing more: queued headers stay queued
//                     until Reset gives them back, Write answers Lost, Position stops
//                     (lost set), and Close works as on a device that is there.
//
// Buffers: a WaveHeader belongs to the device from Write until its done notice has been
// posted; the caller then owns it again (flags tell kWaveHeaderDone). The caller keeps the
// header and its data alive and unmoved while the device holds it, and does not read or
// change it meanwhile.
//
// Thread rules: every operation may be called from any thread; calls on one device are
// serialised inside. Done notices of played buffers, and the lost notice, are posted from
// the device's own thread (SDL's audio thread); those of Reset, and the open and close
// notices, from within the call. Close and the destructor return only after the device's
// thread has stopped touching buffers. SDL's subsystem start is not thread-safe against
// other SDL initialisation: no other thread may start or stop SDL subsystems meanwhile.
//
// Underneath: SDL2 audio (SDL_OpenAudioDevice on the default device). SDL's audio subsystem
// is started with the first open device and stopped with the last. With no sound card,
// SDL_AUDIODRIVER=dummy plays into nothing at the device's pace, and SDL_AUDIODRIVER=disk
// writes exactly what was played to SDL_DISKAUDIOFILE (and loses the device when a write to
// that file fails: a full disk, a pipe whose reader went away).

#include <cstdint>
#include <memory>
#include <span>

#include "platform/MessageQueue.h"

namespace platform {

// Notice ids (the values of the classic wave-output messages).
inline constexpr uint32_t kWaveOpenNotice = 955;
inline constexpr uint32_t kWaveCloseNotice = 956;
inline constexpr uint32_t kWaveDoneNotice = 957;
// No classic counterpart: a number from the application's range.
inline constexpr uint32_t kWaveLostNotice = 0x8000 + 957;

inline constexpr uint16_t kWaveFormatPcm = 1;

struct WaveFormat {
    uint16_t formatTag = kWaveFormatPcm;
    uint16_t channels = 2;
    uint32_t samplesPerSec = 0;
    uint32_t avgBytesPerSec = 0;  // samplesPerSec * blockAlign
    uint16_t blockAlign = 4;      // channels * bitsPerSample / 8
    uint16_t bitsPerSample = 16;
    uint16_t extraSize = 0;
};

// Header flags (the device sets and clears them).
inline constexpr uint32_t kWaveHeaderDone = 0x01;
inline constexpr uint32_t kWaveHeaderPrepared = 0x02;
inline constexpr uint32_t kWaveHeaderInQueue = 0x10;

// One buffer of samples. The header owns its data.
struct WaveHeader {
    std::unique_ptr<uint8_t[]> data;
    uint32_t bufferLength = 0;  // bytes of data to play
    uint32_t flags = 0;
};

// How far the device has got: the sample frames of written buffers it has taken, and when.
// A frame taken at takenMs reaches the speaker about OutputLatencyMs() later.
struct WavePosition {
    uint64_t frames = 0;           // frames of written buffers taken so far (silence not counted)
    uint64_t lastChunkFrames = 0;  // of those, the ones the latest take found
    int64_t takenMs = 0;           // MonotonicMs of the latest take with frames; 0: none yet
    uint64_t starvedTakes = 0;     // takes that found no buffer (the device played silence)
    uint64_t takes = 0;            // every take, one chunk each, silent or not (paused too)
    int64_t lastTakeMs = 0;        // MonotonicMs of the latest take of any kind
    uint32_t chunkFrames = 0;      // frames in each take
    bool lost = false;             // the device has gone away: nothing more is taken
    // Frames of written buffers not taken yet: the next buffer written is heard from frame
    // frames + queuedFrames on (a device that starves meanwhile counts no frames).
    uint64_t queuedFrames = 0;
};

enum class WaveResult {
    Ok,
    NoDevice,      // no sound device could be opened
    BadFormat,     // not 16-bit PCM with one or two channels and a consistent layout
    InvalidParam,  // a header without data or length, or written twice
    Unprepared,    // written without Prepare
    StillPlaying,  // buffers are still queued (Unprepare of a queued header, Close)
    Closed,        // the device has been closed
    Lost,          // the device has gone away (Write only)
};

// SDL's first start of any subsystem in a process connects to the session bus and, where
// there is none, forks a child to start one. A fork while other threads of the process
// allocate can leave the child stopped for good on an allocator lock one of them held (the
// sanitizers' allocators are not fork-safe), and the starting thread waits for that child
// without end. Called before the threads that open devices are started, it makes that
// first start on the caller's thread; later calls do nothing. Any thread.
void PrepareSoundSystem();

class WaveOut {
public:
    // Opens the default output device with format. notifyThread receives the notices
    // (0: none); instance is kept for the caller's use. On success *device holds the open
    // device and the open notice has been posted.
    [[nodiscard]] static WaveResult Open(std::unique_ptr<WaveOut>* device, const WaveFormat& format,
                                         ThreadId notifyThread, uintptr_t instance);
    // Resets and closes a device that is still open, without posting notices.
    ~WaveOut();
    WaveOut(const WaveOut&) = delete;
    WaveOut& operator=(const WaveOut&) = delete;

    WaveResult Prepare(WaveHeader& header);
    // StillPlaying while the header is queued.
    WaveResult Unprepare(WaveHeader& header);
    // Queues a prepared header behind the others; playing starts with the first one.
    WaveResult Write(WaveHeader& header);
    // Stops playing and gives every queued header back (done notices, in queue order).
    WaveResult Reset();
    // Pause: the device takes nothing more from the queue (each take plays silence and
    // counts as a take of no frames, not a starved one) until Restart, which goes on where
    // it stopped. Both may be repeated.
    WaveResult Pause();
    WaveResult Restart();
    // StillPlaying while headers are queued; else closes the device and posts the close
    // notice. After Ok every operation answers Closed.
    WaveResult Close();

    // Handing a playing device on (to the next recording's sound, which goes on where this
    // one stops):
    // CutAt: nothing from device frame `frame` on is played: queued buffers that begin there
    // or later come back (done notices, as Reset gives them), the one that plays across it
    // ends there (its bufferLength shortened). A frame already taken cuts at the take.
    WaveResult CutAt(uint64_t frame);
    // Redirect: the notices go to notifyThread from now on, and the instance is the new
    // owner's. Every header of `own` that is not queued is announced to it at once with a
    // done notice, as if it had just come back (the old owner may have left it home, or its
    // notice went to the old thread); the queued ones follow as they are played.
    WaveResult Redirect(ThreadId notifyThread, uintptr_t instance, std::span<WaveHeader> own);

    uintptr_t Instance() const { return m_instance; }
    // Any thread.
    WavePosition Position() const;
    // From the device taking a frame to the frame being heard: the driver's own buffer of
    // one chunk, none for the drivers that write at once (SDL's disk and dummy drivers).
    int OutputLatencyMs() const;

private:
    struct Device;   // the SDL side, shared with the device's thread
    class OpenKey {  // only Open makes a WaveOut
        friend class WaveOut;
        explicit OpenKey() = default;
    };

public:
    WaveOut(OpenKey, std::unique_ptr<Device> device, uintptr_t instance);

private:
    std::unique_ptr<Device> m_device;
    uintptr_t m_instance;
};

}  // namespace platform
