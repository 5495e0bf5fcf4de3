// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Repair of a recording the camera never finished (power cut, full card): no tail, no
// index, a record cut in the middle, a damaged tail.
//
// The copy keeps the file header and every whole record the player reads, byte for byte
// and in order; the record that ends the sequence (cut short, or not a record) and
// everything after it are dropped, headers the player passes over too. A fresh index of
// the key pictures (IDR access units, found in the payloads) and a fresh tail follow. The
// input is only read; the copy is written under a temporary name and renamed at the end.
//
//   const tools::RepairReport report = tools::RepairRecording("cut.264", "fixed.264", {});
//   if (report.outcome == tools::RepairOutcome::Repaired) ...

#include <cstdint>
#include <string>
#include <vector>

namespace tools {

struct RepairOptions {
    bool bForce = false;  // write the copy even when the recording needs no repair
};

enum class RepairOutcome {
    Repaired,
    NotNeeded,  // well-formed already; nothing written
    Failed,
};

enum class RepairFailure { None, Usage, Input, NothingToRescue, Output };

struct RepairReport {
    RepairOutcome outcome = RepairOutcome::Failed;
    RepairFailure failure = RepairFailure::None;
    std::string error;                 // one line, when failed
    std::vector<std::string> reasons;  // what was wrong with the input (empty: nothing)

    int32_t nInputSize = 0;
    int64_t nVideo = 0, nAudio = 0;  // whole records kept
    int64_t nPassedOver = 0;         // record headers the player passes over, dropped
    int32_t nEndOffset = 0;          // where the kept records end in the input
    std::string endReason;           // why the records end there
    int64_t nBytesDropped = 0;       // input bytes not carried over
    int32_t nEntries = 0;            // index entries written
    int32_t nDurationMs = 0;         // written into the tail
    int64_t nBytesWritten = 0;
};

RepairReport RepairRecording(const std::string& input, const std::string& output,
                             const RepairOptions& options);

// The duration a tail should hold for records with these timestamps: where the longer
// track ends, each track ending one of its last intervals after its last record.
class TrackEnds {
public:
    void Add(uint32_t tag, int32_t timestamp);
    int32_t DurationMs() const;  // 0 .. INT32_MAX whatever the timestamps
    // True when durationMs is where either track ends, within that track's last interval
    // (1 ms at least): a camera's tail may give the end of its pictures or of its sound.
    bool IsEndOfATrack(int64_t durationMs) const;
    int64_t VideoEndMs() const { return m_video.End(); }  // 0 without pictures
    int64_t AudioEndMs() const { return m_audio.End(); }  // 0 without sound

private:
    struct Track {
        bool bSeen = false;
        int32_t nLast = 0;
        int64_t nLastInterval = 0;  // timestamps are any 32-bit values: their gaps need 64
        int64_t End() const { return bSeen ? nLast + nLastInterval : 0; }
    };
    Track m_video, m_audio;
};

}  // namespace tools
