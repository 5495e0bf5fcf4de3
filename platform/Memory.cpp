// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/Memory.h"

#include <malloc.h>

#include <mutex>

namespace platform {

void KeepLargeBlocksMapped() {
    static std::once_flag once;
    // Setting it at all turns the raising off. The sanitizers' allocators have no such
    // setting and keep their own pools: there it changes nothing.
    std::call_once(once, [] { (void)mallopt(M_MMAP_THRESHOLD, int(kOwnMappingBytes)); });
}

void ReturnFreedMemory() {
    (void)malloc_trim(0);
}

}  // namespace platform
