// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/Fixtures.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>

#include "support/TempDir.h"

// Turns a set of options into a playable recording by running ffmpeg and handing its streams to
// the writer in tools. MakeRecording looks in a per-process map and calls Make on a miss; Make
// encodes the elementary streams unless they are cached on disk, splits them into pictures and
// audio frames, and writes the container into the process's temporary directory. Encoding and the
// two decoders share RunFfmpegInto, which starts the program through RunProgram and moves complete
// output to its final name. Callers get null, nullopt or false on failure.
extern char** environ;

namespace fixtures {
namespace {

namespace fs = std::filesystem;

// An unreadable file gives the same empty text as an empty one; that is enough here, where the
// text only fills out a failure message.
std::string ReadText(const std::string& path) {
    const auto bytes = tools::ReadWholeFile(path);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

fs::path CacheDir() {
    const fs::path dir = fs::path(ZENTROP_BUILD_DIR) / "test-fixtures";
    std::error_code ignored;
    // An error here is not reported at once: without the directory ffmpeg cannot create its
    // output, and that failure is reported with its log.
    fs::create_directories(dir, ignored);
    return dir;
}

// Runs ffmpeg writing to target through a name of its own, then renames it into place,
// so parallel test processes never see a half-written file. Reports failures.
bool RunFfmpegInto(std::vector<std::string> args, const fs::path& target) {
    // The process id keeps parallel writers apart, and staying in the target's directory lets the
    // rename work within one file system. The suffix hides the extension from which ffmpeg would
    // guess the format, so args must end with the output options and name the format with -f.
    const std::string partial = target.string() + ".partial-" + std::to_string(getpid());
    const std::string log = partial + ".log";
    std::vector<std::string> argv = {"ffmpeg",    "-nostdin", "-hide_banner",
                                     "-loglevel", "error",    "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(partial);
    const int status = RunProgram(argv, log);
    std::error_code ignored;
    // An empty output counts as a failure even when ffmpeg exits with 0; otherwise it would be
    // kept in the cache and reused by later runs.
    if (status != 0 || fs::file_size(partial, ignored) == 0) {
        std::string command;
        for (const auto& arg : argv) command += arg + " ";
        ADD_FAILURE() << "ffmpeg failed (status " << status << "): " << command << "\n"
                      << ReadText(log);
        fs::remove(partial, ignored);
        fs::remove(log, ignored);
        return false;
    }
    fs::remove(log, ignored);
    std::error_code renamed;
    // Replaces a target that another process finished meanwhile. Both were made from the same
    // arguments, and a reader sees one whole file or the other.
    fs::rename(partial, target, renamed);
    return !renamed;
}

// The encoded elementary streams, made once per option set and kept in the build tree.
bool EncodeVideo(const RecordingOptions& o, const fs::path& target) {
    // Existence is proof enough of a complete stream, since the name appears only through the
    // rename in RunFfmpegInto.
    if (fs::exists(target)) return true;
    std::ostringstream source;
    // Picture n is white when n mod fps is 0: at 25 fps pictures 0, 25, 50. The backslashes reach
    // ffmpeg, where a bare comma would end the filter instead of separating the function's
    // arguments.
    if (o.flashAndBeep) {
        source << "color=c=black:size=" << o.width << "x" << o.height << ":rate=" << o.fps
               << ",drawbox=x=0:y=0:w=iw:h=ih:c=white:t=fill:enable=eq(mod(n\\," << o.fps
               << ")\\,0)";
    } else {
        // For frameCode a plain colour source is enough, as the geq filter below computes each
        // pixel anew.
        source << (o.frameCode ? "color" : o.videoSource) << "=size=" << o.width << "x" << o.height
               << ":rate=" << o.fps;
    }
    const std::string gop = std::to_string(o.gop);
    // Bar floor(X * 12 / W) shows that bit of picture number N as luma 16 or 235. At width 320, X
    // = 60 gives floor(2.25) = bar 2; for N = 5 (binary 101) bars 0 and 2 are white. Twelve bars
    // count to 4095, then the code repeats. The single quotes protect the commas, so no
    // backslashes are needed here.
    const std::string code =
        "format=yuv420p,geq=lum='if(lt(Y,H/2),16+219*mod(floor(N/pow(2,floor(X*" +
        std::to_string(kFrameCodeBars) + "/W))),2),128)':cb=128:cr=128";
    // The zerolatency tuning turns on sliced threads, so the single thread is what keeps a picture
    // in one slice. Equal -g and -keyint_min with scene cuts off fix the key picture spacing at
    // gop.
    return RunFfmpegInto({"-f",
                          "lavfi",
                          "-i",
                          source.str(),
                          "-t",
                          std::to_string(o.seconds),
                          "-vf",
                          o.frameCode ? code : "null",
                          "-c:v",
                          "libx264",
                          "-preset",
                          "veryfast",
                          "-tune",
                          "zerolatency",
                          "-threads",
                          "1",
                          "-pix_fmt",
                          "yuv420p",
                          "-bf",
                          "0",
                          "-g",
                          gop,
                          "-keyint_min",
                          gop,
                          "-sc_threshold",
                          "0",
                          "-bsf:v",
                          "h264_mp4toannexb",
                          "-f",
                          "h264"},
                         target);
}

bool EncodeAudio(const RecordingOptions& o, const fs::path& target) {
    if (fs::exists(target)) return true;
    std::ostringstream source;
    // flashAndBeep takes precedence when secondTones is set too. Tone example: at t = 13.05 the
    // fraction 0.05 is below 0.1, so it sounds, at 300 + 150 * (13 mod 12) = 450 Hz; at t = 13.5
    // there is silence.
    if (o.flashAndBeep) {
        source << "aevalsrc=if(lt(mod(t\\,1)\\,0.1)\\,0.8*sin(2*PI*" << o.toneHz
               << "*t)\\,0):s=" << o.sampleRate;
    } else if (o.secondTones) {
        // SecondToneHz(floor(t)) for the first tenth of every second.
        source << "aevalsrc=if(lt(mod(t\\,1)\\,0.1)\\,0.8*sin(2*PI*(300+150*mod(floor(t)\\,"
               << kSecondTonesCycle << "))*t)\\,0):s=" << o.sampleRate;
    } else {
        source << "sine=frequency=" << o.toneHz << ":sample_rate=" << o.sampleRate;
    }
    return RunFfmpegInto({"-f", "lavfi", "-i", source.str(), "-t", std::to_string(o.seconds), "-ac",
                          std::to_string(o.channels), "-c:a", "aac", "-f", "adts"},
                         target);
}

std::unique_ptr<Recording> Make(const RecordingOptions& options) {
    auto rec = std::make_unique<Recording>();
    rec->options = options;
    const std::string key = options.Key();
    const fs::path cache = CacheDir();
    // Both streams share the full key and differ in extension only, so changing just the tone
    // encodes the pictures again as well.
    rec->h264Path = (cache / (key + ".h264")).string();
    if (!EncodeVideo(options, rec->h264Path)) return nullptr;
    if (options.audio) {
        rec->aacPath = (cache / (key + ".aac")).string();
        if (!EncodeAudio(options, rec->aacPath)) return nullptr;
    }
    const auto videoBytes = tools::ReadWholeFile(rec->h264Path);
    // An unreadable file and one that cannot be split both end as nullopt and share the message
    // below.
    const auto video = videoBytes ? tools::SplitH264(*videoBytes) : std::nullopt;
    if (!video) {
        ADD_FAILURE() << "no pictures in " << rec->h264Path;
        return nullptr;
    }
    std::optional<tools::AudioStream> audio;
    if (options.audio) {
        const auto audioBytes = tools::ReadWholeFile(rec->aacPath);
        if (audioBytes) audio = tools::SplitAdts(*audioBytes);
        if (!audio) {
            ADD_FAILURE() << "no ADTS frames in " << rec->aacPath;
            return nullptr;
        }
    }
    // The container is written anew by each process, not cached, so a change in the writer takes
    // effect without clearing the build tree.
    rec->path = (fs::path(ProcessTempDir()) / (key + ".264")).string();
    tools::WriteOptions writeOptions;
    writeOptions.fps = options.fps;
    std::string error;
    auto records =
        tools::WriteRecording(rec->path, *video, audio ? &*audio : nullptr, writeOptions, &error);
    if (!records) {
        ADD_FAILURE() << "writing " << rec->path << ": " << error;
        return nullptr;
    }
    rec->records = std::move(*records);
    rec->width = video->nWidth;
    rec->height = video->nHeight;
    // The tail holds the duration; read it back rather than repeat the writer's rule.
    const auto bytes = tools::ReadWholeFile(rec->path);
    // The duration is a little-endian 32-bit value starting 16 bytes before the end of the file.
    // If the file cannot be read back or is shorter than a tail, durationMs stays 0.
    if (bytes && bytes->size() >= size_t(format::kFileTailSize))
        rec->durationMs = format::ReadLe32(bytes->data() + bytes->size() - 16);
    return rec;
}

std::vector<tools::WrittenRecord> Filter(const std::vector<tools::WrittenRecord>& records,
                                         bool (*keep)(const tools::WrittenRecord&)) {
    std::vector<tools::WrittenRecord> kept;
    for (const auto& record : records)
        if (keep(record)) kept.push_back(record);
    return kept;
}

}  // namespace

// Part of every cached file's name: change it whenever the encoder arguments change, so
// that build trees do not keep using streams made the old way.
constexpr const char* kEncodingVersion = "e1";

// The default options give "e1-testsrc-320x240-25fps-3s-g25-a8000x1-1000hz". A new option that
// changes the streams must be added here, or two different option sets would share one cached file
// and one entry in MakeRecording's map.
std::string RecordingOptions::Key() const {
    std::ostringstream key;
    key << kEncodingVersion << "-" << videoSource << "-" << width << "x" << height << "-" << fps
        << "fps-" << seconds << "s-g" << gop;
    if (frameCode) key << "-code";
    if (audio) key << "-a" << sampleRate << "x" << channels << "-" << toneHz << "hz";
    if (flashAndBeep) key << "-flash-beep";
    if (secondTones) key << "-second-tones";
    return key.str();
}

std::vector<tools::WrittenRecord> Recording::VideoRecords() const {
    return Filter(records,
                  [](const tools::WrittenRecord& r) { return r.nTag == format::kVideoTag; });
}

std::vector<tools::WrittenRecord> Recording::AudioRecords() const {
    return Filter(records,
                  [](const tools::WrittenRecord& r) { return r.nTag == format::kAudioTag; });
}

std::vector<tools::WrittenRecord> Recording::KeyFrames() const {
    return Filter(records, [](const tools::WrittenRecord& r) { return r.bKeyFrame; });
}

const Recording* MakeRecording(const RecordingOptions& options) {
    static std::map<std::string, std::unique_ptr<Recording>> made;
    const std::string key = options.Key();
    auto found = made.find(key);
    if (found == made.end()) {
        auto rec = Make(options);
        // A failure is not remembered, so the next call with these options tries again.
        if (!rec) return nullptr;
        found = made.emplace(key, std::move(rec)).first;
    }
    // The map owns the recording and drops no entries, so the pointer stays valid until the
    // process exits.
    return found->second.get();
}

std::optional<std::vector<std::vector<uint8_t>>> DecodeVideoToBgr(const std::string& h264Path,
                                                                  int width, int height) {
    static int serial = 0;
    const fs::path out =
        fs::path(ProcessTempDir()) / ("decoded-" + std::to_string(++serial) + ".bgr");
    // Passthrough keeps ffmpeg from repeating or dropping pictures to even out the rate, so the
    // result can be compared picture by picture with the stream.
    if (!RunFfmpegInto(
            {"-i", h264Path, "-fps_mode", "passthrough", "-pix_fmt", "bgr24", "-f", "rawvideo"},
            out))
        return std::nullopt;
    const auto bytes = tools::ReadWholeFile(out.string());
    std::error_code ignored;
    fs::remove(out, ignored);
    // At 320x240 a picture takes 230400 bytes. Width and height must be the stream's own: the
    // check below notices only a size that does not divide the output evenly. Testing for 0 first
    // keeps the remainder from dividing by zero.
    const size_t frameSize = size_t(width) * size_t(height) * 3;
    if (!bytes || frameSize == 0 || bytes->size() % frameSize != 0) {
        ADD_FAILURE() << "decoded size of " << h264Path << " is not a whole number of " << width
                      << "x" << height << " pictures";
        return std::nullopt;
    }
    std::vector<std::vector<uint8_t>> frames;
    for (size_t at = 0; at < bytes->size(); at += frameSize)
        frames.emplace_back(bytes->begin() + long(at), bytes->begin() + long(at + frameSize));
    return frames;
}

std::optional<std::vector<int16_t>> DecodeAudioToS16(const std::string& aacPath, int sampleRate,
                                                     int channels) {
    static int serial = 0;
    const fs::path out =
        fs::path(ProcessTempDir()) / ("decoded-" + std::to_string(++serial) + ".pcm");
    if (!RunFfmpegInto({"-i", aacPath, "-ar", std::to_string(sampleRate), "-ac",
                        std::to_string(channels), "-f", "s16le"},
                       out))
        return std::nullopt;
    const auto bytes = tools::ReadWholeFile(out.string());
    std::error_code ignored;
    fs::remove(out, ignored);
    if (!bytes) return std::nullopt;
    std::vector<int16_t> samples(bytes->size() / 2);
    // Joins the bytes low one first, whatever the host's byte order: 0x34, 0x12 become 0x1234, and
    // 0xFF, 0xFF become -1.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = int16_t(uint16_t((*bytes)[2 * i]) | uint16_t((*bytes)[2 * i + 1]) << 8);
    return samples;
}

std::vector<char*> SpawnArgs(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    return args;
}

int RunProgram(const std::vector<std::string>& argv, const std::string& outputPath) {
    if (argv.empty()) return -1;
    std::vector<char*> args = SpawnArgs(argv);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With an empty standard input the program cannot wait for the terminal or consume input meant
    // for the test run.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (!outputPath.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Must follow the opening of stdout: stderr then shares that file and its write position,
        // so messages of both land in order without overwriting each other.
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns an error number instead of setting errno. Some systems notice a missing
    // program only in the child, which then exits with 127.
    if (spawned != 0) return -1;
    int status = 0;
    // A signal can interrupt the wait; trying again avoids leaving the child uncollected.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    // A program ended by a signal has no exit status and gives -1, as a failed start does.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const std::string& ProcessTempDir() {
    // Static, so the directory lasts until the process exits; the path is kept separately because
    // callers get a reference to it.
    static const TempDir dir;
    static const std::string path = dir.Path().string();
    return path;
}

}  // namespace fixtures
