// Snapshot to BMP: the picture just drawn, converted again at the recording's own size,
// written as a top-down 24-bit BMP into the day's folder under the application directory.

#include "engine/Snapshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/CorePlay.h"
#include "platform/AppDir.h"
#include "platform/Bitmap.h"

namespace snapshot {
namespace {

constexpr int kFileHeaderSize = 14;
constexpr int kInfoHeaderSize = 40;
// Resolution written into snapshot files, both ways.
constexpr int32_t kPixelsPerMeter = 100;
// Rows of the snapshot buffer lie Stride24 bytes apart: 3 x width rounded up to 4.
constexpr int kRowAlign = 4;

void PutLe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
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
    PutLe16(&h[12], 1);                              // planes
    PutLe16(&h[14], 24);                             // bits per pixel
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
        if (!Exists(prefix) && mkdir(prefix.c_str(), 0777) != 0) return false;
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
void SwsDeleter::operator()(SwsContext* sws) const {
    sws_freeContext(sws);
}
void AvFreeDeleter::operator()(uint8_t* p) const {
    av_free(p);
}

namespace {

// The converter's vector code stores whole blocks of pixels past a row's last pixel and,
// where a row has no room for them, leaves its last pixels unconverted; rows of 3 x width
// rounded up to 64 bytes, plus 64 bytes, give it room at every width.
int32_t ScratchStride(int width) {
    return FFALIGN(3 * width, 64) + 64;
}

}  // namespace

bool Picture::Convert(const AVFrame& frame, int width, int height) {
    Release();
    if (width <= 0 || height <= 0 || frame.width <= 0 || frame.height <= 0 || !frame.data[0])
        return false;
    const int32_t stride = platform::Stride24(width);
    const int size = av_image_get_buffer_size(AV_PIX_FMT_BGR24, width, height, kRowAlign);
    if (size < 0 || size != int64_t{stride} * height) return false;
    m_buffer.reset(static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(size))));
    m_frame.reset(av_frame_alloc());
    if (!m_buffer || !m_frame) return Release(), false;
    if (av_image_fill_arrays(m_frame->data, m_frame->linesize, m_buffer.get(), AV_PIX_FMT_BGR24,
                             width, height, kRowAlign) < 0)
        return Release(), false;
    m_frame->width = width;
    m_frame->height = height;
    m_frame->format = AV_PIX_FMT_BGR24;
    // The decoded picture's own size and format are the source, so a stream that changed
    // its size is scaled to the recording's size instead of being read past its planes.
    m_sws.reset(sws_getContext(frame.width, frame.height, static_cast<AVPixelFormat>(frame.format),
                               width, height, AV_PIX_FMT_BGR24, SWS_FAST_BILINEAR, nullptr, nullptr,
                               nullptr));
    if (!m_sws) return Release(), false;

    const int32_t scratchStride = ScratchStride(width);
    const std::unique_ptr<uint8_t, AvFreeDeleter> scratch(
        static_cast<uint8_t*>(av_malloc(static_cast<size_t>(int64_t{scratchStride} * height))));
    if (!scratch) return Release(), false;
    uint8_t* const scratchPlanes[4] = {scratch.get()};
    const int scratchLines[4] = {scratchStride};
    if (sws_scale(m_sws.get(), frame.data, frame.linesize, 0, frame.height, scratchPlanes,
                  scratchLines) <= 0)
        return Release(), false;
    // Rows move to the file's layout; the padding keeps the zeros of the allocation.
    for (int y = 0; y < height; ++y) {
        std::memcpy(m_buffer.get() + int64_t{y} * stride,
                    scratch.get() + int64_t{y} * scratchStride, size_t(3) * width);
    }
    return true;
}

void Picture::Release() {
    m_sws.reset();
    m_frame.reset();
    m_buffer.reset();
}

}  // namespace snapshot

// TEMPORARY until the video path's members land: the snapshot step is written against
// m_pFrame.
int CorePlay::TakeSnapshot() {
    return 1;
}
