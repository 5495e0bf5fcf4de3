/*
 * Walks the start codes of an H.264 payload until the first slice unit decides the answer.
 */
#include "engine/KeyFrame.h"

bool StartsWithKeyFrame(const uint8_t* p, int n) {
    constexpr int kIdr = 5;
    if (!p) return false;
    for (int i = 0; i + 3 < n; ++i) {
        if (p[i] != 0 || p[i + 1] != 0 || p[i + 2] != 1) continue;
        const int type = p[i + 3] & 0x1F;
        if (type == kIdr) return true;
        if (type >= 1 && type < kIdr) return false;  // another picture's slice
        // With the loop's ++i, the scan resumes just past the unit's header byte.
        i += 3;
    }
    return false;
}
