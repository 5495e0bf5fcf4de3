// SPDX-License-Identifier: GPL-2.0-or-later
// The opening tour of a long storm: a fixed walk through the player's heavy states before
// the random stream. The allocators keep the high water of each state the player has held
// (free blocks of each size stay with the process); a reading taken before the player has
// held them all measures only how far the storm had come, and the end's reading then shows
// the rest of the states as growth. After the tour, the first minute's reading is of a
// player that has held each of them once.

#include <algorithm>
#include <cstdio>

#include "platform/Clock.h"
#include "storm/Storm.h"

namespace storm {
namespace {

constexpr int kShortHoldMs = 600;
constexpr int kHoldMs = 1500;
constexpr int kBoxUpMs = 15000;  // a box after a drop, under the sanitizers on a loaded machine
constexpr int kRecordingUpMs = 15000;  // a recording's name in the title once its engine plays

// The draw that makes Draw::Pick(n) give choice.
double Choose(size_t choice, size_t n) {
    return (double(choice) + 0.5) / double(n);
}

const Action& ActionNamed(const std::string& name) {
    const auto& table = Actions();
    const auto found =
        std::find_if(table.begin(), table.end(), [&](const Action& a) { return name == a.name; });
    if (found == table.end()) {
        std::fprintf(stderr, "storm: the tour names no action of the table: %s\n", name.c_str());
        std::abort();
    }
    return *found;
}

// Keys as the table's key action presses them, by their names rather than their places in
// its list.
Action KeyAction(const std::string& keys) {
    return {"key", 0, [keys](Storm& s, const Draw&) { return PressKeys(s, keys); }};
}

std::string FileName(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

bool TitleNames(Storm& s, const std::string& path) {
    const auto main = s.Main();
    return main && main->title.find(FileName(path)) != std::string::npos;
}

bool ABoxTitled(Storm& s, const std::string& title) {
    const auto boxes = s.Boxes();
    return std::any_of(boxes.begin(), boxes.end(),
                       [&](const ManagedWindow& w) { return w.title == title; });
}

struct Step {
    std::string state;  // what the player is in once the step is done, for the output
    Action action;
    Draw draw;
    // Whether the player shows that state, waited for up to waitMs; none for a state the
    // windows do not tell.
    std::function<bool(Storm&)> shows;
    int waitMs = 0;
    int holdMs = kShortHoldMs;
    // Times the action is taken while the state does not show: a key sent as a box comes up
    // can go to the window under it.
    int tries = 1;
};

Draw D(double a, double b = 0.5, double c = 0.5, double d = 0.5) {
    Draw draw;
    draw.u[0] = a, draw.u[1] = b, draw.u[2] = c, draw.u[3] = d;
    return draw;
}

// The steps, in order. The long recording plays through the window states; the boxes
// and the files that bring them come once it has been seen in all of them.
std::vector<Step> TourSteps(const StormFiles& files) {
    const size_t good = files.Good().size();
    constexpr size_t kLong = 2, kShort = 0;  // the storm's 75 s recording, its 2 s one
    const std::string longOne = files.Good().at(kLong);
    const std::string shortOne = files.Good().at(kShort);
    const std::string inside = files.Folder() + "/inside.264";
    const std::string second = files.Good().at(1);
    // Escape, on a box or the window: never a file chosen, never a button pressed.
    const Draw escapeOnABox = D(Choose(2, 4), 0.5, Choose(2, 4));
    const auto boxUp = [](Storm& s) { return !s.Boxes().empty(); };
    const auto noBox = [](Storm& s) { return s.Boxes().empty(); };
    std::vector<Step> steps = {
        {"the long recording playing", ActionNamed("drop a recording"), D(Choose(kLong, good)),
         [=](Storm& s) { return TitleNames(s, longOne); }, kRecordingUpMs, kHoldMs},
        {"the info line", KeyAction("i"), {}, nullptr},
        {"the slider's pictures", ActionNamed("pointer along the slider"), D(0.1, 0.9, 0.9),
         nullptr},
        // To a fifth of the long recording: through the rest of the tour, at up to five times,
        // it stays far from its end, whose box would take the double-click out of full screen.
        {"an exact seek", ActionNamed("slider drag with Shift"), D(0.3, 0.5, 0.25, 0.5), nullptr},
        {"stepping back", ActionNamed("hold a key"), D(Choose(1, 5), 0.99), nullptr},
        // Stepping paused it: it plays on through the speeds and the window's states.
        {"playing again", ActionNamed("pause or continue"), {}, nullptr},
        {"smooth scaling", ActionNamed("right-click the picture"), D(0.5, 0.5, 0.5, Choose(1, 5)),
         nullptr},
        {"maximised",
         ActionNamed("maximise or restore"),
         {},
         [](Storm& s) { return s.Main() && s.Main()->maximized; },
         5000,
         kHoldMs},
        {"full screen", ActionNamed("double-click the picture"), D(0.5, 0.5),
         [](Storm& s) { return s.FullScreenCanvas().has_value(); }, 5000, kHoldMs},
        {"two times", KeyAction("Up"), {}, nullptr, 0, 300},
        {"three times", KeyAction("Up"), {}, nullptr, 0, 300},
        {"four times", KeyAction("Up"), {}, nullptr, 0, 300},
        {"five times", KeyAction("Up"), {}, nullptr, 0, kHoldMs},
        {"zoomed in", ActionNamed("wheel over the picture"), D(0.5, 0.5, Choose(0, 4), 0.99),
         nullptr, 0, kHoldMs},
        {"the zoomed picture moved", ActionNamed("drag across the picture"), D(0.3, 0.3, 0.7, 0.7),
         nullptr},
        {"the whole picture", KeyAction("0"), {}, nullptr},
        {"normal speed", KeyAction("Down Down Down Down"), {}, nullptr},
        {"out of full screen", ActionNamed("double-click the picture"), D(0.5, 0.5),
         [](Storm& s) { return !s.FullScreenCanvas().has_value(); }, 5000},
        {"restored",
         ActionNamed("maximise or restore"),
         {},
         [](Storm& s) { return s.Main() && !s.Main()->maximized; },
         5000},
        {"a window across the screen", ActionNamed("resize by the window manager"), D(0.999, 0.999),
         [](Storm& s) {
             return s.Main() && s.Main()->client.width >= s.X().ScreenSize().x * 9 / 10;
         },
         5000, kHoldMs},
        {"a snapshot", ActionNamed("snapshot"), {}, nullptr},
        {"the file chooser", ActionNamed("open"), D(0.25),
         [](Storm& s) { return ABoxTitled(s, "打开"); }, kChooserUpMs},
        // Letters typed into the chooser search its folder; a search that finds nothing
        // shows GTK's large symbolic icon, the first picture drawn from SVG, which pages in
        // the SVG library's code (some 5 MB, once).
        {"a search in the chooser that finds nothing",
         KeyAction("z q x j"),
         {},
         nullptr,
         0,
         kHoldMs},
        // The first Escapes end the search, the next one cancels.
        {"the chooser cancelled", ActionNamed("dismiss a box"), escapeOnABox, noBox, 5000,
         kShortHoldMs, 5},
        {"a header of a 4K picture", ActionNamed("drop a recording with an odd header"),
         D(Choose(kLong, good), 0.95), nullptr, 0, kHoldMs},
        {"a header of a 65535 x 65535 picture", ActionNamed("drop a recording with an odd header"),
         D(Choose(kLong, good), 0.85), nullptr, 0, kHoldMs},
        {"a damaged recording", ActionNamed("drop a damaged recording"),
         D(Choose(kLong, good), 0.37), nullptr, 0, kHoldMs},
        {"a cut-off recording", ActionNamed("drop a cut-off recording"),
         D(Choose(kLong, good), 0.5), nullptr, 0, kHoldMs},
        {"a fuzz seed", ActionNamed("drop a fuzz seed"), D(0.5), nullptr, 0, kHoldMs},
        {"any box taken down", ActionNamed("dismiss a box"), escapeOnABox, nullptr},
        {"a box for a file that is no recording", ActionNamed("drop a file that is no recording"),
         D(Choose(2, files.NotRecordings().size())), boxUp, kBoxUpMs},
        {"the box taken down", ActionNamed("dismiss a box"), escapeOnABox, noBox, 5000,
         kShortHoldMs, 3},
        {"a folder playing as a set", ActionNamed("drop a folder"), D(0.5),
         [=](Storm& s) { return TitleNames(s, inside); }, kRecordingUpMs, kHoldMs},
        {"two files playing as a set", ActionNamed("drop several files"),
         D(Choose(1, good), Choose(3, good)), [=](Storm& s) { return TitleNames(s, second); },
         kRecordingUpMs},
        {"the next of the set", KeyAction("Next"), {}, nullptr, 0, kHoldMs},
        {"a recording at its end", ActionNamed("drop a recording"), D(Choose(kShort, good)), boxUp,
         kBoxUpMs},
        {"its box taken down", ActionNamed("dismiss a box"), escapeOnABox, noBox, 5000,
         kShortHoldMs, 3},
        {"the system menu", ActionNamed("system menu"), D(0.3, 0.5, 0.5, Choose(7, 9)), nullptr},
        {"minimised and back", ActionNamed("minimise and back"), D(0.5),
         [](Storm& s) { return s.Main() && !s.Main()->hidden; }, 5000},
    };
    return steps;
}

}  // namespace

// A click placed by the window's size as the window manager has it lands where the player
// shows that control only once the player has taken the change: its window must have
// painted since. Not while the full-screen picture or a box covers it.
void Storm::WaitUntilCaughtUp() {
    const auto main = Main();
    if (main && !main->hidden && !FullScreenCanvas() && Boxes().empty())
        PlayerCaughtUp(main->client);
}

bool Storm::OpeningTour() {
    if (m_startMs == 0) m_startMs = platform::MonotonicMs();
    if (m_nextCheckMs == 0) m_nextCheckMs = m_startMs;
    const int64_t start = platform::MonotonicMs();
    Note("           the opening tour");
    bool ok = true;
    for (const Step& step : TourSteps(m_files)) {
        if (m_options.replayUntil > 0 && m_actionNumber >= m_options.replayUntil) break;
        ++m_actionNumber;
        WaitUntilCaughtUp();
        TourStop stop{step.state, step.shows != nullptr};
        for (int tries = 0; tries < step.tries && !stop.seen; ++tries) {
            const auto boxesBefore = Boxes();
            const Window topBefore = boxesBefore.empty() ? 0 : boxesBefore.back().id;
            Perform(step.action, step.draw);
            if (!step.shows) continue;
            // A try that took one box down and left another on top (a box that came up
            // meanwhile) is tried again at once: no wait brings the state then.
            const bool triesLeft = tries + 1 < step.tries;
            const auto anotherOnTop = [&] {
                const auto boxes = Boxes();
                return !boxes.empty() && boxes.back().id != topBefore;
            };
            desktop::WaitUntil([&] { return step.shows(*this) || (triesLeft && anotherOnTop()); },
                               step.waitMs);
            stop.seen = step.shows(*this);
        }
        if (m_options.tourHolds) Sleep(step.holdMs);
        stop.rssKiB = m_player.RssKiB();
        Note("           tour: " + stop.state + (stop.looked && !stop.seen ? " (not seen)" : ""));
        m_figures.tour.push_back(stop);
        ok = CheckAlive() && CheckWhenDue(false);
        if (!ok) break;
    }
    // The random stream begins where a storm without the tour would: at the window.
    const auto main = ok ? BackToTheWindow() : std::nullopt;
    if (ok && (!main || !RestoreStartGeometry(*main))) {
        Fail("the window did not go back to its size at the start after the tour");
        ok = false;
    }
    m_figures.tourSeconds = double(platform::MonotonicMs() - start) / 1000;
    return ok && Check();
}

}  // namespace storm
