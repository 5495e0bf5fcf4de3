// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The thumbnail of a recording for file managers: the first key picture at or after a
// tenth of the duration (the first key picture when there is none), scaled to fit a
// square box keeping its shape, written as a PNG under a temporary name and renamed.
//
//   const tools::ThumbnailReport report = tools::MakeThumbnail("in.264", "out.png", 256);
//   if (!report.bOk) std::puts(report.error.c_str());

#include <cstdint>
#include <string>

namespace tools {

enum class ThumbnailFailure {
    None,
    Input,   // cannot be read, or no key picture that decodes
    Output,  // the PNG cannot be written
};

struct ThumbnailReport {
    bool bOk = false;
    ThumbnailFailure failure = ThumbnailFailure::None;
    std::string error;
    int nWidth = 0, nHeight = 0;  // of the PNG
    int32_t nPictureMs = 0;       // the timestamp of the picture shown
};

// The part of the duration after which the picture is taken: the opening seconds of a
// recording are often dark or blurred while the camera settles.
inline constexpr double kThumbnailAt = 0.10;

ThumbnailReport MakeThumbnail(const std::string& input, const std::string& outputPng, int size);

}  // namespace tools
