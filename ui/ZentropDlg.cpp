// SPDX-License-Identifier: GPL-2.0-or-later
#include "ui/ZentropDlg.h"

#include "platform/window/MessageBox.h"
#include "platform/window/Resource.h"
#include "platform/window/Ui.h"
#include "ui/AboutDlg.h"
#include "ui/Canvas.h"
#include "ui/ZentropApp.h"

namespace {

namespace win = platform::window;

constexpr win::Color kBand{64, 155, 228};  // the title band, and the labels' text
constexpr win::Color kBody{255, 255, 255};
constexpr win::Color kWhite{255, 255, 255};
constexpr int32_t kBandHeight = 45;
// The dialog font's 9 points at 96 dots per inch.
constexpr int kLabelPixels = 12;
constexpr double kPictureAspect = 16.0 / 9.0;
// The smallest window whose controls row lies side by side (snapshot, the jumps and pause,
// slower and faster, the times) with the window buttons above it, and a strip of picture.
constexpr win::Size kMinimumSize{580, 260};
constexpr int kAppIcon = 173;
constexpr int kMaxTipWidth = 123;
constexpr const char* kTitle = "mavlin视频播放器";
constexpr const char* kAboutEntry = "关于 Zentrop(&A)...";

// Dialog units to pixels with one fixed base unit: 6 x 12 pixels (the average character
// of the dialog's 9-point font at 96 dots per inch). A horizontal unit is a quarter of
// the base width, a vertical one an eighth of its height, rounded to the nearest pixel.
constexpr int32_t kBaseX = 6, kBaseY = 12;
constexpr int32_t DuToX(int32_t du) {
    return (du * kBaseX + 2) / 4;
}
constexpr int32_t DuToY(int32_t du) {
    return (du * kBaseY + 4) / 8;
}
constexpr win::Rect FromDialogUnits(int32_t x, int32_t y, int32_t cx, int32_t cy) {
    return {DuToX(x), DuToY(y), DuToX(cx), DuToY(cy)};
}
// The dialog's first client size: 517 x 345 units, that is 775.5 x 517.5 pixels, 776 x 518.
constexpr win::Rect kStartRect = FromDialogUnits(0, 0, 517, 345);
static_assert(kStartRect.width == 776 && kStartRect.height == 518);

// A skinned button: its member, its place in the dialog template (dialog units), its three
// bitmaps (up, down, focus) and its tool tip.
struct SkinRow {
    win::BitmapButton CZentropDlg::*button;
    int id;
    const char* text;  // the template's, shown only when the bitmaps are missing
    win::Rect templateRect;
    int up, down, focus;
    const char* tip;
};

// The skin table's order: the order in which the buttons get their bitmaps.
const SkinRow kSkin[] = {
    {&CZentropDlg::m_btnMinimize,
     IDC_MINIMIZE,
     "最小化",
     {406, 6, 19, 14},
     148,
     146,
     147,
     "最小化"},
    {&CZentropDlg::m_btnRestore, IDC_RESTORE, "还原", {463, 6, 20, 14}, 145, 141, 143, "还原"},
    {&CZentropDlg::m_btnMaximize,
     IDC_MAXIMIZE,
     "最大化",
     {434, 6, 20, 14},
     144,
     140,
     142,
     "最大化"},
    {&CZentropDlg::m_btnClose, IDC_CLOSE, "关闭", {489, 6, 19, 14}, 152, 150, 151, "关闭"},
    {&CZentropDlg::m_btnBackward, IDC_BACKWARD, "快退", {150, 306, 20, 14}, 154, 153, 154, "快退"},
    {&CZentropDlg::m_btnPause, IDC_PAUSE, "暂停", {207, 307, 21, 14}, 158, 157, 158, "暂停"},
    {&CZentropDlg::m_btnContinue, IDC_CONTINUE, "继续", {178, 306, 21, 14}, 160, 159, 160, "继续"},
    {&CZentropDlg::m_btnForward, IDC_FORWARD, "快进", {235, 307, 22, 14}, 156, 155, 156, "快进"},
    {&CZentropDlg::m_btnOpen,
     IDC_OPEN,
     "选择播放文件",
     {48, 307, 68, 14},
     163,
     161,
     162,
     "选择播放文件"},
    {&CZentropDlg::m_btnSlower, IDC_SLOWER, "-", {316, 308, 20, 14}, 166, 164, 165, "减速播放"},
    {&CZentropDlg::m_btnFaster, IDC_FASTER, "+", {342, 308, 20, 14}, 168, 167, 169, "加速播放"},
    {&CZentropDlg::m_btnSnapshot, IDC_SNAPSHOT, "截图", {374, 308, 22, 14}, 172, 170, 172, "截屏"},
};

// The order in which the buttons get their tool tips.
constexpr int kToolTipOrder[] = {IDC_MINIMIZE, IDC_MAXIMIZE, IDC_RESTORE,  IDC_CLOSE,
                                 IDC_SLOWER,   IDC_FASTER,   IDC_OPEN,     IDC_BACKWARD,
                                 IDC_FORWARD,  IDC_PAUSE,    IDC_CONTINUE, IDC_SNAPSHOT};

const SkinRow& RowOf(int id) {
    for (const SkinRow& row : kSkin) {
        if (row.id == id) return row;
    }
    return kSkin[0];  // every id asked for is in the table
}

std::string SkinPath(int resourceId) {
    return win::ResourcePath(win::ResourceFileName(resourceId));
}

bool Contains(const win::Rect& r, win::Point p) {
    return p.x >= r.x && p.y >= r.y && p.x < r.x + r.width && p.y < r.y + r.height;
}

}  // namespace

CZentropDlg::CZentropDlg() : m_hIcon(SkinPath(kAppIcon)) {}

// The engine's threads use this window: they end before its controls go.
CZentropDlg::~CZentropDlg() {
    StopScan();
    win::CancelDelayed(m_prepareTimer);
    ReleaseNext();
    ReleaseEngine();
}

int CZentropDlg::DoModal() {
    return Dialog::DoModal(kStartRect);
}

bool CZentropDlg::CreateModeless() {
    return Dialog::CreateModeless(kStartRect);
}

// The controls as the dialog template makes them, at their template places.
void CZentropDlg::CreateControls() {
    m_btnPlay.CreateChild(*this, FromDialogUnits(16, 306, 18, 14));
    m_btnPlay.SetText("播放");
    m_btnPlay.onClick = [this] { OnBnClickedPlay(); };

    m_sldPosition.CreateChild(*this, FromDialogUnits(56, 285, 402, 15));
    m_stcCurTime.CreateChild(*this, FromDialogUnits(13, 286, 30, 8));
    m_stcTotalTime.CreateChild(*this, FromDialogUnits(464, 285, 30, 8));
    // Labels paint no background: the dialog's painting under them wipes the old text.
    for (win::Label* label : {&m_stcCurTime, &m_stcTotalTime}) {
        label->SetStyle(kBand, kLabelPixels, win::Align::Left);
        label->SetText("00:00:00");
        label->Show(true);
    }
    m_sldPosition.SetBackground(m_hBkBrush);
    m_sldPosition.Show(true);
    m_sldPosition.onReleased = [this] { OnNMReleasedcaptureSlider(); };

    for (const SkinRow& row : kSkin) {
        win::BitmapButton& button = this->*row.button;
        const win::Rect r = row.templateRect;
        button.CreateChild(*this, FromDialogUnits(r.x, r.y, r.width, r.height));
        button.SetText(row.text);
        button.Show(row.id != IDC_RESTORE);  // restore shows only while maximised
    }
    // The window buttons stay above everything else, the canvas included, so that the
    // window can always be closed.
    for (win::BitmapButton* b : {&m_btnMinimize, &m_btnMaximize, &m_btnRestore, &m_btnClose}) {
        b->SetColors(kBand, kWhite);
        b->SetKeepOnTop(true);
    }
    for (win::BitmapButton* b : {&m_btnOpen, &m_btnSlower, &m_btnFaster})
        b->SetColors(kBand, kWhite);
    for (win::BitmapButton* b :
         {&m_btnBackward, &m_btnPause, &m_btnContinue, &m_btnForward, &m_btnSnapshot}) {
        b->SetColors(kWhite, kBand);
    }

    m_btnMinimize.onClick = [this] { OnBnClickedMinimize(); };
    m_btnMaximize.onClick = [this] { OnBnClickedMaximize(); };
    m_btnRestore.onClick = [this] { OnBnClickedRestore(); };
    m_btnClose.onClick = [this] { OnBnClickedClose(); };
    m_btnOpen.onClick = [this] { OnBnClickedOpen(); };
    m_btnBackward.onClick = [this] { OnBnClickedBackward(); };
    m_btnPause.onClick = [this] { OnBnClickedPause(); };
    m_btnContinue.onClick = [this] { OnBnClickedContinue(); };
    m_btnForward.onClick = [this] { OnBnClickedForward(); };
    m_btnSlower.onClick = [this] { OnBnClickedSlower(); };
    m_btnFaster.onClick = [this] { OnBnClickedFaster(); };
    m_btnSnapshot.onClick = [this] { OnBnClickedSnapshot(); };
}

// Each button in the skin table's order: its three bitmaps, and its size from them. A
// missing bitmap leaves the plain button with its text.
void CZentropDlg::LoadSkin() {
    for (const SkinRow& row : kSkin) {
        win::BitmapButton& button = this->*row.button;
        if (button.LoadBitmaps(SkinPath(row.up), SkinPath(row.down), SkinPath(row.focus)))
            button.SizeToContent();
    }
}

void CZentropDlg::AddToolTips() {
    m_ToolTip.Create(*this);
    for (const int id : kToolTipOrder) {
        const SkinRow& row = RowOf(id);
        m_ToolTip.AddTool(this->*row.button, row.tip);
    }
    m_ToolTip.SetMaxTipWidth(kMaxTipWidth);
    m_ToolTip.Activate(true);
}

bool CZentropDlg::OnInitDialog() {
    CreateControls();

    // The system menu: the window's usual commands, then the About entry.
    m_sysMenu.AppendItem(SC_RESTORE, "还原(&R)");
    m_sysMenu.AppendItem(SC_MOVE, "移动(&M)");
    m_sysMenu.AppendItem(SC_SIZE, "大小(&S)");
    m_sysMenu.AppendItem(SC_MINIMIZE, "最小化(&N)");
    m_sysMenu.AppendItem(SC_MAXIMIZE, "最大化(&X)");
    m_sysMenu.AppendSeparator();
    m_sysMenu.AppendItem(SC_CLOSE, "关闭(&C)");
    m_sysMenu.AppendSeparator();
    m_sysMenu.AppendItem(IDM_OPENFOLDER, "打开文件夹…");
    m_sysMenu.AppendItem(IDM_GOTOTIME, "转到时间…");
    m_sysMenu.AppendItem(IDM_ABOUTBOX, kAboutEntry);
    m_sysMenu.AppendItem(IDM_SHORTCUTS, "快捷键(&K)");

    SetIcon(m_hIcon);  // one icon for the taskbar and the window switcher alike
    // Files dropped from any process reach the window: there is no message filter to open.
    SetTitle(kTitle);  // the taskbar's text: the window has no caption bar
    LoadSkin();

    m_rcClient = ClientBounds();
    SetMinimumSize(kMinimumSize);
    g_Canvas.Create(*this, {});
    g_Canvas.Show(true);
    // The window goes to the screen's top-left corner with its client size; an unchanged
    // size reports no size change, so the first full layout runs here.
    const auto [L, T, R, B] = m_rcClient;
    SetWindowPos({L, T, R - L, B - T});
    Layout();

    m_sldPosition.Enable(false);
    m_btnPause.Show(true);
    m_btnContinue.Show(false);
    AddToolTips();
    // The template's tab stops in its order (the hidden play button is passed over).
    SetTabOrder({&m_btnPlay, &m_btnPause, &m_btnForward, &m_btnBackward, &m_btnOpen, &m_btnContinue,
                 &m_sldPosition, &m_btnSlower, &m_btnFaster, &m_btnSnapshot, &m_btnMinimize,
                 &m_btnMaximize, &m_btnRestore, &m_btnClose});
    return true;
}

void CZentropDlg::OnSize(int32_t, int32_t) {
    Layout();
}

// Places the controls from the client rectangle, and the canvas in the largest 16:9 area
// between the title band and the controls. Each placement raises the control, so the
// window buttons, placed last, end above everything else.
void CZentropDlg::Layout() {
    m_rcClient = ClientBounds();
    const auto [L, T, R, B] = m_rcClient;
    const int32_t c = (R - L) / 2;
    const auto place = [](win::Window& w, const win::Rect& r) {
        if (w.IsCreated()) w.SetWindowPos(r);  // controls not made yet are skipped
    };
    place(m_sldPosition, {L + 100, B - 85, R - L - 200, 30});
    place(m_stcCurTime, {L + 30, B - 80, 60, 20});
    place(m_stcTotalTime, {R - 90, B - 80, 60, 20});
    place(m_btnPause, {c - 30, B - 45, 60, 30});
    place(m_btnContinue, {c - 30, B - 45, 60, 30});
    place(m_btnBackward, {c - 130, B - 45, 60, 30});
    place(m_btnForward, {c + 70, B - 45, 60, 30});
    place(m_btnOpen, {L + 40, B - 35, 30, 20});
    place(m_btnSlower, {R - 110, B - 35, 30, 20});
    place(m_btnFaster, {R - 70, B - 35, 30, 20});
    place(m_btnSnapshot, {L + 100, B - 50, 50, 40});

    int32_t w = R - L - 10, h = B - T - 150;
    if (static_cast<double>(w) / h < kPictureAspect) {
        h = w * 9 / 16;
    } else {
        w = h * 16 / 9;
    }
    // A full-screen canvas is the desktop's child: placing it here would shrink it into a
    // borderless window of its own above the player (and above its boxes). Leaving full
    // screen places it anew.
    if (g_Canvas.IsCreated() && !g_Canvas.m_bFullScreen) {
        const int32_t x = (R - 5 - w - (L + 5)) / 2 + L + 5;
        const int32_t y = (B - 100 - h - (T + 50)) / 2 + T + 50;
        g_Canvas.SetWindowPos({x, y, w, h});
        g_Canvas.m_rcVideo.Store({0, 0, w, h});
    }

    place(m_btnClose, {R - 32, 4, 30, 20});
    place(m_btnRestore, {R - 62, 4, 30, 20});
    place(m_btnMaximize, {R - 62, 4, 30, 20});
    place(m_btnMinimize, {R - 92, 4, 30, 20});
    Invalidate(true);
}

// A blue title band over a white body. An iconic window shows nothing of its client area
// on this desktop, so there is nothing to draw for it.
void CZentropDlg::OnPaint(win::Painter& painter) {
    if (IsMinimized()) return;
    const win::Bounds b = ClientBounds();
    painter.Fill({0, 0, b.right, b.bottom}, kBand);
    painter.Fill({0, kBandHeight, b.right, b.bottom - kBandHeight}, kBody);
}

// Window buttons, dragging, system menu ----------------------------------------------------

// The focus, on the button that hides, goes to the one shown in its place.
void CZentropDlg::OnBnClickedMaximize() {
    Maximize();
    PassFocus(m_btnMaximize, m_btnRestore);
    m_btnRestore.Show(true);
    m_btnMaximize.Show(false);
}

void CZentropDlg::OnBnClickedRestore() {
    Restore();
    PassFocus(m_btnRestore, m_btnMaximize);
    m_btnRestore.Show(false);
    m_btnMaximize.Show(true);
}

void CZentropDlg::OnBnClickedMinimize() {
    Minimize();
}

// Reaches the dialog only on its own background (a control or the canvas takes a press on
// itself). The window manager takes a single press there for a drag (HitTest).
void CZentropDlg::OnLButtonDblClk(win::Point) {
    if (IsMaximized()) {
        OnBnClickedRestore();
    } else {
        OnBnClickedMaximize();
    }
}

void CZentropDlg::OnRButtonUp(win::Point point) {
    if (point.y >= kBandHeight) return;
    const win::Rect at = WindowRect();
    ShowSystemMenu({at.x + point.x, at.y + point.y});
}

// The items a desktop's window menu offers in the window's state.
void CZentropDlg::ShowSystemMenu(win::Point screenPoint) {
    const bool maximized = IsMaximized(), minimized = IsMinimized();
    m_sysMenu.EnableItem(SC_RESTORE, maximized || minimized);
    m_sysMenu.EnableItem(SC_MOVE, !maximized);
    m_sysMenu.EnableItem(SC_SIZE, !maximized && !minimized);
    m_sysMenu.EnableItem(SC_MINIMIZE, !minimized);
    m_sysMenu.EnableItem(SC_MAXIMIZE, !maximized);
    if (const int id = m_sysMenu.Track(*this, screenPoint)) OnSysCommand(id);
}

void CZentropDlg::OnSysCommand(int id) {
    if ((id & 0xFFF0) == IDM_SHORTCUTS) {
        ShowShortcuts();
        return;
    }
    if ((id & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg about;
        about.DoModal(*this);
        return;
    }
    if ((id & 0xFFF0) == IDM_OPENFOLDER) {
        OnOpenFolder();
        return;
    }
    if ((id & 0xFFF0) == IDM_GOTOTIME) {
        OnGoToTime();
        return;
    }
    // The window's usual commands; a maximise or restore from here leaves the window
    // buttons as they are.
    switch (id & 0xFFF0) {
        case SC_MOVE:
            StartKeyboardMove();
            break;
        case SC_SIZE:
            StartKeyboardSize();
            break;
        case SC_MINIMIZE:
            Minimize();
            break;
        case SC_MAXIMIZE:
            Maximize();
            break;
        case SC_RESTORE:
            Restore();
            break;
        case SC_CLOSE:
            OnCancel();  // the engine is closed first
            break;
        default:
            break;
    }
}

bool CZentropDlg::PreTranslateMessage(const win::Message& m) {
    if (m.kind != win::Message::Kind::KeyDown) {
        m_ToolTip.RelayEvent(m);  // the tool tips learn of the mouse only this way
        m_SliderPicture.Relay(m, m_sldPosition);
        return false;
    }
    // The keyboard never ends the dialog or presses a default button; Escape only leaves
    // full screen.
    if (m.key == win::kKeyEscape) {
        OnShortcutKey(m);
        return true;
    }
    if (m.key == win::kKeyReturn || m.key == win::kKeyKeypadEnter) return true;
    if (m.alt && m.key == win::kKeySpace) {
        const win::Rect at = WindowRect();
        if (!m.repeat) ShowSystemMenu({at.x, at.y + kBandHeight});
        return true;
    }
    if (m.alt && m.key == win::kKeyF4) {  // when no window manager turns it into a close
        if (!m.repeat) OnCancel();
        return true;
    }
    return OnShortcutKey(m);
}

bool CZentropDlg::IsOverControl(win::Point p) const {
    const win::Window* controls[] = {&m_btnMinimize, &m_btnRestore,  &m_btnMaximize, &m_btnClose,
                                     &m_btnOpen,     &m_btnBackward, &m_btnPause,    &m_btnContinue,
                                     &m_btnForward,  &m_btnSlower,   &m_btnFaster,   &m_btnSnapshot,
                                     &m_btnPlay,     &m_sldPosition};
    for (const win::Window* w : controls) {
        if (w->IsVisible() && Contains(w->WindowRect(), p)) return true;
    }
    return g_Canvas.Parent() == this && g_Canvas.IsVisible() && Contains(g_Canvas.WindowRect(), p);
}

// The frame resizes; the rest of the background, the labels included (static texts let
// the mouse through), drags.
win::HitArea CZentropDlg::HitTest(win::Point point) const {
    const win::HitArea frame = Dialog::HitTest(point);
    if (frame != win::HitArea::Client || IsOverControl(point)) return frame;
    return win::HitArea::Drag;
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
void CZentropDlg::SetTotalTimeText(const std::string& text) {
    m_stcTotalTime.SetText(text);
}
void CZentropDlg::InvalidateCanvas() {
    g_Canvas.Invalidate(true);
}
// Every box stays above the player's windows, so system-modal needs nothing more.
void CZentropDlg::ShowMessageBox(const std::string& text, const std::string& caption, bool) {
    win::MessageBox(text, caption);
}
void CZentropDlg::ShowMessageBoxWithoutCaption(const std::string& text, bool) {
    win::MessageBox(text, std::nullopt);
}
void CZentropDlg::DismissWorkerMessageBoxes() {
    win::DismissWorkerBoxes();
}
platform::CanvasTarget* CZentropDlg::Canvas() {
    return &g_Canvas;
}
