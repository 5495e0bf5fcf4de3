// SPDX-License-Identifier: GPL-2.0-or-later
// The storm's table of a person's actions and how often each comes. Each action takes its
// random numbers from the Draw and looks at the player's windows only to find where to
// act, so the stream stays the seed's. To add an action, add a row; to add a key the
// player handles, add it to kKeys.

#include <cstdio>

#include "storm/Storm.h"

namespace storm {

std::string PressKeys(Storm& s, const std::string& keys) {
    // "Down Return": keys one after the other.
    size_t start = 0;
    while (start < keys.size()) {
        const size_t space = keys.find(' ', start);
        s.Key(keys.substr(start, space - start));
        if (space == std::string::npos) break;
        start = space + 1;
        Storm::Sleep(40);
    }
    return keys;
}

namespace {

using desktop::Geometry;
using desktop::Point;

// Keys as xdotool names them: the ones the player handles, and some it does not. Alt+F4
// is not among them: closing belongs to the end of the storm. Ctrl+O belongs to the open
// action, so that its weight says how often the file chooser comes up.
const char* const kKeys[] = {
    "Return", "KP_Enter", "Escape",     "space",       "alt+space", "Tab",         "shift+Tab",
    "Left",   "Right",    "Up",         "Down",        "Home",      "End",         "Prior",
    "Next",   "plus",     "minus",      "equal",       "KP_Add",    "KP_Subtract", "f",
    "F11",    "s",        "o",          "period",      "comma",     "bracketleft", "bracketright",
    "0",      "1",        "BackSpace",  "Delete",      "Insert",    "F1",          "F5",
    "a",      "ctrl+z",   "shift+Left", "shift+Right", "ctrl+Left", "ctrl+Right",  "alt+Return",
    "Menu",   "i",
};
// Keys held down: the player repeats what some of them do at every auto-repeat.
const char* const kHeldKeys[] = {"period", "comma", "Right", "Up", "space"};
// Items of the picture's menu, or none.
const char* const kPictureMenuKeys[] = {"Escape", "Return", "Down Return", "Down Down Return",
                                        "Up Return"};
// What takes a box down.
const char* const kBoxKeys[] = {"Return", "space", "Escape", "KP_Enter"};
// Items of the player's system menu by their access keys or the first one it enables
// (never Close, which belongs to the end of the storm: the items between it and the top
// may all be disabled), or none.
const char* const kMenuKeys[] = {"r", "m", "s", "n", "x", "a", "k", "Escape", "Down Return"};

Point Inside(const Geometry& g, const Draw& d, int i = 0) {
    return {g.x + int(d.u[i] * (g.width - 1)), g.y + int(d.u[i + 1] * (g.height - 1))};
}

std::string Where(Point p) {
    return "(" + std::to_string(p.x) + "," + std::to_string(p.y) + ")";
}

std::string ClickAt(Storm& s, Point p) {
    s.X().Click(p);
    return Where(p);
}

// Press at from, a few steps to to, release there.
void DragPointer(Storm& s, Point from, Point to, int steps, int button = 1) {
    s.X().MoveTo(from);
    s.X().Button(button, true);
    for (int i = 1; i <= steps; ++i) {
        s.X().MoveTo({from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps});
        Storm::Sleep(15);
    }
    s.X().Button(button, false);
}

std::string DoubleClick(Storm& s, Point p) {
    s.X().Click(p);
    Storm::Sleep(60);
    s.X().Click(p);
    return Where(p);
}

// Drops paths where a file manager would: on the player's topmost window.
std::string DropOn(Storm& s, const std::vector<std::string>& paths, const Draw& d) {
    std::optional<ManagedWindow> target = s.FullScreenCanvas();
    if (!target) target = s.Main();
    if (!target || target->hidden) return "no window to drop on";
    const Point p = Inside(target->client, d, 2);
    const bool taken = s.X().Drop(target->id, p, paths);
    std::string what = paths.front().substr(paths.front().rfind('/') + 1);
    if (paths.size() > 1) what += " and " + std::to_string(paths.size() - 1) + " more";
    return what + " at " + Where(p) + (taken ? "" : " (not taken)");
}

std::string Button(Storm& s, Point (PlayerLayout::*place)() const) {
    return ClickAt(s, (s.Layout().*place)());
}

std::string DismissBox(Storm& s, const Draw& d) {
    const auto boxes = s.Boxes();
    if (boxes.empty()) return PressKeys(s, kBoxKeys[d.Pick(std::size(kBoxKeys))]) + " (no box)";
    const ManagedWindow& box = boxes.back();
    s.Activate(box.id);
    if (box.title == "打开" && d.u[1] < 0.4) {  // the file chooser: a recording is chosen
        const std::string& path = s.Files().Good()[d.Pick(s.Files().Good().size(), 2)];
        s.Key("ctrl+l");
        desktop::Run({"xdotool", "type", "--delay", "5", path}, desktop::Stderr::Drop);
        s.Key("Return");
        return "chose " + path.substr(path.rfind('/') + 1);
    }
    const bool messageBox = box.title == "提示" || box.title == "错误" || box.title.empty();
    if (messageBox && d.u[1] < 0.25) {  // its OK button, centred at the bottom
        const Geometry& g = box.client;
        return "OK of " + box.title + " " + ClickAt(s, {g.x + g.width / 2, g.y + g.height - 34});
    }
    return PressKeys(s, kBoxKeys[d.Pick(std::size(kBoxKeys), 2)]) + " on " + box.title;
}

std::string HoldKey(Storm& s, const Draw& d) {
    const std::string key = kHeldKeys[d.Pick(std::size(kHeldKeys))];
    const int ms = 200 + int(d.u[1] * 1300);
    s.HoldKey(key, ms);
    return key + " for " + std::to_string(ms) + " ms";
}

std::string SliderDrag(Storm& s, const Draw& d) {
    const Geometry slider = s.Layout().Slider();
    const Point from = Inside(slider, d);
    // Let go anywhere near: on the slider, above or below it.
    const Point to{slider.x + int(d.u[2] * slider.width * 1.2) - slider.width / 10,
                   slider.y + int((d.u[3] - 0.5) * 120)};
    DragPointer(s, from, to, 2 + int(d.u[3] * 6));
    return Where(from) + " to " + Where(to);
}

std::string MinimiseAndBack(Storm& s, const Draw& d) {
    ClickAt(s, s.Layout().Minimize());
    Storm::Sleep(200 + int(d.u[0] * 1300));
    if (const auto main = s.Main()) s.Activate(main->id);
    return "";
}

std::string ResizeByFrame(Storm& s, const Draw& d) {
    const Geometry g = s.Layout().g;
    const Point corner{g.x + g.width - 2, g.y + g.height - 2};
    const Point to{corner.x + int((d.u[0] - 0.6) * 800), corner.y + int((d.u[1] - 0.6) * 600)};
    DragPointer(s, corner, to, 6);
    return Where(corner) + " to " + Where(to);
}

std::string ResizeByWindowManager(Storm& s, const Draw& d) {
    const auto main = s.Main();
    if (!main) return "no window";
    const int w = 200 + int(d.u[0] * 1700), h = 150 + int(d.u[1] * 900);
    desktop::Run(
        {"xdotool", "windowsize", std::to_string(main->id), std::to_string(w), std::to_string(h)},
        desktop::Stderr::Drop);
    return std::to_string(w) + "x" + std::to_string(h);
}

std::string MaximiseByWindowManager(Storm& s, const Draw&) {
    const auto main = s.Main();
    if (!main) return "no window";
    char id[32];
    std::snprintf(id, sizeof id, "0x%lx", main->id);
    desktop::Run({"wmctrl", "-i", "-r", id, "-b", "toggle,maximized_vert,maximized_horz"},
                 desktop::Stderr::Drop);
    return "";
}

std::string DragWindow(Storm& s, const Draw& d) {
    const Geometry band = s.Layout().TitleBand();
    const Point from{band.x + 10 + int(d.u[0] * (band.width / 2)), band.y + 10 + int(d.u[1] * 25)};
    const Point to{from.x + int((d.u[2] - 0.5) * 400), from.y + int((d.u[3] - 0.5) * 300)};
    DragPointer(s, from, to, 8);
    return Where(from) + " to " + Where(to);
}

std::string SystemMenu(Storm& s, const Draw& d, bool byKey) {
    std::string how;
    if (byKey) {
        // The menu comes up below the band at the window's left, wherever the pointer is: one
        // resting there would highlight an item, and a Down from the item above it would
        // reach Close (with Maximise disabled, from Minimise). The pointer goes to the band's
        // right part first, where the menu never reaches.
        const Geometry band = s.Layout().TitleBand();
        s.X().MoveTo({band.x + band.width - 150, band.y + 20});
        how = PressKeys(s, "alt+space");
    } else {
        const Geometry band = s.Layout().TitleBand();
        const Point p{band.x + 10 + int(d.u[0] * (band.width - 120)),
                      band.y + 5 + int(d.u[1] * 35)};
        s.X().Click(p, 3);
        how = "right-click " + Where(p);
    }
    Storm::Sleep(150 + int(d.u[2] * 400));
    return how + ", then " + PressKeys(s, kMenuKeys[d.Pick(std::size(kMenuKeys), 3)]);
}

std::string Wheel(Storm& s, const Draw& d) {
    static const int kButtons[] = {4, 5, 6, 7};  // up, down, left, right
    const Point p = Inside(s.Layout().Canvas(), d);
    const int button = kButtons[d.Pick(4, 2)];
    const int notches = 1 + int(d.u[3] * 5);
    s.X().MoveTo(p);
    for (int i = 0; i < notches; ++i) {
        s.X().Button(button, true);
        s.X().Button(button, false);
    }
    return "button " + std::to_string(button) + " x" + std::to_string(notches) + " " + Where(p);
}

std::string PanOverPicture(Storm& s, const Draw& d, bool pressed) {
    const Geometry canvas = s.Layout().Canvas();
    const Point from = Inside(canvas, d), to = Inside(canvas, d, 2);
    if (pressed) {
        DragPointer(s, from, to, 6);
    } else {
        for (int i = 0; i <= 6; ++i) {
            s.X().MoveTo({from.x + (to.x - from.x) * i / 6, from.y + (to.y - from.y) * i / 6});
            Storm::Sleep(20);
        }
    }
    return Where(from) + " to " + Where(to);
}

// Along the slider without pressing: the picture of the place under the pointer comes up.
std::string HoverSlider(Storm& s, const Draw& d) {
    const Geometry slider = s.Layout().Slider();
    const Point from = Inside(slider, d), to = Inside(slider, d, 2);
    const int steps = 2 + int(d.u[1] * 10);
    for (int i = 0; i <= steps; ++i) {
        s.X().MoveTo({from.x + (to.x - from.x) * i / steps, from.y});
        Storm::Sleep(30);
    }
    return Where(from) + " to " + Where({to.x, from.y});
}

std::string Hover(Storm& s, const Draw& d) {
    static Point (PlayerLayout::*const kPlaces[])() const = {
        &PlayerLayout::Open,   &PlayerLayout::Pause,    &PlayerLayout::Faster,
        &PlayerLayout::Slower, &PlayerLayout::Snapshot, &PlayerLayout::Close,
    };
    const Point p = (s.Layout().*kPlaces[d.Pick(std::size(kPlaces))])();
    s.X().MoveTo(p);
    Storm::Sleep(500 + int(d.u[1] * 900));  // long enough for a tool tip
    return Where(p);
}

const StormFiles& F(Storm& s) {
    return s.Files();
}

}  // namespace

const std::vector<Action>& Actions() {
    static const std::vector<Action> table = {
        {"pause or continue", 8,
         [](Storm& s, const Draw&) { return Button(s, &PlayerLayout::Pause); }},
        {"jump back", 5, [](Storm& s, const Draw&) { return Button(s, &PlayerLayout::Backward); }},
        {"jump forward", 5,
         [](Storm& s, const Draw&) { return Button(s, &PlayerLayout::Forward); }},
        {"slower", 3, [](Storm& s, const Draw&) { return Button(s, &PlayerLayout::Slower); }},
        {"faster", 4, [](Storm& s, const Draw&) { return Button(s, &PlayerLayout::Faster); }},
        {"snapshot", 3, [](Storm& s, const Draw&) { return Button(s, &PlayerLayout::Snapshot); }},
        {"open", 1,
         [](Storm& s, const Draw& d) {
             return d.u[0] < 0.5 ? Button(s, &PlayerLayout::Open) : PressKeys(s, "ctrl+o");
         }},
        {"maximise or restore", 2,
         [](Storm& s, const Draw&) { return Button(s, &PlayerLayout::MaximizeOrRestore); }},
        {"minimise", 1, [](Storm& s, const Draw&) { return Button(s, &PlayerLayout::Minimize); }},
        {"minimise and back", 1, MinimiseAndBack},
        {"slider click", 4,
         [](Storm& s, const Draw& d) { return ClickAt(s, Inside(s.Layout().Slider(), d)); }},
        {"slider drag", 5, SliderDrag},
        {"slider drag with Shift", 1,
         [](Storm& s, const Draw& d) {
             desktop::Run({"xdotool", "keydown", "shift"}, desktop::Stderr::Drop);
             const std::string what = SliderDrag(s, d);
             desktop::Run({"xdotool", "keyup", "shift"}, desktop::Stderr::Drop);
             return what;
         }},
        {"pointer along the slider", 2, HoverSlider},
        {"double-click the picture", 3,
         [](Storm& s, const Draw& d) {
             const auto canvas = s.FullScreenCanvas();
             return DoubleClick(s, Inside(canvas ? canvas->client : s.Layout().Canvas(), d));
         }},
        {"double-click the title band", 2,
         [](Storm& s, const Draw& d) {
             const Geometry band = s.Layout().TitleBand();
             return DoubleClick(s, {band.x + 10 + int(d.u[0] * (band.width - 120)), band.y + 20});
         }},
        {"drag the window", 1, DragWindow},
        {"resize by the frame", 2, ResizeByFrame},
        {"resize by the window manager", 2, ResizeByWindowManager},
        {"maximise by the window manager", 1, MaximiseByWindowManager},
        {"system menu", 2, [](Storm& s, const Draw& d) { return SystemMenu(s, d, false); }},
        {"system menu by key", 1, [](Storm& s, const Draw& d) { return SystemMenu(s, d, true); }},
        {"key", 12,
         [](Storm& s, const Draw& d) { return PressKeys(s, kKeys[d.Pick(std::size(kKeys))]); }},
        {"wheel over the picture", 4, Wheel},
        {"pointer across the picture", 2,
         [](Storm& s, const Draw& d) { return PanOverPicture(s, d, false); }},
        {"drag across the picture", 2,
         [](Storm& s, const Draw& d) { return PanOverPicture(s, d, true); }},
        {"right-click the picture", 2,
         [](Storm& s, const Draw& d) {
             const Point p = Inside(s.Layout().Canvas(), d);
             s.X().Click(p, 3);
             Storm::Sleep(150 + int(d.u[2] * 400));
             return Where(p) + ", then " +
                    PressKeys(s, kPictureMenuKeys[d.Pick(std::size(kPictureMenuKeys), 3)]);
         }},
        {"hold a key", 2, HoldKey},
        {"hover a button", 1, Hover},
        {"drop a recording", 6,
         [](Storm& s, const Draw& d) {
             return DropOn(s, {F(s).Good()[d.Pick(F(s).Good().size())]}, d);
         }},
        {"drop several files", 1,
         [](Storm& s, const Draw& d) {
             const auto& good = F(s).Good();
             return DropOn(s, {good[d.Pick(good.size())], good[d.Pick(good.size(), 1)]}, d);
         }},
        {"drop a folder", 1, [](Storm& s, const Draw& d) { return DropOn(s, {F(s).Folder()}, d); }},
        {"drop a cut-off recording", 2,
         [](Storm& s, const Draw& d) {
             return DropOn(s, {s.Files().CutOff(d.Pick(F(s).Good().size()), d.u[1])}, d);
         }},
        {"drop a damaged recording", 2,
         [](Storm& s, const Draw& d) {
             const uint64_t seed = uint64_t(d.u[1] * 1e15);
             return DropOn(s, {s.Files().Damaged(d.Pick(F(s).Good().size()), seed)}, d);
         }},
        {"drop a recording with an odd header", 1,
         [](Storm& s, const Draw& d) {
             return DropOn(s, {s.Files().OddHeader(d.Pick(F(s).Good().size()), d.u[1])}, d);
         }},
        {"drop a fuzz seed", 2,
         [](Storm& s, const Draw& d) {
             if (F(s).Seeds().empty()) return std::string("no seeds");
             return DropOn(s, {F(s).Seeds()[d.Pick(F(s).Seeds().size())]}, d);
         }},
        {"drop a file that is no recording", 1,
         [](Storm& s, const Draw& d) {
             return DropOn(s, {F(s).NotRecordings()[d.Pick(F(s).NotRecordings().size())]}, d);
         }},
        {"dismiss a box", 10, DismissBox},
        {"wait", 5,
         [](Storm&, const Draw& d) {
             const int ms = int(d.u[0] * 2000);
             Storm::Sleep(ms);
             return std::to_string(ms) + " ms";
         }},
    };
    return table;
}

}  // namespace storm
