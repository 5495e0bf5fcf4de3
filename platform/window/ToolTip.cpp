// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/window/ToolTip.h"

#include "platform/window/System.h"
#include "platform/window/TipWindow.h"

namespace platform::window {
namespace {

// Where the tip's top-left goes from the pointer's hot spot: below and right of the
// arrow, clear of it so that the tip never lies under the pointer.
constexpr Point kPointerOffset{4, 22};
// The gap between the pointer and a tip that has to go above it near the screen's bottom.
constexpr int32_t kAboveGap = 4;

}  // namespace

ToolTip::ToolTip() = default;

ToolTip::~ToolTip() {
    // Both timer callbacks capture this, so neither may be left pending once the object is gone.
    CancelTimers();
}

bool ToolTip::Create(Window&) {
    m_created = true;
    return true;
}

void ToolTip::AddTool(Window& tool, const std::string& text) {
    m_tools.push_back({tool.Id(), text});
}

void ToolTip::UpdateTipText(Window& tool, const std::string& text) {
    // Searched from the newest entry, as ToolText does, so the text changed is the one that Pop
    // will show.
    for (auto it = m_tools.rbegin(); it != m_tools.rend(); ++it) {
        if (it->window == tool.Id()) {
            it->text = text;
            return;
        }
    }
    AddTool(tool, text);
}

void ToolTip::SetMaxTipWidth(int pixels) {
    m_maxWidth = pixels;
}

void ToolTip::Activate(bool active) {
    m_active = active;
    if (!active) {
        Hide();
        // With the tool forgotten, the first move after reactivation counts as entering it, which
        // clears m_spent.
        m_hoverTool = 0;
    }
}

WindowId ToolTip::ToolAt(Window* target) const {
    // The climb through the parents is the outer loop, so the nearest window wins whatever order
    // the tools were added in.
    for (Window* w = target; w; w = w->Parent()) {
        for (const Tool& tool : m_tools) {
            if (tool.window == w->Id()) return tool.window;
        }
    }
    return 0;
}

void ToolTip::RelayEvent(const Message& message) {
    if (!m_active || !m_created) return;
    switch (message.kind) {
        case Message::Kind::MouseMove: {
            m_pointer = message.screenPoint;
            const WindowId tool = ToolAt(message.target);
            // Moving between two children of one tool gives the same id, so the tip stays; moving
            // onto no tool gives 0 and hides it.
            if (tool != m_hoverTool) {
                Hide();
                m_hoverTool = tool;
                m_spent = false;
            }
            // The wait starts again while the pointer still moves: the tip waits for it
            // to rest.
            if (m_hoverTool && !m_spent) StartWait();
            break;
        }
        case Message::Kind::LButtonDown:
        case Message::Kind::LButtonUp:
            Hide();
            // Hide has also stopped a wait still running, and with m_spent set, later moves over
            // this tool start no new one.
            m_spent = m_hoverTool != 0;
            break;
        case Message::Kind::KeyDown:
            break;
    }
}

void ToolTip::StartWait() {
    // Only one wait is ever pending: moves at 0 and 300 ms bring the tip at 800 ms, not at 500.
    CancelDelayed(m_showTimer);
    m_showTimer = PostDelayed(kInitialDelayMs, [this] {
        m_showTimer = 0;
        Pop();
    });
}

void ToolTip::Pop() {
    Window* tool = System::Get().Find(m_hoverTool);
    const std::string text = tool ? ToolText(*tool) : std::string();
    // The tool may have gone or been hidden during the wait. Leaving here keeps m_spent false, so
    // the next move over the tool waits again.
    if (!tool || !tool->IsVisible() || text.empty()) return;
    if (!m_tip) m_tip = std::make_unique<TipWindow>();
    const std::vector<std::string> lines =
        WrapText(text, TipWindow::kTextPixels, m_maxWidth > 0 ? m_maxWidth : 0);
    const Size size = TipWindow::Measure(lines);
    Rect rect{m_pointer.x + kPointerOffset.x, m_pointer.y + kPointerOffset.y, size.width,
              size.height};
    const Rect screen = DisplayBoundsAt(m_pointer);
    // On a screen 1080 high with the pointer at y 1070, a tip 20 high would span 1092 to 1112, so
    // its top goes to 1070 - 4 - 20 = 1046.
    if (rect.y + rect.height > screen.y + screen.height)
        rect.y = m_pointer.y - kAboveGap - rect.height;
    m_tip->ShowLines(lines, KeepInside(rect, screen));
    m_spent = true;
    CancelDelayed(m_hideTimer);
    m_hideTimer = PostDelayed(kAutoPopMs, [this] {
        m_hideTimer = 0;
        Hide();
    });
}

void ToolTip::Hide() {
    CancelTimers();
    if (m_tip) m_tip->Hide();
}

void ToolTip::CancelTimers() {
    CancelDelayed(m_showTimer);
    CancelDelayed(m_hideTimer);
    m_showTimer = m_hideTimer = 0;
}

std::string ToolTip::ToolText(const Window& tool) const {
    for (auto it = m_tools.rbegin(); it != m_tools.rend(); ++it) {
        if (it->window == tool.Id()) return it->text;
    }
    return {};
}

Window* ToolTip::ShownTip() const {
    // Hide keeps the popup for the next Pop, so its existence alone does not mean that a tip is
    // showing.
    return m_tip && m_tip->IsVisible() ? m_tip.get() : nullptr;
}

std::vector<std::string> ToolTip::ShownLines() const {
    return ShownTip() ? m_tip->Lines() : std::vector<std::string>{};
}

}  // namespace platform::window
