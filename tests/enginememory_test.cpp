// SPDX-License-Identifier: GPL-2.0-or-later
// Engines one after another, as a set of recordings plays them: what a closed engine freed
// goes back to the system instead of staying with the allocator's heaps. The heap's own
// counts (mallinfo2) tell blocks in use, free blocks kept, and the bytes the heaps hold.

#include <gtest/gtest.h>
#include <malloc.h>

#include "engine/CorePlay.h"
#include "support/EngineDriver.h"
#include "support/Fixtures.h"
#include "support/Sanitizers.h"

namespace {

#if defined(__SANITIZE_THREAD__)
constexpr bool kOwnAllocator = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kOwnAllocator = true;
#else
constexpr bool kOwnAllocator = false;
#endif
#else
constexpr bool kOwnAllocator = false;
#endif

constexpr int kEngines = 6;
constexpr int kPicturesEach = 20;
// A 720p picture is 1.4 MB and the decoder's frame threads keep several each: kept by the
// heaps, freed pictures come to 16 MB after the second engine and grow from there (25 MB
// after the sixth, on 15 cores). The small blocks the heaps keep between engines come to
// 2 to 6 MB, up and down, however many engines ran.
constexpr size_t kKeptFreeBound = size_t{10} << 20;
constexpr size_t kHeldGrowthBound = size_t{10} << 20;

struct Heap {
    size_t held;  // bytes the heaps hold from the system (the blocks of their own mappings aside)
    size_t keptFree;
};

Heap HeapNow() {
    const struct mallinfo2 info = mallinfo2();
    return {info.arena, info.fordblks};
}

// Plays kPicturesEach pictures of the recording and closes the engine.
void PlayAndClose(const std::string& path) {
    EngineDriver driver(path, 1280, 720);
    ASSERT_TRUE(driver.Start());
    for (int i = 0; i < kPicturesEach; ++i) ASSERT_TRUE(driver.ShowNext());
}

TEST(EngineMemory, EachClosedEngineGivesItsPicturesBack) {
    if (sanitizers::kAddress || kOwnAllocator) GTEST_SKIP() << "the sanitizer's own allocator";
    fixtures::RecordingOptions options;
    options.width = 1280;
    options.height = 720;
    options.seconds = 2;
    const fixtures::Recording* rec = fixtures::MakeRecording(options);
    ASSERT_TRUE(rec);

    PlayAndClose(rec->path);  // the libraries' first use makes what they keep for good
    malloc_trim(0);           // and what they freed since is not counted against them
    const Heap first = HeapNow();
    for (int i = 1; i < kEngines; ++i) {
        PlayAndClose(rec->path);
        const Heap now = HeapNow();
        EXPECT_LE(now.keptFree, kKeptFreeBound) << "after engine " << i + 1;
        EXPECT_LE(now.held, first.held + kHeldGrowthBound) << "after engine " << i + 1;
        std::printf("after engine %d: heaps hold %zu kB, %zu kB of it free\n", i + 1,
                    now.held >> 10, now.keptFree >> 10);
    }
}

}  // namespace
