// zentrop-export: remuxes a ".264" recording into an MP4 or Matroska file.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" {
#include <libavutil/log.h>
}

#include "platform/Version.h"
#include "tools/lib/Export.h"
#include "tools/lib/JsonText.h"

namespace {

constexpr const char* kUsage =
    "Usage: zentrop-export [--from SEC] [--to SEC] [--no-audio] [--json] IN.264 OUT.mp4|OUT.mkv\n"
    "\n"
    "Copies the recording's H.264 pictures and AAC sound into an MP4 (.mp4, .m4v) or\n"
    "Matroska (.mkv) file without re-encoding them: timestamps from the records, key frames\n"
    "from the index and the pictures, the MP4 index at the front (+faststart).\n"
    "\n"
    "  --from SEC   start at the last key frame at or before SEC (a copy can only start at a\n"
    "               key frame, so the output may begin up to one key-frame interval early)\n"
    "  --to SEC     end before the first picture at or after SEC\n"
    "  --no-audio   leave the sound out\n"
    "  --json       print the result as JSON\n"
    "  --help       print this text and exit\n"
    "  --version    print the version and exit\n"
    "\n"
    "SEC may have decimals. On a terminal a progress bar is shown on stderr. The output is\n"
    "written under a temporary name beside it and renamed when complete; on failure no\n"
    "file is left under the output name.\n"
    "\n"
    "Exit status: 0 exported, 1 the input cannot be read or is not a complete recording\n"
    "(a cut-off one needs zentrop-probe --repair first), 2 bad usage, 3 the output cannot be\n"
    "written, 4 interrupted.\n";

enum Exit { kOk = 0, kBadInput = 1, kUsageError = 2, kCannotWrite = 3, kInterrupted = 4 };

// The progress bar is redrawn at most this often: smooth to the eye, cheap to draw.
constexpr auto kProgressInterval = std::chrono::milliseconds(100);
constexpr int kBarWidth = 30;

std::atomic<bool> g_interrupted{false};

void OnSignal(int) {
    g_interrupted = true;
}

struct Arguments {
    std::string input, output;
    tools::ExportOptions options;
    bool json = false;
};

bool ParseSeconds(const char* text, double& value) {
    char* end = nullptr;
    value = std::strtod(text, &end);
    return end != text && *end == '\0' && std::isfinite(value) && value >= 0 && value < 1e9;
}

int Usage(const std::string& why) {
    std::fprintf(stderr, "zentrop-export: %s\n%s", why.c_str(), kUsage);
    return kUsageError;
}

// 0 to go on, -1 after --help, else the exit status.
int ParseArguments(int argc, char** argv, Arguments& args) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return -1;
        }
        if (arg == "--from" || arg == "--to") {
            double seconds = 0;
            if (i + 1 >= argc || !ParseSeconds(argv[i + 1], seconds))
                return Usage(std::string(arg) + " needs a number of seconds");
            (arg == "--from" ? args.options.fromSec : args.options.toSec) = seconds;
            ++i;
        } else if (arg == "--no-audio") {
            args.options.bAudio = false;
        } else if (arg == "--json") {
            args.json = true;
        } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
            return Usage("unknown option " + std::string(arg));
        } else if (args.input.empty()) {
            args.input = arg;
        } else if (args.output.empty()) {
            args.output = arg;
        } else {
            return Usage("one input and one output");
        }
    }
    if (args.output.empty()) return Usage("an input and an output are needed");
    return 0;
}

std::string Clock(double seconds) {
    const long s = std::lround(std::max(seconds, 0.0));
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

// Percent of the bytes read, rate and time left, redrawn in place on stderr.
class ProgressBar {
public:
    void Show(int64_t done, int64_t total) {
        const auto now = std::chrono::steady_clock::now();
        if (done < total && now - m_lastDrawn < kProgressInterval) return;
        m_lastDrawn = now;
        const double seconds = std::chrono::duration<double>(now - m_start).count();
        const double fraction = total > 0 ? double(done) / double(total) : 1.0;
        const double rate = seconds > 0 ? double(done) / seconds : 0.0;
        const double left = rate > 0 ? double(total - done) / rate : 0.0;
        const int filled = int(fraction * kBarWidth);
        std::fprintf(stderr, "\r[%s%s] %3d%%  %.1f MB/s  %s left ",
                     std::string(size_t(filled), '#').c_str(),
                     std::string(size_t(kBarWidth - filled), ' ').c_str(), int(fraction * 100),
                     rate / 1e6, Clock(left).c_str());
        m_bDrawn = true;
    }
    void End() {
        if (m_bDrawn) std::fputs("\n", stderr);
    }

private:
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point m_lastDrawn{};
    bool m_bDrawn = false;
};

void PrintJson(const Arguments& args, const tools::ExportReport& r) {
    std::printf("{\n  \"input\": %s,\n  \"output\": %s,\n  \"ok\": %s,\n",
                tools::JsonQuoted(args.input).c_str(), tools::JsonQuoted(args.output).c_str(),
                tools::JsonBool(r.bOk));
    if (!r.bOk) {
        std::printf("  \"error\": %s\n}\n", tools::JsonQuoted(r.error).c_str());
        return;
    }
    std::printf(
        "  \"container\": %s,\n  \"width\": %d,\n  \"height\": %d,\n  \"pictures\": %lld,\n"
        "  \"key_pictures\": %lld,\n  \"audio_frames\": %lld,\n  \"sample_rate\": %d,\n"
        "  \"channels\": %d,\n  \"start_ms\": %d,\n  \"duration_ms\": %d,\n  \"retimed\": %lld,\n"
        "  \"bytes_read\": %lld,\n  \"bytes_written\": %lld\n}\n",
        tools::JsonQuoted(r.container).c_str(), r.nWidth, r.nHeight, (long long)r.nPictures,
        (long long)r.nKeyPictures, (long long)r.nAudioFrames, r.nSampleRate, r.nChannels,
        r.nStartMs, r.nDurationMs, (long long)r.nRetimed, (long long)r.nBytesRead,
        (long long)r.nBytesWritten);
}

void PrintText(const Arguments& args, const tools::ExportReport& r) {
    std::printf("%s: %s, %dx%d, %lld pictures (%lld key), ", args.output.c_str(),
                r.container.c_str(), r.nWidth, r.nHeight, (long long)r.nPictures,
                (long long)r.nKeyPictures);
    if (r.nAudioFrames > 0)
        std::printf("%lld sound frames at %d Hz, ", (long long)r.nAudioFrames, r.nSampleRate);
    else
        std::printf("no sound, ");
    std::printf("%.3f s from %.3f s of the recording, %lld bytes\n", r.nDurationMs / 1000.0,
                r.nStartMs / 1000.0, (long long)r.nBytesWritten);
    if (r.nRetimed > 0)
        std::printf("note: %lld timestamps that did not rise were raised by 1 ms\n",
                    (long long)r.nRetimed);
}

int ExitFor(tools::ExportFailure failure) {
    switch (failure) {
        case tools::ExportFailure::None:
            return kOk;
        case tools::ExportFailure::Usage:
            return kUsageError;
        case tools::ExportFailure::Input:
            return kBadInput;
        case tools::ExportFailure::Output:
            return kCannotWrite;
        case tools::ExportFailure::Cancelled:
            return kInterrupted;
    }
    return kCannotWrite;
}

}  // namespace

int main(int argc, char** argv) {
    if (platform::AnswerVersion(argc, argv, "zentrop-export")) return 0;
    Arguments args;
    if (const int code = ParseArguments(argc, argv, args)) return code < 0 ? kOk : code;

    av_log_set_level(AV_LOG_ERROR);  // the muxer's notes are not for the user
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    args.options.cancel = &g_interrupted;
    ProgressBar bar;
    if (isatty(STDERR_FILENO))
        args.options.progress = [&bar](int64_t done, int64_t total) { bar.Show(done, total); };

    const tools::ExportReport report =
        tools::ExportRecording(args.input, args.output, args.options);
    bar.End();
    if (args.json)
        PrintJson(args, report);
    else if (report.bOk)
        PrintText(args, report);
    if (!report.bOk) {
        std::fprintf(stderr, "zentrop-export: %s\n", report.error.c_str());
        if (report.failure == tools::ExportFailure::Usage) std::fputs(kUsage, stderr);
    }
    return ExitFor(report.failure);
}
