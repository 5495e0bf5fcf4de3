// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Helpers for tests of real windows under the X display: SDL input events fed to a
// window, and screenshots of the whole screen.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

union SDL_Event;

namespace wintest {

// Starts the window layer with SDL's software renderer, which draws alike on every
// machine and loads no GL driver; false (reported) without an X display.
bool InitWindows();

// Pushes a left-button press or release (clicks 2: the second press of a double-click).
void PushButton(uint32_t sdlWindowId, bool down, int x, int y, int clicks = 1);
void PushMotion(uint32_t sdlWindowId, int x, int y);
void PushKey(uint32_t sdlWindowId, int key);
// A key let go, and a press that is the keyboard's auto-repeat of a held key.
void PushKeyUp(uint32_t sdlWindowId, int key);
void PushKeyWithCtrl(uint32_t sdlWindowId, int key);  // a press with the left Ctrl held
void PushKeyRepeat(uint32_t sdlWindowId, int key);
void PushDrop(uint32_t sdlWindowId, const std::vector<std::string>& paths);
// The window manager's request to close the window.
void PushCloseRequest(uint32_t sdlWindowId);

// Turns the user-interface loop until done() holds, for at most limitMs; whether it held.
// The answer is the reading that ended the loop: done() may read state other threads
// change, so a second reading could say otherwise.
bool PumpUntil(const std::function<bool()>& done, int64_t limitMs);

// Runs check on the user-interface thread (a task posted to its loop), from another
// thread, until it holds; false when it did not within limitMs.
bool UiUntil(const std::function<bool()>& check, int64_t limitMs);

// Counts the window events the system sends one window, of one kind or (kAnyEvent) of any
// kind: focus, exposure, crossing, minimised, restored... The watch sees each as it is
// queued, so the turn that takes it from the queue handles it before the count is read.
class WindowEventWatch {
public:
    static constexpr int kAnyEvent = -1;
    explicit WindowEventWatch(uint32_t sdlWindowId, int sdlWindowEvent = kAnyEvent);
    ~WindowEventWatch();
    WindowEventWatch(const WindowEventWatch&) = delete;
    WindowEventWatch& operator=(const WindowEventWatch&) = delete;

    int Count() const { return m_count; }

private:
    static int Watch(void* self, SDL_Event* e);

    uint32_t m_windowId;
    int m_event;
    int m_count = 0;
};

// Saves the X screen as ZENTROP_BUILD_DIR/screenshots/<name>.png (ImageMagick's import),
// after a paint pass; a failure is reported but does not fail the test.
void SaveScreenshot(const std::string& name);

}  // namespace wintest
