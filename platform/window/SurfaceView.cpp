// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/window/SurfaceView.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>

#include "platform/Clock.h"

namespace platform::window {

SurfaceView::SurfaceView() = default;
// Lent pixels are taken back (Release) before the window goes, by the window layer; a view
// ending with the process keeps its hands off the surface's lock, which an exit from inside
// a presentation (the display gone) still holds.
SurfaceView::~SurfaceView() = default;

void SurfaceView::TextureDeleter::operator()(SDL_Texture* t) const {
    SDL_DestroyTexture(t);
}

void SurfaceView::SurfaceDeleter::operator()(SDL_Surface* s) const {
    SDL_FreeSurface(s);
}

namespace {

// The window's pixels the software renderer draws into, when it draws into a window's.
SDL_Surface* SoftwareTarget(SDL_Renderer* renderer) {
    SDL_RendererInfo info{};
    if (SDL_GetRendererInfo(renderer, &info) != 0 || !(info.flags & SDL_RENDERER_SOFTWARE) ||
        SDL_GetRenderTarget(renderer))
        return nullptr;
    SDL_Window* window = SDL_RenderGetWindow(renderer);
    return window ? SDL_GetWindowSurface(window) : nullptr;
}

// The surface's bytes blue, green, red, 255 read as the target's format when it is one
// of the two with those bytes in that order (same formats copy row by row); otherwise as
// ARGB8888, converted by the blit.
uint32_t SourceFormat(const SDL_Surface& target) {
    const uint32_t format = target.format->format;
    return format == SDL_PIXELFORMAT_RGB888 ? format : uint32_t{SDL_PIXELFORMAT_ARGB8888};
}

// The part src of 32-bit pixels (rows stride bytes apart) to dst's place in target, both
// of one pixel format, cut to the target's clip rectangle: a plain copy of each row (the
// library's own copy of equal formats moves 16 bytes at a time).
void CopyRows(const uint8_t* pixels, int32_t stride, const SDL_Rect& src, SDL_Surface& target,
              const SDL_Rect& dst) {
    SDL_Rect at{};
    if (!SDL_IntersectRect(&dst, &target.clip_rect, &at)) return;
    const int dx = at.x - dst.x, dy = at.y - dst.y;
    const auto* in = pixels + int64_t{src.y + dy} * stride + int64_t{src.x + dx} * 4;
    auto* out =
        static_cast<uint8_t*>(target.pixels) + int64_t{at.y} * target.pitch + int64_t{at.x} * 4;
    for (int row = 0; row < at.h; ++row, in += stride, out += target.pitch)
        std::memcpy(out, in, size_t(at.w) * 4);
}

}  // namespace

void SurfaceView::Release() {
    m_texture.reset();
    m_renderer = nullptr;
    if (m_lentTo) {
        Unlend(*this);
        Revoke();
    }
}

void SurfaceView::Revoke() {
    if (m_lentTo) m_lentTo->ReleaseScreen();
    m_lentTo = nullptr;
}

void SurfaceView::Hold(const std::function<void()>& send) {
    if (m_lentTo) {
        m_lentTo->WhileScreenHeld(send);
    } else {
        send();
    }
}

void SurfaceView::Paint(Painter& painter, platform::WindowSurface& surface, Size size,
                        bool uncovered) {
    if (surface.Width() <= 0 || surface.Height() <= 0) return;
    if (m_lentTo && (m_lentTo != &surface || !uncovered)) Release();
    if (!PaintDirect(painter, surface, size, uncovered)) PaintTexture(painter, surface, size);
}

bool SurfaceView::PaintLent(Painter& painter, platform::WindowSurface& surface, Size size,
                            SDL_Surface& target) {
    const Point o = painter.Origin();
    const int32_t w = std::min({size.width, surface.Width(), target.w - o.x});
    const int32_t h = std::min({size.height, surface.Height(), target.h - o.y});
    if (o.x < 0 || o.y < 0 || w <= 0 || h <= 0) return false;
    if (!painter.Lend(*this, {0, 0, w, h}, {0, 0, size.width, size.height})) return false;
    m_lentTo = &surface;
    const platform::ScreenArea screen{
        static_cast<uint8_t*>(target.pixels) + int64_t{o.y} * target.pitch + int64_t{o.x} * 4,
        target.pitch, w, h};
    const Rect clip = painter.Clip();  // the pass's part, in the window's coordinates
    struct Send {
        Painter& painter;
        SDL_Window* window;
        SDL_Rect lent, passClip;
    } sending{painter,
              SDL_RenderGetWindow(painter.Renderer()),
              {o.x, o.y, w, h},
              {clip.x, clip.y, clip.width, clip.height}};
    // Sent under the surface's lock: the display never gets a picture half drawn. (One
    // reference captured: the call allocates nothing.)
    surface.ShowOnScreen(screen, [&sending](const platform::Rect& changed) {
        const SDL_Rect& lent = sending.lent;
        SDL_Rect asked{};
        if (!SDL_IntersectRect(&lent, &sending.passClip, &asked)) asked = {};
        const Rect send = platform::UnionRect(
            {asked.x, asked.y, asked.w, asked.h},
            {lent.x + changed.x, lent.y + changed.y, changed.width, changed.height});
        if (send.Empty()) return;
        const SDL_Rect rect{send.x, send.y, send.width, send.height};
        if (SDL_UpdateWindowSurfaceRects(sending.window, &rect, 1) == 0)
            sending.painter.MarkPresented(
                {send.x - lent.x, send.y - lent.y, send.width, send.height});
    });
    return true;
}

bool SurfaceView::PaintDirect(Painter& painter, platform::WindowSurface& surface, Size size,
                              bool uncovered) {
    SDL_Renderer* renderer = painter.Renderer();
    SDL_Surface* target = SoftwareTarget(renderer);
    if (!target) return false;
    m_texture.reset();  // a texture, if one was made, goes with the renderer that drew it
    m_renderer = nullptr;
    // The window's pixels stay the renderer's: what it queued so far (fills below the
    // picture) lands first, and its clip rectangle is left as it was.
    SDL_RenderFlush(renderer);
    target = SoftwareTarget(renderer);  // flushing may have replaced a resized window's
    if (!target) return false;
    const uint32_t format = SourceFormat(*target);
    if (!m_source || m_source->format->format != format) {
        m_source.reset(SDL_CreateRGBSurfaceWithFormatFrom(
            nullptr, surface.Width(), surface.Height(), 32, surface.Stride(), format));
        if (!m_source) return false;
        SDL_SetSurfaceBlendMode(m_source.get(), SDL_BLENDMODE_NONE);
    }
    SDL_Rect clip{};
    SDL_RenderGetClipRect(renderer, &clip);
    const int32_t w = std::min(size.width, surface.Width());
    const int32_t h = std::min(size.height, surface.Height());
    SDL_Rect saved{};
    SDL_GetClipRect(target, &saved);
    SDL_SetClipRect(target, SDL_RenderIsClipEnabled(renderer) ? &clip : nullptr);
    struct Blit {
        SDL_Surface* source;
        SDL_Surface* target;
        SDL_Rect src, dst;
    } blit{m_source.get(), target, {0, 0, w, h}, {painter.Origin().x, painter.Origin().y, w, h}};
    // The window's pixels with the surface's own byte order take the rows as they are.
    const bool sameBytes = format == target->format->format && !SDL_MUSTLOCK(target);
    if (sameBytes && uncovered && PaintLent(painter, surface, size, *target)) {
        SDL_SetClipRect(target, &saved);
        return true;
    }
    Release();
    // (One reference captured: the call allocates nothing.)
    surface.Show([&blit, sameBytes](const uint8_t* pixels, int32_t stride) {
        if (blit.src.w <= 0 || blit.src.h <= 0) return;
        if (sameBytes) {
            CopyRows(pixels, stride, blit.src, *blit.target, blit.dst);
            return;
        }
        blit.source->pixels = const_cast<uint8_t*>(pixels);  // read only: the blit's source
        SDL_BlitSurface(blit.source, &blit.src, blit.target, &blit.dst);
        blit.source->pixels = nullptr;
    });
    SDL_SetClipRect(target, &saved);
    return true;
}

void SurfaceView::PaintTexture(Painter& painter, platform::WindowSurface& surface, Size size) {
    SDL_Renderer* renderer = painter.Renderer();
    if (!m_texture || m_renderer != renderer) {
        Release();
        // The surface's pixels are bytes blue, green, red, 255: ARGB8888 in host order.
        m_texture.reset(SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888,
                                          SDL_TEXTUREACCESS_STREAMING, surface.Width(),
                                          surface.Height()));
        if (!m_texture) {
            platform::Log("SDL_CreateTexture: %s\n", SDL_GetError());
            return;
        }
        // Every pixel is opaque: a plain copy shows the same as blending, for less.
        SDL_SetTextureBlendMode(m_texture.get(), SDL_BLENDMODE_NONE);
        m_renderer = renderer;
        // A new texture starts black, as a new surface does; what is drawn later arrives
        // through the dirty rectangle.
        void* pixels = nullptr;
        int pitch = 0;
        if (SDL_LockTexture(m_texture.get(), nullptr, &pixels, &pitch) == 0) {
            std::memset(pixels, 0, size_t(pitch) * surface.Height());
            SDL_UnlockTexture(m_texture.get());
        }
    }
    surface.TakeDirty([&](const uint8_t* pixels, int32_t stride, const platform::Rect& d) {
        const SDL_Rect rect{d.x, d.y, d.width, d.height};
        SDL_UpdateTexture(m_texture.get(), &rect, pixels + int64_t{d.y} * stride + int64_t{d.x} * 4,
                          stride);
    });
    const int32_t w = std::min(size.width, surface.Width());
    const int32_t h = std::min(size.height, surface.Height());
    if (w <= 0 || h <= 0) return;
    const SDL_Rect src{0, 0, w, h};
    const SDL_Rect dst{painter.Origin().x, painter.Origin().y, w, h};
    SDL_RenderCopy(renderer, m_texture.get(), &src, &dst);
}

}  // namespace platform::window
