// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The sizes the window manager may give a resizable top-level window: never below the
// window's minimum, never larger than the screen's work area, and while its frame is
// dragged, never past the work area's edges the dragged sides move towards.

#include "platform/window/Window.h"

namespace platform::window {

struct Host;

// The largest size a drag of the frame area started on window (screen coordinates) may
// reach within workArea; Client gives the work area's size. Never below the window's size
// (a window already past an edge keeps its size) nor below minimum.
Size FrameRoom(const Rect& window, const Rect& workArea, HitArea area, Size minimum);

// The size hints of host's window for its minimum and the work area (a resizable one).
void SetFrameSizeHints(Host& host);
// The size hints of host's window for a press on area: limited to the room of a frame
// drag there, back to the work area's size for any other press. Only for resizable ones.
void LimitFrameSize(Host& host, HitArea area);
// Back to the work area's size once no drag of the frame holds the pointer.
void EndFrameSizeLimit(Host& host);

}  // namespace platform::window
