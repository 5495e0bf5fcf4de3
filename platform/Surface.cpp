// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/Surface.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>
#include <new>

namespace platform {
namespace {

// Scales pictures by nearest pixel and moves them between an off-screen 24-bit surface, a 32-bit
// window surface and, while lent, the window's own pixels. A stretch first fills a table of source
// columns, then copies row by row, in parallel bands if workers are given. Drawing into the window
// surface takes m_mutex, calls TakeBackScreen so that the surface's own pixels are current, draws,
// grows m_dirty and, after unlocking, sends the notice if the surface was clean. DrawInPlace can
// write to the lent pixels instead. TakeDirty, Show and ShowOnScreen hand the result on and mark
// the surface clean.
constexpr int kBytesPerPixel24 = 3;
constexpr int kBytesPerPixel32 = 4;
// Vector code (the converter's) reads and writes whole blocks and may pass the last pixel
// by a few dozen bytes; the pixel memory has this much room after it.
constexpr int kTailRoom = 256;

// Zero-filled memory for a surface; null when it cannot be had.
template <typename T>
std::unique_ptr<T[]> AllocateZeroed(int64_t count) {
    try {
        // make_unique value-initialises the array, which is what zeroes it.
        return std::make_unique<T[]>(static_cast<size_t>(count));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Index of the source cell whose centre lies nearest to the centre of target cell i of n,
// for m source cells: floor((i + 1/2) * m / n).
int32_t NearestCell(int64_t i, int64_t m, int64_t n) {
    // Doubling both sides keeps the halves in whole numbers. Enlarging 2 cells to 4 gives 0, 0, 1,
    // 1; reducing 4 to 2 gives 1, 3; with m equal to n the result is i. For i in 0..n-1 it stays
    // in 0..m-1.
    return static_cast<int32_t>((2 * i + 1) * m / (2 * n));
}

// One target row from the source row in (readable bytes from in onwards): pixel i is the
// source pixel at byte offsets[i]. Pixels go as 4-byte moves (the fourth byte is overwritten
// by the next pixel), which compilers turn into single loads and stores; the last pixel,
// and any whose 4-byte read would leave the source, go as 3 bytes.
void CopyNearest(uint8_t* out, const uint8_t* in, int64_t readable, const int32_t* offsets,
                 int32_t columns) {
    // The last column is never moved as 4 bytes, since its extra byte would land beside the target
    // rectangle. Offsets ascend, so looking from the end is enough: with 12 readable bytes, offset
    // 9 would read up to 13 and is copied as 3 bytes instead.
    int32_t wide = columns - 1;
    while (wide > 0 && offsets[wide - 1] + 4 > readable) --wide;
    int32_t i = 0;
    for (; i < wide; ++i, out += kBytesPerPixel24) {
        uint32_t pixel;
        std::memcpy(&pixel, in + offsets[i], 4);
        std::memcpy(out, &pixel, 4);
    }
    for (; i < columns; ++i, out += kBytesPerPixel24) {
        std::memcpy(out, in + offsets[i], kBytesPerPixel24);
    }
}

// Runs rows(first, end) over 0..height: in bands on the workers when there are several,
// else on the calling thread at once.
template <typename Rows>
void RunRowsInBands(BandWorkers* workers, int32_t height, const Rows& rows) {
    if (!workers || workers->Bands() < 2) {
        rows(0, height);
        return;
    }
    // Each band starts where the one before ends, so every row is drawn once even when the height
    // does not divide evenly: 10 rows in 3 bands give 0-3, 3-6 and 6-10.
    auto job = [&](int band, int bands) {
        rows(int32_t(int64_t{height} * band / bands),
             int32_t(int64_t{height} * (band + 1) / bands));
    };
    workers->Run(job);
}

}  // namespace

Rect ClipRect(const Rect& r, int32_t width, int32_t height) {
    if (r.Empty()) return {};
    // Edges are computed in 64 bits, so x + width cannot overflow for a rectangle far outside. For
    // x = -10 and width 50 in an area 30 wide, left is 0 and right is min(40, 30) = 30.
    const int64_t left = std::max<int64_t>(r.x, 0);
    const int64_t top = std::max<int64_t>(r.y, 0);
    const int64_t right = std::min<int64_t>(int64_t{r.x} + r.width, width);
    const int64_t bottom = std::min<int64_t>(int64_t{r.y} + r.height, height);
    if (right <= left || bottom <= top) return {};
    return {static_cast<int32_t>(left), static_cast<int32_t>(top),
            static_cast<int32_t>(right - left), static_cast<int32_t>(bottom - top)};
}

Rect UnionRect(const Rect& a, const Rect& b) {
    if (a.Empty()) return b;
    if (b.Empty()) return a;
    // The result is a bounding box and may cover pixels of neither rectangle: {0, 0, 10, 10} and
    // {20, 5, 10, 10} give {0, 0, 30, 15}. The sums are 32-bit, so both edges must fit; callers
    // here pass rectangles that lie within a surface.
    const int32_t left = std::min(a.x, b.x);
    const int32_t top = std::min(a.y, b.y);
    const int32_t right = std::max(a.x + a.width, b.x + b.width);
    const int32_t bottom = std::max(a.y + a.height, b.y + b.height);
    return {left, top, right - left, bottom - top};
}

// SharedRect ---------------------------------------------------------------------------

Rect SharedRect::Load() const {
    while (true) {
        // Pairs with the release store that ends Store: a reader that sees the new even number
        // also sees the four values written before it.
        const uint32_t before = m_seq.load(std::memory_order_acquire);
        if (before & 1u) continue;  // a write is under way: it takes a few stores
        const Rect r{m_x.load(std::memory_order_relaxed), m_y.load(std::memory_order_relaxed),
                     m_width.load(std::memory_order_relaxed),
                     m_height.load(std::memory_order_relaxed)};
        // Keeps the four reads ahead of the second look at the counter; otherwise a write starting
        // in between could go unnoticed.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (m_seq.load(std::memory_order_relaxed) == before) return r;
    }
}

void SharedRect::Store(const Rect& r) {
    std::lock_guard lock(m_writeMutex);
    const uint32_t seq = m_seq.load(std::memory_order_relaxed);
    // The counter turns odd before any value changes. The fence after it makes sure that a reader
    // who picks up one of the new values also finds the counter changed and retries.
    m_seq.store(seq + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    m_x.store(r.x, std::memory_order_relaxed);
    m_y.store(r.y, std::memory_order_relaxed);
    m_width.store(r.width, std::memory_order_relaxed);
    m_height.store(r.height, std::memory_order_relaxed);
    m_seq.store(seq + 2, std::memory_order_release);
}

// MemorySurface ------------------------------------------------------------------------

bool MemorySurface::Create(int32_t width, int32_t height) {
    // The size is set again only after both allocations succeed, so after a failure every later
    // rectangle is cut to nothing and drawing does nothing.
    m_width = m_height = 0;
    m_pixels.reset();
    m_columnOffsets.reset();
    if (width <= 0 || height <= 0) return false;
    m_pixels = AllocateZeroed<uint8_t>(int64_t{Stride24(width)} * height + kTailRoom);
    m_columnOffsets = AllocateZeroed<int32_t>(width);
    if (!m_pixels || !m_columnOffsets) {
        m_pixels.reset();
        m_columnOffsets.reset();
        return false;
    }
    m_width = width;
    m_height = height;
    return true;
}

int MemorySurface::StretchFrom(const BitmapInfo& info, const uint8_t* bits, const Rect& src,
                               const Rect& dst, int32_t bitsStride, BandWorkers* workers) {
    const BitmapInfoHeader& h = info.bmiHeader;
    if (!bits || !m_pixels || h.biBitCount != 24 || h.biCompression != 0 || h.biWidth <= 0 ||
        h.biHeight == 0)
        return 0;
    const int32_t picWidth = h.biWidth;
    const int32_t picHeight = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    const bool topDown = h.biHeight < 0;
    const Rect from = ClipRect(src, picWidth, picHeight);
    const Rect to = ClipRect(dst, m_width, m_height);
    // From here on dst's width and height are positive, as the divisions in NearestCell require.
    if (from.Empty() || to.Empty() || dst.Empty()) return 0;

    // The scale is that of the whole rectangles; cutting dst to the surface only leaves
    // out target cells.
    const int32_t columns = to.width;
    for (int32_t i = 0; i < columns; ++i) {
        // Counted from dst's own left edge, not the visible one: with dst.x = -10 the first
        // visible column is cell 10 of dst, so a picture partly off the surface keeps its scale
        // and position.
        const int32_t u = to.x - dst.x + i;
        m_columnOffsets[i] = (from.x + NearestCell(u, from.width, dst.width)) * kBytesPerPixel24;
    }
    const int32_t picStride = bitsStride == 0 ? Stride24(picWidth) : bitsStride;
    // Rows closer together than one row's length would overlap, so such a stride draws nothing.
    if (picStride < Stride24(picWidth)) return 0;
    const int32_t stride = Stride();
    const int64_t picBytes = int64_t{picStride} * picHeight;
    // At equal widths the source columns are consecutive, so a row is one block starting at the
    // first column's offset.
    const bool sameWidth = from.width == dst.width;
    // Target rows [first, end): each band of workers draws its own share.
    auto drawRows = [&](int32_t first, int32_t end) {
        // Kept per band: a band repeats only rows it has drawn itself and never reads another
        // band's output, which may not be written yet. -1 matches no source row.
        int32_t previousRow = -1;
        const uint8_t* previousOut = nullptr;
        for (int32_t j = first; j < end; ++j) {
            const int32_t v = to.y - dst.y + j;
            const int32_t row = from.y + NearestCell(v, from.height, dst.height);
            // A bottom-up picture stores its top row last: with 100 rows, row 0 is found at stored
            // row 99.
            const int64_t rowStart = int64_t{topDown ? row : picHeight - 1 - row} * picStride;
            uint8_t* out = m_pixels.get() + int64_t{to.y + j} * stride + int64_t{to.x} * 3;
            const size_t rowBytes = size_t(columns) * kBytesPerPixel24;
            if (row == previousRow) {
                std::memcpy(out, previousOut, rowBytes);  // enlarged: the same source row again
            } else if (sameWidth) {
                std::memcpy(out, bits + rowStart + m_columnOffsets[0], rowBytes);
            } else {
                // The bytes from this row to the end of the picture are the limit for 4-byte
                // reads, so only the last stored rows can run into it.
                CopyNearest(out, bits + rowStart, picBytes - rowStart, m_columnOffsets.get(),
                            columns);
            }
            previousRow = row;
            previousOut = out;
        }
    };
    RunRowsInBands(workers, to.height, drawRows);
    return to.height;
}

void MemorySurface::Fill(const Rect& r, uint8_t blue, uint8_t green, uint8_t red) {
    const Rect to = ClipRect(r, m_width, m_height);
    for (int32_t j = 0; j < to.height; ++j) {
        uint8_t* out = m_pixels.get() + int64_t{to.y + j} * Stride() + int64_t{to.x} * 3;
        for (int32_t i = 0; i < to.width; ++i, out += kBytesPerPixel24) {
            out[0] = blue;
            out[1] = green;
            out[2] = red;
        }
    }
}

// WindowSurface ------------------------------------------------------------------------

bool WindowSurface::Create(int32_t width, int32_t height) {
    std::lock_guard lock(m_mutex);
    m_width = m_height = 0;
    m_pixels.reset();
    m_dirty = {};
    // Any lent pixels are forgotten without being copied back, as the old contents are discarded
    // anyway.
    m_screen = {};
    m_screenOnly = {};
    if (width <= 0 || height <= 0) return false;
    m_pixels = AllocateZeroed<uint8_t>(int64_t{width} * height * kBytesPerPixel32 + kTailRoom);
    m_columns = AllocateZeroed<int32_t>(width);
    if (!m_pixels || !m_columns) {
        m_pixels.reset();
        m_columns.reset();
        return false;
    }
    m_width = width;
    m_height = height;
    return true;
}

// The caller sends the notice only when this returns true, so a series of draws before the next
// presentation asks for it once.
bool WindowSurface::MarkDirty(const Rect& r) {
    const bool wasClean = m_dirty.Empty();
    m_dirty = UnionRect(m_dirty, r);
    return wasClean;
}

void WindowSurface::ConverterDeleter::operator()(SwsContext* converter) const {
    sws_freeContext(converter);
}

// Row by row: one call over several rows would, where the two surfaces' rows have
// proportional lengths (both made at one width, the normal case), take them as one run of
// pixels and convert the span between the rectangle's rows as well. Only whole rows without
// padding, one run in both surfaces, go in one call.
void WindowSurface::Convert(const MemorySurface& source, const Rect& area) {
    const uint8_t* in =
        source.Pixels() + int64_t{area.y} * source.Stride() + int64_t{area.x} * kBytesPerPixel24;
    uint8_t* out = m_pixels.get() + int64_t{area.y} * Stride() + int64_t{area.x} * kBytesPerPixel32;
    // A window row has no padding, so the second test means that the area spans the window
    // surface's full width; the first means the same for the source and also rules out padding
    // there.
    const bool oneRun = area.width * kBytesPerPixel24 == source.Stride() &&
                        area.width * kBytesPerPixel32 == Stride();
    const int32_t rowsPerCall = oneRun ? area.height : 1;
    // The converter is tied to its width and row count, so either change needs a new one. If
    // making it fails, the recorded sizes go to 0, the plain loop below does the work, and the
    // next call tries again.
    if (!m_converter || area.width != m_converterWidth || rowsPerCall != m_converterRows) {
        m_converter.reset(sws_getContext(area.width, rowsPerCall, AV_PIX_FMT_BGR24, area.width,
                                         rowsPerCall, AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr,
                                         nullptr));
        m_converterWidth = m_converter ? area.width : 0;
        m_converterRows = m_converter ? rowsPerCall : 0;
    }
    for (int32_t j = 0; j < area.height; j += rowsPerCall) {
        const uint8_t* from = in + int64_t{j} * source.Stride();
        uint8_t* to = out + int64_t{j} * Stride();
        if (m_converter) {
            const uint8_t* const planes[4] = {from, nullptr, nullptr, nullptr};
            const int inStrides[4] = {source.Stride(), 0, 0, 0};
            uint8_t* const outPlanes[4] = {to, nullptr, nullptr, nullptr};
            const int outStrides[4] = {Stride(), 0, 0, 0};
            sws_scale(m_converter.get(), planes, inStrides, 0, rowsPerCall, outPlanes, outStrides);
            continue;
        }
        for (int32_t i = 0; i < area.width * rowsPerCall;
             ++i, from += kBytesPerPixel24, to += kBytesPerPixel32) {
            to[0] = from[0];  // no converter: the plain way
            to[1] = from[1];
            to[2] = from[2];
            to[3] = 255;
        }
    }
}

void WindowSurface::CopyFrom(const MemorySurface& source, const Rect& r) {
    // Cut to both surfaces in turn, since the same coordinates are used for reading the source and
    // writing here.
    const Rect area = ClipRect(ClipRect(r, source.Width(), source.Height()), m_width, m_height);
    if (area.Empty()) return;
    // Decided under the lock but acted on after it: holding m_mutex during the notice would keep
    // the window layer's thread waiting.
    bool notify = false;
    {
        std::lock_guard lock(m_mutex);
        // Must come before the drawing: a later take-back would copy older lent pixels over the
        // new ones.
        TakeBackScreen();
        Convert(source, area);
        notify = MarkDirty(area);
    }
    if (notify && m_notice) m_notice();
}

void WindowSurface::StretchFrom(const uint8_t* pixels, int32_t stride, int32_t width,
                                int32_t height, const Rect& dst, BandWorkers* workers) {
    const Rect to = ClipRect(dst, m_width, m_height);
    if (!pixels || !m_pixels || width <= 0 || height <= 0 || stride < width * kBytesPerPixel32 ||
        to.Empty())
        return;
    // The scale is that of the whole rectangle; cutting dst to the surface only leaves out
    // target cells.
    for (int32_t i = 0; i < to.width; ++i)
        m_columns[i] = NearestCell(to.x - dst.x + i, width, dst.width);
    // At equal widths columns[0] is simply the number of columns cut off at the left, and the rest
    // of the row follows it without gaps.
    const bool sameWidth = width == dst.width;
    const int32_t* const columns = m_columns.get();
    const size_t rowBytes = size_t(to.width) * kBytesPerPixel32;
    uint8_t* const base = m_pixels.get() + int64_t{to.x} * kBytesPerPixel32;
    auto drawRows = [&](int32_t first, int32_t end) {
        int32_t previousRow = -1;
        const uint8_t* previousOut = nullptr;
        for (int32_t j = first; j < end; ++j) {
            const int32_t row = NearestCell(to.y - dst.y + j, height, dst.height);
            const uint8_t* in = pixels + int64_t{row} * stride;
            uint8_t* out = base + int64_t{to.y + j} * Stride();
            if (row == previousRow) {
                std::memcpy(out, previousOut, rowBytes);  // enlarged: the same source row
            } else if (sameWidth) {
                std::memcpy(out, in + int64_t{columns[0]} * kBytesPerPixel32, rowBytes);
            } else {
                for (int32_t i = 0; i < to.width; ++i)
                    std::memcpy(out + int64_t{i} * kBytesPerPixel32,
                                in + int64_t{columns[i]} * kBytesPerPixel32, kBytesPerPixel32);
            }
            previousRow = row;
            previousOut = out;
        }
    };
    bool notify = false;
    {
        // Held by this thread while the workers draw, so no presentation sees a half-drawn
        // stretch. The column table is filled before it, as only the drawing thread uses that.
        std::lock_guard lock(m_mutex);
        TakeBackScreen();
        RunRowsInBands(workers, to.height, drawRows);
        notify = MarkDirty(to);
    }
    if (notify && m_notice) m_notice();
}

void WindowSurface::Fill(const Rect& r, uint8_t blue, uint8_t green, uint8_t red) {
    const Rect area = ClipRect(r, m_width, m_height);
    if (area.Empty()) return;
    bool notify = false;
    {
        std::lock_guard lock(m_mutex);
        TakeBackScreen();
        for (int32_t j = 0; j < area.height; ++j) {
            uint8_t* out = m_pixels.get() + int64_t{area.y + j} * Stride() +
                           int64_t{area.x} * kBytesPerPixel32;
            for (int32_t i = 0; i < area.width; ++i, out += kBytesPerPixel32) {
                out[0] = blue;
                out[1] = green;
                out[2] = red;
                out[3] = 255;
            }
        }
        notify = MarkDirty(area);
    }
    if (notify && m_notice) m_notice();
}

bool WindowSurface::DrawInPlace(const Rect& r, const std::function<void(uint8_t*, int32_t)>& draw) {
    // A rectangle that sticks out is refused rather than cut, because draw writes all of r and
    // cannot be told to leave a part out.
    if (!m_pixels || r.Empty() || ClipRect(r, m_width, m_height) != r) return false;
    bool notify = false;
    {
        std::lock_guard lock(m_mutex);
        // The lent area may be smaller than the surface. A rectangle not wholly inside it ends the
        // lending and is drawn into the surface's own pixels.
        if (m_screen.first && ClipRect(r, m_screen.width, m_screen.height) == r) {
            draw(m_screen.first + int64_t{r.y} * m_screen.stride + int64_t{r.x} * kBytesPerPixel32,
                 m_screen.stride);
            // Remembers what only the lent pixels hold, so that TakeBackScreen can save it. The
            // bounding box may include pixels not drawn since; both buffers hold the same there.
            m_screenOnly = UnionRect(m_screenOnly, r);
        } else {
            TakeBackScreen();
            draw(m_pixels.get() + int64_t{r.y} * Stride() + int64_t{r.x} * kBytesPerPixel32,
                 Stride());
        }
        notify = MarkDirty(r);
    }
    if (notify && m_notice) m_notice();
    return true;
}

bool WindowSurface::TakeDirty(
    const std::function<void(const uint8_t*, int32_t, const Rect&)>& upload) {
    std::lock_guard lock(m_mutex);
    // Ends a lending even when nothing is dirty; it has to precede the upload, which reads the
    // surface's own pixels.
    TakeBackScreen();
    if (m_dirty.Empty()) return false;
    upload(m_pixels.get(), Stride(), m_dirty);
    m_dirty = {};
    return true;
}

// Draws even when nothing is dirty, unlike TakeDirty, because the caller keeps no copy of its own.
void WindowSurface::Show(const std::function<void(const uint8_t*, int32_t)>& draw) {
    std::lock_guard lock(m_mutex);
    TakeBackScreen();
    draw(m_pixels.get(), Stride());
    m_dirty = {};
}

namespace {

// Copies the part r of 32-bit pixels, rows apart by the given strides, from one buffer to
// another, both pointing at the pixel (0, 0).
void CopyPart(const uint8_t* from, int32_t fromStride, uint8_t* to, int32_t toStride,
              const Rect& r) {
    const int64_t offset = int64_t{r.x} * kBytesPerPixel32;
    for (int32_t j = r.y; j < r.y + r.height; ++j)
        std::memcpy(to + int64_t{j} * toStride + offset, from + int64_t{j} * fromStride + offset,
                    size_t(r.width) * kBytesPerPixel32);
}

}  // namespace

void WindowSurface::ShowOnScreen(const ScreenArea& screen,
                                 const std::function<void(const Rect&)>& present) {
    const Rect area = ClipRect({0, 0, screen.width, screen.height}, m_width, m_height);
    // An area larger than the surface is refused: present is not called and the dirty rectangle
    // stays for a later pass.
    if (!screen.first || area != Rect{0, 0, screen.width, screen.height}) return;
    std::lock_guard lock(m_mutex);
    // May come out empty, when nothing was drawn or only outside the area; present is still called
    // then.
    Rect changed = ClipRect(m_dirty, area.width, area.height);
    // With the same area still lent, every draw since has gone straight into it, as any other kind
    // would have ended the lending, so no copy is needed.
    if (!(m_screen == screen)) {
        // Saves what the previous area alone holds before the surface is copied into the new one;
        // otherwise the latest picture would be missing there.
        TakeBackScreen();
        CopyPart(m_pixels.get(), Stride(), screen.first, screen.stride, area);
        m_screen = screen;
        changed = area;
    }
    present(changed);
    m_dirty = {};
}

void WindowSurface::ReleaseScreen() {
    std::lock_guard lock(m_mutex);
    TakeBackScreen();
}

// DrawInPlace takes the same lock, which is what keeps a picture from changing while it is being
// sent.
void WindowSurface::WhileScreenHeld(const std::function<void()>& send) {
    std::lock_guard lock(m_mutex);
    send();
}

void WindowSurface::TakeBackScreen() {
    if (!m_screen.first) return;
    const Rect back = ClipRect(m_screenOnly, m_screen.width, m_screen.height);
    // Copies only the part drawn since the lending began; the rest already matches. Clearing
    // m_screen afterwards sends the next drawing to the surface's own pixels and makes the next
    // ShowOnScreen copy everything again.
    if (!back.Empty()) CopyPart(m_screen.first, m_screen.stride, m_pixels.get(), Stride(), back);
    m_screen = {};
    m_screenOnly = {};
}

uint32_t WindowSurface::PixelAt(int32_t x, int32_t y) const {
    std::lock_guard lock(m_mutex);
    if (x < 0 || y < 0 || x >= m_width || y >= m_height) return 0;
    // Reads the lent pixels only where they are newer, so looking at a pixel does not end the
    // lending.
    const bool onScreen = m_screen.first && x >= m_screenOnly.x && y >= m_screenOnly.y &&
                          x < m_screenOnly.x + m_screenOnly.width &&
                          y < m_screenOnly.y + m_screenOnly.height;
    const uint8_t* p =
        onScreen ? m_screen.first + int64_t{y} * m_screen.stride + int64_t{x} * kBytesPerPixel32
                 : m_pixels.get() + int64_t{y} * Stride() + int64_t{x} * kBytesPerPixel32;
    // Bytes lie blue, green, red: 0x10, 0x20, 0x30 in memory give 0x302010. The fourth byte is
    // left out.
    return uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}

}  // namespace platform
