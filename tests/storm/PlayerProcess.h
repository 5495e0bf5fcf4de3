// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The player under the storm: its own process on the storm's display, its console output
// (stdout and stderr, where the diagnostic lines and any sanitizer report go) in a file.

#include <optional>
#include <string>
#include <vector>

namespace storm {

class PlayerProcess {
public:
    // Starts program with our environment, each entry given ("NAME=value") in place of ours
    // of that name; Pid() is 0 when it failed.
    PlayerProcess(const std::string& program, const std::vector<std::string>& environment,
                  const std::string& outputPath);
    ~PlayerProcess();  // kills it if it still runs
    PlayerProcess(const PlayerProcess&) = delete;
    PlayerProcess& operator=(const PlayerProcess&) = delete;

    int Pid() const { return m_pid; }
    bool Running();
    // Its exit status once it ended within limitMs (-1 for a signal, its number in
    // Signal()), else nothing.
    std::optional<int> WaitForExit(int limitMs);
    int Signal() const { return m_signal; }
    long RssKiB() const;  // VmRSS; 0 when it cannot be read
    // Every thread's stack, from gdb attached for a moment (for a hang).
    std::string Stacks() const;
    void Kill();
    // Everything it wrote so far.
    std::string Output() const;

private:
    bool Reap(bool wait);

    int m_pid = 0;
    std::optional<int> m_status;
    int m_signal = 0;
    std::string m_outputPath;
};

// The part of a player's output that a sanitizer wrote (empty when none did).
std::string SanitizerReport(const std::string& output);

}  // namespace storm
