// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/window/Window.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/Clock.h"
#include "platform/window/FrameSize.h"
#include "platform/window/Image.h"
#include "platform/window/System.h"
#include "platform/window/Ui.h"

namespace platform::window {
namespace {

// Keeps the tree of windows and carries out the drawing calls made on them. A created window
// either owns a Host, which holds an SDL window with its renderer, or is a child in its parent's
// ordered list, with a rectangle relative to that parent. The Create methods start with Destroy
// and set m_created on success; SetParent moves a window between the two forms and sets its SDL
// window aside for the way back. Changes are reported to the shared System as dirty or damaged,
// and Painter shifts coordinates by its origin before drawing on the host's renderer.
std::atomic<WindowId> g_nextId{1};
// Pixels along a resizable top-level window's edge that resize it (its thick frame).
constexpr int32_t kResizeBorder = 4;

// Whether windows draw with SDL's software renderer: decided with the first window, -1
// until then. User-interface thread.
int g_softwareRenderer = -1;

// A GL renderer on a software rasterizer (Mesa's llvmpipe or softpipe, as on a display
// without a graphics card) computes every pixel on the CPU through the GL emulation; SDL's
// own software renderer draws the same for a fraction of the work. A renderer the user
// chose (SDL_RENDER_DRIVER) is kept.
bool OnSoftwareRasterizer(SDL_Renderer* renderer) {
    SDL_RendererInfo info{};
    // The six-character prefix covers "opengl" as well as SDL's "opengles" and "opengles2"
    // drivers.
    if (SDL_GetHint(SDL_HINT_RENDER_DRIVER) || SDL_GetRendererInfo(renderer, &info) != 0 ||
        !info.name || std::strncmp(info.name, "opengl", 6) != 0)
        return false;
    using GetString = const unsigned char* (*)(unsigned);
    // Creating the GL renderer has made its context current, which glGetString needs; the function
    // is looked up at run time, so there is no link dependency on GL. Both the lookup and the call
    // can give null, and then the renderer counts as a hardware one.
    const auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    constexpr unsigned kGlRenderer = 0x1F01;  // GL_RENDERER
    const char* name = getString ? reinterpret_cast<const char*>(getString(kGlRenderer)) : nullptr;
    return name && (std::strstr(name, "llvmpipe") || std::strstr(name, "softpipe") ||
                    std::strstr(name, "Software Rasterizer"));
}

// Walks up from w, so a window contains itself, and a null w gives false.
bool Contains(const Window* ancestor, const Window* w) {
    for (; w; w = w->Parent()) {
        if (w == ancestor) return true;
    }
    return false;
}

}  // namespace

// Ids start at 1 and come from an atomic counter, so a destroyed window's id does not pass to a
// later one.
Window::Window() : m_id(g_nextId++) {
    System::Get().Register(this);
}

// Destroy runs first, so the teardown still finds the window registered with System.
Window::~Window() {
    Destroy();
    System::Get().Unregister(this);
}

// Builds the SDL window, picks a renderer and hands the result to m_host. The host is held locally
// until everything has succeeded, so an early return frees what was made and leaves m_host as it
// was. The window is created hidden and with a size of at least 1 by 1, while m_rect keeps the
// size asked for.
bool Window::MakeHost(const std::string& title, unsigned extraFlags) {
    auto host = std::make_unique<Host>();
    const Uint32 flags = SDL_WINDOW_BORDERLESS | SDL_WINDOW_HIDDEN | extraFlags;
    host->window.reset(SDL_CreateWindow(title.c_str(), m_rect.x, m_rect.y,
                                        std::max(1, m_rect.width), std::max(1, m_rect.height),
                                        flags));
    if (!host->window) {
        platform::Log("SDL_CreateWindow: %s\n", SDL_GetError());
        return false;
    }
    NoteDisplayOf(host->window.get());
    // Without graphics hardware there is nothing to probe: a GL renderer would load and
    // start the whole software rasterizer only to be dropped again.
    if (g_softwareRenderer == -1 && !SDL_GetHint(SDL_HINT_RENDER_DRIVER) &&
        DisplayHasNoGraphicsHardware(host->window.get())) {
        // The choice holds for the later windows too, so they skip the probe. The hint is set at
        // default priority, so it yields to a value the user put in the environment.
        g_softwareRenderer = 1;
        SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
    }
    if (g_softwareRenderer != 1) {
        // While the choice is open, this renderer doubles as the probe. If it cannot be created,
        // g_softwareRenderer stays -1, this window falls back to the software renderer below, and
        // the next window probes again.
        host->renderer.reset(SDL_CreateRenderer(host->window.get(), -1, 0));
        if (g_softwareRenderer == -1 && host->renderer)
            g_softwareRenderer = OnSoftwareRasterizer(host->renderer.get()) ? 1 : 0;
        if (g_softwareRenderer == 1) {
            // An SDL window carries one renderer at a time, so the GL one has to go before the
            // software one can be created.
            host->renderer.reset();
            // The software renderer's window pixels go straight to the display, not through
            // GL again (unless the user says otherwise).
            SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
        }
    }
    if (!host->renderer) {
        host->renderer.reset(SDL_CreateRenderer(host->window.get(), -1, SDL_RENDERER_SOFTWARE));
    }
    if (!host->renderer) {
        platform::Log("SDL_CreateRenderer: %s\n", SDL_GetError());
        return false;
    }
    host->root = this;
    host->sdlId = SDL_GetWindowID(host->window.get());
    m_resizable = (extraFlags & SDL_WINDOW_RESIZABLE) != 0;
    SDL_SetWindowHitTest(
        host->window.get(),
        [](SDL_Window*, const SDL_Point* p, void* data) -> SDL_HitTestResult {
            // data is the Host's own address, which stays the same when the unique_ptr moves into
            // m_host below.
            Host* h = static_cast<Host*>(data);
            // Indexed by the numeric value of HitArea, so the order here must match the order of
            // that enum.
            static constexpr SDL_HitTestResult kResults[] = {SDL_HITTEST_NORMAL,
                                                             SDL_HITTEST_DRAGGABLE,
                                                             SDL_HITTEST_RESIZE_TOPLEFT,
                                                             SDL_HITTEST_RESIZE_TOP,
                                                             SDL_HITTEST_RESIZE_TOPRIGHT,
                                                             SDL_HITTEST_RESIZE_RIGHT,
                                                             SDL_HITTEST_RESIZE_BOTTOMRIGHT,
                                                             SDL_HITTEST_RESIZE_BOTTOM,
                                                             SDL_HITTEST_RESIZE_BOTTOMLEFT,
                                                             SDL_HITTEST_RESIZE_LEFT};
            // Under a modal window or an open menu the frames take no presses either.
            const System& sys = System::Get();
            if (sys.eventHook || sys.InputBlocked(*h)) return SDL_HITTEST_NORMAL;
            const Point point{p->x, p->y};
            const HitArea area = h->root->HitTest(point);
            LimitFrameSize(*h, area);
            // The window manager takes a press on a drag area for itself, so a double-click
            // there is seen here: its second press goes to the window as the double-click.
            if (area == HitArea::Drag && h->IsSecondPressOfDoubleClick(point))
                return SDL_HITTEST_NORMAL;
            return kResults[static_cast<int>(area)];
        },
        host.get());
    m_host = std::move(host);
    System::Get().AddHost(m_host.get());
    m_host->minimumSize = m_minimumSize;
    SetFrameSizeHints(*m_host);
    // Matters when SetParent turns a visible child into a top-level window; the Create methods
    // clear m_visible first, so theirs stay hidden until Show.
    if (m_visible) SDL_ShowWindow(m_host->window.get());
    return true;
}

// Goes through the whole subtree, because the children's textures belong to the same renderer as
// this window's.
void Window::ReleaseTreeResources() {
    for (Window* child : m_children) child->ReleaseTreeResources();
    ReleaseRenderResources();
}

// The order matters: textures are released while their renderer still exists, leases are revoked
// while the host is still there, and System lets go of the pointer before the host is freed.
void Window::DestroyHost() {
    if (!m_host) return;
    ReleaseTreeResources();
    m_host->RevokeLeases();
    System::Get().RemoveHost(m_host.get());
    m_host.reset();
}

// Parks the host of a window that is about to become a child. It is hidden and taken out of System
// but not freed, so ReuseKeptHost can bring the same SDL window back. Focus and owner are cleared
// because both point at other windows that may be gone by then. Requires m_host.
void Window::KeepHost() {
    m_host->RevokeLeases();
    SDL_HideWindow(m_host->window.get());
    WithdrawIfMinimised(m_host->window.get());
    System::Get().RemoveHost(m_host.get());
    m_host->focus = nullptr;
    m_host->owner = nullptr;
    m_keptHost = std::move(m_host);
}

bool Window::ReuseKeptHost() {
    if (!m_keptHost) return false;
    m_host = std::move(m_keptHost);
    // Nothing was painted for this host while it was set aside, so it needs a full pass.
    m_host->dirty = true;
    System::Get().AddHost(m_host.get());
    if (m_visible) ShowStanding(m_host->window.get());
    return true;
}

// The parent is marked dirty before the link is cut, since the area the window covered has to be
// painted again.
void Window::DetachFromParent() {
    if (!m_parent) return;
    auto& siblings = m_parent->m_children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    System::Get().MarkDirty(m_parent);
    m_parent = nullptr;
}

bool Window::CreateTopLevel(const Rect& screenRect, const std::string& title) {
    // Makes the call usable on a window that already exists: its old children, host and parent
    // link go first.
    Destroy();
    m_rect = screenRect;
    m_visible = false;
    if (!MakeHost(title, SDL_WINDOW_RESIZABLE)) return false;
    m_created = true;
    return true;
}

bool Window::CreatePopup(const Rect& screenRect, const std::string& title) {
    Destroy();
    m_rect = screenRect;
    m_visible = false;
    // m_resizable ends up false, as the resizable flag is not passed, so HitTest reports no resize
    // edges for a popup.
    if (!MakeHost(title, SDL_WINDOW_ALWAYS_ON_TOP | SDL_WINDOW_SKIP_TASKBAR)) return false;
    m_created = true;
    return true;
}

bool Window::CreateOverlay(const Rect& screenRect, OverlayKind kind) {
    Destroy();
    m_rect = screenRect;
    m_visible = false;
    const Uint32 type = kind == OverlayKind::ToolTip ? SDL_WINDOW_TOOLTIP : SDL_WINDOW_POPUP_MENU;
    if (!MakeHost({}, type | SDL_WINDOW_ALWAYS_ON_TOP | SDL_WINDOW_SKIP_TASKBAR)) return false;
    // Show reads this flag to bring the window up without taking the focus.
    m_host->overlay = true;
    m_created = true;
    return true;
}

bool Window::CreateChild(Window& parent, const Rect& rect) {
    Destroy();
    // Tested after Destroy, so passing the window itself or one of its descendants fails here:
    // Destroy has just cleared m_created on them. On failure the window is left destroyed.
    if (!parent.m_created) return false;
    m_rect = rect;
    m_visible = false;
    m_parent = &parent;
    PlaceAmongSiblings();
    m_created = true;
    return true;
}

void Window::Destroy() {
    if (!m_created) return;
    // A copy, because each child's Destroy removes it from m_children through DetachFromParent,
    // which would upset a loop over the list itself.
    const std::vector<Window*> children = m_children;
    for (Window* child : children) child->Destroy();
    ReleaseRenderResources();
    System::Get().Forget(this);
    DetachFromParent();
    DestroyHost();
    // A child that was once top-level may still have a parked host; it is freed here, as
    // DestroyHost deals with m_host alone.
    m_keptHost.reset();
    m_created = false;
    m_visible = false;
    m_erasePending = false;
}

// Inserts the window at the top of its group. Later entries lie above earlier ones, and
// keep-on-top windows form the tail: with A, B, K in the list and K kept on top, a plain window N
// gives A, B, N, K, while a keep-on-top one goes after K. The caller must have set m_parent and
// removed the window from the list, or it would appear twice.
void Window::PlaceAmongSiblings() {
    auto& siblings = m_parent->m_children;
    auto at = siblings.end();
    if (!m_keepOnTop) {
        at = std::find_if(siblings.begin(), siblings.end(),
                          [](const Window* w) { return w->m_keepOnTop; });
    }
    siblings.insert(at, this);
}

// The flag is stored even without a parent and takes effect when the window is next placed. With
// one, the window moves to the top of the group it now belongs to.
void Window::SetKeepOnTop(bool keep) {
    m_keepOnTop = keep;
    if (!m_parent) return;
    auto& siblings = m_parent->m_children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    PlaceAmongSiblings();
    System::Get().MarkDirty(m_parent);
}

Window* Window::TopLevel() {
    Window* w = this;
    while (w->m_parent) w = w->m_parent;
    return w;
}

void Window::SetParent(Window* parent) {
    // Refusing a parent inside this window's own subtree keeps the tree free of cycles, which the
    // upward walks over m_parent rely on to end.
    if (!m_created || parent == this || Contains(this, parent)) return;
    // Already in the requested form: the same parent, or top-level with a host of its own.
    if (parent ? parent == m_parent : m_host != nullptr) return;
    // Taken before the detachment below, after which TopLevel would return this window itself.
    Window* const formerTop = TopLevel();
    ReleaseTreeResources();  // textures belong to the renderer it leaves
    System::Get().Forget(this);
    if (m_host) {
        KeepHost();
    } else {
        DetachFromParent();
    }
    if (parent) {
        // m_rect is not converted: the same numbers now count from the new parent's corner instead
        // of the screen's.
        m_parent = parent;
        PlaceAmongSiblings();
    } else if (ReuseKeptHost() || MakeHost({}, SDL_WINDOW_SKIP_TASKBAR)) {
        m_host->owner = formerTop;  // (one taskbar entry for the player)
    }
    m_erasePending = true;
    System::Get().MarkDirty(this);
}

// Moves, sizes and optionally raises the window. For a child, any order other than Keep lifts it
// within its own group, so a plain child still stays below its keep-on-top siblings.
void Window::SetWindowPos(const Rect& rect, ZOrder order) {
    const bool resized = rect.width != m_rect.width || rect.height != m_rect.height;
    m_rect = rect;
    if (m_host) {
        SDL_Window* w = m_host->window.get();
        SDL_SetWindowPosition(w, rect.x, rect.y);
        SDL_SetWindowSize(w, std::max(1, rect.width), std::max(1, rect.height));
        if (order == ZOrder::TopMost) SDL_SetWindowAlwaysOnTop(w, SDL_TRUE);
        if (order != ZOrder::Keep && m_visible) SDL_RaiseWindow(w);
    } else if (m_parent && order != ZOrder::Keep) {
        auto& siblings = m_parent->m_children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
        PlaceAmongSiblings();
        System::Get().MarkDirty(m_parent);
    }
    // OnSize runs after m_rect and the SDL window have the new size, and not for a mere move.
    if (resized) {
        m_erasePending = true;
        OnSize(rect.width, rect.height);
    }
    System::Get().MarkDirty(this);
}

// Adds up the offsets of the ancestors: a child at (5, 5) in a panel at (10, 20) of a window at
// (100, 200) is at (115, 225). Width and height are its own.
Rect Window::ScreenRect() const {
    Rect r = m_rect;
    for (const Window* p = m_parent; p; p = p->m_parent) {
        r.x += p->m_rect.x;
        r.y += p->m_rect.y;
    }
    return r;
}

void Window::Show(bool visible) {
    if (!m_created || visible == m_visible) return;
    m_visible = visible;
    if (!visible) System::Get().Forget(this);
    if (m_host) {
        if (visible && m_host->overlay) {
            // Shown without taking the focus from the window the user works in.
            SDL_SetHint(SDL_HINT_WINDOW_NO_ACTIVATION_WHEN_SHOWN, "1");
            ShowWithoutFocus(m_host->window.get());
            SDL_SetHint(SDL_HINT_WINDOW_NO_ACTIVATION_WHEN_SHOWN, "0");
        } else if (visible) {
            ShowStanding(m_host->window.get());
        } else {
            SDL_HideWindow(m_host->window.get());
        }
    }
    // A child's parent is marked, because hiding the child uncovers what lies beneath it.
    System::Get().MarkDirty(m_parent ? m_parent : this);
}

void Window::SetBackground(Color color) {
    m_hasBackground = true;
    m_background = color;
    Invalidate(false);
}

// Also drops the keyboard mark: a window that has the focus with the mark passes the early return
// and loses just the mark.
void Window::SetFocus() {
    Host* host = System::Get().HostOf(this);
    if (!host || (host->focus == this && !host->focusMarked)) return;
    host->focus = this;
    host->focusMarked = false;
    host->dirty = true;  // the windows losing and gaining it may look different
}

void Window::SetFocusWithMark() {
    Host* host = System::Get().HostOf(this);
    if (!host || (host->focus == this && host->focusMarked)) return;
    host->focus = this;
    host->focusMarked = true;
    host->dirty = true;
}

namespace {

// Edges that merely touch do not overlap: x from 0 to 10 and a neighbour starting at 10 fail the
// test 10 < 10.
bool Overlaps(const Rect& a, const Rect& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height &&
           b.y < a.y + a.height;
}

}  // namespace

// Checks, at every level up to the top, whether a visible sibling placed later in the list
// overlaps this window. At (10, 10) and 50 by 20, it is covered by a later sibling at (55, 0) of
// 30 by 30, but not by one starting at x = 60. Other SDL windows on the screen are not considered.
bool Window::IsUncovered() const {
    Rect r{0, 0, m_rect.width, m_rect.height};  // in the coordinates of w's parent below
    for (const Window* w = this; w->m_parent; w = w->m_parent) {
        r.x += w->m_rect.x;
        r.y += w->m_rect.y;
        const auto& siblings = w->m_parent->m_children;
        const auto self = std::find(siblings.begin(), siblings.end(), w);
        // The test for end() comes first because stepping past it would be undefined.
        for (auto it = self == siblings.end() ? self : self + 1; it != siblings.end(); ++it) {
            if ((*it)->m_visible && Overlaps((*it)->m_rect, r)) return false;
        }
    }
    return true;
}

bool Window::HasFocus() const {
    const Host* host = System::Get().HostOf(const_cast<Window*>(this));
    return host && host->focus == this;
}

bool Window::HasFocusMark() const {
    const Host* host = System::Get().HostOf(const_cast<Window*>(this));
    return host && host->focus == this && host->focusMarked;
}

// Asks about the host's focused window, not this one, so it can be true for a window without the
// focus itself.
bool Window::HasFocusFromKeyboard() const {
    const Host* host = System::Get().HostOf(const_cast<Window*>(this));
    return host && host->focus && host->focus->HasFocusMark();
}

void Window::Invalidate(bool erase) {
    if (!OnUiThread()) {
        // The id is passed instead of the pointer, since the window may be gone by the time the
        // user-interface thread handles the request.
        InvalidateWindow(m_id, erase);
        return;
    }
    if (!m_created) return;
    // A pending erase is not withdrawn by a later call with erase false.
    if (erase) m_erasePending = true;
    System::Get().MarkDamaged(this);
}

void Window::Minimize() {
    if (Host* h = System::Get().HostOf(this)) SDL_MinimizeWindow(h->window.get());
}
void Window::SetMinimumSize(Size size) {
    // Kept in the window as well, so that MakeHost can apply it to a host created later.
    m_minimumSize = size;
    if (m_host) {
        m_host->minimumSize = size;
        SetFrameSizeHints(*m_host);
    }
}

void Window::Maximize() {
    if (Host* h = System::Get().HostOf(this)) SDL_MaximizeWindow(h->window.get());
}
void Window::Restore() {
    if (Host* h = System::Get().HostOf(this)) SDL_RestoreWindow(h->window.get());
}
bool Window::IsMaximized() const {
    const Host* h = System::Get().HostOf(const_cast<Window*>(this));
    return h && (SDL_GetWindowFlags(h->window.get()) & SDL_WINDOW_MAXIMIZED);
}
bool Window::IsMinimized() const {
    const Host* h = System::Get().HostOf(const_cast<Window*>(this));
    return h && (SDL_GetWindowFlags(h->window.get()) & SDL_WINDOW_MINIMIZED);
}
void Window::SetTitle(const std::string& title) {
    if (Host* h = System::Get().HostOf(this)) SDL_SetWindowTitle(h->window.get(), title.c_str());
}

std::string Window::Title() const {
    const Host* h = System::Get().HostOf(const_cast<Window*>(this));
    return h ? SDL_GetWindowTitle(h->window.get()) : std::string();
}

void Window::StartKeyboardMove() {
    if (Host* h = System::Get().HostOf(this)) StartWindowManagerMoveResize(h->window.get(), false);
}
void Window::StartKeyboardSize() {
    if (Host* h = System::Get().HostOf(this)) StartWindowManagerMoveResize(h->window.get(), true);
}
bool Window::SetIcon(const std::string& bmpPath) {
    Host* h = System::Get().HostOf(this);
    if (!h) return false;
    const std::unique_ptr<SDL_Surface, SdlSurfaceDeleter> icon(LoadBmpSurface(bmpPath));
    if (!icon) return false;
    SDL_SetWindowIcon(h->window.get(), icon.get());  // SDL keeps its own copy
    return true;
}

// Splits the edge into eight zones, kResizeBorder pixels deep. In a window 200 wide, x from 0 to 3
// is left and from 196 on is right; both together with top or bottom give the corners. Where the
// zones meet in a tiny window, top wins over bottom and left over right. Drag is not among the
// results here.
HitArea Window::HitTest(Point p) const {
    if (!m_resizable || !m_host) return HitArea::Client;
    const bool left = p.x < kResizeBorder, right = p.x >= m_rect.width - kResizeBorder;
    const bool top = p.y < kResizeBorder, bottom = p.y >= m_rect.height - kResizeBorder;
    if (top)
        return left ? HitArea::ResizeTopLeft : right ? HitArea::ResizeTopRight : HitArea::ResizeTop;
    if (bottom)
        return left    ? HitArea::ResizeBottomLeft
               : right ? HitArea::ResizeBottomRight
                       : HitArea::ResizeBottom;
    if (left) return HitArea::ResizeLeft;
    if (right) return HitArea::ResizeRight;
    return HitArea::Client;
}

void Window::SetCapture() {
    System::Get().capture = this;
}
void Window::ReleaseCapture() {
    // Leaves the capture alone if another window has taken it since.
    if (System::Get().capture == this) System::Get().capture = nullptr;
}

bool IsSameOrDescendant(const Window* ancestor, const Window* w) {
    return Contains(ancestor, w);
}

// Painter ------------------------------------------------------------------------------

void Painter::Fill(const Rect& r, Color c) {
    if (r.Empty()) return;
    SDL_SetRenderDrawColor(m_renderer, c.red, c.green, c.blue, 255);
    const SDL_Rect sr{m_origin.x + r.x, m_origin.y + r.y, r.width, r.height};
    SDL_RenderFillRect(m_renderer, &sr);
}

void Painter::FillBlended(const Rect& r, Color c, uint8_t alpha) {
    if (r.Empty()) return;
    SDL_BlendMode mode = SDL_BLENDMODE_NONE;
    // The renderer is shared by everything drawn in this host, so its blend mode is put back
    // afterwards and other fills stay opaque.
    SDL_GetRenderDrawBlendMode(m_renderer, &mode);
    SDL_SetRenderDrawBlendMode(m_renderer, SDL_BLENDMODE_BLEND);
    SDL_SetRenderDrawColor(m_renderer, c.red, c.green, c.blue, alpha);
    const SDL_Rect sr{m_origin.x + r.x, m_origin.y + r.y, r.width, r.height};
    SDL_RenderFillRect(m_renderer, &sr);
    SDL_SetRenderDrawBlendMode(m_renderer, mode);
}

void Painter::Frame(const Rect& r, Color c) {
    if (r.Empty()) return;
    SDL_SetRenderDrawColor(m_renderer, c.red, c.green, c.blue, 255);
    const SDL_Rect sr{m_origin.x + r.x, m_origin.y + r.y, r.width, r.height};
    SDL_RenderDrawRect(m_renderer, &sr);
}

// Draws a dotted rectangle in alternating black and white, so it shows on light and dark
// backgrounds alike. Nothing is drawn when either side is below 6 pixels.
void Painter::FocusMark(int32_t width, int32_t height) {
    constexpr int32_t kInset = 2;  // clear of the control's own edge
    const int32_t left = kInset, top = kInset, right = width - 1 - kInset,
                  bottom = height - 1 - kInset;
    if (right <= left || bottom <= top) return;
    std::vector<SDL_Point> dots[2];  // black, white
    const auto dot = [&](int32_t x, int32_t y) {
        // Gives runs of two pixels: along the top at y = 2, x = 2 and 3 yield 0 (black), 4 and 5
        // yield 1 (white), 6 yields 0 again. The origin is left out of the sum, so the pattern
        // does not shift when the control moves.
        dots[(x + y) / 2 % 2].push_back({m_origin.x + x, m_origin.y + y});
    };
    for (int32_t x = left; x <= right; ++x) {
        dot(x, top);
        dot(x, bottom);
    }
    // Skips the first and last rows, whose corner dots the loop above has already added.
    for (int32_t y = top + 1; y < bottom; ++y) {
        dot(left, y);
        dot(right, y);
    }
    for (int i = 0; i < 2; ++i) {
        const uint8_t shade = i == 0 ? 0 : 255;
        SDL_SetRenderDrawColor(m_renderer, shade, shade, shade, 255);
        SDL_RenderDrawPoints(m_renderer, dots[i].data(), static_cast<int>(dots[i].size()));
    }
}

// Places the cached texture of the text in the box, centred vertically. A text 40 wide centred in
// a box at x = 10 of width 100 starts at 40. Nothing is clipped or scaled here, so a text wider
// than the box reaches out of it.
void Painter::Text(const std::string& text, const Rect& box, Color color, int pixelSize,
                   Align align) {
    const TextCache::Entry* e = m_host.texts.Get(m_renderer, text, color, pixelSize);
    if (!e) return;
    int32_t x = box.x;
    if (align == Align::Center) x = box.x + (box.width - e->width) / 2;
    if (align == Align::Right) x = box.x + box.width - e->width;
    const int32_t y = box.y + (box.height - e->height) / 2;
    const SDL_Rect dst{m_origin.x + x, m_origin.y + y, e->width, e->height};
    SDL_RenderCopy(m_renderer, e->texture.get(), nullptr, &dst);
}

bool Painter::Lend(ScreenLease& holder, const Rect& area, const Rect& window) {
    if (m_host.lendingStopped || System::Get().LendingStopped() || area.Empty()) return false;
    int32_t width = 0, height = 0;
    SDL_GetWindowSize(m_host.window.get(), &width, &height);
    // Both rectangles are moved from the painter's coordinates to the host's, and the window size
    // at this moment is stored along with them in the lease.
    const Rect inHost{m_origin.x + area.x, m_origin.y + area.y, area.width, area.height};
    const Rect keep{m_origin.x + window.x, m_origin.y + window.y, window.width, window.height};
    m_host.RevokeLeases(&holder);
    m_host.leases.push_back({&holder, inHost, keep, width, height});
    return true;
}

void Painter::MarkPresented(const Rect& r) {
    // Grows one rectangle over successive calls, in host coordinates.
    m_host.presented = platform::UnionRect(m_host.presented,
                                           {m_origin.x + r.x, m_origin.y + r.y, r.width, r.height});
}

// Draws at the image's own size, without scaling. The source is cut to the image and the target
// shifted to match: source x = -5 with width 20 on an image 16 wide becomes 0 to 15, drawn 5
// pixels further right.
void Painter::DrawImage(const Image& image, Point at, const std::optional<Rect>& source) {
    const Size size = image.Dimensions();
    Rect from{0, 0, size.width, size.height};
    if (source) {
        const int32_t left = std::max(source->x, 0), top = std::max(source->y, 0);
        const int32_t right = std::min(source->x + source->width, size.width);
        const int32_t bottom = std::min(source->y + source->height, size.height);
        at.x += left - source->x;  // a source reaching out of the image keeps its place
        at.y += top - source->y;
        from = {left, top, right - left, bottom - top};
    }
    // Reached with a zero or negative size when the source lies wholly outside the image.
    if (from.width <= 0 || from.height <= 0) return;
    SDL_Texture* texture = m_host.images.Get(m_renderer, image);
    if (!texture) return;
    const SDL_Rect src{from.x, from.y, from.width, from.height};
    const SDL_Rect dst{m_origin.x + at.x, m_origin.y + at.y, from.width, from.height};
    SDL_RenderCopy(m_renderer, texture, &src, &dst);
}

}  // namespace platform::window
