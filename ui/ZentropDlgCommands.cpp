// SPDX-License-Identifier: GPL-2.0-or-later
// The main dialog's transport commands: open, drop, play, pause, continue, the ten-second
// jumps, the slider seek, speed, snapshot and close. User-interface thread, except
// RedrawControl and RedrawCurTime, which the engine's workers call too.

#include <array>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "platform/Clock.h"
#include "platform/window/FileChooser.h"
#include "platform/window/MessageBox.h"
#include "platform/window/Ui.h"
#include "ui/Canvas.h"
#include "ui/ZentropApp.h"
#include "ui/ZentropDlg.h"

namespace {

namespace win = platform::window;

constexpr int kMinSpeed = 1;
constexpr int kMaxSpeed = 5;
constexpr std::array<const char*, kMaxSpeed> kSpeedTips = {
    "一倍速度播放", "二倍速度播放", "三倍速度播放", "四倍速度播放", "五倍速度播放"};

// The controls of the dialog by id; null for one it does not have.
const win::Window* ControlById(const CZentropDlg& dlg, int controlId) {
    switch (controlId) {
        case IDC_PAUSE:
            return &dlg.m_btnPause;
        case IDC_FORWARD:
            return &dlg.m_btnForward;
        case IDC_BACKWARD:
            return &dlg.m_btnBackward;
        case IDC_OPEN:
            return &dlg.m_btnOpen;
        case IDC_CONTINUE:
            return &dlg.m_btnContinue;
        case IDC_SLIDER:
            return &dlg.m_sldPosition;
        case IDC_CURTIME:
            return &dlg.m_stcCurTime;
        case IDC_TOTALTIME:
            return &dlg.m_stcTotalTime;
        case IDC_SLOWER:
            return &dlg.m_btnSlower;
        case IDC_FASTER:
            return &dlg.m_btnFaster;
        case IDC_SNAPSHOT:
            return &dlg.m_btnSnapshot;
        case IDC_MINIMIZE:
            return &dlg.m_btnMinimize;
        case IDC_MAXIMIZE:
            return &dlg.m_btnMaximize;
        case IDC_RESTORE:
            return &dlg.m_btnRestore;
        case IDC_CLOSE:
            return &dlg.m_btnClose;
        default:
            return nullptr;
    }
}

}  // namespace

std::string SpeedTipText(int speedFlag) {
    if (speedFlag < kMinSpeed || speedFlag > kMaxSpeed) return {};
    return kSpeedTips[size_t(speedFlag - kMinSpeed)];
}

// The control's part of the window is painted again: the dialog's skin under it, then the
// control (the rest, the picture included, stays as it is).
void RedrawControl(CZentropDlg& dlg, int controlId) {
    if (const win::Window* control = ControlById(dlg, controlId))
        win::InvalidateWindow(control->Id(), true);
}

void CZentropDlg::RedrawCurTime() {
    RedrawControl(*this, IDC_CURTIME);
}

// Engine ---------------------------------------------------------------------------------

void CZentropDlg::ReleaseEngine(std::unique_ptr<SoundOutput>* handedSound) {
    m_SliderPicture.SetRecording({});
    // Tasks of the engine's end that are still queued belong to no engine any more.
    ++m_nEngineGen;
    m_nContinueGen = -1;
    if (!m_pCorePlay) return;
    m_pCorePlay->Close();
    if (handedSound) *handedSound = m_pCorePlay->TakeHandedSound();
    m_pCorePlay.reset();
}

int CZentropDlg::OpenRecording(const std::string& path) {
    ReleaseEngine();
    m_strLastRecording = path;
    g_Canvas.ResetZoom();  // a new picture starts whole
    m_pCorePlay = std::make_unique<CorePlay>(*this);
    m_pCorePlay->m_strFileName = path;  // the file system's bytes, unchanged
    const int played = m_pCorePlay->Play();
    if (played) m_SliderPicture.SetRecording(path);
    return played;
}

void CZentropDlg::OnBnClickedOpen() {
    m_strFilePath.clear();
    m_strFilePath = win::ChooseFileToOpen(this, "Animation", "*.264",
                                          win::ChooserStartFolder(m_strLastRecording));
    if (m_strFilePath.empty()) return;  // cancelled: the current recording goes on
    if (!OpenSingleRecording(m_strFilePath)) win::MessageBox("播放失败，请重试", "提示");
}

// A path the window layer could not take whole arrives empty: the previous recording is
// closed all the same and nothing plays. A folder, or several files, is a set of recordings
// played as one.
void CZentropDlg::OnDropFiles(const std::vector<std::string>& paths) {
    ReleaseEngine();  // before the drop is looked at
    if (DropMakesSet(paths)) {
        std::vector<std::string> taken;
        for (const std::string& path : paths)
            if (!path.empty()) taken.push_back(path);
        OpenSet(std::move(taken));
        return;
    }
    if (paths.empty() || paths.front().empty()) return;
    OpenSingleRecording(paths.front());  // a failure shows nothing
}

void CZentropDlg::OnBnClickedPlay() {
    if (m_pCorePlay) m_pCorePlay->Play();
}

// Playing and paused ---------------------------------------------------------------------

void CZentropDlg::OnBnClickedPause() {
    if (!m_pCorePlay) return;
    m_pCorePlay->Pause();
    PassFocus(m_btnPause, m_btnContinue);  // the focus stays in the button's place
    m_btnPause.Show(false);
    m_btnContinue.Show(true);
}

// The buttons swap even when the timer could not be restarted.
void CZentropDlg::OnBnClickedContinue() {
    if (!m_pCorePlay) return;
    m_pCorePlay->Resume();
    PassFocus(m_btnContinue, m_btnPause);
    m_btnPause.Show(true);
    m_btnContinue.Show(false);
}

// Position -------------------------------------------------------------------------------

void CZentropDlg::OnBnClickedForward() {
    if (m_pCorePlay) m_pCorePlay->SkipForward();
}

void CZentropDlg::OnBnClickedBackward() {
    if (m_pCorePlay) m_pCorePlay->SkipBackward();
}

// The slider's range bounds the position: no clamping here.
void CZentropDlg::OnNMReleasedcaptureSlider() {
    if (!m_pCorePlay) return;
    const int pos = m_sldPosition.Pos();
    m_stcCurTime.SetText(FormatPosition(pos));
    RedrawControl(*this, IDC_CURTIME);
    m_pCorePlay->m_nSeekSec = pos;
    // With Shift held: the first picture at or after that second itself.
    if (win::ShiftHeld()) {
        m_pCorePlay->SeekExact(int64_t{pos} * 1000);
        return;
    }
    std::lock_guard lock(m_pCorePlay->m_cs);
    m_pCorePlay->Jump(pos);
}

// Speed ----------------------------------------------------------------------------------

// Both speed commands give the faster button a further tool; the slower one keeps its tip.
void CZentropDlg::ShowSpeedTip(int speedFlag) {
    m_ToolTip.AddTool(m_btnFaster, SpeedTipText(speedFlag));
}

void CZentropDlg::OnBnClickedSlower() {
    if (!m_pCorePlay) return;
    if (m_pCorePlay->m_SpeedFlag <= kMinSpeed) {
        ShowSpeedTip(kMinSpeed);
        return;
    }
    const int speed = --m_pCorePlay->m_SpeedFlag;
    ShowSpeedTip(speed);
    platform::Log("m_SpeedFlag=%d\n", speed);
}

void CZentropDlg::OnBnClickedFaster() {
    if (!m_pCorePlay) return;
    if (m_pCorePlay->m_SpeedFlag >= kMaxSpeed) {
        ShowSpeedTip(kMaxSpeed);
        return;
    }
    const int speed = ++m_pCorePlay->m_SpeedFlag;
    ShowSpeedTip(speed);
    platform::Log("m_SpeedFlag=%d\n", speed);
}

// Snapshot and close ---------------------------------------------------------------------

// The presenter saves the next picture shown and clears the flag: several presses before
// it give one snapshot.
void CZentropDlg::OnBnClickedSnapshot() {
    if (!m_pCorePlay) return;
    m_pCorePlay->m_bSnapshot = 1;
    // Paused on a stepped picture no next picture comes: the reader takes that one.
    if (m_pCorePlay->Inspecting()) m_pCorePlay->RedrawPicture();
}

void CZentropDlg::OnBnClickedClose() {
    OnCancel();
}

void CZentropDlg::OnCancel() {
    StopScan();  // nothing found later starts another recording
    ReleaseNext();
    ReleaseEngine();
    EndDialog(win::kIdCancel);
}
