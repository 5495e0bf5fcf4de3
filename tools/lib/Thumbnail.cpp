// SPDX-License-Identifier: GPL-2.0-or-later
#include "tools/lib/Thumbnail.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "engine/StillPicture.h"
#include "format/Recording.h"
#include "tools/lib/KeyPicture.h"
#include "tools/lib/PartialFile.h"

namespace tools {
namespace {

// Key pictures tried, at most, before giving up on a damaged recording: the one chosen and
// a few after it, then the first few of the recording.
constexpr size_t kTriesAfterTarget = 4;
constexpr size_t kTriesFromStart = 4;
// Without an index the records are read from the start for a key picture, this many at
// most (a few minutes of a recording).
constexpr int kScanRecords = 5000;

// One deleter serves three types by overload. The libav functions take the address of a pointer
// and null it, which here affects only the parameter p.
struct CodecFree {
    void operator()(AVCodecContext* p) const { avcodec_free_context(&p); }
    void operator()(AVFrame* p) const { av_frame_free(&p); }
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// For the early exits of MakeThumbnail; bOk keeps its default of false.
ThumbnailReport Failed(ThumbnailFailure failure, std::string why) {
    ThumbnailReport report;
    report.failure = failure;
    report.error = std::move(why);
    return report;
}

// The index entries to try, in order.
std::vector<format::IndexEntry> Candidates(const TailIndex& index) {
    const auto& entries = index.entries;
    std::vector<format::IndexEntry> chosen;
    if (entries.empty()) return chosen;
    // With a first entry at 0 ms and a duration of 60000 ms the target is 6000 ms. A negative
    // duration counts as 0, which makes the first entry the target.
    const double target =
        entries.front().nTimestamp + kThumbnailAt * std::max(index.tail.nDuration, 0);
    const auto first = std::find_if(entries.begin(), entries.end(),
                                    [&](const auto& entry) { return entry.nTimestamp >= target; });
    // Adds nothing when no entry reaches the target; the entries from the start then have to do.
    for (auto at = first; at != entries.end() && chosen.size() < kTriesAfterTarget; ++at)
        chosen.push_back(*at);
    // Entries may be listed twice in a short index. Entries at 0, 1000 and 2000 ms with a duration
    // of 3000 ms give 1000, 2000, 0, 1000, 2000; a repeat only costs another attempt.
    for (size_t i = 0; i < entries.size() && i < kTriesFromStart; ++i) chosen.push_back(entries[i]);
    return chosen;
}

// The size is passed as both width and height of the box. False covers a record that cannot be
// read at the entry's offset as well as one that does not decode.
bool DecodeEntry(std::FILE* file, const format::IndexEntry& entry, int size,
                 engine::StillDecoder& decoder, engine::StillPicture& picture) {
    const auto rec = engine::ReadVideoRecordAt(file, entry.nOffset);
    return rec && decoder.Decode(rec->pData.get(), size_t(rec->nLen), {size, size},
                                 engine::StillFormat::Rgb24, picture);
}

// The first key picture of the records that decodes, for a recording without an index.
std::optional<int32_t> ScanForPicture(std::FILE* file, int size, engine::StillDecoder& decoder,
                                      engine::StillPicture& picture) {
    // Needed because the attempts through the index may have left the stream anywhere.
    if (fseeko(file, format::kFileHeaderSize, SEEK_SET) != 0) return std::nullopt;
    // n counts every read, sound records and passed-over headers included, so the limit bounds the
    // reading and not the number of key pictures tried.
    for (int n = 0; n < kScanRecords; ++n) {
        format::RecordData rec;
        const format::ReadResult result = format::ReadRecord(file, rec);
        if (result == format::ReadResult::End) break;
        // The result is tested first, so the payload is looked at only for a whole video record.
        if (result != format::ReadResult::Record || rec.nTag != format::kVideoTag ||
            !IsIdrAccessUnit(rec.pData.get(), size_t(rec.nLen)))
            continue;
        // A key picture that does not decode is skipped and the search goes on with the next one.
        if (decoder.Decode(rec.pData.get(), size_t(rec.nLen), {size, size},
                           engine::StillFormat::Rgb24, picture))
            return rec.nTimestamp;
    }
    return std::nullopt;
}

// picture as PNG bytes, by libavcodec's PNG encoder.
std::optional<std::vector<uint8_t>> EncodePng(const engine::StillPicture& picture) {
    const AVCodec* png = avcodec_find_encoder(AV_CODEC_ID_PNG);
    if (!png) return std::nullopt;
    std::unique_ptr<AVCodecContext, CodecFree> codec(avcodec_alloc_context3(png));
    std::unique_ptr<AVFrame, CodecFree> frame(av_frame_alloc());
    std::unique_ptr<AVPacket, CodecFree> packet(av_packet_alloc());
    if (!codec || !frame || !packet) return std::nullopt;
    codec->width = picture.nWidth;
    codec->height = picture.nHeight;
    codec->pix_fmt = AV_PIX_FMT_RGB24;
    // avcodec_open2 refuses a video encoder without a time base. For a single still the value has
    // no effect on the pixels.
    codec->time_base = {1, 25};
    if (avcodec_open2(codec.get(), png, nullptr) < 0) return std::nullopt;
    frame->format = AV_PIX_FMT_RGB24;
    frame->width = picture.nWidth;
    frame->height = picture.nHeight;
    // The encoder only reads the pixels; the frame borrows them.
    frame->data[0] = const_cast<uint8_t*>(picture.pixels.data());
    frame->linesize[0] = picture.nStride;
    // One frame in gives one packet out: a PNG depends on no other frame, so the encoder needs no
    // draining.
    if (avcodec_send_frame(codec.get(), frame.get()) < 0 ||
        avcodec_receive_packet(codec.get(), packet.get()) < 0)
        return std::nullopt;
    // Copies the bytes out, because the packet is freed on return.
    return std::vector<uint8_t>(packet->data, packet->data + packet->size);
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose stands first so that the file is closed even after a short write. Its result matters
    // as well, since buffered bytes may fail to reach the disk only then.
    return std::fclose(file) == 0 && written;
}

}  // namespace

// Tries the index first, then a scan from the start, and touches the output only once a picture
// has decoded and been encoded.
ThumbnailReport MakeThumbnail(const std::string& input, const std::string& outputPng, int size) {
    if (size <= 0) return Failed(ThumbnailFailure::Output, "the size must be at least 1");
    const format::FilePtr file = format::OpenRecording(input);
    if (!file) return Failed(ThumbnailFailure::Input, "cannot open " + input);
    const int32_t fileSize = format::FileSize(file.get());
    if (fileSize < 0) return Failed(ThumbnailFailure::Input, "cannot size " + input);

    engine::StillDecoder decoder;
    engine::StillPicture picture;
    std::optional<int32_t> shownMs;
    // A missing index is not an error here; shownMs stays empty and the scan takes over.
    if (const auto index = ReadTailIndex(file.get(), fileSize)) {
        for (const format::IndexEntry& entry : Candidates(*index)) {
            if (DecodeEntry(file.get(), entry, size, decoder, picture)) {
                // The time comes from the index entry here, but from the record itself when the
                // scan finds the picture.
                shownMs = entry.nTimestamp;
                break;
            }
        }
    }
    // A cut-off recording (or one whose index leads nowhere) is read from the start.
    if (!shownMs) shownMs = ScanForPicture(file.get(), size, decoder, picture);
    if (!shownMs) return Failed(ThumbnailFailure::Input, input + ": no key picture decodes");

    const auto png = EncodePng(picture);
    if (!png) return Failed(ThumbnailFailure::Output, "cannot encode the PNG");
    PartialFile partial(outputPng);
    std::string error;
    if (!WriteFile(partial.Path(), *png))
        return Failed(ThumbnailFailure::Output, "cannot write " + outputPng);
    // The PNG is written and closed by now, so the output name only ever receives a complete file.
    if (!partial.Commit(&error)) return Failed(ThumbnailFailure::Output, error);
    ThumbnailReport report;
    report.bOk = true;
    // The size of the scaled picture, which may be smaller than the box on one side.
    report.nWidth = picture.nWidth;
    report.nHeight = picture.nHeight;
    report.nPictureMs = *shownMs;
    return report;
}

}  // namespace tools
