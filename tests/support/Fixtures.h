// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Recordings made at test time from FFmpeg's encoders, and FFmpeg's own decoding of the
// same streams for comparison.
//
// Making a recording:
//   fixtures::RecordingOptions options;        // 320x240, 25 fps, 3 s, GOP 25, 8 kHz mono
//   options.seconds = 2;
//   const fixtures::Recording* rec = fixtures::MakeRecording(options);
//   ASSERT_TRUE(rec);                          // on failure the ffmpeg output is reported
//   engine.m_strFileName = rec->path;
//   rec->records                               // every record written, in file order
//   rec->VideoRecords(), rec->KeyFrames()      // ... filtered
//
// The `ffmpeg` command encodes the lavfi test source (testsrc or testsrc2) with libx264
// (4:2:0, no B-frames, one slice, IDR every `gop` pictures, no scene-cut key frames) to an
// Annex-B stream, and a sine tone with the native AAC encoder to ADTS; the writer in
// tools/lib then builds the ".264": one record per access unit at round(i * 1000 / fps) ms,
// one per ADTS frame at round(samples * 1000 / rate) ms, interleaved by timestamp, the
// index of the IDR pictures and the tail (duration = end of the longer track).
//
// Caching: the encoded streams are kept under ZENTROP_BUILD_DIR/test-fixtures, keyed by
// the options, so repeated test processes skip the encoder; each process writes its
// recordings into its own temporary directory (removed at exit) and returns the same
// Recording for the same options while it runs. Everything is safe to call from several
// test processes at once; within one process call it from one thread at a time.
//
// Comparing pictures: DecodeVideoToBgr(rec->h264Path, ...) returns FFmpeg's decoding of
// the stream, one packed bgr24 picture per frame (rows 3 * width bytes apart, no padding,
// unlike the player's rows rounded up to 4 bytes). Colour conversion may differ from the
// player's in the last bits: compare with a tolerance. DecodeAudioToS16 does the same for
// the sound (interleaved signed 16-bit little-endian PCM).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/lib/RecordingWriter.h"

namespace fixtures {

struct RecordingOptions {
    int width = 320;
    int height = 240;
    int fps = 25;
    double seconds = 3;
    int gop = 25;                         // pictures from one IDR to the next
    std::string videoSource = "testsrc";  // lavfi source: "testsrc" or "testsrc2"
    // Pictures that carry their number instead: the top half a bar code of kFrameCodeBars
    // bars, bar i white for bit i of the number (least significant on the left), the
    // bottom half grey. A picture's number can be read back from the screen.
    bool frameCode = false;
    bool audio = true;
    int sampleRate = 8000;
    int channels = 1;
    int toneHz = 1000;
    // Instead of the test source and the steady tone: black pictures with a white one at
    // the start of every second, and a 100 ms beep of toneHz at the start of every second.
    bool flashAndBeep = false;
    // Instead of the steady tone: a 100 ms beep at the start of every second whose pitch
    // names the second (SecondToneHz), so that each beep can be paired with its own
    // second's picture (with frameCode, picture number fps * s).
    bool secondTones = false;

    std::string Key() const;  // a file-name-safe text that identifies the option set
};

inline constexpr int kFrameCodeBars = 12;

// Small pictures (160x96) and no sound: for tests of the pictures' path alone.
inline RecordingOptions SmallSilentRecording(double seconds) {
    RecordingOptions options;
    options.width = 160;
    options.height = 96;
    options.seconds = seconds;
    options.audio = false;
    return options;
}

// The pitch of second s's beep: 12 steps of 150 Hz from 300 Hz (below 2 kHz, within an
// 8 kHz recording's band), repeating every 12 s.
inline constexpr int kSecondTonesCycle = 12;
inline int SecondToneHz(int second) {
    return 300 + 150 * (((second % kSecondTonesCycle) + kSecondTonesCycle) % kSecondTonesCycle);
}

struct Recording {
    RecordingOptions options;
    std::string path;      // the ".264"
    std::string h264Path;  // the Annex-B stream it was made from
    std::string aacPath;   // the ADTS stream, empty without audio
    int width = 0;         // as written into the file header
    int height = 0;
    int32_t durationMs = 0;                     // as written into the tail
    std::vector<tools::WrittenRecord> records;  // in file order

    std::vector<tools::WrittenRecord> VideoRecords() const;
    std::vector<tools::WrittenRecord> AudioRecords() const;
    std::vector<tools::WrittenRecord> KeyFrames() const;  // the index entries, in order
};

// Makes the recording for options (or returns the one made earlier in this process).
// Null on failure, after reporting the cause as a non-fatal test failure.
const Recording* MakeRecording(const RecordingOptions& options = {});

// FFmpeg's decoding of an H.264 stream to packed bgr24 pictures, width * height * 3 bytes
// each, in output order. Null on failure (reported as a non-fatal test failure).
std::optional<std::vector<std::vector<uint8_t>>> DecodeVideoToBgr(const std::string& h264Path,
                                                                  int width, int height);

// FFmpeg's decoding of an ADTS stream to interleaved s16le PCM at sampleRate with
// channels channels. Null on failure (reported as a non-fatal test failure).
std::optional<std::vector<int16_t>> DecodeAudioToS16(const std::string& aacPath, int sampleRate,
                                                     int channels);

// Runs a program (looked up in PATH) with arguments, no shell. Its stdout and stderr go to
// outputPath when given. Returns the exit status, or -1 when it could not be run.
int RunProgram(const std::vector<std::string>& argv, const std::string& outputPath = {});

// argv as posix_spawn takes it: pointers to the strings, then a null pointer. Valid while
// argv lives unchanged.
std::vector<char*> SpawnArgs(const std::vector<std::string>& argv);

// A directory owned by this process for files tests make; removed at exit.
const std::string& ProcessTempDir();

}  // namespace fixtures
