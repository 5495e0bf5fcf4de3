// SPDX-License-Identifier: GPL-2.0-or-later
// Faults from outside while the main dialog plays: the recording deleted, cut short or
// overwritten under the player, no sound device or the device going away, a box up when
// the window is closed, and the display going away under the player program. Each ends in
// a message or a clean stop within a bound, never in a hang or a crash.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <thread>

#include "support/Desktop.h"
#include "support/DialogTesting.h"
#include "support/LogCapture.h"
#include "support/Sanitizers.h"
#include "support/ScopedEnv.h"
#include "support/SoundPipe.h"

using namespace dialogtest;

namespace {

constexpr const char* kEndText = "播放完毕";

class Faults : public Commands {
protected:
    // The end-of-recording box comes up; OK takes it down.
    bool EndsWithItsBox() {
        if (!PumpUntil([] { return win::LastOpenBoxText() == kEndText; })) return false;
        wintest::PushKey(win::SdlWindowId(*win::LastOpenBox()), SDLK_RETURN);
        return PumpUntil([] { return win::OpenBoxCount() == 0; });
    }
    void Fastest() {
        for (int i = 0; i < 4; ++i) dlg.OnBnClickedFaster();
    }
};

void Overwrite(const std::string& path, const std::vector<char>& bytes) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.write(bytes.data(), std::streamsize(bytes.size()));
}

std::vector<char> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

// The file changes under the reader a second into playback: it plays what it can read and
// ends with the end-of-recording box; closing afterwards returns.
TEST_F(Faults, ARecordingChangedWhilePlayingEndsWithTheEndBox) {
    const fixtures::Recording* rec = ThirtySeconds();
    const fixtures::Recording* other = TwoSeconds();
    ASSERT_TRUE(rec && other);
    const uintmax_t size = fs::file_size(rec->path);
    const struct {
        const char* name;
        std::function<void(const std::string&)> fault;
    } cases[] = {
        {"deleted", [](const std::string& path) { fs::remove(path); }},
        {"cut to half", [&](const std::string& path) { fs::resize_file(path, size / 2); }},
        {"cut inside the header", [](const std::string& path) { fs::resize_file(path, 20); }},
        {"overwritten by another recording",
         [&](const std::string& path) { Overwrite(path, ReadBytes(other->path)); }},
        {"overwritten by noise",
         [&](const std::string& path) {
             std::mt19937 random(11);
             std::vector<char> noise(size);
             for (char& c : noise) c = char(random());
             Overwrite(path, noise);
         }},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Copy(*rec, dir.Path() / "playing.264");
        Drop({path});
        ASSERT_TRUE(Playing());
        c.fault(path);
        Fastest();
        EXPECT_TRUE(EndsWithItsBox());
        dlg.ReleaseEngine();
        EXPECT_FALSE(dlg.m_pCorePlay);
    }
}

// Without a sound device the pictures play on to the end, silently.
TEST_F(Faults, WithoutASoundDeviceThePicturesPlayToTheEnd) {
    setenv("SDL_AUDIODRIVER", "zentrop-no-such-driver", 1);
    const fixtures::Recording* rec = TwoSeconds();
    ASSERT_TRUE(rec && !rec->aacPath.empty());
    Drop({rec->path});
    EXPECT_TRUE(Playing());
    EXPECT_TRUE(EndsWithItsBox());
    dlg.ReleaseEngine();
}

namespace {

// Twenty seconds of 160 x 120 pictures at 25 fps with their sound.
const fixtures::Recording* TwentySecondsWithSound() {
    fixtures::RecordingOptions options;
    options.width = 160;
    options.height = 120;
    options.seconds = 20;
    return fixtures::MakeRecording(options);
}

int ShownSecond(const std::string& label) {
    int h = 0, m = 0, s = 0;
    return std::sscanf(label.c_str(), "%d:%d:%d", &h, &m, &s) == 3 ? h * 3600 + m * 60 + s : -1;
}

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// How long closing may take: well under the engine's bound of a second on one thread,
// three in the sanitizer builds, whose teardown runs several times slower.
constexpr int64_t kCloseLimitMs = sanitizers::kAddress ? 3000 : 1000;

}  // namespace

class FaultsSoundLost : public Faults {
protected:
    // The sound flows into the pipe: a quarter second of it beyond what came before.
    bool SoundFlows(const SoundPipe& pipe) {
        const uint64_t before = pipe.SoundBytes();
        return PumpUntil([&] { return pipe.SoundBytes() > before + 8000; });
    }
    bool LossSaid(int times) {
        return PumpUntil([&] { return log.Count(kLostLine) >= times; }) &&
               log.Count(kLostLine) == times;
    }
    // Wall milliseconds the position label takes to move `seconds` on, from one of its
    // changes to another; -1 when it stops.
    int64_t MsForSeconds(int seconds) {
        if (!PositionMoves()) return -1;
        const int64_t start = platform::MonotonicMs();
        const int from = ShownSecond(dlg.m_stcCurTime.Text());
        if (!PumpUntil([&] { return ShownSecond(dlg.m_stcCurTime.Text()) >= from + seconds; }))
            return -1;
        return platform::MonotonicMs() - start;
    }

    static constexpr const char* kLostLine = "sound device lost\n";
    LogCapture log;
};

// The sound device goes away while a recording plays (SDL's disk driver plays into a pipe
// whose reader hangs up, so its next write fails). One line says so; the pictures play on at
// their pace on the system clock, without a busy thread; pause, continue and a jump work as
// ever; the next recording finds the device again; closing the window with the device gone
// ends every thread within the bound.
TEST_F(FaultsSoundLost, ThePicturesPlayOnAndTheNextRecordingHasSoundAgain) {
    const fixtures::Recording* rec = TwentySecondsWithSound();
    ASSERT_TRUE(rec && !rec->aacPath.empty());
    TempDir dir;
    const std::string device = dir.File("device");
    auto pipe = std::make_unique<SoundPipe>(device);
    ASSERT_TRUE(pipe->Listening());
    const ScopedEnv driver("SDL_AUDIODRIVER", "disk");
    const ScopedEnv file("SDL_DISKAUDIOFILE", device);

    Drop({rec->path});
    ASSERT_TRUE(Playing());
    ASSERT_TRUE(SoundFlows(*pipe));
    pipe->HangUp();
    ASSERT_TRUE(LossSaid(1)) << log.Text();

    const double cpuBefore = CpuSeconds();
    const int64_t ms = MsForSeconds(3);
    const double cpuShare = (CpuSeconds() - cpuBefore) * 1000 / double(std::max<int64_t>(ms, 1));
    std::printf("after the loss: 3 s shown in %lld ms, cpu %.0f %%\n", static_cast<long long>(ms),
                cpuShare * 100);
    EXPECT_NEAR(double(ms), 3000, 400) << "three recorded seconds on the system clock";
    // A thread spinning on the lost device would take a whole core.
    EXPECT_LT(cpuShare, 0.6);

    dlg.OnBnClickedPause();
    win::PumpPending();
    dlg.OnBnClickedContinue();
    EXPECT_TRUE(PositionMoves());
    const int beforeJump = ShownSecond(dlg.m_stcCurTime.Text());
    dlg.OnBnClickedForward();
    EXPECT_TRUE(PumpUntil([&] { return ShownSecond(dlg.m_stcCurTime.Text()) >= beforeJump + 9; }));
    EXPECT_TRUE(PositionMoves());

    // Plugged in again: the next recording plays with sound, until that goes too.
    pipe = std::make_unique<SoundPipe>(device);
    Drop({rec->path});
    ASSERT_TRUE(Playing());
    EXPECT_TRUE(SoundFlows(*pipe));
    EXPECT_EQ(log.Count(kLostLine), 1);
    pipe->HangUp();
    EXPECT_TRUE(LossSaid(2)) << log.Text();
    EXPECT_TRUE(PositionMoves());

    const int64_t closeStart = platform::MonotonicMs();
    dlg.OnBnClickedClose();
    const int64_t closeMs = platform::MonotonicMs() - closeStart;
    std::printf("closed in %lld ms\n", static_cast<long long>(closeMs));
    EXPECT_LT(closeMs, kCloseLimitMs);
    EXPECT_FALSE(dlg.m_pCorePlay);
    EXPECT_TRUE(dlg.HasEnded());
    EXPECT_EQ(log.Count("WAIT_TIMEOUT\n"), 0) << log.Text();
    EXPECT_EQ(log.Count("audio quit\n"), 2) << log.Text();
}

// Closing the window while a worker's box is up takes the box down with the engine.
class FaultsClosing : public Faults {
protected:
    void CloseWith(const std::string& box) {
        const fixtures::Recording* rec = TwoSeconds();
        ASSERT_TRUE(rec);
        Drop({rec->path});
        if (box != kEndText) dlg.OnBnClickedSnapshot();
        ASSERT_TRUE(PumpUntil([&] { return win::LastOpenBoxText() == box; }));
        dlg.OnBnClickedClose();
        EXPECT_FALSE(dlg.m_pCorePlay);
        EXPECT_TRUE(dlg.HasEnded());
        EXPECT_TRUE(PumpUntil([] { return win::OpenBoxCount() == 0; }));
    }
};

TEST_F(FaultsClosing, WithTheSnapshotBoxUp) {
    CloseWith("视频截图保存成功");
}

TEST_F(FaultsClosing, WithTheEndBoxUp) {
    CloseWith(kEndText);
}

// The X server of a playing player goes away: the player ends with a status of its own (a
// message, not a signal) within the bound.
TEST(FaultsDisplay, ThePlayerEndsWhenItsDisplayGoesAway) {
    const std::string player = std::string(ZENTROP_BUILD_DIR) + "/ui/zentrop";
    ASSERT_TRUE(fs::exists(player));
    int number = 311;  // a display of its own, away from the ones people and CI use
    while (fs::exists("/tmp/.X11-unix/X" + std::to_string(number))) ++number;
    const std::string display = ":" + std::to_string(number);
    desktop::Process xvfb({"Xvfb", display, "-screen", "0", "1280x720x24", "-nolisten", "tcp"});
    ASSERT_NE(xvfb.Pid(), 0);
    // Up once it answers a client: its socket may exist before it serves connections.
    ASSERT_TRUE(desktop::WaitUntil(
        [&] {
            return desktop::Run({"xdpyinfo", "-display", display}, desktop::Stderr::Drop).status ==
                   0;
        },
        20000));

    desktop::Output out;
    // The kill after a minute turns a hang into a failure instead of a stuck test.
    std::thread run([&] {
        out = desktop::Run({"timeout", "-s", "KILL", "60", "env", "DISPLAY=" + display,
                            "SDL_AUDIODRIVER=dummy", "ASAN_OPTIONS=detect_leaks=0", player});
    });
    // Its window is up on the private display (found by the Latin part of its title).
    const bool shown = desktop::WaitUntil(
        [&] {
            return !desktop::Run({"env", "DISPLAY=" + display, "xdotool", "search", "--onlyvisible",
                                  "--name", "mavlin"},
                                 desktop::Stderr::Drop)
                        .text.empty();
        },
        20000);
    kill(xvfb.Pid(), SIGTERM);  // the server goes, as at a shutdown, and tidies its socket
    run.join();
    EXPECT_TRUE(shown) << out.text;
    EXPECT_GT(out.status, 0) << "ended by a signal or a hang\n" << out.text;
    EXPECT_NE(out.status, 137) << "hung until killed\n" << out.text;
    EXPECT_EQ(out.text.find("Sanitizer"), std::string::npos) << out.text;
    EXPECT_EQ(out.text.find("runtime error"), std::string::npos) << out.text;
}
