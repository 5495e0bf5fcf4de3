// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/CorePlay.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/Clock.h"
#include "platform/Memory.h"

namespace {

// Every wait for a worker in Close is bounded by this before it is reported as overrun.
constexpr int kThreadWaitMs = 1000;

}  // namespace

std::string FormatPosition(int seconds) {
    char text[64];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", seconds / 3600, seconds % 3600 / 60,
                  seconds % 3600 % 60);
    return text;
}

// Each engine allocates and frees its pictures' buffers, and the next recording's engine
// allocates them again: the allocator must give them back in between.
CorePlay::CorePlay(PlayerWindow& window) : m_window(window) {
    platform::KeepLargeBlocksMapped();
}

// Threads are joined by their members' destructors; Close has normally ended them already.
CorePlay::~CorePlay() = default;

void CorePlay::WakeReader() {
    if (m_hFrameEvent) m_hFrameEvent->Set();
}

void CorePlay::KillTimerIfAny() {
    if (const platform::TimerId timer = m_Timer.exchange(0)) platform::KillTimer(timer);
}

// Files, recording ---------------------------------------------------------------------

int CorePlay::Ready_ReadFile() {
    platform::Log("CorePlay::Ready_ReadFile!\n");
    m_pFile = format::OpenRecording(m_strFileName);
    if (!m_pFile) {
        platform::Log("open 264 file failed!!!\n");
        return 0;
    }
    // Offsets in the format are 32-bit: a larger file plays front to back without a
    // duration or jumps.
    m_nFileSize = std::max(format::FileSize(m_pFile.get()), 0);
    m_nTotalSec = format::ReadTotalSec(m_pFile.get(), m_nFileSize);
    m_FileHeader = format::ReadFileHeader(m_pFile.get());
    return 1;
}

int CorePlay::ReadPacket(format::RecordData& rec) {
    if (!m_pFile) {
        m_bEnd = 1;
        return 0;
    }
    // A record passed over leaves rec as it was: it must not stand for the one before.
    rec.nTag = 0;
    rec.nLen = 0;
    if (format::ReadRecord(m_pFile.get(), rec, &m_RecordBuffers) == format::ReadResult::End) {
        m_bEnd = 1;
        return 0;
    }
    return 1;
}

// Control ------------------------------------------------------------------------------

void CorePlay::ShowTotalTime() {
    const bool hasDuration = m_nTotalSec != 0;
    m_window.EnableSlider(hasDuration);
    if (hasDuration) m_window.SetSliderRange(0, m_nTotalSec);
    m_window.SetSliderPos(0);
    m_window.EnableSkipButtons(hasDuration);
    m_window.SetTotalTimeText(FormatPosition(m_nTotalSec));
}

bool CorePlay::Running() const {
    return m_hFrameEvent && m_bQuit == 0 && m_bStopped == 0;
}

int CorePlay::Play() {
    // One run per engine: a second Play would replace the event and the file under
    // running threads, and one after Close would start threads and a timer that nothing
    // stops any more. The window replaces the engine instead.
    if (m_hFrameEvent || m_bQuit != 0 || m_bEnd != 0) return 0;
    m_hFrameEvent = std::make_unique<platform::AutoResetEvent>();
    m_bPauseAsked = 0;  // a Pause before Play had nothing to pause
    if (!Prepare()) {
        if (!m_pFile) Stop();
        return 0;
    }
    ShowTotalTime();
    // Before the sound thread opens the device: SDL's first start may fork.
    platform::PrepareSoundSystem();
    // The reader stops the sound at the end of the records, which needs the sound threads'
    // handles in place. Every read takes m_cs: holding it until all three threads have
    // started makes the reader's first read, and so any end, come after their start.
    std::lock_guard starting(m_cs);
    if (!m_hWaitPlayThread.Start([this] { return PlayThread(this); })) return 0;
    if (!m_hTimerThread.Start([this] { return TimerThread(this); })) return 0;
    return m_hAudioThread.Start([this] { return AudioThread(this); }) ? 1 : 0;
}

int CorePlay::Prepare() {
    if (m_nPrepared != 0) return m_nPrepared > 0 ? 1 : 0;
    m_nPrepared = -1;
    if (!Ready_ReadFile()) return 0;
    m_nWidth = m_FileHeader.Width();
    m_nHeight = m_FileHeader.Height();
    m_nSampleRate = m_FileHeader.SampleRate();
    ChooseDecodeThreads();
    if (!H264_Init()) return 0;
    m_nPrepared = 1;
    return 1;
}

int CorePlay::Stop() {
    platform::Log("CorePlay::Stop!\n");
    m_bEnd = 1;
    m_bStopped = 1;
    m_pFile.reset();
    KillTimerIfAny();
    return 1;
}

// The device stops where it is, so the sound goes on from there on continue, with the
// picture that waited: nothing plays on meanwhile (the ring keeps its frames).
int CorePlay::Pause() {
    std::lock_guard pausing(m_csPause);
    m_bPauseAsked = 1;
    if (const platform::TimerId timer = m_Timer.exchange(0)) {
        platform::KillTimer(timer);
        HoldSound(kHoldPause, true);
    }
    m_tmPauseBgn = platform::NowMs();
    platform::Log("m_tmPauseBgn=%lld\n", static_cast<long long>(m_tmPauseBgn));
    return 1;
}

int CorePlay::Resume() {
    std::lock_guard resuming(m_csPause);
    m_bPauseAsked = 0;
    // Only a running engine has a timer to restart: before Play there is no event for its
    // ticks to signal, and after the end or Close nothing would stop it again.
    if (m_Timer == 0 && Running()) {
        // After looking closely, the playback goes on from the picture after the one seen.
        if (m_nInspectAt.exchange(-1) >= 0) {
            std::lock_guard lock(m_cs);
            JumpExact(m_nContinueFromTs);
        }
        // Before the first tick: the waiting picture waits for the device to play again.
        m_bMeetOnContinue = 1;
        const platform::TimerId timer = platform::StartPeriodicTimer(
            kTimerPeriodMs, kTimerResolutionMs, TimerProc, reinterpret_cast<uintptr_t>(this));
        if (timer == 0) {
            platform::Log("m_Timer==NULL,return FALSE\n");
            return 0;
        }
        // m_csPause keeps the timer thread's start out until this one is in place.
        m_Timer = timer;
        // The end of the records may have come meanwhile, its Stop too early to see this
        // timer: Stop sets m_bStopped before it kills, so one of the two kills it.
        if (m_bStopped != 0) KillTimerIfAny();
        HoldSound(kHoldPause, false);
    }
    m_tmPauseDst = platform::NowMs();
    m_tmPause += m_tmPauseDst - m_tmPauseBgn;
    platform::Log("m_tmPauseDst=%lld,m_tmPauseBgn=%lld,m_tmPause=%lld\n",
                  static_cast<long long>(m_tmPauseDst), static_cast<long long>(m_tmPauseBgn),
                  static_cast<long long>(m_tmPause));
    return 1;
}

int CorePlay::Jump(int nSec) {
    platform::Log("go to JUMP\n");
    format::IndexEntry entry;
    if (!m_pFile || !format::SeekToKeyFrame(m_pFile.get(), m_nFileSize, nSec, &entry)) return 0;
    m_JumpTimeStamp = entry.nTimestamp;
    m_nJumpShowFromTs = INT32_MIN;
    ++m_nJumpCount;
    // The reader may have read ahead to the end: after the jump there is more to read.
    m_bEnd = 0;
    m_window.SetSliderPos(m_JumpTimeStamp / 1000);
    platform::Log("m_JumpTimeStamp=%d\n", m_JumpTimeStamp);
    return 1;
}

void CorePlay::HoldSound(SoundHold reason, bool hold) {
    std::lock_guard lock(m_csSoundHold);
    m_nSoundHolds = hold ? (m_nSoundHolds | reason) : (m_nSoundHolds & ~reason);
    ApplySoundHoldsLocked();
}

void CorePlay::ApplySoundHolds() {
    std::lock_guard lock(m_csSoundHold);
    ApplySoundHoldsLocked();
}

void CorePlay::ApplySoundHoldsLocked() {
    platform::WaveOut* device = m_pSoundDevice;
    if (!device) return;
    if (m_nSoundHolds != 0) {
        device->Pause();
    } else {
        device->Restart();
    }
}

void CorePlay::RedrawPicture() {
    if (!Running()) return;
    m_bRedrawWanted = 1;
    WakeReader();
}

// Workers wake on m_bQuit from every wait, and boxes they show are taken down, so they end
// well within the bound. One that overruns is reported and still joined: ending a thread
// by force would leave the members it uses in an unknown state.
void CorePlay::WaitForThread(platform::Thread& thread) {
    switch (thread.WaitFor(kThreadWaitMs)) {
        case platform::WaitResult::Ended:
            platform::Log("WAIT_OBJECT_0\n");
            break;
        case platform::WaitResult::Timeout:
            platform::Log("WAIT_TIMEOUT\n");
            break;
        case platform::WaitResult::Failed:
            platform::Log("WAIT_FAILED\n");
            break;
    }
    thread.Join();
}

int CorePlay::Close() {
    m_bQuit = 1;
    WakeReader();
    m_window.DismissWorkerMessageBoxes();
    if (m_hWaitPlayThread.Started()) WaitForThread(m_hWaitPlayThread);
    platform::Log("m_hWaitPlayThread quit\n");
    if (m_hTimerThread.Started()) WaitForThread(m_hTimerThread);
    platform::Log("m_hTimerThread quit\n");
    KillTimerIfAny();
    m_hFrameEvent.reset();
    m_pFile.reset();
    StopAudio();
    ReleaseVideo();
    m_bmi = {};
    if (!m_bContinued) m_window.InvalidateCanvas();
    m_bFrameReleased = 0;
    m_nFrameInterval = 0;
    m_nLastVideoTs = 0;
    m_nHeight = 0;
    m_nWidth = 0;
    m_window.SetSliderPos(0);
    platform::ReturnFreedMemory();
    return 1;
}
