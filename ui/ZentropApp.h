// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The application: process start-up and the process-wide objects.

class CCanvas;
class CZentropDlg;

class CZentropApp {
public:
    // Opens the display, fills g_szAppDir and g_szSnapshotDir, runs the main dialog until it
    // closes and closes the display again. Always false: the process ends afterwards.
    bool InitInstance();
    // The process's exit status: 1 when no display could be opened, else 0.
    int ExitCode() const { return m_exitCode; }

private:
    int m_exitCode = 0;
};

// Constructed in this order before main runs, destroyed in the reverse order at exit.
extern CZentropApp theApp;
extern CCanvas g_Canvas;
// The running main dialog; null before it runs and after it has ended. Written on the
// user-interface thread before any engine exists; read by the engine's threads only
// through the engine's window (the dialog itself).
extern CZentropDlg* g_pMainDlg;
