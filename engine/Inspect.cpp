// SPDX-License-Identifier: GPL-2.0-or-later
// Looking closely at a paused recording: a picture forward or back, the first and the last
// picture, the first picture at or after a time, and drawing the picture on screen again.
//
// The user-interface thread leaves one request in m_nRequest and wakes the reader; the
// reader, waiting for its next picture's release (the timer is stopped while paused), serves
// it on its own thread, with a decoder and a file handle of its own, so that the playback's
// decoder and read position stay where the playback is. Continuing after an inspection
// jumps the playback to the picture after the one inspected (JumpExact), so it goes on from
// there with nothing skipped.

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <mutex>

#include "engine/CorePlay.h"
#include "format/KeyPicture.h"

namespace {

// The decoded pictures kept for stepping back: at most this much, whatever their size (a
// group of 2 s of 1080p pictures, 50 x 3 MiB, fits whole).
constexpr size_t kStepCacheBytes = size_t{256} << 20;
// ... and never more pictures than this, however small they are.
constexpr size_t kStepCacheMaxPictures = 600;
// Seconds an exact jump goes back looking for a key picture the index search finds.
constexpr int kMaxJumpTries = 120;
// A request in one word: what in the low byte, the target time above it.
constexpr int kRequestShift = 8;

int64_t PictureBytes(const AVFrame& frame) {
    int64_t bytes = 0;
    for (const AVBufferRef* buf : frame.buf) {
        if (buf) bytes += static_cast<int64_t>(buf->size);
    }
    return std::max<int64_t>(bytes, 1);
}

}  // namespace

// Requests ------------------------------------------------------------------------------

int CorePlay::Request(Inspect what, int64_t targetMs) {
    if (!Running()) return 0;
    int64_t none = 0;
    const int64_t request = targetMs * (int64_t{1} << kRequestShift) | static_cast<int64_t>(what);
    if (!m_nRequest.compare_exchange_strong(none, request)) return 0;  // one is being served
    WakeReader();
    return 1;
}

int CorePlay::StepForward() {
    return Request(Inspect::kForward);
}

int CorePlay::StepBackward() {
    return Request(Inspect::kBackward);
}

int CorePlay::ShowFirstPicture() {
    return Request(Inspect::kFirst);
}

int CorePlay::ShowLastPicture() {
    return Request(Inspect::kLast);
}

int CorePlay::SeekExact(int64_t targetMs) {
    if (!Running()) return 0;
    targetMs = std::clamp<int64_t>(targetMs, 0, INT32_MAX);
    if (m_Timer == 0) return Request(Inspect::kExact, targetMs);
    m_nInspectAt = -1;
    std::lock_guard lock(m_cs);
    return JumpExact(targetMs);
}

// The index search finds no entry for a second after the last key picture: an earlier
// second's key picture serves as well (more pictures are passed over).
int CorePlay::JumpExact(int64_t targetMs) {
    const int32_t target = static_cast<int32_t>(std::clamp<int64_t>(targetMs, 0, INT32_MAX));
    for (int sec = target / 1000, tries = 0; sec >= 0 && tries < kMaxJumpTries; --sec, ++tries) {
        if (!Jump(sec)) continue;
        m_nJumpShowFromTs = target;  // after Jump, which clears it
        return 1;
    }
    return 0;
}

void CorePlay::ServeRequests() {
    // The snapshot is of the next picture shown; looking closely, that is the one shown
    // already, for the window wakes the reader when asked (RedrawPicture).
    if (m_bSnapshot != 0 && m_nInspectAt >= 0 && m_pInspectShown && m_nRequest.load() == 0) {
        ConvertForSnapshot(*m_pInspectShown);
        TakeSnapshot();
    }
    const int64_t request = m_nRequest.load();
    if (request == 0) return;
    const auto what = static_cast<Inspect>(request & ((int64_t{1} << kRequestShift) - 1));
    ServeInspection(what, request >> kRequestShift);
    m_nRequest = 0;  // requests made while this one was served were dropped
    // Stepping on forward: the next picture is decoded now, while the user looks at this
    // one, so that the next step only draws it.
    const int32_t at = m_nInspectAt;
    if (what == Inspect::kForward && at >= 0 && size_t(at) + 1 < m_Pictures.size() &&
        m_nStepDecodedTo == at && !CachedPicture(at + 1))
        DecodePicture(at + 1);
}

// Serving one ------------------------------------------------------------------------------

void CorePlay::ServeInspection(Inspect what, int64_t targetMs) {
    if (!MakePictureTable() || m_Pictures.empty()) return;
    const auto count = static_cast<int32_t>(m_Pictures.size());
    int32_t at = m_nInspectAt;
    if (at < 0 && m_nShownTs >= 0) {
        // The played picture on screen.
        const auto it =
            std::lower_bound(m_Pictures.begin(), m_Pictures.end(), m_nShownTs.load(),
                             [](const PictureEntry& e, int32_t ts) { return e.timestamp < ts; });
        at = static_cast<int32_t>(std::min<ptrdiff_t>(it - m_Pictures.begin(), count - 1));
    }
    int32_t to = at;
    switch (what) {
        case Inspect::kForward:
            to = at + 1;
            break;
        case Inspect::kBackward:
            to = at < 0 ? 0 : at - 1;
            break;
        case Inspect::kFirst:
            to = 0;
            break;
        case Inspect::kLast:
            to = count - 1;
            break;
        case Inspect::kExact: {
            const auto it = std::lower_bound(
                m_Pictures.begin(), m_Pictures.end(), targetMs,
                [](const PictureEntry& e, int64_t ts) { return e.timestamp < ts; });
            to = static_cast<int32_t>(it - m_Pictures.begin());
            break;
        }
        case Inspect::kNone:
            return;
    }
    to = std::clamp(to, 0, count - 1);
    if (to == at && m_nInspectAt >= 0) return;  // at the first or last picture already
    ShowPicture(to);
}

// Every video record's place, time and kind, read once with a file handle of its own.
bool CorePlay::MakePictureTable() {
    if (m_bPicturesMade) return true;
    m_pStepFile = format::OpenRecording(m_strFileName);
    if (!m_pStepFile || fseeko(m_pStepFile.get(), format::kFileHeaderSize, SEEK_SET) != 0)
        return false;
    format::KeptRecord kept(m_RecordBuffers);
    format::RecordData& rec = kept.Record();
    for (;;) {
        const int64_t offset = ftello(m_pStepFile.get());
        const format::ReadResult read =
            format::ReadRecord(m_pStepFile.get(), rec, &m_RecordBuffers);
        if (read == format::ReadResult::End) break;
        if (read == format::ReadResult::PassedOver || rec.nTag != format::kVideoTag) continue;
        m_Pictures.push_back(
            {offset, rec.nTimestamp, format::IsIdrAccessUnit(rec.pData.get(), size_t(rec.nLen))});
    }
    m_bPicturesMade = true;
    return true;
}

bool CorePlay::OpenStepDecoder() {
    m_pStepCodec.reset(avcodec_alloc_context3(m_pCodec));
    if (!m_pStepCodec) return false;
    m_pStepCodec->thread_count = 1;  // each picture comes back from its own record
    if (avcodec_open2(m_pStepCodec.get(), m_pCodec, nullptr) < 0) {
        m_pStepCodec.reset();
        return false;
    }
    m_StepCache.reserve(kStepCacheMaxPictures);
    m_nStepDecodedTo = -1;
    return true;
}

AVFrame* CorePlay::CachedPicture(int32_t index) {
    for (const auto& frame : m_StepCache) {
        if (frame->data[0] && frame->pts == index) return frame.get();
    }
    return nullptr;
}

// A frame to decode into: a new one while the cache is below its bound, else an empty one,
// else the one farthest from keep.
AVFrame* CorePlay::FreeCacheFrame(int32_t keep) {
    if (m_StepCache.size() < std::max<size_t>(m_nStepCacheMax, 1)) {
        std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
        if (!frame) return nullptr;
        m_StepCache.push_back(std::move(frame));
        return m_StepCache.back().get();
    }
    AVFrame* farthest = nullptr;
    int64_t distance = -1;
    for (const auto& frame : m_StepCache) {
        const int64_t d = frame->data[0] ? std::abs(frame->pts - keep) : INT64_MAX;
        if (d > distance) {
            distance = d;
            farthest = frame.get();
        }
    }
    if (farthest) av_frame_unref(farthest);
    return farthest;
}

// Sends the record of picture index to the step decoder and keeps what comes back.
bool CorePlay::DecodePicture(int32_t index) {
    const PictureEntry& entry = m_Pictures[size_t(index)];
    format::KeptRecord kept(m_RecordBuffers);
    format::RecordData& rec = kept.Record();
    if (fseeko(m_pStepFile.get(), entry.offset, SEEK_SET) != 0 ||
        format::ReadRecord(m_pStepFile.get(), rec, &m_RecordBuffers) !=
            format::ReadResult::Record ||
        !m_Packet)
        return false;
    const int sent = SendPacket(*m_pStepCodec, rec.pData.get(), rec.nLen, index, entry.timestamp);
    m_nStepDecodedTo = index;
    if (sent < 0) return false;
    for (;;) {
        AVFrame* slot = FreeCacheFrame(index);
        if (!slot || avcodec_receive_frame(m_pStepCodec.get(), slot) != 0) break;
        if (m_nStepCacheMax == 0) {
            m_nStepCacheMax = std::clamp<size_t>(kStepCacheBytes / size_t(PictureBytes(*slot)), 2,
                                                 kStepCacheMaxPictures);
        }
    }
    return true;
}

// Decodes what picture index needs (from the key picture before it, or on from the last
// one decoded when that lies between them) and presents it.
bool CorePlay::ShowPicture(int32_t index) {
    AVFrame* frame = CachedPicture(index);
    if (!frame) {
        if (!m_pStepCodec && !OpenStepDecoder()) return false;
        int32_t key = index;
        while (key > 0 && !m_Pictures[size_t(key)].key) --key;
        int32_t from = key;
        if (m_nStepDecodedTo >= key && m_nStepDecodedTo < index) {
            from = m_nStepDecodedTo + 1;  // the decoder holds the pictures before
        } else {
            avcodec_flush_buffers(m_pStepCodec.get());
        }
        for (int32_t i = from; i <= index && m_bQuit == 0; ++i) DecodePicture(i);
        frame = CachedPicture(index);
        if (!frame) return false;
    }
    if (!PresentFrame(*frame)) return false;
    m_pInspectShown = frame;
    const int32_t ts = m_Pictures[size_t(index)].timestamp;
    const bool last = size_t(index) + 1 == m_Pictures.size();
    m_nContinueFromTs = last ? ts + 1 : m_Pictures[size_t(index) + 1].timestamp;
    m_nInspectAt = index;
    m_nLastSec = ts / 1000;
    m_window.SetCurTimeText(FormatPosition(ts / 1000));
    m_window.SetSliderPos(ts / 1000);
    return true;
}

// The info line's facts about the picture being drawn.
void CorePlay::NoteShown(const AVFrame& frame) {
    if (frame.pkt_dts == AV_NOPTS_VALUE) return;
    const auto ts = static_cast<int32_t>(frame.pkt_dts);
    m_nShownTs = ts;
    m_bShownKey = frame.key_frame != 0;
    int32_t number = 0;
    if (m_bPicturesMade) {
        const auto it =
            std::lower_bound(m_Pictures.begin(), m_Pictures.end(), ts,
                             [](const PictureEntry& e, int32_t t) { return e.timestamp < t; });
        if (it != m_Pictures.end() && it->timestamp == ts)
            number = static_cast<int32_t>(it - m_Pictures.begin()) + 1;
    }
    m_nShownNumber = number;
}

// Before an exact jump's target: decoded (the pictures after depend on it), not shown, not
// waited for. The position display shows where the jump goes.
bool CorePlay::PassOverBeforeTarget(const format::RecordData& rec, bool fed,
                                    std::deque<format::RecordData>& ahead, bool& endAhead,
                                    int32_t& soundReadTo) {
    const int64_t seq = m_nPacedSeq++;
    if (!fed) SendToDecoder(rec.pData.get(), rec.nLen, m_nFedSeq++, rec.nTimestamp);
    FeedDecoderAhead(ahead, endAhead, soundReadTo);
    if (m_nFedAhead < m_nDecoderDelay && (endAhead || JumpPending())) DrainDecoder();
    TakeDecodedUpTo(seq);
    m_bFramePending = false;
    m_nLastVideoTs = rec.nTimestamp;
    if (const int32_t sec = rec.nTimestamp / 1000; sec != m_nLastSec) {
        m_nLastSec = sec;
        m_window.SetSliderPos(sec);
    }
    return true;
}

void CorePlay::ResetInspection() {
    m_pInspectShown = nullptr;
    m_StepCache.clear();
    m_nStepCacheMax = 0;
    m_pStepCodec.reset();
    m_pStepFile.reset();
    m_nStepDecodedTo = -1;
    m_Pictures.clear();
    m_bPicturesMade = false;
    m_nInspectAt = -1;
    m_nRequest = 0;
}
