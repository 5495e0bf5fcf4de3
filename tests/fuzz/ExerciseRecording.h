// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Drives the player's reading code over one file as playback and the transport commands
// would: Ready_ReadFile, then ReadPacket to the end of the records with jumps in between,
// then the inspector on the same file. Shared by the fuzz target and the regression test.

#include <climits>
#include <mutex>
#include <string>

#include "engine/CorePlay.h"
#include "engine/NullWindow.h"
#include "engine/PlayerWindow.h"
#include "tools/lib/Probe.h"

namespace fuzzing {

// Targets a user can reach with the slider and the skip buttons, plus the extremes.
inline constexpr int kJumpSeconds[] = {0, 3, -10, 1, 86400, INT_MAX, INT_MIN, 5, 2, 10};
// A jump can lead back to earlier records; this many bound the work per file.
inline constexpr int kMaxJumps = 12;
// Every n-th record is followed by a jump.
inline constexpr int kJumpEvery = 3;

// Returns the number of records delivered.
inline int ExerciseRecording(const std::string& path, bool probe = true) {
    NullWindow window;
    CorePlay engine(window);
    engine.m_strFileName = path;
    int records = 0;
    if (engine.Ready_ReadFile()) {
        int jumps = 0;
        for (int call = 0;; ++call) {
            format::RecordData rec;
            int more;
            {
                std::lock_guard lock(engine.m_cs);
                more = engine.ReadPacket(rec);
            }
            records += rec.nTag != 0;
            if (!more) break;
            if (call % kJumpEvery == 0 && jumps < kMaxJumps) {
                std::lock_guard lock(engine.m_cs);
                engine.Jump(kJumpSeconds[jumps++ % std::size(kJumpSeconds)]);
            }
        }
    }
    engine.Close();
    if (probe) {
        // The report's text is plain formatting of these fields; it is left out to keep
        // the runs fast.
        (void)tools::Probe(path, {0, 1, 5, INT_MAX});
    }
    return records;
}

}  // namespace fuzzing
