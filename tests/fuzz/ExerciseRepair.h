// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Drives the tools over one file: the check on the input, a forced repair into out, and
// the check and the player's index search on the copy (a repaired copy must carry an
// index and a tail that the reader finds, with the entries the repair reported); and the
// export to MP4 (which may fail, but must leave no file when it does). Shared by the
// repair fuzz target and the regression test.

#include <cstdlib>
#include <filesystem>
#include <string>

#include "format/Recording.h"
#include "tools/lib/Export.h"
#include "tools/lib/KeyPicture.h"
#include "tools/lib/Repair.h"
#include "tools/lib/Verify.h"

namespace fuzzing {

// Returns whether a copy was written.
inline bool ExerciseRepair(const std::string& in, const std::string& out) {
    (void)tools::Verify(in);
    tools::RepairOptions options;
    options.bForce = true;
    const tools::RepairReport report = tools::RepairRecording(in, out, options);
    if (report.outcome != tools::RepairOutcome::Repaired) return false;
    {
        const format::FilePtr file = format::OpenRecording(out);
        if (!file) std::abort();
        const int32_t size = format::FileSize(file.get());
        const auto index = tools::ReadTailIndex(file.get(), size);
        if (!index || int32_t(index->entries.size()) != report.nEntries ||
            index->tail.nDuration != report.nDurationMs)
            std::abort();
        format::IndexEntry chosen;
        (void)format::SeekToKeyFrame(file.get(), size, 1, &chosen);
    }
    (void)tools::Verify(out);
    std::error_code ignored;
    std::filesystem::remove(out, ignored);
    return true;
}

// mp4: a path ending in ".mp4" in a directory of its own.
inline void ExerciseExport(const std::string& in, const std::string& mp4) {
    tools::ExportOptions options;
    options.fromSec = 0.5;  // the index search of --from as well
    const tools::ExportReport report = tools::ExportRecording(in, mp4, options);
    std::error_code ignored;
    const bool exists = std::filesystem::exists(mp4, ignored);
    if (report.bOk != exists) std::abort();
    std::filesystem::remove(mp4, ignored);
}

}  // namespace fuzzing
