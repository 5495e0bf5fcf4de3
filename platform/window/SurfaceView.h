#pragma once
// Shows a window surface (platform/Surface.h) in a window. With SDL's software renderer
// the surface's pixels are copied straight into the window's pixels (one copy, no
// texture); otherwise what was drawn into the surface since the last paint is uploaded
// into a streaming texture of the window's renderer, which is then copied to the window.
//
// Thread rules: user-interface thread only (inside a paint pass); the surface itself may be
// drawn into by another thread meanwhile.

#include <memory>

#include "platform/Surface.h"
#include "platform/window/Window.h"

struct SDL_Surface;
struct SDL_Texture;

namespace platform::window {

class SurfaceView {
public:
    SurfaceView();
    ~SurfaceView();
    SurfaceView(const SurfaceView&) = delete;
    SurfaceView& operator=(const SurfaceView&) = delete;

    // Draws the part of surface at the window's origin that fits size.
    void Paint(Painter& painter, platform::WindowSurface& surface, Size size);
    // The texture goes with the renderer it was made for.
    void Release();

private:
    struct TextureDeleter {
        void operator()(SDL_Texture* t) const;
    };
    struct SurfaceDeleter {
        void operator()(SDL_Surface* s) const;
    };
    // Copies the surface into the window's pixels behind the software renderer; false when
    // the renderer does not draw into a window's pixels.
    bool PaintDirect(Painter& painter, platform::WindowSurface& surface, Size size);
    void PaintTexture(Painter& painter, platform::WindowSurface& surface, Size size);
    std::unique_ptr<SDL_Texture, TextureDeleter> m_texture;
    // An SDL view of the surface's own pixels (no copy) in the window's pixel format, made
    // once for the direct path; the pixels stay where they are for the surface's life.
    std::unique_ptr<SDL_Surface, SurfaceDeleter> m_source;
    SDL_Renderer* m_renderer = nullptr;
};

}  // namespace platform::window
