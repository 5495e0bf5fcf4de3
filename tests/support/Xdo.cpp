// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/Xdo.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/Clock.h"
#include "platform/Sync.h"
#include "support/Fixtures.h"

namespace xdo {
namespace {

constexpr int kPollMs = 50;  // between two looks at the window list

std::string Output(const std::vector<std::string>& argv) {
    // A new number for each call, so that calls on several threads do not write to the same file:
    // xdo-0.out, then xdo-1.out.
    static std::atomic<int> serial{0};
    const std::string out =
        fixtures::ProcessTempDir() + "/xdo-" + std::to_string(serial++) + ".out";
    if (fixtures::RunProgram(argv, out) != 0) return {};
    std::stringstream text;
    text << std::ifstream(out).rdbuf();
    std::remove(out.c_str());
    return text.str();
}

std::vector<std::string> VisibleWindows() {
    // The pattern . matches any class that is not empty, so this lists windows whatever their
    // title; Matches then compares the titles.
    std::istringstream ids(
        Output({"timeout", "10", "xdotool", "search", "--onlyvisible", "--class", "."}));
    std::vector<std::string> all;
    for (std::string id; std::getline(ids, id);)
        if (!id.empty()) all.push_back(id);
    return all;
}

// The value of one property line of xprop: NAME(TYPE) = value.
std::string PropertyValue(const std::string& text, const std::string& name) {
    // The bracket keeps a longer property name that starts the same from matching. From
    // "_NET_WM_PID(CARDINAL) = 4321" the result is "4321"; a property the window lacks is printed
    // without a bracket and gives an empty string.
    const size_t at = text.find(name + "(");
    if (at == std::string::npos) return {};
    const size_t eq = text.find(" = ", at);
    const size_t end = text.find('\n', at);
    // An " = " beyond the line's end belongs to a later property. On a last line without a
    // newline, end is npos and the value runs to the end of the text.
    if (eq == std::string::npos || eq > end) return {};
    return text.substr(eq + 3, end == std::string::npos ? std::string::npos : end - eq - 3);
}

bool Matches(const std::string& id, const std::string& title, int pid) {
    const std::string props =
        Output({"timeout", "10", "xprop", "-id", id, "_NET_WM_NAME", "_NET_WM_PID"});
    // xprop prints a string in quotes but a number without, so only the title is compared with
    // quotes around it.
    if (PropertyValue(props, "_NET_WM_NAME") != "\"" + title + "\"") return false;
    return pid == 0 || PropertyValue(props, "_NET_WM_PID") == std::to_string(pid);
}

std::string FindTitled(const std::string& title, int pid) {
    // A window may close between the listing and its xprop call; that call then fails, its empty
    // output matches nothing, and the search goes on.
    for (const std::string& id : VisibleWindows())
        if (Matches(id, title, pid)) return id;
    return {};
}

}  // namespace

std::string Run(std::vector<std::string> args, int limitSec) {
    // Run({"getactivewindow"}, 5) becomes "timeout 5 xdotool getactivewindow".
    args.insert(args.begin(), {"timeout", std::to_string(limitSec), "xdotool"});
    std::istringstream out(Output(args));
    std::string first;
    std::getline(out, first);
    return first;
}

bool Activate(const std::string& window) {
    // --sync waits until the window is active; without it, the keys that follow could reach the
    // window that had the focus before. timeout ends the wait if activation never comes.
    return fixtures::RunProgram({"timeout", "20", "xdotool", "windowactivate", "--sync", window}) ==
           0;
}

bool Key(const std::string& window, const std::string& keys) {
    return Activate(window) && fixtures::RunProgram({"timeout", "20", "xdotool", "key", keys}) == 0;
}

// xdotool types a character the keyboard map lacks by remapping a spare key just before
// pressing it; a client that has not yet taken the previous mapping reads the wrong
// character. Such text goes slowly enough for the client to follow.
constexpr const char* kTypeDelayMs = "20";
constexpr const char* kRemappedTypeDelayMs = "150";

bool Type(const std::string& window, const std::string& text) {
    // In UTF-8 every byte of a character outside ASCII has its high bit set. A single such
    // character slows the whole text.
    const bool ascii =
        std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
    return Activate(window) &&
           fixtures::RunProgram({"timeout", "120", "xdotool", "type", "--delay",
                                 ascii ? kTypeDelayMs : kRemappedTypeDelayMs, text}) == 0;
}

std::string WaitForWindowTitled(const std::string& title, int pid, int limitMs) {
    const int64_t end = platform::MonotonicMs() + limitMs;
    // Looks at least once, even with a limit of 0. The clock is read only between rounds, so a
    // slow xdotool or xprop can carry the call past limitMs.
    do {
        if (std::string id = FindTitled(title, pid); !id.empty()) return id;
        platform::SleepMs(kPollMs);
    } while (platform::MonotonicMs() < end);
    return {};
}

bool WaitUntilNoWindowTitled(const std::string& title, int pid, int limitMs) {
    const int64_t end = platform::MonotonicMs() + limitMs;
    do {
        // A window that is still open under another title counts as gone.
        if (FindTitled(title, pid).empty()) return true;
        platform::SleepMs(kPollMs);
    } while (platform::MonotonicMs() < end);
    return false;
}

}  // namespace xdo
