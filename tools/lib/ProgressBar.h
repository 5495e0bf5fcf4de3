// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The tools' progress bar on a terminal: a bar, then what the caller says (percent, files,
// rate, time left), redrawn in place on stderr at most every 100 ms. Lines printed while
// it is shown go above it (Print), so the bar stays the last line.
//
// Thread rules: one thread at a time (the batch runner calls it under its lock).

#include <chrono>
#include <cstdint>
#include <string>

namespace tools {

// "m:ss" of a number of seconds (hours as minutes beyond 59).
std::string MinutesSeconds(double seconds);

class ProgressBar {
public:
    // Draws fraction (0 .. 1) and text; skipped when drawn less than 100 ms ago, unless
    // the work is complete.
    void Show(double fraction, const std::string& text);
    // Writes line (with its newline) above the bar.
    void Print(const std::string& line);
    // Leaves the bar's last state on its line and moves below it.
    void End();

private:
    void Draw();
    std::chrono::steady_clock::time_point m_lastDrawn{};
    double m_fraction = 0;
    std::string m_text;
    bool m_bDrawn = false;
};

// The bar of one job of `total` bytes: percent, rate and time left.
std::string BytesProgressText(int64_t done, int64_t total, double seconds);

}  // namespace tools
