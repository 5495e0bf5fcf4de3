// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Running the command-line tools of tools/ as a user would, and golden outputs.
//
//   const ToolRun run = RunTool("zentrop-probe", {"--verify", path}, dir);
//   EXPECT_EQ(run.status, 0) << run.output;
//   ExpectGolden(Normalised(run.output, path, "RECORDING"), "verify_good.txt");
//
// Set ZENTROP_UPDATE_GOLDEN=1 to rewrite the golden files after an intended change.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/Fixtures.h"
#include "support/TempDir.h"
#include "tools/lib/RecordingWriter.h"

struct ToolRun {
    int status;
    std::string output;  // stdout and stderr together
};

inline std::string ToolPath(const std::string& name) {
    return std::string(ZENTROP_BUILD_DIR) + "/tools/" + name;
}

inline std::string ReadText(const std::string& path) {
    const auto bytes = tools::ReadWholeFile(path);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

inline ToolRun RunTool(const std::string& name, const std::vector<std::string>& args,
                       const TempDir& dir) {
    std::vector<std::string> argv = {ToolPath(name)};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string out = dir.File(name + ".out");
    const int status = fixtures::RunProgram(argv, out);
    return {status, ReadText(out)};
}

// text with every occurrence of path replaced by name, so that it compares across runs.
inline std::string Normalised(std::string text, const std::string& path, const std::string& name) {
    for (size_t at; !path.empty() && (at = text.find(path)) != std::string::npos;)
        text.replace(at, path.size(), name);
    return text;
}

inline void ExpectGolden(const std::string& actual, const std::string& name) {
    const std::string path = std::string(ZENTROP_SOURCE_DIR) + "/tests/golden/" + name;
    if (std::getenv("ZENTROP_UPDATE_GOLDEN")) {
        FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_TRUE(file) << path;
        std::fputs(actual.c_str(), file);
        std::fclose(file);
        return;
    }
    EXPECT_EQ(actual, ReadText(path)) << "differs from " << path;
}
