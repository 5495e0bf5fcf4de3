// zentrop-probe --verify: sound recordings pass; each planted fault is found, counted and
// named at its place.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "format/Recording.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"
#include "tools/lib/RawRecording.h"

namespace {

std::vector<uint8_t> Bytes(const std::string& path) {
    auto bytes = tools::ReadWholeFile(path);
    EXPECT_TRUE(bytes) << path;
    return bytes ? *bytes : std::vector<uint8_t>();
}

fixtures::RecordingOptions Options(int width, int height, bool audio, int sampleRate) {
    fixtures::RecordingOptions options;
    options.width = width;
    options.height = height;
    options.seconds = 2;
    options.gop = 10;
    options.audio = audio;
    options.sampleRate = sampleRate;
    return options;
}

TEST(Verify, WriterRecordingsAreSound) {
    const TempDir dir;
    for (const auto& options : {Options(320, 240, true, 8000), Options(320, 240, false, 0),
                                Options(1280, 720, true, 16000)}) {
        const fixtures::Recording* rec = fixtures::MakeRecording(options);
        ASSERT_TRUE(rec);
        SCOPED_TRACE(options.Key());
        const ToolRun run = RunTool("zentrop-probe", {"--verify", rec->path}, dir);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find("records: " + std::to_string(rec->records.size()) + " (" +
                                  std::to_string(rec->VideoRecords().size()) + " pictures, " +
                                  std::to_string(rec->KeyFrames().size()) + " of them key"),
                  std::string::npos)
            << run.output;
        EXPECT_TRUE(run.output.ends_with("\nsound\n")) << run.output;
    }
    const fixtures::Recording* rec = fixtures::MakeRecording(Options(320, 240, true, 8000));
    ASSERT_TRUE(rec);
    const ToolRun text = RunTool("zentrop-probe", {"--verify", rec->path}, dir);
    ExpectGolden(Normalised(text.output, rec->path, "RECORDING"), "verify_sound.txt");
    const ToolRun json = RunTool("zentrop-probe", {"--verify", "--json", rec->path}, dir);
    EXPECT_EQ(json.status, 0);
    // The size is the encoder's business, not the check's.
    const std::string size = "\"size\": " + std::to_string(std::filesystem::file_size(rec->path));
    ExpectGolden(
        Normalised(Normalised(json.output, rec->path, "RECORDING"), size, "\"size\": SIZE"),
        "verify_sound.json");
}

// One fault planted in a sound recording: the check that must name it and the words that
// must be in its first finding.
struct Damage {
    const char* name;
    const char* check;  // the line's name in the report
    std::string where;  // part of the first finding
    std::vector<uint8_t> bytes;
};

void SetWord(std::vector<uint8_t>& bytes, size_t at, int32_t value) {
    format::WriteLe32(bytes.data() + at, value);
}

std::vector<Damage> Damages(const fixtures::Recording& rec, const std::vector<uint8_t>& whole) {
    const auto video = rec.VideoRecords();
    const auto audio = rec.AudioRecords();
    const auto keys = rec.KeyFrames();
    std::vector<Damage> damages;
    auto add = [&](const char* name, const char* check, std::string where, auto plant) {
        std::vector<uint8_t> bytes = whole;
        plant(bytes);
        damages.push_back({name, check, std::move(where), std::move(bytes)});
    };
    const auto& picture = video[13];  // not a key picture
    add("garbled picture", "pictures that do not decode",
        "picture 13 at offset " + std::to_string(picture.nOffset), [&](auto& b) {
            for (int i = 8; i < picture.nLength; ++i)
                b[size_t(picture.nOffset) + 16 + size_t(i)] = uint8_t(i * 37);
        });
    const auto& sound = audio[5];
    add("garbled sound frame", "sound frames that do not decode",
        "sound frame 5 at offset " + std::to_string(sound.nOffset), [&](auto& b) {
            for (int i = 7; i < sound.nLength; ++i)
                b[size_t(sound.nOffset) + 16 + size_t(i)] = uint8_t(i * 37);
        });
    add("timestamp going back", "timestamps that go backwards",
        "picture at offset " + std::to_string(picture.nOffset) + ": 100 ms after",
        [&](auto& b) { SetWord(b, size_t(picture.nOffset) + 8, 100); });
    add("entry into a payload", "index entries not at a key picture",
        "index entry 1: offset " + std::to_string(keys[1].nOffset + 4) + " is not a picture",
        [&](auto& b) {
            const size_t index = whole.size() - 20 - 8 * keys.size();
            SetWord(b, index + 8, keys[1].nOffset + 4);
        });
    add("entry at a non-key picture", "index entries not at a key picture",
        "index entry 2: offset " + std::to_string(picture.nOffset) + " is not a key picture",
        [&](auto& b) {
            const size_t index = whole.size() - 20 - 8 * keys.size();
            SetWord(b, index + 16, picture.nOffset);
            SetWord(b, index + 20, picture.nTimestamp);
        });
    add("tail duration", "tail duration against the records", "the tail says 60000 ms",
        [&](auto& b) { SetWord(b, whole.size() - 16, 60000); });
    add("passed-over header", "records that fail",
        "record header at offset " + std::to_string(picture.nOffset) + " has a length out of range",
        [&](auto& b) { SetWord(b, size_t(picture.nOffset) + 4, 0); });
    add("cut short", "records that fail", "a record cut short",
        [&](auto& b) { b.resize(size_t(video[30].nOffset) + 100); });
    return damages;
}

TEST(Verify, PlantedDamageIsFoundAndNamed) {
    const fixtures::Recording* rec = fixtures::MakeRecording(Options(320, 240, true, 8000));
    ASSERT_TRUE(rec);
    const std::vector<uint8_t> whole = Bytes(rec->path);
    const TempDir dir;
    for (const Damage& damage : Damages(*rec, whole)) {
        SCOPED_TRACE(damage.name);
        const std::string path = dir.File("damaged.264");
        ASSERT_TRUE(tools::RawRecording().Bytes(damage.bytes).WriteTo(path));
        const ToolRun run = RunTool("zentrop-probe", {"--verify", path}, dir);
        EXPECT_EQ(run.status, 3) << run.output;
        EXPECT_TRUE(run.output.ends_with("\ndamaged\n")) << run.output;
        const size_t line = run.output.find(std::string(damage.check) + ": ");
        ASSERT_NE(line, std::string::npos) << run.output;
        const std::string finding = run.output.substr(line, run.output.find('\n', line) - line);
        EXPECT_EQ(finding.find(std::string(damage.check) + ": 0"), std::string::npos) << finding;
        EXPECT_NE(finding.find(damage.where), std::string::npos) << finding;
    }
}

// Every kind of fault at once in a hand-made file (its payloads are not real pictures or
// sound either): golden text.
TEST(Verify, HandMadeDamageGolden) {
    const TempDir dir;
    tools::RawRecording raw;
    raw.Header(0, 320, 240, 8000 << 16);
    const int32_t first = raw.Size();
    raw.Record(format::kVideoTag, 40, 0);
    raw.Record(format::kAudioTag, 30, 0);
    raw.Record(format::kVideoTag, 40, 80);
    raw.Record(format::kVideoTag, 40, 40);  // back in time
    raw.Record(format::kAudioTag, 0, 128);  // passed over
    const int32_t index = raw.Size();
    raw.Index({{first, 0}, {first + 3, 40}});
    raw.Tail(0, 9000, 0, index, 2);
    const std::string path = dir.File("hand.264");
    ASSERT_TRUE(raw.WriteTo(path));
    const ToolRun run = RunTool("zentrop-probe", {"--verify", path}, dir);
    EXPECT_EQ(run.status, 3) << run.output;
    ExpectGolden(Normalised(run.output, path, "RECORDING"), "verify_hand.txt");
}

TEST(Verify, UnreadableInputsAndUsage) {
    const TempDir dir;
    const ToolRun missing = RunTool("zentrop-probe", {"--verify", dir.File("absent.264")}, dir);
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.output.find("cannot open"), std::string::npos) << missing.output;
    EXPECT_EQ(RunTool("zentrop-probe", {"--verify", dir.Path().string()}, dir).status, 1);
    EXPECT_EQ(RunTool("zentrop-probe", {"--verify"}, dir).status, 2);
    EXPECT_EQ(RunTool("zentrop-probe", {"--verify", "a.264", "b.264"}, dir).status, 2);
    for (const size_t size : {0, 15, 16, 31}) {
        const std::string path = dir.File("small.264");
        ASSERT_TRUE(
            tools::RawRecording().Header(0, 320, 240, 0).Fill(20, 0).Truncate(size).WriteTo(path));
        const ToolRun run = RunTool("zentrop-probe", {"--verify", "--json", path}, dir);
        EXPECT_EQ(run.status, 3) << size << run.output;
        EXPECT_NE(run.output.find("\"sound\": false"), std::string::npos) << run.output;
    }
}

// The check the tests run on what the tools write: a repaired copy of a cut recording.
TEST(Verify, RepairedCopyIsSound) {
    const fixtures::Recording* rec = fixtures::MakeRecording(Options(320, 240, true, 8000));
    ASSERT_TRUE(rec);
    const TempDir dir;
    std::vector<uint8_t> cut = Bytes(rec->path);
    cut.resize(cut.size() * 2 / 3);
    ASSERT_TRUE(tools::RawRecording().Bytes(cut).WriteTo(dir.File("cut.264")));
    EXPECT_EQ(RunTool("zentrop-probe", {"--verify", dir.File("cut.264")}, dir).status, 3);
    ASSERT_EQ(
        RunTool("zentrop-probe", {"--repair", dir.File("cut.264"), dir.File("fixed.264")}, dir)
            .status,
        0);
    const ToolRun run = RunTool("zentrop-probe", {"--verify", dir.File("fixed.264")}, dir);
    EXPECT_EQ(run.status, 0) << run.output;
}

}  // namespace
