// SPDX-License-Identifier: GPL-2.0-or-later
// The picture over the position slider, with the real pointer (xdotool) over the player's
// window under the X display: it appears over the slider with the key picture of the
// second under the pointer (read back from the picture's frame code), follows the pointer,
// shows while the thumb is dragged, disappears when the pointer leaves, is dropped when
// another recording is opened, and follows a set of recordings from one to the next.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/DialogTesting.h"
#include "support/FrameCode.h"
#include "support/Xdo.h"

namespace {

using namespace dialogtest;

class SliderPictures : public Commands {
protected:
    // Thirty seconds of frame-coded pictures, a key picture every second (25 pictures).
    static const fixtures::Recording* Coded() {
        fixtures::RecordingOptions options;
        options.width = 320;
        options.height = 240;
        options.seconds = 30;
        options.frameCode = true;
        options.audio = false;
        return fixtures::MakeRecording(options);
    }

    // The screen point over the slider where a press would choose second.
    win::Point OverSecond(int second) {
        const win::Rect slider = dlg.m_sldPosition.ScreenRect();
        for (int32_t x = 0; x < slider.width; ++x)
            if (dlg.m_sldPosition.PosAt(x) >= second)
                return {slider.x + x, slider.y + slider.height / 2};
        return {slider.x + slider.width - 1, slider.y + slider.height / 2};
    }

    static void MovePointer(win::Point p) {
        xdo::Run({"mousemove", std::to_string(p.x), std::to_string(p.y)});
    }

    // The frame number the shown picture carries, -1 when none is readable.
    int ShownFrameNumber() {
        win::Window* popup = dlg.m_SliderPicture.ShownWindow();
        if (!popup) return -1;
        const std::vector<uint32_t> pixels = win::ReadWindowPixels(*popup);
        const win::Rect rect = popup->WindowRect();
        if (pixels.size() != size_t(rect.width) * size_t(rect.height)) return -1;
        // The picture: 160 x 120 at the top, centred, inside the 3-pixel border.
        const int left = (rect.width - 160) / 2, top = 3;
        return FrameNumberIn(
            [&](int x, int y) {
                return pixels[size_t(top + y) * size_t(rect.width) + size_t(left + x)];
            },
            160, 120);
    }

    bool ShowsPictureOf(int second) {
        return PumpUntil([&] {
            return dlg.m_SliderPicture.ShownWindow() && dlg.m_SliderPicture.HasPictureOf(second);
        });
    }
};

TEST_F(SliderPictures, AppearsFollowsAndDisappears) {
    const fixtures::Recording* rec = Coded();
    ASSERT_TRUE(rec);
    Drop({rec->path});
    ASSERT_TRUE(Playing());
    dlg.OnBnClickedPause();  // the slider's thumb stays where it is
    const win::Rect slider = dlg.m_sldPosition.ScreenRect();

    // 30: past the index's last entry (29 s), the last key picture.
    for (const int second : {10, 20, 3, 30}) {
        SCOPED_TRACE(second);
        const win::Point at = OverSecond(second);
        MovePointer(at);
        ASSERT_TRUE(ShowsPictureOf(second));
        EXPECT_EQ(dlg.m_SliderPicture.ShownSecond(), second);
        const win::Rect popup = dlg.m_SliderPicture.ShownWindow()->WindowRect();
        EXPECT_LE(popup.y + popup.height, slider.y) << "above the slider";
        EXPECT_NEAR(popup.x + popup.width / 2, at.x, 2) << "centred on the pointer";
        // The key picture a jump to that second lands on: picture 25 x second.
        const int expected = 25 * std::min(second, 29);
        EXPECT_TRUE(PumpUntil([&] { return ShownFrameNumber() == expected; }))
            << "shows picture " << ShownFrameNumber();
        if (second == 20) wintest::SaveScreenshot("slider-picture");
    }

    MovePointer({slider.x + slider.width / 2, slider.y - 200});  // onto the picture area
    EXPECT_TRUE(PumpUntil([&] { return dlg.m_SliderPicture.ShownWindow() == nullptr; }))
        << "hidden once the pointer leaves the slider";

    // Dragging the thumb shows it as well, for the second the thumb is at.
    MovePointer(OverSecond(5));
    xdo::Run({"mousedown", "1"});
    MovePointer(OverSecond(15));
    EXPECT_TRUE(ShowsPictureOf(15));
    EXPECT_TRUE(PumpUntil([&] { return ShownFrameNumber() == 375; }));
    xdo::Run({"mouseup", "1"});
    MovePointer({slider.x + slider.width / 2, slider.y - 200});
    EXPECT_TRUE(PumpUntil([&] { return dlg.m_SliderPicture.ShownWindow() == nullptr; }));
}

TEST_F(SliderPictures, AnotherRecordingDropsThePictures) {
    const fixtures::Recording* coded = Coded();
    const fixtures::Recording* other = ThirtySeconds();
    ASSERT_TRUE(coded && other);
    Drop({coded->path});
    ASSERT_TRUE(Playing());
    MovePointer(OverSecond(12));
    ASSERT_TRUE(ShowsPictureOf(12));
    Drop({other->path});
    EXPECT_EQ(dlg.m_SliderPicture.ShownWindow(), nullptr) << "hidden with the old recording";
    EXPECT_FALSE(dlg.m_SliderPicture.HasPictureOf(12));
    ASSERT_TRUE(Playing());
    // The same second of the new recording: its own picture (no frame code there).
    MovePointer(OverSecond(11));
    MovePointer(OverSecond(12));
    ASSERT_TRUE(ShowsPictureOf(12));
    EXPECT_EQ(ShownFrameNumber(), -1);
    // Without a recording, nothing shows.
    dlg.ReleaseEngine();
    MovePointer(OverSecond(5));
    win::PumpPending();
    EXPECT_EQ(dlg.m_SliderPicture.ShownWindow(), nullptr);
}

// A set hands over to its next recording: the pictures are the new recording's, over its
// own slider.
TEST_F(SliderPictures, FollowTheSetToItsNextRecording) {
    const fixtures::Recording* first = TwoSeconds();  // no frame code in its pictures
    const fixtures::Recording* coded = Coded();
    ASSERT_TRUE(first && coded);
    TempDir dir;
    Copy(*first, dir.Path() / "cam_20240501_120000.264");
    const std::string next = Copy(*coded, dir.Path() / "cam_20240501_120002.264");
    Drop({dir.Path().string()});
    ASSERT_TRUE(PumpUntil([&] {
        return dlg.SetIndex() == 1 && dlg.m_pCorePlay && dlg.m_pCorePlay->m_strFileName == next &&
               dlg.m_pCorePlay->m_Timer != 0;
    })) << "the set went on to its second recording";
    dlg.OnBnClickedPause();
    for (const int second : {12, 25}) {
        SCOPED_TRACE(second);
        MovePointer(OverSecond(second));
        ASSERT_TRUE(ShowsPictureOf(second));
        EXPECT_TRUE(PumpUntil([&] { return ShownFrameNumber() == 25 * second; }))
            << "shows picture " << ShownFrameNumber();
        if (second == 12) wintest::SaveScreenshot("slider-picture-next-recording");
    }
}

}  // namespace
