// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/window/MessageBox.h"

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/Clock.h"
#include "platform/window/Controls.h"
#include "platform/window/System.h"
#include "platform/window/Ui.h"

namespace platform::window {
namespace {

// Shows modal text boxes for callers on any thread. On the user-interface thread a box runs a
// nested loop until it is dismissed. Another thread queues a request and sleeps; the
// user-interface thread opens the window when it services the queue, and dismissing it marks the
// request done, which wakes the sleeper. Requests are accepted only between StartBoxes and
// ShutdownBoxes, and g_boxMutex guards the queue and its flags, while the windows are left to the
// user-interface thread.
constexpr Color kBandColor{64, 155, 228};  // the player's title-band blue
constexpr Color kBodyColor{255, 255, 255};
constexpr Color kTextColor{0, 0, 0};
constexpr Color kCaptionColor{255, 255, 255};
constexpr int kCaptionHeight = 30;
constexpr int kTextPixels = 14;
constexpr int kLineHeight = 22;
constexpr int kMargin = 20;
constexpr int kButtonWidth = 80;
constexpr int kButtonHeight = 28;
constexpr int kMinWidth = 260;  // room for a short text, the caption and the button

class BoxWindow;
std::vector<BoxWindow*> g_openBoxes;  // boxes on screen, oldest first; user-interface thread

// Splits at each newline; a final newline adds no line, so "a\n" gives one. Empty text gives one
// empty line, which keeps the box's height at one line or more.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    if (lines.empty()) lines.emplace_back();
    return lines;
}

// One box: caption band, text lines, an OK button. Dismissed by the button, Return,
// Escape, Space or the window manager's close.
class BoxWindow : public Window {
public:
    BoxWindow(const std::string& text, const std::string& caption, std::function<void()> onDismiss)
        : m_lines(Lines(text)), m_caption(caption), m_onDismiss(std::move(onDismiss)) {}

    // Also runs for a box whose Open failed; it is not in the list then and nothing is erased.
    ~BoxWindow() override { std::erase(g_openBoxes, this); }

    // Sizes the box to its longest line, centres it on the primary screen and shows it. False when
    // the popup cannot be created; the box is not listed as open then.
    bool Open() {
        if (const auto cancel = System::Get().cancelTracking) cancel();  // a menu gives way
        int32_t width = std::max(kMinWidth, TextSize(m_caption, kTextPixels).width + 2 * kMargin);
        for (const auto& line : m_lines) {
            width = std::max(width, TextSize(line, kTextPixels).width + 2 * kMargin);
        }
        // One line gives 30 + 20 + 22 + 20 + 28 + 20 = 140, and each further line adds 22. OnPaint
        // places the lines by the same constants, so the two must change together.
        const int32_t height = kCaptionHeight + kMargin + int32_t(m_lines.size()) * kLineHeight +
                               kMargin + kButtonHeight + kMargin;
        const Size screen = PrimaryScreenSize();
        const Rect rect{(screen.width - width) / 2, (screen.height - height) / 2, width, height};
        ShowModalOwner();
        if (!CreatePopup(rect, m_caption)) return false;
        if (Host* host = System::Get().HostOf(this)) host->isBox = true;
        SetBackground(kBodyColor);
        m_ok.SetText("确定");
        m_ok.onClick = [this] { Dismiss(); };
        m_ok.CreateChild(*this, {(width - kButtonWidth) / 2, height - kMargin - kButtonHeight,
                                 kButtonWidth, kButtonHeight});
        m_ok.Show(true);
        m_ok.SetFocus();
        Show(true);
        SetWindowPos(rect, ZOrder::TopMost);
        System& sys = System::Get();
        if (Host* host = sys.HostOf(this)) {
            const Host* owner = sys.ModalOwner(host);
            MarkModalFor(host->window.get(), owner ? owner->window.get() : nullptr);
            TakeFocus(host->window.get());
        }
        g_openBoxes.push_back(this);
        return true;
    }

    std::string Text() const {
        std::string text;
        for (const auto& line : m_lines) text += (text.empty() ? "" : "\n") + line;
        return text;
    }

    // The caption band stands in for a title bar: a press there moves the box.
    HitArea HitTest(Point p) const override {
        return p.y < kCaptionHeight ? HitArea::Drag : HitArea::Client;
    }

protected:
    void OnPaint(Painter& painter) override {
        const Rect band{0, 0, WindowRect().width, kCaptionHeight};
        painter.Fill(band, kBandColor);
        painter.Text(m_caption, {10, 0, band.width - 20, kCaptionHeight}, kCaptionColor,
                     kTextPixels, Align::Left);
        int32_t y = kCaptionHeight + kMargin;
        for (const auto& line : m_lines) {
            painter.Text(line, {kMargin, y, band.width - 2 * kMargin, kLineHeight}, kTextColor,
                         kTextPixels, Align::Left);
            y += kLineHeight;
        }
        // Drawn last, so the border lies over the band and the body.
        painter.Frame({0, 0, band.width, WindowRect().height}, kBandColor);
    }
    bool OnKeyDown(int key) override {
        if (key != kKeyReturn && key != kKeyEscape && key != kKeySpace) return false;
        Dismiss();
        return true;
    }
    void OnClose() override { Dismiss(); }

private:
    // Only reports the dismissal and leaves the window standing, since this runs inside the box's
    // own button, key or close handler. RunUiBox or ServiceWorkerBoxes takes the window down
    // later.
    void Dismiss() {
        if (m_onDismiss) m_onDismiss();
    }

    std::vector<std::string> m_lines;
    std::string m_caption;
    std::function<void()> m_onDismiss;
    Button m_ok;
};

// A box asked for by a thread other than the user-interface thread.
struct Request {
    // Both are filled in before the request is queued and only read afterwards, so they need no
    // lock.
    std::string text, caption;
    bool done = false;                  // guarded by g_boxMutex
    std::unique_ptr<BoxWindow> window;  // user-interface thread only
};

std::mutex g_boxMutex;
// Shared by all waiting workers, hence notify_all: each wakes and checks its own request's done.
std::condition_variable g_boxDone;
std::vector<std::shared_ptr<Request>> g_requests;  // guarded by g_boxMutex
// Set by DismissWorkerBoxes, and lifted by NewTurnForWorkerBoxes or StartBoxes.
bool g_refusing = false;                           // guarded by g_boxMutex
bool g_closed = true;  // guarded by g_boxMutex; no boxes outside Init ... Shutdown

// Takes g_boxMutex itself, so it must not be called with that lock held.
void MarkDone(Request& r) {
    std::lock_guard lock(g_boxMutex);
    r.done = true;
    g_boxDone.notify_all();
}

void RunUiBox(const std::string& text, const std::string& caption) {
    bool dismissed = false;
    BoxWindow box(text, caption, [&] { dismissed = true; });
    if (!box.Open()) {
        platform::Log("message box not shown: %s\n", text.c_str());
        return;
    }
    System& sys = System::Get();
    Host* host = sys.HostOf(&box);
    sys.modalStack.push_back(host);
    // A quit request ends the box as well as the dialogs under it.
    RunUntil([&] { return dismissed || sys.quitRequested || !box.IsCreated(); });
    auto& stack = sys.modalStack;
    // Removed by value, as other entries may have come on top during the loop. The pointer is only
    // compared, for the window may already be gone.
    stack.erase(std::remove(stack.begin(), stack.end(), host), stack.end());
}

void WaitInWorker(const std::string& text, const std::string& caption) {
    auto request = std::make_shared<Request>();
    request->text = text;
    request->caption = caption;
    std::unique_lock lock(g_boxMutex);
    // Returns at once, with no box shown, so a worker cannot start waiting after the waiters were
    // released.
    if (g_refusing || g_closed) return;
    g_requests.push_back(request);
    lock.unlock();
    Post([] {});  // the loop's turn opens it
    lock.lock();
    // The predicate covers a request finished before the lock was taken again: the wait ends at
    // once although the notification has passed.
    g_boxDone.wait(lock, [&] { return request->done; });
}

}  // namespace

// Blocks the caller until the box is gone. A user-interface thread about to wait for a worker
// therefore calls DismissWorkerBoxes first, or both could wait for each other.
void MessageBox(const std::string& text, const std::optional<std::string>& caption) {
    const std::string shown = caption.value_or(kDefaultCaption);
    if (!IsRunning()) {
        platform::Log("message box without a display: %s\n", text.c_str());
        return;
    }
    if (OnUiThread()) {
        RunUiBox(text, shown);
    } else {
        WaitInWorker(text, shown);
    }
}

// Wakes every waiting worker and turns new requests away. Both happen under one lock, so no
// request can slip in between.
void DismissWorkerBoxes() {
    {
        std::lock_guard lock(g_boxMutex);
        for (const auto& r : g_requests) r->done = true;
        g_refusing = true;
        g_boxDone.notify_all();
    }
    Post([] {});  // the next turn takes the windows down
}

void StartBoxes() {
    std::lock_guard lock(g_boxMutex);
    g_closed = false;
    g_refusing = false;
}

// Leaves g_closed alone: after ShutdownBoxes only StartBoxes admits requests again.
void NewTurnForWorkerBoxes() {
    std::lock_guard lock(g_boxMutex);
    g_refusing = false;
}

// Sorts the requests under the lock but opens and closes windows after releasing it, because a box
// that fails to open, or is dismissed, goes through MarkDone, which locks again.
void ServiceWorkerBoxes() {
    std::vector<std::shared_ptr<Request>> toOpen, toClose;
    {
        std::lock_guard lock(g_boxMutex);
        for (const auto& r : g_requests) {
            if (r->done) {
                toClose.push_back(r);
            } else if (!r->window) {
                toOpen.push_back(r);
            }
        }
        std::erase_if(g_requests, [](const auto& r) { return r->done; });
    }
    for (const auto& r : toClose) r->window.reset();
    for (const auto& r : toOpen) {
        // The request owns the window and the window owns this callback; a shared pointer here
        // would keep all of them alive for good.
        const std::weak_ptr<Request> weak = r;
        r->window = std::make_unique<BoxWindow>(r->text, r->caption, [weak] {
            if (const auto request = weak.lock()) MarkDone(*request);
        });
        if (!r->window->Open()) {
            platform::Log("message box not shown: %s\n", r->text.c_str());
            r->window.reset();
            // Without this the worker would sleep on for a box nobody can dismiss. The next call
            // drops the request from the queue.
            MarkDone(*r);
        }
    }
}

void ShutdownBoxes() {
    std::vector<std::shared_ptr<Request>> all;
    {
        std::lock_guard lock(g_boxMutex);
        for (const auto& r : g_requests) r->done = true;
        g_closed = true;
        // Emptying the queue under the lock lets the windows be destroyed after it is released.
        all.swap(g_requests);
        g_boxDone.notify_all();
    }
    for (const auto& r : all) r->window.reset();
}

// Covers boxes of both kinds, those of the user-interface thread and those opened for workers;
// null when none is open.
Window* LastOpenBox() {
    return g_openBoxes.empty() ? nullptr : g_openBoxes.back();
}

std::string LastOpenBoxText() {
    return g_openBoxes.empty() ? "" : g_openBoxes.back()->Text();
}

int OpenBoxCount() {
    return static_cast<int>(g_openBoxes.size());
}

}  // namespace platform::window
