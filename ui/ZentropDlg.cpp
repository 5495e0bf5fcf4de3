#include "ui/ZentropDlg.h"

#include "platform/window/MessageBox.h"
#include "platform/window/Ui.h"
#include "ui/Canvas.h"
#include "ui/ZentropApp.h"

namespace {

namespace win = platform::window;

constexpr win::Color kBand{64, 155, 228};  // the title band, and the labels' text
constexpr win::Color kBody{255, 255, 255};
constexpr win::Color kWhite{255, 255, 255};
constexpr int32_t kBandHeight = 45;
constexpr int kLabelPixels = 14;
// The dialog's first client size: its 517 x 345 dialog units at the 6 x 12 pixels of its
// 9-point font.
constexpr win::Rect kStartRect{0, 0, 776, 518};
constexpr double kPictureAspect = 16.0 / 9.0;

}  // namespace

CZentropDlg::CZentropDlg() = default;

// The engine's threads use this window: they end before its controls go.
CZentropDlg::~CZentropDlg() {
    ReleaseEngine();
}

int CZentropDlg::DoModal() {
    return Dialog::DoModal(kStartRect, "mavlin视频播放器");
}

bool CZentropDlg::CreateModeless() {
    return Dialog::CreateModeless(kStartRect, "mavlin视频播放器");
}

bool CZentropDlg::OnInitDialog() {
    m_stcCurTime.CreateChild(*this, {});
    m_stcTotalTime.CreateChild(*this, {});
    for (win::Label* label : {&m_stcCurTime, &m_stcTotalTime}) {
        label->SetStyle(kBand, kLabelPixels, win::Align::Left);
        label->SetText("00:00:00");
        label->Show(true);
    }
    m_sldPosition.CreateChild(*this, {});
    m_sldPosition.SetBackground(kWhite);
    m_sldPosition.Enable(false);
    m_sldPosition.Show(true);

    m_btnClose.SetText("×");
    m_btnClose.SetColors(kBand, kWhite);
    m_btnClose.onClick = [this] { OnBnClickedClose(); };
    m_btnBackward.SetText("快退");
    m_btnForward.SetText("快进");
    m_btnSnapshot.SetText("截图");
    for (win::Button* b : {&m_btnBackward, &m_btnForward, &m_btnSnapshot}) {
        b->SetColors(kWhite, kBand);
    }
    m_btnSnapshot.onClick = [this] { OnBnClickedSnapshot(); };
    m_btnForward.onClick = [this] { OnBnClickedForward(); };
    m_btnBackward.onClick = [this] { OnBnClickedBackward(); };
    m_sldPosition.onReleased = [this] { OnNMReleasedcaptureSlider(); };
    for (win::Button* b : {&m_btnClose, &m_btnBackward, &m_btnForward, &m_btnSnapshot}) {
        b->CreateChild(*this, {});
        b->Show(true);
    }
    m_btnBackward.Enable(false);
    m_btnForward.Enable(false);

    m_rcClient = ClientBounds();
    g_Canvas.Create(*this, {});
    g_Canvas.Show(true);
    Layout();
    return true;
}

void CZentropDlg::OnSize(int32_t, int32_t) {
    Layout();
}

// Places the controls from the client rectangle, and the canvas in the largest 16:9 area
// between the title band and the controls.
void CZentropDlg::Layout() {
    m_rcClient = ClientBounds();
    const auto [L, T, R, B] = m_rcClient;
    const int32_t c = (R - L) / 2;
    const auto place = [](win::Window& w, const win::Rect& r) {
        if (w.IsCreated()) w.SetWindowPos(r);
    };
    place(m_sldPosition, {L + 100, B - 85, R - L - 200, 30});
    place(m_stcCurTime, {L + 30, B - 80, 60, 20});
    place(m_stcTotalTime, {R - 90, B - 80, 60, 20});
    place(m_btnBackward, {c - 130, B - 45, 60, 30});
    place(m_btnForward, {c + 70, B - 45, 60, 30});
    place(m_btnSnapshot, {L + 100, B - 50, 50, 40});

    int32_t w = R - L - 10, h = B - T - 150;
    if (static_cast<double>(w) / h < kPictureAspect) {
        h = w * 9 / 16;
    } else {
        w = h * 16 / 9;
    }
    if (g_Canvas.IsCreated()) {
        const int32_t x = (R - 5 - w - (L + 5)) / 2 + L + 5;
        const int32_t y = (B - 100 - h - (T + 50)) / 2 + T + 50;
        g_Canvas.SetWindowPos({x, y, w, h});
        g_Canvas.m_rcVideo.Store({0, 0, w, h});
    }
    place(m_btnClose, {R - 32, 4, 30, 20});
    Invalidate(true);
}

void CZentropDlg::OnPaint(win::Painter& painter) {
    const win::Bounds b = ClientBounds();
    painter.Fill({0, 0, b.right, b.bottom}, kBand);
    painter.Fill({0, kBandHeight, b.right, b.bottom - kBandHeight}, kBody);
}

// PlayerWindow -----------------------------------------------------------------------------

int CZentropDlg::SliderPos() {
    return m_sldPosition.Pos();
}
void CZentropDlg::SetSliderPos(int pos) {
    m_sldPosition.SetPos(pos);
}
void CZentropDlg::SetSliderRange(int min, int max) {
    m_sldPosition.SetRange(min, max);
}
void CZentropDlg::EnableSlider(bool enabled) {
    m_sldPosition.Enable(enabled);
}
void CZentropDlg::EnableSkipButtons(bool enabled) {
    m_btnForward.Enable(enabled);
    m_btnBackward.Enable(enabled);
}
void CZentropDlg::SetCurTimeText(const std::string& text) {
    m_stcCurTime.SetText(text);
}
void CZentropDlg::SetTotalTimeText(const std::string& text) {
    m_stcTotalTime.SetText(text);
}
void CZentropDlg::InvalidateCanvas() {
    g_Canvas.Invalidate(true);
}
void CZentropDlg::ShowMessageBox(const std::string& text, const std::string& caption, bool) {
    win::MessageBox(text, caption);  // every box stays above the player's windows
}
void CZentropDlg::DismissWorkerMessageBoxes() {
    win::DismissWorkerBoxes();
}
platform::CanvasTarget* CZentropDlg::Canvas() {
    return &g_Canvas;
}
