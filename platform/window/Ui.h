// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The user-interface thread's event loop: SDL events, tasks posted from other threads,
// paint passes. On X11 the loop waits on the X connection and on a wake-up descriptor that
// Post and InvalidateWindow signal, not in SDL's wait: that one has SDL_PushEvent from
// other threads send an X event to one of the windows, which may be on its way out.
//
// Thread rules: Init makes the calling thread the user-interface thread; everything but
// Post, InvalidateWindow and OnUiThread is called on it.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/window/Window.h"

namespace platform::window {

// Opens the display (SDL video) and the text renderer. False when no display is there.
bool Init();
// Why the last Init failed, as one line ("cannot open the X display ..."); empty after a
// successful one.
const std::string& InitError();
// Closes every remaining window, takes down boxes, closes the display.
void Shutdown();
bool IsRunning();
bool OnUiThread();

// Runs task on the user-interface thread at its next turn. Any thread; never waits.
// Dropped when the window system is not running.
void Post(std::function<void()> task);
// Runs task on the user-interface thread once delayMs milliseconds have passed (at the
// first turn after that). Any thread; never waits. The id cancels it.
using TimerId = uint64_t;
TimerId PostDelayed(int delayMs, std::function<void()> task);
// Drops a task of PostDelayed that has not run yet. Any thread.
void CancelDelayed(TimerId id);
// Invalidates the window with that id, if it still exists. Any thread; never waits.
void InvalidateWindow(WindowId id, bool erase);

// One turn of the loop without waiting: pending events, tasks, boxes, paints.
void PumpPending();
// Turns the loop, waiting for events, until done() holds (checked after every turn).
void RunUntil(const std::function<bool()>& done);

// Size of the primary screen in pixels.
Size PrimaryScreenSize();
// Whether a Shift key is held now (for a command that a held Shift changes).
bool ShiftHeld();

// The pixels of a top-level window as its next paint pass draws them, 0xRRGGBB each, row
// after row; empty when the window has none. For tests and screenshots.
std::vector<uint32_t> ReadWindowPixels(Window& topLevel);
// Called on the user-interface thread as each paint pass is about to show a top-level
// window: root is the window, at(x, y) reads a pixel of what is shown (0xRRGGBB; x and y in
// the window). For tests that time what reaches the screen; an empty function removes it.
using PixelReader = std::function<uint32_t(int32_t x, int32_t y)>;
void SetPresentObserver(std::function<void(Window& root, const PixelReader& at)> observer);
// The SDL window id of a top-level window (0 when it has none), for tests that feed it
// events.
uint32_t SdlWindowId(Window& topLevel);

}  // namespace platform::window
