// SPDX-License-Identifier: GPL-2.0-or-later
// zentrop-probe --repair on recordings cut short at many points: the copy reads with the
// player's reader, keeps the whole records byte for byte, seeks with the player's Jump,
// and its index and duration agree with the uncut file up to the cut.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "engine/CorePlay.h"
#include "engine/NullWindow.h"
#include "format/Recording.h"
#include "support/Fixtures.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"
#include "tools/lib/RawRecording.h"

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> Bytes(const std::string& path) {
    auto bytes = tools::ReadWholeFile(path);
    EXPECT_TRUE(bytes) << path;
    return bytes ? *bytes : std::vector<uint8_t>();
}

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    return tools::RawRecording().Bytes(bytes).WriteTo(path);
}

// The records as the player's reader delivers them.
std::vector<tools::WrittenRecord> ReadBack(const std::string& path) {
    std::vector<tools::WrittenRecord> records;
    const format::FilePtr file = format::OpenRecording(path);
    if (!file) return records;
    fseeko(file.get(), format::kFileHeaderSize, SEEK_SET);
    for (int64_t at = format::kFileHeaderSize;;) {
        format::RecordData rec;
        const format::ReadResult result = format::ReadRecord(file.get(), rec);
        if (result != format::ReadResult::Record) break;
        records.push_back({rec.nTag, int32_t(at), rec.nTimestamp, rec.nLen, false});
        at += format::kRecordHeaderSize + rec.nLen;
    }
    return records;
}

struct Jumped {
    bool bFound;
    int32_t nTimestamp;
};

// CorePlay's own jump on the file, as the slider would do it.
Jumped EngineJump(const std::string& path, int second, int32_t* totalSec = nullptr) {
    NullWindow window;
    CorePlay engine(window);
    engine.m_strFileName = path;
    Jumped jumped{false, 0};
    if (engine.Ready_ReadFile()) {
        if (totalSec) *totalSec = engine.m_nTotalSec;
        std::lock_guard lock(engine.m_cs);
        jumped = {engine.Jump(second) == 1, engine.m_JumpTimeStamp};
    }
    engine.Close();
    return jumped;
}

// Where a track of the kept records ends: one interval after its last record.
int32_t ExpectedDuration(const std::vector<tools::WrittenRecord>& kept, int fps, int sampleRate) {
    int32_t end = 0;
    for (const auto& r : kept) {
        const int32_t interval =
            r.nTag == format::kVideoTag ? 1000 / fps : 1024 * 1000 / sampleRate;
        end = std::max(end, r.nTimestamp + interval);
    }
    return end;
}

struct Cut {
    std::string name;
    size_t size;  // bytes of the file kept
};

// Points inside record headers, inside payloads, right after records, inside the index and
// inside the tail.
std::vector<Cut> CutPoints(const fixtures::Recording& rec, size_t fileSize) {
    std::vector<Cut> cuts;
    const auto& records = rec.records;
    for (const size_t i : {size_t(5), records.size() / 3, records.size() / 2, records.size() - 1}) {
        const auto& r = records[i];
        const std::string n = std::to_string(i);
        cuts.push_back({"in header of record " + n, size_t(r.nOffset) + 7});
        cuts.push_back(
            {"in payload of record " + n, size_t(r.nOffset) + 16 + size_t(r.nLength) / 2});
        cuts.push_back({"after record " + n, size_t(r.nOffset) + 16 + size_t(r.nLength)});
    }
    const size_t indexOffset = size_t(records.back().nOffset) + 16 + size_t(records.back().nLength);
    cuts.push_back({"in the index tag", indexOffset + 2});
    cuts.push_back({"in the index entries", indexOffset + 4 + 8 + 3});
    cuts.push_back({"in the tail", fileSize - 7});
    cuts.push_back({"before the last tail byte", fileSize - 1});
    return cuts;
}

TEST(Repair, CutRecordingsBecomeSeekable) {
    const LogCapture quiet;
    fixtures::RecordingOptions options;
    options.gop = 10;  // a key picture every 400 ms
    const fixtures::Recording* rec = fixtures::MakeRecording(options);
    ASSERT_TRUE(rec);
    const std::vector<uint8_t> whole = Bytes(rec->path);
    const TempDir dir;

    for (const Cut& cut : CutPoints(*rec, whole.size())) {
        SCOPED_TRACE(cut.name);
        const std::string in = dir.File("cut.264");
        const std::string out = dir.File("fixed.264");
        std::vector<uint8_t> cutBytes(whole.begin(), whole.begin() + long(cut.size));
        ASSERT_TRUE(WriteBytes(in, cutBytes));
        const ToolRun run = RunTool("zentrop-probe", {"--repair", in, out}, dir);
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find("repaired: " + out), std::string::npos) << run.output;
        EXPECT_EQ(Bytes(in), cutBytes);  // the input is only read

        // The records wholly inside the cut, and nothing else, byte for byte and in place.
        std::vector<tools::WrittenRecord> kept;
        for (const auto& r : rec->records)
            if (size_t(r.nOffset) + 16 + size_t(r.nLength) <= cut.size) kept.push_back(r);
        ASSERT_FALSE(kept.empty());
        const std::vector<tools::WrittenRecord> readBack = ReadBack(out);
        ASSERT_EQ(readBack.size(), kept.size());
        for (size_t i = 0; i < kept.size(); ++i) {
            EXPECT_EQ(readBack[i].nOffset, kept[i].nOffset) << i;
            EXPECT_EQ(readBack[i].nTimestamp, kept[i].nTimestamp) << i;
        }
        const size_t recordsEnd = size_t(kept.back().nOffset) + 16 + size_t(kept.back().nLength);
        const std::vector<uint8_t> fixed = Bytes(out);
        ASSERT_GE(fixed.size(), recordsEnd);
        EXPECT_TRUE(std::equal(whole.begin(), whole.begin() + long(recordsEnd), fixed.begin()));

        // Index: the uncut file's entries up to the cut; duration where the kept tracks end.
        std::vector<int32_t> wantKeys;
        for (const auto& r : rec->KeyFrames())
            if (size_t(r.nOffset) < recordsEnd) wantKeys.push_back(r.nOffset);
        const ToolRun probe = RunTool("zentrop-probe", {"--all", out}, dir);
        EXPECT_EQ(probe.status, 0) << probe.output;
        for (const int32_t key : wantKeys)
            EXPECT_NE(probe.output.find(": offset " + std::to_string(key) + ","), std::string::npos)
                << key << "\n"
                << probe.output;
        EXPECT_NE(probe.output.find("index: " + std::to_string(wantKeys.size()) + " entries"),
                  std::string::npos)
            << probe.output;
        const int32_t duration = ExpectedDuration(kept, options.fps, options.sampleRate);
        if (kept.size() == rec->records.size()) {
            EXPECT_EQ(duration, rec->durationMs);
        }
        EXPECT_NE(probe.output.find("tail: duration " + std::to_string(duration) + " ms"),
                  std::string::npos)
            << probe.output;

        // The player shows its duration and seeks in it: to the last key picture at or
        // before the second, found only when a later key picture exists.
        int32_t totalSec = -1;
        EngineJump(out, 0, &totalSec);
        EXPECT_EQ(totalSec, duration / 1000);
        std::vector<int32_t> keyTimes;
        for (const auto& r : rec->KeyFrames())
            if (size_t(r.nOffset) < recordsEnd) keyTimes.push_back(r.nTimestamp);
        for (const int second : {0, 1, 2}) {
            const int32_t target = second * 1000;
            int32_t want = keyTimes.front();
            for (const int32_t t : keyTimes)
                if (t <= target) want = t;
            const bool later = keyTimes.back() > target;
            const Jumped jumped = EngineJump(out, second);
            EXPECT_EQ(jumped.bFound, later) << second;
            if (later) {
                EXPECT_EQ(jumped.nTimestamp, want) << second;
            }
        }
        EXPECT_EQ(RunTool("zentrop-probe", {"--verify", out}, dir).status, 0);
        fs::remove(out);
    }
}

// A tail that was overwritten: the records are all there, only index and tail are new.
TEST(Repair, DamagedTailIsRebuilt) {
    const fixtures::Recording* rec = fixtures::MakeRecording();
    ASSERT_TRUE(rec);
    std::vector<uint8_t> damaged = Bytes(rec->path);
    const std::vector<uint8_t> whole = damaged;
    std::fill(damaged.end() - 12, damaged.end() - 4, 0xEE);  // index offset and entry count
    const TempDir dir;
    ASSERT_TRUE(WriteBytes(dir.File("in.264"), damaged));
    const ToolRun run =
        RunTool("zentrop-probe", {"--repair", dir.File("in.264"), dir.File("out.264")}, dir);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(Bytes(dir.File("out.264")), whole);  // the writer's own file, exactly
}

TEST(Repair, SoundRecordingIsLeftAloneUnlessForced) {
    const fixtures::Recording* rec = fixtures::MakeRecording();
    ASSERT_TRUE(rec);
    const TempDir dir;
    const std::string out = dir.File("out.264");
    const ToolRun run = RunTool("zentrop-probe", {"--repair", rec->path, out}, dir);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("needs no repair; nothing written"), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists(out));

    const ToolRun forced = RunTool("zentrop-probe", {"--repair", "--force", rec->path, out}, dir);
    EXPECT_EQ(forced.status, 0) << forced.output;
    EXPECT_EQ(Bytes(out), Bytes(rec->path));
}

// Hand-made: a passed-over header and a foreign record end; payloads that are IDR or not
// by their first NAL unit. Golden text and JSON.
TEST(Repair, HandMadeRecordingGolden) {
    const TempDir dir;
    const std::vector<uint8_t> idr = {0, 0,    0,    1, 0x67, 0x42, 0,    0,
                                      1, 0x68, 0xCE, 0, 0,    1,    0x65, 0x88};
    const std::vector<uint8_t> nonIdr = {0, 0, 0, 1, 0x41, 0x9A, 0x11, 0x22};
    tools::RawRecording raw;
    raw.Header(0x11, 320, 240, 8000 << 16);
    raw.Record(format::kVideoTag, int32_t(idr.size()), 0, 0).Bytes(idr);
    raw.Record(format::kAudioTag, 20, 10);
    raw.Record(format::kAudioTag, 0, 20);  // passed over: its would-be payload is next
    raw.Record(format::kVideoTag, int32_t(nonIdr.size()), 40, 0).Bytes(nonIdr);
    raw.Record(format::kAudioTag, 20, 138);
    raw.Record(format::kVideoTag, int32_t(idr.size()), 80, 0).Bytes(idr);
    raw.Record(format::FourCC('J', 'U', 'N', 'K'), 30, 120);
    raw.Fill(50, 0x77);
    const std::string in = dir.File("hand.264");
    ASSERT_TRUE(raw.WriteTo(in));
    const std::string out = dir.File("hand-fixed.264");

    const ToolRun text = RunTool("zentrop-probe", {"--repair", in, out}, dir);
    EXPECT_EQ(text.status, 0) << text.output;
    ExpectGolden(Normalised(Normalised(text.output, out, "OUT"), in, "IN"), "repair_hand.txt");
    fs::remove(out);
    const ToolRun json = RunTool("zentrop-probe", {"--repair", "--json", in, out}, dir);
    EXPECT_EQ(json.status, 0) << json.output;
    ExpectGolden(Normalised(Normalised(json.output, out, "OUT"), in, "IN"), "repair_hand.json");

    // Index of the two IDR pictures at their new offsets (the passed-over header is gone).
    const ToolRun probe = RunTool("zentrop-probe", {out}, dir);
    EXPECT_EQ(probe.status, 0) << probe.output;
    ExpectGolden(Normalised(probe.output, out, "OUT"), "repair_hand_probe.txt");
}

TEST(Repair, RefusalsLeaveNoOutput) {
    const TempDir dir;
    ASSERT_TRUE(tools::RawRecording().Fill(10, 0).WriteTo(dir.File("tiny.264")));
    ASSERT_TRUE(
        tools::RawRecording().Header(0, 320, 240, 0).Fill(8, 0).WriteTo(dir.File("empty.264")));
    const std::string out = dir.File("out.264");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"--repair", dir.File("tiny.264"), out}, 3, "shorter than the 16-byte file header"},
        {{"--repair", dir.File("empty.264"), out}, 3, "holds no whole record"},
        {{"--repair", dir.File("absent.264"), out}, 1, "cannot open"},
        {{"--repair", dir.File("empty.264")}, 2, "needs IN.264 and OUT.264"},
        {{"--repair", "--fast", dir.File("empty.264"), out}, 2, "unknown option --fast"},
        {{"--repair", dir.File("empty.264"), dir.File("empty.264")},
         2,
         "would overwrite the input"},
        {{"--repair", dir.File("empty.264"), dir.File("no/dir/out.264")}, 4, "cannot create"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const ToolRun run = RunTool("zentrop-probe", c.args, dir);
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
        for (const auto& entry : fs::directory_iterator(dir.Path())) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(name == "tiny.264" || name == "empty.264" || name.ends_with(".out"))
                << name;
        }
    }
    EXPECT_EQ(fs::file_size(dir.File("empty.264")), 24u);
}

}  // namespace
