// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/WindowTesting.h"

#include <SDL.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "platform/Clock.h"
#include "platform/Sync.h"
#include "platform/window/Ui.h"
#include "support/Fixtures.h"

namespace wintest {

bool InitWindows() {
    // Both are set before Init so that they hold for whatever SDL creates from then on; the last
    // argument, 1, overrides values from the caller's environment.
    setenv("SDL_RENDER_DRIVER", "software", 1);
    setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 1);
    if (platform::window::Init()) return true;
    std::fprintf(stderr, "the window tests need an X display (DISPLAY=%s)\n",
                 std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
    return false;
}

void PushButton(uint32_t sdlWindowId, bool down, int x, int y, int clicks) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.windowID = sdlWindowId;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.button.clicks = static_cast<Uint8>(clicks);
    e.button.x = x;
    e.button.y = y;
    SDL_PushEvent(&e);
}

// The relative movement and the button state stay zero, so the event shows no button held even
// between a PushButton press and its release.
void PushMotion(uint32_t sdlWindowId, int x, int y) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = sdlWindowId;
    e.motion.x = x;
    e.motion.y = y;
    SDL_PushEvent(&e);
}

namespace {

// Only the key symbol is filled in: the scancode stays SDL_SCANCODE_UNKNOWN. SDL_PushEvent copies
// the event, so the local one may go out of scope.
void PushKeyEvent(uint32_t sdlWindowId, int key, bool down, bool repeat, uint16_t mod) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.windowID = sdlWindowId;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.repeat = repeat ? 1 : 0;
    e.key.keysym.sym = key;
    e.key.keysym.mod = mod;
    SDL_PushEvent(&e);
}

}  // namespace

void PushKey(uint32_t sdlWindowId, int key) {
    PushKeyEvent(sdlWindowId, key, true, false, KMOD_NONE);
}

// Ctrl is held only in this event's mod field. Pushing an event does not change SDL's own keyboard
// state, so SDL_GetModState does not report it.
void PushKeyWithCtrl(uint32_t sdlWindowId, int key) {
    PushKeyEvent(sdlWindowId, key, true, false, KMOD_LCTRL);
}

void PushKeyUp(uint32_t sdlWindowId, int key) {
    PushKeyEvent(sdlWindowId, key, false, false, KMOD_NONE);
}

void PushKeyRepeat(uint32_t sdlWindowId, int key) {
    PushKeyEvent(sdlWindowId, key, true, true, KMOD_NONE);
}

void PushDrop(uint32_t sdlWindowId, const std::vector<std::string>& paths) {
    // The same sequence as a real drop: begin, one SDL_DROPFILE for each path, complete. An empty
    // list still sends the begin and the complete.
    SDL_Event e{};
    e.type = SDL_DROPBEGIN;
    e.drop.windowID = sdlWindowId;
    SDL_PushEvent(&e);
    for (const auto& path : paths) {
        SDL_Event f{};
        f.type = SDL_DROPFILE;
        f.drop.windowID = sdlWindowId;
        // Each path needs an SDL_malloc block of its own, since the receiver releases it with
        // SDL_free; the extra byte holds the terminating zero.
        f.drop.file = static_cast<char*>(SDL_malloc(path.size() + 1));  // freed by the loop
        std::memcpy(f.drop.file, path.c_str(), path.size() + 1);
        SDL_PushEvent(&f);
    }
    SDL_Event end{};
    end.type = SDL_DROPCOMPLETE;
    end.drop.windowID = sdlWindowId;
    SDL_PushEvent(&end);
}

void PushCloseRequest(uint32_t sdlWindowId) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = sdlWindowId;
    e.window.event = SDL_WINDOWEVENT_CLOSE;
    SDL_PushEvent(&e);
}

bool PumpUntil(const std::function<bool()>& done, int64_t limitMs) {
    const int64_t end = platform::MonotonicMs() + limitMs;
    bool held = false;
    // done() is asked before the clock, so a condition found true on a late turn still counts:
    // with a limit of 100 ms, one that first holds at 130 ms gives true if the loop only turns
    // then.
    platform::window::RunUntil([&] {
        held = done();
        return held || platform::MonotonicMs() > end;
    });
    return held;
}

bool UiUntil(const std::function<bool()>& check, int64_t limitMs) {
    const int64_t end = platform::MonotonicMs() + limitMs;
    while (platform::MonotonicMs() < end) {
        // -1 until the posted task has run, then 0 or 1. The flag is shared because the task may
        // run after this function has given up and returned; for the same reason the task holds
        // its own copy of check, and what check refers to must live that long. Called on the
        // user-interface thread, this would wait in vain, as the loop could not turn.
        auto held = std::make_shared<std::atomic<int>>(-1);
        platform::window::Post([check, held] { *held = check() ? 1 : 0; });
        while (*held < 0 && platform::MonotonicMs() < end) platform::SleepMs(5);
        if (*held == 1) return true;
        platform::SleepMs(20);
    }
    return false;
}

WindowEventWatch::WindowEventWatch(uint32_t sdlWindowId, int sdlWindowEvent)
    : m_windowId(sdlWindowId), m_event(sdlWindowEvent) {
    SDL_AddEventWatch(&WindowEventWatch::Watch, this);
}

WindowEventWatch::~WindowEventWatch() {
    // SDL finds the watch by callback and pointer together, so both must match the constructor's.
    // It holds the bare address of this object, which is why the class cannot be copied.
    SDL_DelEventWatch(&WindowEventWatch::Watch, this);
}

int WindowEventWatch::Watch(void* self, SDL_Event* e) {
    auto* watch = static_cast<WindowEventWatch*>(self);
    if (e->type == SDL_WINDOWEVENT && e->window.windowID == watch->m_windowId &&
        (watch->m_event == kAnyEvent || e->window.event == watch->m_event))
        ++watch->m_count;
    // SDL ignores what a watch returns, unlike a filter's result, so the event stays in the queue
    // either way.
    return 0;
}

void SaveScreenshot(const std::string& name) {
    platform::window::PumpPending();
    const std::filesystem::path dir = std::filesystem::path(ZENTROP_BUILD_DIR) / "screenshots";
    std::error_code ignored;
    // An error here needs no handling of its own: without the directory, import cannot write its
    // file, and that is reported below.
    std::filesystem::create_directories(dir, ignored);
    const std::string file = (dir / (name + ".png")).string();
    if (fixtures::RunProgram({"import", "-window", "root", file}, "/dev/null") != 0) {
        std::fprintf(stderr, "screenshot %s not taken\n", file.c_str());
    }
}

}  // namespace wintest
