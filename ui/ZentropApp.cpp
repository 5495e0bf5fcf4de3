// SPDX-License-Identifier: GPL-2.0-or-later
#include "ui/ZentropApp.h"

#include "platform/AppDir.h"
#include "platform/Clock.h"
#include "platform/SnapshotDir.h"
#include "platform/window/Ui.h"
#include "ui/Canvas.h"
#include "ui/ZentropDlg.h"

CZentropApp theApp;
CCanvas g_Canvas;
CZentropDlg* g_pMainDlg = nullptr;

bool CZentropApp::InitInstance() {
    if (!platform::window::Init()) {
        platform::Log("no display: %s\n", platform::window::InitError().c_str());
        m_exitCode = 1;
        return false;
    }
    platform::FillAppDir();
    platform::FillSnapshotDir();
    // FFmpeg 5 registers its decoders when the library loads: there is no set-up to call.
    {
        CZentropDlg dlg;
        g_pMainDlg = &dlg;
        dlg.DoModal();
        g_pMainDlg = nullptr;
    }
    platform::window::Shutdown();
    return false;
}
