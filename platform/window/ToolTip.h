// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A tool-tip control: texts for tool windows, shown in a small popup near the pointer
// after it rests over a tool. It learns of the mouse only through RelayEvent (the
// dialog's PreTranslateMessage feeds it) and never takes the focus.
//
// Thread rules: user-interface thread only.

#include <memory>
#include <string>
#include <vector>

#include "platform/window/Message.h"
#include "platform/window/Ui.h"

namespace platform::window {

class TipWindow;

class ToolTip {
public:
    // How long the pointer rests over a tool before its tip shows, and how long the tip
    // then stays: the desktop's usual tool-tip times.
    static constexpr int kInitialDelayMs = 500;
    static constexpr int kAutoPopMs = 5000;

    ToolTip();
    ~ToolTip();
    ToolTip(const ToolTip&) = delete;
    ToolTip& operator=(const ToolTip&) = delete;

    bool Create(Window& parent);
    // Adds a tool for the window with text. A tool added later for the same window is
    // the one shown.
    void AddTool(Window& tool, const std::string& text);
    // Changes the text of the tool shown for the window (adds the tool when it has none),
    // without adding another; a tip on screen for it shows the new text when it next pops.
    void UpdateTipText(Window& tool, const std::string& text);
    // Texts wrap at this width in pixels.
    void SetMaxTipWidth(int pixels);
    void Activate(bool active);
    // Mouse moves start the wait over a tool (and end the tip when the pointer leaves
    // it); a press or release hides the tip until the pointer leaves the tool.
    void RelayEvent(const Message& message);

    // The text that the tip shows for tool, empty when it has none. For tests.
    std::string ToolText(const Window& tool) const;
    // The tip's window while it is on screen, else null. For tests.
    Window* ShownTip() const;
    // The lines of the tip on screen (empty when none). For tests.
    std::vector<std::string> ShownLines() const;

private:
    struct Tool {
        WindowId window;
        std::string text;
    };
    // The tool under target (target or the nearest of its parents that is a tool).
    WindowId ToolAt(Window* target) const;
    void StartWait();
    void Pop();
    void Hide();
    void CancelTimers();

    std::vector<Tool> m_tools;
    int m_maxWidth = -1;
    bool m_active = false;
    bool m_created = false;
    std::unique_ptr<TipWindow> m_tip;
    WindowId m_hoverTool = 0;  // the tool under the pointer, 0 for none
    bool m_spent = false;      // shown or pressed: not again until the pointer leaves
    Point m_pointer;           // last relayed pointer position, screen coordinates
    TimerId m_showTimer = 0, m_hideTimer = 0;
};

}  // namespace platform::window
