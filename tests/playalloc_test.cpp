// SPDX-License-Identifier: GPL-2.0-or-later
// Steady playback allocates no block per record: the reader reads into payload buffers it
// keeps, and the decoder references the payloads it is sent instead of copying each into a
// new block of its size. Counted over a stretch of real-time playback with sound, on every
// thread of the process: operator new (in every tree), and in the plain tree every call to
// the C allocator's entry points, the libraries' too (support/counting).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/CorePlay.h"
#include "engine/NullWindow.h"
#include "engine/StillPicture.h"
#include "platform/Clock.h"
#include "support/EngineDriver.h"
#include "support/Fixtures.h"
#include "support/counting/CountedAllocations.h"
#include "support/counting/CountedNew.h"

namespace {

// The pictures the reader has gone through, counted where it sets the position label.
class CountingWindow : public NullWindow {
public:
    using NullWindow::NullWindow;
    void SetCurTimeText(const std::string&) override { ++pictures; }
    std::atomic<long> pictures{0};
};

struct Counts {
    long pictures = 0;
    long newCalls = 0;
    counted::Allocations c;  // the C allocator's, where it is counted
};

// Plays the recording for warm-up + counted seconds of real time and counts over the
// second part.
Counts PlayAndCount(const std::string& path, int threads, int speed, int warmUpMs, int countMs) {
    HeadlessCanvas canvas(640, 480, {0, 0, 640, 480});
    CountingWindow window(&canvas);
    Counts counts;
    {
        CorePlay engine(window);
        engine.m_strFileName = path;
        engine.m_nDecodeThreads = threads;
        engine.m_SpeedFlag = speed;
        EXPECT_EQ(engine.Play(), 1);
        platform::SleepMs(warmUpMs);
        const long pictures = window.pictures;
        const counted::Allocations before = counted::Now();
        counted::CountNewEverywhere(true);
        platform::SleepMs(countMs);
        counted::CountNewEverywhere(false);
        const counted::Allocations after = counted::Now();
        counts.pictures = window.pictures - pictures;
        counts.newCalls = counted::NewCallsEverywhere();
        counts.c = {after.calls - before.calls, after.bytes - before.bytes,
                    after.largeCalls - before.largeCalls};
        engine.Close();
    }
    return counts;
}

// Pictures of 640x480 with texture: every payload is larger than a small block.
const fixtures::Recording* TexturedRecording() {
    fixtures::RecordingOptions options;
    options.width = 640;
    options.height = 480;
    options.seconds = 12;
    options.videoSource = "testsrc2";
    options.sampleRate = 16000;
    return fixtures::MakeRecording(options);
}

// One decoder thread and frame threads (whose threads hold the payloads a while), at normal
// speed with the sound, and at five times without it.
struct Case {
    int threads, speed;
};
constexpr Case kCases[] = {{1, 1}, {3, 1}, {1, 5}};

TEST(PlayAllocations, ReadingAndDecodingTakeNoBlockPerRecord) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    const fixtures::Recording* rec = TexturedRecording();
    ASSERT_TRUE(rec);
    size_t smallest = SIZE_MAX;
    for (const auto& r : rec->VideoRecords()) smallest = std::min(smallest, size_t(r.nLength));
    // Each payload would be a block of its size: the large-block count sees every one.
    ASSERT_GE(smallest, counted::kLargeBlock);
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.threads << " decoder threads, speed " << c.speed);
        const Counts counts = PlayAndCount(rec->path, c.threads, c.speed, 1000, 1500);
        // The reader's first second filled the kept buffers; a few pictures at the least
        // went by in the counted one, whatever the load.
        ASSERT_GE(counts.pictures, 5);
        std::printf(
            "%d threads, %dx: %ld pictures, %ld operator new, %llu allocations "
            "(%llu of 4 KiB or more)\n",
            c.threads, c.speed, counts.pictures, counts.newCalls,
            static_cast<unsigned long long>(counts.c.calls),
            static_cast<unsigned long long>(counts.c.largeCalls));
        // Before: one operator new per record read (a video record's and a sound record's
        // payload, 1.3 per picture at 1x); the reader's loop allocates nothing else.
        EXPECT_LT(counts.newCalls, counts.pictures / 4 + 2) << counts.pictures << " pictures";
        if (!counted::Counting()) continue;
        // Before: two blocks of a payload's size per picture, the record's and the decoder's
        // copy. The decoder's own blocks per picture are small (its pictures come from its
        // pools).
        EXPECT_LT(counts.c.largeCalls, uint64_t(counts.pictures / 4 + 2))
            << counts.pictures << " pictures, " << counts.c.calls << " allocations in all";
    }
    if (!counted::Counting())
        std::printf("(the C allocator's own blocks are not counted under the sanitizers)\n");
}

// The slider's pictures: key pictures decoded one after another by one decoder, each read
// into the same record, as the slider's worker reads them.
TEST(PlayAllocations, KeyPicturesOneAfterAnotherTakeNoBlockEach) {
    const fixtures::Recording* rec = TexturedRecording();
    ASSERT_TRUE(rec);
    const auto keys = rec->KeyFrames();
    ASSERT_GE(keys.size(), 10u);
    const format::FilePtr file = format::OpenRecording(rec->path);
    ASSERT_TRUE(file);
    engine::StillDecoder decoder;
    engine::StillPicture picture;
    format::RecordData record;
    const auto decode = [&](const tools::WrittenRecord& key) {
        return engine::ReadVideoRecordAt(file.get(), key.nOffset, record) &&
               decoder.Decode(record.pData.get(), size_t(record.nLen), {256, 256},
                              engine::StillFormat::Bgra32, picture);
    };
    // The first pictures set up the decoder's pools and the kept buffers: the largest key
    // picture first.
    const auto largest =
        std::max_element(keys.begin(), keys.end(),
                         [](const auto& a, const auto& b) { return a.nLength < b.nLength; });
    ASSERT_TRUE(decode(*largest));
    ASSERT_TRUE(decode(keys[0]));
    const counted::Allocations before = counted::Now();
    counted::CountNewEverywhere(true);
    for (const auto& key : keys) ASSERT_TRUE(decode(key));
    counted::CountNewEverywhere(false);
    const counted::Allocations after = counted::Now();
    const uint64_t large = after.largeCalls - before.largeCalls;
    std::printf("%zu key pictures: %ld operator new, %llu allocations (%llu of 4 KiB or more)\n",
                keys.size(), counted::NewCallsEverywhere(),
                static_cast<unsigned long long>(after.calls - before.calls),
                static_cast<unsigned long long>(large));
    // Before: a record buffer per picture (operator new), the decoder's copy of it, and the
    // decoder's tables made anew after a flush for every picture: 18 blocks of 4 KiB or more
    // per picture at 640x480, where the decoder itself takes 2.
    EXPECT_LT(counted::NewCallsEverywhere(), long(keys.size() / 4));
    if (counted::Counting()) {
        EXPECT_LT(large, uint64_t(keys.size() * 4));
    }
}

}  // namespace
