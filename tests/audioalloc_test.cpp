// SPDX-License-Identifier: GPL-2.0-or-later
// While the sound plays, the sound path allocates nothing: operator new is counted on every
// thread of the process (the wave thread, the device's thread, the feeding test thread)
// over a stretch of steady playback. (SDL's and FAAD2's own C allocations are not seen.)

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/CorePlay.h"
#include "format/Recording.h"
#include "platform/Sync.h"
#include "support/FakeWindow.h"
#include "support/Fixtures.h"
#include "support/counting/CountedNew.h"

namespace {

TEST(AudioAllocations, PlayingAllocatesNothing) {
    fixtures::RecordingOptions options;
    options.width = 160;
    options.height = 120;
    options.seconds = 3;
    options.sampleRate = 16000;
    options.channels = 2;
    const fixtures::Recording* rec = fixtures::MakeRecording(options);
    ASSERT_TRUE(rec);
    std::vector<std::vector<uint8_t>> frames;
    {
        const format::FilePtr file = format::OpenRecording(rec->path);
        ASSERT_TRUE(file);
        format::ReadFileHeader(file.get());
        format::RecordData record;
        for (format::ReadResult r;
             (r = format::ReadRecord(file.get(), record)) != format::ReadResult::End;) {
            if (r == format::ReadResult::Record && record.nTag == format::kAudioTag)
                frames.emplace_back(record.pData.get(), record.pData.get() + record.nLen);
        }
    }
    ASSERT_GE(frames.size(), 45u);

    setenv("SDL_AUDIODRIVER", "dummy", 1);
    FakeWindow window;
    CorePlay engine(window);
    engine.m_nSampleRate = 16000;
    for (AudioSlot& slot : engine.m_AudioSlots) {
        slot.pData = std::make_unique<uint8_t[]>(kAudioSlotSize);
    }
    ASSERT_TRUE(engine.m_hAudioThread.Start([e = &engine] { return CorePlay::AudioThread(e); }));

    // The test feeds the ring as the reader thread would, waiting for free slots.
    constexpr size_t kWarmUp = 20;  // both buffers queued and a few round trips made
    for (size_t i = 0; i < frames.size(); ++i) {
        if (i == kWarmUp) {
            ASSERT_EQ(engine.m_hAudioThread.ExitCode(), 1) << "the sound did not start";
            counted::CountNewEverywhere(true);
        }
        AudioSlot& slot = engine.m_AudioSlots[engine.m_nAudioWrite];
        while (slot.bFull != 0) platform::SleepMs(2);
        std::memcpy(slot.pData.get(), frames[i].data(), frames[i].size());
        slot.nLen = static_cast<int32_t>(frames[i].size());
        slot.bFull = 1;
        engine.m_nAudioWrite = (engine.m_nAudioWrite + 1) % kAudioSlotCount;
    }
    // Let the ring drain to half while still counting.
    while (
        engine.m_AudioSlots[(engine.m_nAudioWrite + kAudioSlotCount / 2) % kAudioSlotCount].bFull !=
        0)
        platform::SleepMs(2);
    counted::CountNewEverywhere(false);
    EXPECT_EQ(counted::NewCallsEverywhere(), 0);
    engine.Close();
}

}  // namespace
