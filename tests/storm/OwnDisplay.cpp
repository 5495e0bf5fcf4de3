// SPDX-License-Identifier: GPL-2.0-or-later
#include "storm/OwnDisplay.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "platform/Sync.h"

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

}  // namespace

bool OwnDisplay::Start(const std::string& dir) {
    // Storms started together choose their numbers one after the other.
    const int lock = open("/tmp/zentrop-storm-displays.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0666);
    if (lock >= 0) flock(lock, LOCK_EX);
    const bool started = StartServer(dir);
    if (lock >= 0) close(lock);  // and its lock with it
    return started;
}

OwnDisplay::~OwnDisplay() {
    m_manager.reset();
    if (m_server && m_server->Pid()) {
        kill(m_server->Pid(), SIGTERM);  // it tidies its socket and lock
        m_server->WaitForExit(5000);
    }
}

bool OwnDisplay::StartServer(const std::string& dir) {
    // Above the numbers people, the test command and the fault tests use; a number
    // another server takes at the same moment makes ours give up, and the next is tried.
    for (int n = 330; n < 400 && !m_server; ++n) {
        if (fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) ||
            fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
            continue;
        m_name = ":" + std::to_string(n);
        m_server = std::make_unique<desktop::Process>(std::vector<std::string>{
            "Xvfb", m_name, "-screen", "0", "1920x1080x24", "-nolisten", "tcp"});
        setenv("DISPLAY", m_name.c_str(), 1);
        const bool up = desktop::WaitUntil(
            [&] {
                return !Ended() && desktop::Run({"xdpyinfo"}, desktop::Stderr::Drop).status == 0;
            },
            20000);
        // A server that lost the number to another one ends a moment after the other
        // answered in its place.
        if (up) platform::SleepMs(300);
        if (!up || Ended()) m_server.reset();
    }
    if (!m_server) return false;
    m_manager = std::make_unique<desktop::Process>(
        std::vector<std::string>{"openbox", "--sm-disable", "--config-file", ManagerConfig(dir)});
    return desktop::WaitUntil([] { return desktop::WindowManagerRunning(); }, 60000);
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
    const std::regex altSpace(R"(<keybind key="A-space">[\s\S]*?</keybind>)");
    const std::regex desktopMenus(R"(<context name="Root">[\s\S]*?</context>)");
    return std::regex_replace(std::regex_replace(rcXml, altSpace, ""), desktopMenus,
                              "<context name=\"Root\"></context>");
}

}  // namespace storm
