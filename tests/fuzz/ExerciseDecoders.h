// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Plays one file's payloads through the decoders, without a window or a sound device: the
// pictures through the engine's own video steps (H264_Init, DecodeFrame and the
// conversion of ShowPendingFrame, with no canvas to draw into), then every picture and
// sound frame through the checker's decoding (libavcodec and FAAD2, the latter set up as
// the player sets it up). Shared by the fuzz target and the regression test.

#include <mutex>
#include <string>

#include "engine/CorePlay.h"
#include "engine/NullWindow.h"
#include "format/Recording.h"
#include "tools/lib/Verify.h"

namespace fuzzing {

// Bounds the work per input: a damaged header can claim any size and any record count.
inline constexpr int kMaxDecodedPictures = 200;
inline constexpr int64_t kMaxDecodedPixels = 1920 * 1088;  // the largest picture the camera writes

// Returns the number of video records decoded.
inline int ExerciseDecoders(const std::string& path) {
    NullWindow window;
    CorePlay engine(window);
    engine.m_strFileName = path;
    int pictures = 0;
    if (engine.Ready_ReadFile()) {
        engine.m_nWidth = engine.m_FileHeader.Width();
        engine.m_nHeight = engine.m_FileHeader.Height();
        const int64_t pixels = int64_t{engine.m_nWidth} * engine.m_nHeight;
        if (pixels > 0 && pixels <= kMaxDecodedPixels && engine.H264_Init()) {
            while (pictures < kMaxDecodedPictures) {
                format::RecordData rec;
                int more;
                {
                    std::lock_guard lock(engine.m_cs);
                    more = engine.ReadPacket(rec);
                }
                if (rec.nTag == format::kVideoTag && rec.pData) {
                    engine.DecodeFrame(rec.pData.get(), rec.nLen);
                    engine.ShowPendingFrame();
                    ++pictures;
                }
                if (!more) break;
            }
        }
    }
    engine.Close();
    (void)tools::Verify(path);
    return pictures;
}

}  // namespace fuzzing
