// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Drawing surfaces for the video canvas.
//
// The presenter draws each picture in two steps: it stretches the converted picture into
// the off-screen surface (MemorySurface::StretchFrom), then copies the same rectangle to
// the window surface (WindowSurface::CopyFrom). The window layer shows the window surface
// on screen: it takes the copied (dirty) rectangle on the user-interface thread and uploads
// it into its texture. Without a window layer the window surface stands alone and tests
// read it back.
//
// Both surfaces allocate their pixel memory once, in Create, at the largest size they will
// ever show (the screen); drawing never allocates.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/BandWorkers.h"
#include "platform/Bitmap.h"

struct SwsContext;

namespace platform {

// x and y of the top-left corner, then width and height (not right and bottom).
struct Rect {
    int32_t x = 0, y = 0, width = 0, height = 0;
    bool Empty() const { return width <= 0 || height <= 0; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

// The part of r that lies inside a width x height area at the origin.
Rect ClipRect(const Rect& r, int32_t width, int32_t height);
// The smallest rectangle holding a and b (an empty one is ignored).
Rect UnionRect(const Rect& a, const Rect& b);

// A rectangle that one thread writes and another reads as one consistent set of four
// values, never half-updated (a sequence lock: the reader retries while a write is under
// way; writers are serialised). Load never blocks on a lock and never allocates.
class SharedRect {
public:
    Rect Load() const;
    void Store(const Rect& r);

private:
    std::atomic<uint32_t> m_seq{0};  // odd while a write is under way
    std::atomic<int32_t> m_x{0}, m_y{0}, m_width{0}, m_height{0};
    std::mutex m_writeMutex;
};

// 24-bit blue-green-red pixels, top row first, rows Stride24(width) bytes apart (the same
// layout as the converted picture).
class MemorySurface {
public:
    // Allocates a zero-filled (black) surface; false, leaving the surface empty, when the
    // size is not positive or the memory cannot be had. Called once, before any drawing.
    bool Create(int32_t width, int32_t height);

    int32_t Width() const { return m_width; }
    int32_t Height() const { return m_height; }
    int32_t Stride() const { return Stride24(m_width); }
    const uint8_t* Pixels() const { return m_pixels.get(); }
    uint8_t* Pixels() { return m_pixels.get(); }

    // Scales the part src of a 24-bit uncompressed picture (described by info; a negative
    // biHeight means the top row comes first, a positive one the bottom row) to the part
    // dst of this surface, taking for every target pixel the nearest source pixel (the
    // colour-on-colour mode: no blending). Rows of bits lie bitsStride bytes apart (0:
    // Stride24(biWidth), the bitmap format's own; a wider one is accepted) and bits holds
    // all |biHeight| of them. src is cut to the picture, dst to the
    // surface; an empty rectangle or another pixel format draws nothing. Returns the
    // number of rows drawn.
    // With workers, the target rows are drawn in bands on their threads.
    int StretchFrom(const BitmapInfo& info, const uint8_t* bits, const Rect& src, const Rect& dst,
                    int32_t bitsStride = 0, BandWorkers* workers = nullptr);

    // Fills the part r (cut to the surface) with one colour.
    void Fill(const Rect& r, uint8_t blue, uint8_t green, uint8_t red);

private:
    int32_t m_width = 0, m_height = 0;
    std::unique_ptr<uint8_t[]> m_pixels;
    // Source byte offset of each target column; one entry per column of the surface,
    // made once so that a stretch allocates nothing.
    std::unique_ptr<int32_t[]> m_columnOffsets;
};

// Pixels of a window that show a window surface's top-left width x height part: 32 bits
// each in the surface's byte order, rows stride bytes apart, first at the top-left one.
struct ScreenArea {
    uint8_t* first = nullptr;
    int32_t stride = 0;
    int32_t width = 0, height = 0;
    friend bool operator==(const ScreenArea&, const ScreenArea&) = default;
};

// The window's own pixels, 32 bits each: bytes blue, green, red, 255 (SDL's
// SDL_PIXELFORMAT_ARGB8888 on a little-endian host), top row first, Stride() bytes apart.
// While the window layer lends it the window's pixels (ShowOnScreen), pictures drawn in
// place at 1:1 go there instead; any other drawing takes them back first.
//
// Thread rules: CopyFrom and Fill may run on any one thread (the presenter) while the
// user-interface thread calls TakeDirty. Both hold the surface's lock only for the copy
// itself, so neither side ever waits for the other to do anything but finish its copy.
// Create and SetDirtyNotice are called before any drawing and not again.
class WindowSurface {
public:
    bool Create(int32_t width, int32_t height);

    int32_t Width() const { return m_width; }
    int32_t Height() const { return m_height; }
    int32_t Stride() const { return m_width * 4; }

    // Called (on the drawing thread, without the lock held) when the surface turns from
    // clean to dirty, so that the window layer can ask its thread for a presentation. Must
    // not block and must not call into this surface.
    void SetDirtyNotice(std::function<void()> notice) { m_notice = std::move(notice); }

    // Copies the part r of source to the same place here (cut to both surfaces) and marks
    // it dirty.
    void CopyFrom(const MemorySurface& source, const Rect& r);
    // Scales a width x height picture of this surface's own pixels (rows stride bytes
    // apart) to the part dst, nearest pixel, exactly as MemorySurface::StretchFrom picks
    // them, and marks it dirty. Only dst's pixels (cut to the surface) are written. With
    // workers, the target rows are drawn in bands on their threads. Drawing thread only.
    void StretchFrom(const uint8_t* pixels, int32_t stride, int32_t width, int32_t height,
                     const Rect& dst, BandWorkers* workers = nullptr);
    // Fills the part r with one colour and marks it dirty.
    void Fill(const Rect& r, uint8_t blue, uint8_t green, uint8_t red);
    // For a caller that writes the pixels of the part r itself (a converter writing a
    // picture straight into place): runs draw(first, stride) under the lock, with first
    // pointing at r's top-left pixel, and marks r dirty. draw must write r's pixels only.
    // False, without calling draw, when r is empty or does not lie wholly inside the
    // surface. Drawing thread only; draw is short and must not call into this surface.
    bool DrawInPlace(const Rect& r, const std::function<void(uint8_t*, int32_t)>& draw);

    // When something was drawn since the last call: runs upload(pixels, stride, dirty)
    // under the lock with the whole surface and the rectangle drawn since, marks the
    // surface clean and returns true; otherwise returns false without calling upload.
    // upload is short (a texture update) and must not call into this surface.
    bool TakeDirty(const std::function<void(const uint8_t*, int32_t, const Rect&)>& upload);
    // Runs draw(pixels, stride) under the lock with the whole surface and marks it clean:
    // for a window layer that copies what it shows straight from these pixels each time
    // rather than keeping an uploaded copy. draw is short and must not call into this
    // surface.
    void Show(const std::function<void(const uint8_t*, int32_t)>& draw);

    // For a window layer that can lend the window's own pixels, user-interface thread, in a
    // paint pass: shows the surface in screen and lends screen to the drawing thread until
    // ReleaseScreen, so that a picture DrawInPlace draws inside it goes straight there,
    // with no copy in between (nothing else may draw into screen meanwhile). The surface is
    // copied into screen unless screen is lent already. Then present(changed) runs under
    // the lock with the part of screen that changed since the last presentation (surface
    // coordinates; all of it when just copied), and the surface is marked clean. present
    // is short and must not call into this surface.
    void ShowOnScreen(const ScreenArea& screen, const std::function<void(const Rect&)>& present);
    // Takes lent pixels back, before anything else draws into them or they go away: what
    // only they hold is copied into the surface first. Any thread; nothing when none are.
    void ReleaseScreen();
    // Runs send (the lent pixels going to the display) under the lock, so that no picture is
    // drawn into them meanwhile. send is short and must not call into this surface.
    void WhileScreenHeld(const std::function<void()>& send);

    // The pixel at (x, y) as 0xRRGGBB (tests read the surface back); 0 outside.
    uint32_t PixelAt(int32_t x, int32_t y) const;

private:
    struct ConverterDeleter {
        void operator()(SwsContext* converter) const;
    };
    bool MarkDirty(const Rect& r);  // with m_mutex held; true when it was clean
    void Convert(const MemorySurface& source, const Rect& area);  // with m_mutex held
    void TakeBackScreen();                                        // ReleaseScreen with m_mutex held
    int32_t m_width = 0, m_height = 0;
    std::unique_ptr<uint8_t[]> m_pixels;
    // Source pixel of each target column of a stretch, one entry per surface column, made
    // once so that a stretch allocates nothing. Drawing thread only.
    std::unique_ptr<int32_t[]> m_columns;
    mutable std::mutex m_mutex;  // guards m_pixels, m_dirty and the lent screen
    Rect m_dirty;
    // The window's pixels lent by ShowOnScreen, and the part of them drawn since that the
    // surface's own pixels do not hold.
    ScreenArea m_screen;
    Rect m_screenOnly;
    std::function<void()> m_notice;
    // 24-to-32-bit converter for the rows of the latest copy: one row of its width, or all
    // of its rows when they are whole rows of both surfaces. Made again only when that
    // changes (a new layout), so copying does not allocate. Drawing thread only.
    std::unique_ptr<SwsContext, ConverterDeleter> m_converter;
    int32_t m_converterWidth = 0, m_converterRows = 0;
};

// What the presenter draws through: the off-screen surface, the window surface and the
// picture's rectangle in canvas coordinates. The canvas owns one for the life of the
// process and creates both surfaces at the screen size during its set-up, before any
// engine thread runs; m_rcVideo is written by the user-interface thread (layout,
// full-screen toggle) and read by the presenter once per picture.
//
// m_rcSource is the part of the picture (in its own pixels) that fills m_rcVideo, written by
// the user-interface thread while zoomed; empty for the whole picture. m_bSmooth asks for a
// smoothing scaler instead of the nearest pixel. Both are read once per picture.
class CanvasTarget {
public:
    MemorySurface m_hMemDC;
    WindowSurface m_hDC;
    SharedRect m_rcVideo;
    SharedRect m_rcSource;
    std::atomic<bool> m_bSmooth{false};
};

}  // namespace platform
