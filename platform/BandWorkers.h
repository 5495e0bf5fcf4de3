// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A few threads that share one job at a time: the job is split into bands, the calling
// thread runs band 0 and one worker each of the others, and Run returns once every band is
// done. For work on large pictures that must finish within a frame.
//
// Thread rules: Start, Stop, Run and the destructor are called by one owner thread. A job
// runs only inside Run; bands of one job must not touch the same memory. Run allocates
// nothing.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

class BandWorkers {
public:
    BandWorkers() = default;
    ~BandWorkers() { Stop(); }
    BandWorkers(const BandWorkers&) = delete;
    BandWorkers& operator=(const BandWorkers&) = delete;

    // Starts bands - 1 workers (none for 1). False, with one band on the caller only, when a
    // thread cannot be started or workers already run.
    bool Start(int bands);
    void Stop();
    int Bands() const { return m_bandCount; }

    // Runs job(band, bandCount) for every band.
    template <typename Job>
    void Run(Job& job) {
        RunBands(&Invoke<Job>, &job);
    }

private:
    using BandFunction = void (*)(void* job, int band, int bands);
    template <typename Job>
    static void Invoke(void* job, int band, int bands) {
        (*static_cast<Job*>(job))(band, bands);
    }
    void RunBands(BandFunction function, void* job);
    void WorkerLoop(int band);

    std::vector<std::thread> m_workers;  // worker i runs band i + 1
    std::mutex m_mutex;                  // guards everything below
    std::condition_variable m_jobReady, m_jobDone;
    uint64_t m_generation = 0;
    int m_pending = 0;
    bool m_stop = false;
    int m_bandCount = 1;
    BandFunction m_function = nullptr;
    void* m_job = nullptr;
};

}  // namespace platform
