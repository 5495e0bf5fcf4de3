// SPDX-License-Identifier: GPL-2.0-or-later
#include "tools/lib/Export.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
}

#include "format/Recording.h"
#include "tools/lib/KeyPicture.h"
#include "tools/lib/PartialFile.h"

namespace tools {
namespace {

// Records read, at most, to find the first key picture and the first sound frame whose
// set-up goes into the output's header: about 20 s of a 25 fps recording with sound. A
// recording whose sound starts later than that is exported without it.
constexpr int kSetupRecords = 1000;
// Record timestamps are milliseconds; both tracks are handed to the muxer in them.
constexpr AVRational kMsTimeBase{1, 1000};
// Room kept for the MP4 index ("moov") before the data, so that it can go to the front
// without a second pass over the file: a fixed part for the headers, and per sample at
// most a size, a duration, a sync mark and its own chunk's offset and sample-to-chunk entry.
constexpr int64_t kMoovFixedBytes = 64 * 1024;
constexpr int64_t kMoovBytesPerSample = 40;
// One AAC frame holds 1024 samples per channel.
constexpr int kAacFrameSamples = 1024;

struct FormatContextFree {
    void operator()(AVFormatContext* context) const {
        if (context->pb) avio_closep(&context->pb);
        avformat_free_context(context);
    }
};
struct BsfFree {
    void operator()(AVBSFContext* bsf) const { av_bsf_free(&bsf); }
};
struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct CodecContextFree {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct ParserClose {
    void operator()(AVCodecParserContext* parser) const { av_parser_close(parser); }
};
using FormatContextPtr = std::unique_ptr<AVFormatContext, FormatContextFree>;
using BsfPtr = std::unique_ptr<AVBSFContext, BsfFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextFree>;
using ParserPtr = std::unique_ptr<AVCodecParserContext, ParserClose>;

std::string AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// A packet holding a copy of data, with the padding libavcodec's readers rely on.
PacketPtr PacketWith(const uint8_t* data, int size) {
    PacketPtr packet(av_packet_alloc());
    if (!packet || av_new_packet(packet.get(), size) < 0) return nullptr;
    std::memcpy(packet->data, data, size_t(size));
    return packet;
}

void FreeRecordPayload(void*, uint8_t* data) {
    delete[] data;
}

// A packet that takes over the record's payload, without a copy. The muxers and
// aac_adtstoasc read only within the payload, so it needs no padding.
PacketPtr PacketTaking(format::RecordData& rec) {
    PacketPtr packet(av_packet_alloc());
    if (!packet) return nullptr;
    uint8_t* data = rec.pData.get();
    packet->buf = av_buffer_create(data, size_t(rec.nLen), FreeRecordPayload, nullptr, 0);
    if (!packet->buf) return nullptr;
    rec.pData.release();  // owned by the buffer now
    packet->data = data;
    packet->size = rec.nLen;
    return packet;
}

// A bitstream filter of libavcodec, set up for one codec.
BsfPtr MakeFilter(const char* name, AVMediaType type, AVCodecID codec,
                  const std::vector<uint8_t>& extradata = {}) {
    const AVBitStreamFilter* filter = av_bsf_get_by_name(name);
    AVBSFContext* raw = nullptr;
    if (!filter || av_bsf_alloc(filter, &raw) < 0) return nullptr;
    BsfPtr bsf(raw);
    bsf->par_in->codec_type = type;
    bsf->par_in->codec_id = codec;
    if (!extradata.empty()) {
        bsf->par_in->extradata =
            static_cast<uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!bsf->par_in->extradata) return nullptr;
        std::memcpy(bsf->par_in->extradata, extradata.data(), extradata.size());
        bsf->par_in->extradata_size = int(extradata.size());
    }
    if (av_bsf_init(bsf.get()) < 0) return nullptr;
    return bsf;
}

// Runs one packet through a filter that gives one packet back for each it takes.
bool Filter(AVBSFContext* bsf, AVPacket* packet) {
    return av_bsf_send_packet(bsf, packet) >= 0 && av_bsf_receive_packet(bsf, packet) >= 0;
}

// The decoder configuration a filter found in its first packet: the new extradata it
// attached, or what it put into its output parameters.
std::vector<uint8_t> FoundExtradata(const AVBSFContext& bsf, const AVPacket& packet) {
    size_t size = 0;
    const uint8_t* side = av_packet_get_side_data(&packet, AV_PKT_DATA_NEW_EXTRADATA, &size);
    if (side && size > 0) return {side, side + size};
    if (bsf.par_out->extradata_size > 0)
        return {bsf.par_out->extradata, bsf.par_out->extradata + bsf.par_out->extradata_size};
    return {};
}

bool SetExtradata(AVCodecParameters& par, const std::vector<uint8_t>& bytes) {
    par.extradata = static_cast<uint8_t*>(av_mallocz(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!par.extradata) return false;
    std::memcpy(par.extradata, bytes.data(), bytes.size());
    par.extradata_size = int(bytes.size());
    return true;
}

struct VideoSetup {
    std::vector<uint8_t> parameterSets;  // SPS and PPS, Annex-B
    int width = 0, height = 0;           // from the SPS; 0 when the parser saw none
};

// The parameter sets (libavcodec's extract_extradata) and the picture size (its H.264
// parser) of a key picture.
std::optional<VideoSetup> SetUpVideo(const format::RecordData& rec) {
    BsfPtr bsf = MakeFilter("extract_extradata", AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264);
    PacketPtr packet = PacketWith(rec.pData.get(), rec.nLen);
    if (!bsf || !packet || !Filter(bsf.get(), packet.get())) return std::nullopt;
    VideoSetup setup;
    setup.parameterSets = FoundExtradata(*bsf, *packet);
    if (setup.parameterSets.empty()) return std::nullopt;

    ParserPtr parser(av_parser_init(AV_CODEC_ID_H264));
    CodecContextPtr context(avcodec_alloc_context3(nullptr));
    PacketPtr copy = PacketWith(rec.pData.get(), rec.nLen);
    if (parser && context && copy) {
        parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
        uint8_t* out = nullptr;
        int outSize = 0;
        av_parser_parse2(parser.get(), context.get(), &out, &outSize, copy->data, copy->size,
                         AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        setup.width = std::max(parser->width, 0);
        setup.height = std::max(parser->height, 0);
    }
    return setup;
}

struct AudioSetup {
    std::vector<uint8_t> config;  // AudioSpecificConfig
    int sampleRate = 0, channels = 0;
};

struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

// The AudioSpecificConfig of an ADTS frame (libavcodec's aac_adtstoasc), and the rate and
// channels of the frame as libavcodec's AAC decoder decodes it.
std::optional<AudioSetup> SetUpAudio(const format::RecordData& rec) {
    BsfPtr bsf = MakeFilter("aac_adtstoasc", AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_AAC);
    PacketPtr packet = PacketWith(rec.pData.get(), rec.nLen);
    if (!bsf || !packet || !Filter(bsf.get(), packet.get())) return std::nullopt;
    AudioSetup setup;
    setup.config = FoundExtradata(*bsf, *packet);
    if (setup.config.empty()) return std::nullopt;

    const AVCodec* aac = avcodec_find_decoder(AV_CODEC_ID_AAC);
    CodecContextPtr decoder(avcodec_alloc_context3(aac));
    PacketPtr adts = PacketWith(rec.pData.get(), rec.nLen);
    const std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    if (!decoder || !adts || !frame || avcodec_open2(decoder.get(), aac, nullptr) < 0 ||
        avcodec_send_packet(decoder.get(), adts.get()) < 0 ||
        avcodec_receive_frame(decoder.get(), frame.get()) < 0)
        return std::nullopt;
    setup.sampleRate = frame->sample_rate;
    setup.channels = frame->ch_layout.nb_channels;
    if (setup.sampleRate <= 0 || setup.channels <= 0) return std::nullopt;
    return setup;
}

// One output track: the packet held back until the next one gives its duration.
struct Track {
    AVStream* stream = nullptr;
    PacketPtr pending;
    int64_t lastDts = AV_NOPTS_VALUE;  // ms, in the output's time line
    int64_t lastDuration = 0;          // ms
    int64_t count = 0;
};

// Where the MP4 index goes: into room kept for it at the front, or (when that room turned
// out too small) at the end, moved to the front by libavformat in a second pass.
enum class MoovPlacement { Reserved, SecondPass };

class Exporter {
public:
    Exporter(const ExportOptions& options, ExportReport& report, MoovPlacement placement)
        : m_options(options), m_report(report), m_placement(placement) {}

    bool Run(const std::vector<ExportPiece>& pieces, const std::string& output);
    bool MoovOverflowed() const { return m_bMoovOverflowed; }
    // The tracks a recording sets up, without writing anything.
    bool ReadShape(const std::string& input, StreamShape& shape);

private:
    bool Fail(ExportFailure failure, const std::string& why);
    bool OpenInput(const std::string& input);
    bool OpenPiece(const ExportPiece& piece, bool& inSpan);
    bool ReadFirstTimestamp();
    bool FindStart();
    bool ReadSetup();
    int64_t CountRecords() const;
    bool OpenOutput(const std::string& path, int64_t records);
    bool CopyRecords();
    bool Finish();

    bool IsKeyPicture(int32_t offset, const format::RecordData& rec) const;
    bool AddPicture(format::RecordData& rec, bool key);
    bool AddAudioFrame(format::RecordData& rec);
    bool Queue(Track& track, PacketPtr packet, int64_t ts, bool key);
    bool Send(Track& track);

    const ExportOptions& m_options;
    ExportReport& m_report;
    const MoovPlacement m_placement;
    bool m_bMoovOverflowed = false;
    std::string m_input;

    format::FilePtr m_file;
    int32_t m_nFileSize = 0;
    format::FileHeader m_header;
    TailIndex m_index;
    std::vector<int32_t> m_keyOffsets;  // the index's record offsets, sorted
    int32_t m_nStartOffset = format::kFileHeaderSize;
    // The span of the current recording in its own timestamps.
    std::optional<int64_t> m_fromMs, m_toMs;
    int32_t m_nFirstMs = 0;      // the current recording's first timestamp
    int64_t m_nPieceBase = 0;    // added to its timestamps: the output's time line before 0
    int64_t m_nBytesBefore = 0;  // of the spans of the recordings before it
    int64_t m_nBytesTotal = 1;   // of all spans, for the progress

    std::optional<VideoSetup> m_video;
    std::optional<AudioSetup> m_audio;

    FormatContextPtr m_output;
    BsfPtr m_adtsToAsc;
    Track m_videoTrack, m_audioTrack;
    bool m_bStarted = false;       // the output has its first picture
    int64_t m_nShift = 0;          // the time line's value that becomes 0
    bool m_bPieceStarted = false;  // the current recording has given its first key picture
    int32_t m_nPieceOrigin = 0;    // that picture's timestamp: sound before it is left out
};

bool Exporter::Fail(ExportFailure failure, const std::string& why) {
    m_report.failure = failure;
    m_report.error = why;
    return false;
}

bool Exporter::OpenInput(const std::string& input) {
    m_input = input;
    m_keyOffsets.clear();
    m_nStartOffset = format::kFileHeaderSize;
    m_bPieceStarted = false;
    std::error_code ignored;
    if (std::filesystem::is_directory(input, ignored))
        return Fail(ExportFailure::Input, "cannot open " + input + ": is a directory");
    m_file = format::OpenRecording(input);
    if (!m_file)
        return Fail(ExportFailure::Input, "cannot open " + input + ": " + std::strerror(errno));
    m_nFileSize = format::FileSize(m_file.get());
    if (m_nFileSize < 0)
        return Fail(ExportFailure::Input,
                    "cannot size " + input + " (a recording is smaller than 2 GiB)");
    m_header = format::ReadFileHeader(m_file.get());
    auto index = ReadTailIndex(m_file.get(), m_nFileSize);
    if (!index)
        return Fail(ExportFailure::Input,
                    input +
                        " has no index and tail (cut off, or not a recording); rescue it "
                        "first with: zentrop-probe --repair " +
                        input + " FIXED.264");
    m_index = std::move(*index);
    for (const format::IndexEntry& entry : m_index.entries) m_keyOffsets.push_back(entry.nOffset);
    std::sort(m_keyOffsets.begin(), m_keyOffsets.end());
    return true;
}

// The first record's timestamp: where the recording's start time lies on its time line.
bool Exporter::ReadFirstTimestamp() {
    if (fseeko(m_file.get(), format::kFileHeaderSize, SEEK_SET) != 0)
        return Fail(ExportFailure::Input, "cannot read " + m_input);
    for (format::RecordData rec;;) {
        const format::ReadResult result = format::ReadRecord(m_file.get(), rec);
        if (result == format::ReadResult::End)
            return Fail(ExportFailure::Input, m_input + ": no record");
        if (result == format::ReadResult::Record) {
            m_nFirstMs = rec.nTimestamp;
            return true;
        }
    }
}

// A recording of the output: opened, its span found in its own timestamps. inSpan false
// when none of it lies between --from and --to.
bool Exporter::OpenPiece(const ExportPiece& piece, bool& inSpan) {
    if (!OpenInput(piece.path)) return false;
    m_nPieceBase = 0;
    if (piece.offsetMs) {
        if (!ReadFirstTimestamp()) return false;
        m_nPieceBase = *piece.offsetMs - m_nFirstMs;
    }
    if (m_options.fromSec) m_fromMs = std::llround(*m_options.fromSec * 1000.0) - m_nPieceBase;
    if (m_options.toSec) m_toMs = std::llround(*m_options.toSec * 1000.0) - m_nPieceBase;
    const int64_t lastMs = m_index.entries.empty() ? m_nFirstMs
                                                   : int64_t(m_index.entries.back().nTimestamp) +
                                                         std::max(m_index.tail.nDuration, 0);
    inSpan = !piece.offsetMs ||
             ((!m_toMs || *m_toMs > m_nFirstMs) && (!m_fromMs || *m_fromMs <= lastMs));
    return !inSpan || FindStart();
}

// With --from: the record of the last index entry at or before it (the first entry when
// it lies before all of them), as a jump would choose.
bool Exporter::FindStart() {
    if (!m_fromMs) return true;
    const double targetMs = double(*m_fromMs);
    const format::IndexEntry* chosen = nullptr;
    for (const format::IndexEntry& entry : m_index.entries) {
        if (entry.nTimestamp > targetMs) break;
        chosen = &entry;
    }
    if (!chosen && !m_index.entries.empty()) chosen = &m_index.entries.front();
    if (!chosen)
        return Fail(ExportFailure::Input,
                    m_input + " has an empty index: no key picture to start at");
    uint8_t bytes[format::kRecordHeaderSize];
    const bool read = fseeko(m_file.get(), chosen->nOffset, SEEK_SET) == 0 &&
                      std::fread(bytes, 1, sizeof bytes, m_file.get()) == sizeof bytes;
    if (!read || format::RecordHeader::Parse(bytes).nMagic != format::kVideoTag)
        return Fail(ExportFailure::Input, m_input + ": the index entry for " +
                                              std::to_string(chosen->nTimestamp) +
                                              " ms does not lead to a picture");
    m_nStartOffset = chosen->nOffset;
    return true;
}

bool Exporter::IsKeyPicture(int32_t offset, const format::RecordData& rec) const {
    return std::binary_search(m_keyOffsets.begin(), m_keyOffsets.end(), offset) ||
           IsIdrAccessUnit(rec.pData.get(), size_t(rec.nLen));
}

bool Exporter::ReadSetup() {
    if (fseeko(m_file.get(), m_nStartOffset, SEEK_SET) != 0)
        return Fail(ExportFailure::Input, "cannot read " + m_input);
    int64_t at = m_nStartOffset;
    bool audioSought = m_options.bAudio;
    for (int n = 0; n < kSetupRecords && (!m_video || audioSought); ++n) {
        format::RecordData rec;
        const format::ReadResult result = format::ReadRecord(m_file.get(), rec);
        if (result == format::ReadResult::End) break;
        if (result == format::ReadResult::PassedOver) {
            at += format::kRecordHeaderSize;
            continue;
        }
        const int32_t offset = int32_t(at);
        at += format::kRecordHeaderSize + rec.nLen;
        if (rec.nTag == format::kVideoTag && !m_video && IsKeyPicture(offset, rec)) {
            m_video = SetUpVideo(rec);
        } else if (rec.nTag == format::kAudioTag && audioSought) {
            m_audio = SetUpAudio(rec);
            audioSought = false;  // a first frame that does not set up leaves the sound out
        }
    }
    if (!m_video)
        return Fail(ExportFailure::Input, m_input +
                                              ": no key picture with parameter sets in its first " +
                                              std::to_string(kSetupRecords) + " records");
    return true;
}

// The records from the start to the index, by their headers alone (an estimate for the
// room the MP4 index needs: a header the reader passes over counts as a record here).
int64_t Exporter::CountRecords() const {
    const int fd = fileno(m_file.get());
    int64_t count = 0;
    for (int64_t at = m_nStartOffset;
         at + format::kRecordHeaderSize <= m_index.tail.nIndexOffset;) {
        uint8_t bytes[format::kRecordHeaderSize];
        if (pread(fd, bytes, sizeof bytes, at) != ssize_t(sizeof bytes)) break;
        const format::RecordHeader header = format::RecordHeader::Parse(bytes);
        ++count;
        at += format::kRecordHeaderSize;
        if (header.nLength > 0 && header.nLength < format::kMaxPayload) at += header.nLength;
    }
    return count;
}

bool Exporter::OpenOutput(const std::string& path, int64_t records) {
    const AVOutputFormat* format = av_guess_format(m_report.container.c_str(), nullptr, nullptr);
    AVFormatContext* raw = nullptr;
    if (!format || avformat_alloc_output_context2(&raw, format, nullptr, path.c_str()) < 0)
        return Fail(ExportFailure::Output, "cannot set up the " + m_report.container + " muxer");
    m_output.reset(raw);

    m_report.nWidth = m_video->width > 0 ? m_video->width : m_header.Width();
    m_report.nHeight = m_video->height > 0 ? m_video->height : m_header.Height();
    m_videoTrack.stream = avformat_new_stream(m_output.get(), nullptr);
    if (!m_videoTrack.stream) return Fail(ExportFailure::Output, "cannot add the video track");
    AVCodecParameters& video = *m_videoTrack.stream->codecpar;
    video.codec_type = AVMEDIA_TYPE_VIDEO;
    video.codec_id = AV_CODEC_ID_H264;
    video.width = m_report.nWidth;
    video.height = m_report.nHeight;
    m_videoTrack.stream->time_base = kMsTimeBase;
    if (!SetExtradata(video, m_video->parameterSets))
        return Fail(ExportFailure::Output, "out of memory");

    if (m_audio) {
        m_audioTrack.stream = avformat_new_stream(m_output.get(), nullptr);
        if (!m_audioTrack.stream) return Fail(ExportFailure::Output, "cannot add the sound track");
        AVCodecParameters& audio = *m_audioTrack.stream->codecpar;
        audio.codec_type = AVMEDIA_TYPE_AUDIO;
        audio.codec_id = AV_CODEC_ID_AAC;
        audio.sample_rate = m_audio->sampleRate;
        av_channel_layout_default(&audio.ch_layout, m_audio->channels);
        audio.frame_size = kAacFrameSamples;
        m_audioTrack.stream->time_base = kMsTimeBase;
        if (!SetExtradata(audio, m_audio->config))
            return Fail(ExportFailure::Output, "out of memory");
        m_adtsToAsc =
            MakeFilter("aac_adtstoasc", AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_AAC, m_audio->config);
        if (!m_adtsToAsc) return Fail(ExportFailure::Output, "cannot set up aac_adtstoasc");
        m_report.nSampleRate = m_audio->sampleRate;
        m_report.nChannels = m_audio->channels;
    }

    const int opened = avio_open(&m_output->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (opened < 0)
        return Fail(ExportFailure::Output, "cannot create " + path + ": " + AvError(opened));
    AVDictionary* settings = nullptr;
    // The index goes to the front so that a browser can play the file while it loads.
    if (m_report.container == "mp4" && m_placement == MoovPlacement::Reserved)
        av_dict_set_int(&settings, "moov_size", kMoovFixedBytes + kMoovBytesPerSample * records, 0);
    else if (m_report.container == "mp4")
        av_dict_set(&settings, "movflags", "+faststart", 0);
    const int written = avformat_write_header(m_output.get(), &settings);
    av_dict_free(&settings);
    if (written < 0)
        return Fail(ExportFailure::Output,
                    "cannot write the header of " + path + ": " + AvError(written));
    return true;
}

bool Exporter::Send(Track& track) {
    av_packet_rescale_ts(track.pending.get(), kMsTimeBase, track.stream->time_base);
    const int written = av_interleaved_write_frame(m_output.get(), track.pending.get());
    track.pending.reset();
    if (written < 0) return Fail(ExportFailure::Output, "cannot write: " + AvError(written));
    return true;
}

// Holds the packet back until the next one of its track gives its duration. Each track's
// timestamps must rise; one that does not is raised to 1 ms after the one before.
bool Exporter::Queue(Track& track, PacketPtr packet, int64_t ts, bool key) {
    if (track.lastDts != AV_NOPTS_VALUE && ts <= track.lastDts) {
        ts = track.lastDts + 1;
        ++m_report.nRetimed;
    }
    packet->stream_index = track.stream->index;
    packet->pts = packet->dts = ts;
    if (key) packet->flags |= AV_PKT_FLAG_KEY;
    if (track.pending) {
        track.lastDuration = ts - track.lastDts;
        track.pending->duration = track.lastDuration;
        if (!Send(track)) return false;
    }
    track.pending = std::move(packet);
    track.lastDts = ts;
    ++track.count;
    return true;
}

bool Exporter::AddPicture(format::RecordData& rec, bool key) {
    const int32_t timestamp = rec.nTimestamp;
    PacketPtr packet = PacketTaking(rec);
    if (!packet) return Fail(ExportFailure::Output, "out of memory");
    m_report.nKeyPictures += key;
    return Queue(m_videoTrack, std::move(packet), timestamp + m_nPieceBase - m_nShift, key);
}

bool Exporter::AddAudioFrame(format::RecordData& rec) {
    PacketPtr packet = PacketTaking(rec);
    if (!packet) return Fail(ExportFailure::Output, "out of memory");
    const int32_t timestamp = rec.nTimestamp;
    if (!Filter(m_adtsToAsc.get(), packet.get()))
        return Fail(ExportFailure::Input, m_input + ": the sound frame at " +
                                              std::to_string(timestamp) +
                                              " ms is not an ADTS frame");
    av_packet_free_side_data(packet.get());  // the configuration is in the header already
    return Queue(m_audioTrack, std::move(packet), timestamp + m_nPieceBase - m_nShift, true);
}

bool Exporter::CopyRecords() {
    if (fseeko(m_file.get(), m_nStartOffset, SEEK_SET) != 0)
        return Fail(ExportFailure::Input, "cannot read " + m_input);
    const int64_t span = std::max<int64_t>(int64_t(m_index.tail.nIndexOffset) - m_nStartOffset, 0);
    int64_t at = m_nStartOffset;
    bool stoppedAtEnd = false;
    while (true) {
        if (m_options.cancel && m_options.cancel->load())
            return Fail(ExportFailure::Cancelled, "interrupted");
        format::RecordData rec;
        const int32_t offset = int32_t(at);
        const format::ReadResult result = format::ReadRecord(m_file.get(), rec);
        if (result == format::ReadResult::End) break;
        at += format::kRecordHeaderSize;
        if (result == format::ReadResult::PassedOver) continue;
        at += rec.nLen;
        m_report.nBytesRead = m_nBytesBefore + at - m_nStartOffset;
        if (m_options.progress)
            m_options.progress(std::min(m_report.nBytesRead, m_nBytesTotal), m_nBytesTotal);
        if (rec.nTag == format::kVideoTag) {
            if (m_toMs && rec.nTimestamp >= *m_toMs) {
                stoppedAtEnd = true;
                break;
            }
            const bool key = IsKeyPicture(offset, rec);
            if (!m_bPieceStarted) {
                if (!key) continue;  // pictures before the first key picture cannot be decoded
                m_bPieceStarted = true;
                m_nPieceOrigin = rec.nTimestamp;
            }
            if (!m_bStarted) {
                m_bStarted = true;
                m_nShift = rec.nTimestamp + m_nPieceBase;
                m_report.nStartMs = rec.nTimestamp;
            }
            if (!AddPicture(rec, key)) return false;
        } else if (m_bPieceStarted && m_audioTrack.stream && rec.nTimestamp >= m_nPieceOrigin &&
                   !(m_toMs && rec.nTimestamp >= *m_toMs)) {
            if (!AddAudioFrame(rec)) return false;
        }
    }
    if (!stoppedAtEnd && at != m_index.tail.nIndexOffset)
        return Fail(ExportFailure::Input,
                    m_input + ": the records end at offset " + std::to_string(at) +
                        ", before the index at " + std::to_string(m_index.tail.nIndexOffset) +
                        " (a damaged record); zentrop-probe --verify tells more");
    m_nBytesBefore += span;
    return true;
}

bool Exporter::Finish() {
    for (Track* track : {&m_videoTrack, &m_audioTrack}) {
        if (!track->pending) continue;
        int64_t last = track->lastDuration;
        if (last == 0 && track == &m_audioTrack)
            last = std::llround(kAacFrameSamples * 1000.0 / m_audio->sampleRate);
        track->pending->duration = last;
        m_report.nDurationMs =
            int32_t(std::clamp<int64_t>(track->lastDts + last, m_report.nDurationMs, INT32_MAX));
        if (!Send(*track)) return false;
    }
    const int ended = av_write_trailer(m_output.get());
    if (ended < 0) {
        // The only way the trailer fails with room kept for the index is too little room.
        m_bMoovOverflowed = m_report.container == "mp4" && m_placement == MoovPlacement::Reserved;
        return Fail(ExportFailure::Output, "cannot finish the output: " + AvError(ended));
    }
    const int closed = avio_closep(&m_output->pb);
    if (closed < 0)
        return Fail(ExportFailure::Output, "cannot write the output: " + AvError(closed));
    m_report.nPictures = m_videoTrack.count;
    m_report.nAudioFrames = m_audioTrack.count;
    return true;
}

bool Exporter::ReadShape(const std::string& input, StreamShape& shape) {
    if (!OpenInput(input) || !ReadSetup()) return false;
    shape.width = m_video->width > 0 ? m_video->width : m_header.Width();
    shape.height = m_video->height > 0 ? m_video->height : m_header.Height();
    if (m_audio) {
        shape.sampleRate = m_audio->sampleRate;
        shape.channels = m_audio->channels;
    }
    return true;
}

bool Exporter::Run(const std::vector<ExportPiece>& pieces, const std::string& output) {
    m_report.container = ContainerForName(output);
    if (m_report.container.empty())
        return Fail(ExportFailure::Usage, "the output must end in .mp4, .m4v or .mkv: " + output);
    if (m_options.fromSec && m_options.toSec && *m_options.toSec <= *m_options.fromSec)
        return Fail(ExportFailure::Usage, "--to must lie after --from");
    if (pieces.empty()) return Fail(ExportFailure::Usage, "no recording to export");
    for (const ExportPiece& piece : pieces)
        if (SameFile(piece.path, output))
            return Fail(ExportFailure::Usage, "the output would overwrite the input " + piece.path);
    // First the spans' records and bytes (the room of the MP4 index, the progress), and the
    // set-up of the tracks from the first recording in the span.
    std::vector<const ExportPiece*> inSpan;
    int64_t records = 0;
    m_nBytesTotal = 0;
    for (const ExportPiece& piece : pieces) {
        bool used = false;
        if (!OpenPiece(piece, used)) return false;
        if (!used) continue;
        if (inSpan.empty() && !ReadSetup()) return false;
        inSpan.push_back(&piece);
        records += CountRecords();
        m_nBytesTotal += std::max<int64_t>(int64_t(m_index.tail.nIndexOffset) - m_nStartOffset, 0);
    }
    if (inSpan.empty())
        return Fail(ExportFailure::Input, "no recording lies between --from and --to");
    m_nBytesTotal = std::max<int64_t>(m_nBytesTotal, 1);

    PartialFile partial(output);
    bool written = OpenOutput(partial.Path(), records);
    for (const ExportPiece* piece : inSpan) {
        bool used = false;
        written = written && OpenPiece(*piece, used) && CopyRecords();
    }
    if (written && m_videoTrack.count == 0)
        written = Fail(ExportFailure::Input, m_input + ": no picture to export");
    written = written && Finish();
    m_output.reset();  // closed before the partial file is removed or renamed
    if (!written) return false;
    std::error_code ignored;
    m_report.nBytesWritten = int64_t(std::filesystem::file_size(partial.Path(), ignored));
    std::string error;
    if (!partial.Commit(&error)) return Fail(ExportFailure::Output, error);
    m_report.bOk = true;
    return true;
}

}  // namespace

std::string ContainerForName(const std::string& path) {
    const std::string extension = std::filesystem::path(path).extension().string();
    std::string lower;
    for (const char c : extension) lower += char(std::tolower(static_cast<unsigned char>(c)));
    if (lower == ".mp4" || lower == ".m4v") return "mp4";
    if (lower == ".mkv") return "matroska";
    return {};
}

ExportReport ExportRecording(const std::string& input, const std::string& output,
                             const ExportOptions& options) {
    return MergeRecordings({{input, std::nullopt}}, output, options);
}

std::optional<StreamShape> ReadStreamShape(const std::string& path, std::string* error) {
    const ExportOptions options;
    ExportReport report;
    StreamShape shape;
    if (Exporter(options, report, MoovPlacement::Reserved).ReadShape(path, shape)) return shape;
    if (error) *error = report.error;
    return std::nullopt;
}

ExportReport MergeRecordings(const std::vector<ExportPiece>& pieces, const std::string& output,
                             const ExportOptions& options) {
    ExportReport report;
    Exporter first(options, report, MoovPlacement::Reserved);
    if (!first.Run(pieces, output) && first.MoovOverflowed()) {
        report = {};
        Exporter(options, report, MoovPlacement::SecondPass).Run(pieces, output);
    }
    return report;
}

}  // namespace tools
