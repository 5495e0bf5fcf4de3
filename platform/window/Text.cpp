// Text: the CJK font found through fontconfig (else any font it offers), opened with SDL2_ttf at
// each pixel size asked for, and the rendered texts of each renderer.

#include <SDL_ttf.h>
#include <fontconfig/fontconfig.h>

#include <map>
#include <memory>
#include <string>

#include "platform/Clock.h"
#include "platform/window/System.h"

namespace platform::window {
namespace {

// A character every Chinese text of the player needs ("播"): a font without it is no use.
constexpr FcChar32 kProbeChar = 0x64AD;
// Rendered texts kept per renderer before the cache starts over (labels change every
// second; the few fixed texts are rendered again at once).
constexpr size_t kMaxCachedTexts = 256;

struct FontDeleter {
    void operator()(TTF_Font* f) const { TTF_CloseFont(f); }
};

struct Fonts {
    std::string file;
    int index = 0;
    std::map<int, std::unique_ptr<TTF_Font, FontDeleter>> bySize;
    bool ttfOpen = false;
};
Fonts g_fonts;

// The file and face index of the best match for pattern; with needsProbe only a font that
// holds kProbeChar.
bool MatchFont(FcConfig* config, const char* pattern, bool needsProbe, std::string& file,
               int& index) {
    FcPattern* pat = FcNameParse(reinterpret_cast<const FcChar8*>(pattern));
    if (!pat) return false;
    FcConfigSubstitute(config, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(config, pat, &result);
    FcPatternDestroy(pat);
    if (!match) return false;
    FcChar8* path = nullptr;
    FcCharSet* chars = nullptr;
    const bool ok =
        FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch &&
        (!needsProbe || (FcPatternGetCharSet(match, FC_CHARSET, 0, &chars) == FcResultMatch &&
                         FcCharSetHasChar(chars, kProbeChar)));
    if (ok) {
        file = reinterpret_cast<const char*>(path);
        if (FcPatternGetInteger(match, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
    }
    FcPatternDestroy(match);
    return ok;
}

TTF_Font* FontFor(int pixelSize) {
    if (g_fonts.file.empty() || pixelSize <= 0) return nullptr;
    auto& font = g_fonts.bySize[pixelSize];
    if (!font) {
        font.reset(TTF_OpenFontIndex(g_fonts.file.c_str(), pixelSize, g_fonts.index));
        if (!font) platform::Log("TTF_OpenFontIndex: %s\n", TTF_GetError());
    }
    return font.get();
}

}  // namespace

bool InitText() {
    if (!g_fonts.ttfOpen) {
        if (TTF_Init() != 0) {
            platform::Log("TTF_Init: %s\n", TTF_GetError());
            return false;
        }
        g_fonts.ttfOpen = true;
    }
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (!config) return false;
    // The font Debian's fonts-wqy-microhei installs, else whatever covers Chinese.
    const bool cjk =
        MatchFont(config, "WenQuanYi Micro Hei:lang=zh-cn", true, g_fonts.file, g_fonts.index) ||
        MatchFont(config, "sans-serif:lang=zh-cn", true, g_fonts.file, g_fonts.index);
    // Without one, any font draws at least the digits and Latin texts.
    const bool found = cjk || MatchFont(config, "sans-serif", false, g_fonts.file, g_fonts.index);
    FcConfigDestroy(config);
    if (found && !cjk) {
        static bool told = false;  // once per process, however often the display opens
        if (!told) platform::Log("no Chinese font installed: texts use %s\n", g_fonts.file.c_str());
        told = true;
    }
    return found;
}

void ShutdownText() {
    g_fonts.bySize.clear();
    g_fonts.file.clear();
    if (g_fonts.ttfOpen) TTF_Quit();
    g_fonts.ttfOpen = false;
}

Size TextSize(const std::string& text, int pixelSize) {
    TTF_Font* font = FontFor(pixelSize);
    int w = 0, h = 0;
    if (!font || text.empty() || TTF_SizeUTF8(font, text.c_str(), &w, &h) != 0) return {};
    return {w, h};
}

const TextCache::Entry* TextCache::Get(SDL_Renderer* renderer, const std::string& text, Color color,
                                       int pixelSize) {
    if (text.empty()) return nullptr;
    std::string key = text;
    key += '\0';
    key += std::to_string(pixelSize) + ':' + std::to_string(color.red) + ',' +
           std::to_string(color.green) + ',' + std::to_string(color.blue);
    if (const auto it = m_entries.find(key); it != m_entries.end()) return &it->second;
    TTF_Font* font = FontFor(pixelSize);
    if (!font) return nullptr;
    const std::unique_ptr<SDL_Surface, SdlSurfaceDeleter> surface(TTF_RenderUTF8_Blended(
        font, text.c_str(), SDL_Color{color.red, color.green, color.blue, 255}));
    if (!surface) return nullptr;
    Entry entry;
    entry.texture.reset(SDL_CreateTextureFromSurface(renderer, surface.get()));
    if (!entry.texture) return nullptr;
    entry.width = surface->w;
    entry.height = surface->h;
    if (m_entries.size() >= kMaxCachedTexts) m_entries.clear();
    return &m_entries.emplace(std::move(key), std::move(entry)).first->second;
}

}  // namespace platform::window
