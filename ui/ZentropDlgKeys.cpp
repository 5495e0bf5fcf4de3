// SPDX-License-Identifier: GPL-2.0-or-later
// The keyboard: one table of keys and the commands they run, the same member functions the
// buttons and menus call. The table acts at the window level, in the main window and in
// full screen, whichever control has the focus.

#include <mutex>

#include "platform/window/MessageBox.h"
#include "ui/Canvas.h"
#include "ui/ZentropApp.h"
#include "ui/ZentropDlg.h"

namespace {

namespace win = platform::window;

constexpr int kExactStepMs = 1000;  // Shift+arrow

enum Mods : unsigned { kNoMods = 0, kShift = 1, kCtrl = 2 };

struct Shortcut {
    int key;
    unsigned mods;
    bool repeats;      // a held key runs it again at every auto-repeat
    const char* keys;  // as the keys box names them
    const char* what;
    void (CZentropDlg::*command)();
};

// Add a key here and it works and is listed.
const Shortcut kShortcuts[] = {
    {win::kKeySpace, kNoMods, false, "空格", "暂停/继续", &CZentropDlg::OnPauseOrContinue},
    {win::kKeyLeft, kNoMods, false, "←", "快退10秒", &CZentropDlg::OnBnClickedBackward},
    {win::kKeyRight, kNoMods, false, "→", "快进10秒", &CZentropDlg::OnBnClickedForward},
    {win::kKeyLeft, kShift, false, "Shift+←", "精确后退1秒", &CZentropDlg::OnExactBackward},
    {win::kKeyRight, kShift, false, "Shift+→", "精确前进1秒", &CZentropDlg::OnExactForward},
    {win::kKeyUp, kNoMods, false, "↑", "加速播放", &CZentropDlg::OnBnClickedFaster},
    {win::kKeyDown, kNoMods, false, "↓", "减速播放", &CZentropDlg::OnBnClickedSlower},
    {'.', kNoMods, true, ".", "下一帧", &CZentropDlg::OnStepForward},
    {',', kNoMods, true, ",", "上一帧", &CZentropDlg::OnStepBackward},
    {win::kKeyHome, kNoMods, false, "Home", "第一帧", &CZentropDlg::OnFirstPicture},
    {win::kKeyEnd, kNoMods, false, "End", "最后一帧", &CZentropDlg::OnLastPicture},
    {'f', kNoMods, false, "F", "全屏/退出全屏", &CZentropDlg::OnToggleFullScreen},
    {win::kKeyEscape, kNoMods, false, "Esc", "退出全屏", &CZentropDlg::OnLeaveFullScreen},
    {'s', kNoMods, false, "S", "截图", &CZentropDlg::OnBnClickedSnapshot},
    {'o', kCtrl, false, "Ctrl+O", "选择播放文件", &CZentropDlg::OnBnClickedOpen},
    {'i', kNoMods, false, "I", "显示/隐藏画面信息", &CZentropDlg::OnToggleInfoLine},
    {'0', kNoMods, false, "0", "重置缩放", &CZentropDlg::OnResetZoom},
    {win::kKeyPageDown, kNoMods, false, "PageDown", "下一个录像", &CZentropDlg::OnNextRecording},
    {win::kKeyPageUp, kNoMods, false, "PageUp", "上一个录像", &CZentropDlg::OnPreviousRecording},
    {'g', kCtrl, false, "Ctrl+G", "转到时间…", &CZentropDlg::OnGoToTime},
};

const Shortcut* ShortcutFor(const win::Message& m) {
    if (m.alt) return nullptr;
    const unsigned mods = (m.shift ? kShift : kNoMods) | (m.ctrl ? kCtrl : kNoMods);
    for (const Shortcut& s : kShortcuts) {
        if (s.key == m.key && s.mods == mods) return &s;
    }
    return nullptr;
}

}  // namespace

bool CZentropDlg::OnShortcutKey(const win::Message& m) {
    const Shortcut* s = ShortcutFor(m);
    if (!s) return false;
    // Space presses the control with the focus mark that the key goes to; a key to the
    // full-screen picture goes to none of the window's controls, marked or not.
    if (m.key == win::kKeySpace && m.target && m.target->HasFocusMark()) return false;
    if (!m.repeat || s->repeats) (this->*s->command)();
    return true;
}

std::string CZentropDlg::ShortcutText() {
    std::string text;
    for (const Shortcut& s : kShortcuts) {
        if (!text.empty()) text += '\n';
        text += std::string(s.keys) + "：" + s.what;
    }
    return text + "\n滚轮：缩放画面　拖动：移动放大的画面";
}

void CZentropDlg::ShowShortcuts() {
    win::MessageBox(ShortcutText(), "快捷键");
}

// Playing ------------------------------------------------------------------------------------

void CZentropDlg::OnPauseOrContinue() {
    if (m_btnContinue.IsVisible()) {
        OnBnClickedContinue();
    } else {
        OnBnClickedPause();
    }
}

// Stepping and the first and last picture show pictures while paused: a playing recording
// pauses first.
void CZentropDlg::PauseAndInspect(int (CorePlay::*inspect)()) {
    if (!m_pCorePlay) return;
    if (m_btnPause.IsVisible()) OnBnClickedPause();
    (m_pCorePlay.get()->*inspect)();
}

void CZentropDlg::OnStepForward() {
    PauseAndInspect(&CorePlay::StepForward);
}

void CZentropDlg::OnStepBackward() {
    PauseAndInspect(&CorePlay::StepBackward);
}

void CZentropDlg::OnFirstPicture() {
    PauseAndInspect(&CorePlay::ShowFirstPicture);
}

void CZentropDlg::OnLastPicture() {
    PauseAndInspect(&CorePlay::ShowLastPicture);
}

// From the picture on screen; the slider and the label follow the picture shown.
void CZentropDlg::OnExactForward() {
    if (m_pCorePlay)
        m_pCorePlay->SeekExact(int64_t{std::max(m_pCorePlay->ShownTimestamp(), 0)} + kExactStepMs);
}

void CZentropDlg::OnExactBackward() {
    if (m_pCorePlay)
        m_pCorePlay->SeekExact(int64_t{std::max(m_pCorePlay->ShownTimestamp(), 0)} - kExactStepMs);
}

// The picture ---------------------------------------------------------------------------------

void CZentropDlg::OnToggleFullScreen() {
    g_Canvas.ToggleFullScreen();
}

void CZentropDlg::OnLeaveFullScreen() {
    g_Canvas.LeaveFullScreen();
}

void CZentropDlg::OnToggleInfoLine() {
    g_Canvas.ToggleInfoLine();
}

void CZentropDlg::OnResetZoom() {
    g_Canvas.ResetZoom();
}

void CZentropDlg::OnToggleSmooth() {
    g_Canvas.SetSmooth(!g_Canvas.Smooth());
}
