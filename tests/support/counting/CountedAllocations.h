// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Every allocation of the process counted, the libraries' too (operator new, FFmpeg's
// av_malloc, FAAD2, SDL): the program that links CountedAllocations.cpp defines the C
// allocator's entry points itself and passes them on to glibc's. Plain builds only: in the
// sanitizer trees (which bring allocators of their own) nothing is counted.

#include <cstddef>
#include <cstdint>

namespace counted {

struct Allocations {
    uint64_t calls = 0;       // malloc, calloc, realloc and the aligned ones, by any thread
    uint64_t bytes = 0;       // asked for by those calls
    uint64_t largeCalls = 0;  // those of at least kLargeBlock bytes
};

inline constexpr size_t kLargeBlock = 4096;

// False where nothing is counted.
bool Counting();
Allocations Now();

}  // namespace counted
