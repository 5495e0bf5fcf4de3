// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// CorePlay: the playback engine, one object per opened recording.
//
// Life: construct with the window, set m_strFileName, Play once, then Pause / Resume /
// Jump / speed and snapshot flags from the user-interface thread, Close, destroy.
// Operations return 1 for success and 0 for failure and never throw.
//
// Threads and the state they share (who writes -> who reads, and what hands it over):
// - user-interface thread: Play, Stop, Pause, Resume, Jump (holding m_cs), Close.
// - PlayThread (reader/presenter): reads records under m_cs, paces pictures, fills the
//   audio ring. m_cs guards the file's read position between ReadPacket and Jump.
// - timer thread (TimerProc every 10 ms): releases the waiting picture through
//   m_hFrameEvent + m_bFrameReleased; m_nFrameInterval is written by PlayThread before it
//   clears m_bFrameReleased.
// - AudioThread / WaveOutThread: consume the ring; each slot's bFull hands it over
//   (release on set, acquire on read). m_csSlots keeps the slot buffers whole between the
//   threads that touch them: the reader holds it while it makes the buffers and copies a
//   frame in, the consumer while it decodes and copies a slot out, StopAudio while it
//   frees them.
// - Meeting the sound again (MeetTheSoundAgain, PlayThread, after a jump or back at speed
//   1): m_nSoundEpoch counts up; every slot carries the epoch it was queued in; the sound
//   path drops slots of an earlier one, resets the device and restarts m_SoundTimeline
//   before it queues the first buffer of the new one; the timer holds the next picture
//   until the device plays that buffer (StartHeld / SoundDueFor).
// - m_pSoundDevice: the open device, published by AudioThread once it is open,
//   withdrawn by StopAudio; read by PlayThread, the timer and the sound holds.
//   m_csSoundHold keeps the hold flags (pause, the snapshot's box) and the device's pause
//   together.
// - Play holds m_cs while it starts the threads, so the reader's first read (and the end
//   of the records, which stops the sound) comes after the sound threads' start.
// - m_bQuit, m_bEnd, m_SpeedFlag, m_bSnapshot: single atomics, set by one side, read by
//   the others without a lock. m_bQuit is never cleared; m_bEnd only by a Jump (under
//   m_cs): the records read ahead may have met the end, which a jump undoes.
// Close wakes every wait of every worker on m_bQuit and then joins them, so no worker
// outlives the members it uses.

#include <neaacdec.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/BandConverter.h"
#include "engine/PlayerWindow.h"
#include "engine/SoundSync.h"
#include "format/Recording.h"
#include "platform/Bitmap.h"
#include "platform/Clock.h"
#include "platform/Surface.h"
#include "platform/Sync.h"
#include "platform/Thread.h"
#include "platform/Timer.h"
#include "platform/WaveOut.h"

struct AVBufferPool;
struct AVBufferRef;
struct AVCodec;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

// The player's timer: a tick every 10 ms (a picture's release is quantised to it), with
// 1 ms resolution asked of the platform. TimerThread and Resume start it alike.
inline constexpr int kTimerPeriodMs = 10;
inline constexpr int kTimerResolutionMs = 1;

// The sound device with the two wave buffers it plays in turn: one piece, so that a set's
// recordings hand it on with buffers still queued and the sound runs on from one to the
// next. The buffers come first: the device, destroyed first, stops touching them before
// they go.
struct SoundOutput {
    std::array<platform::WaveHeader, 2> headers;  // two wave buffers of kAudioPcmSize
    std::unique_ptr<platform::WaveOut> device;
    uint32_t sampleRate = 0;  // the device's
};

// One slot of the 16-slot audio ring.
struct AudioSlot {
    std::atomic<uint8_t> bFull{0};     // set last by the reader, cleared last by the consumer
    int32_t nLen = 0;                  // compressed frame length
    int32_t nTimestamp = 0;            // the record's, written with the frame
    int32_t nEpoch = 0;                // m_nSoundEpoch when it was queued
    std::unique_ptr<uint8_t[]> pData;  // kAudioSlotSize bytes, or null
};

// A slot buffer: the compressed frame from byte 0, decoded PCM from byte 1024. 5120 bytes
// hold the largest AAC frame the camera writes next to a full 4096-byte PCM area.
inline constexpr int kAudioSlotSize = 5120;
inline constexpr int kAudioPcmOffset = 1024;
inline constexpr int kAudioPcmSize = 4096;  // one wave buffer: 1024 stereo 16-bit frames
// Enough ring to ride out a picture's decode without the sound starving.
inline constexpr int kAudioSlotCount = 16;

class CorePlay {
public:
    explicit CorePlay(PlayerWindow& window);
    ~CorePlay();
    CorePlay(const CorePlay&) = delete;
    CorePlay& operator=(const CorePlay&) = delete;

    // Control, on the user-interface thread.
    int Play();
    // The part of Play that touches no window and starts no thread: the file opened, its
    // header and duration read, the decoder set up. Play does it when it has not been
    // done; done ahead, it takes that work out of the moment playback starts (the next
    // recording of a set is prepared while the current one ends). Once per engine: later
    // calls give the first one's result. User-interface thread, before Play.
    int Prepare();
    int Stop();
    int Pause();
    int Resume();
    int Jump(int nSec);  // the caller holds m_cs
    int Close();
    // Ten seconds forward or back from the slider's position, within 0 ... m_nTotalSec:
    // the position label shows the target, then Jump runs under m_cs. Always 1.
    int SkipForward();
    int SkipBackward();
    // The picture on screen drawn again at the canvas's rectangle now (after a resize or a
    // change to or from full screen, the canvas erased), from the decoded picture kept for
    // it, by the reader while it waits for its next picture (while paused, too). Any thread.
    void RedrawPicture();

    // Recording file.
    int Ready_ReadFile();
    int ReadPacket(format::RecordData& rec);

    // Clock and reader thread.
    static int PlayThread(CorePlay* self);
    static int TimerThread(CorePlay* self);
    static void TimerProc(platform::TimerId id, unsigned msg, uintptr_t user, uintptr_t r1,
                          uintptr_t r2);

    // Video path.
    int H264_Init();
    // Resolves m_nDecodeThreads 0 to the cores this process may run on, with the threads
    // then following the speed (Play does, before H264_Init).
    void ChooseDecodeThreads();
    // Frame threads for the recording's pictures at a speed.
    int32_t DecodeThreadsFor(int32_t speed) const;
    // A new decoder with threads frame threads, in m_pCodecCtx (which it replaces only when
    // it opens); 0, or the failing step of H264_Init's messages.
    int OpenDecoder(int32_t threads);
    // At a key frame (pData), a decoder with other threads than the speed now wants gives
    // back what it holds and is replaced.
    void MatchDecodeThreads(const uint8_t* pData, int nLen);
    // Decodes and shows one record: DecodeFrame, then ShowPendingFrame.
    int ShowFrame(const uint8_t* pData, int nLen);
    // Decodes one record; the latest picture the decoder gives back waits in m_pFrame,
    // replacing one not yet shown. With frame threads (m_nDecodeThreads > 1) that is the
    // picture of a record m_nDecodeThreads - 1 records earlier.
    void DecodeFrame(const uint8_t* pData, int nLen);
    // Converts and draws the waiting picture, if any, and serves m_bSnapshot: 0 when the
    // snapshot's folder could not be made, else 1.
    int ShowPendingFrame();
    // Drains the decoder and shows, in order, every picture it still held; the decoder then
    // takes records again from a key frame. What the last ShowPendingFrame gave.
    int ShowHeldFrames();

    // Looking closely (Inspect.cpp). The user-interface thread asks, PlayThread serves the
    // request while a picture waits for its release (paused, the timer stopped), with a
    // decoder, a file handle and a cache of decoded pictures of its own; the pictures go
    // through the presenter as the played ones do. A request made while one is served is
    // dropped (a held key steps at the rate the decoder allows, with no backlog). Each
    // returns 1 when asked, 0 when dropped or nothing is open.
    int StepForward();
    int StepBackward();
    int ShowFirstPicture();
    int ShowLastPicture();
    // The first picture at or after targetMs: while paused shown at once (the pictures
    // before it are decoded, not shown); while playing, the playback jumps there.
    int SeekExact(int64_t targetMs);
    // The picture on screen: its time in the recording (-1 before the first), whether it is
    // a key picture, its number from 1 (0 while not known). Any thread.
    int32_t ShownTimestamp() const { return m_nShownTs; }
    bool ShownIsKey() const { return m_bShownKey != 0; }
    int32_t ShownNumber() const { return m_nShownNumber; }
    // A picture stepped to, or sought exactly while paused, is not where the playback
    // would go on: continuing first jumps to the picture after it (Resume does).
    bool Inspecting() const { return m_nInspectAt >= 0; }

    // Sound path.
    static int AudioThread(CorePlay* self);
    static int WaveOutThread(CorePlay* self);
    int StopAudio();
    // A set's recordings, one after the other on one device: the engine of the next
    // recording takes the device of the one before (before Play, user-interface thread),
    // which plays its last sound up to where the next one's first picture goes; the next
    // one's sound is queued behind it and its pictures follow that sound as ever. A
    // device of another rate is closed and a new one opened.
    void AdoptSound(std::unique_ptr<SoundOutput> output);
    // After Close, on the user-interface thread: the device this engine left playing at its
    // end for the next recording (ContinueAfterEnd said one follows); null when none.
    std::unique_ptr<SoundOutput> TakeHandedSound();
    // Meeting again, on PlayThread, after whatever parted the pictures from the sound (a
    // jump, the speed back to 1): the sound queued so far is dropped from the ring and the
    // device, and the next picture paced waits until its own sound is heard, as the first
    // one does (at most kSoundWaitMs). Records read after it are the new place's.
    void MeetTheSoundAgain();
    // The device stopped or let go where it is, for a pause or while PlayThread is held in
    // a box: each reason is one flag, the device plays while none is set. Any thread.
    enum SoundHold { kHoldPause = 1, kHoldBox = 2 };
    void HoldSound(SoundHold reason, bool hold);
    void ApplySoundHolds();

    // --- members -------------------------------------------------------------------
    uint16_t m_nSampleRate = 8000;
    int32_t m_nLastVideoTs = 0;
    int32_t m_nLastVideoGap = 0;  // PlayThread: the recorded gap before that picture
    std::atomic<int32_t> m_nFrameInterval{0};
    std::atomic<int32_t> m_bFrameReleased{0};
    int32_t m_nAudioWrite = 0;
    int32_t m_nAudioRead = 0;
    std::array<AudioSlot, kAudioSlotCount> m_AudioSlots;

    // Video path members are declared in the video section below.

    platform::BitmapInfo m_bmi{};
    std::atomic<platform::TimerId> m_Timer{0};
    // Set by Pause, cleared by Resume and Play: the timer thread starts no timer for an
    // engine paused before it got to it. m_csPause makes Pause, Resume and that start one
    // after the other.
    std::mutex m_csPause;
    int m_bPauseAsked = 0;
    platform::Thread m_hWaitPlayThread;
    platform::Thread m_hAudioThread;

    // Sound path members are declared in the sound section below.

    std::unique_ptr<platform::AutoResetEvent> m_hFrameEvent;
    platform::Thread m_hTimerThread;
    format::FileHeader m_FileHeader;
    std::string m_strFileName;
    format::FilePtr m_pFile;
    int32_t m_nFileSize = 0;
    std::atomic<int32_t> m_bEnd{0};
    int32_t m_nHeight = 720;
    int32_t m_nWidth = 1280;
    int32_t m_nSeekSec = 0;
    int32_t m_nTotalSec = 0;
    int64_t m_tmNow = 0;
    int64_t m_tmPauseDst = 0;
    int64_t m_tmPauseBgn = 0;
    int64_t m_tmPause = 0;
    int32_t m_JumpTimeStamp = 0;
    int32_t m_nJumpCount = 0;  // jumps made, under m_cs: tells the reader of each one
    int32_t m_nLastSec = 0;
    platform::CriticalSection m_cs;
    std::mutex m_csSlots;  // the slot buffers' contents and lives; held only briefly
    std::atomic<int32_t> m_SpeedFlag{1};
    int64_t m_tmBase = 0;
    std::atomic<int32_t> m_bQuit{0};
    std::atomic<int32_t> m_bSnapshot{0};
    // Set by Stop before it kills the timer, never cleared. The records may have been read
    // to their end (m_bEnd) while read-ahead pictures still wait for their release: only
    // Stop ends the need for a timer.
    std::atomic<int32_t> m_bStopped{0};
    // Set by PlayThread at an end the next recording follows (ContinueAfterEnd), read by
    // Close after it joined PlayThread: the next recording's first picture covers this
    // one's last, so the canvas is not erased between them.
    bool m_bContinued = false;
    // Prepare's outcome: 0 not yet, 1 ready, -1 failed. User-interface thread.
    int32_t m_nPrepared = 0;

    // --- clock section (pacing) ------------------------------------------------------
    // The clock TimerProc and PlayThread pace with, in milliseconds; it must never step.
    // Tests put a controllable one here before Play; it is not changed while they run.
    int64_t (*m_pfnPacingClock)() = platform::MonotonicMs;
    // Milliseconds of recorded gaps left over by the division by the speed step; carried
    // into the next interval so that speeds 2 to 5 keep their pace. PlayThread only.
    int32_t m_nIntervalCarry = 0;

    // --- sound sync section (start together, stay together) --------------------------
    // The first picture is held until the sound it goes with is heard. m_nStartHold:
    // PlayThread moves it from kStartReadingAhead (reading the first records ahead) to
    // kStartAwaitSound or kStartGo, after the first picture's interval is set; TimerProc
    // reads it before the first release and sets kStartGo when the sound started, was
    // found silent, or took too long.
    static constexpr int32_t kStartGo = 0;
    static constexpr int32_t kStartReadingAhead = 1;
    static constexpr int32_t kStartAwaitSound = 2;
    static constexpr int32_t kStartAwaitPlaying = 3;  // after continue (MeetOnContinue)
    // Resume and the snapshot's box -> TimerProc: the waiting picture meets the sound.
    std::atomic<int32_t> m_bMeetOnContinue{0};
    std::atomic<int32_t> m_nStartHold{kStartReadingAhead};
    int32_t m_nFirstVideoTs = 0;  // PlayThread, before kStartAwaitSound
    int32_t m_nFirstAudioTs = 0;  // likewise: the first frame in the ring
    int32_t m_nHoldVideoTs = 0;   // likewise: the picture that waits for its sound
    int64_t m_tmAwaitSince = 0;   // TimerProc: when it began to wait for the sound
    // The sound's epoch: PlayThread counts it up in MeetTheSoundAgain, every frame queued
    // carries it, and the sound path drops frames of an earlier one; the timeline names
    // the device's frames of the epoch it was restarted with.
    std::atomic<int32_t> m_nSoundEpoch{0};
    int32_t m_nPlayedEpoch = 0;   // the sound path's: the epoch of the buffers it queues
    bool m_bMeetSound = false;    // PlayThread: the next picture waits for its sound
    bool m_bSoundQueued = false;  // PlayThread: the recording has sound in the ring
    int32_t m_nPacedSpeed = 1;    // PlayThread: the speed the reader saw last
    // The open device, for the pacing and the pause: published by AudioThread once it is
    // open, withdrawn by StopAudio before it closes the device.
    std::atomic<platform::WaveOut*> m_pSoundDevice{nullptr};
    std::mutex m_csSoundHold;  // the hold flags and the device's pause together
    int32_t m_nSoundHolds = 0;
    std::atomic<int32_t> m_bRedrawWanted{0};  // RedrawPicture -> PlayThread
    // AudioThread: when the first frame it queued is heard by the device's first take, on
    // the pacing clock (0 until then), for the diagnostic line and the tests (the hold
    // asks the device itself, SoundDueFor); m_bSoundStartKnown once it can tell no more
    // (the sound started, or it never will).
    std::atomic<int64_t> m_tmSoundHeard{0};
    std::atomic<int32_t> m_bSoundStartKnown{0};
    // Which recorded time each queued wave buffer carries: written by the thread that
    // queues them, read by PlayThread to follow the sound.
    SoundTimeline m_SoundTimeline{kAudioPcmSize / 4};
    int32_t m_nFollowCarryUs = 0;   // PlayThread: slow corrections below a millisecond
    bool m_bAwaitSound = false;     // PlayThread: the first picture waits for the sound
    int32_t m_nReadAheadJumps = 0;  // PlayThread: m_nJumpCount when it read ahead
    // PlayThread: the payload buffers of the records it reads (ReadPacket) and is done
    // with, kept for the next ones.
    format::RecordBuffers m_RecordBuffers;

    // --- video section (decoder, converter, converted picture) ---------------------
    // Made by H264_Init on the user-interface thread before any worker starts, used only
    // by the video path on PlayThread (the decoder's frame threads are the library's own,
    // behind its calls), released by Close (ReleaseVideo) after the workers ended.
    struct CodecContextDeleter {
        void operator()(AVCodecContext* p) const;
    };
    struct SwsContextDeleter {
        void operator()(SwsContext* p) const;
    };
    struct PacketDeleter {
        void operator()(AVPacket* p) const;
    };
    struct FrameDeleter {
        void operator()(AVFrame* p) const;
    };
    struct AvFreeDeleter {
        void operator()(uint8_t* p) const;
    };
    struct BufferPoolDeleter {
        void operator()(AVBufferPool* p) const;
    };
    const AVCodec* m_pCodec = nullptr;  // the library's H.264 decoder; never released
    // Frame threads H264_Init opens the decoder with: 1 or less none, 0 (the default) as
    // many as the cores give when Play sets it up, none when H264_Init is called alone.
    // With n threads the decoder gives each picture back n - 1 records after its own:
    // PlayThread feeds it that many video records ahead of the one it paces.
    int32_t m_nDecodeThreads = 0;
    // With m_nDecodeThreads 0 at Play: one thread while the pictures' pixels times the speed
    // stay within m_nOneThreadPixels (frame threads cost more CPU for the same pictures),
    // m_nDecodeThreads above that; the decoder changes at the next key frame.
    bool m_bAdaptDecodeThreads = false;
    int64_t m_nOneThreadPixels = int64_t{1920} * 1088;  // 1080p at normal speed
    int32_t m_nOpenThreads = 0;                         // the threads m_pCodecCtx was opened with
    std::unique_ptr<AVCodecContext, CodecContextDeleter> m_pCodecCtx;
    // Converts decoded pictures to m_nWidth x m_nHeight BGR24; rebuilt when a picture's
    // size or pixel format differs from what it was made for.
    std::unique_ptr<SwsContext, SwsContextDeleter> m_pSwsCtx;
    struct ConverterSource {
        int32_t width = 0, height = 0, format = -1;
        friend bool operator==(const ConverterSource&, const ConverterSource&) = default;
    } m_SwsSource;  // the pictures m_pSwsCtx was made for
    // Pictures of the recording's own size are converted in bands on several threads;
    // m_pSwsCtx converts the others (and all of them where bands cannot be had).
    BandConverter m_Bands;
    platform::BandWorkers m_Workers;  // the threads that convert and stretch in bands
    ConverterSource m_BandSource;     // the pictures m_Bands was last built for
    // Refers to a payload only during its hand-over to a decoder (SendPacket), which takes
    // it in a buffer of m_pPacketPool: each buffer goes back to the pool when the decoder
    // lets go of it. PlayThread (the pool itself is safe from the decoder's threads).
    std::unique_ptr<AVPacket, PacketDeleter> m_Packet;
    std::unique_ptr<AVBufferPool, BufferPoolDeleter> m_pPacketPool;
    size_t m_nPacketPoolSize = 0;  // bytes in each of its buffers
    // The latest decoded picture; m_bFramePending while it has not been shown.
    std::unique_ptr<AVFrame, FrameDeleter> m_pFrame;
    std::unique_ptr<AVFrame, FrameDeleter> m_pNextFrame;  // receives from the decoder
    bool m_bFramePending = false;
    // The picture on screen, kept for RedrawPicture (PlayThread).
    std::unique_ptr<AVFrame, FrameDeleter> m_pShownFrame;
    // Pictures the decoder gave back and the pacing has not taken yet, oldest first, each
    // with its record's sequence number in pts.
    static constexpr size_t kDecodedSlots = 8;
    std::array<std::unique_ptr<AVFrame, FrameDeleter>, kDecodedSlots> m_Decoded;
    size_t m_nDecodedFirst = 0, m_nDecodedCount = 0;
    int32_t m_nDecoderDelay = 0;  // video records the decoder holds before giving one back
    // PlayThread: sequence numbers of the video records sent to the decoder and paced (the
    // same records in the same order), and how many of the records read ahead were sent.
    int64_t m_nFedSeq = 0, m_nPacedSeq = 0;
    int32_t m_nFedAhead = 0;
    bool m_bDecoderDrained = false;                      // nothing sent since the last drain
    std::unique_ptr<AVFrame, FrameDeleter> m_pFrameRGB;  // describes m_pRGBBuffer
    // The last converted picture: m_nHeight rows of Stride24(m_nWidth) bytes, top row
    // first; read by the snapshot on PlayThread.
    std::unique_ptr<uint8_t, AvFreeDeleter> m_pRGBBuffer;

    // --- looking closely (Inspect.cpp) --------------------------------------------------
    // Asked by the user-interface thread: one inspection (what + target), taken by
    // PlayThread; m_nRequest goes from kNone to a request only while it is kNone.
    std::atomic<int64_t> m_nRequest{0};
    // Where continuing goes after an inspection: the picture after the one inspected.
    std::atomic<int32_t> m_nContinueFromTs{0};
    // The picture on screen (written by the presenter, read by the window's info line).
    std::atomic<int32_t> m_nShownTs{-1};
    std::atomic<int32_t> m_bShownKey{0};
    std::atomic<int32_t> m_nShownNumber{0};
    // The inspected picture on screen (in m_StepCache), for a redraw. PlayThread only.
    const AVFrame* m_pInspectShown = nullptr;
    // Every video record of the recording, in file order (the display order of the
    // camera's streams, which have no reordered pictures): made on the first inspection.
    struct PictureEntry {
        int64_t offset = 0;  // of its record header
        int32_t timestamp = 0;
        bool key = false;
    };
    std::vector<PictureEntry> m_Pictures;
    bool m_bPicturesMade = false;
    // The inspected picture's index in m_Pictures (-1: not inspecting), written by PlayThread,
    // read by Resume once the reader waits again.
    std::atomic<int32_t> m_nInspectAt{-1};
    format::FilePtr m_pStepFile;
    std::unique_ptr<AVCodecContext, CodecContextDeleter> m_pStepCodec;
    int32_t m_nStepDecodedTo = -1;  // the last index the step decoder was given
    // Decoded pictures of the group being looked at, each with its index in pts; at most
    // kStepCacheBytes of pictures (the farthest from the one shown goes first).
    std::vector<std::unique_ptr<AVFrame, FrameDeleter>> m_StepCache;
    size_t m_nStepCacheMax = 0;
    // An exact jump: pictures before m_nShowFromTs are decoded and passed over, and their
    // sound too. m_nJumpShowFromTs is set with the jump under m_cs; PlayThread takes it when
    // it sees the jump.
    int32_t m_nJumpShowFromTs = INT32_MIN;
    int32_t m_nShowFromTs = INT32_MIN;
    std::unique_ptr<SwsContext, SwsContextDeleter> m_pSmoothCtx;  // the smooth scaler
    std::unique_ptr<uint8_t, AvFreeDeleter> m_pSmoothBuffer;      // its BGRA target
    size_t m_nSmoothBufferSize = 0;

    // --- sound section (wave output, AAC decoder) ------------------------------------
    // AudioThread sets these up and hands them to WaveOutThread with its first notice;
    // StopAudio releases them once both threads have ended.
    struct AacDecoderCloser {
        void operator()(NeAACDecHandle decoder) const { NeAACDecClose(decoder); }
    };
    platform::Thread m_hWaveOutThread;
    platform::ThreadId m_dwWaveOutThreadId = 0;  // its queue gets the device's notices
    // The device and its two buffers, made by AudioThread (or taken over from the
    // recording before), released by StopAudio or handed on at a continuing end.
    std::unique_ptr<SoundOutput> m_pOutput;
    // Set before Play (AdoptSound): the recording before's device, still playing its last
    // sound; AudioThread queues this recording's behind it instead of opening one.
    std::unique_ptr<SoundOutput> m_pAdoptedSound;
    // Set at a continuing end (HandOverSound, PlayThread), taken by the window after
    // Close (TakeHandedSound): this recording's device for the next one.
    std::unique_ptr<SoundOutput> m_pHandedSound;
    std::unique_ptr<void, AacDecoderCloser> m_hAacDecoder;
    NeAACDecFrameInfo m_AacFrameInfo{};
    unsigned long m_nAacSampleRate = 0;  // as NeAACDecInit reported; the output ignores it
    uint8_t m_nAacChannels = 0;          // likewise
    uint8_t m_bAacInit = 0;              // never cleared: one decoder set-up per engine

private:
    PlayerWindow& m_window;

    void WakeReader();
    void ApplySoundHoldsLocked();  // m_csSoundHold held
    // Play has run and neither Stop (at the end of the records) nor Close has come.
    bool Running() const;
    void ShowTotalTime();
    void KillTimerIfAny();
    void ReleaseVideo();  // video section: releases decoder, converter and picture
    // Clock and reader thread (PlayThread and TimerProc).
    void OnTimerTick(int64_t now);
    // Paces and shows one video record; false when the thread must end with threadResult.
    // `fed`: the decoder has the record already (it was sent ahead).
    bool PaceVideoRecord(const format::RecordData& rec, bool fed,
                         std::deque<format::RecordData>& ahead, bool& endAhead,
                         int32_t& soundReadTo, int& threadResult);
    // `extra`: video records beyond the decoder's delay to send as well.
    void FeedDecoderAhead(std::deque<format::RecordData>& ahead, bool& endAhead,
                          int32_t& soundReadTo, int32_t extra = 0);
    // Reads the next record to read ahead, under m_cs; kJumped (nothing read) when a jump
    // came since the records ahead were read.
    enum class ReadAhead { kRecord, kEnd, kJumped };
    ReadAhead ReadAheadRecord(format::RecordData& rec);
    bool JumpPending();
    static bool SoundWaitsAhead(const std::deque<format::RecordData>& ahead);
    void DropReadAhead(std::deque<format::RecordData>& ahead, int32_t& soundReadTo, bool& endAhead);
    int32_t NextInterval(int32_t timestamp);
    bool TakeDueRelease(int32_t interval);
    // Sound sync (Pacing.cpp): reading ahead for the sound, the first picture's hold, and
    // each later picture's interval at speed 1 following the device.
    bool ReadAheadForSound(std::deque<format::RecordData>& ahead);
    bool JumpedSinceReadAhead();
    bool RingFull();
    bool KeepSoundLead(std::deque<format::RecordData>& ahead, int32_t& soundReadTo);
    bool StartHeld(int64_t now);
    int32_t FollowTheSound(int32_t timestamp, int32_t interval);
    bool SoundDueFor(int32_t timestamp, int64_t& dueMs);
    bool SoundDueNow(int32_t timestamp, int64_t& dueMs);
    bool SoundTimeNow(const platform::WaveOut& device, const platform::WavePosition& p,
                      int64_t& soundTs) const;
    void MeetOnContinue();
    bool DevicePlaying(const platform::WavePosition& p, int latencyMs);
    int64_t m_tmTakeSeen = 0;     // TimerProc: the latest take DevicePlaying saw
    int64_t m_tmTakingSince = 0;  // TimerProc: the first take since the last gap
    // Waits for the release of the picture being paced; a wake without it redraws the
    // picture on screen when asked. False when the thread must end with threadResult.
    bool WaitForRelease(int& threadResult);
    void NoteSpeed();
    void RedrawShownPicture();
    void QueueAudioRecord(const format::RecordData& rec);
    int EndOfRecords();
    // PlayThread, at an end the next recording follows: the sound path stops, the device
    // plays on up to the time after the last picture and goes into m_pHandedSound.
    void HandOverSound();
    void FillBitmapInfo();
    // Video path: converts and draws one decoded picture; false when it was passed over.
    bool PresentFrame(const AVFrame& frame);
    bool PresentSmooth(const AVFrame& frame, platform::Rect source, const platform::Rect& target,
                       platform::CanvasTarget& canvas);
    bool MatchConverter(const AVFrame& frame);
    // The decoder's side of the pacing: records in with their sequence numbers, pictures
    // out into m_Decoded, the latest up to a record into m_pFrame.
    void SendToDecoder(const uint8_t* pData, int nLen, int64_t seq, int32_t timestamp);
    // One payload to a decoder in a buffer of the packet pool; avcodec_send_packet's result.
    int SendPacket(AVCodecContext& codec, const uint8_t* pData, int nLen, int64_t pts, int64_t dts);
    AVBufferRef* PacketBuffer(size_t length);
    void ReceiveDecoded();
    void TakeDecodedUpTo(int64_t seq);
    AVFrame* PopOldestDecoded();
    void DrainDecoder();
    void FlushDecoder();
    // While a picture waits for its sound (the first one, the first after a jump): the
    // converters are made for the next picture decoded, so that drawing it when it is due
    // takes no longer than drawing any other (making them takes milliseconds at 1080p).
    void MakeReadyToPresent();
    void MatchBands(const AVFrame& frame);
    void ShowInitFailure(int step);
    // Snapshot of the picture just drawn (ShowFrame's last step): 0 when the day's folder
    // could not be made, else 1.
    int TakeSnapshot();
    // The picture at its own size into the snapshot's buffer.
    void ConvertForSnapshot(const AVFrame& frame);
    void ShowSnapshotBox(const char* text);
    void WaitForThread(platform::Thread& thread);
    int SkipTo(int64_t target);

    // Looking closely (Inspect.cpp), on PlayThread.
    enum class Inspect : int32_t { kNone, kForward, kBackward, kFirst, kLast, kExact };
    int Request(Inspect what, int64_t targetMs = 0);
    // What a woken reader does while its picture waits: an inspection asked for, and a
    // snapshot asked for while looking closely (of the picture on screen).
    void ServeRequests();
    void ServeInspection(Inspect what, int64_t targetMs);
    bool MakePictureTable();
    bool ShowPicture(int32_t index);
    bool DecodePicture(int32_t index);
    AVFrame* CachedPicture(int32_t index);
    AVFrame* FreeCacheFrame(int32_t keep);
    bool OpenStepDecoder();
    void NoteShown(const AVFrame& frame);
    // Jumps the playback to the first picture at or after targetMs, the pictures before it
    // decoded but not shown; the caller holds m_cs.
    int JumpExact(int64_t targetMs);
    // PlayThread: a record before the target of an exact jump, decoded and passed over.
    bool PassOverBeforeTarget(const format::RecordData& rec, bool fed,
                              std::deque<format::RecordData>& ahead, bool& endAhead,
                              int32_t& soundReadTo);
    void ResetInspection();
};

// "%02d:%02d:%02d" of seconds / 3600, seconds % 3600 / 60, seconds % 3600 % 60.
std::string FormatPosition(int seconds);
