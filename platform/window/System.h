// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Internals of the window layer shared by its sources: top-level hosts, the registry of
// windows, modality, text rendering. User-interface thread only unless said otherwise.

#include <SDL.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/window/Window.h"

namespace platform::window {

// X errors (X11Errors.cpp): the window about to be destroyed is remembered, so that an
// error about it is logged and ignored (any thread may read errors). Install puts that
// handler in front of the one there now (after SDL's and GTK's set-up, which install
// theirs); the one before SDL's video started is kept and put back once it has ended.
void NoteWindowDestroyed(SDL_Window* window);
void KeepXErrorHandlerBeforeSdl();
void InstallXErrorHandler();
void RestoreXErrorHandlerBeforeSdl();

struct SdlWindowDeleter {
    void operator()(SDL_Window* w) const {
        NoteWindowDestroyed(w);
        SDL_DestroyWindow(w);
    }
};
struct SdlRendererDeleter {
    void operator()(SDL_Renderer* r) const { SDL_DestroyRenderer(r); }
};
struct SdlTextureDeleter {
    void operator()(SDL_Texture* t) const { SDL_DestroyTexture(t); }
};
struct SdlSurfaceDeleter {
    void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};
using TexturePtr = std::unique_ptr<SDL_Texture, SdlTextureDeleter>;

// Texts rendered with one renderer, by text, colour and size.
class TextCache {
public:
    struct Entry {
        TexturePtr texture;
        int width = 0, height = 0;
    };
    // Null when the text is empty or no font is available.
    const Entry* Get(SDL_Renderer* renderer, const std::string& text, Color color, int pixelSize);
    void Clear() { m_entries.clear(); }

private:
    std::unordered_map<std::string, Entry> m_entries;
};

class Image;

// A BMP file's pixels (reported and null when it cannot be read); the caller frees them.
SDL_Surface* LoadBmpSurface(const std::string& path);

// Textures of the images drawn with one renderer, by image; those of images that are
// gone are dropped as new ones come.
class ImageCache {
public:
    // Null when the image is empty or the texture cannot be made.
    SDL_Texture* Get(SDL_Renderer* renderer, const Image& image);

private:
    struct Entry {
        std::weak_ptr<SDL_Surface> source;
        TexturePtr texture;
    };
    std::unordered_map<const SDL_Surface*, Entry> m_entries;
};

// Opens the CJK font that fontconfig finds for Chinese text, else any font it offers (and
// says once which); false when there is none (texts are then not drawn). Closes it again.
bool InitText();
void ShutdownText();

// Part of a window's pixels lent out between paint passes (see Painter::Lend).
struct Lease {
    ScreenLease* holder = nullptr;
    Rect area;  // the pixels lent, in the window's coordinates
    Rect keep;  // a paint pass inside this part (the holder's window) leaves them lent
    int32_t windowWidth = 0, windowHeight = 0;  // the window's size when they were lent
};

// One SDL window with its renderer and the tree of windows it shows.
struct Host {
    std::unique_ptr<SDL_Window, SdlWindowDeleter> window;
    std::unique_ptr<SDL_Renderer, SdlRendererDeleter> renderer;
    TextCache texts;    // destroyed before the renderer
    ImageCache images;  // likewise
    // What the window shows, kept between paint passes so that a pass repaints only the
    // damaged part (for renderers whose output does not keep its pixels after a
    // presentation); null until the first pass and with the software renderer.
    TexturePtr frame;
    Window* root = nullptr;
    uint32_t sdlId = 0;
    bool dirty = true;        // the whole window is to be painted
    Rect damage;              // otherwise the part to be painted, in the window's coordinates
    bool isBox = false;       // a message box: takes input while a modal box is up
    bool overlay = false;     // a tool tip or popup menu: shown without activation
    Window* owner = nullptr;  // for a child of the desktop: the top-level window it left
    Window* focus = nullptr;
    bool focusMarked = false;  // the focus came by the keyboard and shows its mark
    // A press the window manager took for a drag, and a double-click made of the next one,
    // to deliver as such when its press event arrives.
    uint64_t lastDragPressMs = 0;
    Point lastDragPress;
    bool doubleClickPending = false;
    // The left button was held when the window left the screen: the X server sent its
    // release elsewhere, SDL still takes it as held and passes the next press over.
    bool leftReleaseLost = false;
    Size minimumSize;               // of a resizable window, by its frame or the window manager
    bool frameSizeLimited = false;  // a drag of the frame holds it within the work area
    std::vector<Lease> leases;
    bool lendingStopped = false;  // while the window's pixels are read back
    Rect presented;               // in a paint pass: what a window already sent to the display

    // Called for each press on a drag area: true when it is the second of a double-click.
    bool IsSecondPressOfDoubleClick(Point p);
    // With a holder: forgets what it was lent, without calling it (it takes the pixels back
    // itself, or is being lent them anew). Without: takes back every lease, calling each
    // holder, before a paint pass over them, a new size or the window's end.
    void RevokeLeases(ScreenLease* holder = nullptr);
    // Before a paint pass of area (the whole window when dirty): takes back what it could
    // draw over, and everything when the window's pixels may be made anew.
    void RevokeLeasesBefore(const Rect& area);
    // Runs send (area going to the display) while the holders of lent pixels in area, from
    // the lease numbered from on, draw nothing into them.
    void SendHoldingLeases(const Rect& area, const std::function<void()>& send, size_t from = 0);
};

class System {
public:
    static System& Get();

    // Window registry (any thread; the registry has its own lock).
    void Register(Window* w);
    void Unregister(Window* w);
    Window* Find(WindowId id);

    // Hosts and painting.
    void AddHost(Host* host);
    void RemoveHost(Host* host);
    Host* HostOf(Window* w);
    void MarkDirty(Window* w);
    // Lent pixels of every window are forgotten (the holder takes them back itself).
    void ForgetLeases(ScreenLease& holder);
    // Takes back what the SDL window sdlId lent: SDL is about to make its pixels anew.
    void RevokeLeasesOf(uint32_t sdlId);
    // While stopped, no window lends its pixels (those lent are taken back).
    void StopLending(bool stop);
    bool LendingStopped() const { return m_lendingStopped; }
    // w's content changed, not its place: its area is to be painted again.
    void MarkDamaged(Window* w);
    void Forget(Window* w);  // drops capture and focus that point at w
    // The window after (forward) or before the focused one among order that can take the
    // focus now: shown (with its parents) and accepting it; round the ends. Null when none.
    Window* NextTabStop(Window& topLevel, const std::vector<Window*>& order, bool forward);
    void PaintDirty();
    void DestroyAllHosts();
    void Paint(Host& host, bool present);

    // Input.
    void Dispatch(const SDL_Event& event);
    Window* capture = nullptr;
    // While set, sees every event first and keeps those it answers true for (an open
    // popup menu takes the mouse and the keys of all windows).
    std::function<bool(const SDL_Event&)> eventHook;
    // Set while a popup menu tracks: ends it and gives the events back. A box that comes
    // up calls it, as a modal window ends a menu, so that the box takes its keys and
    // clicks (the menu's hook would take them all, and the box may run in a loop of its
    // own inside the menu's).
    std::function<void()> cancelTracking;

    // Modality: while a modal box or dialog is up, only hosts above it take input.
    std::vector<Host*> modalStack;
    bool InputBlocked(const Host& host) const;
    // The window a modal box or dialog about to open belongs to: the innermost modal one,
    // else the first top-level window shown (the player's main window); null when none.
    Host* ModalOwner(const Host* opening) const;
    // While input is blocked the focus stays with the innermost modal window.
    void KeepFocusOnModal();

    bool running = false;
    SDL_threadID uiThread = 0;
    uint32_t wakeEvent = 0;
    bool quitRequested = false;

private:
    Host* HostBySdlId(uint32_t id);
    Window* WindowAt(Window* w, Point p, Point origin, Point& localOut);
    void OnMouseButton(const SDL_MouseButtonEvent& e, bool down);
    void OnMouseMotion(const SDL_MouseMotionEvent& e);
    void OnMouseWheel(const SDL_MouseWheelEvent& e);
    void OnKey(const SDL_KeyboardEvent& e, bool down);
    void OnWindowEvent(const SDL_WindowEvent& e);
    void LosePointer(Host& host);
    void OnDrop(const SDL_DropEvent& e);
    void EraseTree(Window* w);
    void PaintTree(Host& host, Window* w, Point origin, const Rect& clip);
    // Whether w (at origin) or one of its visible descendants paints every pixel of area.
    static bool PaintsAll(const Window& w, Point origin, const Rect& area);
    // The texture a pass paints into (made, or made again for a new size, marking the
    // host dirty); null when the renderer's own output keeps its pixels or has no
    // render targets.
    SDL_Texture* FrameTexture(Host& host, int width, int height);

    std::mutex m_registryMutex;
    std::unordered_map<WindowId, Window*> m_registry;
    std::vector<Host*> m_hosts;
    std::vector<Host*> m_paintingHosts;  // PaintDirty's copy of m_hosts, kept for its capacity
    bool m_lendingStopped = false;
    std::unordered_map<uint32_t, std::vector<std::string>> m_drops;
};

bool IsSameOrDescendant(const Window* ancestor, const Window* w);

// The window manager's side (X11 through SDL's window information; nothing elsewhere).
// Starts its keyboard move, or its keyboard resize, of window.
void StartWindowManagerMoveResize(SDL_Window* window, bool size);
// Marks window transient for owner and modal (WM_TRANSIENT_FOR, _NET_WM_STATE_MODAL).
void MarkModalFor(SDL_Window* window, SDL_Window* owner);
// Raises window and gives it the keyboard focus.
void TakeFocus(SDL_Window* window);
// A minimised window taken from the window manager, as a hidden one is (SDL hides only a
// mapped one): shown again, it is mapped anew. A minimised window the window manager still
// had would come back only if it let it take the focus, and SDL waits for the map.
void WithdrawIfMinimised(SDL_Window* window);
// Shows window. One shown before and hidden since stands among the others as SDL made it
// (above them, out of the taskbar and pager): a window manager drops a window's
// _NET_WM_STATE when it lets the window go, and SDL writes it only as it makes the window
// and as its flags change: a child made a window of its own again came back a plain window,
// under its former parent once that was activated, and with a taskbar entry.
void ShowStanding(SDL_Window* window);
// Whether the window manager has window maximised both ways (_NET_WM_STATE).
bool MaximisedByWindowManager(SDL_Window* window);
// A minimised window back on the screen as it was (maximised or not); else nothing.
void BringBackIfMinimised(SDL_Window* window);
// Before a box or dialog comes up: the window it will belong to is brought back if it is
// minimised, so that the box is seen over it and can be answered (a box of a minimised
// window is minimised with it, or stands alone on the screen without what it speaks of).
void ShowModalOwner();
// The smallest and largest sizes the window manager may give window (WM_NORMAL_HINTS).
void SetSizeHints(SDL_Window* window, Size minimum, Size maximum);

// Host-relative origin of a window's client area.
Point OriginInHost(const Window* w);

// Shows a tool tip's or menu's window and leaves the keyboard focus where it was.
void ShowWithoutFocus(SDL_Window* window);
// The loop's wait on X11 (X11Display.cpp). SDL's own wait has other threads' SDL_PushEvent
// send an X event to one of the player's windows to wake it, which may be on its way out;
// this wait watches the X connection and a wake-up descriptor instead, so no wake-up ever
// names a window. Note takes the connection of the first window made; without one (another
// display server) WaitOnDisplay answers false and SDL's wait is used.
void NoteDisplayOf(SDL_Window* window);
void ForgetDisplay();
// Waits until the X connection has input, wakeFd (an eventfd) is signalled or timeoutMs
// have passed; clears wakeFd. False when there is no X connection to wait on.
bool WaitOnDisplay(int wakeFd, int timeoutMs);

// True when window's display (X11) gives GL no way to graphics hardware, as a virtual X
// server does: a GL renderer there would draw in software. False when unsure.
bool DisplayHasNoGraphicsHardware(SDL_Window* window);

// Delayed tasks (Timers.cpp): how long the loop may wait for the next one to fall due
// (at most limitMs), running those that are due, and dropping all.
int MsUntilNextTimer(int limitMs);
void RunDueTimers();
void ClearTimers();

// Message boxes: the loop's turn opens those that other threads asked for and closes the
// dismissed ones; NewTurn lets other threads ask again after DismissWorkerBoxes.
void StartBoxes();
void ServiceWorkerBoxes();
void NewTurnForWorkerBoxes();
void ShutdownBoxes();

}  // namespace platform::window
