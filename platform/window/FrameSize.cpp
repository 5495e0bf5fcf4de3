// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/window/FrameSize.h"

#include <SDL.h>

#include <algorithm>

#include "platform/window/System.h"
#include "platform/window/Ui.h"

namespace platform::window {
namespace {

// Works out how large a resizable window may get and hands that to the window manager as size
// hints. A hit area is turned into the sides that move, each axis gets its room from the work
// area, and the result goes out with the host's minimum size. Whether a frame drag's tighter limit
// is in force is kept in the host's frameSizeLimited, which a press sets and the end of the drag
// clears.
struct Sides {
    bool left = false, top = false, right = false, bottom = false;
};

Sides MovingSides(HitArea area) {
    switch (area) {
        case HitArea::ResizeTopLeft:
            return {true, true, false, false};
        case HitArea::ResizeTop:
            return {false, true, false, false};
        case HitArea::ResizeTopRight:
            return {false, true, true, false};
        case HitArea::ResizeRight:
            return {false, false, true, false};
        case HitArea::ResizeBottomRight:
            return {false, false, true, true};
        case HitArea::ResizeBottom:
            return {false, false, false, true};
        case HitArea::ResizeBottomLeft:
            return {true, false, false, true};
        case HitArea::ResizeLeft:
            return {true, false, false, false};
        case HitArea::Client:
        case HitArea::Drag:
            break;
    }
    return {};
}

// Client and Drag move no side, so they get the whole work area as their room.
bool IsFrame(HitArea area) {
    return area != HitArea::Client && area != HitArea::Drag;
}

// The room along one axis: the work area's length, less what lies beyond the side that
// stays where it is when the other one moves.
int32_t Room(int32_t start, int32_t length, int32_t areaStart, int32_t areaLength, bool startMoves,
             bool endMoves) {
    // With a work area from 0 to 1920 and a window at 300, 800 long, moving the end leaves 1920 -
    // 300 = 1620, and moving the start leaves 300 + 800 - 0 = 1100. With neither side moving the
    // room stays 1920.
    int32_t room = areaLength;
    if (endMoves && !startMoves) room = std::min(room, areaStart + areaLength - start);
    if (startMoves && !endMoves) room = std::min(room, start + length - areaStart);
    return room;
}

Rect WorkAreaOf(SDL_Window* window) {
    SDL_Rect usable{};
    // SDL gives a negative index on failure; the first display is used then.
    const int display = std::max(0, SDL_GetWindowDisplayIndex(window));
    if (SDL_GetDisplayUsableBounds(display, &usable) != 0) {
        const Size screen = PrimaryScreenSize();
        return {0, 0, screen.width, screen.height};
    }
    return {usable.x, usable.y, usable.w, usable.h};
}

void Apply(Host& host, HitArea area) {
    Window& root = *host.root;
    const Size room =
        FrameRoom(root.WindowRect(), WorkAreaOf(host.window.get()), area, host.minimumSize);
    SetSizeHints(host.window.get(), host.minimumSize, room);
    host.frameSizeLimited = IsFrame(area);
}

}  // namespace

Size FrameRoom(const Rect& window, const Rect& workArea, HitArea area, Size minimum) {
    const Sides s = MovingSides(area);
    const int32_t width = Room(window.x, window.width, workArea.x, workArea.width, s.left, s.right);
    const int32_t height =
        Room(window.y, window.height, workArea.y, workArea.height, s.top, s.bottom);
    // A window at 1500, 800 wide, on a 1920 wide area has 420 left to its right, yet keeps 800: a
    // maximum below the present size would shrink it.
    return {std::max({width, window.width, minimum.width}),
            std::max({height, window.height, minimum.height})};
}

void SetFrameSizeHints(Host& host) {
    if (host.root->IsResizable()) Apply(host, HitArea::Client);
}

void LimitFrameSize(Host& host, HitArea area) {
    if (!host.root->IsResizable()) return;
    // A press elsewhere matters only while a limit from an earlier frame drag is still set.
    if (IsFrame(area) || host.frameSizeLimited) Apply(host, area);
}

void EndFrameSizeLimit(Host& host) {
    if (!host.frameSizeLimited || !host.root->IsResizable()) return;
    // Any button held counts as a drag. The flag stays set, so a later call can still lift the
    // limit.
    if (SDL_GetGlobalMouseState(nullptr, nullptr) != 0) return;  // the drag goes on
    Apply(host, HitArea::Client);
}

}  // namespace platform::window
