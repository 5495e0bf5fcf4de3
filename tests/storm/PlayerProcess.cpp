// SPDX-License-Identifier: GPL-2.0-or-later
#include "storm/PlayerProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/Clock.h"
#include "support/Desktop.h"
#include "support/Fixtures.h"

// Starts the player as a child process with its console output in a file, follows it until it is
// reaped, and reads from /proc what its threads and memory are doing. Merged() builds the child's
// environment, the constructor spawns it, and Running(), WaitForExit() and Kill() all go through
// Reap(), which keeps the exit status once the kernel has handed it over. The sampling functions
// take a bare pid, so they serve the X server as well as the player. DescribeThreads() compares
// two samples by thread id, so the earlier one has to be taken before the stretch of time in
// question.
extern char** environ;

namespace storm {
namespace {

// An entry without '=' is its own name: find() gives npos, and substr() then takes the whole text.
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
    // With SDL_AUDIODRIVER=pulse in ours and SDL_AUDIODRIVER=dummy given, ours was left out above
    // and only the dummy entry ends up in the list. Names given twice are both kept, in their
    // order.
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
    // The child carries these out in the order they are added. Standard output must be open on the
    // file before it is duplicated onto standard error; sharing one open file, the two streams
    // also share one offset and do not write over each other.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so program has to be a path. On failure m_pid stays 0,
    // which the other methods read as never started.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) m_pid = pid;
    posix_spawn_file_actions_destroy(&actions);
}

PlayerProcess::~PlayerProcess() {
    Kill();
}

// True once the process has ended and its status is collected. A second waitpid would fail, as the
// kernel forgets a child once it is reaped, so m_status is looked at first.
bool PlayerProcess::Reap(bool wait) {
    if (m_status) return true;
    // waitpid with pid 0 would wait for any child of our process group, not for the player.
    if (m_pid == 0) return false;
    int status = 0;
    if (waitpid(m_pid, &status, wait ? 0 : WNOHANG) != m_pid) return false;
    if (WIFSIGNALED(status)) m_signal = WTERMSIG(status);
    // exit(3) leaves m_status 3 and m_signal 0; a death by SIGSEGV leaves m_status -1 and m_signal
    // 11.
    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
}

// Not const, as asking may reap the process. While it answers true the child is unreaped, so its
// pid cannot have passed to another process.
bool PlayerProcess::Running() {
    return m_pid != 0 && !Reap(false);
}

std::optional<int> PlayerProcess::WaitForExit(int limitMs) {
    desktop::WaitUntil([&] { return Reap(false); }, limitMs);
    // The status itself is the answer, whatever ended the wait; it stays empty for a player that
    // never started.
    return m_status;
}

long PlayerProcess::RssKiB() const {
    std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        // From "VmRSS:   123456 kB" stol skips the blanks and stops at the unit, giving 123456. A
        // process that ended but is not reaped has no such line, which leads to the 0 below.
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}

std::string PlayerProcess::Stacks() const {
    // timeout bounds a gdb that hangs itself, -batch makes it detach and leave after the one
    // command, and -nx keeps a user's gdb start files out of it.
    return desktop::Run({"timeout", "60", "gdb", "-p", std::to_string(m_pid), "-batch", "-nx",
                         "-ex", "thread apply all bt"},
                        desktop::Stderr::Drop)
        .text;
}

void PlayerProcess::Kill() {
    if (!Running()) return;
    kill(m_pid, SIGKILL);
    // Waits without a limit, as SIGKILL cannot be caught or ignored; afterwards Signal() is 9 and
    // no zombie is left.
    Reap(true);
}

std::string PlayerProcess::Output() const {
    std::ifstream in(m_outputPath, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::unique_ptr<PlayerProcess> StartThisTreesPlayer(const std::string& outputPath) {
    return std::make_unique<PlayerProcess>(
        std::string(ZENTROP_BUILD_DIR) + "/ui/zentrop",
        std::vector<std::string>{"SDL_AUDIODRIVER=dummy", "GSETTINGS_BACKEND=memory",
                                 "ASAN_OPTIONS=detect_leaks=0"},
        outputPath);
}

std::vector<std::string> PlayerEnvironment(SanitizerMemory memory) {
    const auto inherited = [](const char* name) {
        const char* value = std::getenv(name);
        return std::string(value ? value : "");
    };
    const bool bounded = memory == SanitizerMemory::Bounded;
    // Only an unset variable gives the dummy driver; one set to an empty text is passed on empty.
    const char* sound = std::getenv("SDL_AUDIODRIVER");
    return {
        std::string("SDL_AUDIODRIVER=") + (sound ? sound : "dummy"),
        "GSETTINGS_BACKEND=memory",
        // GTK unloads modules whose one-time allocations then show as leaks that no
        // suppression can name; memory is watched by the RSS figures instead.
        "ASAN_OPTIONS=" + std::string(bounded ? kBoundedAsanMemory : "") + ":" +
            inherited("ASAN_OPTIONS") + ":detect_leaks=0",
        "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1",
        "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=" +
            std::string(ZENTROP_SOURCE_DIR) + "/tests/tsan.supp:" +
            (bounded ? kBoundedTsanMemory : "") + ":" + inherited("TSAN_OPTIONS"),
    };
}

// The sanitizers start their reports with one of these and end them with a summary line.
std::string SanitizerReport(const std::string& output) {
    static const char* const kStarts[] = {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                                          "WARNING: ThreadSanitizer",
                                          "runtime error:", "ERROR: ThreadSanitizer"};
    size_t first = std::string::npos;
    // npos is the largest size_t, so a text that is not found never wins the minimum.
    for (const char* start : kStarts) first = std::min(first, output.find(start));
    if (first == std::string::npos) return {};
    // Back to the start of the line, so that what stands before the marker, such as the source
    // position before "runtime error:", is kept. Everything after it is returned too, including
    // later lines of the player's own.
    const size_t lineStart = output.rfind('\n', first);
    return output.substr(lineStart == std::string::npos ? 0 : lineStart + 1);
}

namespace {

// A thread's file: empty or short for a thread that ended meanwhile. Its read then fails
// (ESRCH), which the stream's copy takes as the end of the text; an iterator over the buffer
// would throw.
std::string FileText(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The calls a waiting thread of the player is usually in (x86-64's numbers).
std::string SyscallName(long number) {
    static const std::pair<long, const char*> kNames[] = {
        {0, "read"},         {1, "write"},
        {7, "poll"},         {20, "writev"},
        {23, "select"},      {35, "nanosleep"},
        {46, "sendmsg"},     {47, "recvmsg"},
        {202, "futex"},      {230, "clock_nanosleep"},
        {232, "epoll_wait"}, {271, "ppoll"},
    };
    for (const auto& [n, name] : kNames)
        if (n == number) return name;
    return "call " + std::to_string(number);
}

}  // namespace

std::vector<ThreadSample> SampleThreads(int pid) {
    std::vector<ThreadSample> threads;
    if (pid <= 0) return threads;
    const std::string task = "/proc/" + std::to_string(pid) + "/task";
    static const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    // With an error code given, a task directory that cannot be opened makes an empty loop instead
    // of an exception.
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(task, ignored)) {
        const std::string dir = entry.path().string();
        const std::string stat = FileText(dir + "/stat");
        // "tid (name) state ..." where the name may hold spaces and parentheses.
        const size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 2 >= stat.size())
            continue;
        ThreadSample t;
        t.tid = std::atoi(stat.c_str());
        t.name = stat.substr(open + 1, close - open - 1);
        // Begins at the state, the line's third field, so rest[i] is field i + 3.
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        std::vector<std::string> rest;
        while (fields >> field) rest.push_back(field);
        if (rest.size() < 13) continue;
        t.state = rest[0].front();
        // utime and stime, the 14th and 15th fields of the line.
        t.cpuMs = (std::stol(rest[11]) + std::stol(rest[12])) * 1000 / ticksPerSecond;
        const std::string call = FileText(dir + "/syscall");
        if (call.rfind("running", 0) == 0) {
            t.syscall = -1;
        } else if (!call.empty()) {
            t.syscall = std::atol(call.c_str());
            // The kernel writes -1 for a thread that is blocked outside a system call; kept as it
            // is, it would read as running.
            if (t.syscall < 0) t.syscall = -2;
        } else {
            t.syscall = -2;
        }
        threads.push_back(t);
    }
    std::sort(threads.begin(), threads.end(),
              [](const ThreadSample& a, const ThreadSample& b) { return a.tid < b.tid; });
    return threads;
}

namespace {

struct Mapping {
    unsigned long start = 0, end = 0;
    bool writable = false, inaccessible = false;
    std::string name;
    long rssKiB = 0;
};

// The mappings of smaps with their resident size; the file's own lines are headers ("start-end
// perms offset dev inode [name]") followed by fields ("Rss: 12 kB").
std::vector<Mapping> Mappings(int pid) {
    std::vector<Mapping> mappings;
    std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
    for (std::string line; std::getline(smaps, line);) {
        Mapping m;
        char perms[8] = "";
        int nameAt = 0;
        // Neither the skipped fields nor %n count, so a header gives exactly 3, and nameAt is set
        // only when the line matched through its inode. "Rss:" fails at its first letter;
        // "AnonHugePages:" gives 1, as A is a hexadecimal digit but no '-' follows. For a mapping
        // without a name nameAt is the line's length, and the name becomes empty.
        if (std::sscanf(line.c_str(), "%lx-%lx %7s %*s %*s %*s %n", &m.start, &m.end, perms,
                        &nameAt) >= 3 &&
            nameAt > 0) {
            m.writable = perms[1] == 'w';
            m.inaccessible = std::string(perms).rfind("---", 0) == 0;
            m.name = line.substr(size_t(nameAt));
            mappings.push_back(m);
        } else if (!mappings.empty() && line.rfind("Rss:", 0) == 0) {
            mappings.back().rssKiB = std::atol(line.c_str() + 4);
        }
    }
    return mappings;
}

bool SharedMemory(const std::string& name) {
    return name.rfind("/SYSV", 0) == 0 || name.rfind("/dev/shm/", 0) == 0 ||
           name.rfind("/memfd:", 0) == 0;
}

}  // namespace

ResidentByKind ResidentMemoryByKind(int pid) {
    constexpr unsigned long kThreadHeapSpan = 64ul << 20;
    const std::vector<Mapping> mappings = Mappings(pid);
    ResidentByKind kinds;
    for (size_t i = 0; i < mappings.size(); ++i) {
        const Mapping& m = mappings[i];
        const bool anonymous = m.name.empty() || m.name.front() == '[';
        // The reserved rest of a thread's heap is the next mapping only if it begins exactly where
        // this one ends, has no name and allows no access.
        const bool reserved = i + 1 < mappings.size() && mappings[i + 1].inaccessible &&
                              mappings[i + 1].name.empty() && mappings[i + 1].start == m.end;
        const unsigned long spanEnd = reserved ? mappings[i + 1].end : m.end;
        // For example, 0x7f1234000000 to 0x7f1234021000 writable, then inaccessible up to
        // 0x7f1238000000: the start is a multiple of 0x4000000 and the span is 0x4000000, so it is
        // a heap. One grown to its full 64 MiB has no rest and passes on its own end.
        const bool threadHeap = m.name.empty() && m.writable && m.start % kThreadHeapSpan == 0 &&
                                spanEnd - m.start == kThreadHeapSpan;
        // The order matters: both sorts of heap would also pass as anonymous, and shared memory,
        // whose names begin with '/', would otherwise fall to the files.
        if (m.name == "[heap]" || threadHeap)
            kinds.heapsKiB += m.rssKiB;
        else if (SharedMemory(m.name))
            kinds.sharedKiB += m.rssKiB;
        else if (anonymous)
            kinds.anonymousKiB += m.rssKiB;
        else
            kinds.filesKiB += m.rssKiB;
    }
    return kinds;
}

std::string DescribeThreads(const std::vector<ThreadSample>& now,
                            const std::vector<ThreadSample>& earlier) {
    std::string text;
    for (const ThreadSample& t : now) {
        const auto before = std::find_if(earlier.begin(), earlier.end(),
                                         [&](const ThreadSample& e) { return e.tid == t.tid; });
        // A thread missing from the earlier sample has no base to subtract, so its whole time is
        // shown and marked as such.
        const long cpu = before == earlier.end() ? t.cpuMs : t.cpuMs - before->cpuMs;
        const std::string where = t.syscall == -1   ? "running"
                                  : t.syscall == -2 ? "-"
                                                    : SyscallName(t.syscall);
        char line[200];
        // Storm::Unanswered() takes the last character off a one-thread text as its newline, so a
        // line has to keep its end within the buffer.
        std::snprintf(line, sizeof line, "%d %s: %c, %s, %ld ms of processor time%s\n", t.tid,
                      t.name.c_str(), t.state, where.c_str(), cpu,
                      before == earlier.end() ? " (all its life)" : "");
        text += line;
    }
    return text;
}

}  // namespace storm
