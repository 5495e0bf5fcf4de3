// SPDX-License-Identifier: GPL-2.0-or-later
#include "tools/lib/ProgressBar.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tools {
namespace {

// Redrawn at most this often: smooth to the eye, cheap to draw.
constexpr auto kInterval = std::chrono::milliseconds(100);
constexpr int kBarWidth = 30;

}  // namespace

// Rounds to whole seconds before splitting, so 59.6 gives "1:00" and not "0:60". Negative input
// gives "0:00", and 3725 gives "62:05".
std::string MinutesSeconds(double seconds) {
    const long s = std::lround(std::max(seconds, 0.0));
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

void ProgressBar::Show(double fraction, const std::string& text) {
    const auto now = std::chrono::steady_clock::now();
    m_fraction = std::clamp(fraction, 0.0, 1.0);
    m_text = text;
    // The new state is stored before this test, so a skipped update still appears when Print
    // redraws the bar.
    if (m_fraction < 1.0 && now - m_lastDrawn < kInterval) return;
    m_lastDrawn = now;
    Draw();
}

void ProgressBar::Draw() {
    // Rounds down: at 0.99 the bar has 29 of 30 marks, and it is full only at 1.0.
    const int filled = int(m_fraction * kBarWidth);
    // The carriage return overwrites the old bar, and the erase sequence removes what a longer
    // text left behind.
    std::fprintf(stderr, "\r[%s%s] %s \033[K", std::string(size_t(filled), '#').c_str(),
                 std::string(size_t(kBarWidth - filled), ' ').c_str(), m_text.c_str());
    m_bDrawn = true;
}

void ProgressBar::Print(const std::string& line) {
    if (m_bDrawn) std::fputs("\r\033[K", stderr);
    std::fputs(line.c_str(), stderr);
    if (m_bDrawn) Draw();
}

void ProgressBar::End() {
    if (m_bDrawn) std::fputs("\n", stderr);
    // Makes a second End, or a Print after it, leave the terminal line alone.
    m_bDrawn = false;
}

std::string BytesProgressText(int64_t done, int64_t total, double seconds) {
    // An empty job counts as complete, which also avoids a division by zero.
    const double fraction = total > 0 ? double(done) / double(total) : 1.0;
    const double rate = seconds > 0 ? double(done) / seconds : 0.0;
    // For 50 of 200 MB after 10 seconds the rate is 5 MB/s and 150 MB remain: "0:30 left".
    const double left = rate > 0 ? double(total - done) / rate : 0.0;
    char text[96];
    std::snprintf(text, sizeof text, "%3d%%  %.1f MB/s  %s left", int(fraction * 100), rate / 1e6,
                  MinutesSeconds(left).c_str());
    return text;
}

}  // namespace tools
