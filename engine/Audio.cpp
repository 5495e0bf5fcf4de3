// SPDX-License-Identifier: GPL-2.0-or-later
// The sound path: AAC frames from the audio ring, decoded with FAAD2 inside their slots and
// played through two wave buffers that take turns on the default sound device.
//
// Road of one frame: the reader thread copies it into the slot at m_nAudioWrite and sets
// bFull -> AudioThread (the first two frames) or WaveOutThread (each later one, when a
// played buffer comes back) decodes it into the slot's PCM area -> the 4096 bytes of that
// area are copied into the buffer -> the slot is given back (bFull 0) -> the buffer is
// queued behind the other one.
//
// Ownership: m_nAudioRead, the decoder and m_AacFrameInfo belong to AudioThread until it
// has queued both buffers, then to WaveOutThread, whose first notice comes only after the
// first buffer has played. StopAudio ends both threads before it releases anything. A
// slot's buffer is read and written only under m_csSlots, as the reader fills slots meanwhile.

#include "engine/Audio.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "engine/CorePlay.h"
#include "format/Recording.h"
#include "platform/Clock.h"
#include "platform/MessageQueue.h"
#include "platform/Sync.h"
#include "platform/WaveOut.h"

namespace {

// The ring has no event: a consumer looks for its next frame this often.
constexpr int kFramePollMs = 10;
// A device taken over plays the last sound of the recording before, some tens of ms:
// this recording's first frame must be queued behind it before it ends.
constexpr int kAdoptedFramePollMs = 1;
// StopAudio's bound on the wave thread, as on every other thread of the engine.
constexpr int kWaveThreadWaitMs = 1000;
// The device is closed once nothing is queued; after Reset that is at once, so a few
// tries 10 ms apart only cover a device that is slow to let go.
constexpr int kCloseRetryMs = 10;
constexpr int kCloseTries = 100;

// AAC's sampling frequencies run from 7350 to 96000 Hz. A header rate outside them is no
// AAC stream's; at a few hertz the device would also take seconds per chunk, and as long
// to close.
constexpr uint32_t kMinAacRate = 7350;
constexpr uint32_t kMaxAacRate = 96000;

bool IsAacRate(uint32_t rate) {
    return rate >= kMinAacRate && rate <= kMaxAacRate;
}

// The output is always 16-bit stereo at the header's rate, whatever the stream says.
constexpr int kOutputChannels = 2;
constexpr int kBytesPerFrame = kOutputChannels * 2;
constexpr int kFramesPerBuffer = kAudioPcmSize / kBytesPerFrame;  // 1024: one AAC frame
// The device takes its first chunk within a chunk or two of the open; a device that has
// not after this long will not, and the pictures go without it.
constexpr int kSoundStartWaitMs = 500;
constexpr int kSoundStartPollMs = 1;

platform::WaveFormat OutputFormat(uint16_t sampleRate) {
    platform::WaveFormat format;
    format.formatTag = platform::kWaveFormatPcm;
    format.channels = kOutputChannels;
    format.samplesPerSec = sampleRate;
    format.blockAlign = kBytesPerFrame;
    format.avgBytesPerSec = format.samplesPerSec * format.blockAlign;
    format.bitsPerSample = 16;
    format.extraSize = 0;
    return format;
}

}  // namespace

int WriteStereoPcm(const int16_t* samples, unsigned long sampleCount, unsigned channels,
                   uint8_t* out) {
    if (channels == 0) return 0;
    const unsigned long frames = std::min<unsigned long>(sampleCount / channels, kFramesPerBuffer);
    for (unsigned long i = 0; i < frames; ++i) {
        const int16_t left = samples[i * channels];
        const int16_t right = channels == 1 ? left : samples[i * channels + 1];
        format::WriteLe16(out + i * kBytesPerFrame, static_cast<uint16_t>(left));
        format::WriteLe16(out + i * kBytesPerFrame + 2, static_cast<uint16_t>(right));
    }
    return static_cast<int>(frames * kBytesPerFrame);
}

bool DecodeAudioSlot(CorePlay& e, AudioSlot& slot) {
    if (!e.m_hAacDecoder) return false;
    const auto length = static_cast<unsigned long>(std::clamp(slot.nLen, 0, kAudioSlotSize));
    const auto* pcm = static_cast<const int16_t*>(
        NeAACDecDecode(e.m_hAacDecoder.get(), &e.m_AacFrameInfo, slot.pData.get(), length));
    const NeAACDecFrameInfo& info = e.m_AacFrameInfo;
    if (!pcm || info.error != 0 || info.samples == 0) return false;
    WriteStereoPcm(pcm, info.samples, info.channels, slot.pData.get() + kAudioPcmOffset);
    return true;
}

// 16-bit samples; implicit SBR is not upsampled, as the output rate is the header's anyway.
bool SetUpAudioDecoder(CorePlay& e, AudioSlot& slot) {
    e.m_hAacDecoder.reset(NeAACDecOpen());
    if (!e.m_hAacDecoder) {
        platform::Log("NeAACDecOpen failed\n");
        return false;
    }
    const NeAACDecConfigurationPtr config = NeAACDecGetCurrentConfiguration(e.m_hAacDecoder.get());
    if (!config) {
        platform::Log("NeAACDecGetCurrentConfiguration failed\n");
        return false;
    }
    config->outputFormat = FAAD_FMT_16BIT;
    config->dontUpSampleImplicitSBR = 1;
    if (NeAACDecSetConfiguration(e.m_hAacDecoder.get(), config) != 1) {
        platform::Log("NeAACDecSetConfiguration failed\n");
        return false;
    }
    const auto length = static_cast<unsigned long>(std::clamp(slot.nLen, 0, kAudioSlotSize));
    if (NeAACDecInit(e.m_hAacDecoder.get(), slot.pData.get(), length, &e.m_nAacSampleRate,
                     &e.m_nAacChannels) < 0) {
        platform::Log("NeAACDecInit failed\n");
        return false;
    }
    e.m_bAacInit = 1;
    return true;
}

namespace {

// Gives the slot back to the reader: its last access to the slot is over.
void ReleaseSlot(CorePlay& e, AudioSlot& slot) {
    e.m_nAudioRead = (e.m_nAudioRead + 1) % kAudioSlotCount;
    slot.bFull = 0;
}

// The slot at m_nAudioRead once it holds a frame of the current sound epoch; frames queued
// before a jump are given back unplayed on the way. Null when m_bQuit came first.
AudioSlot* WaitForFrame(CorePlay& e, bool reportStarving, int pollMs = kFramePollMs) {
    while (true) {
        AudioSlot& slot = e.m_AudioSlots[e.m_nAudioRead];
        if (slot.bFull.load(std::memory_order_acquire) == 0) {
            if (e.m_bQuit) return nullptr;
            if (reportStarving) platform::Log("WWWWWWWWWWWWW\n");
            platform::SleepMs(pollMs);
            continue;
        }
        if (slot.nEpoch == e.m_nSoundEpoch) return &slot;
        ReleaseSlot(e, slot);
    }
}

// Before the first buffer of a new sound epoch is queued: the device gives back what it
// holds of the old one, the decoder forgets the frames before, and the timeline names the
// device's frames from here on by the new buffers. With no device yet (priming) the
// timeline starts at its first frame.
void MatchSoundEpoch(CorePlay& e, const AudioSlot& slot, platform::WaveOut* device) {
    if (slot.nEpoch == e.m_nPlayedEpoch) return;
    e.m_nPlayedEpoch = slot.nEpoch;
    uint64_t firstFrame = 0;
    if (device) {
        device->Reset();  // the other buffer's notice comes back; it is refilled as usual
        firstFrame = device->Position().frames;
    }
    if (e.m_hAacDecoder) NeAACDecPostSeekReset(e.m_hAacDecoder.get(), -1);
    e.m_SoundTimeline.Restart(firstFrame, slot.nEpoch);
}

// Every queued buffer carries the whole PCM area, whatever the decode produced.
void CopyPcmArea(const AudioSlot& slot, platform::WaveHeader& header) {
    std::memcpy(header.data.get(), slot.pData.get() + kAudioPcmOffset, kAudioPcmSize);
    header.bufferLength = kAudioPcmSize;
    header.flags = 0;
}

// The first buffers, each frame decoded once as later ones are. The decoder keeps the
// second half of every frame for the next one: a frame decoded again overlaps with itself
// and plays its own sound a frame early. FAAD2 gives no samples for the very first frame,
// which is the encoder's lead-in: that buffer plays the fresh slot's zeros in its place.
void PrimeBuffer(CorePlay& e, AudioSlot& slot, platform::WaveHeader& header) {
    MatchSoundEpoch(e, slot, nullptr);
    DecodeAudioSlot(e, slot);  // a failure plays the area as it is, as in WaveOutThread
    CopyPcmArea(slot, header);
    e.m_SoundTimeline.Queued(slot.nTimestamp);
    ReleaseSlot(e, slot);
}

// Tells the pacing, when AudioThread ends, that the sound's start is known (started or
// not): the first picture then waits no longer.
class SoundStartKnown {
public:
    explicit SoundStartKnown(CorePlay& e) : m_e(e) {}
    ~SoundStartKnown() { m_e.m_bSoundStartKnown = 1; }
    SoundStartKnown(const SoundStartKnown&) = delete;
    SoundStartKnown& operator=(const SoundStartKnown&) = delete;

private:
    CorePlay& m_e;
};

// Waits until the device has taken the first frames of this recording (from device frame
// firstFrame on) and notes, on the pacing clock, when the first of them is heard: the first
// picture is due then.
void NoteSoundStart(CorePlay& e, int64_t threadStartMs, uint64_t firstFrame) {
    const platform::WaveOut& device = *e.m_pOutput->device;
    const int64_t rate = e.m_nSampleRate;
    for (int waited = 0; waited < kSoundStartWaitMs && e.m_bQuit == 0;
         waited += kSoundStartPollMs) {
        const platform::WavePosition p = device.Position();
        if (p.lost) return;  // never heard: the first picture goes without it
        if (p.frames > firstFrame && rate > 0) {
            const int64_t heardMs = HeardAtMs(firstFrame, p.frames, p.lastChunkFrames, p.takenMs,
                                              device.OutputLatencyMs(), int(rate));
            e.m_tmSoundHeard = e.m_pfnPacingClock() + (heardMs - platform::MonotonicMs());
            platform::Log("sound start latency=%lld ms\n",
                          static_cast<long long>(heardMs - threadStartMs));
            return;
        }
        platform::SleepMs(kSoundStartPollMs);
    }
}

bool AllocateWaveBuffers(CorePlay& e) {
    try {
        e.m_pOutput = std::make_unique<SoundOutput>();
        for (platform::WaveHeader& header : e.m_pOutput->headers) {
            header.data = std::make_unique_for_overwrite<uint8_t[]>(kAudioPcmSize);
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// The first frame the decoder starts on (set up with it when that has not been done); the
// slot stays full for its decode. Null when m_bQuit came first or the decoder would start
// on none of the frames it was offered (rejected says so).
AudioSlot* FirstDecodableFrame(CorePlay& e, bool& rejected, int pollMs = kFramePollMs) {
    rejected = false;
    for (int tries = 0; tries < kAudioSetUpFrames;) {
        AudioSlot* const slot = WaitForFrame(e, false, pollMs);
        if (!slot) return nullptr;
        std::lock_guard slots(e.m_csSlots);
        if (e.m_bAacInit || SetUpAudioDecoder(e, *slot)) return slot;
        ReleaseSlot(e, *slot);  // plays nothing; the next frame is tried
        ++tries;
    }
    rejected = true;
    return nullptr;
}

// The device of the recording before goes on: this recording's sound is heard from where
// that one's last buffer ends. The wave thread is told of the buffers the device does not
// hold and fills them as it fills every buffer that comes back; from then on they are its.
void GoOnWithAdoptedDevice(CorePlay& e, const AudioSlot& first, int64_t threadStartMs) {
    SoundOutput& output = *e.m_pOutput;
    const platform::WavePosition p = output.device->Position();
    const uint64_t firstFrame = p.frames + p.queuedFrames;
    e.m_nPlayedEpoch = first.nEpoch;
    e.m_SoundTimeline.Restart(firstFrame, first.nEpoch);
    e.m_pSoundDevice = output.device.get();
    e.ApplySoundHolds();
    output.device->Redirect(e.m_dwWaveOutThreadId, reinterpret_cast<uintptr_t>(&e), output.headers);
    NoteSoundStart(e, threadStartMs, firstFrame);
}

}  // namespace

int CorePlay::AudioThread(CorePlay* self) {
    CorePlay& e = *self;
    const SoundStartKnown startKnown(e);
    const int64_t threadStartMs = platform::MonotonicMs();
    if (!IsAacRate(e.m_nSampleRate)) return 0;  // no sound
    // A device of another rate cannot play this recording: it goes, and one is opened.
    if (e.m_pAdoptedSound && e.m_pAdoptedSound->sampleRate != e.m_nSampleRate)
        e.m_pAdoptedSound.reset();
    const platform::WaveFormat format = OutputFormat(e.m_nSampleRate);
    e.m_dwWaveOutThreadId = 0;
    // The wave thread's queue exists before the device is given its id.
    e.m_dwWaveOutThreadId =
        platform::StartThreadWithQueue(e.m_hWaveOutThread, [self] { return WaveOutThread(self); });
    if (e.m_dwWaveOutThreadId == 0) return 0;

    if (e.m_pAdoptedSound) {
        bool rejected = false;
        const AudioSlot* const first = FirstDecodableFrame(e, rejected, kAdoptedFramePollMs);
        if (!first) return rejected ? 0 : 1;  // StopAudio closes the adopted device
        e.m_pOutput = std::move(e.m_pAdoptedSound);
        GoOnWithAdoptedDevice(e, *first, threadStartMs);
        return 1;
    }
    if (!AllocateWaveBuffers(e)) return 0;

    std::array<platform::WaveHeader, 2>& headers = e.m_pOutput->headers;
    for (size_t primed = 0; primed < headers.size();) {
        bool rejected = false;
        AudioSlot* const slot = FirstDecodableFrame(e, rejected);
        if (!slot) return rejected ? 0 : 1;
        std::lock_guard slots(e.m_csSlots);
        // A jump meanwhile: the buffers primed before it carry the old sound.
        if (slot->nEpoch != e.m_nPlayedEpoch) primed = 0;
        PrimeBuffer(e, *slot, headers[primed++]);
    }

    std::unique_ptr<platform::WaveOut>& device = e.m_pOutput->device;
    if (platform::WaveOut::Open(&device, format, e.m_dwWaveOutThreadId,
                                reinterpret_cast<uintptr_t>(self)) != platform::WaveResult::Ok) {
        return 0;
    }
    e.m_pOutput->sampleRate = e.m_nSampleRate;
    // A pause that came while the sound was starting holds the device before it has
    // anything to play.
    e.m_pSoundDevice = device.get();
    e.ApplySoundHolds();
    for (platform::WaveHeader& header : headers) {
        device->Prepare(header);
        device->Write(header);
    }
    NoteSoundStart(e, threadStartMs, 0);
    return 1;
}

int CorePlay::WaveOutThread(CorePlay* self) {
    CorePlay& e = *self;
    platform::Message msg;
    while (platform::GetMessage(msg) == platform::GetResult::Message) {
        if (msg.id == platform::kWaveCloseNotice) break;
        if (msg.id == platform::kWaveLostNotice) {
            // Nothing more comes back: the pictures go on alone, on the system clock, and
            // the ring's frames are dropped by the reader once it is full. StopAudio gets
            // the buffers back from the device and closes it as usual.
            platform::Log("sound device lost\n");
            break;
        }
        if (msg.id != platform::kWaveDoneNotice) continue;  // the open notice among others
        if (e.m_bQuit) break;                               // the buffer stays home

        AudioSlot* const slot = WaitForFrame(e, true);
        if (!slot) return 1;
        auto* const device = reinterpret_cast<platform::WaveOut*>(msg.wParam);
        auto& header = *reinterpret_cast<platform::WaveHeader*>(msg.lParam);
        device->Unprepare(header);
        {
            std::lock_guard slots(e.m_csSlots);
            MatchSoundEpoch(e, *slot, device);
            DecodeAudioSlot(e, *slot);  // once: a failure plays the area as it is
            CopyPcmArea(*slot, header);
            e.m_SoundTimeline.Queued(slot->nTimestamp);
            ReleaseSlot(e, *slot);
        }
        device->Prepare(header);
        device->Write(header);
    }
    return 1;
}

int CorePlay::StopAudio() {
    m_bQuit = 1;
    WakeReader();
    if (m_hAudioThread.Started()) WaitForThread(m_hAudioThread);

    // The quit reaches the wave thread wherever it is: its queue exists from its start, and
    // its waits for a frame look at m_bQuit.
    if (m_hWaveOutThread.Started()) {
        platform::PostThreadMessage(m_dwWaveOutThreadId, platform::kQuitMessage);
        if (m_hWaveOutThread.WaitFor(kWaveThreadWaitMs) != platform::WaitResult::Ended) {
            platform::Log("WAIT_TIMEOUT\n");
        }
        m_hWaveOutThread.Join();
        m_dwWaveOutThreadId = 0;
    }

    {
        std::lock_guard hold(m_csSoundHold);
        m_pSoundDevice = nullptr;
    }
    if (m_pOutput && m_pOutput->device) {
        platform::WaveOut& device = *m_pOutput->device;
        device.Reset();
        for (int i = 0; i < kCloseTries; ++i) {
            if (device.Close() != platform::WaveResult::StillPlaying) break;
            platform::SleepMs(kCloseRetryMs);
        }
    }
    m_pOutput.reset();  // a device that never let go is closed by force here
    m_pAdoptedSound.reset();

    m_nAudioWrite = 0;
    m_nAudioRead = 0;
    std::lock_guard slots(m_csSlots);  // the reader may still be copying a frame in
    for (AudioSlot& slot : m_AudioSlots) {
        if (slot.pData) {
            slot.pData.reset();
            slot.nLen = 0;
            slot.bFull = 0;
        }
    }
    // Both sound threads have ended: nothing decodes any more.
    m_hAacDecoder.reset();
    platform::Log("audio quit\n");
    return 1;
}

void CorePlay::AdoptSound(std::unique_ptr<SoundOutput> output) {
    if (output && output->device && !m_hAudioThread.Started()) m_pAdoptedSound = std::move(output);
}

std::unique_ptr<SoundOutput> CorePlay::TakeHandedSound() {
    return std::move(m_pHandedSound);
}

namespace {

// The sound up to the hand-over may still be in the ring when the records end (a buffer
// lasts 21 ms at 48 kHz): the wave thread is given this long to queue it.
constexpr int kHandOverQueueWaitMs = 200;

bool RingEmpty(CorePlay& e) {
    return std::none_of(e.m_AudioSlots.begin(), e.m_AudioSlots.end(), [](const AudioSlot& slot) {
        return slot.bFull.load(std::memory_order_acquire) != 0;
    });
}

}  // namespace

// The next recording's first picture goes one picture's gap after the last one of this
// recording, and its sound with it: this recording's sound is played up to that time and
// no further, and the device goes on to the next recording with the buffers it holds.
void CorePlay::HandOverSound() {
    if (!m_pSoundDevice || !m_pOutput || !m_hAudioThread.Started()) return;
    const int32_t endTs = m_nLastVideoTs + std::max(m_nLastVideoGap, 0);
    uint64_t cutFrame = 0;
    for (int waited = 0; waited < kHandOverQueueWaitMs; ++waited) {
        if (m_SoundTimeline.FrameAt(endTs, m_nSampleRate, cutFrame) || RingEmpty(*this)) break;
        platform::SleepMs(1);
    }
    // The sound threads end here, as StopAudio ends them; the device plays on.
    m_bQuit = 1;
    WaitForThread(m_hAudioThread);
    platform::PostThreadMessage(m_dwWaveOutThreadId, platform::kQuitMessage);
    WaitForThread(m_hWaveOutThread);
    m_dwWaveOutThreadId = 0;
    {
        std::lock_guard hold(m_csSoundHold);
        m_pSoundDevice = nullptr;
    }
    platform::WaveOut& device = *m_pOutput->device;
    if (m_SoundTimeline.Epoch() == m_nSoundEpoch &&
        m_SoundTimeline.FrameAt(endTs, m_nSampleRate, cutFrame))
        device.CutAt(cutFrame);
    if (device.Position().lost) return;  // StopAudio closes it
    m_pHandedSound = std::move(m_pOutput);
}
