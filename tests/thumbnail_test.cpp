// SPDX-License-Identifier: GPL-2.0-or-later
// zentrop-thumbnail run as a file manager runs it (through the Exec line of the installed
// .thumbnailer file), its PNG compared with FFmpeg's decoding of the same picture scaled
// with the same filter, and the recordings it must refuse without writing anything.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/Fixtures.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"
#include "tools/lib/RawRecording.h"

namespace {

namespace fs = std::filesystem;

// The Exec line of packaging/zentrop.thumbnailer with %s, %i and %o filled in as the
// freedesktop thumbnailers' convention has it, split at spaces (it quotes nothing).
std::vector<std::string> ThumbnailerCommand(int size, const std::string& in,
                                            const std::string& out) {
    std::ifstream entry(std::string(ZENTROP_SOURCE_DIR) + "/packaging/zentrop.thumbnailer");
    std::string line, exec;
    while (std::getline(entry, line))
        if (line.rfind("Exec=", 0) == 0) exec = line.substr(5);
    std::vector<std::string> argv;
    std::istringstream words(exec);
    for (std::string word; words >> word;) {
        if (word == "%s") word = std::to_string(size);
        if (word == "%i") word = in;
        if (word == "%o") word = out;
        argv.push_back(word);
    }
    if (!argv.empty()) argv[0] = ToolPath(argv[0]);  // the built program, not one on PATH
    return argv;
}

struct Rgb {
    int width = 0, height = 0;
    std::vector<uint8_t> bytes;
};

// A picture file decoded by FFmpeg to packed RGB24, with its size from ffprobe.
Rgb DecodePng(const std::string& png, const TempDir& dir) {
    Rgb rgb;
    const std::string size = dir.File("size.out");
    EXPECT_EQ(fixtures::RunProgram({"ffprobe", "-v", "error", "-show_entries",
                                    "stream=width,height", "-of", "csv=p=0:s=x", png},
                                   size),
              0);
    std::sscanf(ReadText(size).c_str(), "%dx%d", &rgb.width, &rgb.height);
    const std::string raw = dir.File("png.rgb");
    EXPECT_EQ(fixtures::RunProgram({"ffmpeg", "-v", "error", "-y", "-i", png, "-f", "rawvideo",
                                    "-pix_fmt", "rgb24", raw}),
              0);
    const auto bytes = tools::ReadWholeFile(raw);
    if (bytes) rgb.bytes = *bytes;
    return rgb;
}

// FFmpeg's decoding of picture number n of an H.264 stream, scaled with Lanczos.
std::vector<uint8_t> FfmpegPicture(const std::string& h264, int n, int width, int height,
                                   const TempDir& dir) {
    const std::string raw = dir.File("ffmpeg.rgb");
    const std::string filter = "select=eq(n\\," + std::to_string(n) +
                               "),scale=" + std::to_string(width) + ":" + std::to_string(height) +
                               ":flags=lanczos+accurate_rnd+full_chroma_int";
    EXPECT_EQ(fixtures::RunProgram({"ffmpeg", "-v", "error", "-y", "-i", h264, "-vf", filter,
                                    "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", raw}),
              0);
    const auto bytes = tools::ReadWholeFile(raw);
    return bytes ? *bytes : std::vector<uint8_t>();
}

double MeanDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return 255;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
    return sum / double(a.size());
}

std::vector<uint8_t> Bytes(const std::string& path) {
    const auto bytes = tools::ReadWholeFile(path);
    return bytes ? *bytes : std::vector<uint8_t>();
}

// The tenth of the duration falls between key pictures: the next one is shown, scaled to
// fit the size the file manager asks for, with the colours of FFmpeg's own decode.
TEST(Thumbnail, ThroughTheThumbnailerEntryShowsTheKeyPictureAfterATenth) {
    fixtures::RecordingOptions options;
    options.seconds = 6;
    options.gop = 10;
    options.videoSource = "testsrc2";  // moves, so that pictures differ
    const fixtures::Recording* rec = fixtures::MakeRecording(options);
    ASSERT_TRUE(rec);
    // 6 s: a tenth is 600 ms, picture 15; key pictures every 10: picture 20.
    const int expected = 20;
    struct Case {
        int size, width, height;
    };
    for (const Case c : {Case{128, 128, 96}, Case{256, 256, 192}, Case{1000, 320, 240}}) {
        SCOPED_TRACE(c.size);
        TempDir dir;
        const std::string png = dir.File("thumb.png");
        const std::vector<std::string> argv = ThumbnailerCommand(c.size, rec->path, png);
        ASSERT_EQ(argv.size(), 5u);
        ASSERT_EQ(fixtures::RunProgram(argv, dir.File("run.out")), 0)
            << ReadText(dir.File("run.out"));
        const Rgb shown = DecodePng(png, dir);
        EXPECT_EQ(shown.width, c.width);
        EXPECT_EQ(shown.height, c.height);
        const double right = MeanDifference(
            shown.bytes, FfmpegPicture(rec->h264Path, expected, c.width, c.height, dir));
        const double first =
            MeanDifference(shown.bytes, FfmpegPicture(rec->h264Path, 0, c.width, c.height, dir));
        EXPECT_LT(right, 2.0);
        EXPECT_GT(first, 4 * right + 2.0) << "the first picture, not the one after a tenth";
        for (const auto& entry : fs::directory_iterator(dir.Path()))
            EXPECT_EQ(entry.path().string().find(".partial"), std::string::npos) << entry.path();
    }
}

// Without tail and index (the camera lost power) the first key picture is shown; with no
// key picture that decodes nothing is written and an existing file stays as it was.
TEST(Thumbnail, CutOffAndDamagedRecordings) {
    const fixtures::Recording* rec = fixtures::MakeRecording();
    ASSERT_TRUE(rec);
    const std::vector<uint8_t> whole = Bytes(rec->path);
    const auto keys = rec->KeyFrames();
    ASSERT_GE(keys.size(), 2u);
    TempDir dir;

    const std::string cut = dir.File("cut.264");
    tools::RawRecording cutOff;
    cutOff.Bytes(whole).Truncate(size_t(keys[1].nOffset) + 100);
    ASSERT_TRUE(cutOff.WriteTo(cut));

    // Every key picture's slices overwritten: no picture decodes on its own.
    std::vector<uint8_t> damaged = whole;
    for (const auto& key : keys)
        for (int i = 60; i < key.nLength; ++i) damaged[size_t(key.nOffset) + 16 + size_t(i)] = 0xFF;
    tools::RawRecording broken;
    broken.Bytes(damaged);
    ASSERT_TRUE(broken.WriteTo(dir.File("damaged.264")));
    tools::RawRecording junk;
    junk.Fill(5000, 0x5A);
    ASSERT_TRUE(junk.WriteTo(dir.File("junk.264")));
    tools::RawRecording headerOnly;
    headerOnly.Bytes(std::vector<uint8_t>(whole.begin(), whole.begin() + 16));
    ASSERT_TRUE(headerOnly.WriteTo(dir.File("header.264")));

    const ToolRun cutRun = RunTool("zentrop-thumbnail", {cut, dir.File("cut.png")}, dir);
    EXPECT_EQ(cutRun.status, 0) << cutRun.output;
    const Rgb shown = DecodePng(dir.File("cut.png"), dir);
    EXPECT_LT(MeanDifference(shown.bytes, FfmpegPicture(rec->h264Path, 0, 256, 192, dir)), 2.0);

    struct Refused {
        const char* file;
        int status;
    };
    for (const Refused r : {Refused{"damaged.264", 1}, Refused{"junk.264", 1},
                            Refused{"header.264", 1}, Refused{"missing.264", 1}}) {
        SCOPED_TRACE(r.file);
        const std::string out = dir.File("kept.png");
        { std::ofstream(out) << "before"; }
        const ToolRun run = RunTool("zentrop-thumbnail", {dir.File(r.file), out}, dir);
        EXPECT_EQ(run.status, r.status) << run.output;
        EXPECT_NE(run.output.find("zentrop-thumbnail: "), std::string::npos) << run.output;
        EXPECT_EQ(ReadText(out), "before");
        for (const auto& entry : fs::directory_iterator(dir.Path()))
            EXPECT_EQ(entry.path().string().find(".partial"), std::string::npos) << entry.path();
    }
}

TEST(Thumbnail, Usage) {
    TempDir dir;
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{},
                                               {"in.264"},
                                               {"-s", "0", "a", "b"},
                                               {"-s", "x", "a", "b"},
                                               {"--bogus", "a", "b"},
                                               {"a", "b", "c"}}) {
        const ToolRun run = RunTool("zentrop-thumbnail", args, dir);
        EXPECT_EQ(run.status, 2) << run.output;
        EXPECT_NE(run.output.find("Usage: zentrop-thumbnail"), std::string::npos);
    }
    EXPECT_EQ(RunTool("zentrop-thumbnail", {"--help"}, dir).status, 0);
}

}  // namespace
