#include "platform/window/Image.h"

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
