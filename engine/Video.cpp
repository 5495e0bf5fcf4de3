// SPDX-License-Identifier: GPL-2.0-or-later
// The video path: H.264 decoder and BGR24 converter set up once per playback, then each
// video record decoded, converted and drawn through the canvas's two surfaces.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/cpu.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "engine/CorePlay.h"
#include "format/KeyPicture.h"
#include "platform/Clock.h"
#include "platform/Surface.h"

namespace {

// The converter never scales (the surface stretch does); its cheapest filter suffices.
constexpr int kConverterFlags = SWS_FAST_BILINEAR;
// The converter's vector code converts rows in whole blocks of pixels and leaves the last
// pixels of a row unconverted when the row has no room for the whole last block. Its rows
// therefore have room for whole 16-pixel blocks, on 64-byte boundaries.
constexpr int kConverterBlock = 16;
constexpr int kConverterRowAlign = 64;
// The same block writes may run a few dozen bytes past the last pixel of a row (40 seen
// with FFmpeg 5.1): every row has this much room after its blocks, so that bands converted
// at the same time never write into each other's rows, and so has the buffer's end.
constexpr int kConverterRowSlack = 64;
constexpr int kConverterOverrun = 256;
// Converter threads for a picture: beyond four the memory bandwidth, not the cores, limits.
constexpr int kMaxConverterBands = 4;
// Decoder frame threads: each one more holds one more picture back, for less gain.
constexpr int kMaxDecodeThreads = 4;
// The smooth scaler: bicubic enlarges without the ringing of Lanczos around sharp edges
// (text, plates) and reduces well enough at the canvas's sizes.
constexpr int kSmoothFlags = SWS_BICUBIC;
constexpr int kBytesPerPixel32 = 4;
// The smallest packet buffer: a small picture's payload.
constexpr size_t kMinPacketBuffer = 16 * 1024;

// Bytes between rows of the converted picture: at least the bitmap format's own stride.
int32_t ConverterStride(int32_t width) {
    const int64_t blocks = (int64_t{width} + kConverterBlock - 1) / kConverterBlock;
    const int64_t bytes = blocks * kConverterBlock * 3;
    const int64_t padded = bytes + kConverterRowSlack;
    const int64_t aligned =
        (padded + kConverterRowAlign - 1) / kConverterRowAlign * kConverterRowAlign;
    return static_cast<int32_t>(std::max<int64_t>(aligned, platform::Stride24(width)));
}

// The converted picture at the recording's size, BGR24, into the engine's m_pRGBBuffer: the
// snapshot's bytes, and the source of the off-screen stretch when there are no band
// converters.
void ConvertToRgbBuffer(CorePlay& engine, const AVFrame& frame) {
    AVFrame& rgb = *engine.m_pFrameRGB;
    if (engine.m_Bands.Ready()) {
        engine.m_Bands.Convert(frame, rgb.data[0], rgb.linesize[0], engine.m_Workers);
    } else {
        sws_scale(engine.m_pSwsCtx.get(), frame.data, frame.linesize, 0, frame.height, rgb.data,
                  rgb.linesize);
    }
}

}  // namespace

void CorePlay::CodecContextDeleter::operator()(AVCodecContext* p) const {
    avcodec_free_context(&p);  // closes the decoder too
}
void CorePlay::SwsContextDeleter::operator()(SwsContext* p) const {
    sws_freeContext(p);
}
void CorePlay::PacketDeleter::operator()(AVPacket* p) const {
    av_packet_free(&p);
}
void CorePlay::FrameDeleter::operator()(AVFrame* p) const {
    av_frame_free(&p);
}
void CorePlay::AvFreeDeleter::operator()(uint8_t* p) const {
    av_free(p);
}
void CorePlay::BufferPoolDeleter::operator()(AVBufferPool* p) const {
    av_buffer_pool_uninit(&p);  // its buffers still referenced go when they are let go
}

void CorePlay::ShowInitFailure(int step) {
    m_window.ShowMessageBoxWithoutCaption("H264_Init::" + std::to_string(step), false);
}

// The cores this process may run on, not the machine's.
void CorePlay::ChooseDecodeThreads() {
    if (m_nDecodeThreads != 0) return;
    m_nDecodeThreads = std::min(av_cpu_count(), kMaxDecodeThreads);
    m_bAdaptDecodeThreads = true;
}

int32_t CorePlay::DecodeThreadsFor(int32_t speed) const {
    if (!m_bAdaptDecodeThreads) return m_nDecodeThreads;
    const int64_t pixels = int64_t{m_nWidth} * m_nHeight * std::clamp(speed, 1, 5);
    return pixels <= m_nOneThreadPixels ? 1 : m_nDecodeThreads;
}

int CorePlay::OpenDecoder(int32_t threads) {
    std::unique_ptr<AVCodecContext, CodecContextDeleter> context(avcodec_alloc_context3(m_pCodec));
    if (!context) return 2;
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    context->codec_id = AV_CODEC_ID_H264;
    // Frame threads decode several pictures at once (the camera writes one slice per
    // picture, so slice threads would not help).
    context->thread_count = std::clamp(threads, 1, kMaxDecodeThreads);
    context->thread_type = FF_THREAD_FRAME;
    if (avcodec_open2(context.get(), m_pCodec, nullptr) < 0) return 3;
    const bool frameThreads = (context->active_thread_type & FF_THREAD_FRAME) != 0;
    m_nDecoderDelay = frameThreads ? context->thread_count - 1 : 0;
    context->width = m_nWidth;
    context->height = m_nHeight;
    m_pCodecCtx = std::move(context);
    m_nOpenThreads = threads;
    m_bDecoderDrained = false;
    return 0;
}

void CorePlay::MatchDecodeThreads(const uint8_t* pData, int nLen) {
    const int32_t wanted = DecodeThreadsFor(m_SpeedFlag);
    if (wanted == m_nOpenThreads || !format::IsIdrAccessUnit(pData, size_t(nLen))) return;
    DrainDecoder();  // its pictures join the queue, in order, before the key frame's
    // Should no new one open, the one in use stays as it is.
    if (OpenDecoder(wanted) != 0) m_bAdaptDecodeThreads = false;
}

int CorePlay::H264_Init() {
    m_pCodec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!m_pCodec) return ShowInitFailure(1), 0;
    if (const int step = OpenDecoder(DecodeThreadsFor(m_SpeedFlag)); step != 0)
        return ShowInitFailure(step), 0;
    m_pFrame.reset(av_frame_alloc());
    m_pNextFrame.reset(av_frame_alloc());
    m_pShownFrame.reset(av_frame_alloc());
    m_Packet.reset(av_packet_alloc());
    if (!m_pFrame || !m_pNextFrame || !m_pShownFrame || !m_Packet) return ShowInitFailure(4), 0;
    for (auto& frame : m_Decoded) {
        frame.reset(av_frame_alloc());
        if (!frame) return ShowInitFailure(4), 0;
    }
    platform::Log("m_pCodecCtx->height=%d\n", m_pCodecCtx->height);
    // A size the library cannot hold (zero, negative, or absurd from a damaged header)
    // gets no converter, and so no buffer of that size.
    if (av_image_check_size(m_nWidth, m_nHeight, 0, nullptr) < 0) return ShowInitFailure(5), 0;
    m_pSwsCtx.reset(sws_getContext(m_nWidth, m_nHeight, m_pCodecCtx->pix_fmt, m_nWidth, m_nHeight,
                                   AV_PIX_FMT_BGR24, kConverterFlags, nullptr, nullptr, nullptr));
    if (!m_pSwsCtx) return ShowInitFailure(5), 0;
    m_SwsSource = {m_nWidth, m_nHeight, m_pCodecCtx->pix_fmt};
    // av_image_check_size bounds width x height, so the product fits.
    const int32_t stride = ConverterStride(m_nWidth);
    const size_t size = size_t(stride) * size_t(m_nHeight) + kConverterOverrun;
    m_pRGBBuffer.reset(static_cast<uint8_t*>(av_malloc(size)));
    if (!m_pRGBBuffer) return ShowInitFailure(6), 0;
    m_pFrameRGB.reset(av_frame_alloc());
    if (!m_pFrameRGB) return ShowInitFailure(7), 0;
    m_pFrameRGB->data[0] = m_pRGBBuffer.get();
    m_pFrameRGB->linesize[0] = stride;
    return 1;
}

void CorePlay::ReleaseVideo() {
    m_Bands.Reset();
    m_Workers.Stop();
    m_BandSource = {};
    m_pCodecCtx.reset();
    m_pFrame.reset();
    m_pNextFrame.reset();
    m_pShownFrame.reset();
    m_bFramePending = false;
    for (auto& frame : m_Decoded) frame.reset();
    m_nDecodedFirst = m_nDecodedCount = 0;
    m_nDecoderDelay = 0;
    m_nOpenThreads = 0;
    m_pSwsCtx.reset();
    m_SwsSource = {};
    m_pRGBBuffer.reset();
    m_pFrameRGB.reset();
    m_Packet.reset();
    m_pPacketPool.reset();
    m_nPacketPoolSize = 0;
    m_pSmoothCtx.reset();
    m_pSmoothBuffer.reset();
    m_nSmoothBufferSize = 0;
    ResetInspection();
}

int CorePlay::ShowFrame(const uint8_t* pData, int nLen) {
    DecodeFrame(pData, nLen);
    return ShowPendingFrame();
}

// Every record goes to the decoder, shown or not: the pictures after it depend on it.
void CorePlay::DecodeFrame(const uint8_t* pData, int nLen) {
    SendToDecoder(pData, nLen, m_nFedSeq++, 0);
    TakeDecodedUpTo(INT64_MAX);
}

void CorePlay::SendToDecoder(const uint8_t* pData, int nLen, int64_t seq, int32_t timestamp) {
    // An empty packet would put the decoder into draining for good.
    if (!m_pCodecCtx || !m_Packet || !m_pNextFrame || !pData || nLen <= 0) return;
    if (m_bAdaptDecodeThreads) MatchDecodeThreads(pData, nLen);
    // The sequence number comes back with the record's picture, the timestamp as its
    // pkt_dts. A rejected payload yields nothing; neither does "no picture yet". With frame
    // threads a failure may be an earlier record's, and this one was taken all the same.
    SendPacket(*m_pCodecCtx, pData, nLen, seq, timestamp);
    m_bDecoderDrained = false;
    ReceiveDecoded();
}

// The payload goes in a buffer of the engine's packet pool, with the zeroed padding the
// decoder may read past its end: the decoder keeps a reference to it (with frame threads
// until its thread has decoded it) instead of copying every payload into a new block of
// that payload's size.
int CorePlay::SendPacket(AVCodecContext& codec, const uint8_t* pData, int nLen, int64_t pts,
                         int64_t dts) {
    if (!m_Packet || !pData || nLen <= 0) return AVERROR(EINVAL);
    AVBufferRef* buffer = PacketBuffer(size_t(nLen));
    if (!buffer) return AVERROR(ENOMEM);
    std::memcpy(buffer->data, pData, size_t(nLen));
    std::memset(buffer->data + nLen, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    m_Packet->buf = buffer;
    m_Packet->data = buffer->data;
    m_Packet->size = nLen;
    m_Packet->pts = pts;
    m_Packet->dts = dts;
    const int sent = avcodec_send_packet(&codec, m_Packet.get());
    av_packet_unref(m_Packet.get());  // the decoder took a reference of its own
    return sent;
}

// The pool's buffers hold the largest payload so far, rounded up: a larger one makes a new
// pool, and the old one goes once the decoder has let go of its buffers.
AVBufferRef* CorePlay::PacketBuffer(size_t length) {
    const size_t size = length + AV_INPUT_BUFFER_PADDING_SIZE;
    if (!m_pPacketPool || size > m_nPacketPoolSize) {
        const size_t grown = std::bit_ceil(std::max(size, kMinPacketBuffer));
        m_pPacketPool.reset(av_buffer_pool_init(grown, nullptr));
        m_nPacketPoolSize = m_pPacketPool ? grown : 0;
        if (!m_pPacketPool) return nullptr;
    }
    return av_buffer_pool_get(m_pPacketPool.get());
}

// Queues every picture the decoder has ready. A full queue gives up its oldest picture,
// which a later one would have replaced on screen anyway.
void CorePlay::ReceiveDecoded() {
    if (!m_pCodecCtx || !m_pNextFrame) return;
    // Received into a spare frame: a failed receive unreferences its frame.
    while (avcodec_receive_frame(m_pCodecCtx.get(), m_pNextFrame.get()) == 0) {
        if (m_nDecodedCount == kDecodedSlots) av_frame_unref(PopOldestDecoded());
        AVFrame* slot = m_Decoded[(m_nDecodedFirst + m_nDecodedCount) % kDecodedSlots].get();
        av_frame_move_ref(slot, m_pNextFrame.get());
        ++m_nDecodedCount;
    }
}

// Of the queued pictures of records up to seq, the latest waits to be shown (one already
// waiting and not shown is passed over, as is any older one); later ones stay queued.
void CorePlay::TakeDecodedUpTo(int64_t seq) {
    while (m_nDecodedCount > 0 && m_pFrame) {
        AVFrame* oldest = m_Decoded[m_nDecodedFirst].get();
        if (oldest->pts != AV_NOPTS_VALUE && oldest->pts > seq) break;
        av_frame_unref(m_pFrame.get());
        av_frame_move_ref(m_pFrame.get(), PopOldestDecoded());
        m_bFramePending = true;
    }
}

// Takes the oldest queued picture off the queue; its frame stays referenced until the
// caller moves or unreferences it (before anything is queued again).
AVFrame* CorePlay::PopOldestDecoded() {
    AVFrame* oldest = m_Decoded[m_nDecodedFirst].get();
    m_nDecodedFirst = (m_nDecodedFirst + 1) % kDecodedSlots;
    --m_nDecodedCount;
    return oldest;
}

// Gets every picture the decoder holds into the queue, then makes it ready for more: the
// next record it gets must be a key frame (a jump's target), or there is none (the end).
void CorePlay::DrainDecoder() {
    if (!m_pCodecCtx || m_bDecoderDrained) return;
    if (avcodec_send_packet(m_pCodecCtx.get(), nullptr) == 0) ReceiveDecoded();
    avcodec_flush_buffers(m_pCodecCtx.get());
    m_bDecoderDrained = true;
}

// After a jump: what the decoder holds and what it gave back of records before the jump is
// dropped; the picture waiting to be shown (the record read before the jump) stays.
void CorePlay::FlushDecoder() {
    if (m_pCodecCtx) avcodec_flush_buffers(m_pCodecCtx.get());
    while (m_nDecodedCount > 0) av_frame_unref(PopOldestDecoded());
}

int CorePlay::ShowHeldFrames() {
    DrainDecoder();
    int result = 1;
    while (m_nDecodedCount > 0 && m_pFrame) {
        TakeDecodedUpTo(m_Decoded[m_nDecodedFirst]->pts);
        result = ShowPendingFrame();
    }
    return result;
}

void CorePlay::ConvertForSnapshot(const AVFrame& frame) {
    if (MatchConverter(frame)) ConvertToRgbBuffer(*this, frame);
}

int CorePlay::ShowPendingFrame() {
    if (!m_bFramePending) return 1;
    m_bFramePending = false;
    const bool shown = PresentFrame(*m_pFrame);
    // The snapshot is of this very picture, converted at its own size while it is still
    // held: the screen has a conversion of its own, so this one is made only when asked.
    const bool snapshot = shown && m_bSnapshot != 0;
    if (snapshot) ConvertToRgbBuffer(*this, *m_pFrame);
    if (shown && m_pShownFrame) {
        av_frame_unref(m_pShownFrame.get());
        av_frame_move_ref(m_pShownFrame.get(), m_pFrame.get());
    } else {
        av_frame_unref(m_pFrame.get());
    }
    return snapshot ? TakeSnapshot() : 1;
}

// A reference to the picture on screen, not a copy: drawing it again decodes nothing.
// While looking closely, the picture on screen is the inspected one, in the step cache.
void CorePlay::RedrawShownPicture() {
    if (m_nInspectAt >= 0 && m_pInspectShown) {
        PresentFrame(*m_pInspectShown);
    } else if (m_pShownFrame && m_pShownFrame->data[0]) {
        PresentFrame(*m_pShownFrame);
    }
}

// The converter is made for the picture's own size and pixel format and scales to the
// buffer's size, so a stream that changes either mid-way is never read or written out of
// bounds. Rebuilt only on such a change (the library's cached-context check cannot be used:
// it sees full-range formats as changed on every picture).
bool CorePlay::MatchConverter(const AVFrame& frame) {
    const ConverterSource source{frame.width, frame.height, frame.format};
    if (m_pSwsCtx && source == m_SwsSource) return true;
    m_SwsSource = {};
    m_pSwsCtx.reset(sws_getContext(frame.width, frame.height,
                                   static_cast<AVPixelFormat>(frame.format), m_nWidth, m_nHeight,
                                   AV_PIX_FMT_BGR24, kConverterFlags, nullptr, nullptr, nullptr));
    if (!m_pSwsCtx) return false;  // a picture the converter cannot read: passed over
    m_SwsSource = source;
    return true;
}

void CorePlay::MakeReadyToPresent() {
    if (m_nDecodedCount == 0) return;
    const AVFrame& next = *m_Decoded[m_nDecodedFirst];
    if (MatchConverter(next)) MatchBands(next);
}

// Bands are (re)built when the pictures' size or format changes, and only for pictures of
// the recording's own size: the band converters do not scale.
void CorePlay::MatchBands(const AVFrame& frame) {
    const ConverterSource source{frame.width, frame.height, frame.format};
    if (source == m_BandSource) return;
    m_BandSource = source;
    if (m_Workers.Bands() == 1) {
        // The cores this process may run on (taskset, cgroups), not the machine's.
        m_Workers.Start(std::min(kMaxConverterBands, av_cpu_count()));
    }
    if (frame.width != m_nWidth || frame.height != m_nHeight ||
        !m_Bands.Build(frame.width, frame.height, frame.format, kConverterFlags, m_Workers.Bands()))
        m_Bands.Reset();
}

namespace {

// The part of a width x height picture to show: the canvas's, cut to the picture, or all.
platform::Rect SourcePart(const platform::CanvasTarget& canvas, int32_t width, int32_t height) {
    const platform::Rect asked = platform::ClipRect(canvas.m_rcSource.Load(), width, height);
    return asked.Empty() ? platform::Rect{0, 0, width, height} : asked;
}

}  // namespace

// Scales the part source of the decoded picture to target with the smooth scaler, straight
// from its planes, into a buffer of the target's size that is then copied 1:1. The scaler
// and the buffer are made again only when the sizes change. False when it cannot be made.
bool CorePlay::PresentSmooth(const AVFrame& frame, platform::Rect source,
                             const platform::Rect& target, platform::CanvasTarget& canvas) {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
    if (!desc || !(desc->flags & AV_PIX_FMT_FLAG_PLANAR) || target.Empty()) return false;
    // Chroma rows and columns start at whole samples.
    const int32_t alignX = 1 << desc->log2_chroma_w, alignY = 1 << desc->log2_chroma_h;
    source.width += source.x % alignX;
    source.x -= source.x % alignX;
    source.height += source.y % alignY;
    source.y -= source.y % alignY;
    m_pSmoothCtx.reset(sws_getCachedContext(m_pSmoothCtx.release(), source.width, source.height,
                                            static_cast<AVPixelFormat>(frame.format), target.width,
                                            target.height, AV_PIX_FMT_BGRA, kSmoothFlags, nullptr,
                                            nullptr, nullptr));
    if (!m_pSmoothCtx) return false;
    const int32_t stride =
        (target.width * kBytesPerPixel32 + kConverterRowSlack + kConverterRowAlign - 1) /
        kConverterRowAlign * kConverterRowAlign;
    const size_t size = size_t(stride) * size_t(target.height) + kConverterOverrun;
    if (size > m_nSmoothBufferSize) {
        m_pSmoothBuffer.reset(static_cast<uint8_t*>(av_malloc(size)));
        m_nSmoothBufferSize = m_pSmoothBuffer ? size : 0;
        if (!m_pSmoothBuffer) return false;
    }
    const uint8_t* planes[4] = {};
    for (int i = 0; i < 4 && frame.data[i]; ++i) {
        const int32_t x = i == 0 || i == 3 ? source.x : source.x >> desc->log2_chroma_w;
        const int32_t y = i == 0 || i == 3 ? source.y : source.y >> desc->log2_chroma_h;
        planes[i] = frame.data[i] + int64_t{y} * frame.linesize[i] + x;
    }
    uint8_t* out[4] = {m_pSmoothBuffer.get()};
    const int outStride[4] = {stride};
    sws_scale(m_pSmoothCtx.get(), planes, frame.linesize, 0, source.height, out, outStride);
    canvas.m_hDC.StretchFrom(m_pSmoothBuffer.get(), stride, target.width, target.height, target,
                             &m_Workers);
    return true;
}

// Draws the picture at m_rcVideo, the part of it m_rcSource names (all of it unless
// zoomed). With band converters it goes once to the window surface's own pixel format, at
// its own size, and from there by nearest pixel into the rectangle (straight into the
// rectangle when that has the picture's size); otherwise through the BGR24 buffer and the
// off-screen surface. With smoothing asked for, the smooth scaler draws it.
bool CorePlay::PresentFrame(const AVFrame& frame) {
    if (!m_pFrameRGB || !m_pRGBBuffer || !MatchConverter(frame)) return false;
    NoteShown(frame);
    platform::CanvasTarget* canvas = m_window.Canvas();
    const platform::BitmapInfoHeader& h = m_bmi.bmiHeader;
    const bool described = h.biWidth == m_nWidth && h.biHeight == -m_nHeight;
    const platform::Rect target = canvas ? canvas->m_rcVideo.Load() : platform::Rect{};
    const platform::Rect source =
        canvas ? SourcePart(*canvas, m_nWidth, m_nHeight) : platform::Rect{};
    if (canvas && described && canvas->m_bSmooth && frame.width == m_nWidth &&
        frame.height == m_nHeight && PresentSmooth(frame, source, target, *canvas))
        return true;
    MatchBands(frame);
    const bool direct = m_Bands.Ready();
    if (!direct) ConvertToRgbBuffer(*this, frame);

    // The description must be the buffer's (it is, once PlayThread has filled it).
    if (!canvas || !described) return true;
    const bool whole = source == platform::Rect{0, 0, m_nWidth, m_nHeight};
    if (direct && whole && target.width == m_nWidth && target.height == m_nHeight &&
        m_Bands.ConvertsWholeRows()) {
        // 1:1, the nearest pixel of every target pixel is its own: converted straight into
        // place (when the rectangle lies inside the surface; otherwise as below).
        const auto convert = [&](uint8_t* first, int32_t stride) {
            m_Bands.ConvertForScreenInto(frame, first, stride, m_Workers);
        };
        if (canvas->m_hDC.DrawInPlace(target, convert)) return true;
    }
    if (direct) {
        m_Bands.ConvertForScreen(frame, m_Workers);
        const uint8_t* first = m_Bands.ScreenPixels() + int64_t{source.y} * m_Bands.ScreenStride() +
                               int64_t{source.x} * kBytesPerPixel32;
        canvas->m_hDC.StretchFrom(first, m_Bands.ScreenStride(), source.width, source.height,
                                  target, &m_Workers);
        return true;
    }
    canvas->m_hMemDC.StretchFrom(m_bmi, m_pFrameRGB->data[0], source, target,
                                 m_pFrameRGB->linesize[0], &m_Workers);
    canvas->m_hDC.CopyFrom(canvas->m_hMemDC, target);
    return true;
}
