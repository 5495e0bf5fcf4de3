// SPDX-License-Identifier: GPL-2.0-or-later
// libFuzzer target: arbitrary bytes as a cut-off or damaged recording, repaired, checked
// and exported (zentrop-probe --repair and --verify, zentrop-export). Any crash,
// sanitizer report, leak, a repaired copy without a readable index and tail, or a failed
// export that leaves a file is a fault; inputs that found one go to tests/fuzz/regressions.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "fuzz/ExerciseRepair.h"

namespace {

// Repair writes beside its output and renames, so both files live in a real directory.
std::string g_dir;
std::string g_in;
std::string g_out;
std::string g_mp4;

void RemoveDir() {
    std::error_code ignored;
    std::filesystem::remove_all(g_dir, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    av_log_set_level(AV_LOG_QUIET);  // the decoders' complaints about garbage would dominate
    std::string pattern = (std::filesystem::temp_directory_path() / "repair-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    g_dir = pattern;
    g_in = g_dir + "/in.264";
    g_out = g_dir + "/out.264";
    g_mp4 = g_dir + "/out.mp4";
    std::atexit(RemoveDir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::FILE* file = std::fopen(g_in.c_str(), "wb");
    if (!file || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0) std::abort();
    fuzzing::ExerciseRepair(g_in, g_out);
    fuzzing::ExerciseExport(g_in, g_mp4);
    return 0;
}
