// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The snapshot writer's parts: day-folder and file names, folder creation, the BMP file
// and the snapshot picture. CorePlay::TakeSnapshot (engine/Snapshot.cpp) puts them
// together on the presenter thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/Clock.h"

struct AVFrame;

namespace snapshot {

// Size of the file header plus the information header before the pixel rows.
inline constexpr int kBmpHeaderSize = 54;

struct Paths {
    std::string folder;  // "<appDir>/<yyyy-mm-dd>/": the day's folder, ending with '/'
    std::string file;    // full path of "<yyyy-mm-dd-hh-mm-ss>.bmp" in that folder
};

// The folder ("%s/%4d-%02d-%02d/" with appDir) and the file path for one local-time
// reading. Empty when the file path would not fit a path of platform::kMaxPath.
std::optional<Paths> MakePaths(const char* appDir, const platform::LocalTime& now);

// Creates every missing level of folder (a path ending with '/') from the top down. A
// level that exists, as a folder or as anything else, is left alone. False when a level
// cannot be created.
bool EnsureFolder(const std::string& folder);

// Writes the top-down 24-bit BMP of a width x height picture whose first plane holds the
// rows, Stride24(width) bytes apart (padding included), replacing any file of that name.
// 1 when the whole file has been written, else 0 (a partly written file stays).
int SaveBmp(const AVFrame& picture, const std::string& path, int width, int height);

struct FrameDeleter {
    void operator()(AVFrame* frame) const;
};
struct AvFreeDeleter {
    void operator()(uint8_t* p) const;
};

// The snapshot picture: a buffer of width x height packed BGR rows Stride24(width) bytes
// apart with zero padding, and the picture record laid over it. Released together, the
// record first.
class Picture {
public:
    // Copies the pixels of a converted picture whose rows lie rowStride bytes apart (at
    // least Stride24(width); its padding bytes are not copied). False when memory cannot
    // be had, the size is not positive or the rows are too short.
    bool CopyFrom(const uint8_t* rows, int rowStride, int width, int height);
    const AVFrame& Frame() const { return *m_frame; }
    void Release();

private:
    std::unique_ptr<uint8_t, AvFreeDeleter> m_buffer;
    std::unique_ptr<AVFrame, FrameDeleter> m_frame;
};

}  // namespace snapshot
