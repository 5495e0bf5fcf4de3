// SPDX-License-Identifier: GPL-2.0-or-later
// The fuzz targets' seeds and every input that once broke one, read, repaired and decoded
// the same way as in the fuzz runs, in both build trees: each must pass without a fault.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/ExerciseDecoders.h"
#include "fuzz/ExerciseRecording.h"
#include "fuzz/ExerciseRepair.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> Inputs(const std::string& folder) {
    std::vector<fs::path> files;
    const fs::path dir = fs::path(ZENTROP_SOURCE_DIR) / "tests/fuzz" / folder;
    std::error_code missing;  // no regressions yet: an empty folder is not kept by git
    for (const auto& entry : fs::directory_iterator(dir, missing))
        if (entry.is_regular_file() && entry.path().extension() == ".264")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

TEST(FuzzInputs, SeedsAndRegressionsReadCleanly) {
    const LogCapture quiet;  // the engine's diagnostic lines are not the point here
    const auto seeds = Inputs("seeds");
    EXPECT_GE(seeds.size(), 5u);
    for (const auto& folder : {"seeds", "regressions"}) {
        for (const fs::path& input : Inputs(folder)) {
            SCOPED_TRACE(input.string());
            fuzzing::ExerciseRecording(input.string());
        }
    }
    // A well-formed seed delivers all of its 18 records at least once, whatever the jumps.
    const fs::path valid = fs::path(ZENTROP_SOURCE_DIR) / "tests/fuzz/seeds/valid.264";
    EXPECT_GE(fuzzing::ExerciseRecording(valid.string(), false), 18);
}

// The repair target's run over the same inputs: the cut and damaged shapes are repaired,
// and every input is exported or refused cleanly.
TEST(FuzzInputs, SeedsAndRegressionsRepairCleanly) {
    const TempDir dir;
    int repaired = 0;
    for (const auto& folder : {"seeds", "regressions"}) {
        for (const fs::path& input : Inputs(folder)) {
            SCOPED_TRACE(input.string());
            repaired += fuzzing::ExerciseRepair(input.string(), dir.File("out.264"));
            fuzzing::ExerciseExport(input.string(), dir.File("out.mp4"));
        }
    }
    EXPECT_GE(repaired, 6);
}

}  // namespace

// The decoding target's run over the same inputs: damaged payloads go through the video
// steps and both decoders cleanly, and the encoder-made seed's pictures all decode.
TEST(FuzzInputs, SeedsAndRegressionsDecodeCleanly) {
    const LogCapture quiet;
    for (const auto& folder : {"seeds", "regressions"}) {
        for (const fs::path& input : Inputs(folder)) {
            SCOPED_TRACE(input.string());
            fuzzing::ExerciseDecoders(input.string());
        }
    }
    const fs::path encoded = fs::path(ZENTROP_SOURCE_DIR) / "tests/fuzz/seeds/encoded.264";
    EXPECT_GT(fuzzing::ExerciseDecoders(encoded.string()), 0);
}
