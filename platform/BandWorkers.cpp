// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/BandWorkers.h"

#include <algorithm>
#include <system_error>

namespace platform {

// Shares a job between the calling thread and waiting worker threads. RunBands publishes the job
// under the mutex, wakes the workers, runs band 0 itself and sleeps until the pending count is
// zero. WorkerLoop copies the job out under the lock but runs its band unlocked, so bands can
// overlap in time.
bool BandWorkers::Start(int bands) {
    if (!m_workers.empty()) return false;
    m_stop = false;
    m_bandCount = std::max(bands, 1);
    try {
        for (int band = 1; band < m_bandCount; ++band)
            m_workers.emplace_back(&BandWorkers::WorkerLoop, this, band);
    } catch (const std::system_error&) {
        Stop();
        return false;
    }
    return true;
}

void BandWorkers::Stop() {
    {
        std::lock_guard lock(m_mutex);
        // Set under the mutex, or a worker that has tested its condition but not yet slept would
        // miss the wake-up.
        m_stop = true;
    }
    m_jobReady.notify_all();
    for (std::thread& worker : m_workers) worker.join();
    m_workers.clear();
    m_bandCount = 1;
}

void BandWorkers::WorkerLoop(int band) {
    uint64_t seen = 0;
    while (true) {
        BandFunction function;
        void* job;
        int bands;
        {
            std::unique_lock lock(m_mutex);
            m_jobReady.wait(lock, [&] { return m_stop || m_generation != seen; });
            if (m_stop) return;
            seen = m_generation;
            function = m_function;
            job = m_job;
            bands = m_bandCount;
        }
        function(job, band, bands);
        bool last = false;
        {
            std::lock_guard lock(m_mutex);
            last = --m_pending == 0;
        }
        if (last) m_jobDone.notify_one();  // the owner waits for the last band only
    }
}

void BandWorkers::RunBands(BandFunction function, void* job) {
    if (!m_workers.empty()) {
        std::lock_guard lock(m_mutex);
        m_function = function;
        m_job = job;
        // Band 0 is not counted: with 4 bands, 3 workers bring this from 3 to 0.
        m_pending = int(m_workers.size());
        ++m_generation;
    }
    m_jobReady.notify_all();
    function(job, 0, Bands());
    if (m_workers.empty()) return;
    std::unique_lock lock(m_mutex);
    // The job belongs to the caller, so returning earlier could leave workers using a dead object.
    m_jobDone.wait(lock, [&] { return m_pending == 0; });
}

}  // namespace platform
