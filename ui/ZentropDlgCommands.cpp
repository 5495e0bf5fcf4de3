// The main dialog's transport commands: open, drop, play, pause, continue, the ten-second
// jumps, the slider seek, speed, snapshot and close. User-interface thread.

#include "platform/window/Ui.h"
#include "ui/ZentropDlg.h"

void CZentropDlg::ReleaseEngine() {
    if (!m_pCorePlay) return;
    m_pCorePlay->Close();
    m_pCorePlay.reset();
}

int CZentropDlg::OpenRecording(const std::string& path) {
    ReleaseEngine();
    m_pCorePlay = std::make_unique<CorePlay>(*this);
    m_pCorePlay->m_strFileName = path;
    return m_pCorePlay->Play();
}

void CZentropDlg::OnBnClickedPlay() {}
void CZentropDlg::OnBnClickedPause() {}
void CZentropDlg::OnBnClickedForward() {}
void CZentropDlg::OnBnClickedBackward() {}
void CZentropDlg::OnBnClickedOpen() {}
void CZentropDlg::OnBnClickedContinue() {}
void CZentropDlg::OnNMReleasedcaptureSlider() {}
void CZentropDlg::OnBnClickedSlower() {}
void CZentropDlg::OnBnClickedFaster() {}

void CZentropDlg::OnBnClickedSnapshot() {
    if (m_pCorePlay) m_pCorePlay->m_bSnapshot = 1;
}

void CZentropDlg::OnBnClickedClose() {
    OnCancel();
}

void CZentropDlg::OnDropFiles(const std::vector<std::string>& paths) {
    ReleaseEngine();  // before the drop is looked at
    if (!paths.empty()) OpenRecording(paths.front());
}

void CZentropDlg::OnCancel() {
    ReleaseEngine();
    EndDialog(platform::window::kIdCancel);
}

void RedrawControl(CZentropDlg&, int) {}
