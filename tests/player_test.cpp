// SPDX-License-Identifier: GPL-2.0-or-later
// The player as a person uses it, under the X display with a window manager: GTK's file
// chooser driven with xdotool inside a real main dialog, then the player program itself,
// its pictures read back from the screen. These tests type into the desktop, so they run
// alone.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>

#include "support/Desktop.h"
#include "support/DialogTesting.h"
#include "support/FrameCode.h"
#include "support/LogCapture.h"
#include "support/PlayerLayout.h"
#include "support/Sanitizers.h"
#include "ui/PictureZoom.h"

using namespace dialogtest;

// GTK's chooser, driven as a person would: it appears, the path is typed, the recording
// plays; Chinese names come through as they are.
TEST_F(Commands, OpenPlaysTheChosenRecording) {
    const fixtures::Recording* rec = ThirtySeconds();
    ASSERT_TRUE(rec);
    TempDir dir;
    const std::string chinese = Copy(*rec, dir.Path() / "录像" / "后院.264");
    std::atomic<bool> typed{false}, modal{false};
    std::atomic<desktop::Xid> owner{0}, player{0};
    std::thread user([&] {
        const std::string chooser = WaitForChooser();
        if (!chooser.empty()) {
            const desktop::Xid id = std::stoul(chooser);
            owner = desktop::TransientFor(id);
            modal = desktop::WindowState(id).modal;
            const std::string main = xdo::WaitForWindowTitled("mavlin视频播放器", getpid());
            if (!main.empty()) player = std::stoul(main);
        }
        typed = TypeIntoChooser(chinese);
    });
    dlg.OnBnClickedOpen();
    user.join();
    ASSERT_TRUE(typed) << "the chooser did not appear";
    EXPECT_TRUE(modal) << "the chooser is not modal";
    EXPECT_NE(player.load(), 0u);
    EXPECT_EQ(owner.load(), player.load()) << "the chooser does not belong to the player's window";
    EXPECT_EQ(dlg.m_strFilePath, chinese);
    ASSERT_TRUE(dlg.m_pCorePlay);
    EXPECT_EQ(dlg.m_pCorePlay->m_strFileName, chinese);
    EXPECT_TRUE(Playing());
    wintest::SaveScreenshot("opened-through-the-chooser");
}

// Cancelling leaves the path empty and the recording playing; while the chooser is up the
// player's window takes no clicks, and a worker's box appears and can be dismissed.
TEST_F(Commands, ACancelledOpenLeavesPlaybackAndTheLoopServed) {
    const fixtures::Recording* rec = TwoSeconds();
    ASSERT_TRUE(rec);
    Drop({rec->path});
    ASSERT_TRUE(Playing());
    CorePlay* const engine = dlg.m_pCorePlay.get();
    dlg.m_strFilePath = "before";
    std::atomic<bool> boxSeen{false}, cancelled{false}, clickTaken{true};
    std::thread user([&] {
        if (WaitForChooser().empty()) return;
        // The end of the recording: its box shows over the chooser and goes with OK.
        boxSeen = DismissBox("播放完毕");
        UiUntil([] { return win::OpenBoxCount() == 0; });
        UiUntil([&] {
            const Rect r = dlg.m_btnSnapshot.WindowRect();
            const int x = r.x + r.width / 2, y = r.y + r.height / 2;
            wintest::PushButton(win::SdlWindowId(dlg), true, x, y);
            wintest::PushButton(win::SdlWindowId(dlg), false, x, y);
            return true;
        });
        UiUntil([&] {  // a later turn: the click has been dispatched
            clickTaken = engine->m_bSnapshot != 0;
            return true;
        });
        cancelled = CancelChooser();
    });
    dlg.OnBnClickedOpen();
    user.join();
    EXPECT_TRUE(boxSeen) << "no end-of-recording box while the chooser was up";
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(clickTaken) << "the main window took a click under the chooser";
    EXPECT_EQ(dlg.m_strFilePath, "");
    EXPECT_EQ(dlg.m_pCorePlay.get(), engine) << "the current engine stays";
    EXPECT_EQ(engine->m_bEnd, 1) << "it went on to its end meanwhile";
}

TEST_F(Commands, ACancelledOpenKeepsTheRecordingPlaying) {
    const fixtures::Recording* rec = ThirtySeconds();
    ASSERT_TRUE(rec);
    Drop({rec->path});
    ASSERT_TRUE(Playing());
    CorePlay* const engine = dlg.m_pCorePlay.get();
    std::atomic<bool> cancelled{false};
    std::thread user([&] { cancelled = CancelChooser(); });
    dlg.OnBnClickedOpen();
    user.join();
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(dlg.m_strFilePath, "");
    EXPECT_EQ(dlg.m_pCorePlay.get(), engine);
    EXPECT_TRUE(PositionMoves());
}

namespace {

// The folder GTK's chooser dialog shows, read on the user-interface thread while the
// chooser is up; empty when no chooser dialog is there.
std::string ShownChooserFolder() {
    std::string folder;
    UiUntil([&] {
        GList* const windows = gtk_window_list_toplevels();
        for (GList* l = windows; l; l = l->next) {
            if (!GTK_IS_FILE_CHOOSER_DIALOG(l->data) ||
                !gtk_widget_get_visible(GTK_WIDGET(l->data)))
                continue;
            if (gchar* shown = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(l->data))) {
                folder = shown;
                g_free(shown);
            }
        }
        g_list_free(windows);
        return !folder.empty();
    });
    return folder;
}

}  // namespace

// The chooser opens in the folder of the recording opened last (dropped here), not on an
// empty list of recent files.
TEST_F(Commands, TheChooserOpensInTheFolderOfTheLastRecording) {
    const fixtures::Recording* rec = ThirtySeconds();
    ASSERT_TRUE(rec);
    TempDir dir;
    const std::string dropped = Copy(*rec, dir.Path() / "录像" / "前门.264");
    Drop({dropped});
    ASSERT_TRUE(dlg.m_pCorePlay);
    std::string shown;
    std::atomic<bool> cancelled{false};
    std::thread user([&] {
        if (WaitForChooser().empty()) return;
        shown = ShownChooserFolder();
        desktop::Screenshot("chooser-in-the-last-folder");
        cancelled = CancelChooser();
    });
    dlg.OnBnClickedOpen();
    user.join();
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(shown, (dir.Path() / "录像").string());
}

// A file that is no recording: the decoder's set-up says why, then the open says it failed;
// the failed engine stays.
TEST_F(Commands, OpeningAFileThatIsNoRecordingSaysSo) {
    TempDir dir;
    const std::string path = dir.File("notes.264");
    std::ofstream(path) << "these are notes, not a recording\n";
    std::atomic<bool> typed{false}, initBox{false}, failBox{false};
    std::thread user([&] {
        typed = TypeIntoChooser(path);
        initBox = DismissBox("H264_Init::5");
        failBox = DismissBox("播放失败，请重试");
    });
    dlg.OnBnClickedOpen();
    user.join();
    EXPECT_TRUE(typed);
    EXPECT_TRUE(initBox);
    EXPECT_TRUE(failBox);
    ASSERT_TRUE(dlg.m_pCorePlay);
    EXPECT_EQ(dlg.m_pCorePlay->m_strFileName, path);
}

// The player program itself ------------------------------------------------------------

namespace {

// Recordings whose pictures carry their number (read back from the screen).
const fixtures::Recording* CodedRecording(int seconds, int fps = 25) {
    fixtures::RecordingOptions options;
    options.width = 320;
    options.height = 240;
    options.fps = fps;
    options.seconds = seconds;
    options.gop = fps;  // a key frame every second
    options.frameCode = true;
    options.audio = false;
    return fixtures::MakeRecording(options);
}

using Layout = PlayerLayout;

// A 24-bit BMP file's pixels (0xRRGGBB); empty when it is none.
desktop::Image ReadBmp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    desktop::Image image;
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return image;
    const auto le32 = [&](size_t at) {
        return int32_t(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24);
    };
    const int32_t offset = le32(10), width = le32(18), height = le32(22);
    const bool topDown = height < 0;
    const int rows = topDown ? -height : height;
    const size_t stride = (size_t(width) * 3 + 3) / 4 * 4;
    if (width <= 0 || b.size() < size_t(offset) + stride * rows) return image;
    image.width = width;
    image.height = rows;
    for (int y = 0; y < rows; ++y) {
        const uint8_t* row = b.data() + offset + stride * size_t(topDown ? y : rows - 1 - y);
        for (int x = 0; x < width; ++x)
            image.pixels.push_back(uint32_t(row[3 * x + 2]) << 16 | row[3 * x + 1] << 8 |
                                   row[3 * x]);
    }
    return image;
}

// How long the player may take to end once told to: a second, and three in the sanitizer
// builds, whose teardown runs several times slower.
constexpr int kExitLimitMs = sanitizers::kAddress ? 3000 : 1000;

// The player as its own process, seen and driven through the desktop.
class Player {
    static std::vector<std::string> Command() {
        // GTK's settings stay in memory: a test display has no session bus for dconf.
        setenv("GSETTINGS_BACKEND", "memory", 0);
        if (sanitizers::kAddress) {
            // The program's GTK unloads modules whose one-time allocations then show as
            // leaks of an unknown module, which no suppression can name; the player's own
            // code is leak-checked by the tests that run it in-process.
            const char* asan = std::getenv("ASAN_OPTIONS");
            setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);
        }
        return {std::string(ZENTROP_BUILD_DIR) + "/ui/zentrop"};
    }

public:
    Player() : m_process(Command()) {}

    bool Start() {
        if (m_process.Pid() == 0) return false;
        const auto window = desktop::WaitForWindowOf(m_process.Pid(), kWaitMs);
        if (!window) return false;
        m_window = *window;
        desktop::Activate(m_window);
        const auto geometry = desktop::WindowGeometry(m_window);
        if (!geometry) return false;
        m_layout = std::make_unique<Layout>(*geometry);
        return true;
    }
    int Pid() const { return m_process.Pid(); }
    desktop::Xid Window() const { return m_window; }
    const Layout& Place() const { return *m_layout; }
    std::optional<int> WaitForExit(int limitMs) { return m_process.WaitForExit(limitMs); }

    bool Click(desktop::Point at) {
        desktop::Activate(m_window);
        return desktop::Click(at);
    }
    bool Open(const std::string& path) {
        return Click(Place().Open()) && TypeIntoChooser(path, Pid());
    }
    // The number of the picture on screen, -1 when none can be read.
    int Frame() const {
        const desktop::Image image = desktop::GrabScreen(Place().Canvas());
        if (image.Empty()) return -1;
        return FrameNumberIn([&](int x, int y) { return image.At(x, y); }, image.width,
                             image.height);
    }
    // Waits for a picture whose number satisfies ok; its number, or -1.
    int WaitForFrame(const std::function<bool(int)>& ok, int limitMs = kWaitMs) const {
        int seen = -1;
        desktop::WaitUntil(
            [&] {
                seen = Frame();
                return seen >= 0 && ok(seen);
            },
            limitMs);
        return seen >= 0 && ok(seen) ? seen : -1;
    }
    bool Moves() const {
        const int now = WaitForFrame([](int) { return true; });
        return now >= 0 && WaitForFrame([&](int f) { return f != now; }) >= 0;
    }

private:
    desktop::Process m_process;
    desktop::Xid m_window = 0;
    std::unique_ptr<Layout> m_layout;
};

// Presses OK on the box that process pid shows with that caption.
bool DismissBoxTitled(const std::string& caption, int pid) {
    const std::string id = xdo::WaitForWindowTitled(caption, pid);
    return !id.empty() && xdo::Key(id, "Return") && xdo::WaitUntilNoWindowTitled(caption, pid);
}

// The snapshots the player writes beside itself, in the day's folders.
std::vector<fs::path> SnapshotsBesidePlayer() {
    std::vector<fs::path> all;
    std::error_code ignored;
    for (const auto& day : fs::directory_iterator(std::string(ZENTROP_BUILD_DIR) + "/ui", ignored))
        if (day.is_directory())
            for (const auto& f : fs::directory_iterator(day.path(), ignored))
                if (f.path().extension() == ".bmp") all.push_back(f.path());
    return all;
}

}  // namespace

// Open through the chooser, watch, pause, continue, jump, seek, snapshot, cancel an open,
// open a file that is no recording, close with the button: everything a person does.
TEST(Player, EveryTransportCommandAsAPersonUsesIt) {
    if (sanitizers::kAddress) {
        GTEST_SKIP() << "under the sanitizers GTK's chooser in the player takes longer than the "
                        "recording lasts; the plain build runs this";
    }
    constexpr int kFps = 25;
    const fixtures::Recording* rec = CodedRecording(120, kFps);  // outlasts a slow run
    ASSERT_TRUE(rec);
    ASSERT_TRUE(desktop::WindowManagerRunning()) << "the test needs a window manager";
    Player player;
    ASSERT_TRUE(player.Start());
    const Layout& at = player.Place();

    ASSERT_TRUE(player.Open(rec->path)) << "the chooser did not take the path";
    ASSERT_GE(player.WaitForFrame([](int) { return true; }), 0) << "no picture on screen";
    EXPECT_TRUE(player.Moves()) << "the pictures do not change";
    desktop::Screenshot("player-playing");

    // Pause holds the picture; continue (in the same place) goes on.
    ASSERT_TRUE(player.Click(at.Pause()));
    const int held = player.WaitForFrame([](int) { return true; });
    EXPECT_EQ(player.WaitForFrame([&](int f) { return f != held; }, 1500), -1)
        << "the picture changed while paused";
    ASSERT_TRUE(player.Click(at.Pause()));
    EXPECT_TRUE(player.Moves()) << "continue did not go on";

    // Ten seconds forward and back: the picture and the position label follow.
    const int before = player.WaitForFrame([](int) { return true; });
    const desktop::Image labelBefore = desktop::GrabScreen(at.CurTime());
    ASSERT_TRUE(player.Click(at.Forward()));
    const int ahead = player.WaitForFrame([&](int f) { return f >= before + 8 * kFps; });
    EXPECT_GE(ahead, 0) << "forward did not jump";
    EXPECT_NE(desktop::GrabScreen(at.CurTime()).pixels, labelBefore.pixels);
    ASSERT_TRUE(player.Click(at.Backward()));
    EXPECT_GE(player.WaitForFrame([&](int f) { return f <= ahead - 8 * kFps; }), 0)
        << "back did not jump";

    // The slider: let go at 40 s of 120.
    const desktop::Geometry s = at.Slider();
    const int track = s.width - 10;
    const desktop::Point to{s.x + 5 + track * 40 / 120, s.y + s.height / 2};
    ASSERT_TRUE(desktop::Drag({s.x + 5 + track / 10, to.y}, to));
    EXPECT_GE(player.WaitForFrame([&](int f) { return f >= 39 * kFps && f <= 43 * kFps; }), 0)
        << "the seek did not land at 40 s";

    // A snapshot is the picture FFmpeg decodes for its number.
    const auto earlier = SnapshotsBesidePlayer();
    ASSERT_TRUE(player.Click(at.Snapshot()));
    EXPECT_TRUE(DismissBoxTitled("提示", player.Pid())) << "no snapshot box";
    auto snapshots = SnapshotsBesidePlayer();
    std::erase_if(snapshots, [&](const fs::path& p) {
        return std::find(earlier.begin(), earlier.end(), p) != earlier.end();
    });
    ASSERT_EQ(snapshots.size(), 1u);
    const desktop::Image shot = ReadBmp(snapshots.front().string());
    fs::remove(snapshots.front());
    ASSERT_EQ(shot.width, rec->width);
    const int number =
        FrameNumberIn([&](int x, int y) { return shot.At(x, y); }, shot.width, shot.height);
    const auto decoded = fixtures::DecodeVideoToBgr(rec->h264Path, rec->width, rec->height);
    ASSERT_TRUE(decoded);
    ASSERT_GE(number, 0);
    ASSERT_LT(size_t(number), decoded->size());
    int64_t difference = 0;
    const std::vector<uint8_t>& ref = (*decoded)[size_t(number)];
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x) {
            const uint32_t p = shot.At(x, y);
            const uint8_t* q = &ref[(size_t(y) * shot.width + x) * 3];
            difference += std::abs(int(p & 0xFF) - q[0]) + std::abs(int(p >> 8 & 0xFF) - q[1]) +
                          std::abs(int(p >> 16) - q[2]);
        }
    EXPECT_LT(double(difference) / (shot.width * shot.height * 3), 4.0)
        << "the snapshot is not picture " << number;

    // A cancelled open leaves the recording playing.
    ASSERT_TRUE(player.Click(at.Open()));
    EXPECT_TRUE(CancelChooser(player.Pid()));
    EXPECT_TRUE(player.Moves()) << "playback stopped with the cancelled open";

    // A file that is no recording: the decoder's set-up and then the open say so.
    TempDir dir;
    const std::string notes = dir.File("notes.264");
    std::ofstream(notes) << "these are notes, not a recording\n";
    ASSERT_TRUE(player.Open(notes));
    EXPECT_TRUE(DismissBoxTitled("错误", player.Pid())) << "no box from the decoder's set-up";
    EXPECT_TRUE(DismissBoxTitled("提示", player.Pid())) << "no box saying the open failed";

    // The close button ends the process within a second.
    ASSERT_TRUE(player.Click(at.Close()));
    EXPECT_EQ(player.WaitForExit(kExitLimitMs), std::optional<int>(0));
}

TEST(Player, AltF4EndsThePlayingProcessWithinASecond) {
    const fixtures::Recording* rec = CodedRecording(120);
    ASSERT_TRUE(rec);
    Player player;
    ASSERT_TRUE(player.Start());
    ASSERT_TRUE(player.Open(rec->path));
    ASSERT_TRUE(player.Moves());
    desktop::Activate(player.Window());
    ASSERT_TRUE(desktop::AltF4());
    EXPECT_EQ(player.WaitForExit(kExitLimitMs), std::optional<int>(0));
}

// A logout's hangup, kill and an interrupt end the player as its close button does, in
// whatever state it is: playing, paused, with a box up or the chooser open.
TEST(Player, EndingSignalsEndItWithinASecondInEveryState) {
    const fixtures::Recording* rec = CodedRecording(120);
    ASSERT_TRUE(rec);
    struct Case {
        const char* state;
        int signal;
        std::function<bool(Player&)> reach;  // brings the playing player into the state
    };
    const auto playing = [](Player&) { return true; };
    const auto paused = [](Player& p) { return p.Click(p.Place().Pause()); };
    const auto boxUp = [](Player& p) {
        return p.Click(p.Place().Snapshot()) && !xdo::WaitForWindowTitled("提示", p.Pid()).empty();
    };
    const auto chooserOpen = [](Player& p) {
        return p.Click(p.Place().Open()) && !WaitForChooser(p.Pid()).empty();
    };
    const Case cases[] = {
        {"playing", SIGTERM, playing},
        {"playing", SIGHUP, playing},
        {"paused", SIGINT, paused},
        {"a box up", SIGTERM, boxUp},
        {"a box up", SIGHUP, boxUp},
        {"the chooser open", SIGTERM, chooserOpen},
        {"the chooser open", SIGINT, chooserOpen},
    };
    const auto earlier = SnapshotsBesidePlayer();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.state) + ", " + strsignal(c.signal));
        Player player;
        ASSERT_TRUE(player.Start());
        ASSERT_TRUE(player.Open(rec->path));
        ASSERT_TRUE(player.Moves());
        ASSERT_TRUE(c.reach(player));
        ASSERT_EQ(kill(player.Pid(), c.signal), 0);
        EXPECT_EQ(player.WaitForExit(kExitLimitMs), std::optional<int>(0));
    }
    for (const fs::path& shot : SnapshotsBesidePlayer())
        if (std::find(earlier.begin(), earlier.end(), shot) == earlier.end()) fs::remove(shot);
}

namespace {

// The recorded time that passes on screen per second of wall time, over about two seconds.
double PaceOnScreen(Player& player, int fps) {
    const int64_t t0 = platform::MonotonicMs();
    const int f0 = player.WaitForFrame([](int) { return true; });
    platform::SleepMs(2000);  // the span measured, not a wait for a condition
    const int f1 = player.WaitForFrame([](int) { return true; });
    const int64_t t1 = platform::MonotonicMs();
    if (f0 < 0 || f1 < 0) return 0;
    return (double(f1 - f0) / fps) / (double(t1 - t0) / 1000.0);
}

void CheckPaces(int fps, int highestStep) {
    const fixtures::Recording* rec = CodedRecording(120, fps);
    ASSERT_TRUE(rec);
    Player player;
    ASSERT_TRUE(player.Start());
    ASSERT_TRUE(player.Open(rec->path));
    ASSERT_TRUE(player.Moves());
    for (int step = 1; step <= highestStep; ++step) {
        if (step > 1) {
            ASSERT_TRUE(player.Click(player.Place().Faster()));
        }
        const double pace = PaceOnScreen(player, fps);
        std::printf("speed %d at %d fps: %.3f\n", step, fps, pace);
        // The grabs themselves take time: a generous band around the step.
        EXPECT_NEAR(pace, step, 0.12 * step) << "speed " << step << " at " << fps << " fps";
    }
}

}  // namespace

// Five times needs more than one picture per 10 ms tick at 25 and 30 fps: only the latest
// due picture may be shown, and the position must keep the pace all the same.
TEST(Player, EverySpeedStepPacesThePicturesOnScreenAt25Fps) {
    CheckPaces(25, 5);
}

TEST(Player, EverySpeedStepPacesThePicturesOnScreenAt30Fps) {
    CheckPaces(30, 5);
}

// Looking closely --------------------------------------------------------------------------

namespace {

// How far the canvas's pixels are from FFmpeg's picture reference (w x h, bgr24) with the
// zoom's part of it scaled by nearest pixel: the largest difference of a channel, over the
// canvas pixels whose source pixel has the same colour as its neighbours (so that a
// rounding at a bar's edge counts for nothing). The info line's top-left corner and the
// overview's bottom-right one are left out.
int ZoomedDifference(const desktop::Image& shown, const std::vector<uint8_t>& reference, int w,
                     int h, platform::Rect part) {
    if (part.Empty()) part = {0, 0, w, h};
    const auto source = [&](int x, int y) {
        const uint8_t* q = &reference[(size_t(y) * w + x) * 3];
        return uint32_t(q[2]) << 16 | q[1] << 8 | q[0];
    };
    int most = 0;
    constexpr int kInfoRows = 40, kOverviewWidth = 180, kOverviewHeight = 150;
    for (int ty = kInfoRows; ty < shown.height; ty += 7) {
        const int sy = part.y + int((2 * int64_t(ty) + 1) * part.height / (2 * shown.height));
        for (int tx = 3; tx < shown.width; tx += 7) {
            if (tx > shown.width - kOverviewWidth && ty > shown.height - kOverviewHeight) continue;
            const int sx = part.x + int((2 * int64_t(tx) + 1) * part.width / (2 * shown.width));
            const uint32_t want = source(sx, sy);
            bool plain = true;
            for (const auto& [dx, dy] : {std::pair{-1, 0}, {1, 0}, {0, -1}, {0, 1}}) {
                const int nx = std::clamp(sx + dx, 0, w - 1), ny = std::clamp(sy + dy, 0, h - 1);
                plain = plain && source(nx, ny) == want;
            }
            if (!plain) continue;
            const uint32_t got = shown.At(tx, ty);
            for (int shift : {0, 8, 16})
                most =
                    std::max(most, std::abs(int(got >> shift & 0xFF) - int(want >> shift & 0xFF)));
        }
    }
    return most;
}

}  // namespace

// The keys, the wheel's zoom about the pointer, panning, the overview and the picture's
// menu, with the real keyboard and mouse on the player program.
TEST(Player, KeysStepZoomAndThePictureMenuAsAPersonUsesThem) {
    if (sanitizers::kAddress) {
        GTEST_SKIP() << "under the sanitizers GTK's chooser in the player takes longer than the "
                        "recording lasts; the plain build runs this";
    }
    constexpr int kFps = 25;
    const fixtures::Recording* rec = CodedRecording(60, kFps);
    ASSERT_TRUE(rec);
    const auto decoded = fixtures::DecodeVideoToBgr(rec->h264Path, rec->width, rec->height);
    ASSERT_TRUE(decoded);
    const int last = int(decoded->size()) - 1;
    ASSERT_TRUE(desktop::WindowManagerRunning()) << "the test needs a window manager";
    Player player;
    ASSERT_TRUE(player.Start());
    const Layout& at = player.Place();
    const desktop::Geometry canvas = at.Canvas();
    const auto key = [&](const std::string& k) {
        desktop::Activate(player.Window());
        return desktop::Key(k);
    };

    // Ctrl+O opens the chooser.
    ASSERT_TRUE(key("ctrl+o"));
    ASSERT_TRUE(TypeIntoChooser(rec->path, player.Pid())) << "Ctrl+O did not open the chooser";
    ASSERT_GE(player.WaitForFrame([](int f) { return f >= 10; }), 0) << "no picture on screen";

    // Space pauses: the picture holds. The steps, one picture each, across a key picture.
    ASSERT_TRUE(key("space"));
    int n = player.WaitForFrame([](int) { return true; });
    EXPECT_EQ(player.WaitForFrame([&](int f) { return f != n; }, 1000), -1) << "not paused";
    struct Press {
        const char* keys;
        std::function<int(int)> expected;  // from the picture before
    };
    const Press presses[] = {
        {"period", [](int f) { return f + 1; }},
        {"comma", [](int f) { return f - 1; }},
        {"Home", [](int) { return 0; }},
        {"comma", [](int) { return 0; }},
        {"shift+Right", [](int f) { return f + kFps; }},  // exactly a second on
        {"comma", [](int f) { return f - 1; }},           // 24, across the key picture 25
        {"period", [](int f) { return f + 1; }},
        {"period", [](int f) { return f + 1; }},
        {"shift+Left", [](int f) { return f - kFps; }},
        {"End", [last](int) { return last; }},
        {"period", [last](int) { return last; }},
        {"comma", [](int f) { return f - 1; }},
    };
    n = player.WaitForFrame([](int) { return true; });
    for (const Press& p : presses) {
        SCOPED_TRACE(p.keys);
        const int want = p.expected(n);
        ASSERT_TRUE(key(p.keys));
        const int got = player.WaitForFrame([&](int f) { return f == want; }, 3000);
        EXPECT_EQ(got, want) << "after " << n << " the screen shows " << player.Frame();
        n = player.Frame();
    }
    // Held down, the step key steps on and never runs ahead of what it shows.
    ASSERT_TRUE(key("Home"));
    ASSERT_EQ(player.WaitForFrame([](int f) { return f == 0; }, 3000), 0);
    desktop::Activate(player.Window());
    desktop::Xdotool({"keydown", "period"});
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    desktop::Xdotool({"keyup", "period"});
    const int held = player.WaitForFrame([](int) { return true; });
    EXPECT_GT(held, 5) << "auto-repeat did not step";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(player.Frame(), held) << "steps went on after the key was let go";

    // The wheel zooms about the pointer: two clicks 2x, two more 4x, exactly the picture's
    // pixels, nearest, around the point under the pointer; on the last picture, whose
    // number has bars of both kinds.
    ASSERT_TRUE(key("End"));
    ASSERT_EQ(player.WaitForFrame([&](int f) { return f == last; }, 3000), last);
    const std::vector<uint8_t>& picture = (*decoded)[size_t(last)];
    const desktop::Point point{canvas.x + canvas.width * 3 / 10, canvas.y + canvas.height * 6 / 10};
    PictureZoom zoom;
    zoom.SetPicture(rec->width, rec->height);
    desktop::MouseMove(point);
    for (const int level : {2, 4}) {
        SCOPED_TRACE("level " + std::to_string(level));
        while (zoom.Level() < level) {
            desktop::Xdotool({"click", "4"});
            zoom.ZoomAt(point.x - canvas.x, point.y - canvas.y, canvas.width, canvas.height, 1);
        }
        desktop::WaitUntil(
            [&] {
                return ZoomedDifference(desktop::GrabScreen(canvas), picture, rec->width,
                                        rec->height, zoom.Part()) <= 8;
            },
            3000);
        const desktop::Image shown = desktop::GrabScreen(canvas);
        desktop::Screenshot("zoomed-" + std::to_string(level));
        EXPECT_LE(ZoomedDifference(shown, picture, rec->width, rec->height, zoom.Part()), 8);
    }
    // Dragging pans, and stops at the picture's edge.
    for (int drag = 0; drag < 3; ++drag) {
        // Apart by more than a double-click's time, which would go full screen.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        ASSERT_TRUE(desktop::Drag({canvas.x + 50, canvas.y + 50},
                                  {canvas.x + canvas.width - 10, canvas.y + canvas.height - 10}));
    }
    zoom.PanBy(100000, 100000, canvas.width, canvas.height);
    desktop::Screenshot("zoomed-panned");
    EXPECT_TRUE(desktop::WaitUntil(
        [&] {
            return ZoomedDifference(desktop::GrabScreen(canvas), picture, rec->width, rec->height,
                                    zoom.Part()) <= 8;
        },
        3000))
        << "the pan did not stop at the top-left corner";
    // Full screen and back keep the zoom.
    ASSERT_TRUE(key("f"));
    const desktop::Geometry screen{0, 0, 1920, 1080};
    EXPECT_TRUE(desktop::WaitUntil(
        [&] {
            return ZoomedDifference(desktop::GrabScreen(screen), picture, rec->width, rec->height,
                                    zoom.Part()) <= 8;
        },
        3000))
        << "full screen lost the zoom";
    desktop::Screenshot("zoomed-full-screen");
    ASSERT_TRUE(key("Escape"));
    // Back in the window the canvas takes the client area less its margins.
    const desktop::Geometry back{at.g.x + 5, at.g.y + 5, at.g.width - 10, at.g.height - 105};
    EXPECT_TRUE(desktop::WaitUntil(
        [&] {
            return ZoomedDifference(desktop::GrabScreen(back), picture, rec->width, rec->height,
                                    zoom.Part()) <= 8;
        },
        3000))
        << "leaving full screen lost the zoom";
    const auto frameBack = [&] {
        const desktop::Image image = desktop::GrabScreen(back);
        return FrameNumberIn([&](int x, int y) { return image.At(x, y); }, image.width,
                             image.height);
    };
    // 0 resets: the whole picture again.
    ASSERT_TRUE(key("0"));
    EXPECT_TRUE(desktop::WaitUntil([&] { return frameBack() == last; }, 3000));

    // The picture's menu: its entries by the keyboard; 重置缩放 after a zoom.
    desktop::MouseMove({back.x + back.width / 2, back.y + back.height / 2});
    desktop::Xdotool({"click", "4"});
    desktop::Xdotool({"click", "4"});
    EXPECT_TRUE(desktop::WaitUntil([&] { return frameBack() != last; }, 3000)) << "no zoom";
    desktop::Xdotool({"click", "3"});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    desktop::Screenshot("picture-menu");
    ASSERT_TRUE(desktop::Key("Down"));
    ASSERT_TRUE(desktop::Key("Down"));
    ASSERT_TRUE(desktop::Key("Return"));
    EXPECT_TRUE(desktop::WaitUntil([&] { return frameBack() == last; }, 3000))
        << "重置缩放 did not reset";

    // Space continues: the pictures move again.
    ASSERT_TRUE(key("Home"));
    ASSERT_TRUE(key("space"));
    EXPECT_TRUE(player.Moves());
    ASSERT_TRUE(player.Click(at.Close()));
    EXPECT_EQ(player.WaitForExit(kExitLimitMs), std::optional<int>(0));
}
