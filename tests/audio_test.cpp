// SPDX-License-Identifier: GPL-2.0-or-later
// The sound path: AAC frames from the ring, decoded and played through the wave output.
// What was played is captured with SDL's disk driver and measured: the tone's pitch, the
// length, the silence at speeds above 1, and a clean stop.

#include "engine/Audio.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <vector>

#include "engine/CorePlay.h"
#include "format/Recording.h"
#include "platform/Sync.h"
#include "support/EngineDriver.h"
#include "support/FakeWindow.h"
#include "support/Fixtures.h"
#include "support/HeardSound.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/SoundPipe.h"
#include "support/TempDir.h"
#include "tools/lib/RawRecording.h"

namespace {

const std::string kStarved = "WWWWWWWWWWWWW\n";
constexpr int kFramesPerBuffer = kAudioPcmSize / 4;  // stereo 16-bit frames per wave buffer

// Waits for a condition that a working player reaches well within the limit; the limit
// only keeps a broken one from hanging the test.
bool Eventually(const std::function<bool()>& condition, int limitMs = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        platform::SleepMs(5);
    }
    return true;
}

// Sends the sound to a file: what the device played, byte for byte.
void CaptureSoundTo(const std::string& path) {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
}

uintmax_t FileSize(const std::string& path) {
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
}

std::vector<int16_t> ReadPcm(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<int16_t>(uint8_t(bytes[2 * i]) | uint8_t(bytes[2 * i + 1]) << 8);
    }
    return samples;
}

// The played sound, with the device's silence taken out: before the first buffer, after
// the last, and in any gap where the device ran dry (runs of exact zeros far longer than a
// tone ever has).
struct Played {
    size_t frames = 0;          // stereo frames of sound
    double toneHz = 0;          // from the longest stretch without a gap
    bool channelsEqual = true;  // left and right carry the same samples
    bool anySound = false;
};

Played Measure(const std::vector<int16_t>& stereo, int rate) {
    constexpr size_t kGapFrames = 64;
    const size_t frameCount = stereo.size() / 2;
    const auto silent = [&](size_t f) { return stereo[2 * f] == 0 && stereo[2 * f + 1] == 0; };
    std::vector<std::pair<size_t, size_t>> stretches;  // [first, end) of sound
    std::optional<size_t> first;
    size_t lastSound = 0;
    for (size_t f = 0; f < frameCount; ++f) {
        if (silent(f)) continue;
        if (first && f - lastSound > kGapFrames) {
            stretches.emplace_back(*first, lastSound + 1);
            first.reset();
        }
        if (!first) first = f;
        lastSound = f;
    }
    if (first) stretches.emplace_back(*first, lastSound + 1);

    Played played;
    std::pair<size_t, size_t> longest{0, 0};
    for (const auto& s : stretches) {
        played.frames += s.second - s.first;
        if (s.second - s.first > longest.second - longest.first) longest = s;
        for (size_t f = s.first; f < s.second; ++f) {
            played.channelsEqual &= stereo[2 * f] == stereo[2 * f + 1];
        }
    }
    played.anySound = played.frames > 0;
    // Rising zero crossings over the middle of the longest stretch (its ends are where the
    // encoder's ramp and padding are).
    const size_t length = longest.second - longest.first;
    const size_t from = longest.first + length / 10, to = longest.second - length / 10;
    size_t firstCrossing = 0, last = 0, crossings = 0;
    for (size_t f = from + 1; f < to; ++f) {
        if (stereo[2 * (f - 1)] < 0 && stereo[2 * f] >= 0) {
            if (crossings == 0) firstCrossing = f;
            last = f;
            ++crossings;
        }
    }
    if (crossings > 1) played.toneHz = double(crossings - 1) * rate / double(last - firstCrossing);
    return played;
}

std::vector<std::vector<uint8_t>> AudioPayloads(const std::string& path) {
    std::vector<std::vector<uint8_t>> frames;
    const format::FilePtr file = format::OpenRecording(path);
    if (!file) return frames;
    format::ReadFileHeader(file.get());
    while (true) {
        format::RecordData rec;
        const format::ReadResult result = format::ReadRecord(file.get(), rec);
        if (result == format::ReadResult::End) break;
        if (result == format::ReadResult::Record && rec.nTag == format::kAudioTag) {
            frames.emplace_back(rec.pData.get(), rec.pData.get() + rec.nLen);
        }
    }
    return frames;
}

fixtures::RecordingOptions Tone(int rate, int channels, double seconds) {
    fixtures::RecordingOptions options;
    options.width = 160;
    options.height = 120;
    options.seconds = seconds;
    options.sampleRate = rate;
    options.channels = channels;
    options.toneHz = 1000;
    return options;
}

// The sound path on its own: the test stands in for the reader thread and fills the ring
// in order, waiting for a free slot where the reader would drop the frame.
class SoundPath {
public:
    explicit SoundPath(uint16_t sampleRate) : m_engine(m_window) {
        m_engine.m_nSampleRate = sampleRate;
        for (AudioSlot& slot : m_engine.m_AudioSlots) {
            slot.pData = std::make_unique<uint8_t[]>(kAudioSlotSize);
        }
    }
    ~SoundPath() { m_engine.Close(); }

    bool Start() {
        return m_engine.m_hAudioThread.Start([e = &m_engine] { return CorePlay::AudioThread(e); });
    }

    // Hands one frame to the sound path; beforeHandOver may change the slot first.
    bool Feed(const std::vector<uint8_t>& frame,
              const std::function<void(AudioSlot&)>& beforeHandOver = {}) {
        AudioSlot& slot = m_engine.m_AudioSlots[m_engine.m_nAudioWrite];
        if (!Eventually([&] { return slot.bFull == 0; })) return false;
        std::memcpy(slot.pData.get(), frame.data(), frame.size());
        slot.nLen = static_cast<int32_t>(frame.size());
        if (beforeHandOver) beforeHandOver(slot);
        slot.bFull = 1;
        m_engine.m_nAudioWrite = (m_engine.m_nAudioWrite + 1) % kAudioSlotCount;
        return true;
    }

    // After the last frame: waits until the ring is empty and a buffer came back to find
    // nothing, so at most one is still queued, then until the capture has grown well past
    // that buffer (the disk driver writes through a stdio buffer).
    bool PlayOut(LogCapture& log, const std::string& capture) {
        const auto ringEmpty = [&] {
            return std::all_of(m_engine.m_AudioSlots.begin(), m_engine.m_AudioSlots.end(),
                               [](const AudioSlot& s) { return s.bFull == 0; });
        };
        if (!Eventually(ringEmpty)) return false;
        const int starvedBefore = log.Count(kStarved);
        if (!Eventually([&] { return log.Count(kStarved) > starvedBefore; })) return false;
        const uintmax_t size = FileSize(capture);
        return Eventually([&] { return FileSize(capture) >= size + 6 * kAudioPcmSize; });
    }

    CorePlay& Engine() { return m_engine; }

private:
    FakeWindow m_window;
    CorePlay m_engine;
};

void ExpectNothingLeft(CorePlay& engine) {
    EXPECT_FALSE(engine.m_hAudioThread.Started());
    EXPECT_FALSE(engine.m_hWaveOutThread.Started());
    EXPECT_EQ(engine.m_pOutput, nullptr) << "the device and its buffers";
    EXPECT_EQ(engine.m_hAacDecoder, nullptr);
    for (const AudioSlot& slot : engine.m_AudioSlots) EXPECT_EQ(slot.pData, nullptr);
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u) << "a sound device is still open";
}

// --- samples -------------------------------------------------------------------------

TEST(WriteStereoPcm, WidensMonoKeepsStereoAndNeverPassesOneBuffer) {
    const int16_t mono[3] = {1, -2, 0x1234};
    uint8_t out[kAudioPcmSize + 8] = {};
    ASSERT_EQ(WriteStereoPcm(mono, 3, 1, out), 12);
    const uint8_t widened[12] = {1, 0, 1, 0, 0xFE, 0xFF, 0xFE, 0xFF, 0x34, 0x12, 0x34, 0x12};
    EXPECT_EQ(std::memcmp(out, widened, 12), 0);

    const int16_t stereo[4] = {5, 6, 7, 8};
    ASSERT_EQ(WriteStereoPcm(stereo, 4, 2, out), 8);
    const uint8_t copied[8] = {5, 0, 6, 0, 7, 0, 8, 0};
    EXPECT_EQ(std::memcmp(out, copied, 8), 0);

    const int16_t six[12] = {1, 2, 3, 4, 5, 6, 11, 12, 13, 14, 15, 16};
    ASSERT_EQ(WriteStereoPcm(six, 12, 6, out), 8);
    const uint8_t firstTwo[8] = {1, 0, 2, 0, 11, 0, 12, 0};
    EXPECT_EQ(std::memcmp(out, firstTwo, 8), 0);

    // Twice a buffer's worth (as an upsampled stream would give) is cut to one buffer.
    std::vector<int16_t> large(4 * kFramesPerBuffer, 0x0101);
    std::memset(out, 0xEE, sizeof out);
    EXPECT_EQ(WriteStereoPcm(large.data(), large.size(), 2, out), kAudioPcmSize);
    EXPECT_EQ(out[kAudioPcmSize], 0xEE);
    EXPECT_EQ(WriteStereoPcm(mono, 3, 0, out), 0);
}

// --- playing a recording's sound -----------------------------------------------------

struct ToneCase {
    int rate;
    int channels;
};

class TonePlayback : public ::testing::TestWithParam<ToneCase> {};

TEST_P(TonePlayback, PlaysAtTheTonesPitchForTheRecordingsLength) {
    const ToneCase c = GetParam();
    const fixtures::Recording* rec = fixtures::MakeRecording(Tone(c.rate, c.channels, 1.5));
    ASSERT_TRUE(rec);
    const auto frames = AudioPayloads(rec->path);
    ASSERT_GE(frames.size(), 8u);

    TempDir dir;
    const std::string capture = dir.File("played.raw");
    CaptureSoundTo(capture);
    LogCapture log;
    {
        SoundPath sound(static_cast<uint16_t>(c.rate));
        ASSERT_TRUE(sound.Start());
        for (const auto& frame : frames) ASSERT_TRUE(sound.Feed(frame));
        ASSERT_TRUE(sound.PlayOut(log, capture));
        EXPECT_EQ(sound.Engine().m_hAudioThread.ExitCode(), 1);
    }
    const Played played = Measure(ReadPcm(capture), c.rate);
    EXPECT_NEAR(played.toneHz, 1000.0, 20.0);
    // Every frame plays as one buffer of 1024 sample frames at the header's rate.
    EXPECT_NEAR(double(played.frames), double(frames.size() * kFramesPerBuffer), kFramesPerBuffer);
    EXPECT_TRUE(played.channelsEqual);
}

INSTANTIATE_TEST_SUITE_P(Rates, TonePlayback,
                         ::testing::Values(ToneCase{8000, 1}, ToneCase{8000, 2}, ToneCase{16000, 1},
                                           ToneCase{16000, 2}),
                         [](const auto& info) {
                             return std::to_string(info.param.rate) +
                                    (info.param.channels == 1 ? "Mono" : "Stereo");
                         });

class BeepPlayback : public ::testing::TestWithParam<int> {};

// The decoder keeps half of each frame for the next one, and gives no samples for the very
// first frame: every frame is decoded once, in order, priming too. A first frame decoded
// again would play the first beep a buffer early (128 ms at 8 kHz), ahead of its picture.
// The beeps, one at the start of every second, are heard a second apart from the first
// one on, as FFmpeg's decoding of the same sound has them.
TEST_P(BeepPlayback, EveryBeepIsHeardWhereFfmpegHasItFromTheFirstOn) {
    const int rate = GetParam();
    fixtures::RecordingOptions options = Tone(rate, 1, 3.5);
    options.flashAndBeep = true;
    const fixtures::Recording* rec = fixtures::MakeRecording(options);
    ASSERT_TRUE(rec);
    const auto decoded = fixtures::DecodeAudioToS16(rec->aacPath, rate, 1);
    ASSERT_TRUE(decoded);
    const std::vector<size_t> expected = heard::Onsets(*decoded, 1, rate);
    ASSERT_GE(expected.size(), 3u);
    const auto frames = AudioPayloads(rec->path);

    TempDir dir;
    const std::string capture = dir.File("played.raw");
    CaptureSoundTo(capture);
    LogCapture log;
    {
        SoundPath sound(static_cast<uint16_t>(rate));
        ASSERT_TRUE(sound.Start());
        for (const auto& frame : frames) ASSERT_TRUE(sound.Feed(frame));
        ASSERT_TRUE(sound.PlayOut(log, capture));
    }
    const std::vector<size_t> played = heard::Onsets(ReadPcm(capture), 2, rate);
    ASSERT_EQ(played.size(), expected.size());
    for (size_t i = 1; i < played.size(); ++i) {
        EXPECT_NEAR(double(played[i] - played[0]), double(expected[i] - expected[0]), 2.0)
            << "beep " << i << " against the first";
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, BeepPlayback, ::testing::Values(8000, 16000));

TEST(SoundPath, ACorruptFrameCopiesNothingAndPlaybackGoesOn) {
    const fixtures::Recording* rec = fixtures::MakeRecording(Tone(8000, 1, 1.5));
    ASSERT_TRUE(rec);
    const auto frames = AudioPayloads(rec->path);
    ASSERT_GE(frames.size(), 8u);
    constexpr size_t kCorrupt = 5;

    TempDir dir;
    const std::string capture = dir.File("played.raw");
    CaptureSoundTo(capture);
    LogCapture log;
    // The corrupt frame's slot carries a marker in its PCM area: if the failed decode
    // copies nothing, exactly the marker is played in its place.
    std::vector<uint8_t> marker(kAudioPcmSize);
    for (size_t i = 0; i < marker.size(); ++i) marker[i] = static_cast<uint8_t>(0x40 + i % 61);
    {
        SoundPath sound(8000);
        ASSERT_TRUE(sound.Start());
        for (size_t i = 0; i < frames.size(); ++i) {
            std::vector<uint8_t> frame = frames[i];
            if (i != kCorrupt) {
                ASSERT_TRUE(sound.Feed(frame));
                continue;
            }
            for (size_t b = 7; b < frame.size(); ++b) frame[b] ^= 0x5A;  // keep the ADTS header
            ASSERT_TRUE(sound.Feed(frame, [&](AudioSlot& slot) {
                std::memcpy(slot.pData.get() + kAudioPcmOffset, marker.data(), marker.size());
            }));
        }
        ASSERT_TRUE(sound.PlayOut(log, capture));
    }
    const std::vector<int16_t> pcm = ReadPcm(capture);
    std::vector<uint8_t> bytes(pcm.size() * 2);
    std::memcpy(bytes.data(), pcm.data(), bytes.size());
    const auto at = std::search(bytes.begin(), bytes.end(), marker.begin(), marker.end());
    ASSERT_NE(at, bytes.end()) << "the corrupt frame's buffer is not the untouched PCM area";
    EXPECT_EQ(std::search(at + 1, bytes.end(), marker.begin(), marker.end()), bytes.end());
    const size_t after = size_t(at - bytes.begin() + kAudioPcmSize) / 2;  // in samples
    const Played rest = Measure(std::vector<int16_t>(pcm.begin() + after, pcm.end()), 8000);
    EXPECT_NEAR(rest.toneHz, 1000.0, 20.0) << "the frames after the corrupt one play on";
    EXPECT_NEAR(double(rest.frames), double((frames.size() - kCorrupt - 1) * kFramesPerBuffer),
                kFramesPerBuffer);
}

TEST(SoundPath, StopBeforeTheFirstFrameEndsBothThreadsAtOnce) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    // Each round stops a little later: before the wave thread runs, while it enters its
    // loop, while the audio thread waits for a frame.
    for (int delayMs : {0, 0, 1, 2, 5, 20}) {
        LogCapture log;
        SoundPath sound(8000);
        ASSERT_TRUE(sound.Start());
        platform::SleepMs(delayMs);
        EXPECT_EQ(sound.Engine().StopAudio(), 1);
        EXPECT_EQ(log.Lines(), (std::vector<std::string>{"WAIT_OBJECT_0\n", "audio quit\n"}));
        ExpectNothingLeft(sound.Engine());
        log.Clear();
        EXPECT_EQ(sound.Engine().StopAudio(), 1);
        EXPECT_EQ(log.Lines(), std::vector<std::string>{"audio quit\n"}) << "a second stop";
    }
}

// An ADTS header with a sampling-frequency index that does not exist: the decoder's
// set-up rejects it.
const std::vector<uint8_t> kRejectedFrame = {0xFF, 0xF1, 0x7C, 0x40, 0x20, 0x1F, 0xFC, 0,
                                             0,    0,    0,    0,    0,    0,    0};

TEST(SoundPath, FramesTheDecoderRejectsAreSkippedUntilOneStartsIt) {
    const fixtures::Recording* rec = fixtures::MakeRecording(Tone(8000, 1, 1.5));
    ASSERT_TRUE(rec);
    const auto frames = AudioPayloads(rec->path);
    ASSERT_GE(frames.size(), 8u);
    for (const int rejected : {1, kAudioSetUpFrames - 1}) {
        SCOPED_TRACE(rejected);
        TempDir dir;
        const std::string capture = dir.File("played.raw");
        CaptureSoundTo(capture);
        LogCapture log;
        {
            SoundPath sound(8000);
            ASSERT_TRUE(sound.Start());
            for (int i = 0; i < rejected; ++i) ASSERT_TRUE(sound.Feed(kRejectedFrame));
            for (const auto& frame : frames) ASSERT_TRUE(sound.Feed(frame));
            ASSERT_TRUE(sound.PlayOut(log, capture));
            EXPECT_EQ(sound.Engine().m_hAudioThread.ExitCode(), 1);
            EXPECT_EQ(sound.Engine().m_bAacInit, 1);
        }
        EXPECT_EQ(log.Count("NeAACDecInit failed\n"), rejected);
        const Played played = Measure(ReadPcm(capture), 8000);
        EXPECT_NEAR(played.toneHz, 1000.0, 20.0);
        EXPECT_NEAR(double(played.frames), double(frames.size() * kFramesPerBuffer),
                    kFramesPerBuffer)
            << "the rejected frames play nothing, every other frame one buffer";
    }
}

TEST(SoundPath, AsManyRejectedFramesAsTheBoundLeaveTheSoundOff) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    LogCapture log;
    SoundPath sound(8000);
    ASSERT_TRUE(sound.Start());
    for (int i = 0; i < kAudioSetUpFrames; ++i) ASSERT_TRUE(sound.Feed(kRejectedFrame));
    ASSERT_TRUE(Eventually([&] { return sound.Engine().m_hAudioThread.ExitCode() == 0; }));
    EXPECT_EQ(log.Count("NeAACDecInit failed\n"), kAudioSetUpFrames);
    EXPECT_TRUE(!sound.Engine().m_pOutput || !sound.Engine().m_pOutput->device);
    EXPECT_EQ(sound.Engine().m_bAacInit, 0);
    EXPECT_EQ(sound.Engine().StopAudio(), 1);
    ExpectNothingLeft(sound.Engine());
}

TEST(SoundPath, ADeviceThatCannotOpenLeavesTheSoundOffUntilStop) {
    const fixtures::Recording* rec = fixtures::MakeRecording(Tone(8000, 1, 1.5));
    ASSERT_TRUE(rec);
    const auto frames = AudioPayloads(rec->path);
    ASSERT_GE(frames.size(), 2u);
    const struct {
        const char* driver;
        uint16_t rate;
        bool waveThread;  // started and waiting in its loop until the stop
    } cases[] = {
        {"no-such-driver", 8000, true},  // no device
        {"dummy", 0, false},             // a rate no AAC stream has: nothing is started
    };
    for (const auto& c : cases) {
        setenv("SDL_AUDIODRIVER", c.driver, 1);
        LogCapture log;
        SoundPath sound(c.rate);
        ASSERT_TRUE(sound.Start());
        ASSERT_TRUE(sound.Feed(frames[0]));
        ASSERT_TRUE(sound.Feed(frames[1]));
        ASSERT_TRUE(Eventually([&] { return sound.Engine().m_hAudioThread.ExitCode() == 0; }))
            << c.driver;
        EXPECT_EQ(sound.Engine().m_hWaveOutThread.Started(), c.waveThread) << c.driver;
        EXPECT_EQ(sound.Engine().StopAudio(), 1);
        EXPECT_EQ(log.Lines(), (std::vector<std::string>{"WAIT_OBJECT_0\n", "audio quit\n"}));
        ExpectNothingLeft(sound.Engine());
    }
}

// --- the whole engine ------------------------------------------------------------------

// A record of a slot's whole size is the largest the reader keeps; one byte more is
// dropped. No sound thread runs: the reader alone fills the ring and then waits for the
// video record, which nobody releases.
TEST(AudioRing, TheLargestRecordKeptFillsAWholeSlot) {
    TempDir dir;
    tools::RawRecording raw;
    raw.Header(0, 64, 48, 8000 << 16);
    raw.Record(format::kAudioTag, kAudioSlotSize, 0, -1, 0xA1);
    raw.Record(format::kAudioTag, kAudioSlotSize + 1, 10, -1, 0xA2);
    raw.Record(format::kAudioTag, 1, 20, -1, 0xA3);
    raw.Record(format::kVideoTag, 6, 30);
    const std::string path = dir.File("large-audio.264");
    ASSERT_TRUE(raw.WriteTo(path));
    FakeWindow window;
    CorePlay engine(window);
    engine.m_strFileName = path;
    ASSERT_EQ(engine.Ready_ReadFile(), 1);
    engine.m_hFrameEvent = std::make_unique<platform::AutoResetEvent>();
    platform::Thread reader;
    ASSERT_TRUE(reader.Start([&] { return CorePlay::PlayThread(&engine); }));
    const struct EndReader {  // also when an assertion ends the test early
        CorePlay& engine;
        platform::Thread& reader;
        ~EndReader() {
            engine.m_bQuit = 1;
            engine.m_hFrameEvent->Set();
            reader.Join();
            engine.Close();
        }
    } endReader{engine, reader};
    ASSERT_TRUE(
        Eventually([&] { return window.Locked([&] { return window.curTimeTexts.size(); }); }));

    const AudioSlot& whole = engine.m_AudioSlots[0];
    EXPECT_EQ(whole.bFull, 1);
    ASSERT_EQ(whole.nLen, kAudioSlotSize);
    EXPECT_TRUE(std::all_of(whole.pData.get(), whole.pData.get() + kAudioSlotSize,
                            [](uint8_t b) { return b == 0xA1; }));
    EXPECT_EQ(engine.m_AudioSlots[1].nLen, 1) << "the record one byte longer was dropped";
    EXPECT_EQ(engine.m_AudioSlots[1].pData[0], 0xA3);
    EXPECT_EQ(engine.m_AudioSlots[2].bFull, 0);
    EXPECT_EQ(engine.m_nAudioWrite, 2);
}

class EnginePlayback : public ::testing::Test {
protected:
    void Play(const std::string& path) {
        m_engine.m_strFileName = path;
        ASSERT_EQ(m_engine.Play(), 1);
    }
    bool AudioStarted() {
        return Eventually([&] { return m_engine.m_hAudioThread.ExitCode() == 1; });
    }
    bool ReaderEnded() {
        return Eventually(
            [&] { return m_engine.m_hWaitPlayThread.ExitCode() != platform::kStillActive; });
    }

    LogCapture m_log;
    FakeWindow m_window;
    CorePlay m_engine{m_window};
};

// A recording without records ends as soon as the reader starts, possibly before Play has
// started the sound threads: the reader's stop must still find and end them.
TEST_F(EnginePlayback, AnImmediateEndStopsTheSoundThatPlayStarted) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    TempDir dir;
    const std::string path = dir.File("header-only.264");
    ASSERT_TRUE(tools::RawRecording().Header(0, 64, 48, 8000 << 16).WriteTo(path));
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        FakeWindow window;
        CorePlay engine(window);
        engine.m_strFileName = path;
        ASSERT_EQ(engine.Play(), 1);
        ASSERT_TRUE(Eventually(
            [&] { return engine.m_hWaitPlayThread.ExitCode() != platform::kStillActive; }));
        EXPECT_FALSE(engine.m_hAudioThread.Started()) << "the sound was started after its stop";
        EXPECT_FALSE(engine.m_hWaveOutThread.Started());
        EXPECT_EQ(engine.Close(), 1);
        if (HasFailure()) break;
    }
    EXPECT_EQ(m_log.Count("WAIT_TIMEOUT\n"), 0);
}

// Tells a reader that has stopped from one that is slow: a picture that waits after a
// continue goes once the device has played up to it (within seconds, whatever the number
// of presses) or once its hold has run out (after 300 ticks, whatever the time taken).
// Stalled only when the reader has read no picture for far longer than both.
class StallWatch {
public:
    StallWatch(int maxPresses, std::chrono::seconds maxTime)
        : m_maxPresses(maxPresses), m_maxTime(maxTime) {}

    // Called once a press with the pictures read so far.
    bool Stalled(int picturesRead) {
        const auto now = std::chrono::steady_clock::now();
        if (picturesRead != m_picturesRead) {
            m_picturesRead = picturesRead;
            m_presses = 0;
            m_since = now;
        }
        return ++m_presses > m_maxPresses && now - m_since > m_maxTime;
    }
    int Presses() const { return m_presses; }

private:
    const int m_maxPresses;
    const std::chrono::seconds m_maxTime;
    int m_picturesRead = -1;
    int m_presses = 0;
    std::chrono::steady_clock::time_point m_since;
};

// Pressed again and again up to the end, Pause and Resume meet the sound threads decoding
// from the ring and the end of the recording freeing it: they must find every buffer
// either whole or gone (the sanitizer trees see any overlap).
TEST(PauseAndTheEnd, PausingUpToTheEndNeverTouchesAFreedRing) {
    const fixtures::Recording* rec = fixtures::MakeRecording(Tone(16000, 2, 0.5));
    ASSERT_TRUE(rec);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    constexpr int kPressesPerTick = 4;
    LogCapture quiet;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        quiet.Clear();  // two lines a press
        EngineDriver d(rec->path);
        ASSERT_TRUE(d.Start());
        // A hold runs out after 3 s of ticks: 1,200 presses.
        StallWatch watch(10'000, std::chrono::seconds(30));
        for (int i = 0; !d.ReaderEnded(); ++i) {
            ASSERT_FALSE(watch.Stalled(d.VideoRecordsRead()))
                << "no picture read in " << watch.Presses() << " presses: " << d.VideoRecordsRead()
                << " read, the picture's hold " << d.engine.m_nStartHold << ", released "
                << d.engine.m_bFrameReleased;
            d.engine.Pause();
            d.engine.Resume();
            if (i % kPressesPerTick != 0) continue;
            g_fakeNowMs += kTimerPeriodMs;  // the recording moves on a tick at a time
            platform::TickManualTimers();
        }
        d.engine.Pause();
        EXPECT_EQ(d.engine.m_hWaitPlayThread.ExitCode(), 0) << "the end of the records";
    }
}

// A pause pressed as a recording starts, before the timer thread has started its timer,
// holds the playback all the same (it once found no timer to stop, and the recording
// played on under a window that showed it paused); continue then plays it to its end.
TEST(PauseAndTheEnd, APauseBeforeTheTimerStartsHoldsThePlayback) {
    const fixtures::Recording* rec = fixtures::MakeRecording(Tone(16000, 1, 0.5));
    ASSERT_TRUE(rec);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    LogCapture quiet;
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        EngineDriver d(rec->path);
        d.engine.m_bFrameReleased = 1;  // as Start does, for WaitPrepared
        ASSERT_EQ(d.engine.Play(), 1);
        d.engine.Pause();  // mostly before the timer thread has run
        ASSERT_TRUE(Eventually(
            [&] { return d.engine.m_hTimerThread.ExitCode() != platform::kStillActive; }));
        EXPECT_EQ(d.engine.m_Timer, 0) << "a timer runs under a paused window";
        d.engine.Resume();
        EXPECT_NE(d.engine.m_Timer, 0);
        d.RunToEnd();
        EXPECT_EQ(d.engine.m_hWaitPlayThread.ExitCode(), 0) << "the end of the records";
    }
}

// Counts the forks of this process while it lives, and those made by another thread than
// the one that made it.
class ForkCount {
public:
    ForkCount() : m_thread(pthread_self()) {
        static const int registered = pthread_atfork(&ForkCount::BeforeFork, nullptr, nullptr);
        (void)registered;
        s_current = this;
    }
    ~ForkCount() { s_current = nullptr; }
    ForkCount(const ForkCount&) = delete;
    ForkCount& operator=(const ForkCount&) = delete;

    int Forks() const { return m_forks; }
    int ForksElsewhere() const { return m_elsewhere; }

private:
    static void BeforeFork() {
        ForkCount* const count = s_current;
        if (!count) return;
        ++count->m_forks;
        if (!pthread_equal(pthread_self(), count->m_thread)) ++count->m_elsewhere;
    }

    static inline std::atomic<ForkCount*> s_current{nullptr};
    const pthread_t m_thread;
    std::atomic<int> m_forks{0}, m_elsewhere{0};
};

// SDL's first start in a process looks for the session bus, and with none (here: an X
// display and no bus) forks to have one started. Made by the sound thread while the reader
// and the user-interface thread allocate, that fork's child could stop for good on an
// allocator lock under the sanitizers, and the sound thread with it, and the reader's end
// and Close after it. Play makes that start itself, before the sound threads exist.
TEST(SoundStart, SdlsFirstStartForksOnlyOnTheThreadThatPlays) {
    const fixtures::Recording* rec = fixtures::MakeRecording(Tone(8000, 1, 1.5));
    ASSERT_TRUE(rec);
    TempDir runtime;  // no bus in it
    const ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
    const ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    const ScopedEnv runtimeDir("XDG_RUNTIME_DIR", runtime.Path().string());
    const ScopedEnv display("DISPLAY", ":65000");  // none there: no bus is really started
    LogCapture quiet;
    const ForkCount forks;
    FakeWindow window;
    CorePlay engine(window);
    engine.m_strFileName = rec->path;
    ASSERT_EQ(engine.Play(), 1);
    EXPECT_TRUE(
        Eventually([&] { return engine.m_hAudioThread.ExitCode() != platform::kStillActive; }));
    EXPECT_EQ(engine.Close(), 1);
    if (forks.Forks() == 0) GTEST_SKIP() << "SDL had started before in this process";
    EXPECT_EQ(forks.ForksElsewhere(), 0) << "of " << forks.Forks() << " forks";
}

// A header rate below AAC's lowest (7350 Hz) plays no sound: the device is never opened
// (at a few hertz it would take seconds per chunk, and as long to close). The 16-bit
// header field cannot pass AAC's highest (96000 Hz).
TEST(HeaderRate, RatesOutsideAacsRangePlayNoSound) {
    const fixtures::Recording* rec = fixtures::MakeRecording(Tone(8000, 1, 1.5));
    ASSERT_TRUE(rec);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    const struct {
        uint16_t rate;
        bool sound;
    } cases[] = {{1, false}, {63, false}, {7349, false}, {7350, true}, {65535, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        TempDir dir;
        const std::string path = dir.File("rate.264");
        std::filesystem::copy_file(rec->path, path);
        {
            std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
            file.seekp(14);  // the high half of header word 3
            file.put(static_cast<char>(c.rate & 0xFF)).put(static_cast<char>(c.rate >> 8));
        }
        LogCapture log;
        FakeWindow window;
        CorePlay engine(window);
        engine.m_strFileName = path;
        ASSERT_EQ(engine.Play(), 1);
        ASSERT_EQ(engine.m_nSampleRate, c.rate);
        ASSERT_TRUE(
            Eventually([&] { return engine.m_hAudioThread.ExitCode() != platform::kStillActive; }));
        EXPECT_EQ(engine.m_hAudioThread.ExitCode(), c.sound ? 1 : 0);
        EXPECT_EQ(engine.m_pOutput && engine.m_pOutput->device, c.sound);
        EXPECT_EQ(engine.Close(), 1);
        EXPECT_EQ(log.Count("WAIT_TIMEOUT\n"), 0);
        ExpectNothingLeft(engine);
    }
}

TEST_F(EnginePlayback, AboveSpeedOneNoSoundIsQueued) {
    const fixtures::Recording* rec = fixtures::MakeRecording(Tone(8000, 1, 1.5));
    ASSERT_TRUE(rec);
    TempDir dir;
    const std::string capture = dir.File("played.raw");
    CaptureSoundTo(capture);
    m_engine.m_SpeedFlag = 2;
    Play(rec->path);
    ASSERT_TRUE(ReaderEnded());
    EXPECT_EQ(m_engine.m_hWaitPlayThread.ExitCode(), 0) << "the end of the records";
    EXPECT_EQ(m_log.Count("audio quit\n"), 1);
    EXPECT_EQ(m_engine.Close(), 1);
    EXPECT_FALSE(Measure(ReadPcm(capture), 8000).anySound);
    EXPECT_EQ(FileSize(capture), 0u) << "the device was never opened";
    EXPECT_EQ(m_log.Count("WAIT_TIMEOUT\n"), 0);
    ExpectNothingLeft(m_engine);
}

TEST_F(EnginePlayback, ASpeedChangeStarvesTheSoundUntilSpeedOne) {
    const fixtures::Recording* rec = fixtures::MakeRecording(Tone(8000, 2, 4));
    ASSERT_TRUE(rec);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    Play(rec->path);
    ASSERT_TRUE(AudioStarted());
    m_engine.m_SpeedFlag = 3;
    // What is in the ring plays out; then nothing more arrives.
    ASSERT_TRUE(Eventually([&] { return m_log.Count(kStarved) >= 5; }));
    const int starved = m_log.Count(kStarved);
    ASSERT_TRUE(Eventually([&] { return m_log.Count(kStarved) >= starved + 5; }))
        << "the sound path keeps starving at speed 3";
    EXPECT_EQ(m_engine.Close(), 1);
    EXPECT_EQ(m_log.Count("WAIT_TIMEOUT\n"), 0);
    ExpectNothingLeft(m_engine);
}

TEST_F(EnginePlayback, StopMidPlayLeavesNoThreadAndNoDevice) {
    const fixtures::Recording* rec = fixtures::MakeRecording(Tone(16000, 2, 3));
    ASSERT_TRUE(rec);
    TempDir dir;
    const std::string capture = dir.File("played.raw");
    CaptureSoundTo(capture);
    Play(rec->path);
    ASSERT_TRUE(AudioStarted());
    // Some sound has reached the device.
    ASSERT_TRUE(Eventually([&] { return FileSize(capture) >= 4 * kAudioPcmSize; }));
    EXPECT_EQ(m_engine.Close(), 1);
    EXPECT_EQ(m_log.Count("audio quit\n"), 1);
    EXPECT_EQ(m_log.Count("WAIT_TIMEOUT\n"), 0);
    ExpectNothingLeft(m_engine);
    EXPECT_NEAR(Measure(ReadPcm(capture), 16000).toneHz, 1000.0, 20.0);
    EXPECT_EQ(m_engine.Close(), 1) << "a second close finds nothing to release";
}

// The device goes away while the sound plays (the disk driver's pipe hangs up): the wave
// thread says so and ends by itself, the pictures play on to the end, and the stop finds
// the lost device and closes it like any other.
TEST_F(EnginePlayback, ADeviceThatGoesAwayEndsTheWaveThreadAndThePicturesPlayOn) {
    const fixtures::Recording* rec = fixtures::MakeRecording(Tone(16000, 2, 4));
    ASSERT_TRUE(rec);
    TempDir dir;
    SoundPipe pipe(dir.File("device"));
    ASSERT_TRUE(pipe.Listening());
    CaptureSoundTo(pipe.Path());
    Play(rec->path);
    ASSERT_TRUE(AudioStarted());
    ASSERT_TRUE(Eventually([&] { return pipe.SoundBytes() >= 4 * kAudioPcmSize; }));
    pipe.HangUp();

    ASSERT_TRUE(Eventually([&] { return m_log.Count("sound device lost\n") > 0; }));
    ASSERT_TRUE(Eventually(
        [&] { return m_engine.m_hWaveOutThread.ExitCode() != platform::kStillActive; }, 1000));
    EXPECT_EQ(m_engine.m_hWaveOutThread.ExitCode(), 1);
    EXPECT_EQ(m_engine.m_hWaitPlayThread.ExitCode(), platform::kStillActive)
        << "the pictures still play";
    ASSERT_TRUE(ReaderEnded());
    EXPECT_EQ(m_engine.m_hWaitPlayThread.ExitCode(), 0) << "the reader reached the end";
    EXPECT_EQ(m_window.Locked([&] { return m_window.curTimeTexts.size(); }),
              rec->VideoRecords().size() + 1)
        << "every picture was shown, then the display was reset";
    EXPECT_EQ(m_engine.Close(), 1);
    EXPECT_EQ(m_log.Count("sound device lost\n"), 1);
    EXPECT_EQ(m_log.Count("WAIT_TIMEOUT\n"), 0);
    ExpectNothingLeft(m_engine);
}

TEST_F(EnginePlayback, PicturesGoOnWhenTheDecoderRejectsTheFirstFrame) {
    const fixtures::Recording* rec = fixtures::MakeRecording(Tone(8000, 1, 1.5));
    ASSERT_TRUE(rec);
    TempDir dir;
    const std::string path = dir.File("bad-first-audio.264");
    std::filesystem::copy_file(rec->path, path);
    const auto audio = rec->AudioRecords();
    ASSERT_FALSE(audio.empty());
    {
        // The first audio frame's ADTS header gets a sampling-frequency index of 15.
        std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
        file.seekp(audio.front().nOffset + format::kRecordHeaderSize + 2);
        file.put(static_cast<char>(0x7C));
    }
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    Play(path);
    ASSERT_TRUE(ReaderEnded());
    EXPECT_EQ(m_engine.m_hWaitPlayThread.ExitCode(), 0) << "the reader reached the end";
    EXPECT_EQ(m_log.Count("NeAACDecInit failed\n"), 1);
    EXPECT_EQ(m_engine.m_hAudioThread.ExitCode(), 1) << "the sound starts with the next frame";
    EXPECT_EQ(m_engine.Close(), 1);
    ExpectNothingLeft(m_engine);
    const auto boxes = m_window.Locked([&] { return m_window.boxes; });
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "播放完毕");
    EXPECT_EQ(m_window.Locked([&] { return m_window.curTimeTexts.size(); }),
              rec->VideoRecords().size() + 1)
        << "every picture was shown, then the display was reset";
}

// The window of a set: at its end a recording is followed by the next one.
class SetWindow : public FakeWindow {
public:
    bool ContinueAfterEnd() override { return true; }
};

// A set's hand-over in the engine, heard through the disk driver: the recording's device
// goes on to the next one's engine with the buffers it still holds, and the next one's tone
// follows the first one's with no more quiet between them than it begins with (its
// encoder's lead-in) and a frame. A next recording at another rate gets a device of its own.
TEST(SoundHandOver, TheDeviceGoesOnToTheNextRecordingAtItsRate) {
    struct Case {
        int nextRate;
        bool handedOn;
    };
    for (const Case c : {Case{16000, true}, Case{8000, false}}) {
        SCOPED_TRACE(c.nextRate);
        const fixtures::Recording* first = fixtures::MakeRecording(Tone(16000, 1, 1.0));
        const fixtures::Recording* next = fixtures::MakeRecording(Tone(c.nextRate, 1, 1.0));
        ASSERT_TRUE(first && next);
        TempDir dir;
        const std::string capture = dir.File("played.raw");
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", capture.c_str(), 1);
        LogCapture quiet;

        SetWindow window;
        CorePlay before(window);
        before.m_strFileName = first->path;
        ASSERT_EQ(before.Play(), 1);
        ASSERT_TRUE(Eventually(
            [&] { return before.m_hWaitPlayThread.ExitCode() != platform::kStillActive; }));
        EXPECT_TRUE(window.boxes.empty()) << "no end box: the next one follows";
        EXPECT_EQ(before.Close(), 1);
        std::unique_ptr<SoundOutput> sound = before.TakeHandedSound();
        ASSERT_TRUE(sound && sound->device);
        const platform::WaveOut* device = sound->device.get();
        EXPECT_EQ(before.TakeHandedSound(), nullptr) << "handed once";

        FakeWindow nextWindow;
        CorePlay after(nextWindow);
        after.m_strFileName = next->path;
        after.AdoptSound(std::move(sound));
        ASSERT_EQ(after.Play(), 1);
        ASSERT_TRUE(Eventually([&] { return after.m_pSoundDevice != nullptr; }));
        EXPECT_EQ(after.m_pSoundDevice == device, c.handedOn);
        ASSERT_TRUE(Eventually(
            [&] { return after.m_hWaitPlayThread.ExitCode() != platform::kStillActive; }));
        EXPECT_EQ(after.Close(), 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        if (!c.handedOn) continue;

        const std::vector<int16_t> played = heard::ReadS16(capture);
        size_t loud = 0;
        for (size_t i = 0; i < played.size(); i += 2) loud += std::abs(int(played[i])) >= 300;
        // One recording alone gives less than a second (its end is cut at its stop).
        EXPECT_GE(double(loud) / 16000, 1.5) << "both tones were played, on one device";
        const size_t own = heard::LeadingQuietFrames(next->aacPath, 16000);
        for (const heard::Quiet& q : heard::QuietRuns(played, 2, 80))
            EXPECT_LE(q.frames, own + size_t(kAudioPcmSize / 4)) << "a break at frame " << q.from;
    }
}

}  // namespace
