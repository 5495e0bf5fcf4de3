// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/SoundPipe.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

namespace {

constexpr int kPollMs = 10;  // how soon the reader sees HangUp

}  // namespace

SoundPipe::SoundPipe(std::string path) : m_path(std::move(path)) {
    signal(SIGPIPE, SIG_IGN);
    if (mkfifo(m_path.c_str(), 0600) != 0 && errno != EEXIST) return;
    // Without O_NONBLOCK the open would wait for the driver's.
    m_fd = open(m_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (m_fd >= 0) m_reader = std::thread([this] { Listen(); });
}

SoundPipe::~SoundPipe() {
    HangUp();
}

void SoundPipe::HangUp() {
    m_stop = true;
    if (m_reader.joinable()) m_reader.join();
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
}

void SoundPipe::Listen() {
    std::array<uint8_t, 16384> buffer{};
    while (!m_stop) {
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, kPollMs) <= 0) continue;
        const ssize_t n = read(m_fd, buffer.data(), buffer.size());
        if (n <= 0) {
            // No writer (none yet, or the last one closed): the pipe reads as its end at
            // once, so look again a little later.
            usleep(kPollMs * 1000);
            continue;
        }
        m_bytes += uint64_t(n);
        m_soundBytes += uint64_t(
            std::count_if(buffer.begin(), buffer.begin() + n, [](uint8_t b) { return b != 0; }));
    }
}
