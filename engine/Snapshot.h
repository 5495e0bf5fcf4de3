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
struct SwsContext;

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
struct SwsDeleter {
    void operator()(SwsContext* sws) const;
};
struct AvFreeDeleter {
    void operator()(uint8_t* p) const;
};

// One decoded picture converted again, at the recording's size, into packed BGR rows
// with zero padding: the buffer, the picture record laid over it and its own converter.
// Released together, converter first, buffer last.
class Picture {
public:
    // Converts frame (any size and pixel format the converter accepts) to
    // width x height. False when a resource cannot be had or the frame holds no picture.
    bool Convert(const AVFrame& frame, int width, int height);
    const AVFrame& Frame() const { return *m_frame; }
    void Release();

private:
    std::unique_ptr<uint8_t, AvFreeDeleter> m_buffer;
    std::unique_ptr<AVFrame, FrameDeleter> m_frame;
    std::unique_ptr<SwsContext, SwsDeleter> m_sws;
};

}  // namespace snapshot
