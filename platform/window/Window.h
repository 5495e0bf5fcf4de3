// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Windows of the player on SDL2: a top-level window is an SDL window with its own
// renderer; child windows are rectangles inside it, painted by the layer in z-order.
//
// Thread rules: everything here runs on the user-interface thread (the one that called
// platform::window::Init), except Id() and Invalidate(), which any thread may call; from
// another thread Invalidate is posted to the user-interface thread and never waits.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Surface.h"

struct SDL_Renderer;

namespace platform::window {

using platform::Rect;  // x, y, width, height
struct Point {
    int32_t x = 0, y = 0;
};
struct Size {
    int32_t width = 0, height = 0;
};
// A rectangle by its sides; right and bottom lie just outside it.
struct Bounds {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    friend bool operator==(const Bounds&, const Bounds&) = default;
};
struct Color {
    uint8_t red = 0, green = 0, blue = 0;
};

// Key codes as SDL gives them; the ones the windows tell apart.
inline constexpr int kKeyReturn = '\r';
inline constexpr int kKeyEscape = 0x1B;
inline constexpr int kKeySpace = ' ';
inline constexpr int kKeyKeypadEnter = 0x40000058;  // SDLK_KP_ENTER
inline constexpr int kKeyF4 = 0x4000003D;           // SDLK_F4
inline constexpr int kKeyRight = 0x4000004F;        // SDLK_RIGHT
inline constexpr int kKeyLeft = 0x40000050;         // SDLK_LEFT
inline constexpr int kKeyDown = 0x40000051;         // SDLK_DOWN
inline constexpr int kKeyUp = 0x40000052;           // SDLK_UP
inline constexpr int kKeyHome = 0x4000004A;         // SDLK_HOME
inline constexpr int kKeyEnd = 0x4000004D;          // SDLK_END
inline constexpr int kKeyTab = '\t';
inline constexpr int kKeyPageUp = 0x4000004B;    // SDLK_PAGEUP
inline constexpr int kKeyPageDown = 0x4000004E;  // SDLK_PAGEDOWN

enum class ZOrder {
    Top,      // above its siblings
    TopMost,  // a top-level window: above all others
    Keep,
};
enum class Align { Left, Center, Right };

// Where a press on a top-level window lands: the window manager moves or resizes the
// window for the frame areas, the window gets the press otherwise.
enum class HitArea {
    Client,
    Drag,
    ResizeTopLeft,
    ResizeTop,
    ResizeTopRight,
    ResizeRight,
    ResizeBottomRight,
    ResizeBottom,
    ResizeBottomLeft,
    ResizeLeft,
};

// Small windows above all others that never take the focus and have no taskbar entry.
enum class OverlayKind {
    ToolTip,
    PopupMenu,
};

using WindowId = uint32_t;
class Image;
class Painter;
struct Host;
class System;

// Holds part of a window's pixels lent out between paint passes (Painter::Lend), such as a
// surface another thread draws pictures straight into. Revoke must stop every use of them
// before it returns: the window layer calls it before it draws over them, reads them back,
// or the window's pixels are made anew or go away.
class ScreenLease {
public:
    virtual void Revoke() = 0;
    // Runs send (the window layer sending the lent pixels to the display) while the holder
    // draws nothing into them; send must not call back into the holder.
    virtual void Hold(const std::function<void()>& send) = 0;

protected:
    ~ScreenLease() = default;
};

class Window {
public:
    Window();
    virtual ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // A borderless, resizable top-level window at screenRect, hidden until Show.
    bool CreateTopLevel(const Rect& screenRect, const std::string& title);
    // A borderless top-level window of fixed size that stays above the others (boxes).
    bool CreatePopup(const Rect& screenRect, const std::string& title);
    // A hidden child at rect in parent's client coordinates, above its siblings.
    bool CreateChild(Window& parent, const Rect& rect);
    // A hidden overlay window at screenRect (the window manager leaves it alone).
    bool CreateOverlay(const Rect& screenRect, OverlayKind kind);
    // Destroys the window and its children (the objects stay and may be created again).
    void Destroy();
    bool IsCreated() const { return m_created; }

    // Moves the window under another parent, keeping its rectangle's numbers; null makes
    // it a child of the desktop: a borderless top-level window of its own.
    void SetParent(Window* parent);
    Window* Parent() const { return m_parent; }
    // The window at the root of this window's top-level window.
    Window* TopLevel();

    // rect in the parent's client coordinates (screen coordinates for a top-level one).
    void SetWindowPos(const Rect& rect, ZOrder order = ZOrder::Top);
    Rect WindowRect() const { return m_rect; }
    Bounds ClientBounds() const { return {0, 0, m_rect.width, m_rect.height}; }
    Rect ScreenRect() const;
    void Show(bool visible);
    bool IsVisible() const { return m_visible; }
    // A colour painted over the whole window before OnPaint; none by default.
    void SetBackground(Color color);
    // The window's OnPaint covers every pixel of it: what lies under it (its parents'
    // painting, the base fill) is not painted where it shows.
    void SetOpaque(bool opaque) { m_opaque = opaque; }
    void SetFocus();

    WindowId Id() const { return m_id; }
    // Asks for a paint pass; with erase, OnErase runs before it. Safe from any thread.
    void Invalidate(bool erase = true);

    // A child kept above its siblings: windows raised or added later stay below it.
    void SetKeepOnTop(bool keep);

    // For a resizable top-level window: the smallest size its frame or the window manager
    // may give it. Whatever the minimum, it is never made larger than the screen's work
    // area, and a drag of its frame stops at the work area's edges.
    void SetMinimumSize(Size size);
    bool IsResizable() const { return m_resizable; }

    // State of the top-level window this window belongs to.
    void Minimize();
    void Maximize();
    void Restore();
    bool IsMaximized() const;
    bool IsMinimized() const;
    void SetTitle(const std::string& title);
    std::string Title() const;  // of a top-level window; empty for others
    // Hands the top-level window to the window manager's keyboard move or resize, as its
    // own window menu's Move and Size do (X11 only; nothing elsewhere).
    void StartKeyboardMove();
    void StartKeyboardSize();
    // The icon of this window's top-level window from a BMP file; false when the file
    // cannot be read or there is no top-level window yet.
    bool SetIcon(const std::string& bmpPath);
    // Whether this window has its top-level window's keyboard focus.
    bool HasFocus() const;
    // Gives this window the focus with the focus mark, as Tab does (SetFocus and a press
    // give it without): a dotted frame drawn over the window while it keeps the focus.
    void SetFocusWithMark();
    // Whether this window has the focus with its mark: the keyboard moved the focus here
    // and no press or SetFocus has moved it since.
    bool HasFocusMark() const;
    // Whether some shown window of this one's top-level window has the focus with its mark.
    bool HasFocusFromKeyboard() const;
    // Whether no visible window painted after it (a later sibling of it or of a parent)
    // overlaps it.
    bool IsUncovered() const;

    // For a top-level window's root: the frame areas. By default a thin border of a
    // resizable one resizes it.
    virtual HitArea HitTest(Point point) const;

protected:
    virtual void OnPaint(Painter&) {}
    // The erase part of an invalidation, on the user-interface thread before the paint.
    virtual void OnErase() {}
    virtual void OnSize(int32_t /*width*/, int32_t /*height*/) {}
    // Points are in this window's client coordinates.
    virtual void OnLButtonDown(Point) {}
    virtual void OnLButtonUp(Point) {}
    virtual void OnLButtonDblClk(Point) {}
    virtual void OnMouseMove(Point) {}
    // The mouse's capture ended without a release: the X server ended the pointer's grab
    // with the window (minimised or hidden while the button was held), and the release went
    // elsewhere. A drag ends where it was; a pressed button does not click.
    virtual void OnCaptureLost() {}
    // The right button let go (the system menu's place on a title band).
    virtual void OnRButtonUp(Point) {}
    // The wheel turned over this window by clicks (positive away from the user).
    virtual void OnMouseWheel(Point, int /*clicks*/) {}
    // True when handled; otherwise the key goes on to the parent. Auto-repeats of a held
    // key do not arrive here: a key is pressed once and released once.
    virtual bool OnKeyDown(int /*key*/) { return false; }
    // A key let go; as OnKeyDown.
    virtual bool OnKeyUp(int /*key*/) { return false; }
    // Files dropped on the top-level window (delivered to its root window).
    virtual void OnDropFiles(const std::vector<std::string>& /*paths*/) {}
    // The window manager asks a top-level window to close.
    virtual void OnClose() {}
    virtual bool AcceptsFocus() const { return false; }
    // The renderer this window drew with goes away: release textures made with it.
    virtual void ReleaseRenderResources() {}

    // Mouse events go to this window until ReleaseCapture.
    void SetCapture();
    void ReleaseCapture();

private:
    friend class System;
    friend struct Host;

    bool MakeHost(const std::string& title, unsigned extraFlags);
    void DestroyHost();
    // A top-level window that becomes a child keeps its host hidden; false when it has none
    // kept to take up again.
    void KeepHost();
    bool ReuseKeptHost();
    void ReleaseTreeResources();
    void DetachFromParent();
    // Puts this window into its parent's children, below any kept on top unless it is one.
    void PlaceAmongSiblings();

    const WindowId m_id;
    bool m_created = false;
    bool m_visible = false;
    bool m_erasePending = false;
    bool m_hasBackground = false;
    bool m_opaque = false;
    bool m_resizable = false;
    Size m_minimumSize;
    bool m_keepOnTop = false;
    Color m_background;
    Rect m_rect;
    Window* m_parent = nullptr;
    std::vector<Window*> m_children;  // bottom first
    std::unique_ptr<Host> m_host;     // set for a top-level window
    // The top-level window (and renderer) of a child that was one before, hidden, for
    // when it leaves its parent again: toggling full screen makes no new window.
    std::unique_ptr<Host> m_keptHost;
};

// Draws into one window during a paint pass; coordinates are the window's client ones
// and everything is clipped to the window.
class Painter {
public:
    Painter(SDL_Renderer* renderer, Host& host, Point origin, const Rect& clip)
        : m_renderer(renderer), m_host(host), m_origin(origin), m_clip(clip) {}

    void Fill(const Rect& r, Color color);
    // Blends color over what is drawn already, alpha 0 (nothing) to 255 (Fill).
    void FillBlended(const Rect& r, Color color, uint8_t alpha);
    void Frame(const Rect& r, Color color);  // a one-pixel outline
    // The focus mark of a window width x height: a dotted frame just inside it, black and
    // white by turns so that it shows on any colour.
    void FocusMark(int32_t width, int32_t height);
    // One line of UTF-8 text, vertically centred in box.
    void Text(const std::string& text, const Rect& box, Color color, int pixelSize, Align align);
    // The image's pixels as they are, its top-left (or source's) at `at`; source is cut to
    // the image.
    void DrawImage(const Image& image, Point at, const std::optional<Rect>& source = std::nullopt);
    SDL_Renderer* Renderer() const { return m_renderer; }
    // Where the window's client origin lies in the renderer's output.
    Point Origin() const { return m_origin; }
    Rect Clip() const { return m_clip; }

    // With a renderer that draws into the window's own pixels (SDL's software renderer):
    // lends the part area of them, in client coordinates, to holder, which may then draw
    // there from any thread until Revoke, or until it calls Unlend. Later paint passes
    // inside window (client coordinates, the holder's window) or away from area leave them
    // lent. False when they cannot be lent now (their pixels are being observed or read
    // back); the holder then draws as any window does.
    bool Lend(ScreenLease& holder, const Rect& area, const Rect& window);
    // The part r (client coordinates) was sent to the display already in this pass.
    void MarkPresented(const Rect& r);

private:
    SDL_Renderer* m_renderer;
    Host& m_host;
    Point m_origin;
    Rect m_clip;
};

// Forgets whatever holder was lent (Painter::Lend) without calling it: for a holder that
// has stopped using the pixels and is going away or drawing otherwise.
void Unlend(ScreenLease& holder);

// Size of one line of text at pixelSize; zero when no font is available.
Size TextSize(const std::string& text, int pixelSize);
// text broken into lines no wider than maxWidth at pixelSize: at spaces, between Chinese
// characters, at line feeds, and inside a word only when it alone is too wide.
std::vector<std::string> WrapText(const std::string& text, int pixelSize, int maxWidth);

}  // namespace platform::window
