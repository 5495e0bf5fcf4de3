// SPDX-License-Identifier: GPL-2.0-or-later
// A folder of recordings played as one in the real main window: continuous play without
// the end's box and with the next picture on time, next and previous recording, going to
// a time of day (inside, in a gap, outside), drops of folders and of several files, a
// single file that keeps its end, and the tool tips and title that tell where one is.

#include <SDL.h>

#include <mutex>

#include "support/DialogTesting.h"
#include "support/FrameCode.h"
#include "support/HeardSound.h"
#include "support/LogCapture.h"

namespace {

using namespace dialogtest;

// Recordings whose pictures carry their number, a key picture every gop pictures.
const fixtures::Recording* Numbered(double seconds, bool audio, int gop = 25) {
    fixtures::RecordingOptions options;
    options.width = 160;
    options.height = 120;
    options.seconds = seconds;
    options.frameCode = true;
    options.audio = audio;
    options.gop = gop;
    return fixtures::MakeRecording(options);
}

// When each picture number first reached the screen, in the canvas.
class ScreenNumbers {
public:
    ScreenNumbers() {
        win::SetPresentObserver([this](win::Window&, const win::PixelReader& at) {
            const Rect c = g_Canvas.WindowRect();
            const int n = FrameNumberIn([&](int x, int y) { return at(c.x + x, c.y + y); }, c.width,
                                        c.height);
            std::lock_guard lock(m_mutex);
            if (n >= 0 && (m_seen.empty() || m_seen.back().number != n))
                m_seen.push_back({platform::MonotonicMs(), n});
        });
    }
    ~ScreenNumbers() { win::SetPresentObserver({}); }
    struct Seen {
        int64_t ms;
        int number;
    };
    std::vector<Seen> Pictures() {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }

private:
    std::mutex m_mutex;
    std::vector<Seen> m_seen;
};

class PlaySet : public Commands {
protected:
    bool PlaysIndex(size_t index) {
        return PumpUntil([&] {
            return dlg.SetIndex() == index && dlg.m_pCorePlay &&
                   dlg.Set().recordings.size() > index &&
                   dlg.m_pCorePlay->m_strFileName == dlg.Set().recordings[index].path &&
                   dlg.m_pCorePlay->m_Timer != 0;
        });
    }
    // Presses OK on the box saying text while this thread turns the loop.
    bool Dismiss(const std::string& text) {
        std::atomic<int> result{-1};
        std::string shown;
        std::thread user([&] {
            const bool dismissed = DismissBox(text);
            if (!dismissed) UiUntil([&] { return (shown = win::LastOpenBoxText()), true; });
            result = dismissed ? 1 : 0;
        });
        PumpUntil([&] { return result >= 0; });
        user.join();
        EXPECT_EQ(shown, "") << "the box says something else";
        return result == 1;
    }
    // Ctrl+G, then a person types text into the box (nothing: only keys) and presses keys;
    // true once the box has gone.
    bool AnswerGoToTime(const char* text, const std::string& keys) {
        std::atomic<int> answered{-1};
        std::thread person([&] {
            const std::string id = xdo::WaitForWindowTitled("转到时间", getpid());
            bool done = false;
            for (int i = 0; i < 5 && !id.empty() && !done; ++i) {
                // The box opens with the time on screen selected: typing replaces it.
                done = xdo::Key(id, "ctrl+a") && (!text || xdo::Type(id, text)) &&
                       xdo::Key(id, keys) &&
                       xdo::WaitUntilNoWindowTitled("转到时间", getpid(), 3000);
            }
            answered = done ? 1 : 0;
        });
        wintest::PushKeyWithCtrl(win::SdlWindowId(dlg), SDLK_g);
        win::PumpPending();
        PumpUntil([&] { return answered >= 0; });
        person.join();
        return answered == 1;
    }
    std::string TotalTip() { return dlg.m_ToolTip.ToolText(dlg.m_stcTotalTime); }
    std::string TimeOfDayTip() { return dlg.m_ToolTip.ToolText(dlg.m_stcCurTime); }
};

// The picture interval of the recordings, and how late a hand-over's first picture may
// be beyond it here (the bench measures the figure itself: bench/playset_bench).
constexpr int64_t kPictureMs = 40;
constexpr int64_t kHandOverSlackMs = 200;

TEST_F(PlaySet, FolderPlaysThroughWithoutABoxAndTheNextPictureOnTime) {
    const fixtures::Recording* rec = Numbered(2, true);
    ASSERT_TRUE(rec);
    TempDir dir;
    const fs::path card = dir.Path() / "card";
    // Three consecutive recordings in the hour-folder layout, junk, and a loop of links.
    for (const char* name : {"30.00.264", "30.02.264", "30.04.264"})
        Copy(*rec, card / "2024-05-01/12" / name);
    std::ofstream(card / "2024-05-01/index.dat") << "camera index";
    fs::create_directory_symlink("..", card / "2024-05-01/12/up");

    ScreenNumbers screen;
    Drop({card.string()});
    ASSERT_TRUE(PlaysIndex(0));
    bool boxTooEarly = false;
    ASSERT_TRUE(PumpUntil([&] {
        if (!win::LastOpenBoxText().empty() && dlg.SetIndex() < 2) boxTooEarly = true;
        return win::LastOpenBoxText() == "播放完毕";
    })) << "the end of the set shows the box as a single recording's end does";
    EXPECT_FALSE(boxTooEarly);
    EXPECT_EQ(dlg.SetIndex(), 2u);
    EXPECT_EQ(dlg.Set().recordings.size(), 3u);
    ASSERT_EQ(dlg.Set().skipped.size(), 1u);
    EXPECT_NE(TotalTip().find("第 3 / 3 个录像"), std::string::npos) << TotalTip();
    EXPECT_NE(TotalTip().find("2024-05-01 12:30:00 至 2024-05-01 12:30:0"), std::string::npos)
        << TotalTip();
    EXPECT_NE(TotalTip().find("跳过 1 个非录像文件: index.dat"), std::string::npos) << TotalTip();
    ASSERT_TRUE(Dismiss("播放完毕"));

    // Each file's pictures count up from 0: a hand-over is a step back to a small number.
    const std::vector<ScreenNumbers::Seen> seen = screen.Pictures();
    int handOvers = 0;
    for (size_t i = 1; i < seen.size(); ++i) {
        if (seen[i].number >= seen[i - 1].number) continue;
        ++handOvers;
        const int64_t late = seen[i].ms - seen[i - 1].ms - kPictureMs;
        std::printf("hand-over %d: picture %d -> %d, %lld ms after the last picture's %lld\n",
                    handOvers, seen[i - 1].number, seen[i].number,
                    static_cast<long long>(seen[i].ms - seen[i - 1].ms),
                    static_cast<long long>(kPictureMs));
        // Its first pictures (a loaded machine may pass over one that came late).
        EXPECT_LE(seen[i].number, 2) << "the next recording starts at its first picture";
        EXPECT_LE(late, kHandOverSlackMs);
    }
    EXPECT_EQ(handOvers, 2);
}

// The sound across the hand-overs of a set of three recordings of a steady tone: heard
// without a break beyond the silence each recording begins with (its encoder's lead-in, as
// FFmpeg decodes it) and one sound frame. Heard through SDL's disk driver (every chunk the
// device played, silence where it had nothing) and through a sound server's sink, recorded
// from its monitor (what was heard, on the clock; skipped without the server).
TEST_F(PlaySet, TheSoundRunsOnFromOneRecordingIntoTheNext) {
    constexpr int kRate = 16000;
    constexpr size_t kFrame = kAudioPcmSize / 4;  // one sound frame: 64 ms at 16 kHz
    constexpr double kSeconds = 2;
    fixtures::RecordingOptions options = fixtures::SmallSilentRecording(kSeconds);
    options.audio = true;
    options.sampleRate = kRate;
    const fixtures::Recording* rec = fixtures::MakeRecording(options);
    ASSERT_TRUE(rec);
    const size_t own = heard::LeadingQuietFrames(rec->aacPath, kRate);
    ASSERT_GT(own, 0u);
    ASSERT_LT(own, 4 * kFrame);
    TempDir dir;
    const fs::path card = dir.Path() / "card";
    for (const char* name : {"20240501_120000.264", "20240501_120002.264", "20240501_120004.264"})
        Copy(*rec, card / name);

    const char* pulseSink = std::getenv("ZENTROP_PULSE_SINK");
    for (const bool server : {false, true}) {
        SCOPED_TRACE(server ? "sound server" : "disk driver");
        if (server && !pulseSink) {
            std::printf("no sound server (ZENTROP_PULSE_SINK): its case is skipped\n");
            continue;
        }
        const std::string file = (dir.Path() / "sound.raw").string();
        std::optional<heard::MonitorCapture> monitor;
        if (server) {
            setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
            setenv("PULSE_SINK", pulseSink, 1);
            monitor.emplace(std::string(pulseSink) + ".monitor", kRate);
            ASSERT_TRUE(monitor->Started());
        } else {
            setenv("SDL_AUDIODRIVER", "disk", 1);
            setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
        }
        Drop({card.string()});
        ASSERT_TRUE(PlaysIndex(0));
        ASSERT_TRUE(PumpUntil([&] { return win::LastOpenBoxText() == "播放完毕"; }));
        ASSERT_TRUE(Dismiss("播放完毕"));
        dlg.ReleaseEngine();
        std::vector<int16_t> samples;
        size_t step = 2;  // the device's stereo
        if (monitor) {
            monitor->Stop();
            samples = monitor->Samples();
            step = 1;
        } else {
            samples = heard::ReadS16(file);
        }
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        unsetenv("PULSE_SINK");

        // All three recordings were heard, each up to near its end.
        const std::vector<heard::Quiet> quiet = heard::QuietRuns(samples, step, kRate / 200);
        size_t firstLoud = 0, lastLoud = 0;
        for (size_t i = 0; i < samples.size() / step; ++i) {
            if (std::abs(int(samples[i * step])) < 300) continue;
            if (firstLoud == 0) firstLoud = i;
            lastLoud = i;
        }
        EXPECT_GE(double(lastLoud - firstLoud) / kRate, 3 * kSeconds - 0.5)
            << "the tone of every recording is heard";
        for (const heard::Quiet& q : quiet) {
            std::printf(
                "%s: %.0f ms quiet at %.3f s (the recording's own %.0f ms, a frame %.0f ms)\n",
                server ? "server" : "disk", 1000.0 * double(q.frames) / kRate,
                double(q.from - firstLoud) / kRate, 1000.0 * double(own) / kRate,
                1000.0 * double(kFrame) / kRate);
            EXPECT_LE(q.frames, own + kFrame)
                << "a break at " << double(q.from - firstLoud) / kRate << " s into the set";
        }
    }
}

// Three recordings of 30 s at 12:00:00, 12:00:30 and 12:02:00: a gap from 12:01:00.
class Timed : public PlaySet {
protected:
    void SetUp() override {
        PlaySet::SetUp();
        const fixtures::Recording* rec = ThirtySeconds();
        ASSERT_TRUE(rec);
        for (const char* name :
             {"cam_20240501_120000.264", "cam_20240501_120030.264", "cam_20240501_120200.264"})
            paths.push_back(Copy(*rec, dir.Path() / name));
    }
    TempDir dir;
    std::vector<std::string> paths;
};

TEST_F(Timed, PageDownAndUpAndGoingToATime) {
    Drop({paths[2], paths[0], paths[1]});  // several files: a set in the order of their times
    ASSERT_TRUE(PlaysIndex(0));
    EXPECT_EQ(dlg.m_pCorePlay->m_strFileName, paths[0]);
    EXPECT_NE(dlg.Title().find("cam_20240501_120000.264 2024-05-01 12:00:00"), std::string::npos)
        << dlg.Title();

    // The labels' tips on screen, as the pointer rests over them: the time of day of the
    // picture, and where the recording is in the set.
    for (win::Label* label : {&dlg.m_stcCurTime, &dlg.m_stcTotalTime}) {
        const Rect r = label->WindowRect();
        wintest::PushMotion(win::SdlWindowId(dlg), r.x + r.width / 2, r.y + r.height / 2);
        ASSERT_TRUE(PumpUntil([&] { return !dlg.m_ToolTip.ShownLines().empty(); }));
        const std::vector<std::string> lines = dlg.m_ToolTip.ShownLines();
        std::string shown;
        for (const std::string& line : lines) shown += line;
        if (label == &dlg.m_stcCurTime) {
            EXPECT_TRUE(shown.starts_with("2024-05-01 12:00:0")) << shown;
        } else {
            EXPECT_TRUE(shown.starts_with("第 1 / 3 个录像")) << shown;
        }
        wintest::PushMotion(win::SdlWindowId(dlg), 5, 200);  // away: the tip goes
        ASSERT_TRUE(PumpUntil([&] { return dlg.m_ToolTip.ShownLines().empty(); }));
    }

    dlg.OnBnClickedFaster();  // the speed carries over to the next recording
    wintest::PushKey(win::SdlWindowId(dlg), SDLK_PAGEDOWN);
    ASSERT_TRUE(PlaysIndex(1));
    EXPECT_EQ(dlg.m_pCorePlay->m_SpeedFlag, 2);
    dlg.OnBnClickedSlower();  // normal speed again: the last recording must not end early
    EXPECT_NE(TotalTip().find("第 2 / 3 个录像"), std::string::npos) << TotalTip();
    wintest::PushKey(win::SdlWindowId(dlg), SDLK_PAGEUP);
    ASSERT_TRUE(PlaysIndex(0));
    wintest::PushKey(win::SdlWindowId(dlg), SDLK_PAGEUP);  // at the first: stays
    win::PumpPending();
    EXPECT_EQ(dlg.SetIndex(), 0u);

    // Inside the second recording: there, at the picture of 12:00:45.
    dlg.GoToTime(*format::CivilFromFields(2024, 5, 1, 12, 0, 45));
    ASSERT_TRUE(PlaysIndex(1));
    EXPECT_TRUE(PumpUntil([&] { return dlg.m_sldPosition.Pos() >= 15; }));
    EXPECT_TRUE(PumpUntil([&] { return TimeOfDayTip().starts_with("2024-05-01 12:00:4"); }))
        << TimeOfDayTip();

    // In the gap: the next recording's start, and a note that says so.
    const format::SetPlace gap = dlg.GoToTime(*format::CivilFromFields(2024, 5, 1, 12, 1, 30));
    EXPECT_EQ(dlg.GoToTimeNote(gap),
              "这个时间没有录像，已转到下一个录像的开始 2024-05-01 12:02:00");
    ASSERT_TRUE(PlaysIndex(2));
    EXPECT_LE(dlg.m_sldPosition.Pos(), 2);

    // Outside the set: a note, and the recording plays on.
    const format::SetPlace outside = dlg.GoToTime(*format::CivilFromFields(2024, 5, 1, 13, 0, 0));
    EXPECT_EQ(dlg.GoToTimeNote(outside),
              "这个时间不在录像的时间范围内 (2024-05-01 12:00:00 至 2024-05-01 12:02:30)");
    EXPECT_EQ(dlg.GoToTimeNote(dlg.GoToTime(*format::CivilFromFields(2024, 4, 30, 9, 0, 0))),
              dlg.GoToTimeNote(outside));
    EXPECT_TRUE(PlaysIndex(2));
}

// Ctrl+G asks for the time in a small box (typed as a person types); Escape asks nothing.
TEST_F(Timed, CtrlGAsksForATimeAndGoesThere) {
    Drop({dir.Path().string()});
    ASSERT_TRUE(PlaysIndex(0));
    EXPECT_TRUE(AnswerGoToTime("12:00:40", "Return"));
    ASSERT_TRUE(PlaysIndex(1));
    EXPECT_TRUE(PumpUntil([&] { return dlg.m_sldPosition.Pos() >= 10; }));
    EXPECT_TRUE(AnswerGoToTime(nullptr, "Escape"));
    EXPECT_EQ(dlg.SetIndex(), 1u);
}

// Going to a time shows the first picture at or after it, not the key picture before it:
// key pictures 5 s apart, and the pictures' numbers read on screen. Paused, into another
// recording (the picture stays, paused); playing, back within the same one.
TEST_F(PlaySet, GoingToATimeShowsThePictureOfThatTime) {
    const fixtures::Recording* rec = Numbered(12, true, 125);
    ASSERT_TRUE(rec);
    TempDir dir;
    for (const char* name : {"cam_20240501_120000.264", "cam_20240501_120012.264"})
        Copy(*rec, dir.Path() / name);
    ScreenNumbers screen;
    // Numbers seen from picture `from` of the screen's on, and the last one seen.
    const auto seenSince = [&](size_t from, int low, int high) {
        const std::vector<ScreenNumbers::Seen> seen = screen.Pictures();
        for (size_t i = from; i < seen.size(); ++i)
            if (seen[i].number >= low && seen[i].number < high) return true;
        return false;
    };
    const auto lastSeen = [&] {
        const std::vector<ScreenNumbers::Seen> seen = screen.Pictures();
        return seen.empty() ? -1 : seen.back().number;
    };
    Drop({dir.Path().string()});
    ASSERT_TRUE(PlaysIndex(0));

    wintest::PushKey(win::SdlWindowId(dlg), SDLK_SPACE);
    ASSERT_TRUE(PumpUntil([&] { return dlg.m_btnContinue.IsVisible(); }));
    size_t from = screen.Pictures().size();
    ASSERT_TRUE(AnswerGoToTime("12:00:19", "Return"));  // 7 s in: picture 175, key 125
    EXPECT_TRUE(PumpUntil([&] { return dlg.SetIndex() == 1 && lastSeen() == 175; }))
        << "on screen: picture " << lastSeen();
    PumpUntil([] { return false; }, 300);
    EXPECT_EQ(lastSeen(), 175) << "paused, the picture stays";
    EXPECT_TRUE(dlg.m_btnContinue.IsVisible());
    EXPECT_FALSE(seenSince(from, 125, 175)) << "the pictures from the key picture on are not shown";
    EXPECT_NE(TimeOfDayTip().find("2024-05-01 12:00:19"), std::string::npos) << TimeOfDayTip();

    wintest::PushKey(win::SdlWindowId(dlg), SDLK_SPACE);  // on from the picture after it
    ASSERT_TRUE(PumpUntil([&] { return lastSeen() > 180; }));
    EXPECT_TRUE(seenSince(from, 176, 180));
    from = screen.Pictures().size();
    ASSERT_TRUE(AnswerGoToTime("12:00:18", "Return"));  // 6 s in: picture 150, key 125
    EXPECT_TRUE(PumpUntil([&] { return seenSince(from, 150, 160); }))
        << "on screen: picture " << lastSeen();
    EXPECT_FALSE(seenSince(from, 125, 150));
    EXPECT_EQ(dlg.SetIndex(), 1u);
}

TEST_F(Timed, ASingleFileKeepsItsEndAndPagesThroughItsFolder) {
    const fixtures::Recording* shortOne = Numbered(1, false);
    ASSERT_TRUE(shortOne);
    const std::string first = Copy(*shortOne, dir.Path() / "cam_20240501_115900.264");
    const std::string last = Copy(*shortOne, dir.Path() / "cam_20240501_120300.264");
    Copy(*shortOne, dir.Path() / "deeper/cam_20240501_120400.264");  // not in its folder
    Drop({paths[1]});
    ASSERT_TRUE(Playing());
    EXPECT_EQ(dlg.m_pCorePlay->m_strFileName, paths[1]);
    ASSERT_TRUE(PumpUntil([&] { return dlg.SetComplete(); }));
    EXPECT_EQ(dlg.Set().recordings.size(), 5u);
    EXPECT_EQ(dlg.SetIndex(), 2u);
    wintest::PushKey(win::SdlWindowId(dlg), SDLK_PAGEDOWN);
    ASSERT_TRUE(PlaysIndex(3));
    wintest::PushKey(win::SdlWindowId(dlg), SDLK_PAGEDOWN);
    ASSERT_TRUE(PlaysIndex(4));
    EXPECT_EQ(dlg.m_pCorePlay->m_strFileName, last);
    // Opened by itself, a recording ends as ever, even with more after it.
    Drop({first});
    ASSERT_TRUE(PumpUntil([] { return win::LastOpenBoxText() == "播放完毕"; }));
    ASSERT_TRUE(Dismiss("播放完毕"));
}

}  // namespace
