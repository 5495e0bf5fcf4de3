// SPDX-License-Identifier: GPL-2.0-or-later
#include "storm/Storm.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <string_view>
#include <thread>

#include "platform/Clock.h"

namespace storm {
namespace {

constexpr std::string_view kMainTitle = "mavlin视频播放器";
constexpr int kRepaintLimitMs = 1000;
// How long a repaint that came too late is still waited for, to tell slow from stuck.
constexpr int kLateRepaintMs = 10000;
constexpr int kExitLimitMs = 3000;
constexpr int kFirstMinuteMs = 60000;
constexpr int kReadingEveryMs = 250;  // during a settled reading
// The storm's long recording (75 s): it plays on through the settling and the readings
// at any speed of the player's.
constexpr size_t kReferenceRecording = 2;
constexpr int kReferenceStartMs = 15000;
constexpr size_t kRecentActions = 50;
// Below this the window's own buttons do not all show.
constexpr int kUsableWidth = 300;
constexpr int kUsableHeight = 160;
// Between two actions: a person's quickest succession, at random, so that actions land in
// every phase of what the last one started.
constexpr int kLongestGapMs = 60;

// The main window's title: the player's name, then the recording's when one is open.
bool IsMain(const ManagedWindow& w) {
    return w.title.rfind(kMainTitle, 0) == 0;
}

// The focus mark: a dotted frame two pixels inside the control, in pairs of black and white
// dots (black where (x + y) / 2 is even). Its top edge and its left edge down to the middle
// are read: a tool tip comes up below and right of the pointer and never covers those.
bool IsFocusMark(const desktop::Image& image) {
    constexpr int kInset = 2;
    if (image.width < 2 * kInset + 2 || image.height < 2 * kInset + 2) return false;
    const auto dotted = [&](int x, int y) {
        return image.At(x, y) == ((x + y) / 2 % 2 == 0 ? 0x000000u : 0xFFFFFFu);
    };
    for (int x = kInset; x < image.width - kInset; ++x)
        if (!dotted(x, kInset)) return false;
    for (int y = kInset + 1; y < image.height / 2; ++y)
        if (!dotted(kInset, y)) return false;
    return true;
}

// A window's size and place, and a window, for the log.
std::string Describe(const desktop::Geometry& g) {
    char text[64];
    std::snprintf(text, sizeof text, "%dx%d at %d,%d", g.width, g.height, g.x, g.y);
    return text;
}

std::string Describe(const ManagedWindow& w) {
    char id[32];
    std::snprintf(id, sizeof id, "0x%lx", w.id);
    return id + (" \"" + w.title + "\" ") + Describe(w.client);
}

// Numbers in [0, 1) from the generator's bits, the same on every machine and library.
double Unit(std::mt19937_64& random) {
    return double(random() >> 11) * 0x1.0p-53;
}

}  // namespace

Storm::Storm(const Options& options, XSession& x, PlayerProcess& player, StormFiles& files)
    : m_options(options), m_x(x), m_player(player), m_files(files) {}

void Storm::Sleep(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::optional<ManagedWindow> Storm::Main() {
    for (const ManagedWindow& w : m_x.WindowsOf(m_player.Pid())) {
        if (IsMain(w)) {
            m_lastMain = w;
            if (!m_startGeometry) m_startGeometry = w.client;
            return w;
        }
    }
    return std::nullopt;
}

// The canvas in full screen: a window of the player's over the whole screen.
bool Storm::IsFullScreenCanvas(const ManagedWindow& w) const {
    const desktop::Point screen = m_x.ScreenSize();
    return !IsMain(w) &&
           (w.fullscreen || (w.client.width >= screen.x && w.client.height >= screen.y));
}

// The player's windows, bottom first, less one the size of the screen stacked under a main
// window on the screen: no full-screen canvas (the canvas in full screen is over the main
// window, whose controls then take no click) and no box. A replay of a long storm had such a
// window listed for minutes while the storm played on in the main window over it, and taken
// for the canvas every reading of the focus mark was put off, up to a Space that pressed the
// close button. Noted once per window.
std::vector<ManagedWindow> Storm::PlayerWindows() {
    std::vector<ManagedWindow> windows = m_x.WindowsOf(m_player.Pid());
    const auto main = std::find_if(windows.begin(), windows.end(), IsMain);
    if (main == windows.end() || main->hidden) return windows;
    const ptrdiff_t mainAt = main - windows.begin();
    std::vector<ManagedWindow> kept;
    for (ptrdiff_t i = 0; i < ptrdiff_t(windows.size()); ++i) {
        const ManagedWindow& w = windows[size_t(i)];
        if (i < mainAt && IsFullScreenCanvas(w)) {
            if (m_underMainNoted.insert(w.id).second)
                Note("           a window of the screen's size under the main window: " +
                     Describe(w));
            continue;
        }
        kept.push_back(w);
    }
    return kept;
}

std::optional<ManagedWindow> Storm::FullScreenCanvas() {
    for (const ManagedWindow& w : PlayerWindows()) {
        if (IsFullScreenCanvas(w)) return w;
    }
    return std::nullopt;
}

std::vector<ManagedWindow> Storm::Boxes() {
    std::vector<ManagedWindow> boxes = PlayerWindows();
    std::erase_if(boxes, [&](const ManagedWindow& w) {
        return IsMain(w) || IsFullScreenCanvas(w) || w.hidden;
    });
    CountBoxes(boxes);
    return boxes;
}

void Storm::CountBoxes(const std::vector<ManagedWindow>& windows) {
    for (const ManagedWindow& w : windows) m_figures.boxes.insert(w.id);
}

PlayerLayout Storm::Layout() {
    Main();
    return PlayerLayout(m_lastMain ? m_lastMain->client : desktop::Geometry{0, 0, 1280, 720});
}

void Storm::Key(const std::string& keys) {
    BeforePressing(keys);
    desktop::Run({"xdotool", "key", keys}, desktop::Stderr::Drop);
    if (keys == "Tab" || keys == "shift+Tab") {
        m_closeMayBeMarked = true;
        m_lastTab = keys;
    }
}

bool Storm::ShowsFocusMark(const desktop::Geometry& box) {
    return IsFocusMark(m_x.Grab(box));
}

// The white body below the bottom controls, near the left edge: where the expose probe
// asks the main window to paint again.
desktop::Point Storm::ProbePoint(const desktop::Geometry& main) const {
    const desktop::Point screen = m_x.ScreenSize();
    return {std::clamp(main.x + 8, 0, screen.x - 16),
            std::clamp(main.y + main.height - 14, 0, screen.y - 16)};
}

// The player has taken every input sent so far and painted since once it has painted two
// exposes one after the other. One is not enough: a paint it began before the keys (a whole
// window's after a maximise, under a sanitizer) can land after the probe's cover is gone and
// look like the answer. While it does not answer (busy opening a recording, say) the screen
// shows what was before. Empty when it answered, else which probe went unanswered and how.
std::string Storm::NotCaughtUp(const desktop::Geometry& main) {
    std::string why;
    if (!m_x.ExposeRepaints(ProbePoint(main), kRepaintLimitMs, why))
        return "the first expose probe: " + why;
    if (!m_x.ExposeRepaints(ProbePoint(main), kRepaintLimitMs, why))
        return "the second expose probe: " + why;
    return "";
}

bool Storm::PlayerCaughtUp(const desktop::Geometry& main) {
    return NotCaughtUp(main).empty();
}

// Why the main window does not take the keys now (empty when it does): minimised, under the
// full-screen canvas (where Space presses none of its controls), or a box up (a box takes
// them).
std::string Storm::NotTakingKeys(const std::optional<ManagedWindow>& main) {
    if (!main) return "no main window";
    if (main->hidden) return "the main window minimised";
    if (const auto canvas = FullScreenCanvas())
        return "the full-screen canvas " + Describe(*canvas);
    const auto boxes = Boxes();
    return boxes.empty() ? "" : "the box " + Describe(boxes.back());
}

// The focus mark as the screen shows it once the player has taken the keys sent so far,
// only while the main window takes the keys. A window that moves or changes size while it
// is read is read again where its controls stand then: a place from before a maximise or a
// resize reads the desktop, or another control, and no mark. A player that does not answer
// is waited for a few seconds, then taken as unreadable. Why it could not be read goes into
// the reading: each try's reason.
Storm::Reading Storm::ReadFocusMark() {
    constexpr int kTries = 3;
    std::string why;
    const auto tried = [&](const std::string& reason) {
        why += (why.empty() ? "" : "; ") + reason;
    };
    const auto notReadable = [&](const std::string& reason) {
        tried(reason);
        return Reading{Mark::NotReadable, why};
    };
    for (int tries = 0; tries < kTries; ++tries) {
        const auto before = Main();
        if (const std::string reason = NotTakingKeys(before); !reason.empty())
            return notReadable(reason);
        if (const std::string behind = NotCaughtUp(before->client); !behind.empty()) {
            tried(behind);
            continue;
        }
        const auto main = Main();
        if (const std::string reason = NotTakingKeys(main); !reason.empty())
            return notReadable(reason);
        if (main->client != before->client) {
            tried("the window went from " + Describe(before->client) + " to " +
                  Describe(main->client) + " while probed");
            continue;
        }
        const PlayerLayout at(main->client);
        const desktop::Image close = m_x.Grab(at.CloseBox());
        const bool closeSeen = !close.Empty();
        const bool onClose = closeSeen && IsFocusMark(close);
        bool elsewhere = false;
        if (!closeSeen) {
            const desktop::Geometry others[] = {
                at.PauseBox(),    at.ForwardBox(),
                at.BackwardBox(), at.OpenBox(),
                at.Slider(),      at.SlowerBox(),
                at.FasterBox(),   at.SnapshotBox(),
                at.MinimizeBox(), at.MaximizeOrRestoreBox(),
            };
            elsewhere = std::any_of(std::begin(others), std::end(others),
                                    [&](const auto& box) { return ShowsFocusMark(box); });
        }
        const auto after = Main();
        if (!after || after->client != main->client) {
            tried("the window went from " + Describe(main->client) + " to " +
                  (after ? Describe(after->client) : "gone") + " while read");
            continue;
        }
        if (onClose) return {Mark::OnClose, why};
        return {closeSeen || elsewhere ? Mark::OffClose : Mark::Unseen, why};
    }
    return {Mark::NotReadable, why};
}

// Tab and Shift+Tab move the player's focus mark over its controls, the close button among
// them, where a Space would then press it and end the player long before the storm's end.
// After an action that sent a Tab, and right before every Space, Return or keypad Enter,
// a mark seen on the close button is moved on by the last Tab's key again (Tab round to the
// first control, Shift+Tab back to the window button before it); with the close button off
// the screen and a Tab sent since the mark was last seen elsewhere, it is moved on until it
// shows on another control. While it cannot be read it is looked for again after the next
// action and before the next such key: the press right before a key is the one that counts,
// whatever moved the mark or kept it from being seen earlier. Nothing is drawn, so the
// stream stays the seed's.
void Storm::KeepFocusOffClose(Moment moment, const std::string& key) {
    const std::string when = moment == Moment::AfterATab ? "after a Tab" : "before " + key;
    // Enough to get past the close button and the window buttons beside it when all of
    // them are off the screen.
    constexpr int kMovesOn = 4;
    for (int moves = 0; moves < kMovesOn; ++moves) {
        const Reading reading = ReadFocusMark();
        if (reading.mark == Mark::NotReadable) {
            Note("           " + when + ": the focus mark not read: " + reading.why);
            return;
        }
        if (reading.mark == Mark::OffClose) {
            m_closeMayBeMarked = false;
            return;
        }
        if (reading.mark == Mark::Unseen && !m_closeMayBeMarked) return;
        Note("           " + when +
             (reading.mark == Mark::OnClose
                  ? ": the focus mark off the close button: "
                  : ": the focus mark unseen, the close button off the screen: ") +
             m_lastTab);
        ++(moment == Moment::BeforeAKey ? m_figures.marksMovedBeforeKeys
                                        : m_figures.marksMovedAfterTabs);
        const std::string again = m_lastTab;
        Key(again);
    }
}

// Space presses the control with the focus mark. Return and keypad Enter press none of the
// main window's controls today; they are looked after the same way, as a person's Return
// would press a marked button in most programs.
void Storm::BeforePressing(const std::string& key) {
    if (key == "space" || key == "Return" || key == "KP_Enter")
        KeepFocusOffClose(Moment::BeforeAKey, key);
}

void Storm::HoldKey(const std::string& key, int ms) {
    BeforePressing(key);
    desktop::Run({"xdotool", "keydown", key}, desktop::Stderr::Drop);
    Sleep(ms);
    desktop::Run({"xdotool", "keyup", key}, desktop::Stderr::Drop);
}

void Storm::Activate(unsigned long window) {
    desktop::Run({"xdotool", "windowactivate", std::to_string(window)}, desktop::Stderr::Drop);
}

std::string Storm::RecentActions() const {
    std::string text;
    for (const NotedLine& line : m_recent) text += line.text + "\n";
    return text;
}

std::string Storm::WindowList() {
    std::string text;
    for (const ManagedWindow& w : m_x.WindowsOf(m_player.Pid())) {
        char line[160];
        std::snprintf(line, sizeof line, "0x%lx %dx%d at %d,%d%s%s%s \"", w.id, w.client.width,
                      w.client.height, w.client.x, w.client.y, w.hidden ? " hidden" : "",
                      w.maximized ? " maximised" : "", w.fullscreen ? " full screen" : "");
        text += line + w.title + "\"\n";
        // What the window manager and the player wrote of its state, and its map state.
        const std::string id = std::to_string(w.id);
        text += desktop::Run({"xprop", "-id", id, "WM_STATE", "_NET_WM_STATE", "WM_NORMAL_HINTS",
                              "WM_TRANSIENT_FOR", "_NET_WM_WINDOW_TYPE"},
                             desktop::Stderr::Drop)
                    .text;
        const std::string info = desktop::Run({"xwininfo", "-id", id}, desktop::Stderr::Drop).text;
        const size_t state = info.find("Map State:");
        if (state != std::string::npos)
            text += "  " + info.substr(state, info.find('\n', state) - state) + "\n";
    }
    return text;
}

long Storm::Note(const std::string& line) {
    m_recent.push_back({++m_lastLine, line});
    if (m_recent.size() > kRecentActions) m_recent.pop_front();
    return m_lastLine;
}

void Storm::AddToNote(long line, const std::string& more) {
    const auto noted = std::find_if(m_recent.begin(), m_recent.end(),
                                    [&](const NotedLine& l) { return l.number == line; });
    if (noted != m_recent.end()) noted->text += more;
}

void Storm::Fail(const std::string& why) {
    if (m_failure.empty()) m_failure = why;
}

void Storm::Perform(const Action& action, const Draw& draw) {
    const int64_t at = platform::MonotonicMs() - m_startMs;
    char stamp[48];
    std::snprintf(stamp, sizeof stamp, "%8.3f s  #%ld  ", double(at) / 1000, m_actionNumber);
    // Logged before it runs: an action that never returns is the one named last.
    const long line = Note(std::string(stamp) + action.name);
    const std::string what = action.run(*this, draw);
    // On the action's own line, above the notes it made meanwhile (a focus mark moved
    // before a key).
    if (!what.empty()) AddToNote(line, ": " + what);
    if (m_closeMayBeMarked) KeepFocusOffClose(Moment::AfterATab);
    NoteWindowState();
}

// The main window's state as the window manager has it, logged among the actions when it
// changed: what a window that did not come back went through.
void Storm::NoteWindowState() {
    const auto main = Main();
    std::string state = "gone";
    if (main)
        state = Describe(main->client) + (main->hidden ? " hidden" : "") +
                (main->maximized ? " maximised" : "");
    if (state == m_lastWindowState) return;
    m_lastWindowState = state;
    Note("           the main window: " + state);
}

bool Storm::CheckAlive() {
    if (m_player.Running()) return true;
    Fail(m_player.Signal() ? "the player died of signal " + std::to_string(m_player.Signal())
                           : "the player ended by itself");
    return false;
}

// The window manager is not ours: should it end (openbox has crashed mid-storm) it is started
// again, and said so; the player's windows must come through that, as on any desktop whose
// window manager is restarted.
bool Storm::WindowManagerBack() {
    if (!m_options.restartWindowManager) {
        Fail("the window manager is gone");
        return false;
    }
    const double at = double(platform::MonotonicMs() - m_startMs) / 1000;
    std::printf("storm: the window manager ended at %.1f s (after action #%ld); started again\n",
                at, m_actionNumber);
    std::fflush(stdout);
    Note("           the window manager ended: started again");
    if (!m_options.restartWindowManager()) {
        Fail("the window manager is gone and did not start again");
        return false;
    }
    ++m_figures.windowManagerRestarts;
    // It answers before it has taken the windows there on again: the main window is waited
    // for (one that never comes back is gone, as the check then says).
    constexpr int kManagedAgainMs = 10000;
    desktop::WaitUntil([&] { return Main().has_value(); }, kManagedAgainMs);
    return true;
}

// A minimised or hidden window comes back as from the taskbar; one pushed off the screen
// is moved back by the window manager.
//
// The window manager brings up a modal box instead of the minimised window it belongs to:
// then, as a person would, the boxes are taken down and the window is asked for again.
bool Storm::BringBack(const ManagedWindow& main) {
    const auto shown = [&] { return Main() && !Main()->hidden; };
    if (main.hidden) {
        Activate(main.id);
        if (!desktop::WaitUntil(shown, 2000)) {
            TakeDownBoxes();
            Activate(main.id);
        }
        // A box minimised with the window: called up and taken down as well.
        for (int tries = 0; tries < 5 && !desktop::WaitUntil(shown, 2000); ++tries) {
            for (const ManagedWindow& w : m_x.WindowsOf(m_player.Pid())) {
                if (IsMain(w) || !w.hidden) continue;
                Note("call up the minimised box \"" + w.title + "\"");
                Activate(w.id);
                Sleep(300);
                Key("Escape");
            }
            Activate(main.id);
        }
        if (!shown()) return false;
    }
    // Dragged by its frame to a sliver, or wider than the screen: its frame is dragged back
    // to a size whose buttons show.
    const desktop::Point screen = m_x.ScreenSize();
    desktop::Geometry g = Main() ? Main()->client : main.client;
    if (g.width < kUsableWidth || g.height < kUsableHeight || g.width > screen.x ||
        g.height > screen.y) {
        desktop::Run({"xdotool", "windowsize", std::to_string(main.id), "800", "600"},
                     desktop::Stderr::Drop);
        desktop::WaitUntil([&] { return Main() && Main()->client.height >= kUsableHeight; }, 3000);
        g = Main() ? Main()->client : g;
    }
    if (g.x < 0 || g.y < 0 || g.x + g.width > screen.x || g.y + g.height > screen.y) {
        desktop::Run({"xdotool", "windowmove", std::to_string(main.id), "0", "0"},
                     desktop::Stderr::Drop);
        desktop::WaitUntil([&] { return Main() && Main()->client.x >= 0; }, 3000);
    }
    return true;
}

// What the player and the X server did in the second the player did not answer (the
// threads' states and processor times, and the machine's load, which tell a player that
// waits from one that is only slow), kept for the artefacts; and how late the repaint came.
std::string Storm::Unanswered(desktop::Point probe, const std::vector<ThreadSample>& playerBefore,
                              const std::vector<ThreadSample>& serverBefore) {
    const auto player = SampleThreads(m_player.Pid());
    const auto server = SampleThreads(m_options.serverPid);
    std::ifstream loadavg("/proc/loadavg");
    std::string load;
    std::getline(loadavg, load);
    m_threadReport = "load average " + load + "\nthe player's threads since the check began:\n" +
                     DescribeThreads(player, playerBefore) + "the X server's:\n" +
                     DescribeThreads(server, serverBefore);
    const auto uiThread = std::find_if(player.begin(), player.end(), [&](const ThreadSample& t) {
        return t.tid == m_player.Pid();
    });
    std::string summary = uiThread == player.end()
                              ? ""
                              : "; its UI thread: " + DescribeThreads({*uiThread}, playerBefore);
    if (!summary.empty()) summary.pop_back();  // the line's end
    const int64_t late = m_x.PaintedWithin(probe, kLateRepaintMs);
    return summary + (late >= 0 ? "; it painted " + std::to_string(late) + " ms later"
                                : "; nor in " + std::to_string(kLateRepaintMs) + " ms more");
}

// Alive, its window there, and painting what an expose uncovers within the bound.
bool Storm::Check() {
    if (!CheckAlive()) return false;
    // Without it no window is brought back or framed, whatever the player does.
    if (!desktop::WindowManagerRunning() && !WindowManagerBack()) return false;
    auto main = Main();
    if (!main) {
        // A window manager on its way out lets the windows go before its own window: the
        // main window missing can be the first sign of its end.
        constexpr int kEndingMs = 3000;
        desktop::WaitUntil([&] { return Main() || !desktop::WindowManagerRunning(); }, kEndingMs);
        if (!desktop::WindowManagerRunning() && !WindowManagerBack()) return false;
        main = Main();
    }
    if (!main) {
        Fail("the main window is gone");
        return false;
    }
    if (!BringBack(*main)) {
        Fail("the minimised window did not come back");
        return false;
    }
    const desktop::Geometry g = Main() ? Main()->client : main->client;
    const desktop::Point probe = ProbePoint(g);
    const auto playerBefore = SampleThreads(m_player.Pid());
    const auto serverBefore = SampleThreads(m_options.serverPid);
    std::string why;
    if (!m_x.ExposeRepaints(probe, kRepaintLimitMs, why)) {
        if (!CheckAlive()) return false;
        Fail("the player does not answer: " + why + Unanswered(probe, playerBefore, serverBefore));
        return false;
    }
    NoteRss(m_player.RssKiB());
    return CheckAlive();
}

// The check every few seconds, and the first settled reading once the first minute is over.
bool Storm::CheckWhenDue(bool settledReadings) {
    if (platform::MonotonicMs() < m_nextCheckMs) return true;
    bool ok = Check();
    if (ok && settledReadings && m_figures.settledStartKiB == 0 &&
        platform::MonotonicMs() - m_startMs >= kFirstMinuteMs) {
        m_figures.settledStartKiB = SettledRss(&m_figures.settledStartKinds);
        ok = m_figures.settledStartKiB > 0 && Check();
    }
    m_nextCheckMs = platform::MonotonicMs() + m_options.checkEveryMs;
    return ok;
}

void Storm::NoteRss(long kiB) {
    const int64_t elapsed = platform::MonotonicMs() - m_startMs;
    if (m_figures.rssStartKiB == 0 || elapsed < kFirstMinuteMs) m_figures.rssStartKiB = kiB;
    const size_t minute = size_t(elapsed / kFirstMinuteMs);
    auto& byMinute = m_figures.rssByMinuteKiB;
    if (byMinute.size() <= minute) byMinute.resize(minute + 1, kiB);
    byMinute[minute] = kiB;
}

// Escape on the topmost box until none is left. A box still up after its Escapes is closed
// by the window manager, as by the close button of its frame, and counted: a box that takes
// no key would otherwise keep the player from its end. GTK's file chooser takes up to four:
// in a search its Escape first stops the search running, then the one its entry starts
// anew a moment after a letter typed just before, then leaves the search, and only then
// closes the chooser; one more is left for its location entry's list of completions.
void Storm::TakeDownBoxes() {
    constexpr int kEscapesEach = 5;
    Window last = 0;
    int escapes = 0;
    for (int tries = 0; tries < 20; ++tries) {
        const auto boxes = Boxes();
        if (boxes.empty()) return;
        const ManagedWindow& box = boxes.back();
        escapes = box.id == last ? escapes + 1 : 1;
        last = box.id;
        if (escapes > kEscapesEach) {
            Note("the box \"" + box.title + "\" took no Escape: closed by the window manager");
            ++m_figures.boxesClosedByTheWindowManager;
            char id[32];
            std::snprintf(id, sizeof id, "0x%lx", box.id);
            desktop::Run({"wmctrl", "-i", "-c", id}, desktop::Stderr::Drop);
            Sleep(300);
            escapes = 0;
            continue;
        }
        Note("Escape on the box \"" + box.title + "\"");
        Activate(box.id);
        Key("Escape");
        Sleep(300);
    }
}

// A double-click on the full-screen picture, until the canvas is back in the window.
void Storm::LeaveFullScreen() {
    for (int tries = 0; tries < 5; ++tries) {
        const auto canvas = FullScreenCanvas();
        if (!canvas) break;
        Note("double-click the full-screen picture");
        const desktop::Geometry c = canvas->client;
        desktop::Point mid{c.x + c.width / 2, c.y + c.height / 2};
        m_x.Click(mid);
        m_x.Click(mid);
        Sleep(300);
    }
}

int Storm::RecordingsStarted() const {
    const std::string output = m_player.Output();
    int started = 0;
    for (size_t at = output.find("Play()\n"); at != std::string::npos;
         at = output.find("Play()\n", at + 1))
        ++started;
    return started;
}

// Out of maximised (by the window manager, as the restore button would leave it too), and
// to the size and place the window had at the start: the canvas's buffers follow its size.
// Both ways: a frame dragged at its side leaves the window maximised the other way only,
// where openbox keeps its width (or height) whatever size is asked for.
bool Storm::RestoreStartGeometry(const ManagedWindow& main) {
    if (!m_startGeometry) return true;
    const desktop::Geometry& start = *m_startGeometry;
    char id[32];
    std::snprintf(id, sizeof id, "0x%lx", main.id);
    desktop::Run({"wmctrl", "-i", "-r", id, "-b", "remove,maximized_vert,maximized_horz"},
                 desktop::Stderr::Drop);
    if (main.maximized) desktop::WaitUntil([&] { return Main() && !Main()->maximized; }, 3000);
    desktop::Run(
        {"xdotool", "windowsize", id, std::to_string(start.width), std::to_string(start.height)},
        desktop::Stderr::Drop);
    desktop::Run({"xdotool", "windowmove", id, std::to_string(start.x), std::to_string(start.y)},
                 desktop::Stderr::Drop);
    const auto atStartSize = [&] {
        const auto now = Main();
        return now && !now->maximized && now->client.width == start.width &&
               now->client.height == start.height;
    };
    return desktop::WaitUntil(atStartSize, 3000);
}

// The open button's file chooser up and cancelled by Escape: GTK sets itself up at the first
// one (its libraries, themes and icons stay for the rest of the process), so that both
// settled readings come after that, wherever the storm's first chooser came.
//
// The click waits until the player has taken the size just given back (else it lands where
// the player's controls were before, as once in a replay); one that brought nothing up is
// clicked again (while the chooser is up the window takes no click).
bool Storm::OpenAndCancelChooser(const ManagedWindow& main) {
    constexpr int kClicks = 2;
    Activate(main.id);
    bool up = false;
    for (int clicks = 0; clicks < kClicks && !up; ++clicks) {
        NotCaughtUp(main.client);
        m_x.Click(PlayerLayout(main.client).Open());
        up = desktop::WaitUntil([&] { return !Boxes().empty(); }, kChooserUpMs / kClicks);
    }
    if (!up) return false;
    TakeDownBoxes();
    return Boxes().empty();
}

// Drops the reference recording on the window and waits until its engine plays.
bool Storm::OpenReference(const ManagedWindow& main) {
    const std::string& path = m_files.Good().at(kReferenceRecording);
    const std::string name = path.substr(path.rfind('/') + 1);
    const int before = RecordingsStarted();
    const desktop::Geometry& c = main.client;
    m_x.Drop(main.id, {c.x + c.width / 2, c.y + c.height / 2}, {path});
    return desktop::WaitUntil(
        [&] {
            const auto now = Main();
            return RecordingsStarted() > before && now &&
                   now->title.find(name) != std::string::npos;
        },
        kReferenceStartMs);
}

// As a person gets back to the window: any box taken down, full screen left, a menu ended,
// the window brought back. The main window then, or nothing when it cannot be.
std::optional<ManagedWindow> Storm::BackToTheWindow() {
    TakeDownBoxes();
    LeaveFullScreen();
    Key("Escape");  // a menu or a keyboard move of the window ends
    const auto main = Main();
    if (!main || !BringBack(*main)) return std::nullopt;
    return Main();
}

long Storm::SettledRss(ResidentByKind* kinds) {
    Note("settle for an RSS reading");
    auto main = BackToTheWindow();
    if (!main) {
        Fail("no main window to settle");
        return 0;
    }
    if (!RestoreStartGeometry(*main) || !(main = Main())) {
        Fail("the window did not go back to its size at the start");
        return 0;
    }
    if (!OpenAndCancelChooser(*main)) {
        Fail("the file chooser did not come up and go again");
        return 0;
    }
    if (!OpenReference(*main)) {
        Fail("the reference recording did not start playing");
        return 0;
    }
    // Nothing under the pointer: no tool tip, no slider picture.
    const desktop::Point screen = m_x.ScreenSize();
    const desktop::Geometry& g = main->client;
    m_x.MoveTo({g.x + g.width < screen.x ? screen.x - 1 : 0, screen.y - 1});
    Sleep(m_options.settleMs);
    if (!Boxes().empty()) {
        Fail("a box came up while the reference recording played");
        return 0;
    }
    long lowest = 0;
    for (int waited = 0; waited < m_options.lowestOverMs; waited += kReadingEveryMs) {
        const long kiB = m_player.RssKiB();
        if (kiB > 0 && (lowest == 0 || kiB < lowest)) {
            lowest = kiB;
            if (kinds) *kinds = ResidentMemoryByKind(m_player.Pid());
        }
        Sleep(kReadingEveryMs);
    }
    Note("settled RSS " + std::to_string(lowest) + " KiB");
    return lowest;
}

// What a person does to end: takes down any box, leaves full screen, brings the window
// back, then presses the close button; the player must be gone within the bound.
bool Storm::CloseAtTheEnd() {
    // A box that an earlier drop or open still brings up (a recording that does not play)
    // comes before the player has answered twice; under it the close button takes no click.
    constexpr int kTries = 3;
    std::optional<ManagedWindow> main;
    for (int tries = 0; tries < kTries; ++tries) {
        main = BackToTheWindow();
        if (!main || (NotCaughtUp(main->client).empty() && Boxes().empty() && !FullScreenCanvas()))
            break;
    }
    if (!main) {
        Fail("no main window to close at the end");
        return false;
    }
    Activate(main->id);
    Note("end: the close button");
    m_x.Click(Layout().Close());
    const int64_t start = platform::MonotonicMs();
    const bool ended = m_player.WaitForExit(kExitLimitMs).has_value();
    m_figures.exitMs = platform::MonotonicMs() - start;
    if (!ended) {
        Fail("the close button left the player running for more than 3 s");
        return false;
    }
    if (m_player.Signal()) {
        Fail("the player died of signal " + std::to_string(m_player.Signal()) + " on closing");
        return false;
    }
    return true;
}

bool Storm::Run() {
    std::mt19937_64 random(m_options.seed);
    const std::vector<Action>& table = Actions();
    std::vector<double> weights;
    for (const Action& a : table) weights.push_back(m_options.WeightOf(a));
    double total = 0;
    for (const double w : weights) total += w;

    m_startMs = platform::MonotonicMs();
    m_nextCheckMs = m_startMs + m_options.checkEveryMs;
    const int64_t end = m_startMs + int64_t(m_options.seconds) * 1000;
    // Settled readings compare the first minute with the end: only a storm that lasts past
    // its first minute has both, and only such a storm opens with the tour, so that the
    // first reading is of a player that has held each of its heavy states once.
    const bool settledReadings = end > m_startMs + kFirstMinuteMs;
    bool ok = Check();
    if (ok && settledReadings && m_options.tour) ok = OpeningTour();
    while (ok && platform::MonotonicMs() < end) {
        if (m_options.replayUntil > 0 && m_actionNumber >= m_options.replayUntil) break;
        ++m_actionNumber;
        // The whole draw comes first, so the stream depends on the seed alone.
        double pick = Unit(random) * total;
        size_t chosen = 0;
        while (chosen + 1 < table.size() && pick >= weights[chosen]) pick -= weights[chosen++];
        Draw draw;
        for (double& u : draw.u) u = Unit(random);
        const int gapMs = int(Unit(random) * kLongestGapMs);
        Perform(table[chosen], draw);
        Sleep(gapMs);
        ok = CheckAlive() && CheckWhenDue(settledReadings);
    }
    m_figures.actions = m_actionNumber;
    m_figures.seconds = double(platform::MonotonicMs() - m_startMs) / 1000;
    if (ok) ok = Check();
    m_figures.rssEndKiB = m_player.RssKiB();
    if (ok && m_figures.settledStartKiB > 0) {
        m_figures.settledEndKiB = SettledRss(&m_figures.settledEndKinds);
        ok = m_figures.settledEndKiB > 0;
    }
    if (ok) ok = CloseAtTheEnd();
    const std::string report = SanitizerReport(m_player.Output());
    if (!report.empty()) {
        Fail("a sanitizer report");
        ok = false;
    }
    m_figures.recordingsOpened = RecordingsStarted();
    return ok;
}

}  // namespace storm
