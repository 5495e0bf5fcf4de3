// SPDX-License-Identifier: GPL-2.0-or-later
// Snapshot to BMP: the picture just drawn, at the recording's own size, written as a top-down
// 24-bit BMP into the day's folder under the snapshot base (platform/SnapshotDir.h).

#include "engine/Snapshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
}

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "engine/CorePlay.h"
#include "format/Recording.h"
#include "platform/AppDir.h"
#include "platform/Bitmap.h"
#include "platform/SnapshotDir.h"

namespace snapshot {
namespace {

constexpr int kFileHeaderSize = 14;
constexpr int kInfoHeaderSize = 40;
// Resolution written into snapshot files, both ways.
constexpr int32_t kPixelsPerMeter = 100;
// Rows of the snapshot buffer lie Stride24 bytes apart: 3 x width rounded up to 4.
constexpr int kRowAlign = 4;

void PutLe32(uint8_t* p, uint32_t v) {
    format::WriteLe32(p, static_cast<int32_t>(v));
}

std::array<uint8_t, kFileHeaderSize> FileHeader(uint32_t imageSize) {
    std::array<uint8_t, kFileHeaderSize> h{};
    h[0] = 'B';
    h[1] = 'M';
    PutLe32(&h[2], kBmpHeaderSize + imageSize);  // bfSize
    PutLe32(&h[10], kBmpHeaderSize);             // bfOffBits; reserved words stay 0
    return h;
}

std::array<uint8_t, kInfoHeaderSize> InfoHeader(int32_t width, int32_t height, uint32_t imageSize) {
    std::array<uint8_t, kInfoHeaderSize> h{};
    PutLe32(&h[0], kInfoHeaderSize);
    PutLe32(&h[4], static_cast<uint32_t>(width));
    PutLe32(&h[8], static_cast<uint32_t>(-height));  // negative: the top row comes first
    format::WriteLe16(&h[12], 1);                    // planes
    format::WriteLe16(&h[14], 24);                   // bits per pixel
    PutLe32(&h[16], 0);                              // uncompressed
    PutLe32(&h[20], imageSize);
    PutLe32(&h[24], kPixelsPerMeter);
    PutLe32(&h[28], kPixelsPerMeter);
    return h;  // no colour table: colours used and important stay 0
}

// Writes all of data, going on after a short write; false on an error.
bool WriteAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

}  // namespace

std::optional<Paths> MakePaths(const char* appDir, const platform::LocalTime& t) {
    char folder[platform::kMaxPath];
    const int folderLen =
        std::snprintf(folder, sizeof folder, "%s/%4d-%02d-%02d/", appDir, t.year, t.month, t.day);
    if (folderLen < 0 || folderLen >= platform::kMaxPath) return std::nullopt;
    char file[platform::kMaxPath];
    const int fileLen = std::snprintf(file, sizeof file, "%s%4d-%02d-%02d-%02d-%02d-%02d.bmp",
                                      folder, t.year, t.month, t.day, t.hour, t.minute, t.second);
    if (fileLen < 0 || fileLen >= platform::kMaxPath) return std::nullopt;
    return Paths{folder, file};
}

bool EnsureFolder(const std::string& folder) {
    if (folder.empty() || Exists(folder)) return true;
    // Each '/' after the first character ends one level; the day's folder comes last.
    for (size_t i = 1; i < folder.size(); ++i) {
        if (folder[i] != '/') continue;
        const std::string prefix = folder.substr(0, i);
        // Made meanwhile by someone else counts as made.
        if (!Exists(prefix) && mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    return true;
}

int SaveBmp(const AVFrame& picture, const std::string& path, int width, int height) {
    const int32_t stride = platform::Stride24(width);
    if (width <= 0 || height <= 0 || !picture.data[0] || picture.linesize[0] != stride) return 0;
    const uint32_t imageSize = static_cast<uint32_t>(stride) * static_cast<uint32_t>(height);
    const auto fileHeader = FileHeader(imageSize);
    const auto infoHeader = InfoHeader(width, height, imageSize);

    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return 0;
    const bool written = WriteAll(fd, fileHeader.data(), fileHeader.size()) &&
                         WriteAll(fd, infoHeader.data(), infoHeader.size()) &&
                         WriteAll(fd, picture.data[0], imageSize);
    const bool closed = close(fd) == 0;  // a late write error shows here
    return written && closed ? 1 : 0;
}

void FrameDeleter::operator()(AVFrame* frame) const {
    av_frame_free(&frame);
}
void AvFreeDeleter::operator()(uint8_t* p) const {
    av_free(p);
}

bool Picture::CopyFrom(const uint8_t* rows, int rowStride, int width, int height) {
    Release();
    const int32_t stride = platform::Stride24(width);
    if (!rows || width <= 0 || height <= 0 || rowStride < stride) return false;
    const int size = av_image_get_buffer_size(AV_PIX_FMT_BGR24, width, height, kRowAlign);
    if (size < 0 || size != int64_t{stride} * height) return false;
    m_buffer.reset(static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(size))));
    m_frame.reset(av_frame_alloc());
    if (!m_buffer || !m_frame ||
        av_image_fill_arrays(m_frame->data, m_frame->linesize, m_buffer.get(), AV_PIX_FMT_BGR24,
                             width, height, kRowAlign) < 0) {
        Release();
        return false;
    }
    m_frame->width = width;
    m_frame->height = height;
    m_frame->format = AV_PIX_FMT_BGR24;
    // Row padding is part of the file and reads 0, whatever the source holds there.
    for (int y = 0; y < height; ++y) {
        std::memcpy(m_buffer.get() + int64_t{y} * stride, rows + int64_t{y} * rowStride,
                    size_t(3) * width);
    }
    return true;
}

void Picture::Release() {
    m_frame.reset();
    m_buffer.reset();
}

}  // namespace snapshot

namespace {
// Told when the folder or the file cannot be made or written (full disk, read-only place).
constexpr const char* kSnapshotFailedText = "视频截图保存失败";
}  // namespace

// The snapshot step of ShowFrame, on PlayThread, right after the picture was drawn. The
// picture is the one the display path has just converted into m_pFrameRGB: the decoded
// frame is released by then, and a second conversion with the same converter would give
// the same pixels.
// The reader stands still while the box is up: so does the sound, and both go on together
// from where they were once it is dismissed.
void CorePlay::ShowSnapshotBox(const char* text) {
    HoldSound(kHoldBox, true);
    m_window.ShowMessageBox(text, "提示", false);
    m_bMeetOnContinue = 1;
    HoldSound(kHoldBox, false);
}

int CorePlay::TakeSnapshot() {
    snapshot::Picture picture;
    // Without memory for the picture this one is passed over; the request stays.
    if (!m_pFrameRGB || !m_pFrameRGB->data[0] ||
        !picture.CopyFrom(m_pFrameRGB->data[0], m_pFrameRGB->linesize[0], m_nWidth, m_nHeight))
        return 0;
    const platform::LocalTime now = platform::GetLocalTime();  // folder and file alike
    // The base start-up chose (beside the program, or the user's pictures folder); the
    // application directory when none was chosen.
    const char* base = g_szSnapshotDir[0] ? g_szSnapshotDir : g_szAppDir;
    const std::optional<snapshot::Paths> paths =
        base[0] ? snapshot::MakePaths(base, now) : std::nullopt;
    if (!paths) {
        // No path can be made (no application directory, or one too long): it never will.
        platform::Log("snapshot refused: no path fits\n");
        m_bSnapshot = 0;
        return 0;
    }
    // A folder that cannot be made now (read-only place, a file in the way) will not be
    // made by the next picture either: say so once and drop the request, rather than
    // retrying with every picture while the user waits for a box that never comes.
    if (!snapshot::EnsureFolder(paths->folder)) {
        const int error = errno;
        picture.Release();  // not held while the box is up
        m_bSnapshot = 0;
        platform::Log("snapshot failed: cannot make %s: %s\n", paths->folder.c_str(),
                      std::strerror(error));
        ShowSnapshotBox(kSnapshotFailedText);
        return 0;
    }
    const int saved = snapshot::SaveBmp(picture.Frame(), paths->file, m_nWidth, m_nHeight);
    const int error = errno;
    picture.Release();
    m_bSnapshot = 0;
    if (saved) {
        // The path as a user would type it: the day's folder's doubled separator folded.
        platform::Log("snapshot saved: %s\n",
                      std::filesystem::path(paths->file).lexically_normal().c_str());
        ShowSnapshotBox("视频截图保存成功");
    } else {
        platform::Log("snapshot failed: cannot write %s: %s\n", paths->file.c_str(),
                      std::strerror(error));
        ShowSnapshotBox(kSnapshotFailedText);
    }
    return 1;
}
