// SPDX-License-Identifier: GPL-2.0-or-later
// Reading recordings through the engine's Ready_ReadFile, ReadPacket and Jump: the header,
// the duration from the tail, the record sequence and its ends, the index search, and a
// whole encoder-made recording read and decoded to its end.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <mutex>

#include "engine/CorePlay.h"
#include "format/KeyPicture.h"
#include "support/FakeWindow.h"
#include "support/Fixtures.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "tools/lib/RawRecording.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

using format::kAudioTag;
using format::kIndexTag;
using format::kVideoTag;
using tools::RawRecording;

// What one ReadPacket call delivered.
struct Step {
    int result;
    uint32_t tag = 0;
    int32_t timestamp = 0;
    int32_t length = 0;
    bool operator==(const Step&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Step& s) {
    return out << "{result " << s.result << ", tag 0x" << std::hex << s.tag << std::dec << ", ts "
               << s.timestamp << ", len " << s.length << "}";
}

const Step kPassedOver{1};
const Step kEnd{0};

// An engine with a hand-made file opened by Ready_ReadFile.
class Opened {
public:
    explicit Opened(const RawRecording& raw) {
        const std::string path = m_dir.File("hand-made.264");
        EXPECT_TRUE(raw.WriteTo(path));
        Open(path);
    }
    explicit Opened(const std::string& path) { Open(path); }
    ~Opened() { engine.Close(); }

    Step Read() {
        format::RecordData rec;
        std::lock_guard lock(engine.m_cs);
        const int result = engine.ReadPacket(rec);
        EXPECT_EQ(rec.pData != nullptr, rec.nTag != 0) << "a buffer comes with every record";
        return {result, rec.nTag, rec.nTimestamp, rec.nLen};
    }
    int Jump(int sec) {
        std::lock_guard lock(engine.m_cs);
        return engine.Jump(sec);
    }
    int64_t Position() { return ftello(engine.m_pFile.get()); }

private:
    void Open(const std::string& path) {
        engine.m_strFileName = path;
        opened = engine.Ready_ReadFile();
    }
    TempDir m_dir;

public:
    FakeWindow window;
    LogCapture log;
    CorePlay engine{window};
    int opened = 0;
};

RawRecording WithHeader() {
    RawRecording raw;
    raw.Header(0, 320, 240, 8000 << 16);
    return raw;
}

// A file of exactly size bytes whose tail would give 5 s and whose index offset leads to
// "IFRA" at offset 0 - if only the file were large enough to have a tail.
RawRecording TinyFileWithTail(int size) {
    RawRecording raw;
    raw.Word(int32_t(kIndexTag)).Fill(size_t(size - 4));
    std::vector<uint8_t> bytes = raw.Data();
    format::WriteLe32(bytes.data() + size - 16, 5000);  // duration
    format::WriteLe32(bytes.data() + size - 8, 0);      // index offset
    format::WriteLe32(bytes.data() + size - 4, 1);      // entry count
    return RawRecording().Bytes(bytes);
}

TEST(ReadyReadFile, DurationFromTheTail) {
    const struct {
        const char* name;
        std::function<RawRecording()> make;
        int totalSec;
    } cases[] = {
        {"30 bytes: too small for a tail", [] { return TinyFileWithTail(30); }, 0},
        {"31 bytes: passes the size test", [] { return TinyFileWithTail(31); }, 5},
        {"999 ms", [] { return WithHeader().IndexAndTail({}, 999); }, 0},
        {"1000 ms", [] { return WithHeader().IndexAndTail({}, 1000); }, 1},
        {"3600 ms", [] { return WithHeader().IndexAndTail({}, 3600); }, 3},
        {"negative: no duration", [] { return WithHeader().IndexAndTail({}, -1999); }, 0},
        {"no IFRA at the index offset",
         [] { return WithHeader().Word(int32_t(kVideoTag)).Tail(0, 5000, 0, 16, 0); }, 0},
        {"index offset negative", [] { return WithHeader().Index({}).Tail(0, 5000, 0, -4, 0); }, 0},
        {"index offset past the end",
         [] { return WithHeader().Index({}).Tail(0, 5000, 0, 1 << 30, 0); }, 0},
        {"index offset inside the tail: its bytes are no IFRA",
         [] { return WithHeader().Fill(20).Tail(0, 5000, 0, 40, 0); }, 0},
    };
    for (const auto& c : cases) {
        Opened file(c.make());
        EXPECT_EQ(file.opened, 1) << c.name;
        EXPECT_EQ(file.engine.m_nTotalSec, c.totalSec) << c.name;
        EXPECT_EQ(file.Position(), 16) << c.name << ": left at the first record header";
    }
}

TEST(ReadyReadFile, HeaderWordsAndShortFiles) {
    {
        Opened file(RawRecording().Header(-1, 1920, 1080, int32_t(0xAC44ABCD)));
        EXPECT_EQ(file.opened, 1);
        EXPECT_EQ(file.engine.m_nFileSize, 16);
        const format::FileHeader& h = file.engine.m_FileHeader;
        EXPECT_EQ(h.words[0], -1);
        EXPECT_EQ(h.Width(), 1920);
        EXPECT_EQ(h.Height(), 1080);
        EXPECT_EQ(h.SampleRate(), 44100) << "the high 16 bits of word 3";
        EXPECT_EQ(file.log.Lines(), std::vector<std::string>{"CorePlay::Ready_ReadFile!\n"});
        EXPECT_EQ(file.Read(), kEnd);
        EXPECT_EQ(file.engine.m_bEnd, 1);
    }
    {
        // Missing header words read as zero; the read position is at the end.
        Opened file(RawRecording().Word(7).Word(320).Fill(2, 0xFF));
        EXPECT_EQ(file.opened, 1);
        const format::FileHeader& h = file.engine.m_FileHeader;
        EXPECT_EQ(h.words[0], 7);
        EXPECT_EQ(h.Width(), 320);
        EXPECT_EQ(h.Height(), 0xFFFF);
        EXPECT_EQ(h.words[3], 0);
        EXPECT_EQ(file.Position(), 10);
        EXPECT_EQ(file.Read(), kEnd);
    }
    {
        Opened file(RawRecording{});
        EXPECT_EQ(file.opened, 1);
        EXPECT_EQ(file.engine.m_FileHeader.Width(), 0);
        EXPECT_EQ(file.Read(), kEnd);
        EXPECT_EQ(file.Jump(0), 0);
    }
}

TEST(ReadPacket, RecordSequencesAndTheirEnds) {
    const struct {
        const char* name;
        std::function<RawRecording()> make;
        std::vector<Step> steps;  // the calls until the sequence ends
    } cases[] = {
        {"video and audio records, then the index ends the sequence",
         [] {
             return WithHeader()
                 .Record(kVideoTag, 100, 0)
                 .Record(kAudioTag, 7, 20)
                 .IndexAndTail({{16, 0}}, 1000);
         },
         {{1, kVideoTag, 0, 100}, {1, kAudioTag, 20, 7}, kEnd}},
        // A passed-over header leaves its would-be payload: the next 16 bytes are read as
        // the next header.
        {"length 0 passed over",
         [] { return WithHeader().Record(kVideoTag, 0, 1).Record(kAudioTag, 5, 2); },
         {kPassedOver, {1, kAudioTag, 2, 5}, kEnd}},
        {"length 512000 passed over",
         [] { return WithHeader().Record(kVideoTag, 512000, 1, 0).Record(kVideoTag, 9, 3); },
         {kPassedOver, {1, kVideoTag, 3, 9}, kEnd}},
        {"negative length passed over, whatever the magic",
         [] { return WithHeader().Record(0x12345678, -5, 1).Record(kVideoTag, 1, 4); },
         {kPassedOver, {1, kVideoTag, 4, 1}, kEnd}},
        {"length 511999 accepted",
         [] { return WithHeader().Record(kVideoTag, 511999, 8); },
         {{1, kVideoTag, 8, 511999}, kEnd}},
        {"IFRA magic with a valid length ends",
         [] { return WithHeader().Record(kIndexTag, 16, 0).Record(kVideoTag, 4, 0); },
         {kEnd}},
        {"unknown magic with a valid length ends",
         [] { return WithHeader().Record(format::FourCC('m', 'v', 'l', 'v'), 4, 0); },
         {kEnd}},
        {"short header ends",
         [] { return WithHeader().Record(kVideoTag, 4, 0).Fill(15); },
         {{1, kVideoTag, 0, 4}, kEnd}},
        {"short payload ends, buffer still handed over",
         [] { return WithHeader().Record(kAudioTag, 100, 60, 40); },
         {{0, kAudioTag, 60, 100}}},
        // The first entry's offset, read as a length, is out of range: the "IFRA" header
        // is passed over and the reader goes on inside the index until a header is refused
        // (here the next one: magic 1000, the second entry's timestamp; length 900).
        {"index whose first entry lies beyond 512000",
         [] {
             return WithHeader()
                 .Record(kVideoTag, 10, 0)
                 .IndexAndTail({{600000, 0}, {700000, 1000}, {900, 2000}}, 5000);
         },
         {{1, kVideoTag, 0, 10}, kPassedOver, kEnd}},
    };
    for (const auto& c : cases) {
        Opened file(c.make());
        for (size_t i = 0; i < c.steps.size(); ++i) {
            EXPECT_EQ(file.engine.m_bEnd, 0) << c.name << ", call " << i;
            EXPECT_EQ(file.Read(), c.steps[i]) << c.name << ", call " << i;
        }
        EXPECT_EQ(file.engine.m_bEnd, 1) << c.name;
    }
}

TEST(ReadPacket, PayloadBytesAndPartialBuffer) {
    RawRecording raw = WithHeader();
    raw.Record(kVideoTag, 3, 0, 0).Bytes({1, 2, 3}).Record(kAudioTag, 50, 9, 0).Fill(20, 0x77);
    Opened file(raw);
    format::RecordData rec;
    ASSERT_EQ(file.engine.ReadPacket(rec), 1);
    EXPECT_EQ(std::vector<uint8_t>(rec.pData.get(), rec.pData.get() + rec.nLen),
              (std::vector<uint8_t>{1, 2, 3}));
    format::RecordData cut;
    EXPECT_EQ(file.engine.ReadPacket(cut), 0);
    ASSERT_TRUE(cut.pData);
    EXPECT_EQ(cut.nLen, 50);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(cut.pData[i], 0x77) << i;
}

// Records at 500, 3000 and 8000 ms (video), audio between, and their index.
struct IndexedFile {
    RawRecording raw = WithHeader();
    int32_t at500, at3000, at8000;
    IndexedFile() {
        at500 = raw.Size();
        raw.Record(kVideoTag, 10, 500).Record(kAudioTag, 4, 600);
        at3000 = raw.Size();
        raw.Record(kVideoTag, 10, 3000).Record(kAudioTag, 4, 3100);
        at8000 = raw.Size();
        raw.Record(kVideoTag, 10, 8000);
        raw.IndexAndTail({{at500, 500}, {at3000, 3000}, {at8000, 8000}}, 9000);
    }
};

TEST(Jump, PicksTheLastEntryAtOrBeforeTheTarget) {
    const IndexedFile indexed;
    const struct {
        int sec;
        int32_t offset;  // 0: no entry chosen
        int32_t timestamp;
    } cases[] = {
        {0, indexed.at500, 500},    // the first entry already lies after the target
        {-1, indexed.at500, 500},   // before the first entry
        {3, indexed.at3000, 3000},  // an equal timestamp is not greater
        {5, indexed.at3000, 3000},
        {7, indexed.at3000, 3000},
        {8, 0, 0},  // at or after the last entry: nothing
        {9, 0, 0},
    };
    for (const auto& c : cases) {
        Opened file(indexed.raw);
        file.engine.m_JumpTimeStamp = -7;
        ASSERT_EQ(file.Read().timestamp, 500);
        const int64_t before = file.Position();
        file.log.Clear();
        const int result = file.Jump(c.sec);
        if (c.offset == 0) {
            EXPECT_EQ(result, 0) << c.sec;
            EXPECT_EQ(file.Position(), before) << c.sec << ": playback goes on where it was";
            EXPECT_EQ(file.engine.m_JumpTimeStamp, -7) << c.sec;
            EXPECT_TRUE(file.window.sliderPositions.empty()) << c.sec;
            EXPECT_EQ(file.log.Lines(), std::vector<std::string>{"go to JUMP\n"});
            EXPECT_EQ(file.Read().timestamp, 600) << c.sec;
            continue;
        }
        EXPECT_EQ(result, 1) << c.sec;
        EXPECT_EQ(file.Position(), c.offset) << c.sec;
        EXPECT_EQ(file.engine.m_JumpTimeStamp, c.timestamp) << c.sec;
        EXPECT_EQ(file.window.sliderPositions, std::vector<int>{c.timestamp / 1000}) << c.sec;
        EXPECT_EQ(file.log.Lines(),
                  (std::vector<std::string>{
                      "go to JUMP\n", "m_JumpTimeStamp=" + std::to_string(c.timestamp) + "\n"}));
        EXPECT_EQ(file.Read(), (Step{1, kVideoTag, c.timestamp, 10})) << c.sec;
    }
}

// The index is read in blocks of 4096 entries: the entry chosen is the same wherever the
// block boundaries fall, including the last entry of one block chosen on reading the first
// of the next.
TEST(Jump, AnIndexOfSeveralBlocksIsSearchedAcrossThem) {
    constexpr int kEntries = 9200;  // three blocks, the last one part full
    RawRecording raw = WithHeader().Record(kVideoTag, 4, 500);
    std::vector<format::IndexEntry> entries;
    for (int i = 0; i < kEntries; ++i) entries.push_back({16 + 8 * i, i * 1000 + 500});
    raw.IndexAndTail(entries, kEntries * 1000);
    const struct {
        int sec;
        int chosen;  // -1: nothing
    } cases[] = {
        {0, 0},        // before the first entry
        {4095, 4094},  // the first block
        {4096, 4095},  // the first block's last, found at the second block's first
        {5000, 4999},  // inside the second block
        {8192, 8191},  // the second block's last
        {8193, 8192},  // the third block's first
        {kEntries - 1, kEntries - 2},
        {kEntries, -1},  // at or after the last entry
    };
    Opened file(raw);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sec);
        const int64_t before = file.Position();
        if (c.chosen < 0) {
            EXPECT_EQ(file.Jump(c.sec), 0);
            EXPECT_EQ(file.Position(), before);
            continue;
        }
        EXPECT_EQ(file.Jump(c.sec), 1);
        EXPECT_EQ(file.engine.m_JumpTimeStamp, entries[c.chosen].nTimestamp);
        EXPECT_EQ(file.Position(), entries[c.chosen].nOffset);
    }
}

TEST(Jump, FindsNothingAndKeepsThePosition) {
    const struct {
        const char* name;
        std::function<RawRecording()> make;
        std::vector<int> seconds = {0, 1, 100};
    } cases[] = {
        {"30-byte file", [] { return TinyFileWithTail(30); }},
        {"entry count 0",
         [] { return WithHeader().Record(kVideoTag, 4, 0).IndexAndTail({}, 5000); }},
        {"negative entry count",
         [] {
             RawRecording raw = WithHeader().Record(kVideoTag, 4, 0);
             const int32_t index = raw.Size();
             return raw.Index({{16, 0}, {16, 9000}}).Tail(0, 5000, 0, index, -2);
         }},
        {"no IFRA",
         [] {
             RawRecording raw = WithHeader().Record(kVideoTag, 4, 0);
             return raw.Word(0).Word(16).Word(9000).Tail(0, 5000, 0, raw.Size(), 1);
         }},
        // The tail's words read as entries (0, 50), (0, index offset), then a short read.
        {"count larger than the file: the entries run out",
         [] {
             RawRecording raw = WithHeader().Record(kVideoTag, 4, 0);
             const int32_t index = raw.Size();
             return raw.Index({{16, 0}}).Tail(0, 50, 0, index, 1000000);
         },
         {100}},
        {"chosen entry with a negative offset",
         [] {
             return WithHeader()
                 .Record(kVideoTag, 4, 0)
                 .IndexAndTail({{-100, 0}, {16, 9000}}, 5000);
         }},
    };
    for (const auto& c : cases) {
        Opened file(c.make());
        file.Read();
        const int64_t before = file.Position();
        file.engine.m_JumpTimeStamp = -7;
        for (const int sec : c.seconds) {
            EXPECT_EQ(file.Jump(sec), 0) << c.name << ", second " << sec;
            EXPECT_EQ(file.Position(), before) << c.name << ", second " << sec;
        }
        EXPECT_EQ(file.engine.m_JumpTimeStamp, -7) << c.name;
        EXPECT_TRUE(file.window.sliderPositions.empty()) << c.name;
    }
}

TEST(Jump, RepeatedJumpsReadTheIndexAfresh) {
    const IndexedFile indexed;
    Opened file(indexed.raw);
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(file.Jump(5), 1);
        EXPECT_EQ(file.Read().timestamp, 3000);
        EXPECT_EQ(file.Jump(0), 1);
        EXPECT_EQ(file.Read().timestamp, 500);
    }
}

// Offsets are signed 32-bit: a file of 2 GiB or more is read front to back without a
// duration or jumps rather than with a wrapped size.
TEST(ReadyReadFile, TwoGibFileHasNoDurationButPlays) {
    const TempDir dir;
    const std::string path = dir.File("huge.264");
    ASSERT_TRUE(WithHeader().Record(kVideoTag, 4, 0).WriteTo(path));
    const int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const bool sparse = ftruncate(fd, (int64_t(1) << 31) + 100) == 0;
    close(fd);
    if (!sparse) GTEST_SKIP() << "no sparse files here";
    Opened file(path);
    EXPECT_EQ(file.opened, 1);
    EXPECT_EQ(file.engine.m_nTotalSec, 0);
    EXPECT_EQ(file.Read(), (Step{1, kVideoTag, 0, 4}));
    EXPECT_EQ(file.Jump(0), 0);
}

// --- a whole recording made by the encoders and the writer -----------------------------

struct CodecContextFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// Reads every record with ReadPacket and decodes the video ones; counts what came out.
struct DecodedToEnd {
    std::vector<Step> records;
    int pictures = 0;
    int width = 0, height = 0;
};

DecodedToEnd DecodeToEnd(Opened& file) {
    DecodedToEnd out;
    std::unique_ptr<AVCodecContext, CodecContextFree> codec(
        avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_H264)));
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    EXPECT_EQ(avcodec_open2(codec.get(), nullptr, nullptr), 0);
    auto receive = [&] {
        while (avcodec_receive_frame(codec.get(), frame.get()) == 0) {
            ++out.pictures;
            out.width = frame->width;
            out.height = frame->height;
        }
    };
    while (true) {
        format::RecordData rec;
        if (!file.engine.ReadPacket(rec)) break;
        out.records.push_back({1, rec.nTag, rec.nTimestamp, rec.nLen});
        if (rec.nTag != kVideoTag) continue;
        packet->data = rec.pData.get();
        packet->size = rec.nLen;
        EXPECT_EQ(avcodec_send_packet(codec.get(), packet.get()), 0);
        receive();
    }
    avcodec_send_packet(codec.get(), nullptr);
    receive();
    return out;
}

TEST(Recording, EncoderMadeRecordingReadsAndDecodesToTheEnd) {
    const fixtures::Recording* rec = fixtures::MakeRecording();  // 3 s, key frame each second
    ASSERT_TRUE(rec);
    Opened file(rec->path);
    ASSERT_EQ(file.opened, 1);
    EXPECT_EQ(file.engine.m_nTotalSec, rec->durationMs / 1000);
    EXPECT_EQ(file.engine.m_FileHeader.Width(), 320);
    EXPECT_EQ(file.engine.m_FileHeader.Height(), 240);
    EXPECT_EQ(file.engine.m_FileHeader.SampleRate(), 8000);

    const DecodedToEnd decoded = DecodeToEnd(file);
    EXPECT_EQ(file.engine.m_bEnd, 1);
    ASSERT_EQ(decoded.records.size(), rec->records.size());
    for (size_t i = 0; i < decoded.records.size(); ++i) {
        EXPECT_EQ(decoded.records[i].tag, rec->records[i].nTag) << i;
        EXPECT_EQ(decoded.records[i].timestamp, rec->records[i].nTimestamp) << i;
        if (i > 0) {
            EXPECT_LE(decoded.records[i - 1].timestamp, decoded.records[i].timestamp) << i;
        }
    }
    EXPECT_EQ(decoded.pictures, 75) << "one picture per video record";
    EXPECT_EQ(decoded.width, 320);
    EXPECT_EQ(decoded.height, 240);

    // Decoding starts cleanly at the key frame a jump chooses; the last key frame's second
    // lies at the last entry, where the search finds nothing.
    const auto keys = rec->KeyFrames();
    ASSERT_EQ(keys.size(), 3u);
    for (const int sec : {0, 1, 2}) {
        Opened again(rec->path);
        const int found = again.Jump(sec);
        const DecodedToEnd rest = DecodeToEnd(again);
        if (sec == 2) {
            EXPECT_EQ(found, 0);
            EXPECT_EQ(rest.pictures, 75) << "the failed jump kept the position at the start";
            continue;
        }
        ASSERT_EQ(found, 1) << sec;
        EXPECT_EQ(again.engine.m_JumpTimeStamp, keys[size_t(sec)].nTimestamp);
        EXPECT_EQ(rest.pictures, 75 - 25 * sec) << "from second " << sec;
    }
}

// The IDR check the decoder's restarts and the tools' indexes rely on: the first picture
// slice decides; parameter sets, SEI and delimiters before it do not.
TEST(KeyPicture, FirstPictureSliceDecides) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool idr;
    };
    const Case cases[] = {
        {"parameter sets, then an IDR slice",
         {0, 0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x68, 0xCE, 0, 0, 1, 0x65, 0x88},
         true},
        {"3-byte start code", {0, 0, 1, 0x65, 0x88}, true},
        {"delimiter and SEI, then a non-IDR slice",
         {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 1, 0x06, 0x05, 0, 0, 1, 0x41, 0x9A},
         false},
        {"non-IDR slice before an IDR slice", {0, 0, 1, 0x41, 0x9A, 0, 0, 1, 0x65, 0x88}, false},
        {"data partition A", {0, 0, 1, 0x22, 0x11}, false},
        {"nal_ref_idc bits set on an IDR", {0, 0, 1, 0x25, 0x88}, true},
        {"no slice at all", {0, 0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x68, 0xCE}, false},
        {"start code is the last three bytes", {0x11, 0x22, 0, 0, 1}, false},
        {"0x01 without zeros before it", {0x12, 0x01, 0x65, 0x88}, false},
        {"a lone zero before 0x01", {0x33, 0, 0x01, 0x65, 0x88}, false},
        {"start code after noise", {0xFF, 0xEE, 0, 0, 1, 0x65}, true},
        {"empty", {}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(format::IsIdrAccessUnit(c.bytes.data(), c.bytes.size()), c.idr) << c.what;
    EXPECT_FALSE(format::IsIdrAccessUnit(nullptr, 16));
    // The size bounds the look: the IDR header byte just past it is not read.
    const uint8_t cut[] = {0, 0, 0, 1, 0x65};
    EXPECT_FALSE(format::IsIdrAccessUnit(cut, 4));
}

// FFmpeg's encoder marks exactly the pictures the index lists as IDR.
TEST(KeyPicture, EncoderPicturesAreIdrWhereTheIndexListsThem) {
    const fixtures::Recording* rec = fixtures::MakeRecording();
    ASSERT_TRUE(rec);
    const std::unique_ptr<FILE, int (*)(FILE*)> file(fopen(rec->path.c_str(), "rb"), fclose);
    ASSERT_TRUE(file);
    int keys = 0;
    for (const tools::WrittenRecord& r : rec->VideoRecords()) {
        std::vector<uint8_t> payload(size_t(r.nLength));
        ASSERT_EQ(fseek(file.get(), r.nOffset + format::kRecordHeaderSize, SEEK_SET), 0);
        ASSERT_EQ(fread(payload.data(), 1, payload.size(), file.get()), payload.size());
        EXPECT_EQ(format::IsIdrAccessUnit(payload.data(), payload.size()), r.bKeyFrame)
            << "picture at " << r.nTimestamp << " ms";
        keys += r.bKeyFrame;
    }
    EXPECT_EQ(keys, 3);
}

}  // namespace
