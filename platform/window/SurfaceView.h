#pragma once
// Shows a window surface (platform/Surface.h) in a window: what was drawn into the surface
// since the last paint is uploaded into a streaming texture of the window's renderer,
// which is then copied to the window.
//
// Thread rules: user-interface thread only (inside a paint pass); the surface itself may be
// drawn into by another thread meanwhile.

#include <memory>

#include "platform/Surface.h"
#include "platform/window/Window.h"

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
    std::unique_ptr<SDL_Texture, TextureDeleter> m_texture;
    SDL_Renderer* m_renderer = nullptr;
};

}  // namespace platform::window
