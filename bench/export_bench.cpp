// SPDX-License-Identifier: GPL-2.0-or-later
// Speed and memory of zentrop-export against its references, in one run on one machine:
// - `cp` of the same recording (target: the export within 1.5 times its time);
// - `ffmpeg -c copy` of the same H.264 Annex-B and AAC ADTS streams into the same MP4
//   (with +faststart, as the export writes it);
// - the export's peak memory at a quarter of the size and at the full size (target: flat);
// - zentrop-probe --repair and --verify throughput in MB/s.
// The recording (about 1 GB of 1920x1080 by default) is made at start by repeating a short
// encoder-made clip; the page cache is warmed before each timing. Each tool runs three
// times; the median counts.
//
//   build/bench/export_bench [size in MB, default 1024]   (or bench/export_vs_cp.sh)

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/Fixtures.h"
#include "support/TempDir.h"
#include "tools/lib/RecordingWriter.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Runs per tool; the median is robust to one run disturbed by the rest of the machine.
constexpr int kRuns = 3;
// The clip that is repeated: long enough for several key pictures and sound frames.
constexpr int kClipSeconds = 10;
constexpr int kFps = 25;

const std::string kBuild = ZENTROP_BUILD_DIR;

struct Run {
    double seconds = 0;
    long maxRssKb = 0;
    int status = -1;
};

// The peak resident memory of a running process, as the kernel keeps it ("VmHWM"); 0 once
// it has ended.
long PeakRssKb(pid_t pid) {
    std::FILE* status = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (!status) return 0;
    long kb = 0;
    char line[256];
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
    std::fclose(status);
    return kb;
}

// How often a running tool's memory is sampled: fine enough for runs of a second, and a
// small share of the time of the waiting side.
constexpr auto kSampleInterval = std::chrono::milliseconds(2);

// One run of argv with stdout and stderr to /dev/null: wall time and peak memory. The peak
// is sampled from /proc while it runs: the rusage of a spawned child would count the
// memory of this process, which it shares until its exec.
Run RunTimed(const std::vector<std::string>& argv) {
    std::vector<char*> args = fixtures::SpawnArgs(argv);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    Run run;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
        int status = 0;
        pid_t ended = 0;
        while ((ended = waitpid(pid, &status, WNOHANG)) == 0) {
            run.maxRssKb = std::max(run.maxRssKb, PeakRssKb(pid));
            std::this_thread::sleep_for(kSampleInterval);
        }
        if (ended == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return run;
}

void WarmCache(const std::string& path) {
    RunTimed({"cat", path});
}

// Median over kRuns, each after warming the page cache for the input and removing out.
Run Median(const std::vector<std::string>& argv, const std::string& input, const std::string& out) {
    std::vector<Run> runs;
    for (int i = 0; i < kRuns; ++i) {
        std::error_code ignored;
        if (!out.empty()) fs::remove(out, ignored);
        WarmCache(input);
        runs.push_back(RunTimed(argv));
        if (runs.back().status != 0)
            std::fprintf(stderr, "warning: %s exited with %d\n", argv[0].c_str(),
                         runs.back().status);
    }
    std::sort(runs.begin(), runs.end(),
              [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
    Run median = runs[kRuns / 2];
    for (const Run& run : runs) median.maxRssKb = std::max(median.maxRssKb, run.maxRssKb);
    return median;
}

bool AppendFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "ab");
    if (!file) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && ok;
}

struct BigFiles {
    std::string recording, h264, aac;
};

// The clip repeated until the recording holds targetBytes, streamed to disk (the writer
// holds only its index in memory); the same repeats as Annex-B and ADTS files.
bool MakeBigFiles(const fixtures::Recording& clip, int64_t targetBytes, const BigFiles& out) {
    const auto h264 = tools::ReadWholeFile(clip.h264Path);
    const auto aac = tools::ReadWholeFile(clip.aacPath);
    if (!h264 || !aac) return false;
    const auto video = tools::SplitH264(*h264);
    const auto audio = tools::SplitAdts(*aac);
    if (!video || !audio) return false;
    tools::RecordingWriter writer(out.recording, video->nWidth, video->nHeight,
                                  uint16_t(audio->nSampleRate));
    int64_t picture = 0, samples = 0;
    size_t nextAudio = 0;
    int repeats = 0;
    while (writer.Offset() < targetBytes) {
        for (const auto& unit : video->units) {
            const int32_t ts = tools::VideoTimestamp(picture++, kFps);
            while (tools::AudioTimestamp(samples, audio->nSampleRate) < ts) {
                const auto& frame = audio->frames[nextAudio++ % audio->frames.size()];
                writer.AddRecord(format::kAudioTag, frame.data.data(), frame.data.size(),
                                 tools::AudioTimestamp(samples, audio->nSampleRate));
                samples += frame.nSamples;
            }
            writer.AddRecord(format::kVideoTag, unit.data.data(), unit.data.size(), ts,
                             unit.bKeyFrame);
        }
        ++repeats;
    }
    for (int i = 0; i < repeats; ++i)
        if (!AppendFile(out.h264, *h264)) return false;
    // As many whole ADTS streams as the recording used frames, rounded up.
    const size_t audioRepeats = (nextAudio + audio->frames.size() - 1) / audio->frames.size();
    for (size_t i = 0; i < audioRepeats; ++i)
        if (!AppendFile(out.aac, *aac)) return false;
    return writer.Finish(tools::VideoTimestamp(picture, kFps));
}

double Mb(const std::string& path) {
    std::error_code ignored;
    return double(fs::file_size(path, ignored)) / 1e6;
}

void Report(const char* what, const Run& run, double mb, const Run* reference) {
    std::printf("%-34s %7.2f s %8.1f MB/s  peak %6ld MB", what, run.seconds, mb / run.seconds,
                run.maxRssKb / 1024);
    if (reference) std::printf("  %.2f x cp", run.seconds / reference->seconds);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    const long sizeMb = argc > 1 ? std::atol(argv[1]) : 1024;
    if (sizeMb <= 0) {
        std::fprintf(stderr, "usage: export_bench [size in MB]\n");
        return 2;
    }
    fixtures::RecordingOptions options;
    options.width = 1920;
    options.height = 1080;
    options.seconds = kClipSeconds;
    options.gop = kFps;
    options.videoSource = "testsrc2";
    options.sampleRate = 16000;
    const fixtures::Recording* clip = fixtures::MakeRecording(options);
    if (!clip) return 1;

    const TempDir dir;
    const BigFiles big{dir.File("big.264"), dir.File("big.h264"), dir.File("big.aac")};
    const BigFiles quarter{dir.File("quarter.264"), dir.File("quarter.h264"),
                           dir.File("quarter.aac")};
    std::printf("making a %ld MB 1920x1080 recording ...\n", sizeMb);
    if (!MakeBigFiles(*clip, sizeMb * 1000 * 1000, big) ||
        !MakeBigFiles(*clip, sizeMb * 1000 * 1000 / 4, quarter)) {
        std::fprintf(stderr, "cannot write the recordings under %s\n", dir.Path().c_str());
        return 1;
    }
    const double mb = Mb(big.recording);
    std::printf("recording: %.0f MB; streams: %.0f MB H.264, %.1f MB AAC\n\n", mb, Mb(big.h264),
                Mb(big.aac));

    const std::string exporter = kBuild + "/tools/zentrop-export";
    const std::string probe = kBuild + "/tools/zentrop-probe";
    const std::string copy = dir.File("copy.264"), mp4 = dir.File("out.mp4");
    const std::string mkv = dir.File("out.mkv"), ffmp4 = dir.File("ffmpeg.mp4");
    const Run cp = Median({"cp", big.recording, copy}, big.recording, copy);
    Report("cp", cp, mb, nullptr);
    // A copy through user space (read and write of 1 MiB blocks), for scale: cp copies
    // inside the kernel.
    const Run dd =
        Median({"dd", "if=" + big.recording, "of=" + copy, "bs=1M"}, big.recording, copy);
    Report("dd bs=1M", dd, mb, &cp);
    const Run toMp4 = Median({exporter, big.recording, mp4}, big.recording, mp4);
    Report("zentrop-export to .mp4", toMp4, mb, &cp);
    const Run toMkv = Median({exporter, big.recording, mkv}, big.recording, mkv);
    Report("zentrop-export to .mkv", toMkv, mb, &cp);
    const Run ffmpeg =
        Median({"ffmpeg", "-nostdin", "-y",   "-f",        "h264",       "-framerate", "25",
                "-i",     big.h264,   "-i",   big.aac,     "-map",       "0:v",        "-map",
                "1:a",    "-c",       "copy", "-movflags", "+faststart", ffmp4},
               big.h264, ffmp4);
    Report("ffmpeg -c copy from Annex-B/ADTS", ffmpeg, mb, &cp);

    const Run small = Median({exporter, quarter.recording, mp4}, quarter.recording, mp4);
    std::printf("\nexport peak memory: %ld MB at %.0f MB, %ld MB at %.0f MB\n",
                small.maxRssKb / 1024, Mb(quarter.recording), toMp4.maxRssKb / 1024, mb);

    // Repair: the recording without its last 1000 bytes (the tail and part of the index).
    const std::string cut = dir.File("cut.264"), fixed = dir.File("fixed.264");
    fs::copy_file(big.recording, cut);
    fs::resize_file(cut, fs::file_size(cut) - 1000);
    std::printf("\n");
    Report("zentrop-probe --repair", Median({probe, "--repair", cut, fixed}, cut, fixed), mb, &cp);
    Report("zentrop-probe --verify", Median({probe, "--verify", big.recording}, big.recording, ""),
           mb, &cp);

    const double ratio = toMp4.seconds / cp.seconds;
    std::printf("\nexport to MP4 takes %.2f x the time of cp (target <= 1.5): %s\n", ratio,
                ratio <= 1.5 ? "met" : "NOT met");
    return 0;
}
