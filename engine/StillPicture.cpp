// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/StillPicture.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace engine {
namespace {

// Lanczos for pictures made much smaller: sharp without the ringing of plain bicubic;
// accurate rounding so that the colours match FFmpeg's own scaler with the same filter.
constexpr int kScaleFlags = SWS_LANCZOS | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT;
// The scaler's vector code may write a little past the last pixel it is given; the buffer
// has this much room after the picture.
constexpr size_t kScalerOverrun = 256;
// The smallest payload buffer kept: a small key picture's.
constexpr size_t kMinPayloadBuffer = 64 * 1024;

AVPixelFormat PixelFormatOf(StillFormat format) {
    return format == StillFormat::Rgb24 ? AV_PIX_FMT_RGB24 : AV_PIX_FMT_BGRA;
}

int BytesPerPixel(StillFormat format) {
    return format == StillFormat::Rgb24 ? 3 : 4;
}

}  // namespace

void StillDecoder::Free::operator()(AVCodecContext* p) const {
    avcodec_free_context(&p);
}
void StillDecoder::Free::operator()(AVFrame* p) const {
    av_frame_free(&p);
}
void StillDecoder::Free::operator()(AVPacket* p) const {
    av_packet_free(&p);
}
void StillDecoder::Free::operator()(AVBufferRef* p) const {
    av_buffer_unref(&p);
}
void StillDecoder::Free::operator()(SwsContext* p) const {
    sws_freeContext(p);
}

StillSize FitInside(StillSize source, StillSize box) {
    if (source.width <= 0 || source.height <= 0 || box.width <= 0 || box.height <= 0) return {};
    const double scale =
        std::min({1.0, double(box.width) / source.width, double(box.height) / source.height});
    return {std::max(1, int(std::lround(source.width * scale))),
            std::max(1, int(std::lround(source.height * scale)))};
}

StillDecoder::StillDecoder() = default;
StillDecoder::~StillDecoder() = default;

bool StillDecoder::Open() {
    if (m_codec) return true;
    const AVCodec* h264 = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!h264) return false;
    std::unique_ptr<AVCodecContext, Free> codec(avcodec_alloc_context3(h264));
    if (!codec) return false;
    // One picture at a time: threads would only hold it back and cost memory.
    codec->thread_count = 1;
    codec->flags |= AV_CODEC_FLAG_LOW_DELAY;
    if (avcodec_open2(codec.get(), h264, nullptr) < 0) return false;
    m_frame.reset(av_frame_alloc());
    m_packet.reset(av_packet_alloc());
    if (!m_frame || !m_packet) return false;
    m_codec = std::move(codec);
    return true;
}

bool StillDecoder::Decode(const uint8_t* data, size_t size, StillSize box, StillFormat format,
                          StillPicture& out) {
    if (!data || size == 0 || size > size_t(format::kMaxPayload) || !Open()) return false;
    // Each picture stands alone: nothing of the one before may be referred to. A key
    // picture refers to none, so after one that came out whole at once the decoder goes on
    // as it is; after anything else it is flushed (which also drops its tables, made anew
    // for the next picture: a flush for every picture made them anew every time).
    if (!m_bClean) avcodec_flush_buffers(m_codec.get());
    m_bClean = false;
    av_packet_unref(m_packet.get());
    if (!FillPacket(data, size)) return false;
    const int sent = avcodec_send_packet(m_codec.get(), m_packet.get());
    av_packet_unref(m_packet.get());  // the decoder holds its own reference
    if (sent < 0) return false;
    av_frame_unref(m_frame.get());
    bool decoded = avcodec_receive_frame(m_codec.get(), m_frame.get()) >= 0;
    const bool drained = !decoded;
    if (drained) {
        // A stream that holds pictures back: drained, the picture comes out now.
        avcodec_send_packet(m_codec.get(), nullptr);
        decoded = avcodec_receive_frame(m_codec.get(), m_frame.get()) >= 0;
    }
    const AVFrame& frame = *m_frame;
    const bool whole = decoded && frame.key_frame && frame.decode_error_flags == 0 &&
                       !(frame.flags & AV_FRAME_FLAG_CORRUPT) && frame.width > 0 &&
                       frame.height > 0;
    const bool scaled = whole && Scale(frame, box, format, out);
    av_frame_unref(m_frame.get());
    m_bClean = scaled && !drained;
    return scaled;
}

// The payload in the kept buffer, with the zeroed padding the decoder may read past its end.
// A new buffer only when the payload is larger than any before, or the decoder still holds
// the kept one.
bool StillDecoder::FillPacket(const uint8_t* data, size_t size) {
    const size_t needed = size + AV_INPUT_BUFFER_PADDING_SIZE;
    if (!m_payload || size_t(m_payload->size) < needed || !av_buffer_is_writable(m_payload.get()))
        m_payload.reset(av_buffer_alloc(std::bit_ceil(std::max(needed, kMinPayloadBuffer))));
    if (!m_payload) return false;
    std::memcpy(m_payload->data, data, size);
    std::memset(m_payload->data + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    m_packet->buf = av_buffer_ref(m_payload.get());
    if (!m_packet->buf) return false;
    m_packet->data = m_payload->data;
    m_packet->size = int(size);
    return true;
}

bool StillDecoder::Scale(const AVFrame& frame, StillSize box, StillFormat format,
                         StillPicture& out) {
    const StillSize size = FitInside({frame.width, frame.height}, box);
    if (size.width == 0) return false;
    m_scaler.reset(sws_getCachedContext(
        m_scaler.release(), frame.width, frame.height, AVPixelFormat(frame.format), size.width,
        size.height, PixelFormatOf(format), kScaleFlags, nullptr, nullptr, nullptr));
    if (!m_scaler) return false;
    out.nWidth = size.width;
    out.nHeight = size.height;
    out.nStride = size.width * BytesPerPixel(format);
    const size_t bytes = size_t(out.nStride) * size_t(size.height);
    out.pixels.assign(bytes + kScalerOverrun, 0);
    uint8_t* planes[4] = {out.pixels.data(), nullptr, nullptr, nullptr};
    int strides[4] = {out.nStride, 0, 0, 0};
    const bool scaled = sws_scale(m_scaler.get(), frame.data, frame.linesize, 0, frame.height,
                                  planes, strides) == size.height;
    out.pixels.resize(bytes);
    return scaled;
}

std::optional<format::RecordData> ReadVideoRecordAt(std::FILE* file, int32_t offset) {
    format::RecordData rec;
    if (!ReadVideoRecordAt(file, offset, rec)) return std::nullopt;
    return rec;
}

bool ReadVideoRecordAt(std::FILE* file, int32_t offset, format::RecordData& rec) {
    rec.nTag = 0;  // a record passed over leaves rec as it was
    return file && offset >= format::kFileHeaderSize && fseeko(file, offset, SEEK_SET) == 0 &&
           format::ReadRecord(file, rec) == format::ReadResult::Record &&
           rec.nTag == format::kVideoTag;
}

}  // namespace engine
