// SPDX-License-Identifier: GPL-2.0-or-later
// zentrop-thumbnail: the picture a file manager shows for a ".264" recording.

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" {
#include <libavutil/log.h>
}

#include "platform/Version.h"
#include "tools/lib/ParseNumber.h"
#include "tools/lib/Thumbnail.h"

namespace {

// Makes one PNG preview from one recording. main reads a size and two paths, MakeThumbnail does
// all the work of finding, scaling and writing the picture, and its report becomes a message and
// an exit status.
constexpr const char* kUsage =
    "Usage: zentrop-thumbnail [-s SIZE] IN.264 OUT.png\n"
    "\n"
    "Writes a PNG of the recording's first key picture at or after a tenth of its duration\n"
    "(the first key picture when there is no index), scaled with a Lanczos filter to fit\n"
    "SIZE x SIZE pixels keeping its shape (default 256; a smaller picture is not enlarged).\n"
    "A recording without index and tail is read from its start. OUT is written under a\n"
    "temporary name and renamed when complete. File managers run it through\n"
    "zentrop.thumbnailer.\n"
    "\n"
    "  -s SIZE      the largest width and height (1 to 4096)\n"
    "  --help       print this text and exit\n"
    "  --version    print the version and exit\n"
    "\n"
    "Exit status: 0 written, 1 IN cannot be read or no key picture in it decodes (nothing\n"
    "is written), 2 bad usage, 3 OUT cannot be written.\n";

// The caller can tell a recording that gives no picture (1) from an output that cannot be written
// (3). kUsage lists the same numbers, so keep them in step.
enum Exit { kOk = 0, kBadInput = 1, kUsageError = 2, kCannotWrite = 3 };

// kUsage states this default and the upper limit as plain text, so a change here needs one there
// too.
constexpr int kDefaultSize = 256;
// Larger than any screen's thumbnails; bounds the memory a picture takes.
constexpr int kMaxSize = 4096;

int Usage(const std::string& why) {
    std::fprintf(stderr, "zentrop-thumbnail: %s\n%s", why.c_str(), kUsage);
    return kUsageError;
}

}  // namespace

int main(int argc, char** argv) {
    if (platform::AnswerVersion(argc, argv, "zentrop-thumbnail")) return kOk;
    int size = kDefaultSize;
    std::string input, output;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return kOk;
        }
        if (arg == "-s" || arg == "--size") {
            // The range check happens inside ParseWholeNumber, so 0 and 4097 are refused just like
            // "abc". When -s is repeated, the last one counts.
            if (i + 1 >= argc || !tools::ParseWholeNumber(argv[i + 1], 1, kMaxSize, size))
                return Usage("-s needs a size from 1 to " + std::to_string(kMaxSize));
            ++i;
        } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
            // A lone "-" is not an option here and is taken as a path.
            return Usage("unknown option " + std::string(arg));
        } else if (input.empty()) {
            // Paths are told apart by position: the first fills input, the second output, and a
            // third is an error.
            input = arg;
        } else if (output.empty()) {
            output = arg;
        } else {
            return Usage("one input and one output");
        }
    }
    // Testing output is enough, because it can be filled only after input.
    if (output.empty()) return Usage("an input and an output are needed");

    av_log_set_level(AV_LOG_QUIET);  // a damaged picture is reported below, once
    const tools::ThumbnailReport report = tools::MakeThumbnail(input, output, size);
    if (!report.bOk) {
        std::fprintf(stderr, "zentrop-thumbnail: %s\n", report.error.c_str());
        // Only an Input failure gives 1. Any other kind, including one added later, is reported as
        // 3.
        return report.failure == tools::ThumbnailFailure::Input ? kBadInput : kCannotWrite;
    }
    return kOk;
}
