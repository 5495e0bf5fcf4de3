// SPDX-License-Identifier: GPL-2.0-or-later
// The widgets of the window layer under a real X display: bitmap buttons, the tool tip,
// the slider's position tip, the popup menu and the window icon.

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/window/BitmapButton.h"
#include "platform/window/Dialog.h"
#include "platform/window/Image.h"
#include "platform/window/MessageBox.h"
#include "platform/window/PopupMenu.h"
#include "platform/window/ToolTip.h"
#include "platform/window/Ui.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"
#include "support/WindowTesting.h"

// Last: it brings in Xlib, whose macros clash with other headers.
#include <SDL_syswm.h>

namespace win = platform::window;
using win::Color;
using win::Point;
using win::Rect;

namespace {

// ReadWindowPixels gives this colour back as 0xFFFFFF, the value the pixel checks expect wherever
// no widget has painted.
constexpr Color kWhite{255, 255, 255};
// Generous bounds for conditions awaited on a loaded machine.
constexpr int kWaitMs = 5000;

// The pixel of a test bitmap at (x, y): each image has its own red value, and green and
// blue follow the column and the row, so a misplaced or stretched copy shows.
uint32_t PatternPixel(uint8_t red, int x, int y) {
    // The result is 0xRRGGBB. For red 0x40 at (10, 2), green is 30 and blue 14, so the pixel is
    // 0x401E0E. Green wraps from column 86 and blue from row 37. The images made here stay below
    // both limits, so no two pixels of one image are equal; keep larger ones in mind when a check
    // relies on that.
    return uint32_t{red} << 16 | uint32_t(x * 3 & 0xFF) << 8 | uint32_t(y * 7 & 0xFF);
}

// Writes a 24-bit BMP of the pattern.
std::string SaveBmp(const TempDir& dir, const std::string& name, uint8_t red, int width,
                    int height) {
    const std::unique_ptr<SDL_Surface, void (*)(SDL_Surface*)> surface(
        SDL_CreateRGBSurfaceWithFormat(0, width, height, 24, SDL_PIXELFORMAT_RGB24),
        SDL_FreeSurface);
    EXPECT_TRUE(surface);
    for (int y = 0; y < height; ++y) {
        // Rows are stepped by pitch, not by width * 3, because SDL may pad them: 70 pixels take
        // 210 bytes, which is not a multiple of four.
        auto* row = static_cast<uint8_t*>(surface->pixels) + y * surface->pitch;
        for (int x = 0; x < width; ++x) {
            const uint32_t p = PatternPixel(red, x, y);
            // RGB24 names the order of the bytes in memory, so red is stored first whatever the
            // byte order of the machine.
            row[x * 3] = uint8_t(p >> 16);
            row[x * 3 + 1] = uint8_t(p >> 8);
            row[x * 3 + 2] = uint8_t(p);
        }
    }
    const std::string path = dir.File(name);
    EXPECT_EQ(SDL_SaveBMP(surface.get(), path.c_str()), 0) << SDL_GetError();
    return path;
}

// Turns the loop until done holds or timeoutMs pass; whether it held.
bool RunUntilOrTimeout(const std::function<bool()>& done, int timeoutMs = kWaitMs) {
    // The deadline is part of the loop's condition, so a done that never holds still ends the
    // wait. done is asked once more afterwards, and that answer is the result: a condition met
    // just at the deadline counts as met. done therefore has to bear being called many times.
    const int64_t end = platform::MonotonicMs() + timeoutMs;
    win::RunUntil([&] { return done() || platform::MonotonicMs() >= end; });
    return done();
}

// Turns the loop for a while: for what must not happen.
void RunFor(int ms) {
    const int64_t end = platform::MonotonicMs() + ms;
    win::RunUntil([&] { return platform::MonotonicMs() >= end; });
}

// Asks SDL for the size rather than the Window object, so a test can check what the real window
// measures.
win::Size SdlSize(win::Window& topLevel) {
    int w = 0, h = 0;
    SDL_GetWindowSize(SDL_GetWindowFromID(win::SdlWindowId(topLevel)), &w, &h);
    return {w, h};
}

// Puts nothing between the lines. That suits Chinese text, where a wrap removes no character; text
// broken at spaces loses them and has to be joined differently.
std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line;
    return text;
}

// A tool window that relays its mouse messages to a tool tip, as a dialog's
// PreTranslateMessage does.
class RelayingWindow : public win::Window {
public:
    // While this is null, Relay does nothing. TipDialog leaves its tool that way, so that the tip
    // there hears of a mouse move from the dialog alone.
    win::ToolTip* tip = nullptr;
    Color face{200, 220, 240};

protected:
    void OnMouseMove(Point p) override { Relay(win::Message::Kind::MouseMove, p); }
    void OnLButtonDown(Point p) override { Relay(win::Message::Kind::LButtonDown, p); }
    void OnLButtonUp(Point p) override { Relay(win::Message::Kind::LButtonUp, p); }
    void OnPaint(win::Painter& painter) override {
        painter.Fill({0, 0, WindowRect().width, WindowRect().height}, face);
    }

private:
    // The handlers get points relative to this window, while the message carries screen
    // coordinates, hence the shift by ScreenRect. For a window at (220, 170) on the screen, a move
    // at (10, 10) is relayed as (230, 180). The target tells the tip which tool the pointer is
    // over.
    void Relay(win::Message::Kind kind, Point p) {
        if (!tip) return;
        const Rect r = ScreenRect();
        win::Message m;
        m.kind = kind;
        m.target = this;
        m.screenPoint = {r.x + p.x, r.y + p.y};
        tip->RelayEvent(m);
    }
};

// Gives each test a shown, white, 400 x 300 top-level window at (200, 150) on the screen. Tests
// push events at its SDL window id, let the loop deliver them, then read the window's pixels back.
// Event positions and pixel positions are relative to this window.
class Widgets : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(wintest::InitWindows());
        // The real pointer out of the way, so that it sends these windows nothing: the
        // tests feed them their own events.
        const win::Size screen = win::PrimaryScreenSize();
        SDL_WarpMouseGlobal(screen.width - 1, screen.height - 1);
        ASSERT_TRUE(top.CreateTopLevel({200, 150, 400, 300}, "widgets"));
        top.SetBackground(kWhite);
        top.Show(true);
        win::PumpPending();
    }
    // Googletest calls this after the test body and before the fixture is destroyed. Windows local
    // to a test are gone by now, while top and the widgets that are fixture members still exist as
    // objects when Shutdown runs.
    void TearDown() override { win::Shutdown(); }

    // Reads back the whole window for a single pixel, so loops over many pixels read once
    // themselves. A failed read gives 0xDEAD, which is neither white nor a pattern pixel, because
    // the patterns here have a red value above zero.
    uint32_t PixelAt(int x, int y) {
        const auto pixels = win::ReadWindowPixels(top);
        return pixels.empty() ? 0xDEAD : pixels.at(size_t(y) * top.WindowRect().width + x);
    }
    // Whether the window shows the pattern of red at rect (its top-left the pattern's).
    ::testing::AssertionResult ShowsPattern(uint8_t red, const Rect& rect) {
        // One read serves the whole comparison. Pixels lie row by row: with a width of 400, the
        // corner of a rect at (10, 20) is index 20 * 400 + 10 = 8010. The first mismatch ends the
        // check and is reported relative to rect, as a position in the image.
        const auto pixels = win::ReadWindowPixels(top);
        const int width = top.WindowRect().width;
        for (int y = 0; y < rect.height; ++y) {
            for (int x = 0; x < rect.width; ++x) {
                const uint32_t got = pixels.at(size_t(rect.y + y) * width + rect.x + x);
                if (got != PatternPixel(red, x, y))
                    return ::testing::AssertionFailure()
                           << "at " << x << "," << y << ": " << std::hex << got;
            }
        }
        return ::testing::AssertionSuccess();
    }

    win::Window top;
    TempDir dir;
};

// Bitmap buttons ---------------------------------------------------------------------------

constexpr uint8_t kUp = 0x40, kDown = 0x80, kFocus = 0xC0;

class BitmapButtons : public Widgets {
protected:
    // The button starts at 10 x 10 on purpose: only SizeToContent can bring it to the size of the
    // up image. With the default size it then covers columns 10 to 79 and rows 20 to 49 of top,
    // which is why the tests press at (30, 30) to hit it and at (300, 200) to miss it.
    void Load(int width = 70, int height = 30) {
        ASSERT_TRUE(button.CreateChild(top, {10, 20, 10, 10}));
        button.Show(true);
        ASSERT_TRUE(button.LoadBitmaps(SaveBmp(dir, "up.bmp", kUp, width, height),
                                       SaveBmp(dir, "down.bmp", kDown, width, height),
                                       SaveBmp(dir, "focus.bmp", kFocus, width, height)));
        button.SizeToContent();
        button.onClick = [this] { ++clicks; };
    }
    win::BitmapButton button;
    int clicks = 0;
};

TEST_F(BitmapButtons, DrawUpDownAndFocusImagesPixelForPixel) {
    Load();
    EXPECT_EQ(button.WindowRect().width, 70) << "sized to its up image";
    EXPECT_EQ(button.WindowRect().height, 30);
    EXPECT_TRUE(ShowsPattern(kUp, {10, 20, 70, 30}));
    const uint32_t id = win::SdlWindowId(top);
    // Pushing only queues the event; the button reacts during PumpPending, so each check of the
    // picture comes after a pump.
    wintest::PushButton(id, true, 30, 30);
    win::PumpPending();
    EXPECT_TRUE(ShowsPattern(kDown, {10, 20, 70, 30})) << "pressed";
    wintest::PushMotion(id, 300, 200);
    win::PumpPending();
    EXPECT_TRUE(ShowsPattern(kFocus, {10, 20, 70, 30})) << "pressed, pointer gone: focused";
    // The pointer comes back before the release, because the click depends on the button being let
    // go over the button. The press at the start and this release make the one click counted
    // below.
    wintest::PushMotion(id, 30, 30);
    wintest::PushButton(id, false, 30, 30);
    win::PumpPending();
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(ShowsPattern(kFocus, {10, 20, 70, 30})) << "released: it has the focus";
    wintest::PushButton(id, true, 300, 200);  // the background takes the focus away
    win::PumpPending();
    EXPECT_TRUE(ShowsPattern(kUp, {10, 20, 70, 30}));
    EXPECT_EQ(clicks, 1);

    // The focus is given first, so that the up image checked next shows that being disabled
    // outweighs the focus image.
    button.SetFocus();
    button.Enable(false);
    EXPECT_TRUE(ShowsPattern(kUp, {10, 20, 70, 30})) << "disabled: the up image";
    wintest::PushButton(id, true, 30, 30);
    wintest::PushButton(id, false, 30, 30);
    win::PumpPending();
    EXPECT_TRUE(ShowsPattern(kUp, {10, 20, 70, 30}));
    EXPECT_EQ(clicks, 1) << "a disabled button does not click";
    wintest::SaveScreenshot("bitmap-button");
}

TEST_F(BitmapButtons, ANarrowerButtonShowsTheImagesLeftColumns) {
    Load();
    button.SetWindowPos({10, 20, 60, 30}, win::ZOrder::Keep);
    EXPECT_TRUE(ShowsPattern(kUp, {10, 20, 60, 30}));
    // The button has shrunk from columns 10 to 79 to columns 10 to 69. The ten columns it gave up
    // must show the parent's white again, not what is left of the old image.
    for (int x = 70; x < 80; ++x) EXPECT_EQ(PixelAt(x, 35), 0xFFFFFFu) << "column " << x;
    // Taller than the image: the image stays at the top, unstretched.
    button.SetWindowPos({10, 20, 60, 40}, win::ZOrder::Keep);
    EXPECT_TRUE(ShowsPattern(kUp, {10, 20, 60, 30}));
}

TEST_F(BitmapButtons, WithoutItsImagesItDrawsAsAPlainButtonWithItsText) {
    ASSERT_TRUE(button.CreateChild(top, {10, 20, 90, 30}));
    button.SetText("快进");
    button.Show(true);
    const std::string up = SaveBmp(dir, "up.bmp", kUp, 70, 30);
    // Two of the three files exist, yet the load fails as a whole: the button must not keep a
    // partial set, or it would have no image for one of its states.
    EXPECT_FALSE(button.LoadBitmaps(up, dir.File("missing.bmp"), up));
    EXPECT_FALSE(button.HasBitmaps());
    button.SizeToContent();
    EXPECT_EQ(button.WindowRect().width, 90) << "no images: its size stays";
    const auto pixels = win::ReadWindowPixels(top);
    const int width = top.WindowRect().width;
    int face = 0, dark = 0;
    for (int y = 20; y < 50; ++y) {
        for (int x = 10; x < 100; ++x) {
            const uint32_t p = pixels.at(size_t(y) * width + x);
            // Each comparison adds 0 or 1. Face pixels must match the plain grey exactly, while
            // text pixels need only a red value below 100, since smoothed glyph edges come in many
            // shades.
            face += p == 0xE1E1E1;
            dark += (p >> 16 & 0xFF) < 100;
        }
    }
    EXPECT_GT(face, 90 * 30 / 2) << "the plain button's face";
    EXPECT_GT(dark, 20) << "its text";
    wintest::PushButton(win::SdlWindowId(top), true, 30, 30);
    wintest::PushButton(win::SdlWindowId(top), false, 30, 30);
    // Setting the handler after the pushes is in time, as the queued press and release are
    // delivered by the pump that follows.
    button.onClick = [this] { ++clicks; };
    win::PumpPending();
    EXPECT_EQ(clicks, 1);
}

TEST_F(BitmapButtons, SpaceClicksOnceOnReleaseHoweverLongItIsHeld) {
    Load();
    button.SetFocus();
    const uint32_t id = win::SdlWindowId(top);
    wintest::PushKey(id, SDLK_SPACE);
    // The repeats stand for a key held down. They must neither click nor disturb the pressed
    // image, so the count stays at 0 until the key is released.
    for (int i = 0; i < 5; ++i) wintest::PushKeyRepeat(id, SDLK_SPACE);
    win::PumpPending();
    EXPECT_EQ(clicks, 0) << "nothing before the key is let go";
    EXPECT_TRUE(ShowsPattern(kDown, {10, 20, 70, 30})) << "held down by the key";
    wintest::PushKeyUp(id, SDLK_SPACE);
    win::PumpPending();
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(ShowsPattern(kFocus, {10, 20, 70, 30}));
    wintest::PushKeyUp(id, SDLK_SPACE);  // a release without a press
    wintest::PushKey(id, SDLK_RETURN);
    wintest::PushKeyUp(id, SDLK_RETURN);
    win::PumpPending();
    EXPECT_EQ(clicks, 1);
}

// Images -----------------------------------------------------------------------------------

class ImageProbe : public win::Window {
public:
    win::Image image;
    std::optional<Rect> source;
    Point at;

protected:
    // Paints nothing but the image, so a pixel that the image does not cover shows what lies
    // behind it. Without a source the whole image is drawn at the point.
    void OnPaint(win::Painter& painter) override { painter.DrawImage(image, at, source); }
};

TEST_F(Widgets, ImagesDrawAtTheirPointClippedToTheWindow) {
    ImageProbe probe;
    ASSERT_TRUE(probe.image.LoadBmp(SaveBmp(dir, "i.bmp", 0x55, 40, 20)));
    EXPECT_EQ(probe.image.Dimensions().width, 40);
    // The child is 30 x 15 and the image 40 x 20, so both the right and the bottom edge have
    // something to cut off.
    ASSERT_TRUE(probe.CreateChild(top, {100, 100, 30, 15}));
    probe.Show(true);
    EXPECT_TRUE(ShowsPattern(0x55, {100, 100, 30, 15}));
    EXPECT_EQ(PixelAt(130, 100), 0xFFFFFFu) << "clipped to the window";
    EXPECT_EQ(PixelAt(100, 115), 0xFFFFFFu);
    // A source rectangle, partly outside the image: the part inside keeps its place.
    probe.source = Rect{-5, 10, 20, 20};
    probe.at = {5, 0};
    probe.Invalidate();
    const auto pixels = win::ReadWindowPixels(top);
    const int width = top.WindowRect().width;
    // The source covers columns -5 to 14 and rows 10 to 29, of which the image has columns 0 to 14
    // and rows 10 to 19. Column -5 belongs at x 5 of the probe, so column 0 lands at 10, which is
    // 110 in top, and column 14 at 124. Row 10 lands at 100 and row 19 at 109. The next column and
    // the next row must stay white.
    EXPECT_EQ(pixels.at(size_t(100) * width + 110), PatternPixel(0x55, 0, 10));
    EXPECT_EQ(pixels.at(size_t(109) * width + 124), PatternPixel(0x55, 14, 19));
    EXPECT_EQ(pixels.at(size_t(110) * width + 110), 0xFFFFFFu) << "below the image";
    EXPECT_EQ(pixels.at(size_t(100) * width + 125), 0xFFFFFFu) << "right of the source";
    EXPECT_FALSE(win::Image().LoadBmp(dir.File("none.bmp")));
}

// Delayed tasks ----------------------------------------------------------------------------

TEST_F(Widgets, DelayedTasksRunInDueOrderOnTheUserInterfaceThreadUnlessCancelled) {
    std::vector<std::string> ran;
    const int64_t start = platform::MonotonicMs();
    int64_t firstAt = 0;
    // The task due last is posted first, so running tasks in the order of posting would fail the
    // comparison at the end.
    win::PostDelayed(400, [&] { ran.push_back("late"); });
    win::PostDelayed(60, [&] {
        firstAt = platform::MonotonicMs();
        ran.push_back("early");
    });
    const win::TimerId dropped = win::PostDelayed(80, [&] { ran.push_back("cancelled"); });
    // Declared ahead of the canceller because the id is known only once the second task is posted.
    // The canceller captures it by reference and runs no earlier than the loop turns, by which
    // time the id is set.
    win::TimerId droppedByTask = 0;
    win::PostDelayed(90, [&] {
        ran.push_back("canceller");
        win::CancelDelayed(droppedByTask);  // due in the same turn, perhaps
    });
    droppedByTask = win::PostDelayed(90, [&] { ran.push_back("cancelled by a task"); });
    win::CancelDelayed(dropped);
    // The join makes sure that the task is posted before the loop starts waiting. The thread
    // itself never touches ran; the task does so when the loop runs it, and records whether that
    // was on the right thread.
    std::thread([&] {
        win::PostDelayed(100,
                         [&] { ran.push_back(win::OnUiThread() ? "worker's" : "wrong thread"); });
    }).join();
    ASSERT_TRUE(RunUntilOrTimeout([&] { return ran.size() >= 4; }));
    // Gives a cancelled task that is still pending time to show up. One that ran earlier would
    // also fail the comparison, since it leaves an extra entry in ran.
    RunFor(100);
    EXPECT_EQ(ran, (std::vector<std::string>{"early", "canceller", "worker's", "late"}));
    EXPECT_GE(firstAt - start, 60);
}

TEST(TextWrapping, BreaksAtSpacesBetweenChineseCharactersAndInsideOverlongWords) {
    ASSERT_TRUE(wintest::InitWindows());
    // Widths are measured rather than fixed, so the cases hold for whatever font is found. The
    // half digit added below is slack: with digits 7 wide the limit is 66, so nine digits (63) fit
    // and ten (70) do not.
    const int digit = win::TextSize("0", 12).width;
    ASSERT_GT(digit, 0);
    const int width = digit * 9 + digit / 2;  // room for nine digits
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"12345 67890 12", {"12345", "67890 12"}},
        {"  1234 5678  ", {"1234 5678"}},              // spaces at the ends go
        {"123456789012345", {"123456789", "012345"}},  // a word wider than a line
        {"12\n34", {"12", "34"}},
        {"", {""}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(win::WrapText(c.text, 12, width), c.lines) << c.text;
    }
    EXPECT_EQ(win::WrapText("12345 67890", 12, 0), (std::vector<std::string>{"12345 67890"}))
        << "no width: no wrapping";
    // Chinese breaks between any two characters; the whole text stays.
    const std::string chinese = "加速播放减速播放选择播放文件";
    // Room for four characters and a half, so the fourteen characters must split into 4, 4, 4 and
    // 2.
    const int han = win::TextSize("播", 12).width;
    const auto lines = win::WrapText(chinese, 12, han * 4 + han / 2);
    EXPECT_EQ(lines, (std::vector<std::string>{"加速播放", "减速播放", "选择播放", "文件"}));
    win::Shutdown();
}

// Tool tip ---------------------------------------------------------------------------------

class ToolTips : public Widgets {
protected:
    // The background is created before the two tools and fills the window, so the tools lie on top
    // of it and get the moves over their own areas. A move elsewhere reaches the background, which
    // relays it with a target that is no tool; that is how the tip learns that the pointer has
    // left.
    void SetUp() override {
        Widgets::SetUp();
        for (RelayingWindow* w : {&background, &first, &second}) w->tip = &tip;
        ASSERT_TRUE(background.CreateChild(top, {0, 0, 400, 300}));
        background.face = kWhite;
        background.Show(true);
        ASSERT_TRUE(first.CreateChild(top, {20, 20, 60, 30}));
        ASSERT_TRUE(second.CreateChild(top, {120, 20, 60, 30}));
        first.Show(true);
        second.Show(true);
        ASSERT_TRUE(tip.Create(top));
        tip.AddTool(first, "暂停");
        tip.AddTool(second, "减速播放");
        tip.AddTool(first, "继续");  // the later text wins
        tip.SetMaxTipWidth(123);
        tip.Activate(true);
        win::PumpPending();
    }
    void MoveTo(int x, int y) {
        wintest::PushMotion(win::SdlWindowId(top), x, y);
        win::PumpPending();
    }
    bool TipShown() { return tip.ShownTip() != nullptr; }

    RelayingWindow background, first, second;  // the background is no tool
    win::ToolTip tip;
};

TEST_F(ToolTips, ShowTheLatestTextAfterTheDelayBelowRightOfThePointer) {
    const int64_t start = platform::MonotonicMs();
    MoveTo(30, 30);
    EXPECT_FALSE(TipShown()) << "not at once";
    ASSERT_TRUE(RunUntilOrTimeout([&] { return TipShown(); }));
    EXPECT_GE(platform::MonotonicMs() - start, win::ToolTip::kInitialDelayMs - 20);
    EXPECT_EQ(tip.ShownLines(), (std::vector<std::string>{"继续"}));
    EXPECT_EQ(tip.ToolText(first), "继续");
    const Rect rect = tip.ShownTip()->WindowRect();
    // The tip is a top-level window, so its rect is in screen coordinates. The pointer's place is
    // therefore top's corner plus the position of the pushed move.
    const Point pointer{200 + 30, 150 + 30};
    EXPECT_GT(rect.x, pointer.x);
    EXPECT_GT(rect.y, pointer.y + 10) << "below the pointer's arrow";
    EXPECT_LT(rect.x, pointer.x + 40);
    SDL_Window* sdl = SDL_GetWindowFromID(win::SdlWindowId(*tip.ShownTip()));
    ASSERT_TRUE(sdl);
    const Uint32 flags = SDL_GetWindowFlags(sdl);
    EXPECT_TRUE(flags & SDL_WINDOW_TOOLTIP);
    EXPECT_TRUE(flags & SDL_WINDOW_SKIP_TASKBAR);
    EXPECT_TRUE(flags & SDL_WINDOW_SHOWN);
    wintest::SaveScreenshot("tooltip");
    RunFor(300);  // time for a focus change to arrive, if the tip took it
    // (Other programs on the display may take the focus meanwhile; the tip never does.)
    EXPECT_NE(SDL_GetKeyboardFocus(), sdl) << "the tip never takes the focus";
    EXPECT_FALSE(SDL_GetWindowFlags(sdl) & SDL_WINDOW_INPUT_FOCUS);

    // Over the second tool: the tip goes and comes back with its text.
    MoveTo(130, 30);
    EXPECT_FALSE(TipShown()) << "leaving a tool hides its tip";
    ASSERT_TRUE(RunUntilOrTimeout([&] { return TipShown(); }));
    EXPECT_EQ(tip.ShownLines(), (std::vector<std::string>{"减速播放"}));
    MoveTo(300, 200);  // the background is no tool
    EXPECT_FALSE(TipShown());
    // Waits past the initial delay, so that a tip wrongly started by the move over the background
    // would have had time to appear.
    RunFor(win::ToolTip::kInitialDelayMs + 200);
    EXPECT_FALSE(TipShown());
}

TEST_F(ToolTips, APressHidesTheTipUntilThePointerLeavesTheTool) {
    MoveTo(30, 30);
    ASSERT_TRUE(RunUntilOrTimeout([&] { return TipShown(); }));
    wintest::PushButton(win::SdlWindowId(top), true, 30, 30);
    win::PumpPending();
    EXPECT_FALSE(TipShown());
    wintest::PushButton(win::SdlWindowId(top), false, 30, 30);
    // A small move inside the same tool, which would normally start the delay again. After a press
    // it must not, until the pointer has been over something else.
    MoveTo(31, 31);
    RunFor(win::ToolTip::kInitialDelayMs + 300);
    EXPECT_FALSE(TipShown()) << "not again over the same tool";
    MoveTo(300, 200);
    MoveTo(30, 30);
    ASSERT_TRUE(RunUntilOrTimeout([&] { return TipShown(); })) << "back after leaving";
    // The move is sent to the tip's own SDL window, as if the pointer had run onto the tip itself.
    wintest::PushMotion(win::SdlWindowId(*tip.ShownTip()), 3, 3);
    win::PumpPending();
    EXPECT_FALSE(TipShown()) << "the pointer reaching the tip takes it down";
    MoveTo(300, 200);
    MoveTo(30, 30);
    ASSERT_TRUE(RunUntilOrTimeout([&] { return TipShown(); }));
    tip.Activate(false);
    EXPECT_FALSE(TipShown());
}

TEST_F(ToolTips, GoAwayAfterTheAutoPopTime) {
    MoveTo(30, 30);
    ASSERT_TRUE(RunUntilOrTimeout([&] { return TipShown(); }));
    const int64_t shown = platform::MonotonicMs();
    ASSERT_TRUE(RunUntilOrTimeout([&] { return !TipShown(); }, 3 * win::ToolTip::kAutoPopMs));
    // The clock was read only after the test noticed the tip, a little later than it really
    // appeared. The measured time can thus fall short of the full one, hence the 50 ms of slack.
    EXPECT_GE(platform::MonotonicMs() - shown, win::ToolTip::kAutoPopMs - 50);
}

TEST_F(ToolTips, WrapAtTheMaximumWidth) {
    struct Case {
        std::string text;
        bool chinese;
    };
    const std::vector<Case> cases = {
        {"这是一段很长的提示文字，用来检查提示框在一百二十三像素处换行", true},
        {"pause the recording and keep the current picture on the screen", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        tip.AddTool(second, c.text);
        // Leaves the tool first: this takes down the tip of the case before, so that the wait
        // below cannot be satisfied by the old text.
        MoveTo(300, 200);
        MoveTo(130, 30);
        ASSERT_TRUE(RunUntilOrTimeout([&] { return TipShown(); }));
        const std::vector<std::string> lines = tip.ShownLines();
        ASSERT_GE(lines.size(), 2u);
        int widest = 0;
        for (const auto& line : lines) {
            const int w = win::TextSize(line, 12).width;
            EXPECT_LE(w, 123) << line;
            widest = std::max(widest, w);
            if (!c.chinese) {
                EXPECT_NE(line.front(), ' ');
                EXPECT_NE(line.back(), ' ');
                EXPECT_NE(c.text.find(line), std::string::npos);
            }
        }
        // An upper limit alone would also pass if every line were broken far too early. The widest
        // must exceed 82 pixels, two thirds of 123.
        EXPECT_GT(widest, 123 * 2 / 3) << "lines are filled";
        if (c.chinese) {
            EXPECT_EQ(Joined(lines), c.text) << "broken between characters, nothing lost";
        } else {
            // Broken at spaces: the words come back joined by one space each.
            std::string joined;
            for (const auto& line : lines) joined += (joined.empty() ? "" : " ") + line;
            EXPECT_EQ(joined, c.text);
        }
        const win::Size size = SdlSize(*tip.ShownTip());
        EXPECT_LE(size.width, 123 + 12) << "the window is the wrapped text's";
        EXPECT_GT(size.height, 2 * 12);
        if (c.chinese) wintest::SaveScreenshot("tooltip-wrapped");
    }
}

// A dialog whose pre-translation feeds its tool tip, as the main window does.
class TipDialog : public win::Dialog {
public:
    win::ToolTip tip;
    // Its tip pointer stays null, so the tip works in this dialog only if the loop hands messages
    // to PreTranslateMessage.
    RelayingWindow tool;  // relays nothing itself: the dialog does

protected:
    bool OnInitDialog() override {
        SetBackground(kWhite);
        tool.CreateChild(*this, {20, 20, 60, 30});
        tool.Show(true);
        tip.Create(*this);
        tip.AddTool(tool, "关闭");
        tip.Activate(true);
        return true;
    }
    // Returns false so that the message is not claimed here and still goes to its target.
    bool PreTranslateMessage(const win::Message& m) override {
        tip.RelayEvent(m);
        return false;
    }
};

TEST_F(Widgets, ADialogsToolTipGoesWhenThePointerLeavesTheWindow) {
    TipDialog dialog;
    ASSERT_TRUE(dialog.CreateModeless({700, 150, 300, 200}));
    const uint32_t id = win::SdlWindowId(dialog);
    // Builds the leave event by hand, because the tests push their moves and the real pointer
    // never enters this window.
    const auto leave = [id] {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.windowID = id;
        e.window.event = SDL_WINDOWEVENT_LEAVE;
        SDL_PushEvent(&e);
    };
    wintest::PushMotion(id, 30, 30);
    ASSERT_TRUE(RunUntilOrTimeout([&] { return dialog.tip.ShownTip() != nullptr; }))
        << "the loop's pre-translation relays the moves";
    leave();
    win::PumpPending();
    EXPECT_EQ(dialog.tip.ShownTip(), nullptr);
    // Off the window before the delay is over: no tip out there later.
    wintest::PushMotion(id, 300, 100);
    wintest::PushMotion(id, 30, 30);
    leave();
    RunFor(win::ToolTip::kInitialDelayMs + 300);
    EXPECT_EQ(dialog.tip.ShownTip(), nullptr);
}

// Slider position tip ----------------------------------------------------------------------

TEST_F(Widgets, TheSliderShowsItsPositionAboveTheThumbWhileDragged) {
    win::Slider slider;
    ASSERT_TRUE(slider.CreateChild(top, {50, 200, 210, 30}));
    slider.SetRange(0, 200);
    slider.Show(true);
    const uint32_t id = win::SdlWindowId(top);
    // The slider starts at x 50 and is 210 wide for 200 steps, which leaves 5 pixels at each end
    // and one pixel per step. A press at 55 thus means position 0, and a move to 155 means 100,
    // with the thumb's centre 105 from the slider's left edge.
    wintest::PushButton(id, true, 55, 210);
    win::PumpPending();
    EXPECT_EQ(slider.ShownPositionTip(), nullptr) << "off unless asked for";
    wintest::PushButton(id, false, 55, 210);
    win::PumpPending();

    slider.EnablePositionTip(true);
    wintest::PushButton(id, true, 55, 210);
    win::PumpPending();
    ASSERT_NE(slider.ShownPositionTip(), nullptr);
    EXPECT_EQ(slider.Pos(), 0);
    wintest::PushMotion(id, 155, 210);
    win::PumpPending();
    EXPECT_EQ(slider.Pos(), 100);
    ASSERT_NE(slider.ShownPositionTip(), nullptr);
    const Rect tipRect = slider.ShownPositionTip()->WindowRect();
    const Rect sliderRect = slider.ScreenRect();
    EXPECT_LE(tipRect.y + tipRect.height, sliderRect.y) << "above the slider";
    EXPECT_NEAR(tipRect.x + tipRect.width / 2, sliderRect.x + 105, 3) << "centred on the thumb";
    auto* tipWindow = static_cast<win::Window*>(slider.ShownPositionTip());
    const auto pixels = win::ReadWindowPixels(*tipWindow);
    EXPECT_FALSE(pixels.empty());
    wintest::SaveScreenshot("slider-tip");
    wintest::PushButton(id, false, 155, 210);
    win::PumpPending();
    EXPECT_EQ(slider.ShownPositionTip(), nullptr) << "hidden on release";
}

// Popup menu -------------------------------------------------------------------------------

class PopupMenus : public Widgets {
protected:
    // Separators count as items for ItemRect: the entries are 0 and 1, a separator at 2, 3, a
    // separator at 4, and 5. Centre(3) is therefore the item with id 0xF060. The letter after & is
    // the access key.
    void SetUp() override {
        Widgets::SetUp();
        menu.AppendItem(0xF010, "移动(&M)");
        menu.AppendItem(0xF000, "大小(&S)");
        menu.AppendSeparator();
        menu.AppendItem(0xF060, "关闭(&C)");
        menu.AppendSeparator();
        menu.AppendItem(0x10, "关于 Zentrop(&A)...");
    }
    // Tracks the menu at (250, 200) while then() pushes events at its first turn.
    int TrackWith(const std::function<void(uint32_t menuId)>& then) {
        win::Post([&] {
            ASSERT_NE(menu.OpenWindow(), nullptr);
            then(win::SdlWindowId(*menu.OpenWindow()));
        });
        return menu.Track(top, {250, 200});
    }
    // The point is relative to the menu window, so it goes with events pushed at the menu's id and
    // not at top's.
    Point Centre(size_t item) const {
        const Rect r = menu.ItemRect(item);
        return {r.x + r.width / 2, r.y + r.height / 2};
    }

    win::PopupMenu menu;
};

TEST_F(PopupMenus, TheMouseChoosesAnItemOnRelease) {
    const int chosen = TrackWith([&](uint32_t id) {
        const Point p = Centre(3);
        wintest::PushMotion(id, p.x, p.y);
        wintest::PushButton(id, true, p.x, p.y);
        wintest::PushButton(id, false, p.x, p.y);
    });
    EXPECT_EQ(chosen, 0xF060);
    EXPECT_EQ(menu.OpenWindow(), nullptr);
}

TEST_F(PopupMenus, KeysMoveOverSeparatorsAndChoose) {
    struct Case {
        std::vector<int> keys;
        int chosen;
    };
    const std::vector<Case> cases = {
        {{SDLK_DOWN, SDLK_RETURN}, 0xF010},
        {{SDLK_DOWN, SDLK_DOWN, SDLK_DOWN, SDLK_RETURN}, 0xF060},  // over the separator
        {{SDLK_UP, SDLK_RETURN}, 0x10},                            // round the end
        {{SDLK_UP, SDLK_UP, SDLK_DOWN, SDLK_DOWN, SDLK_RETURN}, 0xF010},
        {{SDLK_a}, 0x10},  // the access key
        {{SDLK_DOWN, SDLK_ESCAPE}, 0},
        {{SDLK_RETURN}, 0},  // nothing highlighted
    };
    for (const Case& c : cases) {
        // In the fourth case, the first Up goes round to item 5 and the second skips the separator
        // to 3. Down then leads back to 5 and once more round to 0, so Return chooses 0xF010.
        SCOPED_TRACE(testing::PrintToString(c.keys));
        const int chosen = TrackWith([&](uint32_t) {
            // The keyboard focus stays with the owner: the keys arrive there.
            for (const int key : c.keys) wintest::PushKey(win::SdlWindowId(top), key);
        });
        EXPECT_EQ(chosen, c.chosen);
    }
}

TEST_F(PopupMenus, APressOutsideDismissesAndTheOpeningReleasePicksNothing) {
    int chosen = TrackWith([&](uint32_t) {
        // The release of the press that opened the menu, over its first item.
        wintest::PushButton(win::SdlWindowId(top), false, 50 + 30, 50 + 12);
        // Delayed so that the release is dealt with first and the menu is seen to survive it. The
        // point (10, 10) of top lies outside the menu.
        win::PostDelayed(100, [&] { wintest::PushButton(win::SdlWindowId(top), true, 10, 10); });
    });
    EXPECT_EQ(chosen, 0);

    chosen = TrackWith([&](uint32_t id) {
        const Point p = Centre(1);
        wintest::PushMotion(id, p.x, p.y);
        win::PostDelayed(50, [] { wintest::SaveScreenshot("popup-menu"); });
        win::PostDelayed(100, [&] { wintest::PushKey(win::SdlWindowId(top), SDLK_ESCAPE); });
    });
    EXPECT_EQ(chosen, 0);
}

// A box that comes up on this thread while the menu is open (a file dropped meanwhile that
// does not play) ends the menu and takes the keys: Return dismisses it.
TEST_F(PopupMenus, ABoxThatComesUpWhileItIsOpenEndsItAndTakesTheKeys) {
    bool stuck = false;
    const int chosen = TrackWith([&](uint32_t) {
        // Posted before the box exists, because MessageBox returns only when the box is closed.
        // The task comes due while the box's loop is running, and finds the box through
        // LastOpenBox.
        win::PostDelayed(100, [] {
            if (win::Window* box = win::LastOpenBox())
                wintest::PushKey(win::SdlWindowId(*box), SDLK_RETURN);
        });
        // Without the key, the box would stay: take it away to end the test.
        const win::TimerId rescue = win::PostDelayed(5000, [&] {
            stuck = true;
            if (win::Window* box = win::LastOpenBox()) box->Destroy();
        });
        win::MessageBox("H264_Init::5", "错误");
        // By now the box is closed. The rescue must not stay pending, as it refers to stuck, a
        // local of this test, and could take down a box opened later.
        win::CancelDelayed(rescue);
    });
    EXPECT_FALSE(stuck) << "the box took no key while the menu was open";
    EXPECT_EQ(chosen, 0);
    EXPECT_EQ(win::OpenBoxCount(), 0);
    EXPECT_EQ(menu.OpenWindow(), nullptr);
}

// Window icon ------------------------------------------------------------------------------

// The X window id of a top-level window.
unsigned long XWindowOf(win::Window& topLevel) {
    SDL_SysWMinfo info;
    // SDL reads this version to learn which layout of the struct the caller was built with, so it
    // must be filled in before SDL_GetWindowWMInfo is called.
    SDL_VERSION(&info.version);
    SDL_Window* sdl = SDL_GetWindowFromID(win::SdlWindowId(topLevel));
    if (!sdl || !SDL_GetWindowWMInfo(sdl, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
    return info.info.x11.window;
}

// The size of the window's _NET_WM_ICON as xprop prints it ("Icon (48 x 32)"), empty
// when it has none.
std::string IconProperty(unsigned long xWindow, const TempDir& dir) {
    const std::string out = dir.File("xprop.txt");
    // A failed run counts as having no icon, so a caller that polls simply tries again.
    if (fixtures::RunProgram({"xprop", "-id", std::to_string(xWindow), "_NET_WM_ICON"}, out) != 0)
        return {};
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    const size_t icon = s.find("Icon (");
    // Cuts from "Icon (" up to and including the first closing bracket after it, which drops the
    // picture that xprop prints below the size. With several icons, the first one's size is
    // returned.
    return icon == std::string::npos ? std::string() : s.substr(icon, s.find(')', icon) - icon + 1);
}

TEST_F(Widgets, TheWindowIconIsSetOnTheXWindow) {
    const unsigned long xWindow = XWindowOf(top);
    ASSERT_NE(xWindow, 0u);
    EXPECT_FALSE(top.SetIcon(dir.File("none.bmp")));
    ASSERT_TRUE(top.SetIcon(SaveBmp(dir, "icon.bmp", 0x20, 48, 32)));
    std::string property;
    // xprop is a separate client of the X server and may ask before the property has arrived
    // there, so the question is repeated. Each try starts the program anew, and the last answer is
    // kept for the failure message.
    EXPECT_TRUE(RunUntilOrTimeout([&] {
        property = IconProperty(xWindow, dir);
        return property == "Icon (48 x 32)";
    })) << property;
    win::Window child;
    ASSERT_TRUE(child.CreateChild(top, {0, 0, 10, 10}));
    // The file is the one saved for top above, still in the test's directory.
    EXPECT_TRUE(child.SetIcon(dir.File("icon.bmp"))) << "a child sets its top-level window's";
}

}  // namespace
