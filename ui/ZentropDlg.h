// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The player's main window: a borderless skinned window with its own blue title band and
// window buttons (minimise, maximise, restore, close), dragged by any free point of its
// background and resized by its frame; the video canvas in a 16:9 picture area; the
// position slider, the two time labels and the transport buttons below it; tool tips, a
// system menu and the About box. A file dropped on it is opened.
//
// Thread rules: the window runs on the user-interface thread. The PlayerWindow operations
// may be called from any thread (the engine's workers) and never wait for the
// user-interface thread: controls keep their state under their own lock and post their
// redraw; message boxes from workers block only the worker.

#include <atomic>
#include <climits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/CorePlay.h"
#include "engine/PlayerWindow.h"
#include "format/RecordingSet.h"
#include "platform/Thread.h"
#include "platform/window/BitmapButton.h"
#include "platform/window/Controls.h"
#include "platform/window/Dialog.h"
#include "platform/window/PopupMenu.h"
#include "platform/window/ToolTip.h"
#include "ui/SliderPicture.h"

// Control ids of the main dialog.
enum ControlId : int {
    IDC_PLAY = 1000,
    IDC_PAUSE = 1001,
    IDC_FORWARD = 1002,
    IDC_BACKWARD = 1003,
    IDC_OPEN = 1004,
    IDC_CONTINUE = 1005,
    IDC_SLIDER = 1006,
    IDC_CURTIME = 1008,
    IDC_TOTALTIME = 1009,
    IDC_SLOWER = 1010,
    IDC_FASTER = 1011,
    IDC_SNAPSHOT = 1012,
    IDC_MINIMIZE = 1013,
    IDC_MAXIMIZE = 1014,
    IDC_RESTORE = 1015,
    IDC_CLOSE = 1016,
};

// The system menu's About and keys entries, and the system menu's own commands.
inline constexpr int IDM_ABOUTBOX = 0x10;
inline constexpr int IDM_SHORTCUTS = 0x20;
// The system menu's entries for a folder of recordings.
inline constexpr int IDM_OPENFOLDER = 0x30;
inline constexpr int IDM_GOTOTIME = 0x40;
inline constexpr int SC_SIZE = 0xF000;
inline constexpr int SC_MOVE = 0xF010;
inline constexpr int SC_MINIMIZE = 0xF020;
inline constexpr int SC_MAXIMIZE = 0xF030;
inline constexpr int SC_CLOSE = 0xF060;
inline constexpr int SC_RESTORE = 0xF120;

class CZentropDlg : public platform::window::Dialog, public PlayerWindow {
public:
    CZentropDlg();
    ~CZentropDlg() override;

    // Runs the dialog at its start-up place until it closes.
    int DoModal();
    // Creates it there without running the loop (tests turn it).
    bool CreateModeless();

    // Closes and deletes the engine, if there is one ("replacing the engine").
    // handedSound, when given, receives the sound device the engine left playing at a
    // continuing end (see CorePlay::TakeHandedSound); without it that device is closed.
    void ReleaseEngine(std::unique_ptr<SoundOutput>* handedSound = nullptr);

    // PlayerWindow: any thread.
    int SliderPos() override;
    void SetSliderPos(int pos) override;
    void SetSliderRange(int min, int max) override;
    void EnableSlider(bool enabled) override;
    void EnableSkipButtons(bool enabled) override;
    void SetCurTimeText(const std::string& text) override;  // also the time of day's tip
    void SetTotalTimeText(const std::string& text) override;
    void RedrawCurTime() override;  // RedrawControl for IDC_CURTIME
    void InvalidateCanvas() override;
    void ShowMessageBox(const std::string& text, const std::string& caption,
                        bool systemModal) override;
    void ShowMessageBoxWithoutCaption(const std::string& text, bool systemModal) override;
    void DismissWorkerMessageBoxes() override;
    platform::CanvasTarget* Canvas() override;

    // Transport commands (ZentropDlgCommands.cpp). User-interface thread.
    void OnBnClickedPlay();
    void OnBnClickedPause();
    void OnBnClickedForward();
    void OnBnClickedBackward();
    void OnBnClickedOpen();
    void OnBnClickedContinue();
    void OnNMReleasedcaptureSlider();  // the slider was let go after a drag or a click
    void OnBnClickedSlower();
    void OnBnClickedFaster();
    void OnBnClickedSnapshot();
    void OnBnClickedClose();

    // Commands of the keys and the picture's menu (ZentropDlgKeys.cpp), on the same paths
    // as the buttons. User-interface thread.
    void OnPauseOrContinue();  // the pause or the continue button, whichever is shown
    void OnStepForward();      // one picture on, paused first
    void OnStepBackward();
    void OnFirstPicture();
    void OnLastPicture();
    void OnExactForward();  // one second on, exactly, from the picture on screen
    void OnExactBackward();
    void OnToggleFullScreen();
    void OnLeaveFullScreen();
    void OnToggleInfoLine();
    void OnResetZoom();
    void OnToggleSmooth();
    // The box listing the keys (the system menu's and the picture menu's 快捷键).
    void ShowShortcuts();
    // Runs the command of a key, wherever the focus is; true when the key has one. Space
    // presses the focused control instead while it has a focus given by the keyboard.
    bool OnShortcutKey(const platform::window::Message& message);
    // The keys' table as the box shows it: one "key: command" line each.
    static std::string ShortcutText();
    // The set of recordings (ZentropDlgSet.cpp). User-interface thread.
    void OnOpenFolder();  // "打开文件夹…": a folder chooser, then the folder as a set
    void OpenSet(std::vector<std::string> inputs);     // folders and files, played as one
    int OpenSingleRecording(const std::string& path);  // as ever, its folder for PageDown
    void OnNextRecording();                            // PageDown
    void OnPreviousRecording();                        // PageUp
    void OnGoToTime();                                 // Ctrl+G, "转到时间…"
    // Goes to the recording that covers the time (to its first picture at or after it,
    // shown while paused), or in a gap to the next one's start; where the time fell.
    format::SetPlace GoToTime(int64_t civilMs);
    // What the user is told of that place: empty inside a recording.
    std::string GoToTimeNote(const format::SetPlace& place) const;
    const format::RecordingSet& Set() const { return m_set; }
    size_t SetIndex() const { return m_nSetIndex; }
    bool SetComplete() const { return m_bSetComplete; }
    // The civil start of the recording on screen, when it is known (a set's recording, or
    // a single file once its folder's scan found it). Any thread.
    std::optional<int64_t> RecordingStart() const {
        const int64_t start = m_tmShownStart;
        return start == kNoStart ? std::nullopt : std::optional<int64_t>(start);
    }
    bool ContinueAfterEnd() override;  // engine thread

    // The window buttons. User-interface thread.
    void OnBnClickedMaximize();
    void OnBnClickedRestore();
    void OnBnClickedMinimize();
    // A command of the system menu: the About box, or the usual window commands.
    void OnSysCommand(int id);
    // Shows the system menu at a screen point and carries out what is chosen.
    void ShowSystemMenu(platform::window::Point screenPoint);
    const platform::window::PopupMenu& SystemMenu() const { return m_sysMenu; }
    // Tool tips, Enter and Escape eaten, Alt+Space and Alt+F4.
    bool PreTranslateMessage(const platform::window::Message& message) override;
    // The frame resizes; any free point of the background drags the window.
    platform::window::HitArea HitTest(platform::window::Point point) const override;

    // --- members, in the window's declaration order ---------------------------------
    std::string m_hIcon;  // the application icon's resource file, empty when missing
    platform::window::ToolTip m_ToolTip;
    std::string m_strFilePath;  // chosen in the open dialog
    // The client rectangle as last measured: at set-up, at every size change, and by the
    // canvas when it leaves full screen. User-interface thread.
    platform::window::Bounds m_rcClient;
    platform::window::Label m_stcCurTime;
    platform::window::Label m_stcTotalTime;
    platform::window::Slider m_sldPosition;
    // The picture of the key picture under the pointer above the slider.
    SliderPicture m_SliderPicture;
    // The engine of the open recording, or null. User-interface thread.
    std::unique_ptr<CorePlay> m_pCorePlay;
    platform::window::Color m_hBkBrush{255, 255, 255};  // the slider's background
    platform::window::BitmapButton m_btnMinimize;
    platform::window::BitmapButton m_btnRestore;
    platform::window::BitmapButton m_btnMaximize;
    platform::window::BitmapButton m_btnClose;
    platform::window::BitmapButton m_btnOpen;
    platform::window::BitmapButton m_btnBackward;
    platform::window::BitmapButton m_btnPause;
    platform::window::BitmapButton m_btnContinue;
    platform::window::BitmapButton m_btnForward;
    platform::window::BitmapButton m_btnSlower;
    platform::window::BitmapButton m_btnFaster;
    platform::window::BitmapButton m_btnSnapshot;

private:
    platform::window::Button m_btnPlay;  // IDC_PLAY: hidden, never clicked by the user
    platform::window::PopupMenu m_sysMenu;
    // The recording opened last (chosen or dropped), whose folder the chooser opens in;
    // empty until one is opened.
    std::string m_strLastRecording;

    // --- the set of recordings: user-interface thread unless said -----------------
    static constexpr int64_t kNoStart = INT64_MIN;
    format::RecordingSet m_set;  // grows as the scan reports, in order
    size_t m_nSetIndex = 0;      // the recording of the set on screen
    bool m_bSetPlays = false;    // a set plays on; false: a single file and its folder
    bool m_bSetComplete = true;  // the scan has ended
    int64_t m_nEngineGen = 0;    // counts the set's engines, so late tasks find theirs
    // The engine generation that goes on to the next recording at its end, -1 for none;
    // read by the reader thread (ContinueAfterEnd).
    std::atomic<int64_t> m_nContinueGen{-1};
    std::unique_ptr<CorePlay> m_pNextPlay;  // prepared during the current one's end
    size_t m_nNextIndex = 0;
    platform::window::TimerId m_prepareTimer = 0;
    // The scan's thread; its flag stops it and drops its tasks still queued.
    platform::Thread m_scanThread;
    std::shared_ptr<std::atomic<bool>> m_pScanCancel;
    // Tasks posted to this window's thread run only while it lives.
    std::shared_ptr<bool> m_pAlive = std::make_shared<bool>(true);
    // Read by the engine's reader: the start of the recording on screen (civil ms), and
    // the second last shown in the time of day's tip.
    std::atomic<int64_t> m_tmShownStart{kNoStart};
    std::atomic<int> m_nTipSec{-1};

    void StartScan(std::vector<std::string> inputs, bool recursive);
    void StopScan();
    void OnSetRecordingFound(const format::SetRecording& recording);
    void OnScanDone(std::vector<format::SkippedFile> skipped);
    static bool DropMakesSet(const std::vector<std::string>& paths);
    // Replaces the engine with one for recording index (the prepared one when it is that)
    // at its first picture at or after startMs, with the speed and pause of the one before.
    // Play's answer. continuing: the recording before ended and the next follows on its
    // sound device.
    int PlayInSet(size_t index, int64_t startMs = 0, bool continuing = false);
    void ReleaseNext();
    void SchedulePrepareCheck();
    void PrepareNextIfDue();
    void UpdateSetDisplay();
    void ShowTimeOfDay(int positionSec);

protected:
    bool OnInitDialog() override;
    void OnSize(int32_t width, int32_t height) override;
    void OnPaint(platform::window::Painter& painter) override;
    void OnDropFiles(const std::vector<std::string>& paths) override;
    // A double-click on the background swaps maximised and restored.
    void OnLButtonDblClk(platform::window::Point point) override;
    // A right-click on the title band opens the system menu.
    void OnRButtonUp(platform::window::Point point) override;
    // Every way of ending the dialog (the close button, the system menu's Close, Alt+F4)
    // closes and deletes the engine first.
    void OnCancel() override;

private:
    void CreateControls();
    void LoadSkin();
    void AddToolTips();
    bool IsOverControl(platform::window::Point point) const;
    void Layout();
    // Replaces the engine with a new one for path and plays it; the answer of Play.
    int OpenRecording(const std::string& path);
    void PauseAndInspect(int (CorePlay::*inspect)());
    // Gives the faster button a further tool with the text for speedFlag.
    void ShowSpeedTip(int speedFlag);
};

// Invalidates, with erasing, the dialog's area under one of its controls (nothing for an
// id the dialog does not have). Any thread.
void RedrawControl(CZentropDlg& dlg, int controlId);
// The faster button's tool-tip text for a speed step 1 ... 5.
std::string SpeedTipText(int speedFlag);
