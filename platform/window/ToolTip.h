#pragma once
// A tool-tip control: texts for tool windows, shown in a small popup near the pointer
// after it rests over a tool. It learns of the mouse only through RelayEvent (the
// dialog's PreTranslateMessage feeds it) and never takes the focus.
//
// Thread rules: user-interface thread only.

#include <string>
#include <vector>

#include "platform/window/Message.h"

namespace platform::window {

class ToolTip {
public:
    ToolTip();
    ~ToolTip();
    ToolTip(const ToolTip&) = delete;
    ToolTip& operator=(const ToolTip&) = delete;

    bool Create(Window& parent);
    // Adds a tool for the window with text. A tool added later for the same window is
    // the one shown.
    void AddTool(Window& tool, const std::string& text);
    // Texts wrap at this width in pixels.
    void SetMaxTipWidth(int pixels);
    void Activate(bool active);
    void RelayEvent(const Message& message);

    // The text that the tip shows for tool, empty when it has none. For tests.
    std::string ToolText(const Window& tool) const;

private:
    struct Tool {
        WindowId window;
        std::string text;
    };
    std::vector<Tool> m_tools;
    int m_maxWidth = -1;
    bool m_active = false;
};

}  // namespace platform::window
