// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// What the storm drops on the player: good recordings made with FFmpeg's encoders, a
// folder of them, cut-off, damaged and hostile copies made on the spot as the fuzz corpus
// is made, the fuzz corpus's own seeds, and files that are no recordings at all.

#include <cstdint>
#include <string>
#include <vector>

namespace storm {

class StormFiles {
public:
    // Makes the recordings and files in dir; false (said on stderr) when the encoders fail.
    bool Make(const std::string& dir);

    const std::vector<std::string>& Good() const { return m_good; }
    const std::vector<std::string>& Seeds() const { return m_seeds; }
    const std::vector<std::string>& NotRecordings() const { return m_notRecordings; }
    const std::string& Folder() const { return m_folder; }

    // A copy of good recording `which` cut at the fraction `where` of its size.
    std::string CutOff(size_t which, double where);
    // A copy with bytes changed at random past its file header (seeded).
    std::string Damaged(size_t which, uint64_t seed);
    // A copy whose file header gives an odd picture size or sample rate (choice in [0, 1)).
    std::string OddHeader(size_t which, double choice);

private:
    std::string Scratch(const std::string& stem);
    std::vector<uint8_t> Bytes(size_t which) const;

    std::string m_dir;
    std::vector<std::string> m_good;
    std::vector<std::string> m_seeds;
    std::vector<std::string> m_notRecordings;
    std::string m_folder;
    int m_made = 0;
};

}  // namespace storm
