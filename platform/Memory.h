// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The heap's treatment of large blocks, for a process that opens and closes decoders
// again and again.
//
// glibc's allocator serves a block above its mapping threshold by a mapping of its own,
// and raises that threshold to the size of every such block freed (up to 32 MiB). After
// the first recording closes, the pictures' buffers of the next ones (megabytes each) come
// from the heaps of the threads that ask for them, one heap per decoder thread, and a freed
// block that is not at a heap's top stays with it: over a run of recordings the process
// keeps some pictures' worth of memory per thread it no longer uses. With the threshold
// fixed, every block above it stays a mapping of its own and goes back to the system when
// it is freed.

#include <cstddef>

namespace platform {

// Blocks from this size on are mappings of their own: the allocator's own starting value,
// no longer raised. Pictures (from about 100 kB at 320 x 240) and the larger record
// payloads are above it.
inline constexpr size_t kOwnMappingBytes = size_t{128} << 10;

// Fixes the threshold at kOwnMappingBytes for the whole process; later calls do nothing.
// Any thread; the engine calls it before it allocates anything.
void KeepLargeBlocksMapped();

// Gives the system back the free memory the heaps keep between their blocks in use. A heap
// returns only what lies at its top by itself, and every thread that allocates gets a heap
// of its own: the threads of each engine leave free blocks here and there in theirs, and
// which ones later threads fill again depends on their sizes, so over many recordings
// (one resolution after another) the pages of free blocks resident grew with the number
// of engines. Any thread; the engine calls it once it has closed, when what it freed is
// free. It takes some milliseconds at most, as it walks the heaps' free blocks.
void ReturnFreedMemory();

}  // namespace platform
