// SPDX-License-Identifier: GPL-2.0-or-later
// The display path (decode, convert, stretch, copy) makes no allocation of its own per
// picture: operator new is counted on the presenting thread while pictures are shown.
// (FFmpeg's own buffers come from its allocator and pools, which this does not see.)

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdlib>
#include <new>

#include "engine/CorePlay.h"
#include "support/EngineDriver.h"
#include "support/Fixtures.h"
#include "support/counting/CountedNew.h"

// With and without the decoder's frame threads (with them the last pictures come out of
// the decoder's drain), and zoomed, nearest and smooth.
TEST(VideoAllocations, ShowingPicturesAllocatesNothing) {
    const fixtures::Recording* rec = fixtures::MakeRecording();
    ASSERT_TRUE(rec);
    const auto bytes = tools::ReadWholeFile(rec->h264Path);
    ASSERT_TRUE(bytes);
    const auto stream = tools::SplitH264(*bytes);
    ASSERT_TRUE(stream);
    ASSERT_GE(stream->units.size(), 30u);

    // Whole, and zoomed into a part by nearest pixel and by the smooth scaler.
    const struct {
        int threads;
        platform::Rect part;
        bool smooth;
    } cases[] = {{1, {}, false},
                 {3, {}, false},
                 {1, {40, 30, 113, 64}, false},
                 {1, {40, 31, 113, 64}, true},
                 {1, {}, true}};
    for (const auto& c : cases) {
        const int threads = c.threads;
        SCOPED_TRACE(testing::Message()
                     << threads << " threads, part " << c.part.x << "," << c.part.y << " "
                     << c.part.width << "x" << c.part.height << (c.smooth ? " smooth" : ""));
        FakeWindow window;
        // A canvas larger than the picture, so that the stretch scales.
        HeadlessCanvas canvas(640, 480, {3, 5, 601, 443});
        canvas.m_rcSource.Store(c.part);
        canvas.m_bSmooth = c.smooth;
        window.canvas = &canvas;
        CorePlay engine(window);
        engine.m_nWidth = rec->width;
        engine.m_nHeight = rec->height;
        engine.m_nDecodeThreads = threads;
        ASSERT_EQ(engine.H264_Init(), 1);
        engine.m_bmi.bmiHeader = {40, rec->width, -rec->height, 1, 24, 0, 0, 3000, 3000, 0, 0};

        const auto show = [&](const tools::AccessUnit& unit) {
            return engine.ShowFrame(unit.data.data(), int(unit.data.size()));
        };
        // The first pictures set up the decoder's pools and the converter.
        constexpr size_t kWarmUp = 8;
        for (size_t k = 0; k < kWarmUp; ++k) ASSERT_EQ(show(stream->units[k]), 1);
        counted::CountNewOnThisThread(true);
        for (size_t k = kWarmUp; k < stream->units.size(); ++k) show(stream->units[k]);
        engine.ShowHeldFrames();
        counted::CountNewOnThisThread(false);
        EXPECT_EQ(counted::NewCallsOnThisThread(), 0);
        EXPECT_NE(canvas.m_hDC.PixelAt(300, 200), 0u);  // pictures were drawn
        EXPECT_EQ(engine.m_pCodecCtx->frame_number, int(stream->units.size()));
        engine.Close();
    }
}
