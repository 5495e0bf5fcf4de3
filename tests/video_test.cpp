// SPDX-License-Identifier: GPL-2.0-or-later
// The video path on recordings made with FFmpeg's encoder: the pictures the engine draws
// into the off-screen surface against FFmpeg's own decoding, the stretch to the picture
// rectangle, widths that are not a multiple of 4, jumps, the decoder set-up's failures,
// rejected payloads, and pictures whose size or format differs from the file header's.

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>

#include "support/EngineDriver.h"
#include "support/Fixtures.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "tools/lib/RawRecording.h"

namespace {

// Rejected payloads make the decoder complain on stderr; that is expected here.
const int kQuietDecoder = (av_log_set_level(AV_LOG_QUIET), 0);

using Bgr = std::vector<uint8_t>;  // packed rows, 3 * width bytes each

struct Difference {
    int max = 0;
    double mean = 0;
};

Difference Compare(const Bgr& a, const Bgr& b) {
    Difference d;
    if (a.size() != b.size() || a.empty()) return {255, 255};
    int64_t sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const int diff = std::abs(int(a[i]) - int(b[i]));
        d.max = std::max(d.max, diff);
        sum += diff;
    }
    d.mean = double(sum) / double(a.size());
    return d;
}

// Both convert 4:2:0 to BGR at the same size with FFmpeg's unscaled converter, so they
// agree (exactly, with FFmpeg 5.1); the margin allows for another build's rounding.
void ExpectSamePicture(const Bgr& drawn, const Bgr& reference, const std::string& what) {
    const Difference d = Compare(drawn, reference);
    EXPECT_LE(d.mean, 0.5) << what;
    EXPECT_LE(d.max, 8) << what;
}

// reference (w x h) scaled to dw x dh by taking the nearest pixel.
Bgr Nearest(const Bgr& reference, int w, int h, int dw, int dh) {
    Bgr out;
    for (int y = 0; y < dh; ++y) {
        const int sy = int((2 * int64_t(y) + 1) * h / (2 * dh));
        for (int x = 0; x < dw; ++x) {
            const int sx = int((2 * int64_t(x) + 1) * w / (2 * dw));
            const uint8_t* p = &reference[(size_t(sy) * w + sx) * 3];
            out.insert(out.end(), p, p + 3);
        }
    }
    return out;
}

std::vector<Bgr> Reference(const fixtures::Recording& rec) {
    auto frames = fixtures::DecodeVideoToBgr(rec.h264Path, rec.width, rec.height);
    EXPECT_TRUE(frames);
    return frames ? *frames : std::vector<Bgr>{};
}

std::vector<tools::AccessUnit> AccessUnits(const std::string& h264Path) {
    const auto bytes = tools::ReadWholeFile(h264Path);
    const auto stream = bytes ? tools::SplitH264(*bytes) : std::nullopt;
    EXPECT_TRUE(stream);
    return stream ? stream->units : std::vector<tools::AccessUnit>{};
}

// An engine with its decoder set up for width x height, fed directly with ShowFrame.
struct DirectVideo {
    FakeWindow window;
    HeadlessCanvas canvas;
    CorePlay engine{window};

    DirectVideo(int width, int height, platform::Rect video)
        : canvas(std::max(width, video.x + video.width), std::max(height, video.y + video.height),
                 video) {
        window.canvas = &canvas;
        engine.m_nWidth = width;
        engine.m_nHeight = height;
        EXPECT_EQ(engine.H264_Init(), 1);
        // As PlayThread describes the converted picture when it starts.
        platform::BitmapInfoHeader& h = engine.m_bmi.bmiHeader;
        h.biSize = 40;
        h.biWidth = width;
        h.biHeight = -height;
        h.biPlanes = 1;
        h.biBitCount = 24;
    }
    ~DirectVideo() { engine.Close(); }
    int Show(const std::vector<uint8_t>& payload) {
        return engine.ShowFrame(payload.data(), int(payload.size()));
    }
};

}  // namespace

// Every picture of a 3 s recording, drawn 1:1, is FFmpeg's decoding of the same frame, and
// the window surface shows the same rectangle.
TEST(Video, DrawnPicturesMatchFfmpegDecoding) {
    const fixtures::Recording* rec = fixtures::MakeRecording();
    ASSERT_TRUE(rec);
    const std::vector<Bgr> reference = Reference(*rec);
    ASSERT_EQ(reference.size(), rec->VideoRecords().size());

    EngineDriver d(rec->path, rec->width, rec->height);
    ASSERT_TRUE(d.Start());
    const platform::Rect all{0, 0, rec->width, rec->height};
    for (size_t k = 0; k < reference.size(); ++k) {
        ASSERT_TRUE(d.ShowNext()) << k;
        ExpectSamePicture(d.canvas.ShownPixels(all), reference[k], "frame " + std::to_string(k));
    }
    d.RunToEnd();
    EXPECT_EQ(d.releases.size(), reference.size());
}

// The whole picture goes to the whole rectangle, each axis scaled on its own, nearest pixel;
// nothing outside the rectangle is touched. The rectangle is read anew for every picture.
TEST(Video, PictureIsStretchedToTheRectangle) {
    const fixtures::Recording* rec = fixtures::MakeRecording();
    ASSERT_TRUE(rec);
    const std::vector<Bgr> reference = Reference(*rec);
    ASSERT_FALSE(reference.empty());

    EngineDriver d(rec->path, 640, 480);
    const platform::Rect wide{10, 20, 500, 150}, tall{0, 0, 100, 470};
    d.canvas.m_rcVideo.Store(wide);
    ASSERT_TRUE(d.Start());
    ASSERT_TRUE(d.ShowNext());
    ExpectSamePicture(d.canvas.ShownPixels(wide),
                      Nearest(reference[0], rec->width, rec->height, wide.width, wide.height),
                      "wide");
    for (const platform::Rect outside :
         {platform::Rect{0, 0, 10, 480}, {510, 0, 130, 480}, {0, 0, 640, 20}, {0, 170, 640, 310}}) {
        const Bgr pixels = d.canvas.ShownPixels(outside);
        EXPECT_TRUE(std::all_of(pixels.begin(), pixels.end(), [](uint8_t v) { return v == 0; }));
    }
    EXPECT_EQ(d.canvas.m_hDC.PixelAt(9, 100), 0u);

    d.canvas.m_rcVideo.Store(tall);
    ASSERT_TRUE(d.ShowNext());
    ExpectSamePicture(d.canvas.ShownPixels(tall),
                      Nearest(reference[1], rec->width, rec->height, tall.width, tall.height),
                      "tall");
}

// Rows of a 318-pixel picture are 956 bytes apart, two more than its pixels: drawn without
// shear.
TEST(Video, WidthNotAMultipleOfFourDrawsWithoutShear) {
    fixtures::RecordingOptions options;
    options.width = 318;
    options.height = 98;
    options.seconds = 1;
    options.audio = false;
    const fixtures::Recording* rec = fixtures::MakeRecording(options);
    ASSERT_TRUE(rec);
    ASSERT_EQ(rec->width, 318);
    const std::vector<Bgr> reference = Reference(*rec);
    ASSERT_GE(reference.size(), 3u);

    EngineDriver d(rec->path, 318, 98);
    ASSERT_TRUE(d.Start());
    for (size_t k = 0; k < 3; ++k) {
        ASSERT_TRUE(d.ShowNext());
        ExpectSamePicture(d.canvas.ShownPixels({0, 0, 318, 98}), reference[k],
                          "frame " + std::to_string(k));
    }
    EXPECT_EQ(platform::Stride24(318), 956);
}

// A jump during playback: the record already read is still shown, then the pictures go on
// from the chosen I-frame (1 s, picture 25), the slider one step past the jump's second.
TEST(Video, JumpContinuesFromTheChosenKeyFrame) {
    const fixtures::Recording* rec = fixtures::MakeRecording();
    ASSERT_TRUE(rec);
    const std::vector<Bgr> reference = Reference(*rec);
    ASSERT_GE(reference.size(), 30u);
    const platform::Rect all{0, 0, rec->width, rec->height};

    EngineDriver d(rec->path, rec->width, rec->height);
    ASSERT_TRUE(d.Start());
    for (int k = 0; k < 5; ++k) ASSERT_TRUE(d.ShowNext());
    {
        std::lock_guard lock(d.engine.m_cs);
        ASSERT_EQ(d.engine.Jump(1), 1);
    }
    EXPECT_EQ(d.engine.m_JumpTimeStamp, 1000);
    ASSERT_TRUE(d.ShowNext());
    ExpectSamePicture(d.canvas.ShownPixels(all), reference[5], "picture read before the jump");
    for (int k = 25; k < 30; ++k) {
        ASSERT_TRUE(d.ShowNext());
        EXPECT_EQ(d.releases.back().timestamp, k * 40);
        ExpectSamePicture(d.canvas.ShownPixels(all), reference[k], "frame " + std::to_string(k));
    }
    d.window.Locked([&] {
        const std::vector<int>& s = d.window.sliderPositions;
        ASSERT_GE(s.size(), 3u);
        EXPECT_EQ(std::vector<int>(s.end() - 2, s.end()), (std::vector<int>{1, 2}));
        EXPECT_EQ(d.window.curTimeTexts.back(), "00:00:01");
    });
}

// A file header of width 0: the converter cannot be made, the user sees "H264_Init::5" and
// Play fails; what the earlier steps made stays until Close.
TEST(Video, WidthZeroFailsTheDecoderSetUpAtStepFive) {
    TempDir dir;
    LogCapture log;
    tools::RawRecording raw;
    raw.Header(0, 0, 240, 8000 << 16).Record(format::kVideoTag, 10, 0);
    ASSERT_TRUE(raw.WriteTo(dir.File("zero.264")));
    FakeWindow window;
    CorePlay engine(window);
    engine.m_strFileName = dir.File("zero.264");
    EXPECT_EQ(engine.Play(), 0);
    window.Locked([&] {
        ASSERT_EQ(window.boxes.size(), 1u);
        EXPECT_EQ(window.boxes[0].text, "H264_Init::5");
        EXPECT_EQ(window.boxes[0].caption, "");
        EXPECT_TRUE(window.boxes[0].withoutCaption) << "the system's default caption";
        EXPECT_FALSE(window.boxes[0].systemModal);
    });
    EXPECT_EQ(log.Count("m_pCodecCtx->height=240\n"), 1);
    EXPECT_NE(engine.m_pCodecCtx, nullptr);
    EXPECT_NE(engine.m_pFrame, nullptr);
    EXPECT_EQ(engine.m_pSwsCtx, nullptr);
    EXPECT_EQ(engine.m_pRGBBuffer, nullptr);
    EXPECT_FALSE(engine.m_hWaitPlayThread.Started());
    engine.Close();
    EXPECT_EQ(engine.m_pCodecCtx, nullptr);
    EXPECT_EQ(engine.m_pFrame, nullptr);
    EXPECT_NE(engine.m_pCodec, nullptr);  // the library's descriptor is not released
}

// Sizes the library cannot hold are refused at the same step, before any allocation.
TEST(Video, AbsurdPictureSizesFailAtStepFive) {
    for (const auto& [w, h] : {std::pair{-320, 240}, {320, 0}, {1 << 30, 1 << 30}}) {
        FakeWindow window;
        CorePlay engine(window);
        engine.m_nWidth = w;
        engine.m_nHeight = h;
        EXPECT_EQ(engine.H264_Init(), 0);
        window.Locked([&] {
            ASSERT_EQ(window.boxes.size(), 1u);
            EXPECT_EQ(window.boxes[0].text, "H264_Init::5");
        });
        engine.Close();
    }
}

// Payloads the decoder rejects or cannot use draw nothing, return 1 and leave a requested
// snapshot pending; decoding goes on with the next picture.
TEST(Video, RejectedPayloadDrawsNothing) {
    const fixtures::Recording* rec = fixtures::MakeRecording();
    ASSERT_TRUE(rec);
    const std::vector<tools::AccessUnit> units = AccessUnits(rec->h264Path);
    ASSERT_GE(units.size(), 3u);
    DirectVideo v(rec->width, rec->height, {0, 0, rec->width, rec->height});
    const platform::Rect all{0, 0, rec->width, rec->height};
    ASSERT_EQ(v.Show(units[0].data), 1);
    const Bgr drawn = v.canvas.ShownPixels(all);

    std::mt19937 random(7);
    std::vector<uint8_t> noise(3000);
    for (uint8_t& b : noise) b = uint8_t(random());
    std::vector<uint8_t> badSlice = {0, 0, 0, 1, 0x65};  // an IDR slice header of noise
    badSlice.insert(badSlice.end(), noise.begin(), noise.begin() + 200);
    const std::vector<uint8_t> badPps = {0, 0, 0, 1, 0x68, 0xFF, 0xFF, 0xFF};
    v.canvas.m_hDC.Fill(all, 1, 2, 3);
    v.engine.m_bSnapshot = 1;
    for (const auto& payload : {noise, badSlice, badPps, std::vector<uint8_t>{0}}) {
        EXPECT_EQ(v.Show(payload), 1);
        const Bgr now = v.canvas.ShownPixels(all);
        EXPECT_TRUE(std::all_of(now.begin(), now.end(),
                                [i = 0](uint8_t b) mutable { return b == 1 + (i++ % 3); }));
    }
    EXPECT_EQ(v.engine.ShowFrame(nullptr, 5), 1);
    EXPECT_EQ(v.engine.ShowFrame(units[1].data.data(), 0), 1);
    EXPECT_EQ(v.engine.m_bSnapshot, 1);
    v.engine.m_bSnapshot = 0;

    ASSERT_EQ(v.Show(units[0].data), 1);  // an I-frame decodes as before
    EXPECT_EQ(Compare(v.canvas.ShownPixels(all), drawn).max, 0);
}

// A stream whose pictures are smaller than the file header says: the converter is made for
// the pictures and scales them to the header's size, once, not per picture.
TEST(Video, PicturesOfAnotherSizeAreConvertedToTheHeaderSize) {
    fixtures::RecordingOptions options;
    options.width = 160;
    options.height = 120;
    options.seconds = 0.4;
    options.audio = false;
    const fixtures::Recording* rec = fixtures::MakeRecording(options);
    ASSERT_TRUE(rec);
    const std::vector<Bgr> reference = Reference(*rec);
    const std::vector<tools::AccessUnit> units = AccessUnits(rec->h264Path);
    ASSERT_EQ(units.size(), reference.size());

    DirectVideo v(320, 240, {0, 0, 320, 240});
    const SwsContext* converter = nullptr;
    for (size_t k = 0; k < units.size(); ++k) {
        ASSERT_EQ(v.Show(units[k].data), 1);
        if (k == 0) converter = v.engine.m_pSwsCtx.get();
        EXPECT_EQ(v.engine.m_pSwsCtx.get(), converter);
        // Bilinear up-scaling against nearest: alike on the whole, apart at edges.
        const Difference d = Compare(v.canvas.ShownPixels({0, 0, 320, 240}),
                                     Nearest(reference[k], 160, 120, 320, 240));
        EXPECT_LE(d.mean, 6.0) << k;
    }
    EXPECT_EQ(v.engine.m_SwsSource.width, 160);
}

// Full-range pictures (yuvj420p, common in cameras) are converted with their own range and
// keep their converter from picture to picture.
TEST(Video, FullRangePicturesKeepTheirConverter) {
    const std::string path = fixtures::ProcessTempDir() + "/fullrange.h264";
    ASSERT_EQ(fixtures::RunProgram({"ffmpeg",  "-nostdin", "-loglevel",
                                    "error",   "-y",       "-f",
                                    "lavfi",   "-i",       "testsrc2=size=160x120:rate=25",
                                    "-t",      "0.4",      "-c:v",
                                    "libx264", "-pix_fmt", "yuvj420p",
                                    "-bf",     "0",        "-f",
                                    "h264",    path}),
              0);
    const auto reference = fixtures::DecodeVideoToBgr(path, 160, 120);
    ASSERT_TRUE(reference);
    const std::vector<tools::AccessUnit> units = AccessUnits(path);
    ASSERT_EQ(units.size(), reference->size());

    DirectVideo v(160, 120, {0, 0, 160, 120});
    const SwsContext* converter = nullptr;
    for (size_t k = 0; k < units.size(); ++k) {
        ASSERT_EQ(v.Show(units[k].data), 1);
        if (k == 0) converter = v.engine.m_pSwsCtx.get();
        EXPECT_EQ(v.engine.m_pSwsCtx.get(), converter);
        ExpectSamePicture(v.canvas.ShownPixels({0, 0, 160, 120}), (*reference)[k],
                          "frame " + std::to_string(k));
    }
}

// The picture on the window surface is the snapshot's BGR24 picture (the recording's size)
// scaled by nearest pixel, within 2 per channel: the screen has a conversion of its own.
// Only the rectangle is written, whatever its place, size and width.
TEST(Video, ShownPictureIsTheConvertedPictureStretched) {
    fixtures::RecordingOptions options;
    options.width = 318;  // not a whole number of the converter's blocks
    options.height = 240;
    options.seconds = 0.2;
    options.audio = false;
    const fixtures::Recording* rec = fixtures::MakeRecording(options);
    ASSERT_TRUE(rec);
    const std::vector<tools::AccessUnit> units = AccessUnits(rec->h264Path);
    ASSERT_FALSE(units.empty());
    struct Case {
        const char* what;
        platform::Rect video;
    };
    const Case cases[] = {{"1:1", {0, 0, 318, 240}},
                          {"1:1 inside", {7, 5, 318, 240}},
                          {"smaller", {3, 2, 211, 160}},
                          {"larger", {1, 9, 641, 333}},
                          {"narrow and tall", {30, 0, 50, 400}}};
    for (const Case& c : cases) {
        DirectVideo v(rec->width, rec->height, c.video);
        const platform::Rect all{0, 0, v.canvas.m_hDC.Width(), v.canvas.m_hDC.Height()};
        v.canvas.m_hDC.Fill(all, 1, 2, 3);
        for (size_t k = 0; k < 3 && k < units.size(); ++k) {
            v.engine.m_bSnapshot = 1;  // refused without an application directory, but converted
            v.Show(units[k].data);     // 0: the snapshot was refused
        }
        if (std::thread::hardware_concurrency() > 1) {
            EXPECT_TRUE(v.engine.m_Bands.Ready()) << c.what;
        }
        Bgr converted;
        for (int y = 0; y < rec->height; ++y) {
            const uint8_t* row =
                v.engine.m_pFrameRGB->data[0] + size_t(y) * v.engine.m_pFrameRGB->linesize[0];
            converted.insert(converted.end(), row, row + 3 * rec->width);
        }
        const Difference d =
            Compare(v.canvas.ShownPixels(c.video),
                    Nearest(converted, rec->width, rec->height, c.video.width, c.video.height));
        EXPECT_LE(d.max, 2) << c.what;
        const Bgr shown = v.canvas.ShownPixels(all);
        for (int y = 0; y < all.height; ++y) {
            for (int x = 0; x < all.width; ++x) {
                const bool inside = x >= c.video.x && x < c.video.x + c.video.width &&
                                    y >= c.video.y && y < c.video.y + c.video.height;
                if (inside) continue;
                const uint8_t* p = &shown[(size_t(y) * all.width + x) * 3];
                ASSERT_TRUE(p[0] == 1 && p[1] == 2 && p[2] == 3)
                    << c.what << ": written outside at " << x << "," << y;
            }
        }
    }
}

namespace {

// The picture on screen is that of the record released last (the reader waits with the
// next one).
void ExpectLatestReleasedPictureShown(EngineDriver& d, const std::vector<Bgr>& reference,
                                      const fixtures::Recording& rec, const std::string& what) {
    ASSERT_FALSE(d.releases.empty()) << what;
    const size_t k = size_t(d.releases.back().timestamp / 40);
    ASSERT_LT(k, reference.size()) << what;
    ExpectSamePicture(d.canvas.ShownPixels({0, 0, rec.width, rec.height}), reference[k],
                      what + ", picture " + std::to_string(k));
}

}  // namespace

// With the decoder's frame threads a picture comes out records after its own: each one
// shown is still the picture of the record just released, in order, at every speed, and
// the last pictures come out at the end of the records.
TEST(Video, FrameThreadsShowEachRecordsOwnPictureAtItsRelease) {
    const fixtures::Recording* rec = fixtures::MakeRecording(fixtures::SmallSilentRecording(2));
    ASSERT_TRUE(rec);
    const std::vector<Bgr> reference = Reference(*rec);
    ASSERT_EQ(reference.size(), rec->VideoRecords().size());
    for (const int threads : {1, 2, 4}) {
        for (const int speed : {1, 5}) {
            const std::string what =
                std::to_string(threads) + " threads, speed " + std::to_string(speed);
            SCOPED_TRACE(what);
            EngineDriver d(rec->path, rec->width, rec->height);
            d.engine.m_nDecodeThreads = threads;
            d.engine.m_SpeedFlag = speed;
            ASSERT_TRUE(d.Start());
            EXPECT_EQ(d.engine.m_pCodecCtx->thread_count, threads);
            while (d.ShowNext()) {
                if (d.ReaderEnded()) break;
                ExpectLatestReleasedPictureShown(d, reference, *rec, what);
            }
            d.RunToEnd();
            ASSERT_TRUE(d.ReaderEnded());
            EXPECT_EQ(d.releases.size(), reference.size());
            EXPECT_EQ(d.engine.m_pCodecCtx->frame_number, int(reference.size()));
            ExpectSamePicture(d.canvas.ShownPixels({0, 0, rec->width, rec->height}),
                              reference.back(), what + ", the last picture");
        }
    }
}

// Left to choose, the engine decodes with one thread while that keeps up and with frame
// threads above a speed's pixel rate, changing at key frames: through a change up and one
// down, every picture shown is still its own record's, none is lost, and the last comes
// out at the end.
TEST(Video, DecoderThreadsFollowTheSpeedAtKeyFrames) {
    const fixtures::Recording* rec = fixtures::MakeRecording(fixtures::SmallSilentRecording(4));
    ASSERT_TRUE(rec);
    const std::vector<Bgr> reference = Reference(*rec);
    EngineDriver d(rec->path, rec->width, rec->height);
    d.engine.m_nDecodeThreads = 4;
    d.engine.m_bAdaptDecodeThreads = true;
    d.engine.m_nOneThreadPixels = int64_t{rec->width} * rec->height;  // one thread at 1x only
    ASSERT_TRUE(d.Start());
    EXPECT_EQ(d.engine.m_pCodecCtx->thread_count, 1);
    // (Speed, pictures shown at it): each stretch passes a key frame (one a second).
    struct Stretch {
        int speed, pictures, threads;
    };
    for (const Stretch s : {Stretch{1, 10, 1}, Stretch{5, 30, 4}, Stretch{1, 30, 1}}) {
        const std::string what = "speed " + std::to_string(s.speed);
        SCOPED_TRACE(what);
        d.engine.m_SpeedFlag = s.speed;
        for (int k = 0; k < s.pictures; ++k) {
            ASSERT_TRUE(d.ShowNext());
            ExpectLatestReleasedPictureShown(d, reference, *rec, what);
        }
        EXPECT_EQ(d.engine.m_pCodecCtx->thread_count, s.threads);
    }
    d.RunToEnd();
    ASSERT_TRUE(d.ReaderEnded());
    EXPECT_EQ(d.releases.size(), reference.size());
    ExpectSamePicture(d.canvas.ShownPixels({0, 0, rec->width, rec->height}), reference.back(),
                      "the last picture");
}

// A jump forward or back while the decoder holds pictures of the records after the one
// being shown: that one is still shown, then from the chosen I-frame on every picture is
// its own record's, never one held from before the jump.
TEST(Video, JumpDropsWhatTheDecoderHolds) {
    const fixtures::Recording* rec = fixtures::MakeRecording(fixtures::SmallSilentRecording(4));
    ASSERT_TRUE(rec);
    const std::vector<Bgr> reference = Reference(*rec);
    ASSERT_GE(reference.size(), 75u);
    struct Case {
        int shownBefore;  // pictures shown before the jump
        int targetSec;
    };
    for (const int threads : {1, 2, 4}) {
        for (const Case c : {Case{5, 2}, Case{60, 0}, Case{30, 1}}) {
            const std::string what = std::to_string(threads) + " threads, after " +
                                     std::to_string(c.shownBefore) + " to " +
                                     std::to_string(c.targetSec) + " s";
            SCOPED_TRACE(what);
            EngineDriver d(rec->path, rec->width, rec->height);
            d.engine.m_nDecodeThreads = threads;
            ASSERT_TRUE(d.Start());
            for (int k = 0; k < c.shownBefore; ++k) ASSERT_TRUE(d.ShowNext());
            {
                std::lock_guard lock(d.engine.m_cs);
                ASSERT_EQ(d.engine.Jump(c.targetSec), 1);
            }
            ASSERT_TRUE(d.ShowNext());
            EXPECT_EQ(d.releases.back().timestamp, c.shownBefore * 40);
            ExpectLatestReleasedPictureShown(d, reference, *rec, what + ", the record read before");
            for (int k = 0; k < 8; ++k) {
                ASSERT_TRUE(d.ShowNext());
                EXPECT_EQ(d.releases.back().timestamp, c.targetSec * 1000 + k * 40);
                ExpectLatestReleasedPictureShown(d, reference, *rec, what);
            }
        }
    }
}
