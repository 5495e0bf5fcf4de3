// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The player under the storm: its own process on the storm's display, its console output
// (stdout and stderr, where the diagnostic lines and any sanitizer report go) in a file.

#include <memory>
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

// This tree's player for a program that drives it alone, without a storm's settings: SDL's
// dummy sound driver, GTK's settings in memory, no leak report when it is killed.
std::unique_ptr<PlayerProcess> StartThisTreesPlayer(const std::string& outputPath);

// How the sanitizers' runtimes in the player treat their own memory. Bounded: within a
// limit, and freed pools given back, so that over a long storm the player's resident memory
// shows the player's own growth, not the runtime's pools filling. Default: as the runtimes
// come (to compare).
enum class SanitizerMemory { Bounded, Default };

// The runtime settings of SanitizerMemory::Bounded, as the runtimes' option texts.
inline constexpr const char* kBoundedAsanMemory =
    "quarantine_size_mb=16:thread_local_quarantine_size_kb=256:"
    "allocator_release_to_os_interval_ms=1000";
inline constexpr const char* kBoundedTsanMemory =
    "flush_memory_ms=5000:allocator_release_to_os_interval_ms=1000";

// The environment the player runs in: the dummy sound driver where there is no sound card,
// GTK's settings in memory, every sanitizer report fatal. Options of the sanitizers in our
// environment come after the storm's own, so that they win, except that the leak check
// stays off.
std::vector<std::string> PlayerEnvironment(SanitizerMemory memory);

// The part of a player's output that a sanitizer wrote (empty when none did).
std::string SanitizerReport(const std::string& output);

// A process's resident memory by kind, from its /proc/<pid>/smaps: what grew over a storm.
struct ResidentByKind {
    // The C library's heaps: the main one and the threads' own (each a mapping at a multiple
    // of 64 MiB that, with the inaccessible rest reserved after it, spans 64 MiB).
    long heapsKiB = 0;
    // Other private memory that no file backs: blocks mapped on their own, thread stacks,
    // the sanitizers' pools and shadow.
    long anonymousKiB = 0;
    long filesKiB = 0;   // files mapped: libraries, fonts, caches
    long sharedKiB = 0;  // shared memory: the X server's shared pictures, memfd
    long TotalKiB() const { return heapsKiB + anonymousKiB + filesKiB + sharedKiB; }
};
// All zero when the process is gone.
ResidentByKind ResidentMemoryByKind(int pid);

// One thread of a process as the kernel has it at a moment.
struct ThreadSample {
    int tid = 0;
    std::string name;
    char state = '?';   // R running or ready, S waiting, D waiting for the disk, ...
    long cpuMs = 0;     // the processor time it had so far
    long syscall = -1;  // the system call it is in, -1 when it runs, -2 when unknown
};
// Every thread of process pid (none when it is gone). Cheap and without stopping it, unlike
// a debugger: for a moment when the process should have answered.
std::vector<ThreadSample> SampleThreads(int pid);
// One line a thread: its name, state, the system call it waits in and the processor time
// it had since the earlier sample (a thread that waits has had next to none).
std::string DescribeThreads(const std::vector<ThreadSample>& now,
                            const std::vector<ThreadSample>& earlier);

}  // namespace storm
