// SPDX-License-Identifier: GPL-2.0-or-later
// The main window and the video canvas in a real window under the X display: layout of the
// 16:9 picture area, the presenter's pictures on screen (also drawn in place into the
// window's lent pixels), the full-screen toggle, the surface failure, and a dropped
// recording played to its end with a snapshot on the way.

#include "ui/Canvas.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

#include "platform/AppDir.h"
#include "platform/Clock.h"
#include "platform/window/MessageBox.h"
#include "platform/window/Ui.h"
#include "support/Fixtures.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/WindowTesting.h"
#include "ui/ZentropApp.h"
#include "ui/ZentropDlg.h"

// Last: X11's headers define macros (None, Status, ...) that clash with other names.
#include <SDL_syswm.h>
#include <X11/Xutil.h>

namespace fs = std::filesystem;
namespace win = platform::window;
using platform::Rect;

namespace {

// Turns the loop until done() holds, for at most limitMs (the test fails after that).
bool PumpUntil(const std::function<bool()>& done, int64_t limitMs = 20000) {
    return wintest::PumpUntil(done, limitMs);
}

Rect Center(const Rect& r) {
    return {r.x + r.width / 2, r.y + r.height / 2, 0, 0};
}

// The engine's 1:1 path: a picture of the picture rectangle's size in one colour
// (0xRRGGBB), drawn in place into the window surface from a thread of its own.
void DrawInPlace(uint32_t rgb) {
    std::thread([rgb] {
        const Rect r = g_Canvas.m_rcVideo.Load();
        EXPECT_TRUE(g_Canvas.m_hDC.DrawInPlace(r, [&](uint8_t* first, int32_t stride) {
            for (int32_t y = 0; y < r.height; ++y) {
                uint8_t* p = first + int64_t{y} * stride;
                for (int32_t x = 0; x < r.width; ++x, p += 4) {
                    p[0] = uint8_t(rgb), p[1] = uint8_t(rgb >> 8), p[2] = uint8_t(rgb >> 16);
                    p[3] = 255;
                }
            }
        }));
    }).join();
}

// The pixel (x, y) of top's SDL window surface, the pixels the software renderer draws
// into (bytes blue, green, red first); 0xDEAD when there are none.
uint32_t WindowSurfacePixel(win::Window& top, int x, int y) {
    SDL_Window* sdl = SDL_GetWindowFromID(win::SdlWindowId(top));
    const SDL_Surface* s = sdl ? SDL_GetWindowSurface(sdl) : nullptr;
    if (!s || x < 0 || y < 0 || x >= s->w || y >= s->h) return 0xDEAD;
    const auto* p = static_cast<const uint8_t*>(s->pixels) + int64_t{y} * s->pitch + x * 4;
    return uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}

// Keeps top above every other window on the display (other programs' too), so that the X
// server's pixels of it are its own.
void KeepAbove(win::Window& top) {
    SDL_Window* sdl = SDL_GetWindowFromID(win::SdlWindowId(top));
    ASSERT_TRUE(sdl);
    SDL_SetWindowAlwaysOnTop(sdl, SDL_TRUE);
    SDL_RaiseWindow(sdl);
}

int g_xError = 0;
int RecordXError(Display*, XErrorEvent* e) {
    g_xError = e->error_code;
    return 0;
}

// How many pixels of r (top's client coordinates) the X server shows in another colour
// than rgb, read from the server itself (ReadWindowPixels would take lent pixels back
// first); -1 when they cannot be read.
int ServerPixelsOtherThan(win::Window& top, const Rect& r, uint32_t rgb) {
    SDL_Window* sdl = SDL_GetWindowFromID(win::SdlWindowId(top));
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!sdl || !SDL_GetWindowWMInfo(sdl, &info) || info.subsystem != SDL_SYSWM_X11) return -1;
    Display* display = info.info.x11.display;
    // An unmapped window or a part beyond it is an X error, which must not end the test.
    XSync(display, False);
    g_xError = 0;
    const auto formerHandler = XSetErrorHandler(RecordXError);
    XImage* got = XGetImage(display, info.info.x11.window, r.x, r.y, unsigned(r.width),
                            unsigned(r.height), AllPlanes, ZPixmap);
    XSync(display, False);
    XSetErrorHandler(formerHandler);
    const std::unique_ptr<XImage, int (*)(XImage*)> image(
        got, [](XImage* i) { return XDestroyImage(i); });
    if (!image || g_xError) return -1;
    int other = 0;
    for (int y = 0; y < r.height; ++y)
        for (int x = 0; x < r.width; ++x) other += (XGetPixel(image.get(), x, y) & 0xFFFFFF) != rgb;
    return other;
}

class MainWindow : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(wintest::InitWindows());
        g_pMainDlg = &dlg;
        ASSERT_TRUE(dlg.CreateModeless());
        win::PumpPending();
    }
    void TearDown() override {
        dlg.ReleaseEngine();
        dlg.Destroy();
        g_pMainDlg = nullptr;
        win::Shutdown();  // takes a full-screen canvas down too
        g_Canvas.m_bFullScreen = false;
    }

    // Resizes the main window's client area and lays it out.
    void Resize(int width, int height) {
        dlg.SetWindowPos({0, 0, width, height});
        win::PumpPending();
    }
    // The presenter's two steps, on a thread of its own: one colour over the picture
    // rectangle of the off-screen surface, then copied to the window surface.
    void Present(uint8_t blue, uint8_t green, uint8_t red) {
        std::thread([&] {
            const Rect r = g_Canvas.m_rcVideo.Load();
            g_Canvas.m_hMemDC.Fill(r, blue, green, red);
            g_Canvas.m_hDC.CopyFrom(g_Canvas.m_hMemDC, r);
        }).join();
        win::PumpPending();
    }
    // Pixels of the canvas's area in the main window that are not black, but for those
    // under the window buttons, which stay above the canvas.
    int LitCanvasPixels() {
        const auto pixels = win::ReadWindowPixels(dlg);
        const Rect c = g_Canvas.WindowRect();
        const auto underButton = [&](int x, int y) {
            for (const win::Window* b :
                 {&dlg.m_btnMinimize, &dlg.m_btnMaximize, &dlg.m_btnRestore, &dlg.m_btnClose}) {
                const Rect r = b->WindowRect();
                if (b->IsVisible() && x >= r.x && y >= r.y && x < r.x + r.width &&
                    y < r.y + r.height)
                    return true;
            }
            return false;
        };
        int lit = 0;
        for (int y = c.y; y < c.y + c.height; ++y)
            for (int x = c.x; x < c.x + c.width; ++x)
                lit += pixels.at(size_t(y) * dlg.WindowRect().width + x) != 0 && !underButton(x, y);
        return lit;
    }
    uint32_t PixelAt(win::Window& top, int x, int y) {
        const auto pixels = win::ReadWindowPixels(top);
        return pixels.empty() ? 0xDEAD : pixels.at(size_t(y) * top.WindowRect().width + x);
    }
    void DoubleClick(win::Window& top, int x, int y) {
        wintest::PushButton(win::SdlWindowId(top), true, x, y, 2);
        wintest::PushButton(win::SdlWindowId(top), false, x, y, 2);
        win::PumpPending();
    }

    CZentropDlg dlg;
};

}  // namespace

TEST_F(MainWindow, PutsTheCanvasInTheLargest16To9AreaAndFillsItWithThePicture) {
    struct Case {
        int width, height;
        Rect canvas;
    };
    // 776 x 518 is the start-up size.
    for (const Case& c : {Case{776, 518, {61, 50, 654, 368}}, Case{1280, 720, {133, 50, 1013, 570}},
                          Case{800, 900, {5, 203, 790, 444}}}) {
        SCOPED_TRACE(c.width);
        Resize(c.width, c.height);
        EXPECT_EQ(dlg.m_rcClient, (win::Bounds{0, 0, c.width, c.height}));
        EXPECT_EQ(g_Canvas.Parent(), &dlg);
        EXPECT_EQ(g_Canvas.WindowRect(), c.canvas);
        EXPECT_EQ(g_Canvas.m_rcVideo.Load(), (Rect{0, 0, c.canvas.width, c.canvas.height}));
    }
    Resize(776, 518);
    Present(0x20, 0x40, 0xE0);
    const Rect canvas = g_Canvas.WindowRect();
    EXPECT_EQ(PixelAt(dlg, canvas.x + 1, canvas.y + 1), 0xE04020u);
    EXPECT_EQ(PixelAt(dlg, canvas.x + canvas.width - 1, canvas.y + canvas.height - 1), 0xE04020u);
    EXPECT_EQ(PixelAt(dlg, canvas.x - 1, canvas.y), 0xFFFFFFu) << "the white body beside it";
    wintest::SaveScreenshot("main-window");

    // The engine's erase (end of playback, Close) clears the picture.
    dlg.InvalidateCanvas();
    win::PumpPending();
    EXPECT_EQ(PixelAt(dlg, canvas.x + 1, canvas.y + 1), 0x000000u);
}

TEST_F(MainWindow, ADoubleClickWithoutARecordingChangesNothing) {
    const Rect before = g_Canvas.WindowRect();
    const Rect video = g_Canvas.m_rcVideo.Load();
    const Rect c = Center(before);
    DoubleClick(dlg, c.x, c.y);
    EXPECT_FALSE(g_Canvas.m_bFullScreen);
    EXPECT_EQ(g_Canvas.Parent(), &dlg);
    EXPECT_EQ(g_Canvas.WindowRect(), before);
    EXPECT_EQ(g_Canvas.m_rcVideo.Load(), video);
}

TEST_F(MainWindow, ADoubleClickTogglesFullScreenAndBack) {
    Resize(1280, 720);
    dlg.m_pCorePlay = std::make_unique<CorePlay>(dlg);  // a recording is open
    const uint8_t* const memPixels = g_Canvas.m_hMemDC.Pixels();
    const Rect c = Center(g_Canvas.WindowRect());
    DoubleClick(dlg, c.x, c.y);

    // Full screen: a borderless window above all others over the whole primary screen
    // (1920 x 1080 under the test command's virtual display).
    const win::Size screen = win::PrimaryScreenSize();
    const Rect all{0, 0, screen.width, screen.height};
    ASSERT_TRUE(g_Canvas.m_bFullScreen);
    EXPECT_EQ(g_Canvas.Parent(), nullptr);
    EXPECT_EQ(g_Canvas.WindowRect(), all);
    EXPECT_EQ(g_Canvas.m_rcVideo.Load(), all);
    SDL_Window* sdl = SDL_GetWindowFromID(win::SdlWindowId(g_Canvas));
    ASSERT_TRUE(sdl);
    EXPECT_TRUE(SDL_GetWindowFlags(sdl) & SDL_WINDOW_ALWAYS_ON_TOP);
    int x = -1, y = -1, w = 0, h = 0;
    SDL_GetWindowPosition(sdl, &x, &y);
    SDL_GetWindowSize(sdl, &w, &h);
    EXPECT_EQ((Rect{x, y, w, h}), all);
    EXPECT_EQ(g_Canvas.m_hMemDC.Pixels(), memPixels) << "the same surfaces go on";
    // The presenter's picture now covers the screen.
    Present(0xF0, 0x80, 0x10);
    EXPECT_EQ(PixelAt(g_Canvas, 0, 0), 0x1080F0u);
    EXPECT_EQ(PixelAt(g_Canvas, all.width - 1, all.height - 1), 0x1080F0u);
    wintest::SaveScreenshot("full-screen");
    // A close request from the window manager leaves it as it is.
    wintest::PushCloseRequest(win::SdlWindowId(g_Canvas));
    win::PumpPending();
    EXPECT_TRUE(g_Canvas.IsVisible());
    EXPECT_TRUE(g_Canvas.m_bFullScreen);

    // Back: the client area less 5 pixels left, top and right and 100 at the bottom.
    DoubleClick(g_Canvas, all.width / 2, all.height / 2);
    EXPECT_FALSE(g_Canvas.m_bFullScreen);
    EXPECT_EQ(g_Canvas.Parent(), &dlg);
    EXPECT_EQ(dlg.m_rcClient, (win::Bounds{0, 0, 1280, 720}));
    EXPECT_EQ(g_Canvas.WindowRect(), (Rect{5, 5, 1270, 615}));
    EXPECT_EQ(g_Canvas.m_rcVideo.Load(), (Rect{0, 0, 1270, 615}));
    EXPECT_EQ(win::SdlWindowId(g_Canvas), win::SdlWindowId(dlg));
    Present(0x10, 0xF0, 0x10);
    EXPECT_EQ(PixelAt(dlg, 6, 6), 0x10F010u);
    wintest::SaveScreenshot("left-full-screen");
    // The next layout fits it to 16:9 again.
    Resize(1280, 721);
    Resize(1280, 720);
    EXPECT_EQ(g_Canvas.WindowRect(), (Rect{133, 50, 1013, 570}));

    // Full screen again is the same window, shown again, not a new one.
    const uint32_t fullScreenId = SDL_GetWindowID(sdl);
    DoubleClick(dlg, 133 + 500, 50 + 280);
    ASSERT_TRUE(g_Canvas.m_bFullScreen);
    EXPECT_EQ(win::SdlWindowId(g_Canvas), fullScreenId);
    EXPECT_TRUE(SDL_GetWindowFlags(sdl) & SDL_WINDOW_SHOWN);
    Present(0x20, 0x30, 0x40);
    EXPECT_EQ(PixelAt(g_Canvas, all.width - 1, all.height - 1), 0x403020u);
    DoubleClick(g_Canvas, all.width / 2, all.height / 2);
    EXPECT_FALSE(g_Canvas.m_bFullScreen);
    EXPECT_FALSE(SDL_GetWindowFlags(sdl) & SDL_WINDOW_SHOWN) << "hidden while not used";
}

// The main window laid out again while the canvas covers the screen (the window manager
// maximises, restores or resizes it): the canvas stays over the whole screen, and leaving
// full screen puts it into the window at its new size.
TEST_F(MainWindow, ALayoutWhileFullScreenLeavesTheCanvasOverTheScreen) {
    Resize(1280, 720);
    dlg.m_pCorePlay = std::make_unique<CorePlay>(dlg);
    const Rect c = Center(g_Canvas.WindowRect());
    DoubleClick(dlg, c.x, c.y);
    ASSERT_TRUE(g_Canvas.m_bFullScreen);
    const win::Size screen = win::PrimaryScreenSize();
    const Rect all{0, 0, screen.width, screen.height};
    for (const win::Size size : {win::Size{800, 900}, win::Size{1024, 600}}) {
        SCOPED_TRACE(size.width);
        Resize(size.width, size.height);
        EXPECT_EQ(g_Canvas.Parent(), nullptr);
        EXPECT_EQ(g_Canvas.WindowRect(), all);
        EXPECT_EQ(g_Canvas.m_rcVideo.Load(), all);
    }
    DoubleClick(g_Canvas, all.width / 2, all.height / 2);
    EXPECT_FALSE(g_Canvas.m_bFullScreen);
    EXPECT_EQ(g_Canvas.Parent(), &dlg);
    EXPECT_EQ(g_Canvas.WindowRect(), (Rect{5, 5, 1014, 495}));
    EXPECT_EQ(g_Canvas.m_rcVideo.Load(), (Rect{0, 0, 1014, 495}));
}

// With the canvas exactly the picture's size, a picture drawn in place lands in the
// window's own pixels at once, and the next paint pass sends it to the X server.
TEST_F(MainWindow, APictureDrawnInPlaceGoesStraightToTheWindowAndTheServer) {
    Resize(1280, 720);
    KeepAbove(dlg);
    const Rect canvas = g_Canvas.WindowRect();
    ASSERT_EQ(g_Canvas.m_rcVideo.Load(), (Rect{0, 0, canvas.width, canvas.height}));
    const Rect beside{canvas.x - 4, canvas.y, 4, canvas.height};  // the white body
    ASSERT_TRUE(PumpUntil([&] { return ServerPixelsOtherThan(dlg, beside, 0xFFFFFF) == 0; }))
        << "the window is not up on the X server";
    for (const uint32_t colour : {0xE04020u, 0x20C040u}) {  // the second replaces the first
        SCOPED_TRACE(colour);
        DrawInPlace(colour);
        EXPECT_EQ(WindowSurfacePixel(dlg, canvas.x, canvas.y), colour)
            << "not drawn into the window's pixels";
        EXPECT_EQ(
            WindowSurfacePixel(dlg, canvas.x + canvas.width - 1, canvas.y + canvas.height - 1),
            colour);
        win::PumpPending();
        EXPECT_EQ(ServerPixelsOtherThan(dlg, canvas, colour), 0);
        EXPECT_EQ(ServerPixelsOtherThan(dlg, beside, 0xFFFFFF), 0);
        EXPECT_EQ(g_Canvas.m_hDC.PixelAt(canvas.width - 1, canvas.height - 1), colour);
    }
}

// The window's pixels lent to the canvas are made anew by a resize and left by a
// full-screen toggle: the latest picture drawn in place is kept through each, wherever it
// was drawn meanwhile.
TEST_F(MainWindow, APictureDrawnInPlaceIsKeptThroughResizesAndFullScreen) {
    Resize(1280, 720);
    const Rect canvas = g_Canvas.WindowRect();
    // Only wider: the canvas keeps its size and moves, so nothing erases the picture.
    const Rect moved{canvas.x + 10, canvas.y, canvas.width, canvas.height};
    const auto shows = [&](const Rect& at, uint32_t colour) {
        EXPECT_EQ(g_Canvas.m_hDC.PixelAt(0, 0), colour);
        EXPECT_EQ(g_Canvas.m_hDC.PixelAt(at.width - 1, at.height - 1), colour);
        const auto pixels = win::ReadWindowPixels(dlg);
        const int width = dlg.WindowRect().width;
        ASSERT_FALSE(pixels.empty());
        EXPECT_EQ(pixels.at(size_t(at.y) * width + at.x), colour);
        EXPECT_EQ(pixels.at(size_t(at.y + at.height - 1) * width + at.x + at.width - 1), colour);
    };
    DrawInPlace(0x101080);
    win::PumpPending();

    // Drawn while a resize waits for its pass, into the pixels about to be replaced.
    dlg.SetWindowPos({0, 0, 1300, 720});
    DrawInPlace(0x108010);
    win::PumpPending();
    ASSERT_EQ(g_Canvas.WindowRect(), moved);
    shows(moved, 0x108010);

    // Back and forth before the next pass: the same size as when they were lent, but the
    // window's pixels made anew all the same.
    win::PumpPending();  // lent again after the read-back
    DrawInPlace(0x801010);
    win::PumpPending();
    dlg.SetWindowPos({0, 0, 1280, 720});
    dlg.SetWindowPos({0, 0, 1300, 720});
    win::PumpPending();
    shows(moved, 0x801010);
    Resize(1280, 720);
    ASSERT_EQ(g_Canvas.WindowRect(), canvas);
    shows(canvas, 0x801010);

    // Full screen and back: the canvas leaves the main window's pixels for a window of its
    // own, then returns beneath the window buttons (covered: nothing lent), then is laid
    // out at 16:9 again.
    dlg.m_pCorePlay = std::make_unique<CorePlay>(dlg);  // a recording is open
    win::PumpPending();
    DrawInPlace(0x808010);  // taken back as the canvas leaves, then erased
    DoubleClick(dlg, canvas.x + canvas.width / 2, canvas.y + canvas.height / 2);
    ASSERT_TRUE(g_Canvas.m_bFullScreen);
    const Rect all = g_Canvas.m_rcVideo.Load();
    DrawInPlace(0x108080);
    win::PumpPending();
    EXPECT_EQ(g_Canvas.m_hDC.PixelAt(all.width - 1, all.height - 1), 0x108080u);
    EXPECT_EQ(PixelAt(g_Canvas, all.width - 1, all.height - 1), 0x108080u);
    DoubleClick(g_Canvas, all.width / 2, all.height / 2);
    ASSERT_FALSE(g_Canvas.m_bFullScreen);
    const Rect under = g_Canvas.WindowRect();
    DrawInPlace(0x801080);
    win::PumpPending();
    shows(under, 0x801080);
    Resize(1280, 721);
    Resize(1280, 720);
    ASSERT_EQ(g_Canvas.WindowRect(), canvas);
    DrawInPlace(0x8080F0);
    EXPECT_EQ(WindowSurfacePixel(dlg, canvas.x, canvas.y), 0x8080F0u) << "lent again";
    win::PumpPending();
    KeepAbove(dlg);
    EXPECT_TRUE(PumpUntil([&] { return ServerPixelsOtherThan(dlg, canvas, 0x8080F0) == 0; }));
    shows(canvas, 0x8080F0);
}

namespace {

// A canvas on a screen of no size: its surfaces cannot be made.
class NoScreenCanvas : public CCanvas {
    win::Size ScreenSize() const override { return {}; }
};

}  // namespace

TEST_F(MainWindow, ACanvasWithoutSurfacesSaysSoAndStaysEmpty) {
    NoScreenCanvas canvas;
    std::string shown;
    win::Post([&] {
        shown = win::LastOpenBoxText();
        if (win::Window* box = win::LastOpenBox())
            wintest::PushKey(win::SdlWindowId(*box), SDLK_RETURN);
    });
    EXPECT_TRUE(canvas.Create(dlg, {0, 0, 100, 100}));  // the window exists all the same
    EXPECT_EQ(shown, "播放初始化失败");
    EXPECT_EQ(canvas.m_hMemDC.Pixels(), nullptr);
    canvas.Show(true);
    win::PumpPending();
}

// A recording dropped on the window plays: its pictures reach the canvas, the snapshot
// button writes the day's BMP and says so, the end says "播放完毕", and closing the engine
// while that box is up takes the box down and ends the reader within its bound.
TEST_F(MainWindow, ADroppedRecordingPlaysSnapshotsAndEnds) {
    fixtures::RecordingOptions options;
    options.seconds = 3;  // room for the steps below on a slow machine
    options.audio = false;
    const fixtures::Recording* rec = fixtures::MakeRecording(options);
    ASSERT_TRUE(rec);
    TempDir dir;
    const std::string app = dir.Path().string() + "/";
    std::memset(g_szAppDir, 0, sizeof g_szAppDir);
    std::memcpy(g_szAppDir, app.data(), app.size());

    wintest::PushDrop(win::SdlWindowId(dlg), {rec->path});
    win::PumpPending();
    ASSERT_TRUE(dlg.m_pCorePlay);
    EXPECT_EQ(dlg.m_stcTotalTime.Text(), FormatPosition(dlg.m_pCorePlay->m_nTotalSec));
    const Rect canvas = g_Canvas.WindowRect();
    ASSERT_TRUE(PumpUntil([&] { return LitCanvasPixels() > canvas.width * canvas.height / 2; }))
        << "no picture reached the canvas";
    wintest::SaveScreenshot("playing");

    const Rect snap = Center(dlg.m_btnSnapshot.WindowRect());
    wintest::PushButton(win::SdlWindowId(dlg), true, snap.x, snap.y);
    wintest::PushButton(win::SdlWindowId(dlg), false, snap.x, snap.y);
    ASSERT_TRUE(PumpUntil([] { return win::OpenBoxCount() == 1; }));
    EXPECT_EQ(win::LastOpenBoxText(), "视频截图保存成功");
    int files = 0;
    for (const auto& day : fs::directory_iterator(dir.Path()))
        for (const auto& f : fs::directory_iterator(day.path()))
            files += f.path().extension() == ".bmp";
    EXPECT_EQ(files, 1);
    wintest::PushKey(win::SdlWindowId(*win::LastOpenBox()), SDLK_RETURN);
    ASSERT_TRUE(PumpUntil([] { return win::OpenBoxCount() == 0; }));

    // Full screen while playing: the pictures are stretched over the whole screen.
    DoubleClick(dlg, canvas.x + canvas.width / 2, canvas.y + canvas.height / 2);
    ASSERT_TRUE(g_Canvas.m_bFullScreen);
    ASSERT_TRUE(PumpUntil([&] {
        // Every quarter of the screen shows picture.
        const win::Size screen = win::PrimaryScreenSize();
        const size_t w = size_t(screen.width), h = size_t(screen.height);
        const auto pixels = win::ReadWindowPixels(g_Canvas);
        size_t lit[4] = {};
        for (size_t i = 0; i < pixels.size(); ++i)
            lit[(i % w >= w / 2) + 2 * (i / w >= h / 2)] += pixels[i] != 0;
        return pixels.size() == w * h &&
               std::all_of(lit, lit + 4, [&](size_t n) { return n > w * h / 8; });
    })) << "the picture does not cover the screen";
    wintest::SaveScreenshot("playing-full-screen");
    DoubleClick(g_Canvas, 100, 100);
    EXPECT_FALSE(g_Canvas.m_bFullScreen);

    ASSERT_TRUE(PumpUntil([] { return win::LastOpenBoxText() == "播放完毕"; }));
    wintest::SaveScreenshot("end-of-recording");
    LogCapture log;
    dlg.ReleaseEngine();
    EXPECT_EQ(log.Count("WAIT_TIMEOUT\n"), 0) << log.Text();
    win::PumpPending();
    EXPECT_EQ(win::OpenBoxCount(), 0);
    EXPECT_EQ(LitCanvasPixels(), 0) << "the canvas is cleared";
}

// The window manager's close (Alt+F4) and the close button end the dialog, the engine
// closed and deleted first.
TEST_F(MainWindow, ClosingEndsTheDialogAfterTheEngine) {
    dlg.m_pCorePlay = std::make_unique<CorePlay>(dlg);
    wintest::PushCloseRequest(win::SdlWindowId(dlg));
    win::PumpPending();
    EXPECT_TRUE(dlg.HasEnded());
    EXPECT_FALSE(dlg.m_pCorePlay);

    ASSERT_TRUE(dlg.CreateModeless());
    dlg.m_pCorePlay = std::make_unique<CorePlay>(dlg);
    win::PumpPending();
    const Rect close = Center(dlg.m_btnClose.WindowRect());
    wintest::PushButton(win::SdlWindowId(dlg), true, close.x, close.y);
    wintest::PushButton(win::SdlWindowId(dlg), false, close.x, close.y);
    win::PumpPending();
    EXPECT_TRUE(dlg.HasEnded());
    EXPECT_FALSE(dlg.m_pCorePlay);
}
