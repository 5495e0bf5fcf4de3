// SPDX-License-Identifier: GPL-2.0-or-later
// zentrop-probe --verify: sound recordings pass; each planted fault is found, counted and
// named at its place.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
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

// A recording rebuilt from a sound one's records that keep() allows, in file order, with a
// fresh index of its kept key pictures; the tail's duration is chosen from where its
// pictures and its sound end.
struct Ends {
    int32_t video = 0, audio = 0;  // last frame plus that stream's last interval
};

Ends EndsOf(const std::vector<tools::WrittenRecord>& records) {
    Ends ends;
    for (const uint32_t tag : {format::kVideoTag, format::kAudioTag}) {
        std::vector<int32_t> times;
        for (const auto& r : records)
            if (r.nTag == tag) times.push_back(r.nTimestamp);
        if (times.size() < 2) continue;
        const int32_t end = 2 * times.back() - times[times.size() - 2];
        (tag == format::kVideoTag ? ends.video : ends.audio) = end;
    }
    return ends;
}

std::vector<uint8_t> Rebuilt(const std::vector<uint8_t>& whole,
                             const std::vector<tools::WrittenRecord>& records, int32_t durationMs) {
    tools::RawRecording raw;
    raw.Bytes({whole.begin(), whole.begin() + format::kFileHeaderSize});
    std::vector<format::IndexEntry> index;
    for (const auto& r : records) {
        if (r.bKeyFrame) index.push_back({raw.Size(), r.nTimestamp});
        const auto from = whole.begin() + r.nOffset;
        raw.Bytes({from, from + format::kRecordHeaderSize + r.nLength});
    }
    raw.IndexAndTail(index, durationMs);
    return raw.Data();
}

// A camera's tail gives the end of its pictures or of its sound, and its sound may stop
// before the pictures, with them, or run on after them: a tail at either end, within that
// stream's frame interval, is sound; a tail at neither end is damaged.
TEST(Verify, ATailAtTheEndOfEitherStreamIsSound) {
    const fixtures::Recording* rec = fixtures::MakeRecording(Options(320, 240, true, 8000));
    ASSERT_TRUE(rec);
    const std::vector<uint8_t> whole = Bytes(rec->path);
    const Ends full = EndsOf(rec->records);
    const auto keep = [&](auto wanted) {
        std::vector<tools::WrittenRecord> kept;
        for (const auto& r : rec->records)
            if (wanted(r)) kept.push_back(r);
        return kept;
    };
    struct Layout {
        const char* name;
        std::vector<tools::WrittenRecord> records;
    };
    const Layout layouts[] = {
        {"sound ends 0.5 s before the pictures", keep([&](const auto& r) {
             return r.nTag == format::kVideoTag || r.nTimestamp < full.video - 500;
         })},
        {"sound ends with the pictures, within a frame", keep([&](const auto& r) {
             return r.nTag == format::kVideoTag || r.nTimestamp < full.video - 64;
         })},
        // As the writer makes it from FFmpeg's streams: the sound runs on 176 ms.
        {"the recording as written", rec->records},
        // The last key picture is at 1600 ms (one every 10 pictures): the pictures after
        // 1700 ms go, none of the index's.
        {"sound runs on after the pictures",
         keep([&](const auto& r) { return r.nTag == format::kAudioTag || r.nTimestamp <= 1700; })},
    };
    const TempDir dir;
    const std::string path = dir.File("tail.264");
    const int32_t audioInterval = 1024 * 1000 / 8000;  // one AAC frame at 8 kHz: 128 ms
    for (const Layout& layout : layouts) {
        const Ends ends = EndsOf(layout.records);
        ASSERT_GT(ends.video, 0);
        ASSERT_GT(ends.audio, 0);
        const int32_t later = std::max(ends.video, ends.audio);
        struct Tail {
            const char* name;
            int32_t durationMs;
            int status;
        };
        std::vector<Tail> tails = {
            {"the end of the pictures", ends.video, 0},
            {"the end of the pictures, rounded up", ends.video + 40, 0},
            {"the end of the sound", ends.audio, 0},
            {"the end of the sound, rounded down", ends.audio - audioInterval, 0},
            {"well past both", later + 300, 3},
            {"well before both", std::min(ends.video, ends.audio) - 300, 3},
        };
        // Between two ends further apart than the sound's interval on either side.
        if (std::abs(ends.video - ends.audio) > 2 * audioInterval + 2)
            tails.push_back({"between the two ends", (ends.video + ends.audio) / 2, 3});
        for (const Tail& tail : tails) {
            SCOPED_TRACE(std::string(layout.name) + ", tail at " + tail.name + " (" +
                         std::to_string(tail.durationMs) + " ms; pictures end at " +
                         std::to_string(ends.video) + ", sound at " + std::to_string(ends.audio) +
                         ")");
            ASSERT_TRUE(tools::RawRecording()
                            .Bytes(Rebuilt(whole, layout.records, tail.durationMs))
                            .WriteTo(path));
            const ToolRun run = RunTool("zentrop-probe", {"--verify", path}, dir);
            EXPECT_EQ(run.status, tail.status) << run.output;
            const bool flagged =
                run.output.find("tail duration against the records: 0\n") == std::string::npos;
            EXPECT_EQ(flagged, tail.status != 0) << run.output;
        }
    }
    // The layouts are what their names say.
    EXPECT_LT(EndsOf(layouts[0].records).audio + 300, EndsOf(layouts[0].records).video);
    EXPECT_LE(std::abs(EndsOf(layouts[1].records).audio - EndsOf(layouts[1].records).video),
              audioInterval);
    EXPECT_GT(EndsOf(layouts[3].records).audio,
              EndsOf(layouts[3].records).video + 2 * audioInterval);
}

TEST(Verify, UnreadableInputsAndUsage) {
    const TempDir dir;
    const ToolRun missing = RunTool("zentrop-probe", {"--verify", dir.File("absent.264")}, dir);
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.output.find("cannot open"), std::string::npos) << missing.output;
    EXPECT_EQ(RunTool("zentrop-probe", {"--verify", dir.Path().string()}, dir).status, 1);
    EXPECT_EQ(RunTool("zentrop-probe", {"--verify"}, dir).status, 2);
    // Several files are a batch: two that cannot be opened are two failures.
    EXPECT_EQ(RunTool("zentrop-probe", {"--verify", "a.264", "b.264"}, dir).status, 3);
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
