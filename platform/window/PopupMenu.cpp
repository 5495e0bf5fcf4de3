// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/window/PopupMenu.h"

#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <optional>

#include "platform/window/System.h"
#include "platform/window/TipWindow.h"
#include "platform/window/Ui.h"

namespace platform::window {
namespace {

// The desktop's usual menu: white, a thin grey frame, blue highlight with white text.
constexpr Color kMenuFace{255, 255, 255};
constexpr Color kMenuFrame{160, 160, 160};
constexpr Color kMenuText{46, 52, 54};
constexpr Color kHotFace{53, 132, 228};
constexpr Color kHotText{255, 255, 255};
constexpr Color kSeparatorColor{218, 218, 218};
constexpr Color kDisabledText{160, 160, 160};
constexpr int kTextPixels = 14;
constexpr int32_t kItemHeight = 26;      // a comfortable target for the pointer
constexpr int32_t kSeparatorHeight = 9;  // a line with air above and below
constexpr int32_t kPaddingY = 4;         // above the first and below the last item
constexpr int32_t kTextLeft = 24;        // where a check mark would go
constexpr int32_t kTextRight = 32;
constexpr int32_t kMinWidth = 150;
constexpr const char* kCheckMark = "✓";

// The text shown for an item, and its access key (0 for none), from its '&' marks.
std::string Label(const std::string& text, char* accessKey) {
    std::string shown;
    if (accessKey) *accessKey = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&' || i + 1 == text.size()) {
            shown += text[i];
        } else if (text[i + 1] == '&') {
            shown += '&';
            ++i;
        } else if (accessKey && !*accessKey) {
            *accessKey = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i + 1])));
        }
    }
    return shown;
}

bool IsSeparator(const PopupMenu::Item& item) {
    return item.id == 0;
}

// Separators and disabled items are never highlighted or chosen.
bool CanChoose(const PopupMenu::Item& item) {
    return !IsSeparator(item) && item.enabled;
}

// The item rectangles in the menu window, and the window's size.
std::vector<Rect> Layout(const std::vector<PopupMenu::Item>& items, Size& size) {
    int32_t width = kMinWidth;
    for (const auto& item : items)
        width = std::max(
            width, kTextLeft + TextSize(Label(item.text, nullptr), kTextPixels).width + kTextRight);
    std::vector<Rect> rects;
    int32_t y = kPaddingY;
    for (const auto& item : items) {
        const int32_t height = IsSeparator(item) ? kSeparatorHeight : kItemHeight;
        rects.push_back({1, y, width - 2, height});
        y += height;
    }
    size = {width, y + kPaddingY};
    return rects;
}

bool Inside(const Rect& r, Point p) {
    return p.x >= r.x && p.y >= r.y && p.x < r.x + r.width && p.y < r.y + r.height;
}

}  // namespace

// The open menu: paints the items and keeps the highlighted one. Its input comes from
// Track, which sees the events of every window while the menu is open.
class MenuWindow : public Window {
public:
    explicit MenuWindow(const std::vector<PopupMenu::Item>& items) : m_items(items) {
        m_rects = Layout(items, m_size);
    }
    Size MenuSize() const { return m_size; }
    const std::vector<Rect>& ItemRects() const { return m_rects; }
    int Hot() const { return m_hot; }

    // The item at a screen point, -1 for none (or a separator).
    int ItemAt(Point screen) const {
        const Rect r = WindowRect();
        const Point p{screen.x - r.x, screen.y - r.y};
        for (size_t i = 0; i < m_rects.size(); ++i) {
            if (Inside(m_rects[i], p) && CanChoose(m_items[i])) return static_cast<int>(i);
        }
        return -1;
    }
    bool Contains(Point screen) const { return Inside(WindowRect(), screen); }

    void SetHot(int index) {
        if (index == m_hot) return;
        m_hot = index;
        Invalidate(false);
    }
    // The next item up or down from the highlighted one, round the ends.
    void Step(int direction) {
        const int count = static_cast<int>(m_items.size());
        int index = m_hot;
        for (int tries = 0; tries < count; ++tries) {
            index =
                index < 0 ? (direction > 0 ? 0 : count - 1) : (index + direction + count) % count;
            if (CanChoose(m_items[index])) {
                SetHot(index);
                return;
            }
        }
    }
    // The item whose access key is key, -1 for none.
    int ItemForKey(int key) const {
        for (size_t i = 0; i < m_items.size(); ++i) {
            char accessKey = 0;
            Label(m_items[i].text, &accessKey);
            if (accessKey && accessKey == key && CanChoose(m_items[i])) return static_cast<int>(i);
        }
        return -1;
    }

protected:
    void OnPaint(Painter& painter) override {
        const Bounds b = ClientBounds();
        painter.Fill({0, 0, b.right, b.bottom}, kMenuFace);
        painter.Frame({0, 0, b.right, b.bottom}, kMenuFrame);
        for (size_t i = 0; i < m_items.size(); ++i) {
            const Rect& r = m_rects[i];
            if (IsSeparator(m_items[i])) {
                painter.Fill({r.x + 8, r.y + r.height / 2, r.width - 16, 1}, kSeparatorColor);
                continue;
            }
            const bool hot = static_cast<int>(i) == m_hot;
            if (hot) painter.Fill(r, kHotFace);
            if (m_items[i].checked)
                painter.Text(kCheckMark, {r.x, r.y, kTextLeft, r.height},
                             hot ? kHotText : kMenuText, kTextPixels, Align::Center);
            const Color text = hot ? kHotText : m_items[i].enabled ? kMenuText : kDisabledText;
            painter.Text(Label(m_items[i].text, nullptr),
                         {r.x + kTextLeft, r.y, r.width - kTextLeft, r.height}, text, kTextPixels,
                         Align::Left);
        }
    }

private:
    const std::vector<PopupMenu::Item>& m_items;
    std::vector<Rect> m_rects;
    Size m_size;
    int m_hot = -1;
};

namespace {

// Where a mouse event lies on the screen: its window's position plus the event's point.
std::optional<Point> ScreenPoint(uint32_t sdlWindowId, int32_t x, int32_t y) {
    SDL_Window* window = SDL_GetWindowFromID(sdlWindowId);
    if (!window) return std::nullopt;
    int wx = 0, wy = 0;
    SDL_GetWindowPosition(window, &wx, &wy);
    return Point{wx + x, wy + y};
}

}  // namespace

void PopupMenu::AppendItem(int id, const std::string& text) {
    m_items.push_back({id, text});
}

void PopupMenu::AppendSeparator() {
    m_items.push_back({0, {}});
}

void PopupMenu::SetChecked(int id, bool checked) {
    for (Item& item : m_items) {
        if (item.id == id) item.checked = checked;
    }
}

bool PopupMenu::IsChecked(int id) const {
    for (const Item& item : m_items) {
        if (item.id == id) return item.checked;
    }
    return false;
}

void PopupMenu::EnableItem(int id, bool enabled) {
    for (Item& item : m_items) {
        if (item.id == id) item.enabled = enabled;
    }
}

Window* PopupMenu::OpenWindow() const {
    return m_open;
}

Rect PopupMenu::ItemRect(size_t index) const {
    Size size;
    const std::vector<Rect> rects = Layout(m_items, size);
    return index < rects.size() ? rects[index] : Rect{};
}

int PopupMenu::Track(Window& owner, Point screenPoint) {
    System& sys = System::Get();
    Host* ownerHost = sys.HostOf(&owner);
    if (m_items.empty() || !ownerHost || m_open) return 0;

    MenuWindow menu(m_items);
    const Size size = menu.MenuSize();
    const Rect screen = DisplayBoundsAt(screenPoint);
    // Right of and below the point, or left of and above it where the screen ends.
    Rect rect{screenPoint.x, screenPoint.y, size.width, size.height};
    if (rect.x + rect.width > screen.x + screen.width) rect.x = screenPoint.x - size.width;
    if (rect.y + rect.height > screen.y + screen.height) rect.y = screenPoint.y - size.height;
    if (!menu.CreateOverlay(KeepInside(rect, screen), OverlayKind::PopupMenu)) return 0;
    menu.Show(true);

    bool done = false;
    int chosen = 0;
    // A release counts only once the pointer has moved over an item or pressed in the
    // menu, so that the release of the press that opened the menu picks nothing.
    bool armed = false;
    const auto finish = [&](int index) {
        chosen = index >= 0 ? m_items[index].id : 0;
        done = true;
    };
    const auto hook = [&](const SDL_Event& e) {
        switch (e.type) {
            case SDL_MOUSEMOTION:
                // Outside the menu the pointer changes nothing: a highlight made with the
                // keys stays.
                if (const auto p = ScreenPoint(e.motion.windowID, e.motion.x, e.motion.y);
                    p && menu.Contains(*p)) {
                    const int index = menu.ItemAt(*p);
                    armed = armed || index >= 0;
                    menu.SetHot(index);
                }
                return true;
            case SDL_MOUSEBUTTONDOWN:
                if (const auto p = ScreenPoint(e.button.windowID, e.button.x, e.button.y)) {
                    if (!menu.Contains(*p)) {
                        finish(-1);
                    } else {
                        armed = true;
                        menu.SetHot(menu.ItemAt(*p));
                    }
                }
                return true;
            case SDL_MOUSEBUTTONUP:
                if (const auto p = ScreenPoint(e.button.windowID, e.button.x, e.button.y)) {
                    const int index = menu.ItemAt(*p);
                    if (armed && index >= 0) finish(index);
                }
                return true;
            case SDL_KEYDOWN:
                switch (e.key.keysym.sym) {
                    case SDLK_UP:
                        menu.Step(-1);
                        break;
                    case SDLK_DOWN:
                        menu.Step(1);
                        break;
                    case SDLK_RETURN:
                    case SDLK_KP_ENTER:
                        finish(menu.Hot());
                        break;
                    case SDLK_ESCAPE:
                        finish(-1);
                        break;
                    default:
                        if (const int index = menu.ItemForKey(e.key.keysym.sym); index >= 0)
                            finish(index);
                        break;
                }
                return true;
            case SDL_KEYUP:
            case SDL_TEXTINPUT:
            case SDL_MOUSEWHEEL:
                return true;
            default:
                return false;
        }
    };

    const auto formerHook = sys.eventHook;
    sys.eventHook = hook;
    const auto formerCancel = sys.cancelTracking;
    sys.cancelTracking = [&] {
        done = true;
        chosen = 0;
        menu.Show(false);
        sys.eventHook = formerHook;
        sys.cancelTracking = formerCancel;
    };
    m_open = &menu;
    // Holding the pointer brings presses in other applications' windows here too, so that
    // they dismiss the menu (SDL takes it only while one of ours has the focus).
    const bool grabbed = SDL_CaptureMouse(SDL_TRUE) == 0;
    RunUntil([&] { return done || sys.quitRequested || !owner.IsCreated(); });
    if (grabbed) SDL_CaptureMouse(SDL_FALSE);
    m_open = nullptr;
    sys.eventHook = formerHook;
    sys.cancelTracking = formerCancel;
    return chosen;
}

}  // namespace platform::window
