// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// One picture of a recording decoded on its own, away from playback: a key picture's
// access unit through an H.264 decoder of its own, scaled with a Lanczos filter to fit a
// box keeping its shape. The file manager's thumbnails and the picture over the position
// slider are made with it.
//
//   engine::StillDecoder decoder;
//   engine::StillPicture picture;
//   if (decoder.Decode(rec.pData.get(), size_t(rec.nLen), {256, 256},
//                      engine::StillFormat::Rgb24, picture)) ...
//
// Thread rules: one object is used by one thread at a time; objects share nothing, so
// each thread that decodes keeps its own.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "format/Recording.h"

struct AVBufferRef;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace engine {

enum class StillFormat {
    Rgb24,   // red, green, blue bytes (PNG's order)
    Bgra32,  // blue, green, red, 255: the window layer's 32-bit pixels on little-endian hosts
};

struct StillSize {
    int width = 0, height = 0;
};

struct StillPicture {
    int nWidth = 0, nHeight = 0;
    int nStride = 0;              // bytes between rows, no padding beyond the pixels
    std::vector<uint8_t> pixels;  // top row first
};

// The largest size inside box with the shape of source, never larger than source itself
// (a picture is not enlarged); at least 1 x 1. Zero when source or box is empty.
StillSize FitInside(StillSize source, StillSize box);

class StillDecoder {
public:
    StillDecoder();
    ~StillDecoder();
    StillDecoder(const StillDecoder&) = delete;
    StillDecoder& operator=(const StillDecoder&) = delete;

    // Decodes one Annex-B access unit that carries its parameter sets and a key picture,
    // scaled to fit box. False when it does not decode on its own to a whole, undamaged
    // key picture (a picture that needs earlier ones never does).
    [[nodiscard]] bool Decode(const uint8_t* data, size_t size, StillSize box, StillFormat format,
                              StillPicture& out);

private:
    bool Open();
    bool FillPacket(const uint8_t* data, size_t size);
    bool Scale(const AVFrame& frame, StillSize box, StillFormat format, StillPicture& out);

    struct Free {
        void operator()(AVCodecContext* p) const;
        void operator()(AVFrame* p) const;
        void operator()(AVPacket* p) const;
        void operator()(SwsContext* p) const;
        void operator()(AVBufferRef* p) const;
    };
    std::unique_ptr<AVCodecContext, Free> m_codec;
    std::unique_ptr<AVFrame, Free> m_frame;
    std::unique_ptr<AVPacket, Free> m_packet;
    std::unique_ptr<SwsContext, Free> m_scaler;  // kept while sizes and format stay the same
    // The payload's buffer, kept from one picture to the next: the decoder references it
    // instead of copying each payload into a new block of its size.
    std::unique_ptr<AVBufferRef, Free> m_payload;
    // The last picture came out whole without draining the decoder: the next one needs no
    // flush first.
    bool m_bClean = false;
};

// The video record whose header is at offset of an open recording (an index entry's
// offset); nullopt when none is there. Moves the read position.
std::optional<format::RecordData> ReadVideoRecordAt(std::FILE* file, int32_t offset);
// The same into rec, in its own buffer when that holds the payload (a caller that reads
// picture after picture keeps one rec); false when none is there.
bool ReadVideoRecordAt(std::FILE* file, int32_t offset, format::RecordData& rec);

}  // namespace engine
