// SPDX-License-Identifier: GPL-2.0-or-later
// zentrop-probe, run as a user would: golden output on a writer-made recording and on a
// hand-made malformed one, and the exit status on files it cannot read.
//
// To refresh the golden files after an intended change of the output:
//   ZENTROP_UPDATE_GOLDEN=1 build/tests/probe_test

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/Fixtures.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"
#include "tools/lib/RawRecording.h"
#include "tools/lib/RecordingWriter.h"

namespace {

// The probe as a user runs it.
ToolRun RunProbe(const std::vector<std::string>& args, const TempDir& dir) {
    return RunTool("zentrop-probe", args, dir);
}

// The output with the temporary path replaced, so it compares across runs.
std::string Normalised(const std::string& text, const std::string& path) {
    return ::Normalised(text, path, "RECORDING");
}

// Two seconds at 10 pictures a second, a key frame every 5, an audio frame every 128 ms,
// payload sizes varying so that offsets are not regular.
std::string WriteSynthetic(const TempDir& dir) {
    const std::string path = dir.File("synthetic.264");
    tools::RecordingWriter writer(path, 640, 360, 16000);
    const std::vector<uint8_t> payload(2000, 0x5A);
    int audio = 0;
    for (int i = 0; i < 20; ++i) {
        const int32_t ts = i * 100;
        for (; audio * 128 < ts; ++audio)
            writer.AddRecord(format::kAudioTag, payload.data(), 200 + audio, audio * 128);
        writer.AddRecord(format::kVideoTag, payload.data(), 500 + 37 * i, ts, i % 5 == 0);
    }
    EXPECT_TRUE(writer.Finish(2000));
    return path;
}

// Everything the reader passes over or stops at, in one file: a passed-over header, an
// index entry that points into a payload, an index count larger than the entries, and a
// record header with an unknown magic before the index.
std::string WriteMalformed(const TempDir& dir) {
    const std::string path = dir.File("malformed.264");
    tools::RawRecording raw;
    raw.Header(7, 320, 240, 44100 << 16);
    const int32_t first = raw.Size();
    raw.Record(format::kVideoTag, 64, 0);
    raw.Record(format::kAudioTag, 0, 10);  // passed over; its would-be payload is next
    raw.Record(format::kVideoTag, 32, 40);
    raw.Record(format::FourCC('J', 'U', 'N', 'K'), 16, 80);
    const int32_t index = raw.Size();
    raw.Index({{first, 0}, {first + 20, 40}});
    raw.Tail(0, 1500, 0, index, 3);
    EXPECT_TRUE(raw.WriteTo(path));
    return path;
}

TEST(Probe, WriterMadeRecordingGolden) {
    const TempDir dir;
    const std::string path = WriteSynthetic(dir);
    const ToolRun text = RunProbe({"--jump", "0", "--jump", "1", "--jump", "2", path}, dir);
    EXPECT_EQ(text.status, 0) << text.output;
    ExpectGolden(Normalised(text.output, path), "probe_synthetic.txt");
    const ToolRun json = RunProbe({"--json", "--jump", "-1", "--jump", "1", path}, dir);
    EXPECT_EQ(json.status, 0) << json.output;
    ExpectGolden(Normalised(json.output, path), "probe_synthetic.json");
}

TEST(Probe, MalformedRecordingGolden) {
    const TempDir dir;
    const std::string path = WriteMalformed(dir);
    const ToolRun text = RunProbe({"--jump", "0", path}, dir);
    EXPECT_EQ(text.status, 3) << text.output;
    ExpectGolden(Normalised(text.output, path), "probe_malformed.txt");
}

TEST(Probe, EncoderMadeRecordingMatchesWhatWasWritten) {
    const fixtures::Recording* rec = fixtures::MakeRecording();
    ASSERT_TRUE(rec);
    const TempDir dir;
    const ToolRun run = RunProbe({"--json", "--jump", "1", rec->path}, dir);
    EXPECT_EQ(run.status, 0) << run.output;
    const auto has = [&](const std::string& part) {
        EXPECT_NE(run.output.find(part), std::string::npos) << part << "\n" << run.output;
    };
    has("\"video\": " + std::to_string(rec->VideoRecords().size()) + ",");
    has("\"audio\": " + std::to_string(rec->AudioRecords().size()) + ",");
    has("\"sec\": 1, \"found\": true, \"offset\": " + std::to_string(rec->KeyFrames()[1].nOffset));
    has("\"ok\": true");
}

// A file of 2 GiB or more, as the player reads it: its records front to back, but no
// duration and no jumps (offsets are 32-bit). Sparse: records and index at the start, a
// hole, the tail at the very end.
TEST(Probe, TwoGibFileIsReadAsThePlayerReadsIt) {
    const TempDir dir;
    const std::string path = dir.File("huge.264");
    tools::RawRecording raw;
    raw.Header(0, 320, 240, 8000 << 16);
    const int32_t first = raw.Size();
    raw.Record(format::kVideoTag, 40, 0).Record(format::kAudioTag, 20, 10);
    raw.Record(format::kVideoTag, 40, 40);
    const int32_t index = raw.Size();
    raw.Index({{first, 0}});
    ASSERT_TRUE(raw.WriteTo(path));
    const int64_t size = (int64_t(1) << 31) + 4096;
    const int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const bool sparse = ftruncate(fd, size) == 0;
    const tools::RawRecording tail = tools::RawRecording().Tail(0, 5000, 0, index, 1);
    const bool tailWritten = sparse && pwrite(fd, tail.Data().data(), tail.Data().size(),
                                              size - tail.Size()) == ssize_t(tail.Size());
    close(fd);
    if (!sparse) GTEST_SKIP() << "no sparse files here";
    ASSERT_TRUE(tailWritten);

    const ToolRun run = RunProbe({"--jump", "0", path}, dir);
    EXPECT_EQ(run.status, 3) << run.output;
    for (const std::string& line : {
             "size: " + std::to_string(size) + " bytes\n",
             std::string("duration: 0 s\n"),
             std::string("records: 3 (2 video, 1 audio, 0 passed over)"),
             "records end: offset " + std::to_string(index) + ", the index block",
             std::string("jump 0: none\n"),
             std::string("problem: the file is 2 GiB or larger"),
         }) {
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
    }
}

TEST(Probe, UnreadableInputsExitNonZeroWithAMessage) {
    const TempDir dir;
    const ToolRun missing = RunProbe({dir.File("absent.264")}, dir);
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.output.find("cannot open"), std::string::npos) << missing.output;
    const ToolRun directory = RunProbe({dir.Path().string()}, dir);
    EXPECT_EQ(directory.status, 1);
    EXPECT_EQ(RunProbe({}, dir).status, 2);
    EXPECT_EQ(RunProbe({"--jump", "soon", dir.File("absent.264")}, dir).status, 2);

    for (const size_t size : {0, 15, 30, 31}) {
        tools::RawRecording raw;
        raw.Header(0, 320, 240, 8000 << 16).Fill(32, 0xFF).Truncate(size);
        const std::string path = dir.File("cut" + std::to_string(size) + ".264");
        ASSERT_TRUE(raw.WriteTo(path));
        const ToolRun run = RunProbe({"--json", "--jump", "5", path}, dir);
        EXPECT_EQ(run.status, 3) << size << "\n" << run.output;
        EXPECT_NE(run.output.find("\"found\": false"), std::string::npos) << run.output;
    }
}

}  // namespace
