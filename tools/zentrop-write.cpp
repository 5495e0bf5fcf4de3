// SPDX-License-Identifier: GPL-2.0-or-later
// zentrop-write: builds a ".264" recording from an H.264 Annex-B stream and an optional
// AAC ADTS stream.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/Version.h"
#include "tools/lib/RecordingWriter.h"

namespace {

// Builds a recording from separate video and sound streams. main loads each input whole into
// memory, splits it into pictures or sound frames, and passes both to WriteRecording, which
// returns the records it wrote. The closing summary is counted from those records. Any failure on
// the way prints one message and ends with status 1, while a bad command line gives 2.
constexpr const char* kUsage =
    "Usage: zentrop-write --video IN.h264 [--fps N] [--audio IN.aac] [--width W --height H] "
    "-o OUT.264\n"
    "\n"
    "Writes one record per H.264 access unit (timestamps from the frame rate, default 25)\n"
    "and one per ADTS frame (1024 samples each at the stream's sample rate), interleaved by\n"
    "timestamp, then the index of the IDR pictures and the tail. The picture size comes\n"
    "from the stream's sequence parameter set unless --width and --height are given.\n"
    "\n"
    "--help prints this text, --version the version.\n";

struct Arguments {
    std::string video, audio, output;
    tools::WriteOptions options;
};

// Checks only that the whole text is a number. The range is up to the caller, whose comparisons
// also turn away the "nan" and "inf" that strtod accepts.
bool ParseNumber(const char* text, double& value) {
    char* end = nullptr;
    value = std::strtod(text, &end);
    return end != text && *end == '\0';
}

// Returns 0 to go on, else the exit code (usage printed).
int ParseArguments(int argc, char** argv, Arguments& args) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            // Negative so that main can tell help from "go on" and exit with 0.
            return -1;
        }
        // Apart from help, every option takes a value, so one test serves them all. It also
        // catches a stray word at the end of the line.
        if (i + 1 >= argc) {
            std::fprintf(stderr, "zentrop-write: %s needs a value\n%s", argv[i], kUsage);
            return 2;
        }
        // Moves i onto the value, which is why the error message below finds the option at argv[i
        // - 1].
        const char* value = argv[++i];
        double number = 0;
        if (arg == "--video") {
            args.video = value;
        } else if (arg == "--audio") {
            args.audio = value;
        } else if (arg == "-o" || arg == "--output") {
            args.output = value;
        } else if ((arg == "--fps" || arg == "--width" || arg == "--height") &&
                   ParseNumber(value, number) && number > 0 && number < 1e6) {
            // The frame rate keeps its fraction, so 29.97 stays 29.97, while width and height are
            // cut to whole numbers. The limit of 1e6 tested above keeps both casts within int32_t.
            if (arg == "--fps") args.options.fps = number;
            if (arg == "--width") args.options.nWidth = int32_t(number);
            if (arg == "--height") args.options.nHeight = int32_t(number);
        } else {
            // Reached for an unknown option as well as for a known one whose number is malformed
            // or out of range, so the message shows both words.
            std::fprintf(stderr, "zentrop-write: bad argument %s %s\n%s", argv[i - 1], value,
                         kUsage);
            return 2;
        }
    }
    if (args.video.empty() || args.output.empty()) {
        std::fprintf(stderr, "zentrop-write: --video and -o are required\n%s", kUsage);
        return 2;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (platform::AnswerVersion(argc, argv, "zentrop-write")) return 0;
    Arguments args;
    if (const int code = ParseArguments(argc, argv, args)) return code < 0 ? 0 : code;

    const auto videoBytes = tools::ReadWholeFile(args.video);
    if (!videoBytes) {
        std::fprintf(stderr, "zentrop-write: cannot read %s\n", args.video.c_str());
        return 1;
    }
    const auto video = tools::SplitH264(*videoBytes);
    if (!video) {
        std::fprintf(stderr, "zentrop-write: no H.264 pictures in %s\n", args.video.c_str());
        return 1;
    }
    std::optional<tools::AudioStream> audio;
    // Sound is optional, but once asked for it must work. audio stays empty both when the file
    // cannot be read and when it holds no frames, so one test stops the run in either case.
    if (!args.audio.empty()) {
        const auto audioBytes = tools::ReadWholeFile(args.audio);
        if (audioBytes) audio = tools::SplitAdts(*audioBytes);
        if (!audio) {
            std::fprintf(stderr, "zentrop-write: no ADTS frames in %s\n", args.audio.c_str());
            return 1;
        }
    }
    std::string error;
    // A null pointer stands for a recording without sound. &*audio points into the optional, which
    // outlives the call.
    const auto records =
        tools::WriteRecording(args.output, *video, audio ? &*audio : nullptr, args.options, &error);
    if (!records) {
        std::fprintf(stderr, "zentrop-write: %s\n", error.c_str());
        return 1;
    }
    size_t keyFrames = 0;
    // bKeyFrame adds 1 or 0 for each record.
    for (const auto& record : *records) keyFrames += record.bKeyFrame;
    // size_t(0) gives both branches the type that %zu expects.
    std::printf("%s: %zu records (%zu pictures, %zu key frames, %zu audio frames)\n",
                args.output.c_str(), records->size(), video->units.size(), keyFrames,
                audio ? audio->frames.size() : size_t(0));
    return 0;
}
