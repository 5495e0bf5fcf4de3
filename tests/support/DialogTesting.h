// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The main dialog in a real window under the X display, with the helpers its command
// tests share: recordings of known length, bounded waits on the loop, message boxes
// dismissed from another thread, and GTK's chooser driven with xdotool.

#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "engine/CorePlay.h"
#include "platform/AppDir.h"
#include "platform/Clock.h"
#include "platform/Sync.h"
#include "platform/window/MessageBox.h"
#include "platform/window/Ui.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"
#include "support/WindowTesting.h"
#include "support/Xdo.h"
#include "ui/Canvas.h"
#include "ui/ZentropApp.h"
#include "ui/ZentropDlg.h"

namespace dialogtest {

namespace fs = std::filesystem;
namespace win = platform::window;
using platform::Rect;

inline constexpr int64_t kWaitMs = 20000;  // bound of every wait for the player or the desktop

// Thirty seconds of 160 x 120 pictures with a key frame every second: the jumps land on
// whole seconds.
inline const fixtures::Recording* ThirtySeconds() {
    fixtures::RecordingOptions options;
    options.width = 160;
    options.height = 120;
    options.seconds = 30;
    options.audio = false;
    return fixtures::MakeRecording(options);
}

// A recording short enough to end while a test waits.
inline const fixtures::Recording* TwoSeconds() {
    fixtures::RecordingOptions options;
    options.width = 160;
    options.height = 120;
    options.seconds = 2;
    return fixtures::MakeRecording(options);
}

inline bool PumpUntil(const std::function<bool()>& done, int64_t limitMs = kWaitMs) {
    return wintest::PumpUntil(done, limitMs);
}

// Runs check on the user-interface thread, from another thread, until it holds.
inline bool UiUntil(const std::function<bool()>& check, int64_t limitMs = kWaitMs) {
    return wintest::UiUntil(check, limitMs);
}

// The chooser's window id once process pid shows it, empty when it never came.
inline std::string WaitForChooser(int pid = getpid()) {
    return xdo::WaitForWindowTitled("打开", pid);
}

// Keys given while the chooser is still settling after it appeared can be lost: each
// attempt is repeated until the chooser is gone.
constexpr int kChooserAttempts = 5;
constexpr int kChooserAnswerMs = 3000;  // for the chooser to go once it has its answer

inline bool ChooserTakes(const std::function<bool(const std::string&)>& answer,
                         int pid = getpid()) {
    const std::string id = WaitForChooser(pid);
    if (id.empty()) return false;
    for (int i = 0; i < kChooserAttempts; ++i) {
        if (answer(id) && xdo::WaitUntilNoWindowTitled("打开", pid, kChooserAnswerMs)) return true;
    }
    return false;
}

// Types path into the chooser's location entry and confirms it.
inline bool TypeIntoChooser(const std::string& path, int pid = getpid()) {
    return ChooserTakes(
        [&](const std::string& id) {
            return xdo::Key(id, "ctrl+l") && xdo::Key(id, "ctrl+a") && xdo::Type(id, path) &&
                   xdo::Key(id, "Return");
        },
        pid);
}

inline bool CancelChooser(int pid = getpid()) {
    return ChooserTakes([](const std::string& id) { return xdo::Key(id, "Escape"); }, pid);
}

// Presses OK on the message box that is up when it says text.
inline bool DismissBox(const std::string& text) {
    return UiUntil([text] {
        win::Window* box = win::LastOpenBox();
        if (!box || win::LastOpenBoxText() != text) return false;
        wintest::PushKey(win::SdlWindowId(*box), SDLK_RETURN);
        return true;
    });
}

inline std::string Copy(const fixtures::Recording& rec, const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::copy_file(rec.path, to, fs::copy_options::overwrite_existing);
    return to.string();
}

class Commands : public testing::Test {
protected:
    void SetUp() override {
        // GTK's settings stay in memory: a test display has no session bus for dconf.
        setenv("GSETTINGS_BACKEND", "memory", 0);
        ASSERT_TRUE(wintest::InitWindows());
        g_pMainDlg = &dlg;
        ASSERT_TRUE(dlg.CreateModeless());
        win::PumpPending();
        const std::string app = appDir.Path().string() + "/";
        std::memset(g_szAppDir, 0, sizeof g_szAppDir);
        std::memcpy(g_szAppDir, app.data(), app.size());
    }
    void TearDown() override {
        dlg.ReleaseEngine();
        dlg.Destroy();
        g_pMainDlg = nullptr;
        win::Shutdown();
    }

    // An engine on rec with the file open and nothing started: no thread moves the
    // position, so each command's effect is all there is.
    void AttachIdleEngine(const fixtures::Recording& rec) {
        dlg.m_pCorePlay = std::make_unique<CorePlay>(dlg);
        dlg.m_pCorePlay->m_strFileName = rec.path;
        ASSERT_EQ(dlg.m_pCorePlay->Ready_ReadFile(), 1);
        dlg.m_sldPosition.SetRange(0, dlg.m_pCorePlay->m_nTotalSec);
    }
    void Drop(const std::vector<std::string>& paths) {
        wintest::PushDrop(win::SdlWindowId(dlg), paths);
        win::PumpPending();
    }
    // The engine plays: its timer runs and pictures are read.
    bool Playing() {
        return PumpUntil([&] {
            return dlg.m_pCorePlay && dlg.m_pCorePlay->m_Timer != 0 &&
                   dlg.m_stcCurTime.Text() != "00:00:00";
        });
    }
    // The position label's text changes within the bound.
    bool PositionMoves() {
        const std::string before = dlg.m_stcCurTime.Text();
        return PumpUntil([&] { return dlg.m_stcCurTime.Text() != before; });
    }
    void Click(win::Window& control) {
        const Rect r = control.WindowRect();
        wintest::PushButton(win::SdlWindowId(dlg), true, r.x + r.width / 2, r.y + r.height / 2);
        wintest::PushButton(win::SdlWindowId(dlg), false, r.x + r.width / 2, r.y + r.height / 2);
        win::PumpPending();
    }
    int SnapshotFiles() {
        int files = 0;
        for (const auto& day : fs::directory_iterator(appDir.Path()))
            for (const auto& f : fs::directory_iterator(day.path()))
                files += f.path().extension() == ".bmp";
        return files;
    }

    CZentropDlg dlg;
    TempDir appDir;  // the snapshots' base
};

}  // namespace dialogtest
