// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Export of a ".264" recording to MP4 or Matroska: a remux through libavformat, never a
// re-encode. The H.264 access units go in as they are (the muxer converts Annex-B to its
// own form; the parameter sets go into the codec header), the AAC frames lose their ADTS
// headers (libavcodec's aac_adtstoasc builds the decoder configuration), and every packet
// keeps its record's millisecond timestamp, shifted so that the output starts at 0.
//
// The output is written under a temporary name beside it and renamed at the end, so a
// failed or interrupted export never leaves a half-written file under the final name.
//
//   tools::ExportOptions options;
//   options.fromSec = 10;
//   const tools::ExportReport report = tools::ExportRecording("in.264", "out.mp4", options);
//   if (!report.bOk) std::puts(report.error.c_str());

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tools {

struct ExportOptions {
    // The span: from the last key picture at or before fromSec (the first key picture when
    // none is), up to the records before toSec.
    std::optional<double> fromSec;
    std::optional<double> toSec;
    bool bAudio = true;
    // Called after every record with the bytes of the span read so far and in all; the
    // caller decides how often to show it.
    std::function<void(int64_t done, int64_t total)> progress;
    // When set and true, the export stops, removes its temporary file and fails.
    const std::atomic<bool>* cancel = nullptr;
};

enum class ExportFailure {
    None,
    Usage,      // the options or the output name cannot work (bad extension, output = input)
    Input,      // the recording cannot be read or is not a complete recording
    Output,     // the output cannot be written
    Cancelled,  // options.cancel was set
};

struct ExportReport {
    bool bOk = false;
    ExportFailure failure = ExportFailure::None;
    std::string error;      // one line, for the user, when not bOk
    std::string container;  // "mp4" or "matroska"
    int nWidth = 0, nHeight = 0;
    int nSampleRate = 0, nChannels = 0;  // 0 without a sound track
    int64_t nPictures = 0, nKeyPictures = 0, nAudioFrames = 0;
    int32_t nStartMs = 0;     // the recording's timestamp that became 0
    int32_t nDurationMs = 0;  // of the output, the longer track
    int64_t nRetimed = 0;     // packets whose timestamp was raised to keep each track rising
    int64_t nBytesRead = 0;
    int64_t nBytesWritten = 0;
};

// The container libavformat writes for a file name: "mp4" for .mp4 / .m4v, "matroska" for
// .mkv; empty for any other name.
std::string ContainerForName(const std::string& path);

ExportReport ExportRecording(const std::string& input, const std::string& output,
                             const ExportOptions& options);

// One recording of a merged output. offsetMs: where its first record lies on the output's
// time line, in ms after the first recording's first record (its start time less the
// first one's); nullopt for a recording exported alone, whose own timestamps are the
// time line.
struct ExportPiece {
    std::string path;
    std::optional<int64_t> offsetMs;
};

// The recordings, in order, into one output: each one's records at its offset, so a gap
// between two recordings stays a gap of its length, and their key pictures stay marked.
// fromSec and toSec lie on the output's time line. Overlapping recordings are not cut:
// timestamps that would go back are raised (nRetimed). The tracks are set up from the
// first recording in the span: the caller keeps recordings whose picture size or sound
// differ apart (ReadStreamShape).
ExportReport MergeRecordings(const std::vector<ExportPiece>& pieces, const std::string& output,
                             const ExportOptions& options);

// What the tracks of an export of a recording are set up with; two recordings go into
// one output only when these agree. No sound: sampleRate and channels 0.
struct StreamShape {
    int width = 0, height = 0;
    int sampleRate = 0, channels = 0;
    bool operator==(const StreamShape&) const = default;
};
// nullopt (and error set) when the recording cannot be exported at all.
std::optional<StreamShape> ReadStreamShape(const std::string& path, std::string* error);

}  // namespace tools
