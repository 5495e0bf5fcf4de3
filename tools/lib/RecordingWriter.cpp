// SPDX-License-Identifier: GPL-2.0-or-later
#include "tools/lib/RecordingWriter.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace tools {
namespace {

// Splits raw H.264 and ADTS streams into frames and writes them, interleaved by time, as a
// recording. ParseStream is the libavcodec loop under SplitH264 and SplitAdts; WriteRecording
// takes their results, computes the timestamps and drives a RecordingWriter. The writer must get
// its records first and Finish last, because the index is built from the records it remembers. A
// failed write closes its file, and a missing file makes later calls return false.
struct ParserCloser {
    void operator()(AVCodecParserContext* parser) const { av_parser_close(parser); }
};
// The library function takes the address of the pointer and clears it; here that is only the local
// parameter, which is enough since the owner is going away.
struct CodecContextFree {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
using ParserPtr = std::unique_ptr<AVCodecParserContext, ParserCloser>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextFree>;

// Input is handed to the parser in pieces of this size; any size works, this one keeps
// the parser's internal copy small.
constexpr int kParseChunk = 64 * 1024;

// Runs libavcodec's parser for codec over stream and hands each complete unit to emit
// (unit bytes, parser, context). Returns false when the parser cannot be set up.
template <typename Emit>
bool ParseStream(AVCodecID codec, const std::vector<uint8_t>& stream, Emit emit) {
    ParserPtr parser(av_parser_init(codec));
    CodecContextPtr context(avcodec_alloc_context3(avcodec_find_decoder(codec)));
    if (!parser || !context) return false;
    // The parser may read a little past the end of what it is given.
    std::vector<uint8_t> padded(stream);
    // left keeps the unpadded size, so these zeros are never offered as stream data.
    padded.resize(stream.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    const uint8_t* in = padded.data();
    size_t left = stream.size();
    while (true) {
        const int piece = int(std::min<size_t>(left, kParseChunk));
        uint8_t* out = nullptr;
        int outSize = 0;
        // The parser may stop at the end of a unit and use less than the piece, so the loop
        // advances by used. A null pointer with size 0 tells it that the stream has ended.
        const int used =
            av_parser_parse2(parser.get(), context.get(), &out, &outSize, piece > 0 ? in : nullptr,
                             piece, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        if (used < 0) return false;
        in += used;
        left -= size_t(used);
        // The unit's memory belongs to the parser or the input and may be reused by the next call,
        // so emit has to copy what it keeps.
        if (outSize > 0) emit(out, outSize, *parser, *context);
        // With no input left, each call flushes one buffered unit until none is left.
        if (piece == 0 && outSize == 0) return true;
    }
}

// The fields of an ADTS frame header that the recording needs. libavcodec's AAC parser
// finds the frames but does not report these for AAC.
struct AdtsHeader {
    int nSampleRate;
    int nChannels;  // 0: given by the stream's program config element
    int nSamples;   // per channel
};

// Reads rate, channels and sample count from the start of a frame. Gives nothing when the frame is
// too short, lacks the twelve set sync bits, or has a rate index beyond the table.
std::optional<AdtsHeader> ParseAdtsHeader(const uint8_t* frame, int size) {
    // Sampling frequency index 0..12 of the AAC standard.
    static constexpr int kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                     22050, 16000, 12000, 11025, 8000,  7350};
    constexpr int kAdtsHeaderSize = 7;
    if (size < kAdtsHeaderSize || frame[0] != 0xFF || (frame[1] & 0xF0) != 0xF0)
        return std::nullopt;
    // The index sits in bits 2 to 5 of the third byte: 0x50 gives 4, which is 44100 Hz.
    const int rateIndex = (frame[2] >> 2) & 0x0F;
    if (rateIndex >= int(std::size(kRates))) return std::nullopt;
    // The channel field straddles two bytes, one bit from the third and two from the fourth: 0x50
    // and 0x80 give 2.
    const int channels = (frame[2] & 0x01) << 2 | frame[3] >> 6;
    // The header stores the number of blocks minus one, so 0 means 1024 samples and 3 means 4096.
    const int blocks = (frame[6] & 0x03) + 1;
    return AdtsHeader{kRates[rateIndex], channels, 1024 * blocks};
}

}  // namespace

// RecordingWriter ----------------------------------------------------------------------

RecordingWriter::RecordingWriter(const std::string& path, int32_t width, int32_t height,
                                 uint16_t sampleRate)
    : m_file(std::fopen(path.c_str(), "wb")) {
    uint8_t header[format::kFileHeaderSize] = {};
    format::WriteLe32(header + 4, width);
    format::WriteLe32(header + 8, height);
    // The rate goes into the high half of the word. The unsigned step is needed because 48000 <<
    // 16 does not fit a signed 32-bit integer.
    format::WriteLe32(header + 12, int32_t(uint32_t(sampleRate) << 16));
    Write(header, sizeof header);
}

// An empty m_file is the writer's failed state, and each writing method tests for it first.
void RecordingWriter::Fail() {
    m_file.reset();
}

bool RecordingWriter::Write(const uint8_t* data, size_t size) {
    if (!m_file) return false;
    // Offsets in the format are signed 32-bit.
    if (m_offset + int64_t(size) > INT32_MAX || std::fwrite(data, 1, size, m_file.get()) != size) {
        Fail();
        return false;
    }
    // Advanced only after a full write, so m_offset is the position where the next byte goes.
    m_offset += int64_t(size);
    return true;
}

// Writes one record header and its payload. An empty or oversized payload fails the whole writer,
// not just this record, so a recording with a gap cannot be finished by mistake.
bool RecordingWriter::AddRecord(uint32_t tag, const uint8_t* data, size_t size, int32_t timestampMs,
                                bool keyFrame) {
    if (!m_file) return false;
    if (size == 0 || size >= size_t(format::kMaxPayload)) {
        Fail();
        return false;
    }
    // Built before the header is written, so its offset is the start of the record header, as the
    // index needs it. The cast is sound because Write keeps offsets within INT32_MAX.
    const WrittenRecord record{tag, int32_t(m_offset), timestampMs, int32_t(size), keyFrame};
    uint8_t header[format::kRecordHeaderSize] = {};
    format::WriteLe32(header, int32_t(tag));
    format::WriteLe32(header + 4, int32_t(size));
    format::WriteLe32(header + 8, timestampMs);
    if (!Write(header, sizeof header) || !Write(data, size)) return false;
    // Only a record that was written whole is remembered.
    m_records.push_back(record);
    return true;
}

// Writes the index and the tail, then closes the file. Afterwards the writer has no file, so a
// further AddRecord or Finish returns false.
bool RecordingWriter::Finish(int32_t durationMs) {
    if (!m_file) return false;
    const int32_t indexOffset = int32_t(m_offset);
    std::vector<uint8_t> index(4);
    format::WriteLe32(index.data(), int32_t(format::kIndexTag));
    int32_t count = 0;
    for (const WrittenRecord& record : m_records) {
        // Only records added as key frames get an entry. With none, the index is the bare tag and
        // the tail's count is 0.
        if (!record.bKeyFrame) continue;
        uint8_t entry[format::kIndexEntrySize];
        format::WriteLe32(entry, record.nOffset);
        format::WriteLe32(entry + 4, record.nTimestamp);
        index.insert(index.end(), std::begin(entry), std::end(entry));
        ++count;
    }
    uint8_t tail[format::kFileTailSize] = {};
    format::WriteLe32(tail + 4, durationMs);
    format::WriteLe32(tail + 12, indexOffset);
    format::WriteLe32(tail + 16, count);
    if (!Write(index.data(), index.size()) || !Write(tail, sizeof tail)) return false;
    // Released first so that the file is closed once and the result of fclose, which can report a
    // late write error, is seen.
    const bool closed = std::fclose(m_file.release()) == 0;
    return closed;
}

// Elementary streams -------------------------------------------------------------------

std::optional<VideoStream> SplitH264(const std::vector<uint8_t>& stream) {
    VideoStream video;
    const bool parsed =
        ParseStream(AV_CODEC_ID_H264, stream,
                    [&](const uint8_t* unit, int size, const AVCodecParserContext& parser,
                        const AVCodecContext&) {
                        // Compared with 1 because the parser can also give -1 for "unknown", which
                        // must not count as a key picture.
                        video.units.push_back({{unit, unit + size}, parser.key_frame == 1});
                        // The size is 0 until the parser has met a parameter set. The last known
                        // size wins if it changes within the stream.
                        if (parser.width > 0 && parser.height > 0) {
                            video.nWidth = parser.width;
                            video.nHeight = parser.height;
                        }
                    });
    if (!parsed || video.units.empty()) return std::nullopt;
    return video;
}

// Splits an ADTS stream and requires one sample rate throughout, since the file header has room
// for only one. The channel count is taken from the first frame and not compared later.
std::optional<AudioStream> SplitAdts(const std::vector<uint8_t>& stream) {
    AudioStream audio;
    bool consistent = true;
    const bool parsed = ParseStream(
        AV_CODEC_ID_AAC, stream,
        [&](const uint8_t* unit, int size, const AVCodecParserContext&, const AVCodecContext&) {
            const auto header = ParseAdtsHeader(unit, size);
            if (!header) {
                // The callback cannot stop the parser, so the flag carries the failure to the end.
                consistent = false;
                return;
            }
            if (audio.frames.empty()) {
                audio.nSampleRate = header->nSampleRate;
                audio.nChannels = header->nChannels;
            }
            consistent &= header->nSampleRate == audio.nSampleRate;
            audio.frames.push_back({{unit, unit + size}, header->nSamples});
        });
    if (!parsed || !consistent || audio.frames.empty()) return std::nullopt;
    return audio;
}

// Computed from the frame number rather than by adding intervals, so rounding errors do not add
// up. At 30 fps frame 2 is at 66.67 ms and gives 67.
int32_t VideoTimestamp(int64_t frame, double fps) {
    return int32_t(std::llround(double(frame) * 1000.0 / fps));
}

// Adding half the rate rounds to the nearest millisecond: sample 2048 at 48000 Hz gives 43. The
// rate must not be 0.
int32_t AudioTimestamp(int64_t sample, int sampleRate) {
    return int32_t((sample * 1000 + sampleRate / 2) / sampleRate);
}

// Merges pictures and sound by timestamp into one file. Without audio the rate in the header is 0.
// On failure it returns nothing and, if error is given, stores the reason there.
std::optional<std::vector<WrittenRecord>> WriteRecording(const std::string& path,
                                                         const VideoStream& video,
                                                         const AudioStream* audio,
                                                         const WriteOptions& options,
                                                         std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return std::nullopt;
    };
    // Written as a negation so that a NaN is refused too.
    if (!(options.fps > 0)) return fail("the frame rate must be positive");
    // A width or height of 0 in the options means that the stream's own is used.
    const int32_t width = options.nWidth ? options.nWidth : video.nWidth;
    const int32_t height = options.nHeight ? options.nHeight : video.nHeight;
    const int sampleRate = audio ? audio->nSampleRate : 0;
    // This refuses 88200 and 96000 Hz, which the ADTS table allows.
    if (sampleRate > UINT16_MAX) return fail("the audio sample rate does not fit 16 bits");
    RecordingWriter writer(path, width, height, uint16_t(sampleRate));
    if (!writer.Ok()) return fail("cannot create " + path);

    size_t nextAudio = 0;
    int64_t audioSamples = 0;  // samples before frame nextAudio
    // Writes the audio frames due before the limit. nextAudio and audioSamples persist between
    // calls, so each call resumes where the last one stopped.
    auto addAudioUpTo = [&](int64_t limitMs, bool inclusive) {
        for (; audio && nextAudio < audio->frames.size(); ++nextAudio) {
            const int32_t ts = AudioTimestamp(audioSamples, sampleRate);
            // With 25 fps and 1024-sample frames at 8000 Hz the order is picture 0, audio 0,
            // pictures 40, 80 and 120, audio 128, picture 160.
            if (inclusive ? ts > limitMs : ts >= limitMs) break;
            const AudioFrame& frame = audio->frames[nextAudio];
            if (!writer.AddRecord(format::kAudioTag, frame.data.data(), frame.data.size(), ts))
                return false;
            // A frame without a sample count is taken as 1024 samples, so that time still moves
            // on.
            audioSamples += frame.nSamples > 0 ? frame.nSamples : 1024;
        }
        return true;
    };
    for (size_t i = 0; i < video.units.size(); ++i) {
        const int32_t ts = VideoTimestamp(int64_t(i), options.fps);
        // Audio strictly before this picture goes first; equal timestamps go after it.
        if (!addAudioUpTo(ts, false)) return fail("cannot write an audio record");
        const AccessUnit& unit = video.units[i];
        if (!writer.AddRecord(format::kVideoTag, unit.data.data(), unit.data.size(), ts,
                              unit.bKeyFrame))
            return fail("cannot write video record " + std::to_string(i) + " (payload of " +
                        std::to_string(unit.data.size()) + " bytes)");
    }
    // Writes the audio that is left after the last picture.
    if (!addAudioUpTo(INT64_MAX, true)) return fail("cannot write an audio record");
    // The number of units, not the last index, gives the end of the last picture: 100 pictures at
    // 25 fps end at 4000 ms. The longer stream sets the duration.
    const int32_t videoEnd = VideoTimestamp(int64_t(video.units.size()), options.fps);
    const int32_t audioEnd = audio ? AudioTimestamp(audioSamples, sampleRate) : 0;
    if (!writer.Finish(std::max(videoEnd, audioEnd))) return fail("cannot finish " + path);
    return writer.Records();
}

std::optional<std::vector<uint8_t>> ReadWholeFile(const std::string& path) {
    // One read of the whole size: decoded fixtures run to hundreds of megabytes, which a
    // byte-by-byte stream iterator takes minutes over in an unoptimised build.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return std::nullopt;
    // The file was opened at its end, so the position is its size.
    const std::streamoff size = in.tellg();
    if (size < 0) return std::nullopt;
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    in.seekg(0);
    // A short read makes this fail, so a partly filled buffer is not returned. An empty file gives
    // an empty vector.
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) return std::nullopt;
    return bytes;
}

}  // namespace tools
