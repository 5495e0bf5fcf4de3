// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The fuzz input as a file: an in-memory file that the reader opens by name like any
// recording. One per fuzz target, made in LLVMFuzzerInitialize.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace fuzzing {

class MemoryRecording {
public:
    MemoryRecording() : m_fd(memfd_create("recording.264", 0)) {
        if (m_fd < 0) std::abort();
        m_path = "/proc/self/fd/" + std::to_string(m_fd);
    }
    ~MemoryRecording() { close(m_fd); }
    MemoryRecording(const MemoryRecording&) = delete;
    MemoryRecording& operator=(const MemoryRecording&) = delete;

    // Replaces the file's bytes with the input; its path.
    const std::string& Hold(const uint8_t* data, size_t size) {
        if (ftruncate(m_fd, 0) != 0 || pwrite(m_fd, data, size, 0) != ssize_t(size)) std::abort();
        return m_path;
    }

private:
    int m_fd;
    std::string m_path;
};

}  // namespace fuzzing
