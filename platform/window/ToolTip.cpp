#include "platform/window/ToolTip.h"

namespace platform::window {

ToolTip::ToolTip() = default;
ToolTip::~ToolTip() = default;

bool ToolTip::Create(Window&) {
    return true;
}

void ToolTip::AddTool(Window& tool, const std::string& text) {
    m_tools.push_back({tool.Id(), text});
}

void ToolTip::SetMaxTipWidth(int pixels) {
    m_maxWidth = pixels;
}

void ToolTip::Activate(bool active) {
    m_active = active;
}

void ToolTip::RelayEvent(const Message&) {}

std::string ToolTip::ToolText(const Window& tool) const {
    for (auto it = m_tools.rbegin(); it != m_tools.rend(); ++it) {
        if (it->window == tool.Id()) return it->text;
    }
    return {};
}

}  // namespace platform::window
