// SPDX-License-Identifier: GPL-2.0-or-later
// Text: the CJK font found through fontconfig (else any font it offers), opened with SDL2_ttf at
// each pixel size asked for, and the rendered texts of each renderer.

#include <SDL_ttf.h>
#include <fontconfig/fontconfig.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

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
    // Texts that change with every picture (a time) would otherwise pile up.
    constexpr size_t kMaxTexts = 256;
    if (m_entries.size() >= kMaxTexts) m_entries.clear();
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

// Line breaking ----------------------------------------------------------------------------

namespace {

// Ideographs, kana, hangul, CJK punctuation and full-width forms: a line may break before
// and after each of them.
bool BreaksAround(char32_t c) {
    return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
           (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x3FFFF);
}

// The code point starting at text[i] and its length in bytes (1 for a stray byte).
char32_t DecodeAt(const std::string& text, size_t i, size_t& length) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (i + length > text.size()) length = 1;
    if (length == 1) return lead;
    char32_t c = lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) c = c << 6 | (byte(i + k) & 0x3F);
    return c;
}

// Pieces that stay together on a line: a word, a run of spaces, one Chinese character,
// or a line feed.
std::vector<std::string> BreakUnits(const std::string& text) {
    std::vector<std::string> units;
    enum class Kind { None, Word, Space } last = Kind::None;
    for (size_t i = 0; i < text.size();) {
        size_t length = 1;
        const char32_t c = DecodeAt(text, i, length);
        const std::string piece = text.substr(i, length);
        i += length;
        const Kind kind = c == ' ' ? Kind::Space : Kind::Word;
        if (c == '\n' || BreaksAround(c)) {
            units.push_back(piece);
            last = Kind::None;
        } else if (kind == last) {
            units.back() += piece;
        } else {
            units.push_back(piece);
            last = kind;
        }
    }
    return units;
}

bool Fits(const std::string& line, int pixelSize, int maxWidth) {
    return TextSize(line, pixelSize).width <= maxWidth;
}

// Splits a word wider than a line into pieces that fit, by characters.
std::vector<std::string> SplitWord(const std::string& word, int pixelSize, int maxWidth) {
    std::vector<std::string> pieces(1);
    for (size_t i = 0; i < word.size();) {
        size_t length = 1;
        DecodeAt(word, i, length);
        const std::string c = word.substr(i, length);
        i += length;
        if (!pieces.back().empty() && !Fits(pieces.back() + c, pixelSize, maxWidth))
            pieces.emplace_back();
        pieces.back() += c;
    }
    return pieces;
}

}  // namespace

std::vector<std::string> WrapText(const std::string& text, int pixelSize, int maxWidth) {
    std::vector<std::string> lines(1);
    const auto endLine = [&] {
        while (!lines.back().empty() && lines.back().back() == ' ') lines.back().pop_back();
        lines.emplace_back();
    };
    for (const std::string& unit : BreakUnits(text)) {
        std::string& line = lines.back();
        if (unit == "\n") {
            endLine();
        } else if (unit.front() == ' ') {
            if (!line.empty()) line += unit;  // spaces at a line's start are dropped
        } else if (maxWidth <= 0 || Fits(line + unit, pixelSize, maxWidth)) {
            line += unit;
        } else if (!line.empty() && Fits(unit, pixelSize, maxWidth)) {
            endLine();
            lines.back() = unit;
        } else {
            for (const std::string& piece : SplitWord(unit, pixelSize, maxWidth)) {
                if (!lines.back().empty() && !Fits(lines.back() + piece, pixelSize, maxWidth))
                    endLine();
                lines.back() += piece;
            }
        }
    }
    while (!lines.back().empty() && lines.back().back() == ' ') lines.back().pop_back();
    return lines;
}

}  // namespace platform::window
