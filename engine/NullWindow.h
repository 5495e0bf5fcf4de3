// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A PlayerWindow that shows nothing: for running the engine headless (fuzzing, benchmarks).
// Boxes return at once; the canvas is the one given, or none.

#include "engine/PlayerWindow.h"

class NullWindow : public PlayerWindow {
public:
    explicit NullWindow(platform::CanvasTarget* canvas = nullptr) : m_canvas(canvas) {}

    int SliderPos() override { return 0; }
    void SetSliderPos(int) override {}
    void SetSliderRange(int, int) override {}
    void EnableSlider(bool) override {}
    void EnableSkipButtons(bool) override {}
    void SetCurTimeText(const std::string&) override {}
    void SetTotalTimeText(const std::string&) override {}
    void InvalidateCanvas() override {}
    void ShowMessageBox(const std::string&, const std::string&, bool) override {}
    void DismissWorkerMessageBoxes() override {}
    platform::CanvasTarget* Canvas() override { return m_canvas; }

private:
    platform::CanvasTarget* m_canvas;
};
