// SPDX-License-Identifier: GPL-2.0-or-later
// The main dialog's set of recordings: a folder, several files or a card played as one.
// The scan runs on a thread of its own and hands each recording to the user-interface
// thread as soon as its place is certain; the first one plays at once. At the end of a
// recording the next one follows without the end's box (it was prepared during the last
// seconds); PageDown/PageUp and "转到时间…" move in the set. A single file opened as ever
// gets its folder scanned in the background, for PageDown/PageUp only.
//
// User-interface thread, except ContinueAfterEnd and SetCurTimeText (engine threads) and
// the scan thread's body.

#include <sys/stat.h>

#include "format/RecordingSet.h"
#include "platform/Clock.h"
#include "platform/window/FileChooser.h"
#include "platform/window/MessageBox.h"
#include "platform/window/Ui.h"
#include "ui/ZentropDlg.h"

namespace {

namespace win = platform::window;

// The next recording is prepared once the current one has this many seconds left.
constexpr int kPrepareAheadSec = 3;
// How often the dialog looks whether that moment has come.
constexpr int kPrepareCheckMs = 250;
// Skipped files named in the tool tip and the diagnostic line, at most.
constexpr size_t kSkippedNamesShown = 5;
constexpr const char* kTitle = "mavlin视频播放器";

std::string FileName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Folder(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool IsFolder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// "hh:mm:ss" back to seconds; -1 for another text.
int PositionSeconds(const std::string& text) {
    int h = 0, m = 0, s = 0;
    return std::sscanf(text.c_str(), "%d:%d:%d", &h, &m, &s) == 3 ? h * 3600 + m * 60 + s : -1;
}

std::string SpanText(int64_t ms) {
    return FormatPosition(int(ms / 1000));
}

}  // namespace

// Scanning ---------------------------------------------------------------------------------

void CZentropDlg::StopScan() {
    if (m_pScanCancel) m_pScanCancel->store(true);
    m_scanThread.Join();
    m_pScanCancel.reset();
}

void CZentropDlg::StartScan(std::vector<std::string> inputs, bool recursive) {
    StopScan();
    m_set = {};
    m_bSetComplete = false;
    m_pScanCancel = std::make_shared<std::atomic<bool>>(false);
    const auto cancel = m_pScanCancel;
    const std::weak_ptr<bool> alive = m_pAlive;
    const bool started =
        m_scanThread.Start([this, inputs = std::move(inputs), recursive, cancel, alive] {
            format::ScanOptions options;
            options.recursive = recursive;
            auto onUi = [this, cancel, alive](std::function<void()> task) {
                win::Post([this, cancel, alive, task = std::move(task)] {
                    if (alive.lock() && !cancel->load() && m_pScanCancel == cancel) task();
                });
            };
            format::RecordingSet set =
                format::ScanRecordings(inputs, options, [&](const format::SetRecording& r, size_t) {
                    onUi([this, r] { OnSetRecordingFound(r); });
                    return !cancel->load();
                });
            onUi([this, skipped = std::move(set.skipped)]() mutable {
                OnScanDone(std::move(skipped));
            });
            return 1;
        });
    if (!started) m_bSetComplete = true;
}

void CZentropDlg::OnSetRecordingFound(const format::SetRecording& recording) {
    m_set.recordings.push_back(recording);
    const size_t position = m_set.recordings.size() - 1;
    if (m_bSetPlays && position == 0) {
        PlayInSet(0);
        return;
    }
    if (!m_bSetPlays && m_pCorePlay && recording.path == m_pCorePlay->m_strFileName)
        m_nSetIndex = position;  // the single file opened: its place in its folder
    UpdateSetDisplay();
}

void CZentropDlg::OnScanDone(std::vector<format::SkippedFile> skipped) {
    m_set.skipped = std::move(skipped);
    m_bSetComplete = true;
    if (!m_set.skipped.empty()) {
        platform::Log("skipped %zu files: %s\n", m_set.skipped.size(),
                      m_set.SkippedNames(kSkippedNamesShown).c_str());
    }
    if (m_bSetPlays && m_set.recordings.empty()) win::MessageBox("没有找到录像文件", "提示");
    UpdateSetDisplay();
}

// Opening ----------------------------------------------------------------------------------

void CZentropDlg::OpenSet(std::vector<std::string> inputs) {
    ReleaseEngine();
    m_bSetPlays = true;
    m_nSetIndex = 0;
    StartScan(std::move(inputs), true);
}

int CZentropDlg::OpenSingleRecording(const std::string& path) {
    StopScan();
    m_set = {};
    m_bSetPlays = false;
    m_nSetIndex = 0;
    const int played = OpenRecording(path);
    StartScan({Folder(path)}, false);  // for PageDown/PageUp
    UpdateSetDisplay();
    return played;
}

void CZentropDlg::OnOpenFolder() {
    const std::string folder = win::ChooseFolderToOpen(this, "打开文件夹");
    if (folder.empty()) return;  // cancelled: the current recording goes on
    OpenSet({folder});
}

bool CZentropDlg::DropMakesSet(const std::vector<std::string>& paths) {
    return paths.size() > 1 || (paths.size() == 1 && IsFolder(paths.front()));
}

// Playing in the set -----------------------------------------------------------------------

int CZentropDlg::PlayInSet(size_t index, int64_t startMs, bool continuing) {
    if (index >= m_set.recordings.size()) return 0;
    const int speed = m_pCorePlay ? m_pCorePlay->m_SpeedFlag.load() : 1;
    const bool paused = m_btnContinue.IsVisible();
    std::unique_ptr<CorePlay> engine;
    if (m_pNextPlay && m_nNextIndex == index) engine = std::move(m_pNextPlay);
    std::unique_ptr<SoundOutput> sound;
    ReleaseEngine(continuing ? &sound : nullptr);
    if (!engine) {
        engine = std::make_unique<CorePlay>(*this);
        engine->m_strFileName = m_set.recordings[index].path;
    }
    m_pCorePlay = std::move(engine);
    m_pCorePlay->AdoptSound(std::move(sound));  // the sound runs on from the one before
    m_nSetIndex = index;
    m_pCorePlay->m_SpeedFlag = speed;
    UpdateSetDisplay();  // before Play: a short recording may end at once
    const int played = m_pCorePlay->Play();
    // ReleaseEngine dropped the slider's pictures of the recording before.
    if (played) m_SliderPicture.SetRecording(m_pCorePlay->m_strFileName);
    // The timer thread starts the clock: pause once it has, or it would run on; and seek
    // once it has, or the seek would be taken for one made while paused (a picture shown,
    // the playback not moved).
    if (played && (paused || startMs > 0)) (void)m_pCorePlay->m_hTimerThread.WaitFor(1000);
    if (played && paused) m_pCorePlay->Pause();
    if (played && startMs > 0) m_pCorePlay->SeekExact(startMs);
    UpdateSetDisplay();
    if (!played) {
        platform::Log("open failed: %s\n", m_pCorePlay->m_strFileName.c_str());
        // A broken recording in a set is passed over.
        if (m_bSetPlays && index + 1 < m_set.recordings.size()) {
            const std::weak_ptr<bool> alive = m_pAlive;
            const int64_t gen = m_nEngineGen;
            win::Post([this, alive, gen] {
                if (alive.lock() && gen == m_nEngineGen) PlayInSet(m_nSetIndex + 1);
            });
        }
    }
    SchedulePrepareCheck();
    return played;
}

void CZentropDlg::ReleaseNext() {
    if (m_pNextPlay) m_pNextPlay->Close();
    m_pNextPlay.reset();
}

void CZentropDlg::SchedulePrepareCheck() {
    win::CancelDelayed(m_prepareTimer);
    m_prepareTimer = 0;
    if (!m_bSetPlays) return;
    const std::weak_ptr<bool> alive = m_pAlive;
    m_prepareTimer = win::PostDelayed(kPrepareCheckMs, [this, alive] {
        if (!alive.lock()) return;
        m_prepareTimer = 0;
        PrepareNextIfDue();
        SchedulePrepareCheck();
    });
}

// During the last seconds of the recording, the next one is opened and its decoder set up.
void CZentropDlg::PrepareNextIfDue() {
    const size_t next = m_nSetIndex + 1;
    if (!m_pCorePlay || next >= m_set.recordings.size()) return;
    if (m_pNextPlay && m_nNextIndex == next) return;
    if (m_pCorePlay->m_nTotalSec - m_sldPosition.Pos() > kPrepareAheadSec) return;
    ReleaseNext();
    m_pNextPlay = std::make_unique<CorePlay>(*this);
    m_pNextPlay->m_strFileName = m_set.recordings[next].path;
    m_nNextIndex = next;
    (void)m_pNextPlay->Prepare();  // a failure shows when it is played
}

bool CZentropDlg::ContinueAfterEnd() {
    const int64_t gen = m_nContinueGen.load();
    if (gen < 0) return false;
    const std::weak_ptr<bool> alive = m_pAlive;
    win::Post([this, alive, gen] {
        if (alive.lock() && gen == m_nEngineGen) PlayInSet(m_nSetIndex + 1, 0, true);
    });
    return true;
}

void CZentropDlg::OnNextRecording() {
    if (m_nSetIndex + 1 < m_set.recordings.size()) PlayInSet(m_nSetIndex + 1);
}

void CZentropDlg::OnPreviousRecording() {
    if (m_nSetIndex > 0 && m_nSetIndex < m_set.recordings.size()) PlayInSet(m_nSetIndex - 1);
}

// Go to a time -----------------------------------------------------------------------------

void CZentropDlg::OnGoToTime() {
    if (m_set.recordings.empty()) {
        win::MessageBox("没有可以转到的录像", "提示");
        return;
    }
    const size_t shown = std::min(m_nSetIndex, m_set.recordings.size() - 1);
    const int64_t day = m_set.recordings[shown].startMs;
    const std::optional<std::string> text =
        win::AskText(this, "转到时间", "时间 (hh:mm:ss 或 YYYY-MM-DD hh:mm:ss):",
                     format::CivilText(day + int64_t(std::max(m_sldPosition.Pos(), 0)) * 1000));
    if (!text) return;
    const std::optional<int64_t> t = format::ParseCivilText(*text, day);
    if (!t) {
        win::MessageBox("时间格式不对，请输入 hh:mm:ss 或 YYYY-MM-DD hh:mm:ss", "提示");
        return;
    }
    const std::string note = GoToTimeNote(GoToTime(*t));
    if (!note.empty()) win::MessageBox(note, "提示");
}

format::SetPlace CZentropDlg::GoToTime(int64_t t) {
    const format::SetPlace place = m_set.Locate(t);
    switch (place.kind) {
        case format::SetPlace::Kind::Inside:
            // The first picture at or after the time; the slider follows the picture shown.
            if (place.index == m_nSetIndex && m_pCorePlay && m_pCorePlay->m_bEnd == 0 &&
                m_pCorePlay->m_strFileName == m_set.recordings[place.index].path) {
                m_pCorePlay->SeekExact(place.offsetMs);
            } else {
                PlayInSet(place.index, place.offsetMs);
            }
            break;
        case format::SetPlace::Kind::Gap:
            PlayInSet(place.index);
            break;
        default:
            break;
    }
    return place;
}

std::string CZentropDlg::GoToTimeNote(const format::SetPlace& place) const {
    switch (place.kind) {
        case format::SetPlace::Kind::Inside:
            return {};
        case format::SetPlace::Kind::Gap:
            return "这个时间没有录像，已转到下一个录像的开始 " +
                   format::CivilText(m_set.recordings[place.index].startMs);
        default:
            if (m_set.recordings.empty()) return "没有可以转到的录像";
            return "这个时间不在录像的时间范围内 (" +
                   format::CivilText(m_set.recordings.front().startMs) + " 至 " +
                   format::CivilText(m_set.recordings.back().EndMs()) + ")";
    }
}

// Display ----------------------------------------------------------------------------------

// The window's title, the time of day's tip and the duration label's tip for the
// recording on screen.
void CZentropDlg::UpdateSetDisplay() {
    const bool known = m_nSetIndex < m_set.recordings.size() && m_pCorePlay &&
                       m_set.recordings[m_nSetIndex].path == m_pCorePlay->m_strFileName;
    m_nContinueGen =
        known && m_bSetPlays && m_nSetIndex + 1 < m_set.recordings.size() ? m_nEngineGen : -1;
    if (!known) {
        m_tmShownStart = kNoStart;
        SetTitle(m_pCorePlay ? std::string(kTitle) + " - " + FileName(m_pCorePlay->m_strFileName)
                             : kTitle);
        m_ToolTip.UpdateTipText(m_stcTotalTime, "");
        m_ToolTip.UpdateTipText(m_stcCurTime, "");
        return;
    }
    const format::SetRecording& r = m_set.recordings[m_nSetIndex];
    m_tmShownStart = r.startMs;
    SetTitle(std::string(kTitle) + " - " + FileName(r.path) + " " + format::CivilText(r.startMs));
    std::string tip = "第 " + std::to_string(m_nSetIndex + 1) + " / " +
                      std::to_string(m_set.recordings.size()) + " 个录像";
    if (!m_bSetComplete) tip += " (正在查找)";
    tip += "\n" + format::CivilText(m_set.recordings.front().startMs) + " 至 " +
           format::CivilText(m_set.recordings.back().EndMs()) + " (" + SpanText(m_set.SpanMs()) +
           ")";
    if (r.startSource == format::StartSource::ModificationTime) tip += "\n开始时间取自文件修改时间";
    if (!m_set.skipped.empty())
        tip += "\n跳过 " + std::to_string(m_set.skipped.size()) +
               " 个非录像文件: " + m_set.SkippedNames(kSkippedNamesShown);
    m_ToolTip.UpdateTipText(m_stcTotalTime, tip);
    ShowTimeOfDay(std::max(m_sldPosition.Pos(), 0));
}

void CZentropDlg::ShowTimeOfDay(int positionSec) {
    const int64_t start = m_tmShownStart;
    m_ToolTip.UpdateTipText(
        m_stcCurTime, start == kNoStart ? "" : format::CivilText(start + positionSec * 1000LL));
}

// Any thread: the label as ever, then the time of day of that second, on the
// user-interface thread when the second changed.
void CZentropDlg::SetCurTimeText(const std::string& text) {
    m_stcCurTime.SetText(text);
    const int sec = PositionSeconds(text);
    if (m_tmShownStart == kNoStart || sec < 0 || m_nTipSec.exchange(sec) == sec) return;
    const std::weak_ptr<bool> alive = m_pAlive;
    win::Post([this, alive, sec] {
        if (alive.lock()) ShowTimeOfDay(sec);
    });
}
