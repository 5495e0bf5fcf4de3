// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/BandConverter.h"

#include <algorithm>
#include <new>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

// Bands thinner than this are not worth a thread's hand-over.
constexpr int kMinBandRows = 32;
// The converter's vector code writes rows in whole blocks of pixels and may pass the last
// block by a few dozen bytes: the screen picture's rows have room for whole 16-pixel
// blocks plus this slack, on 64-byte boundaries, and so has its end.
constexpr int kBlockPixels = 16;
constexpr int kRowSlack = 64;
constexpr int kRowAlign = 64;
constexpr int kBytesPerScreenPixel = 4;

int32_t ScreenStrideFor(int width) {
    const int64_t blocks = (int64_t{width} + kBlockPixels - 1) / kBlockPixels;
    const int64_t bytes = blocks * kBlockPixels * kBytesPerScreenPixel + kRowSlack;
    return static_cast<int32_t>((bytes + kRowAlign - 1) / kRowAlign * kRowAlign);
}

}  // namespace

void BandConverter::SwsDeleter::operator()(SwsContext* context) const {
    sws_freeContext(context);
}

void BandConverter::Reset() {
    m_bands.clear();
    m_width = 0;
    m_screen.reset();
    m_screenStride = 0;
}

bool BandConverter::Build(int width, int height, int format, int swsFlags, int bands) {
    Reset();
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
    if (!desc || !(desc->flags & AV_PIX_FMT_FLAG_PLANAR) || (desc->flags & AV_PIX_FMT_FLAG_RGB) ||
        desc->nb_components < 3 || bands < 2 || width <= 0 || height / kMinBandRows < bands)
        return false;
    m_chromaShift = desc->log2_chroma_h;
    // Each band starts on a row that begins a chroma row too.
    const int step = 1 << m_chromaShift;
    const int rowsPerBand = height / bands / step * step;
    for (int i = 0; i < bands; ++i) {
        Band band;
        band.firstRow = i * rowsPerBand;
        band.rows = i + 1 < bands ? rowsPerBand : height - band.firstRow;
        // Each band is a picture of its own to its converter: the library wants a context's
        // slices to start at its top.
        const auto source = static_cast<AVPixelFormat>(format);
        band.context.reset(sws_getContext(width, band.rows, source, width, band.rows,
                                          AV_PIX_FMT_BGR24, swsFlags, nullptr, nullptr, nullptr));
        band.screenContext.reset(sws_getContext(width, band.rows, source, width, band.rows,
                                                AV_PIX_FMT_BGRA, swsFlags, nullptr, nullptr,
                                                nullptr));
        if (!band.context || !band.screenContext) {
            Reset();
            return false;
        }
        m_bands.push_back(std::move(band));
    }
    m_width = width;
    m_screenStride = ScreenStrideFor(width);
    try {
        m_screen = std::make_unique<uint8_t[]>(size_t(m_screenStride) * size_t(height) + kRowSlack);
    } catch (const std::bad_alloc&) {
        Reset();
        return false;
    }
    return true;
}

void BandConverter::ConvertBand(const Band& band, SwsContext* context, const AVFrame& frame,
                                uint8_t* dst, int dstStride) const {
    const uint8_t* planes[4] = {};
    int strides[4] = {};
    for (int p = 0; p < 4 && frame.data[p]; ++p) {
        // Planes 1 and 2 carry chroma; plane 0 luma and plane 3 alpha are full height.
        const int row = (p == 1 || p == 2) ? band.firstRow >> m_chromaShift : band.firstRow;
        planes[p] = frame.data[p] + int64_t{row} * frame.linesize[p];
        strides[p] = frame.linesize[p];
    }
    uint8_t* const out[4] = {dst + int64_t{band.firstRow} * dstStride};
    const int outStrides[4] = {dstStride};
    sws_scale(context, planes, strides, 0, band.rows, out, outStrides);
}

void BandConverter::Convert(const AVFrame& frame, uint8_t* dst, int dstStride,
                            platform::BandWorkers& workers) {
    if (workers.Bands() != BandCount()) {
        for (const Band& band : m_bands)
            ConvertBand(band, band.context.get(), frame, dst, dstStride);
        return;
    }
    auto job = [&](int i, int) {
        const Band& band = m_bands[size_t(i)];
        ConvertBand(band, band.context.get(), frame, dst, dstStride);
    };
    workers.Run(job);
}

void BandConverter::ConvertForScreen(const AVFrame& frame, platform::BandWorkers& workers) {
    if (m_screen) ConvertScreenBands(frame, m_screen.get(), m_screenStride, workers);
}

bool BandConverter::ConvertsWholeRows() const {
    return Ready() && m_width % kBlockPixels == 0;
}

void BandConverter::ConvertForScreenInto(const AVFrame& frame, uint8_t* dst, int32_t dstStride,
                                         platform::BandWorkers& workers) {
    if (ConvertsWholeRows() && dst && dstStride >= m_width * kBytesPerScreenPixel)
        ConvertScreenBands(frame, dst, dstStride, workers);
}

void BandConverter::ConvertScreenBands(const AVFrame& frame, uint8_t* dst, int32_t dstStride,
                                       platform::BandWorkers& workers) {
    if (workers.Bands() != BandCount()) {
        for (const Band& band : m_bands)
            ConvertBand(band, band.screenContext.get(), frame, dst, dstStride);
        return;
    }
    auto job = [&](int i, int) {
        const Band& band = m_bands[size_t(i)];
        ConvertBand(band, band.screenContext.get(), frame, dst, dstStride);
    };
    workers.Run(job);
}
