// SPDX-License-Identifier: GPL-2.0-or-later
// The playback clock and the reader thread: TimerProc releases each picture at its due
// time, PlayThread reads the records, keeps the position display, feeds the audio ring and
// shows each picture once it is released.
//
// Hand-over of a picture (no lock): PlayThread writes m_nFrameInterval, then clears
// m_bFrameReleased, then waits for m_hFrameEvent. TimerProc releases only while the flag
// is 0 and sets it together with the signal, so each picture is released at most once.
// m_tmBase belongs to whoever the flag says: TimerProc while it is 0, PlayThread while it
// is 1 (the reader then takes pictures that are already due without waiting for a tick).

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "engine/CorePlay.h"
#include "platform/Clock.h"

namespace {

// No picture waits longer than this after the previous one was due, whatever the gap in
// the timestamps (a hole in the recording, a jump forward, a far first timestamp).
constexpr int32_t kMaxFrameWaitMs = 300;
// A release more than one tick after its due time (after a pause, a jump or a slow
// decode) starts the next count from now: no catch-up burst.
constexpr int64_t kLateRestartMs = kTimerPeriodMs;
// A picture with a gap of its own may come this much later still without a restart: the
// timer thread's lateness on a busy machine must not cost the pace. (One with none, a
// repeated timestamp or a jump back, keeps to the tick.)
constexpr int64_t kTickJitterMs = kTimerPeriodMs;
// Clock readings are truncated to whole milliseconds, so a tick on the due time may read
// a millisecond short; it still releases (otherwise the picture would wait a whole tick).
constexpr int64_t kClockSlackMs = 1;
// A picture the reader finds already due (pictures closer than the ticks, or a decode that
// took longer than the gap) is taken at once, its predecessor decoded but not shown, while
// it is at most this late: a slow decode is worked off within a few pictures. A longer lag
// (a stalled machine) goes through the tick and its late restart instead.
constexpr int64_t kMaxCatchUpMs = 100;
// Before the first picture, and before every later one while the sound plays, the reader
// reads ahead until the ring holds the sound of this much of the recording after it, so
// that the sound can start with the first picture and never waits for the reader: a
// quarter second, plus the two frames the sound path primes its buffers with (128 ms each
// at 8 kHz), so that the ring never runs dry while the pictures follow the sound.
constexpr int32_t kSoundLeadMs = 250 + 2 * 128;
// ... but never beyond this much of pictures (a recording whose sound starts later, or
// has none) or this many records.
constexpr int32_t kMaxReadAheadMs = 750;
constexpr size_t kMaxReadAheadRecords = 256;
// The sound path primes two buffers before it opens the device.
constexpr int kSoundStartFrames = 2;
// A picture that waits for its sound (the first one, the first after a jump) waits no
// longer than this: a device that wakes from suspend, or a sound server's stream started
// on a sink that is still starting, asks for its first samples one to two seconds late.
// Past it the pictures go on their own clock and are brought back once the sound runs.
constexpr int64_t kSoundWaitMs = 3000;
// A device whose last frames were taken longer ago than this is not playing (starved,
// or paused): the pictures keep the system clock.
constexpr int64_t kSoundStaleMs = 100;
// Takes further apart than this are not a device playing its chunks (20 ms at most).
constexpr int64_t kTakeGapMs = 50;

}  // namespace

// Timer ---------------------------------------------------------------------------------

int CorePlay::TimerThread(CorePlay* self) {
    std::lock_guard starting(self->m_csPause);
    // A Pause that came before the timer found none to stop: hold as that Pause would
    // have, and leave the start to Resume, so that nothing plays on while paused.
    if (self->m_bPauseAsked != 0) {
        self->HoldSound(kHoldPause, true);
        return 1;
    }
    if (self->m_Timer != 0) return 0;  // a continue came first and started it
    self->m_Timer = platform::StartPeriodicTimer(kTimerPeriodMs, kTimerResolutionMs, TimerProc,
                                                 reinterpret_cast<uintptr_t>(self));
    return self->m_Timer != 0 ? 1 : 0;
}

void CorePlay::TimerProc(platform::TimerId, unsigned, uintptr_t user, uintptr_t, uintptr_t) {
    CorePlay* self = reinterpret_cast<CorePlay*>(user);
    self->OnTimerTick(self->m_pfnPacingClock());
}

// m_tmBase is the time the previous picture was due (or the restart point). The waiting
// picture is due m_nFrameInterval later, capped; zero or negative intervals are due at
// once. Counting from the due time, not from the tick that released it, keeps the pace
// exact on average although releases are quantised to the ticks.
void CorePlay::OnTimerTick(int64_t now) {
    m_tmNow = now;
    if (m_bFrameReleased != 0) return;  // m_tmBase is the reader's until it clears the flag
    MeetOnContinue();
    if (StartHeld(now)) return;
    if (m_tmBase == 0) m_tmBase = now;  // first tick of the engine
    const int32_t interval = std::clamp(m_nFrameInterval.load(), 0, kMaxFrameWaitMs);
    const int64_t due = m_tmBase + interval;
    if (now + kClockSlackMs < due) return;
    const int64_t restartAfter = kLateRestartMs + (interval > 0 ? kTickJitterMs : 0);
    m_tmBase = now - due > restartAfter ? now : due;
    m_bFrameReleased = 1;
    m_hFrameEvent->Set();
}

// Reader thread -------------------------------------------------------------------------

// The gap to the previous picture divided by the speed step. The division's remainder is
// carried into the next gap, so that the intervals add up to the recorded time divided by
// the speed (30 fps at speed 2 would otherwise run 2 % fast). Zero and negative gaps
// (repeated timestamps, a jump back) give no carry.
int32_t CorePlay::NextInterval(int32_t timestamp) {
    // The window keeps the speed within 1..5; anything else counts as normal speed.
    const int32_t speed = std::clamp(m_SpeedFlag.load(), 1, 5);
    const int64_t gap = int64_t{timestamp} - m_nLastVideoTs;
    if (gap <= 0) {
        m_nIntervalCarry = 0;
        return static_cast<int32_t>(std::max<int64_t>(gap / speed, INT32_MIN));
    }
    const int64_t total = gap + m_nIntervalCarry;
    m_nIntervalCarry = static_cast<int32_t>(total % speed);
    return static_cast<int32_t>(std::min<int64_t>(total / speed, INT32_MAX));
}

void CorePlay::FillBitmapInfo() {
    m_bmi = {};
    platform::BitmapInfoHeader& h = m_bmi.bmiHeader;
    h.biSize = 40;
    h.biWidth = m_nWidth;
    h.biHeight = -m_nHeight;  // top row first
    h.biPlanes = 1;
    h.biBitCount = 24;
    h.biCompression = 0;
    h.biSizeImage = 0;
    h.biXPelsPerMeter = 3000;
    h.biYPelsPerMeter = 3000;
}

int CorePlay::PlayThread(CorePlay* self) {
    platform::Log("Play()\n");
    std::unique_lock slots(self->m_csSlots);  // the sound thread reads the pointers meanwhile
    for (AudioSlot& slot : self->m_AudioSlots) {
        if (slot.pData) continue;
        try {
            slot.pData = std::make_unique<uint8_t[]>(kAudioSlotSize);  // zero-filled
        } catch (const std::bad_alloc&) {
            return 0;
        }
    }
    slots.unlock();
    self->FillBitmapInfo();
    std::deque<format::RecordData> ahead;  // records read ahead, other than sound
    bool endAhead = !self->ReadAheadForSound(ahead);
    int32_t soundReadTo = INT32_MIN;  // timestamp of the latest sound record read
    format::KeptRecord kept(self->m_RecordBuffers);
    format::RecordData& rec = kept.Record();  // read into its own buffer, record after record
    while (self->m_bQuit == 0 && (self->m_bEnd == 0 || !ahead.empty() || endAhead)) {
        int read = 1;
        bool fed = false;  // sent to the decoder while it was read ahead
        if (self->JumpedSinceReadAhead()) self->DropReadAhead(ahead, soundReadTo, endAhead);
        self->NoteSpeed();
        if (!endAhead && self->m_SpeedFlag == 1 && self->m_bAwaitSound)
            endAhead = !self->KeepSoundLead(ahead, soundReadTo);
        if (!ahead.empty()) {
            self->m_RecordBuffers.GiveBack(rec);
            rec = std::move(ahead.front());
            ahead.pop_front();
            if (rec.nTag == format::kVideoTag && self->m_nFedAhead > 0) {
                --self->m_nFedAhead;
                fed = true;
            }
        } else if (endAhead) {
            read = 0;
        } else {
            // A jump just now: the record read is its key frame, for a decoder without
            // the pictures from before.
            bool jumped = false;
            {
                std::lock_guard lock(self->m_cs);  // the jump and the read go together
                jumped = self->JumpedSinceReadAhead();
                read = self->ReadPacket(rec);
            }
            if (jumped) self->DropReadAhead(ahead, soundReadTo, endAhead);
        }
        if (read == 0) {
            // The last pictures: whatever the decoder still holds, the latest shown.
            self->DrainDecoder();
            self->TakeDecodedUpTo(INT64_MAX);
            self->ShowPendingFrame();
            return self->EndOfRecords();
        }
        if (rec.nTag == format::kVideoTag) {
            int threadResult = 0;
            if (!self->PaceVideoRecord(rec, fed, ahead, endAhead, soundReadTo, threadResult))
                return threadResult;
        } else if (rec.nTag == format::kAudioTag && self->m_SpeedFlag == 1) {
            self->QueueAudioRecord(rec);
        }
    }
    return 1;
}

bool CorePlay::PaceVideoRecord(const format::RecordData& rec, bool fed,
                               std::deque<format::RecordData>& ahead, bool& endAhead,
                               int32_t& soundReadTo, int& threadResult) {
    if (rec.nTimestamp < m_nShowFromTs)
        return PassOverBeforeTarget(rec, fed, ahead, endAhead, soundReadTo);
    // The position display runs up to one picture ahead of the screen: it changes before
    // the wait.
    const int32_t sec = rec.nTimestamp / 1000;
    m_window.SetCurTimeText(FormatPosition(sec));
    if (sec != m_nLastSec) {
        m_nLastSec = sec;
        m_window.SetSliderPos(m_window.SliderPos() + 1);
    }
    int32_t interval = NextInterval(rec.nTimestamp);
    const int32_t speed = m_SpeedFlag;
    // The picture waits for its sound only where there is sound to wait for.
    const bool hold =
        m_bMeetSound && speed == 1 && m_bAwaitSound && m_bSoundQueued && m_pSoundDevice != nullptr;
    m_bMeetSound = false;
    if (speed == 1 && !hold) interval = FollowTheSound(rec.nTimestamp, interval);
    m_nLastVideoGap = rec.nTimestamp - m_nLastVideoTs;
    m_nLastVideoTs = rec.nTimestamp;
    // Decoding does not wait for the release: this record goes to the decoder now (unless
    // it went ahead), and the decoder works on it while the reader waits.
    const int64_t seq = m_nPacedSeq++;
    if (!fed) SendToDecoder(rec.pData.get(), rec.nLen, m_nFedSeq++, rec.nTimestamp);
    // The previous picture is shown only when this one is not due yet: of several due at
    // once, only the latest reaches the screen.
    bool taken = !hold && TakeDueRelease(interval);
    if (!taken) ShowPendingFrame();
    // Its sound must be in the ring before it waits for it (the reader reads nothing more
    // meanwhile).
    if (hold && !endAhead) endAhead = !KeepSoundLead(ahead, soundReadTo);
    // With frame threads, this record's picture comes out once the decoder has the next
    // ones too: they go in now, so that it is ready by the release. A picture that waits
    // for its sound (the first one, the first after a jump) has the next one decoded
    // meanwhile as well: when it is due it is drawn at once, not after that decode.
    const bool waitsForSound = hold || m_nStartHold == kStartReadingAhead;
    FeedDecoderAhead(ahead, endAhead, soundReadTo, waitsForSound ? 1 : 0);
    // Drawing and decoding take time too: a picture that fell due meanwhile does not wait
    // for a tick.
    if (!taken && !hold) taken = TakeDueRelease(interval);
    if (!taken) {
        if (waitsForSound) MakeReadyToPresent();
        m_nFrameInterval = interval;
        // The first picture's interval is set: the timer may now look at the hold.
        if (m_nStartHold == kStartReadingAhead) {
            m_nHoldVideoTs = m_nFirstVideoTs;
            m_nStartHold = m_bAwaitSound ? kStartAwaitSound : kStartGo;
        } else if (hold) {
            m_nHoldVideoTs = rec.nTimestamp;
            m_tmAwaitSince = 0;
            m_nStartHold = kStartAwaitSound;
        }
        m_bFrameReleased = 0;  // after the interval: the timer must not use the previous one
        if (!WaitForRelease(threadResult)) return false;
    }
    // No more records will follow into the decoder before this picture is needed (the
    // end, or a jump): it gives back what it holds.
    if (m_nFedAhead < m_nDecoderDelay && (endAhead || JumpPending())) DrainDecoder();
    TakeDecodedUpTo(seq);
    return true;
}

// Sends the video records after the one being paced to the decoder, up to its delay,
// reading on where the records read ahead do not hold that many. Sound read here goes to
// the ring at once, as the sound's own read-ahead does, while that keeps the file's order
// (the ring has room and no sound waits among the records ahead); otherwise it waits among
// them for its turn.
void CorePlay::FeedDecoderAhead(std::deque<format::RecordData>& ahead, bool& endAhead,
                                int32_t& soundReadTo, int32_t extra) {
    format::KeptRecord kept(m_RecordBuffers);
    format::RecordData& rec = kept.Record();
    while (m_nFedAhead < m_nDecoderDelay + extra && m_bQuit == 0) {
        format::RecordData* next = nullptr;
        int32_t videos = 0;
        for (format::RecordData& r : ahead) {
            if (r.nTag == format::kVideoTag && videos++ == m_nFedAhead) {
                next = &r;
                break;
            }
        }
        if (next) {
            SendToDecoder(next->pData.get(), next->nLen, m_nFedSeq++, next->nTimestamp);
            ++m_nFedAhead;
            continue;
        }
        if (endAhead) return;
        const ReadAhead read = ReadAheadRecord(rec);
        if (read == ReadAhead::kJumped) return;
        if (read == ReadAhead::kEnd) {
            endAhead = true;
            return;
        }
        if (rec.nTag == format::kAudioTag && m_SpeedFlag != 1) continue;  // never queued
        if (rec.nTag == format::kAudioTag && !SoundWaitsAhead(ahead) && !RingFull()) {
            QueueAudioRecord(rec);
            soundReadTo = rec.nTimestamp;
        } else {
            ahead.push_back(std::move(rec));
        }
    }
}

bool CorePlay::SoundWaitsAhead(const std::deque<format::RecordData>& ahead) {
    return std::any_of(ahead.begin(), ahead.end(),
                       [](const format::RecordData& r) { return r.nTag == format::kAudioTag; });
}

CorePlay::ReadAhead CorePlay::ReadAheadRecord(format::RecordData& rec) {
    std::lock_guard lock(m_cs);  // the jump and the read go together
    if (JumpPending()) return ReadAhead::kJumped;
    return ReadPacket(rec) ? ReadAhead::kRecord : ReadAhead::kEnd;
}

bool CorePlay::WaitForRelease(int& threadResult) {
    while (true) {
        // An inspection asked for while this thread was busy may have shared its wake-up
        // with the release that came then.
        if (m_bFrameReleased == 0) ServeRequests();
        if (m_hFrameEvent->Wait() != platform::WaitResult::Ended) {
            m_window.ShowMessageBox("等待失败", "", false);
            threadResult = 0;
            return false;
        }
        if (m_bQuit != 0) {
            threadResult = 1;
            return false;
        }
        if (m_bFrameReleased != 0) return true;
        if (m_bRedrawWanted.exchange(0) != 0) RedrawShownPicture();
        ServeRequests();
    }
}

// What was read ahead of a jump is passed over: the records, and what the decoder holds or
// gave back of them, and the sound queued before it; an end the records ahead met is no
// end any more. The picture waiting to be shown (the record read before) stays.
void CorePlay::DropReadAhead(std::deque<format::RecordData>& ahead, int32_t& soundReadTo,
                             bool& endAhead) {
    for (format::RecordData& rec : ahead) m_RecordBuffers.GiveBack(rec);
    ahead.clear();
    soundReadTo = INT32_MIN;
    endAhead = false;
    FlushDecoder();
    m_nFedAhead = 0;
    m_nPacedSeq = m_nFedSeq;
    MeetTheSoundAgain();
}

// Back at normal speed the sound starts again at the reader's place: the pictures meet it
// there. Seen before the records ahead are read for the sound, so that they are the new
// epoch's.
void CorePlay::NoteSpeed() {
    const int32_t speed = m_SpeedFlag;
    if (speed == 1 && m_nPacedSpeed != 1) MeetTheSoundAgain();
    m_nPacedSpeed = speed;
}

void CorePlay::MeetTheSoundAgain() {
    // Frames queued from now on carry the new epoch; the sound path drops the others and
    // resets the device before it queues the first new one.
    ++m_nSoundEpoch;
    // The buffers the device holds come back at once, so the stale sound stops now rather
    // than when they have played.
    if (platform::WaveOut* device = m_pSoundDevice.load()) device->Reset();
    m_nFollowCarryUs = 0;
    m_bMeetSound = true;
}

bool CorePlay::JumpPending() {
    std::lock_guard lock(m_cs);
    return m_nJumpCount != m_nReadAheadJumps;
}

// Takes the release of a picture that is due by now, counting its due time as the
// timer would. Only while the previous release stands (m_bFrameReleased 1, so m_tmBase is
// the reader's) and the timer runs (a paused engine releases nothing); zero and negative
// intervals keep waiting for the next tick.
bool CorePlay::TakeDueRelease(int32_t interval) {
    if (interval <= 0 || m_bFrameReleased == 0 || m_Timer == 0 || m_tmBase == 0) return false;
    const int64_t due = m_tmBase + std::min(interval, kMaxFrameWaitMs);
    const int64_t now = m_pfnPacingClock();
    if (now + kClockSlackMs < due || now - due > kMaxCatchUpMs) return false;
    m_tmBase = due;
    return true;
}

// The reader never waits for the sound: a full slot drops the record. A record longer than
// a slot is dropped too (never cut: half an AAC frame does not decode).
// So is the sound that ends before an exact jump's target; the frame the target falls in
// is kept, or the target's picture would come before the first sound heard and be passed
// over as late.
void CorePlay::QueueAudioRecord(const format::RecordData& rec) {
    constexpr int64_t kFrameSamples = kAudioPcmSize / 4;  // one AAC frame's, per channel
    const int64_t frameMs = m_nSampleRate ? kFrameSamples * 1000 / m_nSampleRate : 0;
    if (m_nShowFromTs != INT32_MIN && rec.nTimestamp + frameMs <= m_nShowFromTs) return;
    std::lock_guard slots(m_csSlots);
    AudioSlot& slot = m_AudioSlots[m_nAudioWrite];
    if (slot.bFull.load(std::memory_order_acquire) != 0 || !slot.pData || !rec.pData ||
        rec.nLen <= 0 || rec.nLen > kAudioSlotSize)
        return;
    std::memcpy(slot.pData.get(), rec.pData.get(), static_cast<size_t>(rec.nLen));
    slot.nLen = rec.nLen;
    slot.nTimestamp = rec.nTimestamp;
    slot.nEpoch = m_nSoundEpoch;
    slot.bFull.store(1, std::memory_order_release);  // last: hands the slot to the sound
    m_nAudioWrite = (m_nAudioWrite + 1) % kAudioSlotCount;
    m_bSoundQueued = true;
}

int CorePlay::EndOfRecords() {
    {
        // Jump reads m_pFile under the same lock.
        std::lock_guard lock(m_cs);
        Stop();
    }
    if (m_window.ContinueAfterEnd()) {
        // The window starts the next recording in this one's place: no box, and the
        // display is left for the next one to set. The sound runs on into it.
        m_bContinued = true;
        HandOverSound();
        StopAudio();
        return 0;
    }
    m_window.ShowMessageBox("播放完毕", "", true);
    StopAudio();
    m_window.InvalidateCanvas();
    m_window.SetSliderPos(0);
    m_window.SetCurTimeText("00:00:00");
    m_window.SetTotalTimeText("00:00:00");
    return 0;
}

// Sound sync ----------------------------------------------------------------------------

// Reads records until the ring holds the sound of the first kSoundLeadMs after the first
// picture (then the first picture waits for that sound: m_bAwaitSound), or until there is
// clearly no such sound. Sound goes to the ring at once, everything else into `ahead`, in
// order. False when the records ended meanwhile.
bool CorePlay::ReadAheadForSound(std::deque<format::RecordData>& ahead) {
    if (m_SpeedFlag != 1) return true;  // no sound is queued above normal speed
    bool sawVideo = false;
    int queued = 0;
    format::KeptRecord kept(m_RecordBuffers);
    format::RecordData& rec = kept.Record();
    while (m_bQuit == 0 && ahead.size() < kMaxReadAheadRecords) {
        int read;
        {
            std::lock_guard lock(m_cs);
            // A jump already (a seek as soon as the engine started): the reading loop takes
            // it as any other, with what was read before it dropped and its target kept.
            if (m_nJumpCount != m_nReadAheadJumps) return true;
            read = ReadPacket(rec);
        }
        if (read == 0) return false;
        if (rec.nTag == format::kAudioTag) {
            const int32_t write = m_nAudioWrite;
            QueueAudioRecord(rec);
            if (m_nAudioWrite != write && queued++ == 0) m_nFirstAudioTs = rec.nTimestamp;
            if (queued == kAudioSlotCount) break;  // the ring is full
            if (sawVideo && queued >= kSoundStartFrames &&
                rec.nTimestamp >= m_nFirstVideoTs + kSoundLeadMs)
                break;
            continue;
        }
        if (rec.nTag == format::kVideoTag) {
            if (!sawVideo) m_nFirstVideoTs = rec.nTimestamp;
            sawVideo = true;
            if (rec.nTimestamp > m_nFirstVideoTs + kMaxReadAheadMs) {
                ahead.push_back(std::move(rec));
                break;
            }
        }
        ahead.push_back(std::move(rec));
    }
    m_bAwaitSound = sawVideo && queued >= kSoundStartFrames;
    return true;
}

// A jump takes effect after the record being handled: the pictures read ahead of it are
// passed over (their sound is in the ring already). True once per jump.
bool CorePlay::JumpedSinceReadAhead() {
    std::lock_guard lock(m_cs);
    if (m_nJumpCount == m_nReadAheadJumps) return false;
    m_nReadAheadJumps = m_nJumpCount;
    // An exact jump shows nothing before its target, not even the picture read before it.
    m_nShowFromTs = m_nJumpShowFromTs;
    if (m_nShowFromTs != INT32_MIN) m_bFramePending = false;
    return true;
}

bool CorePlay::RingFull() {
    std::lock_guard slots(m_csSlots);
    return m_AudioSlots[m_nAudioWrite].bFull.load(std::memory_order_acquire) != 0;
}

// While the sound plays, the reader stays kSoundLeadMs of sound ahead of the next picture:
// the device plays up to two frames beyond the ring's reader and the pictures follow the
// device, so a reader that read only up to the picture it shows would leave the ring empty
// and the device playing silence (the sound, and the pictures with it, falling behind).
// Reads on until the ring holds that lead, is full, or `ahead` holds its most pictures.
// False when the records ended meanwhile.
bool CorePlay::KeepSoundLead(std::deque<format::RecordData>& ahead, int32_t& soundReadTo) {
    format::KeptRecord kept(m_RecordBuffers);
    format::RecordData& rec = kept.Record();
    while (m_bQuit == 0 && ahead.size() < kMaxReadAheadRecords) {
        if (!ahead.empty()) {
            const int32_t next = ahead.front().nTimestamp;
            if (soundReadTo != INT32_MIN && soundReadTo >= next + kSoundLeadMs) return true;
            if (ahead.back().nTimestamp > next + kMaxReadAheadMs) return true;
        }
        // Sound waiting among the records ahead goes to the ring first.
        if (RingFull() || SoundWaitsAhead(ahead)) return true;
        // After a jump the reader drops what was read ahead first; nothing after the jump
        // may go in with it.
        const ReadAhead read = ReadAheadRecord(rec);
        if (read == ReadAhead::kJumped) return true;
        if (read == ReadAhead::kEnd) return false;
        if (rec.nTag == format::kAudioTag) {
            QueueAudioRecord(rec);
            soundReadTo = rec.nTimestamp;
        } else {
            ahead.push_back(std::move(rec));
        }
    }
    return true;
}

// TimerProc: true while the waiting picture (the first one, or the first after a jump)
// must wait for its sound. Once the device plays that sound, the picture is due as the
// sound reaches its timestamp.
bool CorePlay::StartHeld(int64_t now) {
    const int32_t hold = m_nStartHold;
    if (hold == kStartGo) return false;
    if (hold == kStartReadingAhead) return true;
    if (m_tmAwaitSince == 0) m_tmAwaitSince = now;
    const int32_t interval = std::clamp(m_nFrameInterval.load(), 0, kMaxFrameWaitMs);
    int64_t due = 0;
    const bool known = hold == kStartAwaitPlaying ? SoundDueNow(m_nHoldVideoTs, due)
                                                  : SoundDueFor(m_nHoldVideoTs, due);
    if (known) {
        m_tmBase = due - interval;
        m_nStartHold = kStartGo;
        return false;
    }
    // No sound will come: the sound path ended without a device, or the device went away.
    const platform::WaveOut* device = m_pSoundDevice;
    const bool noSound =
        (m_bSoundStartKnown != 0 && !device) || (device && device->Position().lost);
    if (!noSound && now - m_tmAwaitSince <= kSoundWaitMs) return true;
    if (!noSound) {
        platform::Log("sound not heard within %lld ms: the pictures go on without it\n",
                      static_cast<long long>(kSoundWaitMs));
    }
    m_nStartHold = kStartGo;
    if (m_tmBase == 0) m_tmBase = now;
    return false;
}

// When, on the pacing clock, the device plays the recorded time `timestamp`, measured from
// the first buffer of the current epoch: known once the device plays frames of it.
bool CorePlay::SoundDueFor(int32_t timestamp, int64_t& dueMs) {
    const platform::WaveOut* device = m_pSoundDevice;
    if (!device || m_nSampleRate == 0) return false;
    uint64_t firstFrame = 0;
    int32_t firstTs = 0;
    if (!m_SoundTimeline.First(m_nSoundEpoch, firstFrame, firstTs)) return false;
    const platform::WavePosition p = device->Position();
    if (!DevicePlaying(p, device->OutputLatencyMs()) || p.frames <= firstFrame) return false;
    const int64_t heardMs = HeardAtMs(firstFrame, p.frames, p.lastChunkFrames, p.takenMs,
                                      device->OutputLatencyMs(), m_nSampleRate);
    dueMs = m_pfnPacingClock() + (heardMs - platform::MonotonicMs()) + (timestamp - firstTs);
    return true;
}

// The recorded time the device plays now: the frames taken last are heard from takenMs
// plus the latency on, at the device's rate.
bool CorePlay::SoundTimeNow(const platform::WaveOut& device, const platform::WavePosition& p,
                            int64_t& soundTs) const {
    const int64_t sinceTake = platform::MonotonicMs() - device.OutputLatencyMs() - p.takenMs;
    const int64_t heard = std::clamp<int64_t>(
        int64_t(p.frames - p.lastChunkFrames) + sinceTake * m_nSampleRate / 1000, 0,
        int64_t(p.frames));
    return m_SoundTimeline.TimeAt(uint64_t(heard), m_nSampleRate, soundTs);
}

// After continue: when the picture of `timestamp` is due, once the device plays again.
bool CorePlay::SoundDueNow(int32_t timestamp, int64_t& dueMs) {
    const platform::WaveOut* device = m_pSoundDevice;
    if (!device || m_nSampleRate == 0 || m_SoundTimeline.Epoch() != m_nSoundEpoch) return false;
    const platform::WavePosition p = device->Position();
    int64_t soundTs = 0;
    if (!DevicePlaying(p, device->OutputLatencyMs()) || !SoundTimeNow(*device, p, soundTs))
        return false;
    dueMs = m_pfnPacingClock() + (timestamp - soundTs);
    return true;
}

// TimerProc, with the picture waiting: after continue (from a pause or the snapshot's box)
// the waiting picture goes when the device, which stood still, plays its sound again.
void CorePlay::MeetOnContinue() {
    if (m_bMeetOnContinue.exchange(0) == 0 || m_nStartHold != kStartGo) return;
    if (!m_pSoundDevice || m_SpeedFlag != 1 || m_SoundTimeline.Epoch() != m_nSoundEpoch) return;
    m_nHoldVideoTs = m_nLastVideoTs;  // the waiting picture's (written before the flag)
    m_tmAwaitSince = 0;
    m_nStartHold = kStartAwaitPlaying;
}

// TimerProc: whether the device plays what it takes. One that plays through a buffer of its
// own or a sound server's takes its first chunks into it at once (within a millisecond or
// two) and may then ask for nothing for seconds (a sink still starting, a device waking
// from suspend): it counts as playing once its takes since the last gap span half a chunk,
// which only takes at the device's pace do (a driver that writes at once, with no buffer,
// from its first take).
bool CorePlay::DevicePlaying(const platform::WavePosition& p, int latencyMs) {
    if (p.lost || p.takenMs == 0) return false;
    if (p.takenMs != m_tmTakeSeen) {
        if (m_tmTakingSince == 0 || p.takenMs - m_tmTakeSeen > kTakeGapMs)
            m_tmTakingSince = p.takenMs;
        m_tmTakeSeen = p.takenMs;
    }
    if (platform::MonotonicMs() - p.takenMs > kTakeGapMs) return false;  // nothing lately
    return p.takenMs - m_tmTakingSince >= latencyMs / 2;
}

// The interval of a picture at speed 1, corrected toward the time the device plays its
// timestamp. Only while the previous release stands (m_tmBase is the reader's) and the
// device is playing frames it was given.
int32_t CorePlay::FollowTheSound(int32_t timestamp, int32_t interval) {
    if (m_nStartHold != kStartGo || m_bFrameReleased == 0 || m_tmBase == 0 || interval <= 0)
        return interval;
    // The device reports on the monotonic clock: a pacing clock of another kind (a test's,
    // which moves only when told) cannot be held against it.
    if (m_pfnPacingClock != platform::MonotonicMs) return interval;
    const platform::WaveOut* device = m_pSoundDevice;
    if (!device || m_nSampleRate == 0) return interval;
    // Until the sound path has restarted the timeline after a jump, it names the old sound.
    if (m_SoundTimeline.Epoch() != m_nSoundEpoch) return interval;
    const platform::WavePosition p = device->Position();
    // A device that went away plays no more: its count stands still, the pictures keep the
    // system clock.
    if (p.lost || p.frames == 0 || platform::MonotonicMs() - p.takenMs > kSoundStaleMs)
        return interval;
    int64_t soundTs = 0;
    if (!SoundTimeNow(*device, p, soundTs)) return interval;
    const int64_t soundDue = m_pfnPacingClock() + (timestamp - soundTs);
    const int64_t pictureDue = m_tmBase + std::min(interval, kMaxFrameWaitMs);
    return FollowSound(interval, pictureDue, soundDue, m_nFollowCarryUs);
}
