// SPDX-License-Identifier: GPL-2.0-or-later
#include "storm/OwnDisplay.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

namespace fs = std::filesystem;

namespace storm {

namespace {

std::string ManagerConfig(const std::string& dir) {
    std::ifstream in("/etc/xdg/openbox/rc.xml");
    std::stringstream text;
    text << in.rdbuf();
    const std::string path = dir + "/openbox-rc.xml";
    std::ofstream(path) << OwnDisplay::ManagerSettings(text.str());
    return path;
}

// The text with every element that begins with start, up to the first end after it, put
// in place by instead (no regular expression: <regex> alone took most of this file's build).
std::string ElementsReplaced(std::string text, const std::string& start, const std::string& end,
                             const std::string& instead) {
    for (size_t at = text.find(start); at != std::string::npos;
         at = text.find(start, at + instead.size())) {
        const size_t last = text.find(end, at + start.size());
        if (last == std::string::npos) break;
        text.replace(at, last + end.size() - at, instead);
    }
    return text;
}

}  // namespace

OwnDisplay::OwnDisplay(std::string manager) : m_managerProgram(std::move(manager)) {}

bool OwnDisplay::Start(const std::string& dir) {
    m_dir = dir;
    // Storms started together choose their numbers one after the other.
    const int lock = open("/tmp/zentrop-storm-displays.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0666);
    if (lock >= 0) flock(lock, LOCK_EX);
    const bool started = StartServer(dir);
    if (lock >= 0) close(lock);  // and its lock with it
    return started;
}

OwnDisplay::~OwnDisplay() {
    Stop();
}

void OwnDisplay::Stop() {
    m_manager.reset();
    if (m_server && m_server->Pid()) {
        kill(m_server->Pid(), SIGTERM);  // it tidies its socket and lock
        m_server->WaitForExit(5000);
    }
    m_server.reset();
}

namespace {

constexpr int kFirstNumber = 330;
constexpr int kEndNumber = 400;
constexpr int kManagerStarts = 3;

// The process that holds display n, as its X server wrote it into the display's lock file
// (0 when there is none).
int LockHolder(int n) {
    std::ifstream in("/tmp/.X" + std::to_string(n) + "-lock");
    long pid = 0;
    in >> pid;
    return int(pid);
}

}  // namespace

// Above the numbers people, the test command and the fault tests use. The number is ours
// once our server holds its lock file (the server takes it atomically, whoever else starts
// one on the same number at the same moment) and answers a client; a server that lost it
// ends, and the next number is tried. The server does not reset when its last client
// leaves: the checks here are its only clients until the window manager comes, and a
// reset between them and the window manager's start is time under load in which the
// display is ours but not yet there again.
bool OwnDisplay::StartServer(const std::string& dir) {
    for (int n = kFirstNumber; n < kEndNumber; ++n) {
        if (fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) ||
            fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
            continue;
        m_name = ":" + std::to_string(n);
        m_server = std::make_unique<desktop::Process>(std::vector<std::string>{
            "Xvfb", m_name, "-noreset", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"});
        setenv("DISPLAY", m_name.c_str(), 1);
        const auto ours = [&] {
            return LockHolder(n) == m_server->Pid() &&
                   desktop::Run({"xdpyinfo"}, desktop::Stderr::Drop).status == 0;
        };
        desktop::WaitUntil([&] { return Ended() || ours(); }, 20000);
        if (!Ended() && ours() && StartManager(dir)) return true;
        Stop();
    }
    if (m_problem.empty()) m_problem = "no free display number from :330 to :399";
    return false;
}

// The window manager, started again should it end before it runs (its first connection
// refused, or any other fault of its start); false when it never ran or our server ended.
bool OwnDisplay::StartManager(const std::string& dir) {
    const std::string config = ManagerConfig(dir);
    for (int starts = 0; starts < kManagerStarts; ++starts) {
        m_manager = std::make_unique<desktop::Process>(
            std::vector<std::string>{m_managerProgram, "--sm-disable", "--config-file", config});
        const auto managerEnded = [&] { return m_manager->WaitForExit(0).has_value(); };
        desktop::WaitUntil(
            [&] { return Ended() || managerEnded() || desktop::WindowManagerRunning(); }, 60000);
        if (Ended()) {
            m_problem = "the X server on " + m_name + " ended";
            return false;
        }
        if (!managerEnded() && desktop::WindowManagerRunning()) return true;
        m_problem = m_managerProgram + " on " + m_name +
                    (managerEnded() ? " ended before it ran" : " did not run within 60 s");
    }
    return false;
}

bool OwnDisplay::RestartManager() {
    if (!m_server || Ended()) {
        m_problem = "the X server on " + m_name + " ended";
        return false;
    }
    m_manager.reset();
    return StartManager(m_dir);
}

bool OwnDisplay::Ended() {
    return m_server->WaitForExit(0).has_value();
}

// openbox's own settings, less its Alt+Space menu (that key belongs to the player) and less
// the menus of a click on the bare desktop. The storm clicks where the player's window was
// also while it is minimised, and the keys that follow would choose items of openbox's own
// menu there: its Exit (Up, Return, then Right, Return on its question) ended the window
// manager, which left the player's window unmanaged, shown but still marked minimised, and
// nothing could bring it back.
std::string OwnDisplay::ManagerSettings(const std::string& rcXml) {
    const std::string rootContext = "<context name=\"Root\">";
    return ElementsReplaced(ElementsReplaced(rcXml, "<keybind key=\"A-space\">", "</keybind>", ""),
                            rootContext, "</context>", rootContext + "</context>");
}

}  // namespace storm
