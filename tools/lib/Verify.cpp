// SPDX-License-Identifier: GPL-2.0-or-later
#include "tools/lib/Verify.h"

#include <neaacdec.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "format/Recording.h"
#include "tools/lib/JsonText.h"
#include "tools/lib/KeyPicture.h"
#include "tools/lib/Repair.h"

namespace tools {
namespace {

// Checks a whole recording by reading each record once and decoding its payload, then comparing
// the records with the index and tail. Verifier::Run drives this: ReadRecords feeds PictureCheck,
// SoundCheck and TrackEnds and notes where the records end, and CheckTail judges the tail from
// those results, so it has to come last. Pictures are judged only after the decoder has been
// drained, since frames come back late. Findings gather in the shared VerifyReport, one
// VerifyCheck per kind, and the two formatters turn that report into text or JSON.
struct CodecContextFree {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
// NeAACDecHandle is a plain void pointer, which is why m_decoder below is a unique_ptr to void.
struct AacDecoderClose {
    void operator()(NeAACDecHandle decoder) const { NeAACDecClose(decoder); }
};

// Gives, for example, "picture 3 at offset 1200 (120 ms)". Numbers count from 0 within their own
// track.
std::string At(const char* what, int64_t number, int64_t offset, int32_t timestamp) {
    return std::string(what) + " " + std::to_string(number) + " at offset " +
           std::to_string(offset) + " (" + std::to_string(timestamp) + " ms)";
}

// Every picture through libavcodec's H.264 decoder; a picture decodes when a frame comes
// back for it without an error mark.
class PictureCheck {
public:
    bool Open() {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        // A missing H.264 decoder leaves the context null, which the test below turns into false.
        m_context.reset(codec ? avcodec_alloc_context3(codec) : nullptr);
        m_packet.reset(av_packet_alloc());
        m_frame.reset(av_frame_alloc());
        if (!m_context || !m_packet || !m_frame) return false;
        m_context->pix_fmt = AV_PIX_FMT_YUV420P;
        // As many decoding threads as cores: the check reads a whole recording at once.
        m_context->thread_count = 0;
        return avcodec_open2(m_context.get(), codec, nullptr) >= 0;
    }

    void Decode(const uint8_t* data, int size, int64_t offset, int32_t timestamp) {
        // The picture's place in m_pictures travels through the decoder as the pts. Frames come
        // back in display order and late, and this number leads each one to its picture.
        const int64_t number = int64_t(m_pictures.size());
        // Entered as pending before anything can fail, so a picture for which no frame comes back
        // is still reported by Finish.
        m_pictures.push_back({offset, timestamp, kPending});
        if (!m_context) return;
        // Allocates a buffer of the packet's own with the padding libavcodec requires behind the
        // data; the decoder may go on using it after the caller's payload is gone.
        if (av_new_packet(m_packet.get(), size) < 0) return;
        std::memcpy(m_packet->data, data, size_t(size));
        m_packet->pts = number;
        Send(m_packet.get());
        // Empties the packet for the next picture; the decoder holds its own reference to the
        // data.
        av_packet_unref(m_packet.get());
    }

    // Drains the decoder and reports every picture that did not decode cleanly.
    void Finish(VerifyCheck& check) {
        // A null packet starts the draining: frames held back for reordering or by the decoding
        // threads come out now. No picture can be sent after this.
        if (m_context) Send(nullptr);
        // Pending counts as not decoded, just like failed. Going by m_pictures reports in file
        // order, whatever order the frames came back in.
        for (size_t i = 0; i < m_pictures.size(); ++i)
            if (m_pictures[i].state != kClean)
                check.Found(
                    At("picture", int64_t(i), m_pictures[i].offset, m_pictures[i].timestamp));
    }

private:
    // Pending means that neither a frame nor an error has come back for the picture yet.
    enum State : uint8_t { kPending, kClean, kFailed };
    struct Picture {
        int64_t offset;
        int32_t timestamp;
        State state;
    };

    void Send(const AVPacket* packet) {
        while (true) {
            const int sent = avcodec_send_packet(m_context.get(), packet);
            // EAGAIN means that the decoder wants its finished frames fetched before it takes more
            // input. The same packet is then offered again, so no picture is lost.
            if (sent == AVERROR(EAGAIN)) {
                Receive();
                continue;
            }
            // The draining call has no packet and so no picture to blame.
            if (sent < 0 && packet) Mark(packet->pts, kFailed);
            Receive();
            return;
        }
    }

    // Fetches whatever is ready. Any non-zero result ends the loop, be it more input wanted or the
    // end of the stream.
    void Receive() {
        while (avcodec_receive_frame(m_context.get(), m_frame.get()) == 0) {
            // libavcodec can conceal damage and still return a frame, so getting one is not
            // enough; its error marks are looked at too.
            const bool damaged =
                m_frame->decode_error_flags != 0 || (m_frame->flags & AV_FRAME_FLAG_CORRUPT);
            Mark(m_frame->pts, damaged ? kFailed : kClean);
            av_frame_unref(m_frame.get());
        }
    }

    void Mark(int64_t number, State state) {
        // Guards the index: a frame without a timestamp carries AV_NOPTS_VALUE, which is negative.
        if (number < 0 || number >= int64_t(m_pictures.size())) return;
        // A failure sticks. If a picture is marked failed and a clean frame with the same number
        // follows, it stays failed; in the other order the failure replaces the clean mark.
        if (m_pictures[size_t(number)].state != kFailed) m_pictures[size_t(number)].state = state;
    }

    std::unique_ptr<AVCodecContext, CodecContextFree> m_context;
    std::unique_ptr<AVPacket, PacketFree> m_packet;
    std::unique_ptr<AVFrame, FrameFree> m_frame;
    std::vector<Picture> m_pictures;  // in file order
};

// Every sound frame through FAAD2, set up as the player sets it up on the first frame.
class SoundCheck {
public:
    void Decode(const uint8_t* data, int size, int64_t offset, int32_t timestamp,
                VerifyCheck& check) {
        // Counted before any return, so the numbers stay right for frames that are not decoded.
        const int64_t number = m_nFrames++;
        // FAAD2 takes a non-const pointer.
        auto* bytes = const_cast<unsigned char*>(data);
        // The start is tried once, on the first frame. If it fails, that frame is reported with
        // the reason.
        if (!m_decoder && !m_bFailedToStart && !Start(bytes, size)) {
            m_bFailedToStart = true;
            check.Found(At("sound frame", number, offset, timestamp) +
                        ": the AAC decoder cannot start on it");
        }
        if (!m_decoder) {
            // Later frames are reported without the reason. Frame 0 was already reported above and
            // must not be counted twice.
            if (number > 0) check.Found(At("sound frame", number, offset, timestamp));
            return;
        }
        NeAACDecFrameInfo info{};
        // The returned samples are not needed; info.error tells whether the frame decoded.
        NeAACDecDecode(m_decoder.get(), &info, bytes, static_cast<unsigned long>(size));
        if (info.error != 0)
            check.Found(At("sound frame", number, offset, timestamp) + ": " +
                        NeAACDecGetErrorMessage(info.error));
    }

private:
    bool Start(unsigned char* data, int size) {
        m_decoder.reset(NeAACDecOpen());
        const NeAACDecConfigurationPtr config =
            m_decoder ? NeAACDecGetCurrentConfiguration(m_decoder.get()) : nullptr;
        if (!config) return false;
        config->outputFormat = FAAD_FMT_16BIT;
        // Keeps FAAD2 from doubling the output rate of low-rate streams that do not signal SBR.
        config->dontUpSampleImplicitSBR = 1;
        unsigned long rate = 0;
        unsigned char channels = 0;
        // NeAACDecInit returns the number of bytes it consumed, or a negative value on failure.
        // That number can be ignored, because Decode hands over the whole frame again. rate and
        // channels are outputs the call demands and go unused.
        if (NeAACDecSetConfiguration(m_decoder.get(), config) != 1 ||
            NeAACDecInit(m_decoder.get(), data, static_cast<unsigned long>(size), &rate,
                         &channels) < 0) {
            // A null m_decoder is how Decode knows that there is nothing to decode with.
            m_decoder.reset();
            return false;
        }
        return true;
    }

    std::unique_ptr<void, AacDecoderClose> m_decoder;
    bool m_bFailedToStart = false;
    int64_t m_nFrames = 0;
};

// What CheckIndex needs to know about a picture; offset is that of the record's header, the same
// place an index entry points to.
struct VideoRecord {
    int64_t offset;
    int32_t timestamp;
    bool bKey;
};

// Expects the rec of the ReadRecord call that returned End. A tag in it means a header was
// recognised but the record was not whole. The remaining cases go by position, for example 4 bytes
// left in the file are too few for a header.
std::string EndReason(const format::RecordData& rec, int64_t at, int32_t fileSize) {
    if (rec.nTag != 0) return "a record cut short";
    if (at >= fileSize) return "the end of the file";
    if (fileSize - at < format::kRecordHeaderSize) return "a record header cut short";
    return "no record header there";
}

// The tests form one chain, so an entry yields at most one finding, and the later tests may rely
// on found being a matching record.
void CheckIndex(const TailIndex& index, const std::vector<VideoRecord>& pictures,
                VerifyCheck& check) {
    for (size_t i = 0; i < index.entries.size(); ++i) {
        const format::IndexEntry& e = index.entries[i];
        const std::string entry = "index entry " + std::to_string(i) + ": ";
        // A binary search, which works because pictures is sorted by offset. It yields the first
        // picture at or after the entry's offset, hence the test for equality below.
        const auto found = std::lower_bound(
            pictures.begin(), pictures.end(), e.nOffset,
            [](const VideoRecord& record, int64_t offset) { return record.offset < offset; });
        if (found == pictures.end() || found->offset != e.nOffset)
            check.Found(entry + "offset " + std::to_string(e.nOffset) + " is not a picture record");
        else if (!found->bKey)
            check.Found(entry + "offset " + std::to_string(e.nOffset) + " is not a key picture");
        else if (found->timestamp != e.nTimestamp)
            check.Found(entry + "timestamp " + std::to_string(e.nTimestamp) +
                        " ms, the picture says " + std::to_string(found->timestamp) + " ms");
        else if (i > 0 && e.nTimestamp < index.entries[i - 1].nTimestamp)
            check.Found(entry + "timestamp " + std::to_string(e.nTimestamp) +
                        " ms is below the one before");
    }
    // A negative count is taken as 0. Only a count above the entries read is reported, such as 12
    // in the tail against 10 in the file.
    const int64_t counted = std::max(index.tail.nEntryCount, 0);
    if (counted > int64_t(index.entries.size()))
        check.Found("the tail counts " + std::to_string(counted) +
                    " index entries, the file holds " + std::to_string(index.entries.size()));
}

// Serves one report: the record walk leaves its results in the members, and CheckTail reads them
// afterwards.
class Verifier {
public:
    explicit Verifier(VerifyReport& report) : m_report(report) {}
    void Run();

private:
    VerifyCheck& Check(VerifyCheckId id) { return m_report.checks[id]; }
    void ReadRecords(std::FILE* file);
    void CheckTail(const std::optional<TailIndex>& index);

    VerifyReport& m_report;
    PictureCheck m_pictureCheck;
    SoundCheck m_soundCheck;
    std::vector<VideoRecord> m_pictures;  // in file order, so by offset
    TrackEnds m_ends;
    int64_t m_nEndOffset = 0;
    std::string m_endReason;
};

void Verifier::ReadRecords(std::FILE* file) {
    if (fseeko(file, format::kFileHeaderSize, SEEK_SET) != 0) return;
    int64_t at = format::kFileHeaderSize;
    // Kept per track because the tracks interleave: a sound frame at 30 ms after a picture at 40
    // ms is in order.
    std::optional<int32_t> lastVideo, lastAudio;
    while (true) {
        // A new rec for each read, so that EndReason cannot see the tag of an earlier record.
        format::RecordData rec;
        const format::ReadResult result = format::ReadRecord(file, rec);
        if (result == format::ReadResult::End) {
            m_nEndOffset = at;
            m_endReason = EndReason(rec, at, m_report.nFileSize);
            return;
        }
        if (result == format::ReadResult::PassedOver) {
            Check(kBadRecords)
                .Found("the record header at offset " + std::to_string(at) +
                       " has a length out of range and is passed over");
            // Only the header is skipped, since its length cannot be used; the next read starts
            // right behind it.
            at += format::kRecordHeaderSize;
            continue;
        }
        const bool video = rec.nTag == format::kVideoTag;
        std::optional<int32_t>& last = video ? lastVideo : lastAudio;
        // Equal timestamps pass; only a lower one is reported.
        if (last && rec.nTimestamp < *last)
            Check(kBackwards)
                .Found(std::string(video ? "picture" : "sound frame") + " at offset " +
                       std::to_string(at) + ": " + std::to_string(rec.nTimestamp) + " ms after " +
                       std::to_string(*last) + " ms");
        // Updated even after a step back, so 80, 40, 80 gives one finding, for the 40.
        last = rec.nTimestamp;
        m_ends.Add(rec.nTag, rec.nTimestamp);
        if (video) {
            const bool key = IsIdrAccessUnit(rec.pData.get(), size_t(rec.nLen));
            // at still points to the record's header here and grows with each record, which keeps
            // m_pictures sorted for the search in CheckIndex.
            m_pictures.push_back({at, rec.nTimestamp, key});
            m_report.nKeyPictures += key;
            m_pictureCheck.Decode(rec.pData.get(), rec.nLen, at, rec.nTimestamp);
            ++m_report.nVideo;
        } else {
            // Sound is judged at once, while pictures wait for PictureCheck::Finish.
            m_soundCheck.Decode(rec.pData.get(), rec.nLen, at, rec.nTimestamp, Check(kBadSound));
            ++m_report.nAudio;
        }
        at += format::kRecordHeaderSize + rec.nLen;
    }
}

void Verifier::CheckTail(const std::optional<TailIndex>& index) {
    m_report.nRecordsEndMs = m_ends.DurationMs();
    if (!index) {
        // Without an index nothing should follow the last record, so the records have to run to
        // the very end of the file.
        if (m_nEndOffset != m_report.nFileSize)
            Check(kBadRecords)
                .Found("the records end at offset " + std::to_string(m_nEndOffset) + ": " +
                       m_endReason);
        Check(kBadEntries).Found("no index: the tail does not lead to \"IFRA\"");
        Check(kBadDuration).Found("no tail: the recording has no duration");
        return;
    }
    m_report.bTail = true;
    m_report.nTailDurationMs = index->tail.nDuration;
    m_report.nIndexEntries = int32_t(index->entries.size());
    // With an index, the records have to stop exactly where it begins; a gap means that something
    // in between could not be read as a record.
    if (m_nEndOffset != index->tail.nIndexOffset)
        Check(kBadRecords)
            .Found("the records end at offset " + std::to_string(m_nEndOffset) +
                   ", not at the index (" + std::to_string(index->tail.nIndexOffset) +
                   "): " + m_endReason);
    CheckIndex(*index, m_pictures, Check(kBadEntries));
    // An index that is present but empty has no entries for CheckIndex to fault, so it is reported
    // separately.
    if (index->entries.empty()) Check(kBadEntries).Found("the index is empty: no seeking");
    // A camera ends its tail with its pictures or with its sound (whose last frame may run
    // on past the last picture, or stop before it), rounding either way: the end of either
    // track within that track's frame interval is right.
    if (!m_ends.IsEndOfATrack(index->tail.nDuration))
        Check(kBadDuration)
            .Found("the tail says " + std::to_string(index->tail.nDuration) +
                   " ms, the records end at " + std::to_string(m_report.nRecordsEndMs) +
                   " ms (the pictures at " + std::to_string(m_ends.VideoEndMs()) +
                   " ms, the sound at " + std::to_string(m_ends.AudioEndMs()) + " ms)");
}

void Verifier::Run() {
    // The overload with an error code does not throw. A path that cannot be examined counts as no
    // directory, and opening it then gives the reason.
    std::error_code ignored;
    // Tested up front, because on Linux opening a directory for reading can succeed.
    if (std::filesystem::is_directory(m_report.path, ignored)) {
        m_report.openError = "is a directory";
        return;
    }
    const format::FilePtr file = format::OpenRecording(m_report.path);
    if (!file) {
        // errno has to be read before another call can change it.
        m_report.openError = std::strerror(errno);
        return;
    }
    m_report.bOpened = true;
    const int32_t size = format::FileSize(file.get());
    if (size < 0) {
        Check(kBadRecords).Found("the file is 2 GiB or larger or cannot be sized");
        return;
    }
    m_report.nFileSize = size;
    if (size < format::kFileHeaderSize)
        Check(kBadRecords).Found("the file is shorter than the 16-byte header");
    // A finding, not a reason to stop: the records, sound, index and tail are still checked.
    if (!m_pictureCheck.Open()) Check(kBadPictures).Found("the H.264 decoder cannot be set up");
    // Reading the index moves the stream, which does no harm because ReadRecords seeks to its own
    // start.
    const std::optional<TailIndex> index = ReadTailIndex(file.get(), size);
    ReadRecords(file.get());
    // Has to follow ReadRecords: until the decoder is drained, its last pictures are still
    // pending.
    m_pictureCheck.Finish(Check(kBadPictures));
    CheckTail(index);
}

}  // namespace

// bOpened is needed because a file that could not be opened has no findings either.
bool VerifyReport::Sound() const {
    return bOpened && std::all_of(checks.begin(), checks.end(),
                                  [](const VerifyCheck& check) { return check.nCount == 0; });
}

VerifyReport Verify(const std::string& path) {
    VerifyReport report;
    report.path = path;
    Verifier(report).Run();
    return report;
}

// The count value is listed so that the switch names each enumerator; it gets the empty string.
const char* VerifyCheckName(VerifyCheckId id) {
    switch (id) {
        case kBadRecords:
            return "records that fail";
        case kBadPictures:
            return "pictures that do not decode";
        case kBadSound:
            return "sound frames that do not decode";
        case kBackwards:
            return "timestamps that go backwards";
        case kBadEntries:
            return "index entries not at a key picture";
        case kBadDuration:
            return "tail duration against the records";
        case kVerifyCheckCount:
            break;
    }
    return "";
}

namespace {

// These words become the keys under "checks" in the JSON, so changing one changes what programs
// reading that output must look for.
const char* VerifyCheckKey(VerifyCheckId id) {
    switch (id) {
        case kBadRecords:
            return "records";
        case kBadPictures:
            return "pictures";
        case kBadSound:
            return "sound";
        case kBackwards:
            return "timestamps";
        case kBadEntries:
            return "index";
        case kBadDuration:
            return "duration";
        case kVerifyCheckCount:
            break;
    }
    return "";
}

}  // namespace

std::string FormatVerifyText(const VerifyReport& r) {
    std::ostringstream out;
    out << "file: " << r.path << "\n";
    if (!r.bOpened) {
        out << "error: cannot open: " << r.openError << "\n";
        return out.str();
    }
    out << "records: " << r.nVideo + r.nAudio << " (" << r.nVideo << " pictures, " << r.nKeyPictures
        << " of them key pictures, " << r.nAudio << " sound frames)\n";
    if (r.bTail)
        out << "tail: duration " << r.nTailDurationMs << " ms, " << r.nIndexEntries
            << " index entries; the records end at " << r.nRecordsEndMs << " ms\n";
    else
        out << "tail: none; the records end at " << r.nRecordsEndMs << " ms\n";
    // Relies on the check ids running from 0 up to kVerifyCheckCount without gaps, as they also
    // index the checks array.
    for (int id = 0; id < kVerifyCheckCount; ++id) {
        const VerifyCheck& check = r.checks[size_t(id)];
        out << VerifyCheckName(VerifyCheckId(id)) << ": " << check.nCount;
        if (check.nCount > 0) out << ", first: " << check.first;
        out << "\n";
    }
    out << (r.Sound() ? "sound\n" : "damaged\n");
    return out.str();
}

std::string FormatVerifyJson(const VerifyReport& r) {
    std::ostringstream out;
    out << "{\n  \"file\": " << JsonQuoted(r.path) << ",\n";
    if (!r.bOpened) {
        // This form has only three keys. "sound" is written as false directly, which agrees with
        // Sound() for a file that was not opened.
        out << "  \"error\": " << JsonQuoted("cannot open: " + r.openError)
            << ",\n  \"sound\": false\n}\n";
        return out.str();
    }
    out << "  \"size\": " << r.nFileSize << ",\n  \"pictures\": " << r.nVideo
        << ",\n  \"key_pictures\": " << r.nKeyPictures << ",\n  \"sound_frames\": " << r.nAudio
        << ",\n  \"tail\": " << JsonBool(r.bTail)
        << ",\n  \"tail_duration_ms\": " << r.nTailDurationMs
        << ",\n  \"records_end_ms\": " << r.nRecordsEndMs
        << ",\n  \"index_entries\": " << r.nIndexEntries << ",\n  \"checks\": {";
    for (int id = 0; id < kVerifyCheckCount; ++id) {
        const VerifyCheck& check = r.checks[size_t(id)];
        // The comma goes before every element except the first, because JSON allows none after the
        // last. A check without findings gets null for "first", not an empty string.
        out << (id ? "," : "") << "\n    " << JsonQuoted(VerifyCheckKey(VerifyCheckId(id)))
            << ": {\"count\": " << check.nCount
            << ", \"first\": " << (check.nCount ? JsonQuoted(check.first) : std::string("null"))
            << "}";
    }
    out << "\n  },\n  \"sound\": " << JsonBool(r.Sound()) << "\n}\n";
    return out.str();
}

}  // namespace tools
