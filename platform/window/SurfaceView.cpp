#include "platform/window/SurfaceView.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>

#include "platform/Clock.h"

namespace platform::window {

SurfaceView::SurfaceView() = default;
SurfaceView::~SurfaceView() = default;

void SurfaceView::TextureDeleter::operator()(SDL_Texture* t) const {
    SDL_DestroyTexture(t);
}

void SurfaceView::Release() {
    m_texture.reset();
    m_renderer = nullptr;
}

void SurfaceView::Paint(Painter& painter, platform::WindowSurface& surface, Size size) {
    SDL_Renderer* renderer = painter.Renderer();
    if (surface.Width() <= 0 || surface.Height() <= 0) return;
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
