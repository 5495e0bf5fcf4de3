// SPDX-License-Identifier: GPL-2.0-or-later
// Work in bands on several threads: converting gives the very bytes one converter gives for
// the whole picture (at widths that do and do not fill the converter's blocks), and so does
// stretching.

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "engine/BandConverter.h"
#include "platform/BandWorkers.h"
#include "platform/Surface.h"

namespace {

// Deleter for unique_ptr. av_frame_free takes the address of a pointer and nulls it, so it is
// given this function's own copy; the frame's buffers are released along with it.
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};

// A frame of random bytes, seeded from its size, so every run sees the same picture: 320x240 is
// seeded with 320 * 31 + 240 = 10160. The caller owns the frame.
std::unique_ptr<AVFrame, FrameFree> NoiseFrame(int width, int height, AVPixelFormat format) {
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    frame->width = width;
    frame->height = height;
    frame->format = format;
    // Alignment 0 leaves the row alignment to FFmpeg, so linesize can be larger than the row's
    // pixels; the loop below therefore runs over linesize, padding included.
    EXPECT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
    std::mt19937 random(width * 31 + height);
    for (int p = 0; p < 3; ++p) {
        const int rows = p == 0 ? height : (height + 1) / 2;
        for (int i = 0; i < frame->linesize[p] * rows; ++i) frame->data[p][i] = uint8_t(random());
    }
    return frame;
}

// Rows with room for the converter's blocks, as the display's buffer has.
constexpr int kStrideRoom = 128;

// The reference for the banded result: one swscale context takes the whole picture in a single
// call, same size in and out. Its scaler flag has to be the one the tests pass to Build, or the
// bytes could differ for reasons that have nothing to do with bands.
std::vector<uint8_t> ConvertWhole(const AVFrame& frame, int stride) {
    SwsContext* context = sws_getContext(frame.width, frame.height, AVPixelFormat(frame.format),
                                         frame.width, frame.height, AV_PIX_FMT_BGR24,
                                         SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
    // The 256 spare bytes lie behind the last row, where a block written past the row's end has no
    // following row to land in.
    std::vector<uint8_t> out(size_t(stride) * frame.height + 256);
    uint8_t* const dst[4] = {out.data()};
    const int dstStride[4] = {stride};
    sws_scale(context, frame.data, frame.linesize, 0, frame.height, dst, dstStride);
    sws_freeContext(context);
    return out;
}

TEST(BandConverter, BandsGiveTheWholePicturesBytes) {
    // The sizes cover even and awkward splits: 240 rows in 4 bands is 60 each, while 98 in 2 would
    // be 49 each, an odd number, although a 4:2:0 chroma row serves two picture rows.
    const struct {
        int width, height, bands;
        AVPixelFormat format;
    } cases[] = {
        {320, 240, 4, AV_PIX_FMT_YUV420P}, {854, 480, 3, AV_PIX_FMT_YUV420P},
        {318, 98, 2, AV_PIX_FMT_YUV420P},  {1920, 1080, 4, AV_PIX_FMT_YUVJ420P},
        {640, 360, 4, AV_PIX_FMT_YUV422P},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " in " << c.bands);
        const auto frame = NoiseFrame(c.width, c.height, c.format);
        // For a width of 320 this is 960 bytes of pixels and 128 of room, 1088 in all.
        const int stride = 3 * c.width + kStrideRoom;
        const std::vector<uint8_t> whole = ConvertWhole(*frame, stride);
        platform::BandWorkers workers;
        ASSERT_TRUE(workers.Start(c.bands));
        BandConverter bands;
        ASSERT_TRUE(bands.Build(c.width, c.height, c.format, SWS_FAST_BILINEAR, c.bands));
        std::vector<uint8_t> banded(whole.size());
        for (int repeat = 0; repeat < 3; ++repeat) {  // the workers serve picture after picture
            bands.Convert(*frame, banded.data(), stride, workers);
            for (int y = 0; y < c.height; ++y) {
                const size_t row = size_t(y) * stride;
                // Only the 3 * width pixel bytes of a row are compared. What a converter leaves in
                // the room behind them may depend on its blocks and is no part of the picture.
                ASSERT_TRUE(std::equal(whole.begin() + row, whole.begin() + row + 3 * c.width,
                                       banded.begin() + row))
                    << "row " << y;
            }
        }
    }
}

// Converted straight into a part of a wider picture (a window's pixels), the bands write
// the screen picture's very bytes there and not one byte before, after or between its rows;
// widths the converter's blocks do not fill are refused.
TEST(BandConverter, ConvertsIntoPlaceWithoutTouchingAnythingElse) {
    const struct {
        int width, height, bands;
        AVPixelFormat format;
        bool whole;
    } cases[] = {
        {320, 240, 4, AV_PIX_FMT_YUV420P, true},    {1280, 720, 4, AV_PIX_FMT_YUV420P, true},
        {1920, 1080, 3, AV_PIX_FMT_YUVJ420P, true}, {640, 360, 2, AV_PIX_FMT_YUV422P, true},
        {318, 98, 2, AV_PIX_FMT_YUV420P, false},
    };
    // The inset makes a slip visible on every side. At 320x240 the outer picture is 347 pixels
    // wide, its stride 1388 bytes, and the first converted pixel is number 2 * 347 + 3 = 697.
    constexpr int kLeft = 3, kTop = 2, kMargin = 24;  // pixels of the wider picture around it
    constexpr uint32_t kUntouched = 0xA5A5A5A5u;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " in " << c.bands);
        const auto frame = NoiseFrame(c.width, c.height, c.format);
        platform::BandWorkers workers;
        ASSERT_TRUE(workers.Start(c.bands));
        BandConverter bands;
        ASSERT_TRUE(bands.Build(c.width, c.height, c.format, SWS_FAST_BILINEAR, c.bands));
        EXPECT_EQ(bands.ConvertsWholeRows(), c.whole);
        if (!c.whole) continue;
        // Fills the converter's own screen picture, which the loop below reads through
        // ScreenPixels as the expected result, so it has to run before the comparison.
        bands.ConvertForScreen(*frame, workers);
        const int outerWidth = kLeft + c.width + kMargin, outerHeight = kTop + c.height + kMargin;
        std::vector<uint32_t> outer(size_t(outerWidth) * outerHeight, kUntouched);
        const int32_t stride = outerWidth * 4;
        auto* first = reinterpret_cast<uint8_t*>(&outer[size_t(kTop) * outerWidth + kLeft]);
        for (int repeat = 0; repeat < 2; ++repeat)
            bands.ConvertForScreenInto(*frame, first, stride, workers);
        // Differences are counted and checked once at the end, so a broken conversion gives two
        // totals and not a failure for each pixel.
        int wrong = 0, touched = 0;
        for (int y = 0; y < outerHeight; ++y) {
            for (int x = 0; x < outerWidth; ++x) {
                const uint32_t got = outer[size_t(y) * outerWidth + x];
                const int px = x - kLeft, py = y - kTop;
                // Outside the converted rectangle each pixel must still hold the fill value; this
                // takes in the strips to the left and right, between one row and the next.
                if (px < 0 || py < 0 || px >= c.width || py >= c.height) {
                    touched += got != kUntouched;
                    continue;
                }
                uint32_t want;
                // Copied out as four bytes, which needs neither alignment nor a cast of the byte
                // pointer to uint32_t.
                std::memcpy(&want,
                            bands.ScreenPixels() + int64_t{py} * bands.ScreenStride() + px * 4, 4);
                wrong += got != want;
            }
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(touched, 0);
    }
}

// Each of the first four builds breaks one condition: 48 rows for 4 bands, a single band, a packed
// RGB source, a width of zero. The same object must then still accept a good build, and Reset must
// take it back to not ready.
TEST(BandConverter, RefusesWhatItCannotSplit) {
    BandConverter bands;
    EXPECT_FALSE(bands.Build(320, 48, AV_PIX_FMT_YUV420P, SWS_FAST_BILINEAR, 4)) << "too few rows";
    EXPECT_FALSE(bands.Build(320, 240, AV_PIX_FMT_YUV420P, SWS_FAST_BILINEAR, 1));
    EXPECT_FALSE(bands.Build(320, 240, AV_PIX_FMT_RGB24, SWS_FAST_BILINEAR, 4)) << "not YUV";
    EXPECT_FALSE(bands.Build(0, 240, AV_PIX_FMT_YUV420P, SWS_FAST_BILINEAR, 4));
    EXPECT_FALSE(bands.Ready());
    EXPECT_TRUE(bands.Build(320, 240, AV_PIX_FMT_YUV420P, SWS_FAST_BILINEAR, 4));
    EXPECT_TRUE(bands.Ready());
    bands.Reset();
    EXPECT_FALSE(bands.Ready());
}

TEST(BandWorkers, EveryBandRunsOncePerJob) {
    for (const int count : {1, 2, 4}) {
        platform::BandWorkers workers;
        ASSERT_TRUE(workers.Start(count));
        EXPECT_EQ(workers.Bands(), count);
        if (count > 1) {
            EXPECT_FALSE(workers.Start(count)) << "already running";
        }
        // One counter per band, without a lock: a band touches only its own element. This relies
        // on Run returning only when all bands are done, as does the lambda, which is gone at the
        // end of each pass.
        std::vector<int> runs(size_t(count), 0);
        for (int job = 0; job < 50; ++job) {
            auto work = [&](int band, int bands) {
                EXPECT_EQ(bands, count);
                ++runs[size_t(band)];
            };
            workers.Run(work);
        }
        EXPECT_EQ(runs, std::vector<int>(size_t(count), 50));
        workers.Stop();
        // Stopped workers count as one band, the same as a start with one.
        EXPECT_EQ(workers.Bands(), 1);
    }
}

TEST(BandWorkers, BandedStretchDrawsWhatOneThreadDraws) {
    const int width = 318, height = 98;
    std::vector<uint8_t> bits(size_t(platform::Stride24(width)) * height);
    std::mt19937 random(7);
    for (uint8_t& b : bits) b = uint8_t(random());
    platform::BitmapInfo info{};
    // A 40-byte header for one plane of 24-bit pixels; the negative height means the rows run from
    // the top down.
    info.bmiHeader = {40, width, -height, 1, 24, 0, 0, 3000, 3000, 0, 0};
    platform::BandWorkers workers;
    ASSERT_TRUE(workers.Start(3));
    // An enlargement over the whole surface, a reduction at an offset, and a target that begins
    // above and left of the surface and so must be clipped. 61 rows do not divide by 3 bands, nor
    // do the 88 of the last target's 97 that are visible.
    for (const platform::Rect& dst : {platform::Rect{0, 0, 640, 360}, platform::Rect{3, 5, 200, 61},
                                      platform::Rect{-7, -9, 320, 97}}) {
        platform::MemorySurface one, banded;
        ASSERT_TRUE(one.Create(640, 360));
        ASSERT_TRUE(banded.Create(640, 360));
        const int rows = one.StretchFrom(info, bits.data(), {0, 0, width, height}, dst);
        EXPECT_EQ(banded.StretchFrom(info, bits.data(), {0, 0, width, height}, dst, 0, &workers),
                  rows);
        // The whole surface is compared, not just the target, so a band drawing outside its place
        // is caught too.
        EXPECT_TRUE(std::equal(one.Pixels(), one.Pixels() + one.Stride() * 360, banded.Pixels()))
            << dst.x << "," << dst.y << " " << dst.width << "x" << dst.height;
    }
}

}  // namespace
