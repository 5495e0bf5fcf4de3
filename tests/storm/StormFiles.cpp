// SPDX-License-Identifier: GPL-2.0-or-later
#include "storm/StormFiles.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "support/Fixtures.h"

namespace fs = std::filesystem;

namespace storm {
namespace {

// Small and quick: one ends within two seconds (the end of a recording comes often), one
// outlasts a minute of jumps; with and without sound, two sample rates.
std::vector<fixtures::RecordingOptions> GoodShapes() {
    // The order counts: Make numbers the files by it and takes the first, the two-second one, for
    // the copy with the Chinese name and the one in the folder. Fields not set here keep the
    // defaults of RecordingOptions.
    std::vector<fixtures::RecordingOptions> shapes(4);
    shapes[0].width = 160, shapes[0].height = 120, shapes[0].seconds = 2;
    shapes[1].width = 320, shapes[1].height = 240, shapes[1].seconds = 12;
    shapes[1].sampleRate = 16000, shapes[1].channels = 2;
    shapes[2].width = 320, shapes[2].height = 180, shapes[2].seconds = 75, shapes[2].gop = 50;
    shapes[2].videoSource = "testsrc2";
    shapes[3].width = 176, shapes[3].height = 144, shapes[3].seconds = 5, shapes[3].audio = false;
    return shapes;
}

// Opening for output empties an existing file, so a short copy under a reused Scratch name keeps
// no tail of a longer one. The stream is a temporary: the file is closed when the statement ends,
// before a caller hands out the path.
void Write(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace

bool StormFiles::Make(const std::string& dir) {
    m_dir = dir;
    fs::create_directories(dir);
    for (const auto& shape : GoodShapes()) {
        const fixtures::Recording* rec = fixtures::MakeRecording(shape);
        // Failed encoders are the one case that returns false. The copies made without an error
        // code throw std::filesystem::filesystem_error instead.
        if (!rec) {
            std::fprintf(stderr, "storm: the encoders did not make a %dx%d recording\n",
                         shape.width, shape.height);
            return false;
        }
        // The size before the push is the index of the recording, so good-2.264 is m_good[2].
        const std::string path = dir + "/good-" + std::to_string(m_good.size()) + ".264";
        fs::copy_file(rec->path, path, fs::copy_options::overwrite_existing);
        m_good.push_back(path);
    }
    // A name as people give them: spaces and Chinese.
    const std::string named = dir + "/后院 录像.264";
    // This copy is entry 4, so `which` runs from 0 to 4 in CutOff, Damaged and OddHeader.
    fs::copy_file(m_good[0], named, fs::copy_options::overwrite_existing);
    m_good.push_back(named);

    m_folder = dir + "/folder.264";  // a folder whose name looks like a recording's
    fs::create_directories(m_folder);
    fs::copy_file(m_good[0], m_folder + "/inside.264", fs::copy_options::overwrite_existing);

    const fs::path seeds = fs::path(ZENTROP_SOURCE_DIR) / "tests/fuzz/seeds";
    std::error_code ignored;
    // With the error code a missing seeds folder gives an empty loop, and the storm goes on
    // without seeds.
    for (const auto& seed : fs::directory_iterator(seeds, ignored)) {
        const std::string path = dir + "/seed-" + seed.path().filename().string() + ".264";
        fs::copy_file(seed.path(), fs::path(path), fs::copy_options::overwrite_existing, ignored);
        m_seeds.push_back(path);
    }
    std::sort(m_seeds.begin(), m_seeds.end());  // the same order on every machine

    m_notRecordings = {dir + "/notes.264", dir + "/empty.264", dir + "/picture.png"};
    std::ofstream(m_notRecordings[0]) << "these are notes, not a recording\n";
    // Opening the stream is enough to make a file of zero bytes.
    std::ofstream empty(m_notRecordings[1]);
    fs::copy_file(fs::path(ZENTROP_SOURCE_DIR) / "docs/screenshot.png",
                  fs::path(m_notRecordings[2]), fs::copy_options::overwrite_existing, ignored);
    return true;
}

// Files made during the storm take turns among a few names, so a long storm does not fill
// the disk.
std::string StormFiles::Scratch(const std::string& stem) {
    // All stems share the one counter: cut-0 may be followed by damaged-1, and the ninth call
    // gives a number 0 again. A returned path can thus be written over by the eighth call after it
    // at the earliest.
    return m_dir + "/" + stem + "-" + std::to_string(m_made++ % 8) + ".264";
}

// Reads from the disk at each call, so callers may change the result freely. An index past the end
// throws std::out_of_range.
std::vector<uint8_t> StormFiles::Bytes(size_t which) const {
    std::ifstream in(m_good.at(which), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string StormFiles::CutOff(size_t which, double where) {
    std::vector<uint8_t> bytes = Bytes(which);
    // Rounds down: 0.5 of 1001 bytes keeps 500, and 0 leaves an empty file. A fraction above 1
    // would pad with zeros.
    bytes.resize(size_t(double(bytes.size()) * where));
    const std::string path = Scratch("cut");
    Write(path, bytes);
    return path;
}

std::string StormFiles::Damaged(size_t which, uint64_t seed) {
    std::vector<uint8_t> bytes = Bytes(which);
    // The raw generator output is the same with every standard library, which the std
    // distributions do not promise, so a seed gives the same damage everywhere.
    std::mt19937_64 random(seed);
    const size_t changes = 1 + random() % 64;
    // The size check also keeps the modulo below from dividing by zero: a file of 16 bytes or
    // fewer is copied unchanged. The value XORed in is 1 to 255, never 0, so each step really
    // alters its byte.
    for (size_t i = 0; i < changes && bytes.size() > 16; ++i)
        bytes[16 + random() % (bytes.size() - 16)] ^= uint8_t(1 + random() % 255);
    const std::string path = Scratch("damaged");
    Write(path, bytes);
    return path;
}

std::string StormFiles::OddHeader(size_t which, double choice) {
    // Picture width, height and the sample rate's half word as a hostile camera might
    // write them.
    static const int32_t kOdd[][3] = {
        {0, 0, 8000},         {-320, 240, 8000}, {1 << 30, 1 << 30, 8000},
        {32768, 32768, 8000}, {320, 240, 0},     {320, 240, 65535},
        {1, 1, 8000},         {7, 3, 1},         {65535, 65535, 48000},
        {3840, 2160, 44100},
    };
    // With ten rows a choice of 0.35 gives 3.5, thus row 3, the 32768 square. The min keeps a
    // choice of exactly 1 on the last row.
    const auto& odd = kOdd[std::min(std::size(kOdd) - 1, size_t(choice * std::size(kOdd)))];
    std::vector<uint8_t> bytes = Bytes(which);
    if (bytes.size() >= 16) {
        // Width goes to bytes 4 to 7, height to 8 to 11 and the rate to 14 and 15, in the
        // machine's byte order. The other header bytes stay, so only these fields are odd.
        std::memcpy(&bytes[4], &odd[0], 4);
        std::memcpy(&bytes[8], &odd[1], 4);
        const uint16_t rate = uint16_t(odd[2]);
        std::memcpy(&bytes[14], &rate, 2);
    }
    const std::string path = Scratch("header");
    Write(path, bytes);
    return path;
}

}  // namespace storm
