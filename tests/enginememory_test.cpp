// SPDX-License-Identifier: GPL-2.0-or-later
// Engines one after another, as a set of recordings plays them: what a closed engine freed
// goes back to the system instead of staying with the allocator's heaps. The heap's own
// counts (mallinfo2) tell blocks in use, free blocks kept, and the bytes the heaps hold.

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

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

constexpr int kRounds = 6;
// What stays free and resident between engines is the small blocks left in partly used
// pages: 0.3 to 3.8 MB, the most on 2 cores under load. Kept, the freed blocks of 30
// engines come to 11 to 15 MB, past 6 MB by the third or fourth engine.
constexpr long kFreeResidentBoundKiB = 6 << 10;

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

// The pages of the heaps resident, in kB: the main heap and the other threads' heaps (each
// a mapping of its own at a multiple of 64 MiB, the most a heap grows to).
long HeapPagesResidentKiB() {
    constexpr unsigned long kHeapAlignment = 64ul << 20;
    std::ifstream smaps("/proc/self/smaps");
    long kiB = 0;
    bool counted = false;
    for (std::string line; std::getline(smaps, line);) {
        unsigned long start = 0, end = 0;
        char name[256] = "";
        if (std::sscanf(line.c_str(), "%lx-%lx %*s %*s %*s %*s %255s", &start, &end, name) >= 2) {
            counted = std::string(name) == "[heap]" || (!*name && start % kHeapAlignment == 0);
        } else if (counted && line.rfind("Rss:", 0) == 0) {
            kiB += std::stol(line.substr(4));
        }
    }
    return kiB;
}

// Free memory the heaps keep resident: their pages less the blocks in use.
long FreeResidentKiB() {
    return HeapPagesResidentKiB() - long(mallinfo2().uordblks >> 10);
}

struct Size {
    int width, height;
};

// Recordings of several sizes in turn, as a camera's folder holds them: each engine's
// threads leave free blocks here and there in their heaps, which later threads of other
// sizes fill only in part. What is free goes back once an engine has closed.
TEST(EngineMemory, TheHeapsKeepNoFreeMemoryResidentAfterAnEngine) {
    if (sanitizers::kAddress || kOwnAllocator) GTEST_SKIP() << "the sanitizer's own allocator";
    const Size sizes[] = {{320, 240}, {1280, 720}, {640, 360}, {960, 544}, {480, 272}};
    std::vector<std::string> paths;
    for (const Size& size : sizes) {
        fixtures::RecordingOptions options;
        options.width = size.width;
        options.height = size.height;
        options.seconds = 2;
        const fixtures::Recording* rec = fixtures::MakeRecording(options);
        ASSERT_TRUE(rec);
        paths.push_back(rec->path);
    }
    for (int round = 1; round <= kRounds; ++round) {
        for (size_t i = 0; i < paths.size(); ++i) {
            PlayAndClose(paths[i]);
            const long kept = FreeResidentKiB();
            std::printf("round %d, %dx%d: %ld kB free resident\n", round, sizes[i].width,
                        sizes[i].height, kept);
            EXPECT_LE(kept, kFreeResidentBoundKiB) << "round " << round << ", " << i;
        }
    }
}

}  // namespace
