// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/window/Ui.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <utility>

#include "platform/Clock.h"
#include "platform/window/Dialog.h"
#include "platform/window/FileChooser.h"
#include "platform/window/FrameSize.h"
#include "platform/window/System.h"

namespace platform::window {
namespace {

// The loop also turns this often without events: a safety net for a lost wake-up.
constexpr int kIdleWaitMs = 100;

// Set and called on the user-interface thread only.
std::function<void(Window& root, const PixelReader& at)> g_presentObserver;

// The frame about to be shown is the renderer's current target: its pixels are read there.
void ObservePresent(Host& host) {
    SDL_Renderer* r = host.renderer.get();
    const PixelReader at = [r](int32_t x, int32_t y) -> uint32_t {
        uint32_t pixel = 0;
        const SDL_Rect one{x, y, 1, 1};
        if (SDL_RenderReadPixels(r, &one, SDL_PIXELFORMAT_ARGB8888, &pixel, 4) != 0) return 0;
        return pixel & 0xFFFFFF;
    };
    g_presentObserver(*host.root, at);
}
// Two presses this close in time and place make a double-click (the desktop's usual).
constexpr uint64_t kDoubleClickMs = 500;
constexpr int32_t kDoubleClickDistance = 4;

std::string g_initError;

// Work posted from other threads, and whether a wake-up event is on its way.
std::mutex g_postMutex;
std::vector<std::function<void()>> g_tasks;
std::vector<std::pair<WindowId, bool>> g_invalidations;
// The user-interface thread's: the lists RunPosted took last, emptied, for the next posts.
std::vector<std::function<void()>> g_spareTasks;
std::vector<std::pair<WindowId, bool>> g_spareInvalidations;
std::atomic<bool> g_running{false};
std::atomic<bool> g_wakePending{false};
std::atomic<uint32_t> g_wakeEvent{0};

// What wakes the loop's wait on the X connection. It lives as long as the process: a worker
// may still wake the loop while it shuts down.
int WakeFd() {
    static const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return fd;
}

void Wake() {
    if (!g_running || g_wakePending.exchange(true)) return;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(WakeFd(), &one, sizeof one);
    // For SDL's own wait, where the loop uses it (no X connection). The loop never waits in
    // SDL's wait once it has one, so SDL then sends no X event for this push.
    SDL_Event e{};
    e.type = g_wakeEvent;
    SDL_PushEvent(&e);
}

// The signals that end a session (a logout's hangup, kill, an interrupt) end the player as
// its close button does. The handler only notes the signal and wakes the loop's wait (both
// safe in a handler, on whichever thread it runs); the loop then asks the innermost modal
// loop to quit. A signal the player was started ignoring (nohup) stays ignored.
constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};
struct sigaction g_previousActions[std::size(kEndSignals)];
std::atomic<int> g_endSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);
int g_signalWakeFd = -1;

extern "C" void OnEndSignal(int signal) {
    const int savedErrno = errno;
    g_endSignal = signal;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(g_signalWakeFd, &one, sizeof one);
    errno = savedErrno;
}

void CatchEndSignals() {
    g_endSignal = 0;
    g_signalWakeFd = WakeFd();
    for (size_t i = 0; i < std::size(kEndSignals); ++i) {
        struct sigaction& previous = g_previousActions[i];
        sigaction(kEndSignals[i], nullptr, &previous);
        if (previous.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = OnEndSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(kEndSignals[i], &action, nullptr);
    }
}

void RestoreEndSignals() {
    for (size_t i = 0; i < std::size(kEndSignals); ++i)
        sigaction(kEndSignals[i], &g_previousActions[i], nullptr);
}

// A noted signal becomes a quit request, answered as the session's end is.
void TakeEndSignal() {
    if (g_endSignal.exchange(0) != 0) System::Get().quitRequested = true;
}

// The next event, waiting at most timeoutMs for one or for a wake-up; false when none came.
bool WaitForEvent(SDL_Event& e, int timeoutMs) {
    if (SDL_PollEvent(&e)) return true;
    if (!WaitOnDisplay(WakeFd(), timeoutMs)) return SDL_WaitEventTimeout(&e, timeoutMs) != 0;
    return SDL_PollEvent(&e) != 0;
}

void RunPosted() {
    g_wakePending = false;  // before taking the work, so later posts wake again
    // The lists taken are handed back emptied, so that posting into them allocates nothing
    // once they have grown. (A task may run a loop of its own that comes here again: that
    // one finds no spare list and makes its own.)
    std::vector<std::function<void()>> tasks = std::move(g_spareTasks);
    std::vector<std::pair<WindowId, bool>> invalidations = std::move(g_spareInvalidations);
    tasks.clear();
    invalidations.clear();
    {
        std::lock_guard lock(g_postMutex);
        tasks.swap(g_tasks);
        invalidations.swap(g_invalidations);
    }
    System& sys = System::Get();
    for (const auto& [id, erase] : invalidations) {
        if (Window* w = sys.Find(id)) w->Invalidate(erase);
    }
    for (auto& task : tasks) task();
    tasks.clear();
    invalidations.clear();
    if (tasks.capacity() > g_spareTasks.capacity()) g_spareTasks = std::move(tasks);
    if (invalidations.capacity() > g_spareInvalidations.capacity())
        g_spareInvalidations = std::move(invalidations);
}

// Why no display could be opened, as one line.
std::string NoDisplayReason(const char* sdlError) {
    const char* display = std::getenv("DISPLAY");
    std::string reason = display && *display
                             ? "cannot open the X display \"" + std::string(display) + "\""
                             : std::string("DISPLAY is not set");
    if (sdlError && *sdlError) reason += std::string(" (") + sdlError + ")";
    return reason;
}

void Turn(bool wait) {
    NewTurnForWorkerBoxes();
    System& sys = System::Get();
    SDL_Event e;
    bool got = wait ? WaitForEvent(e, MsUntilNextTimer(kIdleWaitMs)) : SDL_PollEvent(&e) != 0;
    while (got) {
        sys.Dispatch(e);
        got = SDL_PollEvent(&e);
    }
    TakeEndSignal();
    RunPosted();
    RunDueTimers();
    ServiceWorkerBoxes();
    sys.PaintDirty();
}

// A dropped file's path as the file system's bytes, whole. One that does not fit the
// system's limit (terminator included) is refused as an empty path, never cut: a cut path
// can name another file. It keeps its place, so "the first file" stays the first.
std::string DroppedPath(const char* file) {
    const size_t length = strnlen(file, PATH_MAX);
    return length < PATH_MAX ? std::string(file, length) : std::string();
}

Rect Intersect(const Rect& a, const Rect& b) {
    const int32_t left = std::max(a.x, b.x), top = std::max(a.y, b.y);
    const int32_t right = std::min(a.x + a.width, b.x + b.width);
    const int32_t bottom = std::min(a.y + a.height, b.y + b.height);
    if (right <= left || bottom <= top) return {};
    return {left, top, right - left, bottom - top};
}

bool Contains(const Rect& outer, const Rect& inner) {
    return inner.x >= outer.x && inner.y >= outer.y &&
           inner.x + inner.width <= outer.x + outer.width &&
           inner.y + inner.height <= outer.y + outer.height;
}

bool Inside(const Rect& r, Point p) {
    return p.x >= r.x && p.y >= r.y && p.x < r.x + r.width && p.y < r.y + r.height;
}

// Shows what the renderer drew. The software renderer draws into the window's own pixels,
// which stay the same between presentations: only the part painted is sent to the display.
void Present(SDL_Renderer* r, const Rect& painted, const Rect& all) {
    SDL_RendererInfo info{};
    const bool software =
        SDL_GetRendererInfo(r, &info) == 0 && (info.flags & SDL_RENDERER_SOFTWARE);
    SDL_Window* window = software ? SDL_RenderGetWindow(r) : nullptr;
    if (!window || painted == all || SDL_GetRenderTarget(r)) {
        SDL_RenderPresent(r);
        return;
    }
    SDL_RenderFlush(r);  // the queued drawing lands in the window's pixels
    if (painted.Empty()) return;
    const SDL_Rect rect{painted.x, painted.y, painted.width, painted.height};
    if (SDL_UpdateWindowSurfaceRects(window, &rect, 1) != 0) SDL_RenderPresent(r);
}

}  // namespace

// Public loop ----------------------------------------------------------------------------

namespace {

// SDL makes a window's pixels anew on every size event, the same size or not, inside its
// renderer's own watch (or at the next drawing): this watch, added before any renderer
// exists, runs first and takes lent pixels back while they are still there.
int RevokeLeasesOnResize(void*, SDL_Event* e) {
    if (e->type == SDL_WINDOWEVENT && e->window.event == SDL_WINDOWEVENT_SIZE_CHANGED &&
        OnUiThread())
        System::Get().RevokeLeasesOf(e->window.windowID);
    return 0;
}

}  // namespace

bool Init() {
    System& sys = System::Get();
    if (sys.running) return true;
    // The player closes its own windows; the last one closing does not end anything.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    // A click that activates a window is also a click in it.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    // Leave the desktop's compositor on for the player's windows.
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    // The layer answers the ending signals itself (SDL's own handlers would only be seen at
    // the next event).
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    LeaveGlOutOfGtk();
    g_initError.clear();
    // Without a Wayland display only X11 is worth trying (a Wayland attempt prints its own
    // complaint about the missing display).
    const char* asked = SDL_getenv("SDL_VIDEODRIVER");
    const bool driverAsked = asked && *asked;
    const char* wayland = SDL_getenv("WAYLAND_DISPLAY");
    if (!driverAsked && !(wayland && *wayland)) SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    KeepXErrorHandlerBeforeSdl();
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        g_initError = NoDisplayReason(SDL_GetError());
        RestoreXErrorHandlerBeforeSdl();
        return false;
    }
    // SDL falls back to drivers without a screen when no display answers; the player only
    // runs on one unless such a driver is asked for by name.
    const char* driver = SDL_GetCurrentVideoDriver();
    const bool screenless =
        driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0);
    if (screenless && !driverAsked) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        RestoreXErrorHandlerBeforeSdl();
        g_initError = NoDisplayReason("");
        return false;
    }
    InstallXErrorHandler();
    SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
    SDL_EventState(SDL_DROPBEGIN, SDL_ENABLE);
    SDL_EventState(SDL_DROPCOMPLETE, SDL_ENABLE);
    SDL_AddEventWatch(RevokeLeasesOnResize, nullptr);
    g_wakeEvent = SDL_RegisterEvents(1);
    sys.wakeEvent = g_wakeEvent;
    if (!InitText()) platform::Log("no font found: texts are not drawn\n");
    sys.uiThread = SDL_ThreadID();
    StartBoxes();
    sys.running = true;
    sys.quitRequested = false;
    g_running = true;
    CatchEndSignals();
    return true;
}

const std::string& InitError() {
    return g_initError;
}

void Shutdown() {
    System& sys = System::Get();
    if (!sys.running) return;
    RestoreEndSignals();
    ShutdownBoxes();
    ClearTimers();
    sys.DestroyAllHosts();
    g_running = false;
    sys.running = false;
    {
        std::lock_guard lock(g_postMutex);
        g_tasks.clear();
        g_invalidations.clear();
    }
    ShutdownText();
    SDL_DelEventWatch(RevokeLeasesOnResize, nullptr);
    ForgetDisplay();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    RestoreXErrorHandlerBeforeSdl();
}

bool IsRunning() {
    return g_running;
}

bool OnUiThread() {
    const System& sys = System::Get();
    return g_running && SDL_ThreadID() == sys.uiThread;
}

void Post(std::function<void()> task) {
    if (!g_running) return;
    {
        std::lock_guard lock(g_postMutex);
        g_tasks.push_back(std::move(task));
    }
    Wake();
}

void InvalidateWindow(WindowId id, bool erase) {
    if (!g_running) return;
    {
        std::lock_guard lock(g_postMutex);
        g_invalidations.emplace_back(id, erase);
    }
    Wake();
}

void PumpPending() {
    if (System::Get().running) Turn(false);
}

void RunUntil(const std::function<bool()>& done) {
    while (System::Get().running && !done()) Turn(true);
}

Size PrimaryScreenSize() {
    SDL_DisplayMode mode{};
    if (SDL_GetDesktopDisplayMode(0, &mode) == 0) return {mode.w, mode.h};
    SDL_Rect bounds{};
    if (SDL_GetDisplayBounds(0, &bounds) == 0) return {bounds.w, bounds.h};
    return {};
}

bool ShiftHeld() {
    return (SDL_GetModState() & KMOD_SHIFT) != 0;
}

std::vector<uint32_t> ReadWindowPixels(Window& topLevel) {
    System& sys = System::Get();
    Host* host = sys.HostOf(&topLevel);
    if (!host) return {};
    // What the pixels show, read while nothing else draws into them.
    host->RevokeLeases();
    host->lendingStopped = true;
    sys.Paint(*host, false);
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(host->renderer.get(), &w, &h);
    std::vector<uint32_t> pixels(size_t(w) * h);
    if (SDL_RenderReadPixels(host->renderer.get(), nullptr, SDL_PIXELFORMAT_ARGB8888, pixels.data(),
                             w * 4) != 0) {
        host->lendingStopped = false;
        return {};
    }
    host->lendingStopped = false;
    for (uint32_t& p : pixels) p &= 0xFFFFFF;
    host->dirty = true;  // the read pass was not presented
    return pixels;
}

void SetPresentObserver(std::function<void(Window& root, const PixelReader& at)> observer) {
    g_presentObserver = std::move(observer);
    System::Get().StopLending(g_presentObserver != nullptr);  // observed pixels stay put
}

uint32_t SdlWindowId(Window& topLevel) {
    const Host* host = System::Get().HostOf(&topLevel);
    return host ? host->sdlId : 0;
}

// System ---------------------------------------------------------------------------------

System& System::Get() {
    static System system;  // first used while static windows are constructed
    return system;
}

void System::Register(Window* w) {
    std::lock_guard lock(m_registryMutex);
    m_registry[w->Id()] = w;
}

void System::Unregister(Window* w) {
    std::lock_guard lock(m_registryMutex);
    m_registry.erase(w->Id());
}

Window* System::Find(WindowId id) {
    std::lock_guard lock(m_registryMutex);
    const auto it = m_registry.find(id);
    return it == m_registry.end() ? nullptr : it->second;
}

void System::AddHost(Host* host) {
    m_hosts.push_back(host);
}

void System::RemoveHost(Host* host) {
    m_hosts.erase(std::remove(m_hosts.begin(), m_hosts.end(), host), m_hosts.end());
    modalStack.erase(std::remove(modalStack.begin(), modalStack.end(), host), modalStack.end());
    m_drops.erase(host->sdlId);
}

void System::DestroyAllHosts() {
    while (!m_hosts.empty()) m_hosts.back()->root->Destroy();
}

Host* System::HostOf(Window* w) {
    if (!w) return nullptr;
    return w->TopLevel()->m_host.get();
}

Host* System::HostBySdlId(uint32_t id) {
    for (Host* h : m_hosts) {
        if (h->sdlId == id) return h;
    }
    return nullptr;
}

void System::MarkDirty(Window* w) {
    if (Host* h = HostOf(w)) h->dirty = true;
}

void System::MarkDamaged(Window* w) {
    Host* h = HostOf(w);
    if (!h) return;
    const Point origin = OriginInHost(w);
    h->damage =
        platform::UnionRect(h->damage, {origin.x, origin.y, w->m_rect.width, w->m_rect.height});
}

void System::Forget(Window* w) {
    if (IsSameOrDescendant(w, capture)) capture = nullptr;
    for (Host* h : m_hosts) {
        if (IsSameOrDescendant(w, h->focus)) {
            h->focus = nullptr;
            h->focusMarked = false;
        }
    }
}

namespace {

bool ShownUpTo(const Window* w, const Window* topLevel) {
    for (; w; w = w->Parent()) {
        if (!w->IsVisible() || !w->IsCreated()) return false;
        if (w == topLevel) return true;
    }
    return false;
}

}  // namespace

Window* System::NextTabStop(Window& topLevel, const std::vector<Window*>& order, bool forward) {
    const Host* host = HostOf(&topLevel);
    if (order.empty() || !host) return nullptr;
    const auto count = static_cast<ptrdiff_t>(order.size());
    const auto at = std::find(order.begin(), order.end(), host->focus);
    // From nothing focused, Tab starts at the first and Shift+Tab at the last.
    ptrdiff_t index = at == order.end() ? (forward ? -1 : count) : at - order.begin();
    for (ptrdiff_t tries = 0; tries < count; ++tries) {
        index = ((forward ? index + 1 : index - 1) % count + count) % count;
        Window* w = order[size_t(index)];
        if (w->AcceptsFocus() && ShownUpTo(w, &topLevel)) return w;
    }
    return nullptr;
}

bool System::InputBlocked(const Host& host) const {
    if (host.isBox || modalStack.empty()) return false;
    const Host* top = modalStack.back();
    if (top == &host) return false;
    return top->isBox || host.owner != top->root;
}

Host* System::ModalOwner(const Host* opening) const {
    for (auto it = modalStack.rbegin(); it != modalStack.rend(); ++it) {
        if (*it != opening && !(*it)->overlay) return *it;
    }
    for (Host* h : m_hosts) {
        if (h != opening && !h->isBox && !h->overlay && !h->owner && h->root->m_visible) return h;
    }
    return nullptr;
}

void ShowModalOwner() {
    if (Host* owner = System::Get().ModalOwner(nullptr)) BringBackIfMinimised(owner->window.get());
}

void System::KeepFocusOnModal() {
    // A popup menu takes its keys through its owner's focus: it is left alone.
    if (!modalStack.empty() && !modalStack.back()->overlay)
        TakeFocus(modalStack.back()->window.get());
}

bool Host::IsSecondPressOfDoubleClick(Point p) {
    const uint64_t now = SDL_GetTicks64();
    const bool second = lastDragPressMs != 0 && now - lastDragPressMs <= kDoubleClickMs &&
                        std::abs(p.x - lastDragPress.x) <= kDoubleClickDistance &&
                        std::abs(p.y - lastDragPress.y) <= kDoubleClickDistance;
    lastDragPressMs = second ? 0 : now;  // a third press starts over
    lastDragPress = p;
    doubleClickPending = second;
    return second;
}

namespace {

// Takes back, one by one, the leases for which revoke holds. (A template, not a
// std::function: a pass paints every picture and should allocate nothing.)
template <typename Revoke>
void RevokeWhere(std::vector<Lease>& leases, const Revoke& revoke) {
    auto it = leases.begin();
    while (it != leases.end()) {
        if (!revoke(*it)) {
            ++it;
            continue;
        }
        ScreenLease* const holder = it->holder;
        it = leases.erase(it);
        holder->Revoke();
    }
}

}  // namespace

void Host::RevokeLeases(ScreenLease* holder) {
    if (!holder) {
        RevokeWhere(leases, [](const Lease&) { return true; });
        return;
    }
    leases.erase(std::remove_if(leases.begin(), leases.end(),
                                [holder](const Lease& l) { return l.holder == holder; }),
                 leases.end());
}

void Host::RevokeLeasesBefore(const Rect& area) {
    int32_t width = 0, height = 0;
    SDL_GetWindowSize(window.get(), &width, &height);
    // A pass away from the pixels, or inside their holder (which paints them itself),
    // leaves them where they are; a new size may bring new pixels.
    RevokeWhere(leases, [&](const Lease& l) {
        return width != l.windowWidth || height != l.windowHeight ||
               !(Intersect(area, l.area).Empty() || Contains(l.keep, area));
    });
}

void Host::SendHoldingLeases(const Rect& area, const std::function<void()>& send, size_t from) {
    for (size_t i = from; i < leases.size(); ++i) {
        if (Intersect(area, leases[i].area).Empty()) continue;
        leases[i].holder->Hold([&] { SendHoldingLeases(area, send, i + 1); });
        return;
    }
    send();
}

void Unlend(ScreenLease& holder) {
    System::Get().ForgetLeases(holder);
}

void System::ForgetLeases(ScreenLease& holder) {
    for (Host* h : m_hosts) h->RevokeLeases(&holder);
}

void System::RevokeLeasesOf(uint32_t sdlId) {
    if (Host* h = HostBySdlId(sdlId)) h->RevokeLeases();
}

void System::StopLending(bool stop) {
    m_lendingStopped = stop;
    if (stop) {
        for (Host* h : m_hosts) h->RevokeLeases();
    }
}

Point OriginInHost(const Window* w) {
    Point p;
    for (; w && w->Parent(); w = w->Parent()) {
        p.x += w->WindowRect().x;
        p.y += w->WindowRect().y;
    }
    return p;
}

// Painting -------------------------------------------------------------------------------

void System::EraseTree(Window* w) {
    if (w->m_erasePending) {
        w->m_erasePending = false;
        w->OnErase();
    }
    for (Window* child : w->m_children) EraseTree(child);
}

bool System::PaintsAll(const Window& w, Point origin, const Rect& area) {
    if (!w.m_visible || !Contains({origin.x, origin.y, w.m_rect.width, w.m_rect.height}, area))
        return false;
    if (w.m_opaque || w.m_hasBackground) return true;
    return std::any_of(w.m_children.begin(), w.m_children.end(), [&](const Window* c) {
        return PaintsAll(*c, {origin.x + c->m_rect.x, origin.y + c->m_rect.y}, area);
    });
}

void System::PaintTree(Host& host, Window* w, Point origin, const Rect& clip) {
    if (!w->m_visible) return;
    const Rect area = Intersect({origin.x, origin.y, w->m_rect.width, w->m_rect.height}, clip);
    if (area.Empty()) return;  // (an empty clip rectangle would turn clipping off)
    SDL_Renderer* r = host.renderer.get();
    const SDL_Rect sdlClip{area.x, area.y, area.width, area.height};
    SDL_RenderSetClipRect(r, &sdlClip);
    // A visible opaque child over the whole area hides this window's own painting there.
    const bool hidden = std::any_of(w->m_children.begin(), w->m_children.end(), [&](Window* c) {
        return c->m_visible && c->m_opaque &&
               Contains({origin.x + c->m_rect.x, origin.y + c->m_rect.y, c->m_rect.width,
                         c->m_rect.height},
                        area);
    });
    Painter painter(r, host, origin, area);
    if (w->m_hasBackground && !hidden)
        painter.Fill({0, 0, w->m_rect.width, w->m_rect.height}, w->m_background);
    if (!hidden) w->OnPaint(painter);
    if (!hidden && host.focusMarked && host.focus == w)
        painter.FocusMark(w->m_rect.width, w->m_rect.height);
    for (Window* child : w->m_children) {
        PaintTree(host, child, {origin.x + child->m_rect.x, origin.y + child->m_rect.y}, area);
    }
}

SDL_Texture* System::FrameTexture(Host& host, int width, int height) {
    SDL_Renderer* r = host.renderer.get();
    SDL_RendererInfo info{};
    if (SDL_GetRendererInfo(r, &info) != 0 || (info.flags & SDL_RENDERER_SOFTWARE) ||
        !SDL_RenderTargetSupported(r))
        return nullptr;  // the software renderer draws into the window's own pixels
    int w = 0, h = 0;
    if (host.frame && SDL_QueryTexture(host.frame.get(), nullptr, nullptr, &w, &h) == 0 &&
        w == width && h == height)
        return host.frame.get();
    host.frame.reset(
        SDL_CreateTexture(r, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, width, height));
    host.dirty = true;
    return host.frame.get();
}

// Paints the damaged part of the window, or all of it when it is dirty, into its frame
// texture (or the window's own pixels), then shows the frame.
void System::Paint(Host& host, bool present) {
    int w = 0, h = 0;
    SDL_GetWindowSize(host.window.get(), &w, &h);
    host.RevokeLeasesBefore(host.dirty ? Rect{0, 0, w, h} : host.damage);
    host.presented = {};
    EraseTree(host.root);
    SDL_Renderer* r = host.renderer.get();
    SDL_GetRendererOutputSize(r, &w, &h);
    SDL_Texture* frame = FrameTexture(host, w, h);
    if (frame) SDL_SetRenderTarget(r, frame);
    const Rect all{0, 0, w, h};
    const Rect area = host.dirty ? all : Intersect(host.damage, all);
    if (!area.Empty()) {
        const SDL_Rect sdlArea{area.x, area.y, area.width, area.height};
        SDL_RenderSetClipRect(r, &sdlArea);
        // The base shows only where no window paints (the canvas covers its part).
        if (!PaintsAll(*host.root, {0, 0}, area)) {
            SDL_SetRenderDrawColor(r, 0, 0, 0, 255);
            SDL_RenderFillRect(r, &sdlArea);
        }
        PaintTree(host, host.root, {0, 0}, area);
    }
    SDL_RenderSetClipRect(r, nullptr);
    if (frame) {
        SDL_SetRenderTarget(r, nullptr);
        SDL_RenderCopy(r, frame, nullptr, nullptr);
    }
    if (present) {
        if (g_presentObserver) ObservePresent(host);
        // Lent pixels in what goes to the display are held still: nothing is sent half drawn.
        if (!Contains(host.presented, area))
            host.SendHoldingLeases(area, [&] { Present(r, area, all); });
    }
    host.dirty = false;
    host.damage = {};
}

void System::PaintDirty() {
    // A copy, as painting may add or remove windows; kept between passes (a nested pass
    // finds none and makes its own).
    std::vector<Host*> hosts = std::move(m_paintingHosts);
    hosts.assign(m_hosts.begin(), m_hosts.end());
    for (Host* h : hosts) {
        if ((!h->dirty && h->damage.Empty()) || !h->root->m_visible) continue;
        if (SDL_GetWindowFlags(h->window.get()) & SDL_WINDOW_MINIMIZED) continue;
        Paint(*h, true);
    }
    hosts.clear();
    if (hosts.capacity() > m_paintingHosts.capacity()) m_paintingHosts = std::move(hosts);
}

// Input ----------------------------------------------------------------------------------

Window* System::WindowAt(Window* w, Point p, Point origin, Point& local) {
    for (auto it = w->m_children.rbegin(); it != w->m_children.rend(); ++it) {
        Window* child = *it;
        if (!child->m_visible) continue;
        const Point o{origin.x + child->m_rect.x, origin.y + child->m_rect.y};
        if (Inside({o.x, o.y, child->m_rect.width, child->m_rect.height}, p))
            return WindowAt(child, p, o, local);
    }
    local = {p.x - origin.x, p.y - origin.y};
    return w;
}

namespace {

// The top-level dialog that pre-translates the messages of target's window tree.
Dialog* PreTranslator(Window* target) {
    return target ? dynamic_cast<Dialog*>(target->TopLevel()) : nullptr;
}

bool PreTranslate(Message::Kind kind, Window* target, const Host& host, Point p) {
    Dialog* dialog = PreTranslator(target);
    if (!dialog) return false;
    Message m;
    m.kind = kind;
    m.target = target;
    const Rect at = host.root->WindowRect();
    m.screenPoint = {at.x + p.x, at.y + p.y};
    return dialog->PreTranslateMessage(m);
}

}  // namespace

void System::OnMouseButton(const SDL_MouseButtonEvent& e, bool down) {
    Host* host = HostBySdlId(e.windowID);
    if (e.button == SDL_BUTTON_RIGHT) {
        if (!down && host && !capture && !InputBlocked(*host)) {
            Point local;
            WindowAt(host->root, {e.x, e.y}, {0, 0}, local)->OnRButtonUp(local);
        }
        return;
    }
    if (e.button != SDL_BUTTON_LEFT) return;
    if (host && std::exchange(host->leftReleaseLost, false) && !down) {
        // The release of a press SDL passed over: a click of its own, pressed there too.
        SDL_MouseButtonEvent press = e;
        press.state = SDL_PRESSED;
        press.clicks = 1;
        OnMouseButton(press, true);
        host = HostBySdlId(e.windowID);  // the press may have closed the window
    }
    if (!host || (!capture && InputBlocked(*host))) return;
    const Point p{e.x, e.y};
    Window* target = nullptr;
    Point local;
    if (capture) {
        target = capture;
        Host* captureHost = HostOf(capture);
        Point origin = OriginInHost(capture);
        if (captureHost != host) {  // across top-level windows, through the screen
            const Rect from = host->root->WindowRect(), to = captureHost->root->WindowRect();
            origin = {origin.x + to.x - from.x, origin.y + to.y - from.y};
        }
        local = {p.x - origin.x, p.y - origin.y};
    } else {
        target = WindowAt(host->root, p, {0, 0}, local);
    }
    const WindowId targetId = target->Id();
    if (PreTranslate(down ? Message::Kind::LButtonDown : Message::Kind::LButtonUp, target, *host,
                     p))
        return;
    if (Find(targetId) != target) return;  // the pre-translation took it away
    if (!down) {
        target->OnLButtonUp(local);
        return;
    }
    Window* const formerFocus = host->focus;
    const bool formerMark = host->focusMarked;
    host->focus = nullptr;
    host->focusMarked = false;  // a press moves the focus without its mark
    for (Window* w = target; w; w = w->m_parent) {
        if (w->AcceptsFocus()) {
            host->focus = w;
            break;
        }
    }
    if (host->focus != formerFocus || formerMark) host->dirty = true;
    // The second press of a double-click arrives as the double-click itself; so does one
    // that the hit test recognised while the window manager took the first for a drag.
    const bool doubleClick = host->doubleClickPending || (e.clicks >= 2 && e.clicks % 2 == 0);
    host->doubleClickPending = false;
    if (doubleClick) {
        target->OnLButtonDblClk(local);
    } else {
        target->OnLButtonDown(local);
    }
}

void System::OnMouseMotion(const SDL_MouseMotionEvent& e) {
    Host* host = HostBySdlId(e.windowID);
    if (!host) return;
    EndFrameSizeLimit(*host);  // the pointer is back from a drag of the frame
    const Point p{e.x, e.y};
    if (capture) {
        Host* captureHost = HostOf(capture);
        Point origin = OriginInHost(capture);
        if (captureHost != host) {
            const Rect from = host->root->WindowRect(), to = captureHost->root->WindowRect();
            origin = {origin.x + to.x - from.x, origin.y + to.y - from.y};
        }
        Window* target = capture;
        if (PreTranslate(Message::Kind::MouseMove, target, *host, p)) return;
        if (capture == target) target->OnMouseMove({p.x - origin.x, p.y - origin.y});
        return;
    }
    if (InputBlocked(*host)) return;
    Point local;
    Window* target = WindowAt(host->root, p, {0, 0}, local);
    const WindowId targetId = target->Id();
    if (PreTranslate(Message::Kind::MouseMove, target, *host, p)) return;
    if (Find(targetId) == target) target->OnMouseMove(local);
}

void System::OnKey(const SDL_KeyboardEvent& e, bool down) {
    Host* host = HostBySdlId(e.windowID);
    if (!host || InputBlocked(*host)) return;
    Window* const start = host->focus ? host->focus : host->root;
    if (down) {
        if (Dialog* dialog = PreTranslator(start)) {
            Message m;
            m.kind = Message::Kind::KeyDown;
            m.target = start;
            m.key = e.keysym.sym;
            m.repeat = e.repeat != 0;
            m.alt = (e.keysym.mod & KMOD_ALT) != 0;
            m.shift = (e.keysym.mod & KMOD_SHIFT) != 0;
            m.ctrl = (e.keysym.mod & KMOD_CTRL) != 0;
            const WindowId startId = start->Id();
            if (dialog->PreTranslateMessage(m) || Find(startId) != start) return;
        }
        if (e.repeat) return;  // a held key presses once
    }
    for (Window* w = start; w; w = w->m_parent) {
        if (down ? w->OnKeyDown(e.keysym.sym) : w->OnKeyUp(e.keysym.sym)) return;
    }
}

// To the window under the pointer, in whole clicks (a touchpad's fractions are dropped).
void System::OnMouseWheel(const SDL_MouseWheelEvent& e) {
    Host* host = HostBySdlId(e.windowID);
    if (!host || capture || InputBlocked(*host)) return;
    int clicks = e.y;
    if (e.direction == SDL_MOUSEWHEEL_FLIPPED) clicks = -clicks;
    if (clicks == 0) return;
    Point local;
    WindowAt(host->root, {e.mouseX, e.mouseY}, {0, 0}, local)->OnMouseWheel(local, clicks);
}

// Without its window on the screen a press in it is let go elsewhere (the X server ends the
// pointer's grab when the window goes). Its capture would take the next press, in the
// window back on the screen, away from the control under it; and SDL, which saw no
// release, takes that press for the button still held and reports only its release.
void System::LosePointer(Host& host) {
    if (SDL_GetMouseState(nullptr, nullptr) & SDL_BUTTON_LMASK) host.leftReleaseLost = true;
    if (!capture || HostOf(capture) != &host) return;
    Window* const lost = capture;
    capture = nullptr;
    lost->OnCaptureLost();
}

void System::OnWindowEvent(const SDL_WindowEvent& e) {
    Host* host = HostBySdlId(e.windowID);
    if (!host) return;
    Window* root = host->root;
    // A drag of the frame ends without a word to the window: the first change of place or
    // size seen with no button held comes after it (and a maximise by the window manager
    // is given the whole work area again).
    if (e.event == SDL_WINDOWEVENT_SIZE_CHANGED || e.event == SDL_WINDOWEVENT_MOVED ||
        e.event == SDL_WINDOWEVENT_MAXIMIZED)
        EndFrameSizeLimit(*host);
    switch (e.event) {
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            if (e.data1 != root->m_rect.width || e.data2 != root->m_rect.height) {
                root->m_rect.width = e.data1;
                root->m_rect.height = e.data2;
                root->m_erasePending = true;
                root->OnSize(e.data1, e.data2);
            }
            break;
        case SDL_WINDOWEVENT_MOVED:
            root->m_rect.x = e.data1;
            root->m_rect.y = e.data2;
            break;
        case SDL_WINDOWEVENT_MINIMIZED:
            // An iconic window has an empty client area until it is restored.
            root->m_rect.width = root->m_rect.height = 0;
            root->OnSize(0, 0);
            LosePointer(*host);
            break;
        case SDL_WINDOWEVENT_HIDDEN:
            LosePointer(*host);
            break;
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_MAXIMIZED: {
            // A maximised window brought back from minimised is maximised still, but SDL
            // has forgotten it (and would then take no request to restore it): it is told.
            SDL_Window* window = host->window.get();
            // (Only once it is on the screen: SDL would write the state of a window that is
            // not over that of the window manager.)
            const Uint32 flags = SDL_GetWindowFlags(window);
            const bool onScreen = (flags & SDL_WINDOW_SHOWN) && !(flags & SDL_WINDOW_MINIMIZED);
            if (e.event == SDL_WINDOWEVENT_RESTORED && onScreen && MaximisedByWindowManager(window))
                SDL_MaximizeWindow(window);
            int w = 0, h = 0;
            SDL_GetWindowSize(window, &w, &h);
            if (w != root->m_rect.width || h != root->m_rect.height) {
                root->m_rect.width = w;
                root->m_rect.height = h;
                root->m_erasePending = true;
                root->OnSize(w, h);
            }
            break;
        }
        case SDL_WINDOWEVENT_SHOWN:
            if (host->isBox) TakeFocus(host->window.get());  // a box comes up with the focus
            break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            if (InputBlocked(*host)) KeepFocusOnModal();
            break;
        case SDL_WINDOWEVENT_LEAVE:
            // The pointer went off the window: to a dialog's tool tips, a move onto no tool.
            if (!InputBlocked(*host)) {
                int x = 0, y = 0;
                SDL_GetGlobalMouseState(&x, &y);
                const Rect at = root->WindowRect();
                PreTranslate(Message::Kind::MouseMove, root, *host, {x - at.x, y - at.y});
            }
            return;  // the pre-translation may have closed the window
        case SDL_WINDOWEVENT_CLOSE:
            if (!InputBlocked(*host)) root->OnClose();
            return;  // the window may be gone
        default:
            break;
    }
    host->dirty = true;
}

void System::OnDrop(const SDL_DropEvent& e) {
    switch (e.type) {
        case SDL_DROPBEGIN:
            m_drops[e.windowID].clear();
            break;
        case SDL_DROPFILE:
            if (e.file) m_drops[e.windowID].push_back(DroppedPath(e.file));
            break;
        case SDL_DROPCOMPLETE: {
            const std::vector<std::string> paths = std::move(m_drops[e.windowID]);
            m_drops.erase(e.windowID);
            Host* host = HostBySdlId(e.windowID);
            if (host && !paths.empty() && !InputBlocked(*host)) host->root->OnDropFiles(paths);
            break;
        }
        default:
            break;
    }
}

void System::Dispatch(const SDL_Event& e) {
    if (eventHook) {
        const auto hook = eventHook;  // the hook may take itself away
        if (hook(e)) return;
    }
    switch (e.type) {
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            OnMouseButton(e.button, e.type == SDL_MOUSEBUTTONDOWN);
            break;
        case SDL_MOUSEMOTION:
            OnMouseMotion(e.motion);
            break;
        case SDL_MOUSEWHEEL:
            OnMouseWheel(e.wheel);
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            OnKey(e.key, e.type == SDL_KEYDOWN);
            break;
        case SDL_WINDOWEVENT:
            OnWindowEvent(e.window);
            break;
        case SDL_DROPBEGIN:
        case SDL_DROPFILE:
        case SDL_DROPCOMPLETE:
            OnDrop(e.drop);
            if (e.drop.file) SDL_free(e.drop.file);
            break;
        case SDL_QUIT:
            quitRequested = true;  // the innermost modal loop answers it
            break;
        case SDL_RENDER_TARGETS_RESET:
        case SDL_RENDER_DEVICE_RESET:
            for (Host* h : m_hosts) h->dirty = true;  // the frame textures lost their pixels
            break;
        default:
            break;
    }
}

}  // namespace platform::window
