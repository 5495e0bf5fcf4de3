// SPDX-License-Identifier: GPL-2.0-or-later
// The recording writer and the test fixtures made with it.

#include <gtest/gtest.h>

#include "support/Fixtures.h"
#include "tools/lib/RecordingWriter.h"

namespace {

TEST(Writer, RecordingFromEncoderStreams) {
    fixtures::RecordingOptions options;
    options.gop = 10;
    const fixtures::Recording* rec = fixtures::MakeRecording(options);
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->width, 320);
    EXPECT_EQ(rec->height, 240);

    const auto video = rec->VideoRecords();
    ASSERT_EQ(video.size(), 75u);
    for (size_t i = 0; i < video.size(); ++i) {
        EXPECT_EQ(video[i].nTimestamp, int32_t(i * 40)) << i;
        EXPECT_EQ(video[i].bKeyFrame, i % 10 == 0) << i;
    }
    EXPECT_FALSE(rec->AudioRecords().empty());
    for (size_t i = 1; i < rec->records.size(); ++i)
        EXPECT_LE(rec->records[i - 1].nTimestamp, rec->records[i].nTimestamp) << i;
    EXPECT_GE(rec->durationMs, 3000);

    // One access unit per picture that FFmpeg decodes from the same stream.
    const auto frames = fixtures::DecodeVideoToBgr(rec->h264Path, rec->width, rec->height);
    ASSERT_TRUE(frames);
    EXPECT_EQ(frames->size(), video.size());
}

}  // namespace
