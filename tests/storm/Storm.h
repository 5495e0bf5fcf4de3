// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A random but reproducible storm of a person's actions on the real player: one seed gives
// one stream of actions, drawn from a weighted table (Actions.cpp) whatever state the
// player is in, so the same seed replays the same stream. Every few seconds the storm
// checks that the player lives and answers; at the end it closes the player by its close
// button and requires it to end in time.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "storm/PlayerProcess.h"
#include "storm/StormFiles.h"
#include "storm/XSession.h"
#include "support/PlayerLayout.h"

namespace storm {

// A settled reading of the player's RSS: how long the reference recording plays before the
// readings, and how long they go on, the lowest one taken (longer than ThreadSanitizer's
// flush of its shadow, every 5 s, and AddressSanitizer's return of free pages, every 1 s,
// under the storm's settings).
inline constexpr int kSettleMs = 5000;
inline constexpr int kLowestOverMs = 6000;
// The file chooser's first setup by GTK under the sanitizers, on a loaded machine.
inline constexpr int kChooserUpMs = 30000;

// The random numbers one action is given, drawn before it looks at the player's state.
struct Draw {
    double u[4] = {};
    // One of n choices, from u[i].
    size_t Pick(size_t n, int i = 0) const { return std::min(n - 1, size_t(u[i] * double(n))); }
    int Between(int low, int high, int i) const {
        return low + int(Pick(size_t(high - low + 1), i));
    }
};

struct Action {
    const char* name;
    int weight;
    // Carries the action out; returns what it did, for the log.
    std::function<std::string(class Storm&, const Draw&)> run;
};
// The table the storm draws from.
const std::vector<Action>& Actions();
// Keys as the table's actions press them: "Down Return" one after the other.
std::string PressKeys(class Storm& s, const std::string& keys);

struct Options {
    uint64_t seed = 1;
    int seconds = 60;
    long replayUntil = 0;  // > 0: stop after this action
    std::string player;
    std::string outputDir;               // failure artefacts go into a folder of their own here
    std::map<std::string, int> weights;  // actions' weights other than the table's, by name
    int serverPid = 0;  // the X server's process (0: not known), for the report of a hang
    // A storm that lasts past its first minute opens with the tour (Storm::OpeningTour).
    bool tour = true;
    // Whether the tour holds each state for a moment (false: only until it shows, for a
    // quick look at where the tour goes).
    bool tourHolds = true;
    // Starts the display's window manager again once it has ended; empty when the display
    // is not the storm's own (then its end fails the storm).
    std::function<bool()> restartWindowManager;
    int checkEveryMs = 5000;  // how often the player is checked (alive, answering)
    // A settled reading's waits (the driver's tests, which check the state and not the
    // figure, take short ones).
    int settleMs = kSettleMs;
    int lowestOverMs = kLowestOverMs;

    int WeightOf(const Action& action) const {
        const auto given = weights.find(action.name);
        return given == weights.end() ? action.weight : given->second;
    }
};

// A state the opening tour took the player into, whether it was seen there, and the
// player's RSS after holding it.
struct TourStop {
    std::string state;
    bool looked = false;  // whether the state can be told from the windows
    bool seen = false;
    long rssKiB = 0;
};

struct Figures {
    long actions = 0;
    double seconds = 0;
    std::set<unsigned long> boxes;  // every box window seen
    int recordingsOpened = 0;       // engines that started playing
    long rssStartKiB = 0;           // after the first minute (or at the first check)
    long rssEndKiB = 0;
    // Read with the player in the same settled state after the first minute and at the
    // end (Storm::SettledRss); 0 when the storm did not last past its first minute.
    long settledStartKiB = 0;
    long settledEndKiB = 0;
    ResidentByKind settledStartKinds, settledEndKinds;  // of those readings: what grew
    // The last reading of each minute begun (the first minute's is rssStartKiB): whether
    // the end's figure is growth or only where the player stood at that moment.
    std::vector<long> rssByMinuteKiB;
    int64_t exitMs = -1;
    // Times the focus mark was seen on the close button and moved off it: after a Tab, and
    // right before a Space, Return or keypad Enter.
    int marksMovedAfterTabs = 0;
    int marksMovedBeforeKeys = 0;
    std::vector<TourStop> tour;  // empty when the storm had none
    double tourSeconds = 0;
    int windowManagerRestarts = 0;  // it ended (crashed) and was started again
    // Boxes that took no Escape, closed by the window manager to get back to the window.
    int boxesClosedByTheWindowManager = 0;
};

class Storm {
public:
    Storm(const Options& options, XSession& x, PlayerProcess& player, StormFiles& files);

    // Runs the storm; true when nothing failed. The figures are filled in either way.
    bool Run();
    // Carries out one action as the storm does: logged, and followed by what the storm
    // does after any action (a focus mark moved off the close button).
    void Perform(const Action& action, const Draw& draw);
    const Figures& Result() const { return m_figures; }
    const std::string& Failure() const { return m_failure; }
    long FailedAction() const { return m_actionNumber; }
    // The last actions, with their times, one a line.
    std::string RecentActions() const;
    // The player's windows as the window manager has them, one a line.
    std::string WindowList();
    // What the player's threads and the X server's did while the player did not answer
    // (empty when it always did).
    const std::string& ThreadReport() const { return m_threadReport; }
    // The player's RSS in one settled state, the same wherever the storm left it: no box,
    // the window back at the size and place it had when the storm first saw it, the open
    // button's file chooser up once and cancelled, the reference recording (the storm's
    // long one) newly opened and playing, the pointer off the window; after a settling
    // wait, the lowest of readings taken over a few seconds. 0 (and a failure) when the
    // player cannot be brought there. Draws no random numbers. kinds, when given, gets the
    // lowest reading's memory by kind.
    long SettledRss(ResidentByKind* kinds = nullptr);
    // Takes the player once through each of its heavy states (a recording playing maximised,
    // in full screen zoomed in at five times, the slider's pictures, stepping, smooth
    // scaling, the file chooser, boxes, hostile files, a folder, a window across the screen)
    // by the table's own actions given fixed draws, then back to the window at its first
    // size; false on a failure. Each state is held for a moment, so that the memory the
    // player keeps for it is taken before the first minute's reading. Draws no random
    // numbers: the random stream after it is the seed's.
    bool OpeningTour();
    // Engines that have started playing so far, as the player's output tells.
    int RecordingsStarted() const;

    // For the actions ----------------------------------------------------------------------
    XSession& X() { return m_x; }
    StormFiles& Files() { return m_files; }
    const Options& Settings() const { return m_options; }
    // The player's main window, its full-screen canvas and its boxes (every other window),
    // as the window manager sees them now.
    std::optional<ManagedWindow> Main();
    std::optional<ManagedWindow> FullScreenCanvas();
    std::vector<ManagedWindow> Boxes();
    // The controls' places in the main window as it is now (or was last seen).
    PlayerLayout Layout();
    // Keys as a keyboard types them into the focused window (xdotool's key names). Before
    // a Space, Return or keypad Enter that the main window would take, a focus mark on the
    // close button is moved off it.
    void Key(const std::string& keys);
    // A key held down for ms, repeating; the same care before a held Space.
    void HoldKey(const std::string& key, int ms);
    // Whether the dotted focus mark shows on the control at box (in screen coordinates):
    // false also when part of it is off the screen.
    bool ShowsFocusMark(const desktop::Geometry& box);
    void Activate(unsigned long window);
    // Escape on the topmost box until none is left; a box that outlasts its Escapes is
    // closed by the window manager and counted (as at the end).
    void TakeDownBoxes();
    static void Sleep(int ms);

private:
    // Where the focus mark shows, read once the player has taken the keys sent so far.
    enum class Mark {
        OnClose,
        OffClose,     // the close button shows without it, or another control has it
        Unseen,       // the close button is off the screen and no other control shows it
        NotReadable,  // minimised, under the full-screen canvas, a box up, or still moving
    };
    struct Reading {
        Mark mark;
        std::string why;  // what kept it from being read, try by try
    };
    // When the focus mark is looked after: after an action that sent a Tab, or right
    // before a key that presses the marked control.
    enum class Moment { AfterATab, BeforeAKey };
    bool IsFullScreenCanvas(const ManagedWindow& w) const;
    bool PlayerCaughtUp(const desktop::Geometry& main);
    void WaitUntilCaughtUp();
    std::vector<ManagedWindow> PlayerWindows();
    std::string NotCaughtUp(const desktop::Geometry& main);
    std::string NotTakingKeys(const std::optional<ManagedWindow>& main);
    Reading ReadFocusMark();
    void KeepFocusOffClose(Moment moment, const std::string& key = "");
    void BeforePressing(const std::string& key);
    void NoteWindowState();
    desktop::Point ProbePoint(const desktop::Geometry& main) const;
    bool Check();
    bool CheckWhenDue(bool settledReadings);
    bool CheckAlive();
    bool WindowManagerBack();
    std::string Unanswered(desktop::Point probe, const std::vector<ThreadSample>& playerBefore,
                           const std::vector<ThreadSample>& serverBefore);
    bool BringBack(const ManagedWindow& main);
    void LeaveFullScreen();
    std::optional<ManagedWindow> BackToTheWindow();
    bool RestoreStartGeometry(const ManagedWindow& main);
    bool OpenAndCancelChooser(const ManagedWindow& main);
    bool OpenReference(const ManagedWindow& main);
    bool CloseAtTheEnd();
    void CountBoxes(const std::vector<ManagedWindow>& windows);
    // A line of the log of recent actions; its number, by which more can be added to it
    // while it is among them.
    long Note(const std::string& line);
    void AddToNote(long line, const std::string& more);
    void NoteRss(long kiB);  // a reading of the player's RSS at a check
    void Fail(const std::string& why);

    Options m_options;
    XSession& m_x;
    PlayerProcess& m_player;
    StormFiles& m_files;
    Figures m_figures;
    std::string m_failure;
    std::string m_threadReport;
    long m_actionNumber = 0;
    int64_t m_startMs = 0;
    int64_t m_nextCheckMs = 0;
    struct NotedLine {
        long number;
        std::string text;
    };
    std::deque<NotedLine> m_recent;
    long m_lastLine = 0;
    std::optional<ManagedWindow> m_lastMain;
    std::optional<desktop::Geometry> m_startGeometry;  // the main window's when first seen
    // A Tab went out since the focus mark was last seen off the close button.
    bool m_closeMayBeMarked = false;
    std::string m_lastTab = "Tab";  // the way the mark went last
    std::string m_lastWindowState;
    std::set<unsigned long> m_underMainNoted;
};

}  // namespace storm
