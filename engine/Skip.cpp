// SPDX-License-Identifier: GPL-2.0-or-later
// The ten-second jumps of the transport buttons: all their work is on the slider, the
// position label and Jump.

#include <algorithm>
#include <mutex>

#include "engine/CorePlay.h"

namespace {

constexpr int kSkipSec = 10;  // one press of forward or back

}  // namespace

int CorePlay::SkipForward() {
    return SkipTo(int64_t{m_window.SliderPos()} + kSkipSec);
}

int CorePlay::SkipBackward() {
    return SkipTo(int64_t{m_window.SliderPos()} - kSkipSec);
}

// The slider is not moved here: Jump sets it to the second of the key frame it lands on.
int CorePlay::SkipTo(int64_t target) {
    m_nSeekSec = static_cast<int32_t>(std::clamp<int64_t>(target, 0, std::max(m_nTotalSec, 0)));
    m_window.SetCurTimeText(FormatPosition(m_nSeekSec));
    m_window.RedrawCurTime();
    std::lock_guard lock(m_cs);
    Jump(m_nSeekSec);
    return 1;
}
