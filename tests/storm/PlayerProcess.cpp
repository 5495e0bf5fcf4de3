// SPDX-License-Identifier: GPL-2.0-or-later
#include "storm/PlayerProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/Clock.h"
#include "support/Desktop.h"
#include "support/Fixtures.h"

extern char** environ;

namespace storm {
namespace {

std::string NameOf(const std::string& entry) {
    return entry.substr(0, entry.find('='));
}

// Our environment with the entries given put in place of ours of the same names: the C
// library's getenv takes a name's first entry, so a second one would be ignored.
std::vector<std::string> Merged(const std::vector<std::string>& given) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string name = NameOf(*e);
        const bool replaced = std::any_of(given.begin(), given.end(),
                                          [&](const std::string& g) { return NameOf(g) == name; });
        if (!replaced) env.emplace_back(*e);
    }
    env.insert(env.end(), given.begin(), given.end());
    return env;
}

}  // namespace

PlayerProcess::PlayerProcess(const std::string& program,
                             const std::vector<std::string>& environment,
                             const std::string& outputPath)
    : m_outputPath(outputPath) {
    const std::vector<std::string> env = Merged(environment);
    std::vector<char*> envp = fixtures::SpawnArgs(env);
    const std::vector<std::string> command{program};
    std::vector<char*> argv = fixtures::SpawnArgs(command);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) m_pid = pid;
    posix_spawn_file_actions_destroy(&actions);
}

PlayerProcess::~PlayerProcess() {
    Kill();
}

bool PlayerProcess::Reap(bool wait) {
    if (m_status) return true;
    if (m_pid == 0) return false;
    int status = 0;
    if (waitpid(m_pid, &status, wait ? 0 : WNOHANG) != m_pid) return false;
    if (WIFSIGNALED(status)) m_signal = WTERMSIG(status);
    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
}

bool PlayerProcess::Running() {
    return m_pid != 0 && !Reap(false);
}

std::optional<int> PlayerProcess::WaitForExit(int limitMs) {
    desktop::WaitUntil([&] { return Reap(false); }, limitMs);
    return m_status;
}

long PlayerProcess::RssKiB() const {
    std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}

std::string PlayerProcess::Stacks() const {
    return desktop::Run({"timeout", "60", "gdb", "-p", std::to_string(m_pid), "-batch", "-nx",
                         "-ex", "thread apply all bt"},
                        desktop::Stderr::Drop)
        .text;
}

void PlayerProcess::Kill() {
    if (!Running()) return;
    kill(m_pid, SIGKILL);
    Reap(true);
}

std::string PlayerProcess::Output() const {
    std::ifstream in(m_outputPath, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The sanitizers start their reports with one of these and end them with a summary line.
std::string SanitizerReport(const std::string& output) {
    static const char* const kStarts[] = {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                                          "WARNING: ThreadSanitizer",
                                          "runtime error:", "ERROR: ThreadSanitizer"};
    size_t first = std::string::npos;
    for (const char* start : kStarts) first = std::min(first, output.find(start));
    if (first == std::string::npos) return {};
    const size_t lineStart = output.rfind('\n', first);
    return output.substr(lineStart == std::string::npos ? 0 : lineStart + 1);
}

}  // namespace storm
