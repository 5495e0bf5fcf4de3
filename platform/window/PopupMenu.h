// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A popup menu of text items and separators, shown at a screen point until an item is
// chosen or the menu is dismissed (Escape, a click elsewhere). Used for the window's
// system menu and the picture's menu.
//
// Thread rules: user-interface thread only.

#include <string>
#include <vector>

#include "platform/window/Window.h"

namespace platform::window {

class MenuWindow;

class PopupMenu {
public:
    // An '&' in text marks the next character as the item's access key (shown without
    // the '&'; "&&" shows one '&').
    void AppendItem(int id, const std::string& text);
    void AppendSeparator();
    // A tick before the item (id) or none.
    void SetChecked(int id, bool checked);
    bool IsChecked(int id) const;
    // A disabled item is shown greyed and cannot be chosen; items start enabled.
    void EnableItem(int id, bool enabled);
    bool IsEmpty() const { return m_items.empty(); }
    // Shows the menu modally near screenPoint, above owner; returns the chosen item's id,
    // or 0 when dismissed. The mouse picks an item on release, the keys Up, Down, Return
    // and the access keys pick one too; Escape or a press outside the menu dismisses it.
    int Track(Window& owner, Point screenPoint);

    struct Item {
        int id = 0;  // 0 for a separator
        std::string text;
        bool checked = false;
        bool enabled = true;
    };
    const std::vector<Item>& Items() const { return m_items; }

    // The menu's window while Track runs, else null; where an item lies in it. For tests.
    Window* OpenWindow() const;
    Rect ItemRect(size_t index) const;

private:
    std::vector<Item> m_items;
    MenuWindow* m_open = nullptr;
};

}  // namespace platform::window
