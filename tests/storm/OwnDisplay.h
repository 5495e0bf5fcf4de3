// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// An X server (Xvfb, 1920x1080) with a window manager (openbox) of the storm's own, on the
// first free display number from :330 up; DISPLAY names it once it is up. Both are stopped
// with the object.

#include <memory>
#include <string>

#include "support/Desktop.h"

namespace storm {

class OwnDisplay {
public:
    // manager: the window manager's program, run with openbox's arguments.
    explicit OwnDisplay(std::string manager = "openbox");
    ~OwnDisplay();
    OwnDisplay(const OwnDisplay&) = delete;
    OwnDisplay& operator=(const OwnDisplay&) = delete;

    // Starts both, the window manager's settings kept in dir; false when either did not,
    // and Problem() says what went wrong.
    bool Start(const std::string& dir);
    const std::string& Problem() const { return m_problem; }
    const std::string& Name() const { return m_name; }
    int ServerPid() const { return m_server ? m_server->Pid() : 0; }
    int ManagerPid() const { return m_manager ? m_manager->Pid() : 0; }
    // Starts the window manager again after it ended (openbox has crashed mid-storm); false
    // when it did not come up, and Problem() says why.
    bool RestartManager();

    // openbox's own settings (the text of its rc.xml) as the storm's window manager has
    // them: see OwnDisplay.cpp.
    static std::string ManagerSettings(const std::string& rcXml);

private:
    bool StartServer(const std::string& dir);
    bool StartManager(const std::string& dir);
    bool Ended();
    void Stop();

    std::string m_managerProgram;
    std::string m_dir;  // the window manager's settings
    std::string m_name;
    std::string m_problem;
    std::unique_ptr<desktop::Process> m_server, m_manager;
};

}  // namespace storm
