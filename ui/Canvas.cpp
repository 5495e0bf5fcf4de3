#include "ui/Canvas.h"

#include <algorithm>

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
    if (CZentropDlg* dlg = g_pMainDlg; dlg && dlg->m_pCorePlay) dlg->m_pCorePlay->RedrawPicture();
}

void CCanvas::OnPaint(win::Painter& painter) {
    const win::Bounds b = ClientBounds();
    // The surface's texture covers the canvas up to the surface's size; only the rest, if
    // any, is painted empty.
    const int32_t w = std::min(b.right, m_hDC.Width()), h = std::min(b.bottom, m_hDC.Height());
    painter.Fill({w, 0, b.right - w, b.bottom}, kEmpty);
    painter.Fill({0, h, w, b.bottom - h}, kEmpty);
    m_view.Paint(painter, m_hDC, {b.right, b.bottom}, IsUncovered());
}

void CCanvas::OnLButtonDblClk(win::Point) {
    CZentropDlg* dlg = g_pMainDlg;
    if (!dlg || !dlg->m_pCorePlay) return;  // nothing opened yet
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
