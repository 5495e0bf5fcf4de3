#include "platform/window/PopupMenu.h"

namespace platform::window {

void PopupMenu::AppendItem(int id, const std::string& text) {
    m_items.push_back({id, text});
}

void PopupMenu::AppendSeparator() {
    m_items.push_back({0, {}});
}

int PopupMenu::Track(Window&, Point) {
    return 0;
}

}  // namespace platform::window
