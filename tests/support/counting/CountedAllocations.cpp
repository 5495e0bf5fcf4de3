// SPDX-License-Identifier: GPL-2.0-or-later
// The C allocator's entry points, defined in the program so that every library's calls come
// here, counted and passed on to glibc's own allocator under its internal names.

#include "support/counting/CountedAllocations.h"

#include <cerrno>

#if defined(ZENTROP_COUNT_ALLOCATIONS)

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* p);
}

namespace {

// Relaxed: only the totals matter, read between the stretches counted.
uint64_t g_calls = 0;
uint64_t g_bytes = 0;
uint64_t g_largeCalls = 0;

void Count(size_t bytes) {
    __atomic_add_fetch(&g_calls, 1, __ATOMIC_RELAXED);
    __atomic_add_fetch(&g_bytes, bytes, __ATOMIC_RELAXED);
    if (bytes >= counted::kLargeBlock) __atomic_add_fetch(&g_largeCalls, 1, __ATOMIC_RELAXED);
}

bool PowerOfTwo(size_t n) {
    return n != 0 && (n & (n - 1)) == 0;
}

}  // namespace

namespace counted {

bool Counting() {
    return true;
}

Allocations Now() {
    return {__atomic_load_n(&g_calls, __ATOMIC_RELAXED),
            __atomic_load_n(&g_bytes, __ATOMIC_RELAXED),
            __atomic_load_n(&g_largeCalls, __ATOMIC_RELAXED)};
}

}  // namespace counted

extern "C" {

void* malloc(size_t size) {
    Count(size);
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
    Count(count * size);
    return __libc_calloc(count, size);
}

void* realloc(void* p, size_t size) {
    Count(size);
    return __libc_realloc(p, size);
}

void free(void* p) {
    __libc_free(p);
}

void* memalign(size_t alignment, size_t size) {
    Count(size);
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
    Count(size);
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) {
    if (!PowerOfTwo(alignment) || alignment % sizeof(void*) != 0) return EINVAL;
    Count(size);
    void* p = __libc_memalign(alignment, size);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}

void* valloc(size_t size) {
    Count(size);
    return __libc_memalign(4096, size);
}

}  // extern "C"

#else

namespace counted {

bool Counting() {
    return false;
}

Allocations Now() {
    return {};
}

}  // namespace counted

#endif
