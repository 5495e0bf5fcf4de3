// SPDX-License-Identifier: GPL-2.0-or-later
// The wave-output device: notices, the buffer life cycle, refused formats, and what reaches
// the sound driver (captured through SDL's disk driver).

#include "platform/WaveOut.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/Clock.h"
#include "platform/Sync.h"
#include "support/SoundPipe.h"
#include "support/TempDir.h"

namespace {

using platform::GetResult;
using platform::Message;
using platform::WaveFormat;
using platform::WaveHeader;
using platform::WaveOut;
using platform::WaveResult;

// Generous: only a hung device takes this long.
constexpr int kNoticeTimeoutMs = 5000;

WaveFormat Stereo16(uint32_t rate) {
    WaveFormat f;
    f.samplesPerSec = rate;
    f.avgBytesPerSec = rate * 4;
    return f;
}

void FillHeader(WaveHeader& h, uint32_t bytes, uint8_t seed) {
    h.data = std::make_unique<uint8_t[]>(bytes);
    for (uint32_t i = 0; i < bytes; ++i) h.data[i] = static_cast<uint8_t>(seed + i * 7 + 1);
    h.bufferLength = bytes;
    h.flags = 0;
}

Message NextNotice() {
    Message msg;
    EXPECT_EQ(platform::GetMessage(msg, kNoticeTimeoutMs), GetResult::Message);
    return msg;
}

class WaveOutTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        m_queue.AttachToCurrentThread();
    }
    void TearDown() override { EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u); }

    std::unique_ptr<WaveOut> Open(uint32_t rate = 8000) {
        std::unique_ptr<WaveOut> device;
        EXPECT_EQ(WaveOut::Open(&device, Stereo16(rate), m_queue.Id(), 77), WaveResult::Ok);
        return device;
    }

    // A device at 16 kHz whose sound SDL's disk driver writes into capture; its open notice
    // taken.
    std::unique_ptr<WaveOut> OpenOnDisk(const std::string& capture) {
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", capture.c_str(), 1);
        std::unique_ptr<WaveOut> device = Open(16000);
        if (device) {
            EXPECT_EQ(NextNotice().id, platform::kWaveOpenNotice);
        }
        return device;
    }

    platform::MessageQueue m_queue;
};

TEST_F(WaveOutTest, NoticesCarryTheDeviceAndEachHeaderInOrder) {
    std::unique_ptr<WaveOut> device = Open();
    ASSERT_TRUE(device);
    EXPECT_EQ(device->Instance(), 77u);
    const auto deviceParam = reinterpret_cast<uintptr_t>(device.get());
    Message msg = NextNotice();
    EXPECT_EQ(msg.id, platform::kWaveOpenNotice);
    EXPECT_EQ(msg.wParam, deviceParam);

    WaveHeader headers[2];
    for (int i = 0; i < 2; ++i) {
        FillHeader(headers[i], 400, uint8_t(i));  // 100 frames, 12.5 ms at 8000 Hz
        ASSERT_EQ(device->Prepare(headers[i]), WaveResult::Ok);
        EXPECT_TRUE(headers[i].flags & platform::kWaveHeaderPrepared);
        ASSERT_EQ(device->Write(headers[i]), WaveResult::Ok);
    }
    for (WaveHeader& header : headers) {
        msg = NextNotice();
        EXPECT_EQ(msg.id, platform::kWaveDoneNotice);
        EXPECT_EQ(msg.wParam, deviceParam);
        EXPECT_EQ(msg.lParam, reinterpret_cast<uintptr_t>(&header));
        EXPECT_TRUE(header.flags & platform::kWaveHeaderDone);
        EXPECT_FALSE(header.flags & platform::kWaveHeaderInQueue);
        EXPECT_EQ(device->Unprepare(header), WaveResult::Ok);
        EXPECT_FALSE(header.flags & platform::kWaveHeaderPrepared);
    }

    // A returned header can go round again, as the player's two buffers do.
    ASSERT_EQ(device->Prepare(headers[0]), WaveResult::Ok);
    ASSERT_EQ(device->Write(headers[0]), WaveResult::Ok);
    msg = NextNotice();
    EXPECT_EQ(msg.lParam, reinterpret_cast<uintptr_t>(&headers[0]));

    EXPECT_EQ(device->Close(), WaveResult::Ok);
    msg = NextNotice();
    EXPECT_EQ(msg.id, platform::kWaveCloseNotice);
    EXPECT_EQ(msg.wParam, deviceParam);
    EXPECT_EQ(device->Write(headers[0]), WaveResult::Closed);
    EXPECT_EQ(device->Close(), WaveResult::Closed);
}

TEST_F(WaveOutTest, CloseAnswersStillPlayingUntilResetGivesTheBuffersBack) {
    std::unique_ptr<WaveOut> device = Open();
    ASSERT_TRUE(device);
    EXPECT_EQ(NextNotice().id, platform::kWaveOpenNotice);

    WaveHeader headers[2];
    for (int i = 0; i < 2; ++i) {
        FillHeader(headers[i], 8000 * 4 * 10, 0);  // ten seconds each: still queued below
        ASSERT_EQ(device->Prepare(headers[i]), WaveResult::Ok);
        ASSERT_EQ(device->Write(headers[i]), WaveResult::Ok);
    }
    EXPECT_EQ(device->Write(headers[0]), WaveResult::InvalidParam) << "written twice";
    EXPECT_EQ(device->Unprepare(headers[1]), WaveResult::StillPlaying);
    EXPECT_EQ(device->Close(), WaveResult::StillPlaying);

    EXPECT_EQ(device->Reset(), WaveResult::Ok);
    for (WaveHeader& header : headers) {
        const Message msg = NextNotice();
        EXPECT_EQ(msg.id, platform::kWaveDoneNotice);
        EXPECT_EQ(msg.lParam, reinterpret_cast<uintptr_t>(&header));
        EXPECT_TRUE(header.flags & platform::kWaveHeaderDone);
    }
    EXPECT_EQ(device->Close(), WaveResult::Ok);
    EXPECT_EQ(NextNotice().id, platform::kWaveCloseNotice);
}

TEST_F(WaveOutTest, RefusesWhatItCannotPlay) {
    std::unique_ptr<WaveOut> device = Open();
    ASSERT_TRUE(device);
    WaveHeader empty;
    EXPECT_EQ(device->Prepare(empty), WaveResult::InvalidParam);
    WaveHeader unprepared;
    FillHeader(unprepared, 16, 0);
    EXPECT_EQ(device->Write(unprepared), WaveResult::Unprepared);
    // Dropped while open: the destructor closes without notices.
    device.reset();

    struct Case {
        const char* what;
        void (*change)(WaveFormat&);
    };
    const Case cases[] = {
        {"not PCM", [](WaveFormat& f) { f.formatTag = 3; }},
        {"8 bits", [](WaveFormat& f) { f.bitsPerSample = 8; }},
        {"3 channels", [](WaveFormat& f) { f.channels = 3; }},
        {"block align", [](WaveFormat& f) { f.blockAlign = 2; }},
        {"byte rate", [](WaveFormat& f) { f.avgBytesPerSec = 1; }},
        {"rate 0",
         [](WaveFormat& f) {
             f.samplesPerSec = 0;
             f.avgBytesPerSec = 0;
         }},
    };
    for (const Case& c : cases) {
        WaveFormat format = Stereo16(8000);
        c.change(format);
        std::unique_ptr<WaveOut> refused;
        EXPECT_EQ(WaveOut::Open(&refused, format, m_queue.Id(), 0), WaveResult::BadFormat)
            << c.what;
        EXPECT_FALSE(refused);
    }
    Message msg;
    ASSERT_EQ(platform::GetMessage(msg, 0), GetResult::Message);
    EXPECT_EQ(msg.id, platform::kWaveOpenNotice);
    EXPECT_EQ(platform::GetMessage(msg, 0), GetResult::Timeout)
        << "neither the dropped device nor the refused opens post anything";
}

TEST_F(WaveOutTest, NoDeviceWhenTheDriverIsMissing) {
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    std::unique_ptr<WaveOut> device;
    EXPECT_EQ(WaveOut::Open(&device, Stereo16(8000), m_queue.Id(), 0), WaveResult::NoDevice);
    EXPECT_FALSE(device);
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A header of `bytes` none of which is zero, so that what is played stands out from the
// silence around it.
void FillAudibly(WaveHeader& h, uint32_t bytes, uint8_t seed) {
    FillHeader(h, bytes, seed);
    for (uint32_t b = 0; b < bytes; ++b) h.data[b] |= 1;
}

// What SDL's disk driver wrote into capture: silence, exactly `expected`, then silence.
void ExpectPlayedBetweenSilences(const std::string& capture, const std::vector<uint8_t>& expected) {
    const std::vector<uint8_t> played = ReadFile(capture);
    size_t start = 0;
    while (start < played.size() && played[start] == 0) ++start;
    ASSERT_GE(played.size(), start + expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), played.begin() + start));
    for (size_t i = start + expected.size(); i < played.size(); ++i) {
        ASSERT_EQ(played[i], 0) << "only silence after the last buffer, at " << i;
    }
    EXPECT_EQ(start % 4, 0u) << "silence comes in whole sample frames";
}

TEST_F(WaveOutTest, DiskDriverReceivesExactlyTheWrittenBytesInOrder) {
    TempDir dir;
    const std::string capture = dir.File("played.raw");
    std::unique_ptr<WaveOut> device = OpenOnDisk(capture);
    ASSERT_TRUE(device);

    // Three buffers of odd sizes (not multiples of the device's chunk), none with a zero
    // byte, so the played stream stands out from the silence around it.
    WaveHeader headers[3];
    const uint32_t sizes[3] = {4096, 1236, 2052};
    std::vector<uint8_t> expected;
    for (int i = 0; i < 3; ++i) {
        FillAudibly(headers[i], sizes[i], uint8_t(i * 50));
        expected.insert(expected.end(), headers[i].data.get(), headers[i].data.get() + sizes[i]);
        ASSERT_EQ(device->Prepare(headers[i]), WaveResult::Ok);
        ASSERT_EQ(device->Write(headers[i]), WaveResult::Ok);
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(NextNotice().id, platform::kWaveDoneNotice);
    EXPECT_EQ(device->Close(), WaveResult::Ok);
    device.reset();
    ExpectPlayedBetweenSilences(capture, expected);
}

// Handing a playing device on to the next recording's sound: CutAt ends the sound at a
// frame (the buffers after it come back, the one across it is shortened), Redirect sends the
// notices to the new owner's thread and announces at once its buffers the device does not
// hold. Played: the sound up to the cut, then the new owner's, with nothing between.
TEST_F(WaveOutTest, ACutAndARedirectHandTheDeviceOnWithWhatItHolds) {
    TempDir dir;
    const std::string capture = dir.File("played.raw");
    std::unique_ptr<WaveOut> device = OpenOnDisk(capture);
    ASSERT_TRUE(device);
    ASSERT_EQ(device->Pause(), WaveResult::Ok);  // nothing is taken while the test sets up

    WaveHeader headers[3];  // 1000 frames each
    for (int i = 0; i < 3; ++i) {
        FillAudibly(headers[i], 4000, uint8_t(i * 80));
        ASSERT_EQ(device->Prepare(headers[i]), WaveResult::Ok);
        ASSERT_EQ(device->Write(headers[i]), WaveResult::Ok);
    }
    EXPECT_EQ(device->Position().queuedFrames, 3000u);
    ASSERT_EQ(device->CutAt(1500), WaveResult::Ok);
    EXPECT_EQ(device->Position().queuedFrames, 1500u);
    EXPECT_EQ(headers[1].bufferLength, 2000u) << "ends at the cut";
    Message msg = NextNotice();
    EXPECT_EQ(msg.lParam, reinterpret_cast<uintptr_t>(&headers[2])) << "wholly after it";
    EXPECT_FALSE(headers[2].flags & platform::kWaveHeaderInQueue);
    std::vector<uint8_t> expected(headers[0].data.get(), headers[0].data.get() + 4000);
    expected.insert(expected.end(), headers[1].data.get(), headers[1].data.get() + 2000);

    platform::MessageQueue next;
    next.AttachToCurrentThread();
    ASSERT_EQ(device->Redirect(next.Id(), 88, headers), WaveResult::Ok);
    EXPECT_EQ(device->Instance(), 88u);
    msg = NextNotice();
    EXPECT_EQ(msg.id, platform::kWaveDoneNotice);
    EXPECT_EQ(msg.lParam, reinterpret_cast<uintptr_t>(&headers[2])) << "the one not held";
    FillAudibly(headers[2], 4000, 7);
    expected.insert(expected.end(), headers[2].data.get(), headers[2].data.get() + 4000);
    ASSERT_EQ(device->Prepare(headers[2]), WaveResult::Ok);
    ASSERT_EQ(device->Write(headers[2]), WaveResult::Ok);
    EXPECT_EQ(device->Position().queuedFrames, 2500u);

    ASSERT_EQ(device->Restart(), WaveResult::Ok);
    for (int i = 0; i < 3; ++i) {
        msg = NextNotice();
        EXPECT_EQ(msg.id, platform::kWaveDoneNotice);
        EXPECT_EQ(msg.lParam, reinterpret_cast<uintptr_t>(&headers[i])) << "to the new owner";
    }
    EXPECT_EQ(device->Close(), WaveResult::Ok);
    device.reset();
    ExpectPlayedBetweenSilences(capture, expected);
}

}  // namespace

// The played position counts the frames of written buffers as the device takes them, at
// the device's pace, and not the silence it plays while nothing is queued. The dummy
// driver hands its chunks over at once: no latency of its own.
TEST_F(WaveOutTest, PositionCountsTheFramesTakenAndTheSilentTakes) {
    std::unique_ptr<WaveOut> device = Open(8000);
    ASSERT_TRUE(device);
    EXPECT_EQ(NextNotice().id, platform::kWaveOpenNotice);
    EXPECT_EQ(device->OutputLatencyMs(), 0);
    EXPECT_EQ(device->Position().frames, 0u);
    EXPECT_EQ(device->Position().takenMs, 0);

    WaveHeader headers[2];
    const int64_t before = platform::MonotonicMs();
    for (WaveHeader& header : headers) {
        FillHeader(header, 1024 * 4, 1);  // 128 ms each
        ASSERT_EQ(device->Prepare(header), WaveResult::Ok);
        ASSERT_EQ(device->Write(header), WaveResult::Ok);
    }
    EXPECT_EQ(NextNotice().id, platform::kWaveDoneNotice);
    const platform::WavePosition half = device->Position();
    EXPECT_GE(half.frames, 1024u);
    EXPECT_LT(half.frames, 2048u);
    EXPECT_GE(half.takenMs, before);
    EXPECT_EQ(NextNotice().id, platform::kWaveDoneNotice);
    const platform::WavePosition all = device->Position();
    EXPECT_EQ(all.frames, 2048u);
    // 2048 frames at 8000 Hz take 256 ms; the first chunk goes at once.
    EXPECT_GE(all.takenMs - before, 256 - 2 * 20 - 5);
    // Nothing queued: the device goes on taking silence, which does not count.
    const uint64_t starved = all.starvedTakes;
    platform::SleepMs(100);
    const platform::WavePosition idle = device->Position();
    EXPECT_EQ(idle.frames, 2048u);
    EXPECT_EQ(idle.takenMs, all.takenMs);
    EXPECT_GT(idle.starvedTakes, starved);
    EXPECT_EQ(device->Close(), WaveResult::Ok);
}

// The device goes away while it plays (its driver's writes start failing: the disk driver
// playing into a pipe whose reader hangs up). It says so once, takes nothing more and
// refuses new buffers; Reset gives the queued ones back and Close ends it as usual. The
// next open finds the device again.
TEST_F(WaveOutTest, ADeviceThatGoesAwayTellsOnceAndLetsItsBuffersGo) {
    TempDir dir;
    auto pipe = std::make_unique<SoundPipe>(dir.File("device"));
    ASSERT_TRUE(pipe->Listening());
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", pipe->Path().c_str(), 1);
    std::unique_ptr<WaveOut> device = Open(8000);
    ASSERT_TRUE(device);
    EXPECT_EQ(NextNotice().id, platform::kWaveOpenNotice);

    WaveHeader headers[3];
    for (int i = 0; i < 2; ++i) {
        FillHeader(headers[i], 8000 * 4 * 10, uint8_t(i));  // ten seconds each
        ASSERT_EQ(device->Prepare(headers[i]), WaveResult::Ok);
        ASSERT_EQ(device->Write(headers[i]), WaveResult::Ok);
    }
    // A quarter second of sound has come through: then the device goes.
    const int64_t end = platform::MonotonicMs() + kNoticeTimeoutMs;
    while (pipe->SoundBytes() < 8000 && platform::MonotonicMs() < end) platform::SleepMs(5);
    ASSERT_GE(pipe->SoundBytes(), 8000u);
    pipe->HangUp();

    Message msg = NextNotice();
    EXPECT_EQ(msg.id, platform::kWaveLostNotice);
    EXPECT_EQ(msg.wParam, reinterpret_cast<uintptr_t>(device.get()));
    const platform::WavePosition lost = device->Position();
    EXPECT_TRUE(lost.lost);
    EXPECT_LT(lost.frames, 8000u * 10) << "the first buffer never finished";
    platform::SleepMs(100);  // several of the device's periods
    EXPECT_EQ(device->Position().frames, lost.frames);
    EXPECT_EQ(device->Position().takes, lost.takes);
    EXPECT_EQ(platform::GetMessage(msg, 0), GetResult::Timeout) << "told once, nothing done";

    FillHeader(headers[2], 4096, 3);
    ASSERT_EQ(device->Prepare(headers[2]), WaveResult::Ok);
    EXPECT_EQ(device->Write(headers[2]), WaveResult::Lost);
    EXPECT_FALSE(headers[2].flags & platform::kWaveHeaderInQueue);
    EXPECT_EQ(device->Close(), WaveResult::StillPlaying);
    EXPECT_EQ(device->Reset(), WaveResult::Ok);
    for (int i = 0; i < 2; ++i) {
        msg = NextNotice();
        EXPECT_EQ(msg.id, platform::kWaveDoneNotice);
        EXPECT_EQ(msg.lParam, reinterpret_cast<uintptr_t>(&headers[i]));
    }
    EXPECT_EQ(device->Unprepare(headers[0]), WaveResult::Ok);
    EXPECT_EQ(device->Close(), WaveResult::Ok);
    EXPECT_EQ(NextNotice().id, platform::kWaveCloseNotice);
    device.reset();

    // Plugged in again.
    pipe = std::make_unique<SoundPipe>(dir.File("device"));
    device = Open(8000);
    ASSERT_TRUE(device);
    EXPECT_EQ(NextNotice().id, platform::kWaveOpenNotice);
    ASSERT_EQ(device->Prepare(headers[2]), WaveResult::Ok);
    ASSERT_EQ(device->Write(headers[2]), WaveResult::Ok);
    msg = NextNotice();
    EXPECT_EQ(msg.id, platform::kWaveDoneNotice);
    EXPECT_FALSE(device->Position().lost);
    EXPECT_EQ(device->Position().frames, 1024u);
    EXPECT_EQ(device->Close(), WaveResult::Ok);
}
