#pragma once
// A popup menu of text items and separators, shown at a screen point until an item is
// chosen or the menu is dismissed (Escape, a click elsewhere). Used for the window's
// system menu.
//
// Thread rules: user-interface thread only.

#include <string>
#include <vector>

#include "platform/window/Window.h"

namespace platform::window {

class PopupMenu {
public:
    void AppendItem(int id, const std::string& text);
    void AppendSeparator();
    bool IsEmpty() const { return m_items.empty(); }
    // Shows the menu modally near screenPoint, above owner; returns the chosen item's id,
    // or 0 when dismissed.
    int Track(Window& owner, Point screenPoint);

    struct Item {
        int id = 0;  // 0 for a separator
        std::string text;
    };
    const std::vector<Item>& Items() const { return m_items; }

private:
    std::vector<Item> m_items;
};

}  // namespace platform::window
