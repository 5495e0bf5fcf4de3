// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A sound device that can be pulled out: a named pipe that SDL's disk driver plays into
// (SDL_DISKAUDIOFILE set to Path()), read on a thread of its own. HangUp closes the reading
// end; the driver's next write then fails and SDL counts the device as lost.
//
//   SoundPipe pipe(dir.File("device"));
//   setenv("SDL_AUDIODRIVER", "disk", 1);
//   setenv("SDL_DISKAUDIOFILE", pipe.Path().c_str(), 1);
//   ... open a device, play; pipe.Bytes() grows ...
//   pipe.HangUp();  // the device goes away
//
// The listener is there from the constructor on, so the driver's open (which waits for a
// reader) returns at once; it reads one writer after another (a device closed and opened
// again). Making one ignores SIGPIPE in the whole process from then on: a write into the
// hung-up pipe, up to the driver's close that flushes its file, must fail, not kill.

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

class SoundPipe {
public:
    explicit SoundPipe(std::string path);
    ~SoundPipe();
    SoundPipe(const SoundPipe&) = delete;
    SoundPipe& operator=(const SoundPipe&) = delete;

    const std::string& Path() const { return m_path; }
    bool Listening() const { return m_fd >= 0; }
    // Bytes read so far, and of those the ones that are not 0 (sound rather than silence).
    uint64_t Bytes() const { return m_bytes; }
    uint64_t SoundBytes() const { return m_soundBytes; }
    // Closes the reading end. Once only; the destructor hangs up too.
    void HangUp();

private:
    void Listen();

    std::string m_path;
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_bytes{0};
    std::atomic<uint64_t> m_soundBytes{0};
    std::thread m_reader;
};
