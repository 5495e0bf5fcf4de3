// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The picture over the position slider: while the pointer rests on the slider or drags
// its thumb, a small picture of the key picture at that second and the second as
// hh:mm:ss show above the pointer.
//
// The pictures are decoded on a worker thread of this object's own, with its own file
// handle and decoder, never on the user-interface or the engine's reading thread. Each key
// picture is decoded once per recording (a cache by its place in the file); a new
// recording, or none, drops the cache and the picture.
//
// Thread rules: every public operation is for the user-interface thread. The worker hands
// its pictures over under m_mutex and asks for a paint (Window::Invalidate, safe from any
// thread); the paint takes them on the user-interface thread.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/StillPicture.h"
#include "platform/Thread.h"
#include "platform/window/Controls.h"
#include "platform/window/Image.h"
#include "platform/window/Message.h"
#include "platform/window/Window.h"

class SliderPicture {
public:
    // The largest picture shown; a picture keeps its shape inside it.
    static constexpr engine::StillSize kBox{160, 120};

    SliderPicture();
    ~SliderPicture();  // ends the worker
    SliderPicture(const SliderPicture&) = delete;
    SliderPicture& operator=(const SliderPicture&) = delete;

    // The recording playing now (empty: none): the pictures of the one before are dropped.
    void SetRecording(const std::string& path);
    // What the pointer does, from the dialog's PreTranslateMessage.
    void Relay(const platform::window::Message& message, const platform::window::Slider& slider);

    // For tests: the picture's window while it is shown, else null; the second it shows
    // and whether the picture of that second has arrived.
    platform::window::Window* ShownWindow();
    int ShownSecond() const { return m_nShownSecond; }
    bool HasPictureOf(int second) const;

private:
    class Popup;
    struct Decoded {
        uint64_t generation = 0;
        int second = 0;
        std::shared_ptr<const engine::StillPicture> picture;
    };

    void ShowAt(int second, platform::window::Point pointer, const platform::window::Rect& slider);
    void Hide();
    void Paint(platform::window::Painter& painter);
    void TakeDecoded();
    platform::window::Size PopupSize() const;

    int Work();
    std::shared_ptr<const engine::StillPicture> Decode(uint64_t generation, const std::string& path,
                                                       int second);

    std::unique_ptr<Popup> m_popup;
    int m_nShownSecond = -1;
    platform::window::Point m_pointer;
    platform::window::Rect m_sliderRect;
    platform::window::Image m_image;       // the picture on screen
    int m_nImageSecond = -1;               // the second it was decoded for
    platform::window::Size m_pictureSize;  // of the recording's pictures here, once known

    // Shared with the worker, under m_mutex.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    uint64_t m_nGeneration = 0;  // counts the recordings
    std::string m_path;
    std::optional<int> m_request;      // the latest second asked for, not yet taken
    std::optional<Decoded> m_decoded;  // the latest picture, not yet shown
    platform::window::WindowId m_nPopupId = 0;
    bool m_bQuit = false;

    // The worker's own.
    uint64_t m_nWorkerGeneration = 0;
    std::string m_workerPath;
    format::FilePtr m_file;
    std::vector<format::IndexEntry> m_index;  // read once per recording
    engine::StillDecoder m_decoder;
    format::RecordData m_record;  // the key picture's record, its buffer kept for the next
    std::map<int32_t, std::shared_ptr<const engine::StillPicture>> m_cache;  // by offset

    platform::Thread m_worker;  // last: started after, and ended before, what it uses
};
