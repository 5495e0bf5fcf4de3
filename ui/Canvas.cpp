// SPDX-License-Identifier: GPL-2.0-or-later
#include "ui/Canvas.h"

#include <algorithm>
#include <cstdio>

#include "platform/window/MessageBox.h"
#include "platform/window/Ui.h"
#include "ui/ZentropApp.h"
#include "ui/ZentropDlg.h"

namespace {

namespace win = platform::window;

constexpr win::Color kEmpty{0, 0, 0};  // the canvas without a picture
// Leaving full screen puts the canvas into the client area less these margins.
constexpr int32_t kLeaveMargin = 5;
constexpr int32_t kLeaveBottom = 100;
// The info line: white text on a dark translucent band over the picture's top-left corner.
constexpr win::Color kInfoText{255, 255, 255};
constexpr win::Color kInfoBand{0, 0, 0};
constexpr uint8_t kInfoBandAlpha = 150;
constexpr int kInfoPixels = 14;
constexpr int32_t kInfoMargin = 6;
constexpr int32_t kInfoPadding = 4;
// The overview: the whole picture this wide in the bottom-right corner, the part on screen
// framed in it.
constexpr int32_t kOverviewWidth = 160;
constexpr int32_t kOverviewMargin = 8;
constexpr win::Color kOverviewFrame{255, 255, 255};
constexpr win::Color kOverviewPart{255, 210, 0};
constexpr uint8_t kOverviewAlpha = 120;

// "hh:mm:ss.mmm" of a time in the recording.
std::string ClockText(int32_t ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", ms / 3600000, ms / 60000 % 60,
                  ms / 1000 % 60, ms % 1000);
    return text;
}

}  // namespace

CCanvas::~CCanvas() = default;

win::Size CCanvas::ScreenSize() const {
    return win::PrimaryScreenSize();
}

bool CCanvas::OnInitDialog() {
    if (m_bSurfacesMade) return true;
    const win::Size screen = ScreenSize();
    if (!m_hMemDC.Create(screen.width, screen.height) ||
        !m_hDC.Create(screen.width, screen.height)) {
        win::MessageBox("播放初始化失败", "提示");
        return false;
    }
    // Each picture the presenter copies asks for a paint pass, which uploads it.
    m_hDC.SetDirtyNotice([id = Id()] { win::InvalidateWindow(id, false); });
    SetOpaque(true);  // OnPaint covers the whole canvas
    m_bSurfacesMade = true;
    return true;
}

// An erase comes with every resize and change to or from full screen: the picture on
// screen is drawn again at the new rectangle (also while paused, when no next picture
// would come to cover the empty canvas).
void CCanvas::OnErase() {
    const win::Bounds b = ClientBounds();
    m_hDC.Fill({0, 0, b.right, b.bottom}, kEmpty.blue, kEmpty.green, kEmpty.red);
    // A paused picture is drawn again over the erased canvas (after the erase: the
    // presenter's thread draws it).
    RedrawPicture();
}

void CCanvas::OnPaint(win::Painter& painter) {
    const win::Bounds b = ClientBounds();
    // The surface's texture covers the canvas up to the surface's size; only the rest, if
    // any, is painted empty.
    const int32_t w = std::min(b.right, m_hDC.Width()), h = std::min(b.bottom, m_hDC.Height());
    painter.Fill({w, 0, b.right - w, b.bottom}, kEmpty);
    painter.Fill({0, h, w, b.bottom - h}, kEmpty);
    // Lent window pixels go to the display inside the view's painting, before anything is
    // drawn over them: with the info line or the overview they are not lent.
    const bool overlay = m_zoom.Zoomed() || InfoLineShown();
    m_view.Paint(painter, m_hDC, {b.right, b.bottom}, IsUncovered() && !overlay);
    PaintInfoLine(painter);
    PaintOverview(painter);
}

bool CCanvas::Paused() const {
    const CZentropDlg* dlg = g_pMainDlg;
    return dlg && dlg->m_btnContinue.IsVisible();
}

bool CCanvas::InfoLineShown() const {
    return Paused() ? m_infoWhilePaused : m_infoWhilePlaying;
}

void CCanvas::ToggleInfoLine() {
    bool& shown = Paused() ? m_infoWhilePaused : m_infoWhilePlaying;
    shown = !shown;
    Invalidate(false);
}

// Time, number, key picture or not, speed; nothing before a picture was shown.
void CCanvas::PaintInfoLine(win::Painter& painter) {
    const CZentropDlg* dlg = g_pMainDlg;
    if (!InfoLineShown() || !dlg || !dlg->m_pCorePlay) return;
    const CorePlay& engine = *dlg->m_pCorePlay;
    const int32_t ts = engine.ShownTimestamp();
    if (ts < 0) return;
    std::string text = ClockText(ts);
    // The time of day of the picture, where the recording's start is known.
    if (const std::optional<int64_t> start = dlg->RecordingStart())
        text = format::CivilText(*start + ts) + "  " + text;
    if (const int32_t number = engine.ShownNumber(); number > 0)
        text += "  第" + std::to_string(number) + "帧";
    text += engine.ShownIsKey() ? "  关键帧" : "  非关键帧";
    text += "  " + std::to_string(engine.m_SpeedFlag.load()) + "倍速";
    const win::Size size = win::TextSize(text, kInfoPixels);
    if (size.width <= 0) return;
    // A character to spare: the measure and the drawing may round differently.
    const win::Rect band{kInfoMargin, kInfoMargin, size.width + 2 * kInfoPadding + kInfoPixels,
                         size.height + 2 * kInfoPadding};
    painter.FillBlended(band, kInfoBand, kInfoBandAlpha);
    painter.Text(text, {band.x + kInfoPadding, band.y, band.width - kInfoPadding, band.height},
                 kInfoText, kInfoPixels, win::Align::Left);
}

// While zoomed: the whole picture as a frame, the part on screen framed inside it.
void CCanvas::PaintOverview(win::Painter& painter) {
    if (!m_zoom.Zoomed() || m_zoom.PictureWidth() <= 0) return;
    const win::Bounds b = ClientBounds();
    const int32_t w = std::min(kOverviewWidth, b.right / 3);
    const int32_t h = int32_t(int64_t{w} * m_zoom.PictureHeight() / m_zoom.PictureWidth());
    if (w < 8 || h < 8) return;
    const win::Rect whole{b.right - kOverviewMargin - w, b.bottom - kOverviewMargin - h, w, h};
    painter.FillBlended(whole, kEmpty, kOverviewAlpha);
    painter.Frame(whole, kOverviewFrame);
    const platform::Rect part = m_zoom.Part();
    const auto scale = [](int32_t v, int32_t to, int32_t from) {
        return int32_t(int64_t{v} * to / from);
    };
    const int32_t x = scale(part.x, w, m_zoom.PictureWidth());
    const int32_t y = scale(part.y, h, m_zoom.PictureHeight());
    const int32_t pw = std::max(2, scale(part.width, w, m_zoom.PictureWidth()));
    const int32_t ph = std::max(2, scale(part.height, h, m_zoom.PictureHeight()));
    painter.Frame({whole.x + x, whole.y + y, pw, ph}, kOverviewPart);
}

// Zoom and pan ------------------------------------------------------------------------------

bool CCanvas::KnowPicture() {
    CZentropDlg* dlg = g_pMainDlg;
    if (!dlg || !dlg->m_pCorePlay) return false;
    m_zoom.SetPicture(dlg->m_pCorePlay->m_nWidth, dlg->m_pCorePlay->m_nHeight);
    return m_zoom.PictureWidth() > 0 && m_zoom.PictureHeight() > 0;
}

void CCanvas::RedrawPicture() {
    CZentropDlg* dlg = g_pMainDlg;
    if (dlg && dlg->m_pCorePlay) dlg->m_pCorePlay->RedrawPicture();
}

void CCanvas::ApplyZoom() {
    m_rcSource.Store(m_zoom.Part());
    RedrawPicture();
    Invalidate(false);  // the overview
}

void CCanvas::ResetZoom() {
    m_dragging = false;
    if (!m_zoom.Zoomed()) return;
    m_zoom.Reset();
    ApplyZoom();
}

void CCanvas::SetSmooth(bool smooth) {
    m_hasSmooth = smooth;
    m_bSmooth = smooth;
    RedrawPicture();
}

void CCanvas::OnMouseWheel(win::Point p, int clicks) {
    if (!KnowPicture()) return;
    const platform::Rect v = m_rcVideo.Load();
    if (m_zoom.ZoomAt(p.x - v.x, p.y - v.y, v.width, v.height, clicks)) ApplyZoom();
}

void CCanvas::OnLButtonDown(win::Point p) {
    if (!m_zoom.Zoomed()) return;
    m_dragging = true;
    m_dragFrom = p;
    SetCapture();
}

void CCanvas::OnMouseMove(win::Point p) {
    if (!m_dragging) return;
    const platform::Rect v = m_rcVideo.Load();
    const bool moved = m_zoom.PanBy(p.x - m_dragFrom.x, p.y - m_dragFrom.y, v.width, v.height);
    m_dragFrom = p;
    if (moved) ApplyZoom();
}

void CCanvas::OnLButtonUp(win::Point p) {
    if (!m_dragging) return;
    OnMouseMove(p);
    m_dragging = false;
    ReleaseCapture();
}

// The picture's menu -------------------------------------------------------------------------

void CCanvas::OnRButtonUp(win::Point p) {
    CZentropDlg* dlg = g_pMainDlg;
    if (!dlg) return;
    if (m_menu.IsEmpty()) {
        m_menu.AppendItem(kMenuSmooth, "平滑缩放");
        m_menu.AppendItem(kMenuResetZoom, "重置缩放");
        m_menu.AppendItem(kMenuInfoLine, "显示画面信息");
        m_menu.AppendSeparator();
        m_menu.AppendItem(kMenuSnapshot, "截图");
        m_menu.AppendItem(kMenuShortcuts, "快捷键");
    }
    m_menu.SetChecked(kMenuSmooth, m_hasSmooth);
    m_menu.SetChecked(kMenuInfoLine, InfoLineShown());
    const platform::Rect at = ScreenRect();
    switch (m_menu.Track(*this, {at.x + p.x, at.y + p.y})) {
        case kMenuSmooth:
            dlg->OnToggleSmooth();
            break;
        case kMenuResetZoom:
            dlg->OnResetZoom();
            break;
        case kMenuInfoLine:
            dlg->OnToggleInfoLine();
            break;
        case kMenuSnapshot:
            dlg->OnBnClickedSnapshot();
            break;
        case kMenuShortcuts:
            dlg->ShowShortcuts();
            break;
        default:
            break;
    }
}

bool CCanvas::PreTranslateMessage(const win::Message& m) {
    CZentropDlg* dlg = g_pMainDlg;
    return m.kind == win::Message::Kind::KeyDown && dlg && dlg->OnShortcutKey(m);
}

void CCanvas::OnLButtonDblClk(win::Point) {
    ToggleFullScreen();
}

void CCanvas::LeaveFullScreen() {
    if (m_bFullScreen) ToggleFullScreen();
}

void CCanvas::ToggleFullScreen() {
    CZentropDlg* dlg = g_pMainDlg;
    if (!dlg || !dlg->m_pCorePlay) return;  // nothing opened yet
    m_dragging = false;
    if (!m_bFullScreen) {
        m_bFullScreen = true;
        SetParent(nullptr);  // the desktop
        const win::Size screen = ScreenSize();
        SetWindowPos({0, 0, screen.width, screen.height}, win::ZOrder::TopMost);
        m_rcVideo.Store({0, 0, screen.width, screen.height});
        return;
    }
    m_bFullScreen = false;
    SetParent(dlg);
    dlg->m_rcClient = Parent()->ClientBounds();
    const auto [left, top, right, bottom] = dlg->m_rcClient;
    const int32_t x = left + kLeaveMargin, y = top + kLeaveMargin;
    const int32_t width = (right - kLeaveMargin) - x;
    const int32_t height = (bottom - kLeaveBottom) - y;
    SetWindowPos({x, y, width, height}, win::ZOrder::Top);
    m_rcVideo.Store({0, 0, width, height});
}
