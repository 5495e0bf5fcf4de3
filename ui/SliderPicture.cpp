// SPDX-License-Identifier: GPL-2.0-or-later
#include "ui/SliderPicture.h"

#include <algorithm>

#include "engine/CorePlay.h"
#include "platform/window/TipWindow.h"
#include "platform/window/Ui.h"

namespace win = platform::window;

namespace {

constexpr int32_t kPadding = 3;    // frame and air around the picture and the time
constexpr int32_t kSliderGap = 6;  // between the popup and the slider
constexpr int kTextPixels = 12;    // the tool tips' text
constexpr int32_t kTextHeight = 16;
constexpr win::Color kFace{24, 24, 24};
constexpr win::Color kFrame{118, 118, 118};
constexpr win::Color kText{255, 255, 255};
// Pictures kept per recording: at most 160 x 120 x 4 bytes each, under 10 MB in all.
constexpr size_t kCachedPictures = 128;

}  // namespace

// A borderless window above the others that never takes the focus; the owner paints it.
class SliderPicture::Popup : public win::Window {
public:
    explicit Popup(SliderPicture& owner) : m_owner(owner) {}

protected:
    void OnPaint(win::Painter& painter) override { m_owner.Paint(painter); }

private:
    SliderPicture& m_owner;
};

// Without the thread, requests are still stored but nobody answers them: the popup then shows the
// time with no picture.
SliderPicture::SliderPicture() {
    if (!m_worker.Start([this] { return Work(); }))
        platform::Log("slider picture: no worker thread, no pictures\n");
}

// The flag is set under the mutex so that the worker cannot miss it between testing its condition
// and going to sleep. Work looks at the flag only at its wait, so Join also waits for a decode in
// progress to finish.
SliderPicture::~SliderPicture() {
    {
        const std::lock_guard lock(m_mutex);
        m_bQuit = true;
    }
    m_wake.notify_all();
    m_worker.Join();
}

void SliderPicture::SetRecording(const std::string& path) {
    Hide();
    m_image.Reset();
    m_nImageSecond = -1;
    // Stays zero when the file cannot be opened, which makes the popup a line of time only.
    m_pictureSize = {};
    if (!path.empty()) {
        // The header alone (16 bytes) sizes the popup before the first picture comes.
        if (const format::FilePtr file = format::OpenRecording(path)) {
            const format::FileHeader header = format::ReadFileHeader(file.get());
            const engine::StillSize fit =
                engine::FitInside({header.Width(), header.Height()}, kBox);
            m_pictureSize = {fit.width, fit.height};
        }
    }
    const std::lock_guard lock(m_mutex);
    // A decode still running for the former recording carries the old number, so its result is
    // dropped by Work or, if already stored, by TakeDecoded. The new number also makes Decode open
    // the file again.
    ++m_nGeneration;
    m_path = path;
    m_request.reset();
    m_decoded.reset();
}

void SliderPicture::Relay(const win::Message& message, const win::Slider& slider) {
    if (message.kind == win::Message::Kind::KeyDown) return;
    // A drag keeps the popup up even when the pointer has left the slider.
    const bool over = message.target == &slider || slider.IsDragging();
    if (!over || m_path.empty() || !slider.IsEnabled()) {
        Hide();
        return;
    }
    const win::Rect rect = slider.ScreenRect();
    ShowAt(slider.PosAt(message.screenPoint.x - rect.x), message.screenPoint, rect);
}

win::Window* SliderPicture::ShownWindow() {
    return m_popup && m_popup->IsVisible() ? m_popup.get() : nullptr;
}

// The second is the one asked for, not the time of the key picture found for it. While a new
// second is being decoded the image is still the former one, and this returns false.
bool SliderPicture::HasPictureOf(int second) const {
    return !m_image.IsEmpty() && m_nImageSecond == second;
}

// A 160 x 90 picture with a narrower text gives 166 x 115: 90 + 16 + 6 and 3 more between picture
// and time. Without a picture the height is 22.
win::Size SliderPicture::PopupSize() const {
    const int32_t text = std::max(win::TextSize("00:00:00", kTextPixels).width, 60);
    return {
        std::max(m_pictureSize.width, text) + 2 * kPadding,
        m_pictureSize.height + kTextHeight + 2 * kPadding + (m_pictureSize.height ? kPadding : 0)};
}

// Centred above the pointer, above the slider (below it when there is no room above).
void SliderPicture::ShowAt(int second, win::Point pointer, const win::Rect& slider) {
    // Only a change of second posts a request. There is one slot, so a newer second replaces one
    // the worker has not taken yet, and a fast sweep does not queue up decodes. Hide sets the
    // shown second to -1, so the next showing asks again even for the same second.
    if (second != m_nShownSecond) {
        m_nShownSecond = second;
        {
            const std::lock_guard lock(m_mutex);
            m_request = second;
        }
        m_wake.notify_one();
    }
    const win::Size size = PopupSize();
    win::Rect rect{pointer.x - size.width / 2, slider.y - kSliderGap - size.height, size.width,
                   size.height};
    const win::Rect screen = win::DisplayBoundsAt(pointer);
    if (rect.y < screen.y) rect.y = slider.y + slider.height + kSliderGap;
    rect = win::KeepInside(rect, screen);
    if (!m_popup) m_popup = std::make_unique<Popup>(*this);
    if (!m_popup->IsCreated()) {
        if (!m_popup->CreateOverlay(rect, win::OverlayKind::ToolTip)) return;
        m_popup->SetBackground(kFace);
        // The worker reads the id under this mutex when it asks for a repaint.
        const std::lock_guard lock(m_mutex);
        m_nPopupId = m_popup->Id();
    } else {
        m_popup->SetWindowPos(rect, win::ZOrder::Keep);  // raising would activate it
    }
    // The time and position change with the pointer even when no new picture arrives.
    m_popup->Invalidate(true);
    m_popup->Show(true);
}

void SliderPicture::Hide() {
    if (m_popup && m_popup->IsVisible()) m_popup->Show(false);
    m_nShownSecond = -1;
}

// The worker's latest picture onto the screen's image.
void SliderPicture::TakeDecoded() {
    std::optional<Decoded> decoded;
    {
        const std::lock_guard lock(m_mutex);
        // Moving from an optional leaves it engaged, so the reset below is what empties the slot;
        // it also discards a result of an older generation. The pixels are copied after the lock
        // is released, so the worker is not held up by it.
        if (m_decoded && m_decoded->generation == m_nGeneration) decoded = std::move(m_decoded);
        m_decoded.reset();
    }
    if (!decoded) return;
    const engine::StillPicture& picture = *decoded->picture;
    if (m_image.CopyPixels(picture.pixels.data(), {picture.nWidth, picture.nHeight},
                           picture.nStride))
        m_nImageSecond = decoded->second;
}

// Collects a finished picture first, so the repaint asked for by the worker shows it at once.
// Until one exists its space stays empty and the time keeps its place below.
void SliderPicture::Paint(win::Painter& painter) {
    TakeDecoded();
    const win::Bounds b = m_popup->ClientBounds();
    painter.Frame({0, 0, b.right, b.bottom}, kFrame);
    int32_t textTop = kPadding;
    if (m_pictureSize.height > 0) {
        if (!m_image.IsEmpty()) {
            const win::Size shown = m_image.Dimensions();
            painter.DrawImage(m_image, {(b.right - shown.width) / 2, kPadding},
                              win::Rect{0, 0, std::min(shown.width, m_pictureSize.width),
                                        std::min(shown.height, m_pictureSize.height)});
        }
        textTop += m_pictureSize.height + kPadding;
    }
    // The shown second is -1 after Hide; a paint arriving then gets zero instead of a negative
    // time.
    painter.Text(FormatPosition(std::max(m_nShownSecond, 0)),
                 {kPadding, textTop, b.right - 2 * kPadding, kTextHeight}, kText, kTextPixels,
                 win::Align::Center);
}

// The worker ---------------------------------------------------------------------------

int SliderPicture::Work() {
    // The mutex is held except while decoding and while asking for a repaint, so a slow decode
    // does not block ShowAt or SetRecording. Request, generation and path are copied under one
    // lock and therefore belong together.
    std::unique_lock lock(m_mutex);
    while (true) {
        // A request posted during a decode finds nobody waiting for its notification, but the
        // condition is tested before sleeping, so it is taken up on the next round.
        m_wake.wait(lock, [this] { return m_bQuit || m_request.has_value(); });
        if (m_bQuit) return 0;
        const int second = *m_request;
        m_request.reset();
        const uint64_t generation = m_nGeneration;
        const std::string path = m_path;
        lock.unlock();
        auto picture = Decode(generation, path, second);
        lock.lock();
        // The generation is compared again because SetRecording may have run during the decode.
        // The lock is held here, as the wait needs it.
        if (!picture || generation != m_nGeneration) continue;
        m_decoded = Decoded{generation, second, std::move(picture)};
        const win::WindowId popup = m_nPopupId;
        lock.unlock();
        win::InvalidateWindow(popup, false);  // the paint takes the picture
        lock.lock();
    }
}

// The key picture a jump to second would land on, from the cache or decoded.
std::shared_ptr<const engine::StillPicture> SliderPicture::Decode(uint64_t generation,
                                                                  const std::string& path,
                                                                  int second) {
    // File, index and cache are used without the lock, since only the worker gets here. The cache
    // is keyed by file offset, which means nothing in another recording, so it is emptied with the
    // index. A failed open is not tried again until the generation changes.
    if (generation != m_nWorkerGeneration) {
        m_nWorkerGeneration = generation;
        m_cache.clear();
        m_index.clear();
        m_file = format::OpenRecording(path);
        const int32_t size = m_file ? format::FileSize(m_file.get()) : -1;
        if (size >= 0)
            if (auto index = format::ReadTailIndex(m_file.get(), size))
                m_index = std::move(index->entries);
    }
    if (!m_file || m_index.empty()) return nullptr;
    // As a jump to the second chooses (and the last key picture past the last entry).
    const int64_t target = int64_t(second) * 1000;
    // Relies on entries in ascending time. With entries at 0, 2000 and 4000 ms, second 3 finds
    // 4000 as the first later one and takes 2000 before it; second 9 finds none and takes 4000. A
    // target before the first entry takes the first.
    const auto after =
        std::find_if(m_index.begin(), m_index.end(),
                     [&](const format::IndexEntry& e) { return e.nTimestamp > target; });
    const format::IndexEntry chosen = after == m_index.begin() ? m_index.front() : *(after - 1);
    // Neighbouring seconds often share a key picture, and so one cache entry.
    if (const auto found = m_cache.find(chosen.nOffset); found != m_cache.end())
        return found->second;
    auto picture = std::make_shared<engine::StillPicture>();
    if (!engine::ReadVideoRecordAt(m_file.get(), chosen.nOffset, m_record) ||
        !m_decoder.Decode(m_record.pData.get(), size_t(m_record.nLen), kBox,
                          engine::StillFormat::Bgra32, *picture))
        return nullptr;
    // Emptied whole when full. A picture already handed over survives, as it is shared.
    if (m_cache.size() >= kCachedPictures) m_cache.clear();
    m_cache.emplace(chosen.nOffset, picture);
    return picture;
}
