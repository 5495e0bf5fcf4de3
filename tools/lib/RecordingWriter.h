// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Writing ".264" recordings: the streaming writer (header, records, I-frame index, tail)
// and the conversion of an H.264 Annex-B stream plus an optional AAC ADTS stream into one.
//
// Typical use:
//   tools::RecordingWriter writer(path, width, height, sampleRate);
//   writer.AddRecord(format::kVideoTag, data, size, timestampMs, keyFrame);  // ... more
//   writer.Finish(durationMs);  // index of the key-frame records and the 20-byte tail
//
// Or, from elementary streams (what the zentrop-write command does):
//   auto video = tools::SplitH264(ReadWholeFile("in.h264"));
//   auto audio = tools::SplitAdts(ReadWholeFile("in.aac"));
//   auto written = tools::WriteRecording(path, *video, 25.0, &*audio, &error);

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "format/Recording.h"

namespace tools {

// One record as it went into the file.
struct WrittenRecord {
    uint32_t nTag = 0;       // format::kVideoTag or format::kAudioTag
    int32_t nOffset = 0;     // absolute offset of its RecordHeader
    int32_t nTimestamp = 0;  // ms
    int32_t nLength = 0;     // payload bytes
    bool bKeyFrame = false;  // listed in the index
};

// Writes one recording front to back. Not copyable; the file is complete only after
// Finish. Every operation returns false once anything failed (and stays failed).
class RecordingWriter {
public:
    // Creates path and writes the file header: word 1 width, word 2 height, the sample
    // rate in the high 16 bits of word 3; word 0 and the low half of word 3 are 0.
    RecordingWriter(const std::string& path, int32_t width, int32_t height, uint16_t sampleRate);
    RecordingWriter(const RecordingWriter&) = delete;
    RecordingWriter& operator=(const RecordingWriter&) = delete;

    bool Ok() const { return m_file != nullptr; }

    // Appends a record (header + payload). Lengths the reader refuses (0, or
    // format::kMaxPayload and above) are refused here too. A key frame is a video
    // record at which decoding can start; it gets an index entry.
    bool AddRecord(uint32_t tag, const uint8_t* data, size_t size, int32_t timestampMs,
                   bool keyFrame = false);

    // Appends "IFRA", one entry per key-frame record in file order, and the tail
    // (word 0 and word 2 are 0). Closes the file.
    bool Finish(int32_t durationMs);

    const std::vector<WrittenRecord>& Records() const { return m_records; }
    int64_t Offset() const { return m_offset; }

private:
    bool Write(const uint8_t* data, size_t size);
    void Fail();

    format::FilePtr m_file;
    int64_t m_offset = 0;
    std::vector<WrittenRecord> m_records;
};

// One H.264 access unit (all NAL units of one picture, with their start codes). Parameter
// sets and SEI that precede a picture belong to its access unit.
struct AccessUnit {
    std::vector<uint8_t> data;
    bool bKeyFrame = false;  // an IDR picture (or a recovery point)
};

struct VideoStream {
    int nWidth = 0;  // from the sequence parameter set; 0 when none was seen
    int nHeight = 0;
    std::vector<AccessUnit> units;
};

// Splits an Annex-B elementary stream into access units (libavcodec's H.264 parser).
// Empty result for a stream without any picture.
std::optional<VideoStream> SplitH264(const std::vector<uint8_t>& stream);

// One ADTS frame including its 7- or 9-byte header: the player hands it whole to FAAD2.
struct AudioFrame {
    std::vector<uint8_t> data;
    int nSamples = 0;  // per channel, 1024 per raw data block
};

struct AudioStream {
    int nSampleRate = 0;
    int nChannels = 0;
    std::vector<AudioFrame> frames;
};

// Splits an ADTS stream into frames (libavcodec's AAC parser).
std::optional<AudioStream> SplitAdts(const std::vector<uint8_t>& stream);

// Timestamp in ms of picture n at fps, and of the audio sample n at sampleRate, rounded.
int32_t VideoTimestamp(int64_t frame, double fps);
int32_t AudioTimestamp(int64_t sample, int sampleRate);

// Writes video (and audio when given) interleaved by timestamp, video first on equal
// timestamps. Width and height come from the stream unless given (non-zero). The
// duration is where the longer track ends. nullopt with *error filled on failure.
struct WriteOptions {
    double fps = 25.0;
    int32_t nWidth = 0;
    int32_t nHeight = 0;
};
std::optional<std::vector<WrittenRecord>> WriteRecording(const std::string& path,
                                                         const VideoStream& video,
                                                         const AudioStream* audio,
                                                         const WriteOptions& options,
                                                         std::string* error);

// Whole file into memory; nullopt when it cannot be read.
std::optional<std::vector<uint8_t>> ReadWholeFile(const std::string& path);

}  // namespace tools
