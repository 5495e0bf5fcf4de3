// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/window/Image.h"

#include <cstring>

#include "platform/Clock.h"
#include "platform/window/System.h"

namespace platform::window {

SDL_Surface* LoadBmpSurface(const std::string& path) {
    // Opened apart from the decoding: SDL_LoadBMP reports a missing file as a bad argument.
    SDL_RWops* file = SDL_RWFromFile(path.c_str(), "rb");
    SDL_Surface* surface = file ? SDL_LoadBMP_RW(file, 1) : nullptr;
    if (!surface) platform::Log("bitmap %s not loaded: %s\n", path.c_str(), SDL_GetError());
    return surface;
}

bool Image::LoadBmp(const std::string& path) {
    m_pixels.reset(LoadBmpSurface(path), SdlSurfaceDeleter{});
    return m_pixels != nullptr;
}

bool Image::CopyPixels(const uint8_t* pixels, Size size, int stride) {
    m_pixels.reset();
    if (!pixels || size.width <= 0 || size.height <= 0 || stride < 4 * size.width) return false;
    SDL_Surface* surface =
        SDL_CreateRGBSurfaceWithFormat(0, size.width, size.height, 32, SDL_PIXELFORMAT_RGB888);
    if (!surface) return false;
    auto* rows = static_cast<uint8_t*>(surface->pixels);
    for (int y = 0; y < size.height; ++y)
        std::memcpy(rows + size_t(y) * size_t(surface->pitch), pixels + size_t(y) * size_t(stride),
                    size_t(size.width) * 4);
    m_pixels.reset(surface, SdlSurfaceDeleter{});
    return true;
}

Size Image::Dimensions() const {
    if (!m_pixels) return {};
    return {m_pixels->w, m_pixels->h};
}

SDL_Texture* ImageCache::Get(SDL_Renderer* renderer, const Image& image) {
    const std::shared_ptr<SDL_Surface>& pixels = image.m_pixels;
    if (!pixels) return nullptr;
    if (const auto it = m_entries.find(pixels.get()); it != m_entries.end()) {
        // The same address may belong to a newer image once the old one is gone.
        if (it->second.source.lock() == pixels) return it->second.texture.get();
        m_entries.erase(it);
    }
    std::erase_if(m_entries, [](const auto& entry) { return entry.second.source.expired(); });
    Entry entry{pixels, TexturePtr(SDL_CreateTextureFromSurface(renderer, pixels.get()))};
    if (!entry.texture) {
        platform::Log("SDL_CreateTextureFromSurface: %s\n", SDL_GetError());
        return nullptr;
    }
    // Bitmaps are copied as they are, as a blit does: their alpha bytes mean nothing here.
    SDL_SetTextureBlendMode(entry.texture.get(), SDL_BLENDMODE_NONE);
    return m_entries.emplace(pixels.get(), std::move(entry)).first->second.texture.get();
}

}  // namespace platform::window
