// SPDX-License-Identifier: GPL-2.0-or-later
// zentrop-export, run as a user would on encoder-made recordings; its outputs checked with
// ffprobe and decoded with ffmpeg.

#include "tools/lib/Export.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/Ffprobe.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"
#include "tools/lib/RawRecording.h"

namespace {

namespace fs = std::filesystem;

// Looks one way only: an entry that is not in names fails the check, while a listed name that is
// absent goes unnoticed, so callers must check by other means that an output exists. It stops at
// the first stray entry and records a failure naming it, which the caller's EXPECT_TRUE alone
// could not do.
bool LeftNothingBut(const TempDir& dir, const std::vector<std::string>& names) {
    for (const auto& entry : fs::directory_iterator(dir.Path())) {
        const std::string name = entry.path().filename().string();
        // Logs share the directory with the outputs; a file with this ending passes whether it is
        // listed or not.
        if (name.ends_with(".out")) continue;
        if (std::find(names.begin(), names.end(), name) == names.end()) {
            ADD_FAILURE() << "left behind: " << name;
            return false;
        }
    }
    return true;
}

// One row of the format table. The name becomes part of the test's name, so it must be unique and
// hold only letters, digits and underscores. The extension goes without its dot, and sampleRate
// counts only when audio is true.
struct ExportCase {
    const char* name;
    int width, height;
    bool audio;
    int sampleRate;
    const char* extension;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ExportCase. Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const ExportCase& c, std::ostream* os) {
    *os << c.name;
}

class ExportFormats : public testing::TestWithParam<ExportCase> {};

// Codecs, size, picture count, duration, sample rate, start times and key frames as
// ffprobe sees them, and the pictures as FFmpeg decodes them.
TEST_P(ExportFormats, OutputCarriesTheRecordingUnchanged) {
    const ExportCase& c = GetParam();
    fixtures::RecordingOptions options;
    options.width = c.width;
    options.height = c.height;
    options.seconds = 2;
    // At 25 pictures a second the two seconds hold 50 pictures, with key pictures at 0, 400, 800,
    // 1200 and 1600 ms, enough to show a key flag that is lost or misplaced.
    options.gop = 10;
    options.audio = c.audio;
    options.sampleRate = c.sampleRate;
    const fixtures::Recording* rec = fixtures::MakeRecording(options);
    ASSERT_TRUE(rec);
    const TempDir dir;
    const std::string out = dir.File(std::string("out.") + c.extension);
    const ToolRun run = RunTool("zentrop-export", {rec->path, out}, dir);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find('\r'), std::string::npos) << "a progress bar off a terminal";

    const auto video = FfprobeFields(out, "v:0", dir);
    EXPECT_EQ(video.at("codec_name"), "h264");
    EXPECT_EQ(video.at("width"), std::to_string(c.width));
    EXPECT_EQ(video.at("height"), std::to_string(c.height));
    // One packet for each record: a picture dropped or written twice on the way changes the count.
    EXPECT_EQ(video.at("nb_read_packets"), std::to_string(rec->VideoRecords().size()));
    EXPECT_EQ(Seconds(video, "start_time"), 0);
    const auto format = FfprobeFields(out, "", dir);
    // The duration may be off by one picture's time, 0.04 s at 25 pictures a second, because a
    // timestamp says when a picture starts and not how long the last one is shown.
    const double frame = 1.0 / options.fps;
    EXPECT_NEAR(Seconds(format, "duration"), rec->durationMs / 1000.0, frame);
    // A recording without sound must come out with no audio stream at all, not with an empty one.
    EXPECT_EQ(format.at("nb_streams"), c.audio ? "2" : "1");
    if (c.audio) {
        const auto audio = FfprobeFields(out, "a:0", dir);
        EXPECT_EQ(audio.at("codec_name"), "aac");
        EXPECT_EQ(audio.at("sample_rate"), std::to_string(c.sampleRate));
        EXPECT_EQ(audio.at("channels"), "1");
        EXPECT_EQ(audio.at("nb_read_packets"), std::to_string(rec->AudioRecords().size()));
        EXPECT_EQ(Seconds(audio, "start_time"), 0);  // in step with the pictures
    }

    // Both lists are in milliseconds and compared whole, so a missing, extra or shifted key
    // picture fails alike.
    std::vector<int> keyTimes;
    for (const auto& key : rec->KeyFrames()) keyTimes.push_back(key.nTimestamp);
    EXPECT_EQ(KeyPacketTimes(out, dir), keyTimes);

    // Both sides go through the same decoder, so any difference comes from the export. Encoding
    // the pictures again with loss would change pixels and show up here.
    const auto original = fixtures::DecodeVideoToBgr(rec->h264Path, c.width, c.height);
    const auto exported = fixtures::DecodeVideoToBgr(out, c.width, c.height);
    ASSERT_TRUE(original && exported);
    // Must hold before the loop, which indexes the exported pictures by the original's count.
    ASSERT_EQ(exported->size(), original->size());
    for (size_t i = 0; i < original->size(); ++i)
        ASSERT_TRUE((*exported)[i] == (*original)[i]) << "picture " << i << " differs";
    EXPECT_TRUE(LeftNothingBut(dir, {fs::path(out).filename().string()}));
}

INSTANTIATE_TEST_SUITE_P(Recordings, ExportFormats,
                         testing::Values(ExportCase{"small_8k_mp4", 320, 240, true, 8000, "mp4"},
                                         ExportCase{"small_8k_mkv", 320, 240, true, 8000, "mkv"},
                                         ExportCase{"hd_16k_mp4", 1280, 720, true, 16000, "mp4"},
                                         ExportCase{"silent_mkv", 320, 240, false, 0, "mkv"},
                                         ExportCase{"silent_m4v", 320, 240, false, 0, "m4v"}),
                         [](const testing::TestParamInfo<ExportCase>& info) {
                             // Gives names such as
                             // Recordings/ExportFormats.OutputCarriesTheRecordingUnchanged/small_8k_mp4
                             // in place of a bare index, so one row can be picked with a filter.
                             return std::string(info.param.name);
                         });

// With moov, the index, ahead of mdat, the media data, a player can start on the file before it
// has all of it. The test compares where the two box names first occur in the raw bytes.
TEST(Export, MovieIndexComesFirstInMp4) {
    const fixtures::Recording* rec = fixtures::MakeRecording();
    ASSERT_TRUE(rec);
    const TempDir dir;
    const std::string out = dir.File("out.mp4");
    ASSERT_EQ(RunTool("zentrop-export", {rec->path, out}, dir).status, 0);
    const std::string bytes = ReadText(out);
    const size_t moov = bytes.find("moov"), mdat = bytes.find("mdat");
    ASSERT_NE(moov, std::string::npos);
    EXPECT_LT(moov, mdat);
}

// --from picks the key picture at or before it; --to ends before the first picture at or
// after it; sound keeps its place against the pictures.
TEST(Export, SpanStartsAtAKeyFrame) {
    fixtures::RecordingOptions options;
    options.gop = 25;  // key pictures at 0, 1000 and 2000 ms
    const fixtures::Recording* rec = fixtures::MakeRecording(options);
    ASSERT_TRUE(rec);
    const TempDir dir;
    struct Span {
        const char* from;
        const char* to;
        int startMs;   // the key picture the output starts at
        int pictures;  // up to the last picture before --to
    };
    // Pictures lie 40 ms apart. From 1.5 the start falls back to the key picture at 1000, and 1000
    // to 2480 makes 38 pictures; 1 to 1.2 takes 1000 to 1160, five, as the picture at 1200 is
    // already outside. 0 to 3 takes all 75. 2.96 falls back to 2000, and an end past the recording
    // takes the 25 that remain.
    for (const Span& span : {Span{"1.5", "2.5", 1000, 38}, Span{"1", "1.2", 1000, 5},
                             Span{"0", "3", 0, 75}, Span{"2.96", "99", 2000, 25}}) {
        SCOPED_TRACE(std::string(span.from) + " .. " + span.to);
        // The spans share one output name, so each run after the first also has to replace the
        // file before it.
        const std::string out = dir.File("span.mp4");
        const ToolRun run =
            RunTool("zentrop-export",
                    {"--json", "--from", span.from, "--to", span.to, rec->path, out}, dir);
        ASSERT_EQ(run.status, 0) << run.output;
        // The comma closes the number: without it a start of 1000 would also match 10000.
        EXPECT_NE(run.output.find("\"start_ms\": " + std::to_string(span.startMs) + ","),
                  std::string::npos)
            << run.output;
        const auto video = FfprobeFields(out, "v:0", dir);
        EXPECT_EQ(video.at("nb_read_packets"), std::to_string(span.pictures));
        EXPECT_EQ(Seconds(video, "start_time"), 0);
        const std::vector<int> keys = KeyPacketTimes(out, dir);
        ASSERT_FALSE(keys.empty());
        // The output has to open with a key picture, or a decoder could not show its first
        // pictures.
        EXPECT_EQ(keys.front(), 0);
        // The first sound frame at or after the key picture, shifted with it.
        int firstAudio = -1;
        // Sound frames do not fall on picture times: an AAC frame of 1024 samples lasts 128 ms at
        // 8000 Hz. The first one kept may therefore start a little after zero, and moving it to
        // zero would put the sound ahead of the pictures.
        for (const auto& a : rec->AudioRecords())
            if (a.nTimestamp >= span.startMs) {
                firstAudio = a.nTimestamp - span.startMs;
                break;
            }
        const auto audio = FfprobeFields(out, "a:0", dir);
        // A millisecond of slack covers rounding to the container's time base.
        EXPECT_NEAR(Seconds(audio, "start_time"), firstAudio / 1000.0, 0.001);
    }
}

// On a terminal (script(1) gives the tool one) the progress bar is drawn on stderr.
TEST(Export, ProgressBarOnATerminal) {
    const fixtures::Recording* rec = fixtures::MakeRecording();
    ASSERT_TRUE(rec);
    const TempDir dir;
    const std::string out = dir.File("out.mp4");
    // script passes this to a shell as a single string, so the paths in it must hold no spaces.
    const std::string command = ToolPath("zentrop-export") + " " + rec->path + " " + out;
    const std::string log = dir.File("terminal.out");
    // The e in the flags makes script return the command's own exit status, so the zero is the
    // export's. The q keeps script's start and end messages out, and the typescript goes to
    // /dev/null because the log already takes what the terminal shows.
    ASSERT_EQ(fixtures::RunProgram({"script", "-qec", command, "/dev/null"}, log), 0)
        << ReadText(log);
    const std::string shown = ReadText(log);
    EXPECT_NE(shown.find("] 100%"), std::string::npos) << shown;
    EXPECT_NE(shown.find("MB/s"), std::string::npos) << shown;
    EXPECT_NE(shown.find("left"), std::string::npos) << shown;
}

// A muxer refuses timestamps that do not rise; the export raises them and says so.
TEST(Export, TimestampsThatGoBackAreRaised) {
    const fixtures::Recording* rec = fixtures::MakeRecording();
    ASSERT_TRUE(rec);
    std::vector<uint8_t> bytes = *tools::ReadWholeFile(rec->path);
    const auto video = rec->VideoRecords();
    // The timestamp is a little-endian 32-bit number 8 bytes into the record. At 25 pictures a
    // second picture 13 goes from 520 to 480 ms, the time of picture 12, and picture 20 goes from
    // 800 to 100 ms.
    format::WriteLe32(bytes.data() + video[13].nOffset + 8, video[12].nTimestamp);  // equal
    format::WriteLe32(bytes.data() + video[20].nOffset + 8, 100);                   // back
    const TempDir dir;
    ASSERT_TRUE(tools::RawRecording().Bytes(bytes).WriteTo(dir.File("in.264")));
    for (const char* name : {"out.mp4", "out.mkv"}) {
        const ToolRun run =
            RunTool("zentrop-export", {"--json", dir.File("in.264"), dir.File(name)}, dir);
        ASSERT_EQ(run.status, 0) << run.output;
        // Exactly two: a raised time must stay below the next picture's own, or the raising would
        // spread to pictures whose times were good.
        EXPECT_NE(run.output.find("\"retimed\": 2,"), std::string::npos) << run.output;
        // The pictures are raised, not dropped, so the count stays that of the recording.
        EXPECT_EQ(FfprobeFields(dir.File(name), "v:0", dir).at("nb_read_packets"),
                  std::to_string(video.size()));
    }
}

// An index that lists only the first key picture: the others are found in the pictures.
TEST(Export, KeyFramesMissingFromTheIndexAreFoundInThePictures) {
    const fixtures::Recording* rec = fixtures::MakeRecording();
    ASSERT_TRUE(rec);
    std::vector<uint8_t> bytes = *tools::ReadWholeFile(rec->path);
    // The count is the last four bytes of the file. Only the number changes; the records and the
    // index entries before it stay as they were.
    format::WriteLe32(bytes.data() + bytes.size() - 4, 1);  // entry count
    const TempDir dir;
    ASSERT_TRUE(tools::RawRecording().Bytes(bytes).WriteTo(dir.File("in.264")));
    ASSERT_EQ(RunTool("zentrop-export", {dir.File("in.264"), dir.File("out.mp4")}, dir).status, 0);
    std::vector<int> keyTimes;
    for (const auto& key : rec->KeyFrames()) keyTimes.push_back(key.nTimestamp);
    // Without several key pictures in the recording the test would pass with nothing to find.
    ASSERT_EQ(keyTimes.size(), 3u);
    EXPECT_EQ(KeyPacketTimes(dir.File("out.mp4"), dir), keyTimes);
}

// A cancelled export (what SIGINT and SIGTERM do) removes its partial file.
TEST(Export, CancelledExportLeavesNoFile) {
    const fixtures::Recording* rec = fixtures::MakeRecording();
    ASSERT_TRUE(rec);
    const TempDir dir;
    // Set before the call, so the outcome does not hang on timing.
    const std::atomic<bool> cancel{true};
    tools::ExportOptions options;
    options.cancel = &cancel;
    // Called in this process rather than through the tool, so no log lands in the directory and it
    // can be required to be entirely empty.
    const tools::ExportReport report =
        tools::ExportRecording(rec->path, dir.File("out.mp4"), options);
    EXPECT_FALSE(report.bOk);
    EXPECT_EQ(report.failure, tools::ExportFailure::Cancelled);
    EXPECT_TRUE(fs::is_empty(dir.Path()));
}

TEST(Export, HelpNamesTheOptionsAndExitStatus) {
    const TempDir dir;
    const ToolRun run = RunTool("zentrop-export", {"--help"}, dir);
    EXPECT_EQ(run.status, 0);
    for (const char* part :
         {"--from SEC", "--to SEC", "--no-audio", "--json", "key frame", "Exit status: 0 exported"})
        EXPECT_NE(run.output.find(part), std::string::npos) << part;
}

TEST(Export, NoAudioLeavesTheSoundOut) {
    const fixtures::Recording* rec = fixtures::MakeRecording();
    ASSERT_TRUE(rec);
    const TempDir dir;
    const std::string out = dir.File("out.mkv");
    const ToolRun run = RunTool("zentrop-export", {"--no-audio", "--json", rec->path, out}, dir);
    ASSERT_EQ(run.status, 0) << run.output;
    // The report and the file are checked apart: no sound frames counted here, and no audio stream
    // in the container below.
    EXPECT_NE(run.output.find("\"audio_frames\": 0,"), std::string::npos) << run.output;
    EXPECT_EQ(FfprobeFields(out, "", dir).at("nb_streams"), "1");
    EXPECT_EQ(FfprobeFields(out, "v:0", dir).at("nb_read_packets"),
              std::to_string(rec->VideoRecords().size()));
}

// Inputs that cannot be exported: a message, the exit status, nothing under the output
// name and no temporary file left beside it.
TEST(Export, BadInputLeavesNoOutput) {
    const fixtures::Recording* rec = fixtures::MakeRecording();
    ASSERT_TRUE(rec);
    const auto bytes = tools::ReadWholeFile(rec->path);
    ASSERT_TRUE(bytes);
    const TempDir dir;
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and this lambda
    // returns the path.
    const auto write = [&](const std::string& name, tools::RawRecording raw) {
        EXPECT_TRUE(raw.WriteTo(dir.File(name)));
        return dir.File(name);
    };
    // Half the file loses the index and tail at its end while the records at the front stay
    // readable.
    const std::string cut =
        write("cut.264", tools::RawRecording().Bytes(*bytes).Truncate(bytes->size() / 2));
    const std::string garbage = write("garbage.264", tools::RawRecording().Fill(5000, 0x42));
    // The records stop at a damaged header long before the index.
    std::vector<uint8_t> damaged = *bytes;
    // Spoils the first byte of the eleventh record's header and leaves the index whole, so the
    // fault shows only when the records are walked. The message must name this very offset.
    damaged[size_t(rec->records[10].nOffset)] = 'X';
    const std::string broken = write("broken.264", tools::RawRecording().Bytes(damaged));
    const std::string input = write("in.264", tools::RawRecording().Bytes(*bytes));

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const std::string out = dir.File("out.mp4");
    // Status 1 is for an input that cannot be exported, 2 for a wrong command line, 3 for an
    // output that cannot be created. Naming the input as its own output is refused here for its
    // extension, before the two files matter, which is why the hard link further down ends in
    // .mp4.
    const std::vector<Case> cases = {
        {{dir.File("absent.264"), out}, 1, "cannot open"},
        {{dir.Path().string(), out}, 1, "is a directory"},
        {{cut, out}, 1, "zentrop-probe --repair"},
        {{garbage, out}, 1, "no index and tail"},
        {{broken, out}, 1, "the records end at offset " + std::to_string(rec->records[10].nOffset)},
        {{input, dir.File("out.avi")}, 2, "must end in .mp4"},
        {{input, input}, 2, "must end in"},
        {{"--from", "2", "--to", "1", input, out}, 2, "--to must lie after --from"},
        {{"--from", "soon", input, out}, 2, "--from needs a number"},
        {{input}, 2, "an input and an output"},
        {{input, dir.File("no/such/dir/out.mp4")}, 3, "cannot create"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.args.back());
        const ToolRun run = RunTool("zentrop-export", c.args, dir);
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
        // Only the four inputs are listed, so an output under its final name counts as left behind
        // just as a temporary file does.
        EXPECT_TRUE(LeftNothingBut(dir, {"cut.264", "garbage.264", "broken.264", "in.264"}));
    }
    EXPECT_EQ(tools::ReadWholeFile(input), bytes);  // never touched

    // An output name that is the input under another name.
    const std::string link = dir.File("link.mp4");
    // A hard link is the same file under a second name, so comparing the paths as text would not
    // find it.
    fs::create_hard_link(input, link);
    const ToolRun same = RunTool("zentrop-export", {input, link}, dir);
    EXPECT_EQ(same.status, 2) << same.output;
    EXPECT_NE(same.output.find("would overwrite the input"), std::string::npos) << same.output;
    EXPECT_EQ(tools::ReadWholeFile(input), bytes);
    fs::remove(link);

    // --json reports the failure too.
    const ToolRun json = RunTool("zentrop-export", {"--json", cut, out}, dir);
    // The exit status stays the same with --json; only the form of the message changes.
    EXPECT_EQ(json.status, 1);
    EXPECT_NE(json.output.find("\"ok\": false"), std::string::npos) << json.output;
}

TEST(Export, ReplacesAnExistingOutputOnlyWhenDone) {
    const fixtures::Recording* rec = fixtures::MakeRecording();
    ASSERT_TRUE(rec);
    const TempDir dir;
    const std::string out = dir.File("out.mp4");
    ASSERT_TRUE(tools::RawRecording().Fill(10, 1).WriteTo(out));
    const auto bytes = tools::ReadWholeFile(rec->path);
    ASSERT_TRUE(tools::RawRecording().Bytes(*bytes).Truncate(1000).WriteTo(dir.File("cut.264")));
    // The failing run has to come first, while the old ten bytes are still there to be lost.
    EXPECT_EQ(RunTool("zentrop-export", {dir.File("cut.264"), out}, dir).status, 1);
    EXPECT_EQ(fs::file_size(out), 10u);  // a failed export leaves the old file alone
    EXPECT_EQ(RunTool("zentrop-export", {rec->path, out}, dir).status, 0);
    // The bound only tells a real movie from the ten bytes it replaced.
    EXPECT_GT(fs::file_size(out), 10000u);
}

}  // namespace
