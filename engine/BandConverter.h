// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Converts decoded pictures at their own size in horizontal bands, one band per worker of a
// platform::BandWorkers, so that the conversion of a large picture takes a fraction of a
// frame's time: to packed BGR24 into the caller's buffer, and to 32-bit BGRA (the window
// surface's pixels) into a picture of its own, made once per Build.
//
// Thread rules: Build, Reset and Convert are called by the workers' owner thread; the
// workers touch the picture and the destination only inside Convert. Nothing is allocated
// per picture.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/BandWorkers.h"

struct AVFrame;
struct SwsContext;

class BandConverter {
public:
    // Prepares for width x height pictures of a planar YUV format in the given number of
    // bands. False, leaving the converter unusable, when the picture is too small to split,
    // the format is not planar YUV, fewer than two bands are asked for or a band's
    // converter cannot be made.
    bool Build(int width, int height, int format, int swsFlags, int bands);
    void Reset();
    bool Ready() const { return !m_bands.empty(); }
    int BandCount() const { return int(m_bands.size()); }
    // Converts a picture of the size and format given to Build into dst, rows dstStride
    // bytes apart (room for the converter's whole blocks, as the caller's buffer has).
    // workers must run BandCount() bands.
    void Convert(const AVFrame& frame, uint8_t* dst, int dstStride, platform::BandWorkers& workers);
    // Converts a picture of the size and format given to Build into the screen picture.
    void ConvertForScreen(const AVFrame& frame, platform::BandWorkers& workers);
    // Whether ConvertForScreenInto writes each row's own pixels and not a byte after them:
    // the converter's vector code writes whole blocks of pixels, so only at widths it fills.
    bool ConvertsWholeRows() const;
    // Converts a picture of the size and format given to Build to BGRA pixels at dst, rows
    // dstStride bytes apart (a part of someone else's pixels, such as a window's). Only
    // when ConvertsWholeRows(): nothing beyond the picture's pixels is written.
    void ConvertForScreenInto(const AVFrame& frame, uint8_t* dst, int32_t dstStride,
                              platform::BandWorkers& workers);
    // The screen picture: the Build size in BGRA pixels, ScreenStride() bytes apart; owned
    // here, valid until the next Build or Reset.
    const uint8_t* ScreenPixels() const { return m_screen.get(); }
    int32_t ScreenStride() const { return m_screenStride; }

private:
    struct SwsDeleter {
        void operator()(SwsContext* context) const;
    };
    struct Band {
        int firstRow = 0, rows = 0;
        std::unique_ptr<SwsContext, SwsDeleter> context;        // to BGR24
        std::unique_ptr<SwsContext, SwsDeleter> screenContext;  // to BGRA
    };

    void ConvertBand(const Band& band, SwsContext* context, const AVFrame& frame, uint8_t* dst,
                     int dstStride) const;
    void ConvertScreenBands(const AVFrame& frame, uint8_t* dst, int32_t dstStride,
                            platform::BandWorkers& workers);

    std::vector<Band> m_bands;
    int m_chromaShift = 0;  // log2 of the chroma planes' vertical subsampling
    int m_width = 0;
    std::unique_ptr<uint8_t[]> m_screen;
    int32_t m_screenStride = 0;
};
