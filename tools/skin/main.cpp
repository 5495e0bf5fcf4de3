// SPDX-License-Identifier: GPL-2.0-or-later
// zentrop-skin: draws the player's skin bitmaps and icons into a folder.
//
//   zentrop-skin OUTPUT_DIR [--sheet SHEET.png]
//
// The output is the same, byte for byte, on every run; res/ holds it, and skin_test checks
// that it still matches. After a change to the drawing, refresh it from the source root with
//   build/tools/skin/zentrop-skin res --sheet /tmp/skin.png
// and look at the contact sheet before committing the new files.

#include <cairo.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Artwork.h"
#include "Output.h"

namespace {

struct Options {
    std::string outputDir;
    std::string sheetPath;
};

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--sheet") == 0 && i + 1 < argc)
            options.sheetPath = argv[++i];
        else if (argv[i][0] != '-' && options.outputDir.empty())
            options.outputDir = argv[i];
        else
            return false;
    }
    return !options.outputDir.empty();
}

bool DrawAll(const Options& options) {
    namespace fs = std::filesystem;
    std::vector<skin::RenderedArtwork> rendered;
    const std::vector<skin::Artwork> artwork = skin::AllArtwork();
    for (const skin::Artwork& a : artwork) {
        const fs::path path = fs::path(options.outputDir) / a.fileName;
        std::error_code error;
        fs::create_directories(path.parent_path(), error);
        skin::CairoSurface image = skin::Render(a);
        if (!skin::WriteArtwork(a, image.get(), path.string())) return false;
        rendered.push_back({&a, std::move(image)});
    }
    return options.sheetPath.empty() || skin::WriteContactSheet(rendered, options.sheetPath);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: zentrop-skin OUTPUT_DIR [--sheet SHEET.png]\n");
        return 2;
    }
    const bool ok = DrawAll(options);
    cairo_debug_reset_static_data();  // leaves nothing for a leak checker to report
    return ok ? 0 : 1;
}
