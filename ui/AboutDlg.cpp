// SPDX-License-Identifier: GPL-2.0-or-later
#include "ui/AboutDlg.h"

#include "platform/window/Resource.h"

namespace {

namespace win = platform::window;

constexpr win::Color kBand{64, 155, 228};
constexpr win::Color kWhite{255, 255, 255};
constexpr win::Color kText{0, 0, 0};
constexpr const char* kCaption = "关于 Zentrop";
constexpr int kBoxIcon = 128;  // the icon the box names, 32 x 32
// The caption bar the box paints itself (the player's windows have no frame of their own).
constexpr int32_t kCaptionHeight = 28;
constexpr int kTextPixels = 12;  // the dialog font's 9 points at 96 dots per inch
// The box's 170 x 62 dialog units and its controls' places, in pixels at the 6 x 12 base
// unit that the main window uses, below the caption bar.
constexpr win::Size kClient{255, 93};
constexpr win::Rect kIconRect{21, 21, 32, 32};  // the icon keeps its own 32 x 32
constexpr win::Rect kVersionRect{63, 21, 171, 12};
constexpr win::Rect kNoticeRect{63, 39, 171, 12};
constexpr win::Rect kOkRect{170, 62, 75, 21};

win::Rect BelowCaption(win::Rect r) {
    r.y += kCaptionHeight;
    return r;
}

}  // namespace

int CAboutDlg::DoModal(win::Window& owner) {
    const win::Rect o = owner.ScreenRect();
    const int32_t width = kClient.width, height = kClient.height + kCaptionHeight;
    return Dialog::DoModal(
        {o.x + (o.width - width) / 2, o.y + (o.height - height) / 2, width, height}, kCaption);
}

bool CAboutDlg::OnInitDialog() {
    SetBackground(kWhite);
    m_icon.CreateChild(*this, BelowCaption(kIconRect));
    // The icon the box names: the application icon at 32 x 32.
    m_icon.image.LoadBmp(win::ResourcePath(win::ResourceFileName(kBoxIcon)));
    m_icon.Show(true);
    m_version.CreateChild(*this, BelowCaption(kVersionRect));
    m_version.SetStyle(kText, kTextPixels, win::Align::Left);
    m_version.SetText("Zentrop，1.0 版");
    m_version.Show(true);
    m_notice.CreateChild(*this, BelowCaption(kNoticeRect));
    m_notice.SetStyle(kText, kTextPixels, win::Align::Left);
    m_notice.SetText("播放摄像机录制的 .264 录像");
    m_notice.Show(true);
    m_ok.CreateChild(*this, BelowCaption(kOkRect));
    m_ok.SetText("确定");
    m_ok.onClick = [this] { EndDialog(win::kIdOk); };
    m_ok.Show(true);
    m_ok.SetFocus();
    return true;
}

void CAboutDlg::Icon::OnPaint(win::Painter& painter) {
    painter.DrawImage(image, {0, 0});
}

void CAboutDlg::OnPaint(win::Painter& painter) {
    const win::Rect r = WindowRect();
    painter.Fill({0, 0, r.width, kCaptionHeight}, kBand);
    painter.Text(kCaption, {10, 0, r.width - 20, kCaptionHeight}, kWhite, kTextPixels,
                 win::Align::Left);
    painter.Frame({0, 0, r.width, r.height}, kBand);
}

// 确定 is the default button: Return presses it, Escape cancels.
bool CAboutDlg::OnKeyDown(int key) {
    if (key == win::kKeyReturn || key == win::kKeyKeypadEnter) {
        EndDialog(win::kIdOk);
        return true;
    }
    if (key == win::kKeyEscape) {
        OnCancel();
        return true;
    }
    return Dialog::OnKeyDown(key);
}

win::HitArea CAboutDlg::HitTest(win::Point point) const {
    return point.y < kCaptionHeight ? win::HitArea::Drag : win::HitArea::Client;
}
