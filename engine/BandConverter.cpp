#include "engine/BandConverter.h"

#include <algorithm>
#include <system_error>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

// Bands thinner than this are not worth a thread's hand-over.
constexpr int kMinBandRows = 32;

}  // namespace

void BandConverter::SwsDeleter::operator()(SwsContext* context) const {
    sws_freeContext(context);
}

bool BandConverter::Build(int width, int height, int format, int swsFlags, int bands) {
    Reset();
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
    if (!desc || !(desc->flags & AV_PIX_FMT_FLAG_PLANAR) || (desc->flags & AV_PIX_FMT_FLAG_RGB) ||
        desc->nb_components < 3 || bands < 2 || width <= 0)
        return false;
    bands = std::min(bands, height / kMinBandRows);
    if (bands < 2) return false;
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
        band.context.reset(sws_getContext(width, band.rows, static_cast<AVPixelFormat>(format),
                                          width, band.rows, AV_PIX_FMT_BGR24, swsFlags, nullptr,
                                          nullptr, nullptr));
        if (!band.context) {
            Reset();
            return false;
        }
        m_bands.push_back(std::move(band));
    }
    m_stop = false;
    try {
        for (size_t i = 1; i < m_bands.size(); ++i)
            m_workers.emplace_back(&BandConverter::WorkerLoop, this, i);
    } catch (const std::system_error&) {
        Reset();
        return false;
    }
    return true;
}

void BandConverter::Reset() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_jobReady.notify_all();
    for (std::thread& worker : m_workers) worker.join();
    m_workers.clear();
    m_bands.clear();
}

void BandConverter::ConvertBand(const Band& band) const {
    const uint8_t* planes[4] = {};
    int strides[4] = {};
    for (int p = 0; p < 4 && m_frame->data[p]; ++p) {
        // Planes 1 and 2 carry chroma; plane 0 luma and plane 3 alpha are full height.
        const int row = (p == 1 || p == 2) ? band.firstRow >> m_chromaShift : band.firstRow;
        planes[p] = m_frame->data[p] + int64_t{row} * m_frame->linesize[p];
        strides[p] = m_frame->linesize[p];
    }
    uint8_t* const out[4] = {m_dst + int64_t{band.firstRow} * m_dstStride};
    const int outStrides[4] = {m_dstStride};
    sws_scale(band.context.get(), planes, strides, 0, band.rows, out, outStrides);
}

void BandConverter::WorkerLoop(size_t bandIndex) {
    uint64_t seen = 0;
    while (true) {
        {
            std::unique_lock lock(m_mutex);
            m_jobReady.wait(lock, [&] { return m_stop || m_generation != seen; });
            if (m_stop) return;
            seen = m_generation;
        }
        ConvertBand(m_bands[bandIndex]);
        {
            std::lock_guard lock(m_mutex);
            --m_pending;
        }
        m_jobDone.notify_one();
    }
}

void BandConverter::Convert(const AVFrame& frame, uint8_t* dst, int dstStride) {
    {
        std::lock_guard lock(m_mutex);
        m_frame = &frame;
        m_dst = dst;
        m_dstStride = dstStride;
        m_pending = m_workers.size();
        ++m_generation;
    }
    m_jobReady.notify_all();
    ConvertBand(m_bands[0]);
    std::unique_lock lock(m_mutex);
    m_jobDone.wait(lock, [&] { return m_pending == 0; });
}
