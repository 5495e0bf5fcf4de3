// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/counting/CountedNew.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<bool> g_counting{false};
std::atomic<long> g_calls{0};
// Plain variables suffice here: each thread reads and writes only its own pair.
thread_local bool t_counting = false;
thread_local long t_calls = 0;
}  // namespace

namespace counted {

void CountNewEverywhere(bool on) {
    // Reset before the flag goes up, so that no call counted under the new flag is wiped. Turning
    // off keeps the total for reading.
    if (on) g_calls = 0;
    g_counting = on;
}
long NewCallsEverywhere() {
    return g_calls;
}
void CountNewOnThisThread(bool on) {
    if (on) t_calls = 0;
    t_counting = on;
}
long NewCallsOnThisThread() {
    return t_calls;
}

}  // namespace counted

void* operator new(std::size_t size) {
    if (g_counting) ++g_calls;
    if (t_counting) ++t_calls;
    // malloc(0) may return null, which would be taken for exhausted memory; new must give a
    // pointer even for size 0.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    // Counted once, in the operator called here.
    return operator new(size);
}
// Not inlined: the compiler would pair free with new at the call sites and warn.
[[gnu::noinline]] void operator delete(void* p) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
