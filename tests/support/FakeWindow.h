// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A PlayerWindow that records what the engine asked of it.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/PlayerWindow.h"

// Stands in for the player's window: what the engine sets is stored, listed or counted under one
// mutex, and nothing appears on a screen. The engine may call from its own threads while a test
// looks on, so tests go through Locked to read the fields during play. SetCurTimeText runs
// onCurTimeText before it takes the mutex, which leaves that callback free to call Locked itself,
// as EngineDriver's does.
class FakeWindow : public PlayerWindow {
public:
    struct Box {
        std::string text, caption;
        bool systemModal;
        bool withoutCaption = false;  // the system's default caption, not an empty one
    };

    // The mutex is not recursive: f must not call Locked again, nor an override of this class, or
    // the thread blocks on itself. A result returned by value is copied before the lock is
    // released.
    template <typename F>
    auto Locked(F f) -> decltype(f()) {
        std::lock_guard lock(mutex);
        return f();
    }

    int SliderPos() override {
        return Locked([&] { return sliderPos; });
    }
    void SetSliderPos(int pos) override {
        Locked([&] {
            sliderPos = pos;
            sliderPositions.push_back(pos);
        });
    }
    void SetSliderRange(int min, int max) override {
        Locked([&] {
            sliderMin = min;
            sliderMax = max;
        });
    }
    void EnableSlider(bool enabled) override {
        Locked([&] { sliderEnabled = enabled; });
    }
    void EnableSkipButtons(bool enabled) override {
        Locked([&] { skipEnabled = enabled; });
    }
    void SetCurTimeText(const std::string& text) override {
        if (onCurTimeText) onCurTimeText();  // before the text counts as read
        Locked([&] {
            curTimeTexts.push_back(text);
            curTimeSteps.push_back("text " + text);
        });
    }
    void RedrawCurTime() override {
        Locked([&] { curTimeSteps.push_back("redraw"); });
    }
    void SetTotalTimeText(const std::string& text) override {
        Locked([&] { totalTimeTexts.push_back(text); });
    }
    void InvalidateCanvas() override {
        Locked([&] { ++canvasInvalidations; });
    }
    void ShowMessageBox(const std::string& text, const std::string& caption,
                        bool systemModal) override {
        Locked([&] { boxes.push_back({text, caption, systemModal}); });
    }
    void ShowMessageBoxWithoutCaption(const std::string& text, bool systemModal) override {
        Locked([&] { boxes.push_back({text, "", systemModal, true}); });
    }
    void DismissWorkerMessageBoxes() override {
        Locked([&] { ++dismissals; });
    }
    // Asked once for every picture drawn.
    platform::CanvasTarget* Canvas() override {
        Locked([&] { ++canvasRequests; });
        return canvas;
    }

    std::mutex mutex;
    int sliderPos = -1, sliderMin = -1, sliderMax = -1;
    // Ints rather than bools, so that -1 can mean the engine has not called the setter yet;
    // afterwards 0 or 1.
    int sliderEnabled = -1, skipEnabled = -1;
    int canvasInvalidations = 0, dismissals = 0, canvasRequests = 0;
    std::vector<int> sliderPositions;
    std::vector<std::string> curTimeTexts, totalTimeTexts;
    std::vector<std::string> curTimeSteps;  // "text <text>" and "redraw", in order
    std::vector<Box> boxes;
    // Not owned. Canvas() reads it after releasing the lock, so set it before the engine plays.
    platform::CanvasTarget* canvas = nullptr;
    // Runs on the caller's thread at every SetCurTimeText; set before the engine plays.
    std::function<void()> onCurTimeText;
};
