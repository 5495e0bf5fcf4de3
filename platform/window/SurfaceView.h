// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Shows a window surface (platform/Surface.h) in a window. With SDL's software renderer
// the surface's pixels go straight into the window's pixels (no texture): where the window
// is not covered, those pixels are lent to the surface, so that pictures drawn in place
// land there directly and a paint pass only sends them to the display; otherwise they are
// copied in each pass. With other renderers what was drawn into the surface since the last
// paint is uploaded into a streaming texture of the window's renderer, which is then copied
// to the window.
//
// Thread rules: user-interface thread only (inside a paint pass); the surface itself may be
// drawn into by another thread meanwhile.

#include <memory>

#include "platform/Surface.h"
#include "platform/window/Window.h"

struct SDL_Surface;
struct SDL_Texture;

namespace platform::window {

class SurfaceView : private ScreenLease {
public:
    SurfaceView();
    ~SurfaceView();
    SurfaceView(const SurfaceView&) = delete;
    SurfaceView& operator=(const SurfaceView&) = delete;

    // Draws the part of surface at the window's origin that fits size; uncovered: no other
    // window is painted over the view's window (Window::IsUncovered). surface must outlive
    // the view or its Release.
    void Paint(Painter& painter, platform::WindowSurface& surface, Size size, bool uncovered);
    // The texture goes with the renderer it was made for, and lent pixels with the window:
    // its owner calls this when its window leaves its renderer (ReleaseRenderResources), and
    // before the view goes while the window lives on.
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
    bool PaintDirect(Painter& painter, platform::WindowSurface& surface, Size size, bool uncovered);
    // Shows the surface in the window's pixels target and lends them to it; false when they
    // cannot be lent.
    bool PaintLent(Painter& painter, platform::WindowSurface& surface, Size size,
                   SDL_Surface& target);
    void PaintTexture(Painter& painter, platform::WindowSurface& surface, Size size);
    void Revoke() override;  // the window takes its pixels back
    void Hold(const std::function<void()>& send) override;
    std::unique_ptr<SDL_Texture, TextureDeleter> m_texture;
    // An SDL view of the surface's own pixels (no copy) in the window's pixel format, made
    // once for the direct path; the pixels stay where they are for the surface's life.
    std::unique_ptr<SDL_Surface, SurfaceDeleter> m_source;
    SDL_Renderer* m_renderer = nullptr;
    platform::WindowSurface* m_lentTo = nullptr;  // the surface the window's pixels are lent to
};

}  // namespace platform::window
