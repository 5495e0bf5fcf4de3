// The cost of real playback in the real main window, side by side with ffplay in the same
// run. Each round plays the same streams in the same picture size, ours (a recording
// dropped on the dialog, real engine, timer, canvas and renderer) and then ffplay, and
// reads the CPU time from /proc over the same wall time:
// - 720p25 at 1x in a 1280x720 picture: the whole process, and its own threads (all but
//   the renderer's llvmpipe workers);
// - 1080p25 at 1x, full screen (ours after a double-click on the canvas; ffplay -fs);
// - 1080p25 at 5x in the 1280x720 picture: CPU and pictures drawn per second (ffplay has
//   no speed; the table shows ours only);
// - unpaced 1080p decode + convert + present into the 1280x720 picture through the real
//   window path, against `ffmpeg -threads 1 -f null` decoding the same stream;
// - the memory peak (VmHWM) of the 1080p full-screen run (ours in a process of its own that
//   plays only that), and the time from the drop to the first picture drawn.
// Every figure is the minimum and the median of the rounds.
//
//   bench/playback_vs_ffplay.sh [build dir] [seconds] [rounds]
//   build/bench/playback_bench [--software] [seconds per run, default 10] [rounds, default 3]
//   build/bench/playback_bench --profile [--software] [seconds]: ours only, 720p25 at 1x, one
//   run (for perf record)
//
// --software draws with SDL's software renderer (SDL_FRAMEBUFFER_ACCELERATION=0), ffplay
// too; otherwise both use SDL's default renderer (GL on Mesa's llvmpipe under Xvfb).

#include <dirent.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/CorePlay.h"
#include "platform/Clock.h"
#include "platform/window/Ui.h"
#include "support/Fixtures.h"
#include "support/WindowTesting.h"
#include "tools/lib/RecordingWriter.h"
#include "ui/Canvas.h"
#include "ui/ZentropApp.h"
#include "ui/ZentropDlg.h"

namespace win = platform::window;

namespace {

using SteadyClock = std::chrono::steady_clock;

// The main window size whose 16:9 picture area is exactly 1280 x 720.
constexpr int kWindowWidth = 1290, kWindowHeight = 870;
// Time given to a player to start and settle before its CPU is counted.
constexpr double kSettleSeconds = 1.5;

double Now() {
    return std::chrono::duration<double>(SteadyClock::now().time_since_epoch()).count();
}

// CPU seconds (user + system) of a process, in total and without the renderer's llvmpipe
// worker threads, from /proc.
struct Cpu {
    double total = 0, own = 0;
};

double TicksToSeconds(long long ticks) {
    return double(ticks) / double(sysconf(_SC_CLK_TCK));
}

// utime + stime of one /proc/.../stat line, and its command name.
bool ReadStat(const std::string& path, long long& ticks, std::string& name) {
    std::ifstream in(path);
    std::string line;
    if (!std::getline(in, line)) return false;
    const size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) return false;
    name = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {  // fields 14 and 15: utime, stime
        if (i == 14) utime = std::atoll(field.c_str());
        if (i == 15) stime = std::atoll(field.c_str());
    }
    ticks = utime + stime;
    return true;
}

Cpu ReadCpu(pid_t pid) {
    const std::string base = "/proc/" + std::to_string(pid);
    Cpu cpu;
    long long ticks = 0, renderer = 0;
    std::string name;
    if (!ReadStat(base + "/stat", ticks, name)) return cpu;
    cpu.total = TicksToSeconds(ticks);
    if (DIR* dir = opendir((base + "/task").c_str())) {
        while (dirent* e = readdir(dir)) {
            if (e->d_name[0] == '.') continue;
            long long t = 0;
            if (ReadStat(base + "/task/" + e->d_name + "/stat", t, name) &&
                name.rfind("llvmpipe", 0) == 0)
                renderer += t;
        }
        closedir(dir);
    }
    cpu.own = cpu.total - TicksToSeconds(renderer);
    return cpu;
}

// Peak resident memory of a process in MiB.
double PeakMiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024;
    }
    return 0;
}

struct Run {
    double total = 0, own = 0;  // CPU ms per second
    double drawn = 0;           // pictures per second
    double firstMs = 0;         // drop to the first picture drawn
    double peakMiB = 0;
};

Run PerSecond(const Cpu& a, const Cpu& b, double seconds) {
    return {(b.total - a.total) * 1000 / seconds, (b.own - a.own) * 1000 / seconds};
}

// The dialog, counting the pictures drawn.
class CountingDlg : public CZentropDlg {
public:
    platform::CanvasTarget* Canvas() override {
        ++drawn;
        return CZentropDlg::Canvas();
    }
    std::atomic<int> drawn{0};
};

void Pump(double seconds) {
    const double end = Now() + seconds;
    win::RunUntil([&] { return Now() > end; });
}

Run PlayOurs(CountingDlg& dlg, const std::string& path, int speed, bool fullScreen,
             double seconds) {
    dlg.drawn = 0;
    const double dropped = Now();
    wintest::PushDrop(win::SdlWindowId(dlg), {path});
    win::RunUntil([&] { return dlg.drawn > 0 || Now() > dropped + 5; });
    Run run;
    run.firstMs = (Now() - dropped) * 1000;
    if (!dlg.m_pCorePlay) return run;
    dlg.m_pCorePlay->m_SpeedFlag = speed;
    if (fullScreen) {
        const uint32_t id = win::SdlWindowId(dlg);
        const win::Rect c = g_Canvas.WindowRect();
        const int x = c.x + c.width / 2, y = c.y + c.height / 2;
        wintest::PushButton(id, true, x, y, 1);
        wintest::PushButton(id, false, x, y, 1);
        wintest::PushButton(id, true, x, y, 2);
        wintest::PushButton(id, false, x, y, 2);
    }
    Pump(kSettleSeconds);
    const Cpu a = ReadCpu(getpid());
    const int drawn0 = dlg.drawn;
    const double t0 = Now();
    Pump(seconds);
    const double wall = Now() - t0;
    const Cpu b = ReadCpu(getpid());
    const Run measured = PerSecond(a, b, wall);
    run.total = measured.total;
    run.own = measured.own;
    run.drawn = (dlg.drawn - drawn0) / wall;
    run.peakMiB = PeakMiB(getpid());
    dlg.ReleaseEngine();
    if (fullScreen && g_Canvas.m_bFullScreen) {  // back into the dialog for the next run
        const uint32_t id = win::SdlWindowId(g_Canvas);
        const int x = 10, y = 10;
        wintest::PushButton(id, true, x, y, 1);
        wintest::PushButton(id, false, x, y, 1);
        wintest::PushButton(id, true, x, y, 2);
        wintest::PushButton(id, false, x, y, 2);
        Pump(0.3);
        dlg.SetWindowPos({0, 0, kWindowWidth, kWindowHeight});
    }
    Pump(0.3);
    return run;
}

// ffplay of the same stream, video only, for the same measured time.
Run PlayFfplay(const std::string& h264Path, bool fullScreen, double seconds) {
    std::vector<std::string> args = {"ffplay",    "-hide_banner", "-loglevel", "error", "-an",
                                     "-autoexit", "-left",        "0",         "-top",  "0"};
    if (fullScreen) {
        args.push_back("-fs");
    } else {
        args.insert(args.end(), {"-x", "1280", "-y", "720"});
    }
    args.push_back(h264Path);
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    Run run;
    if (pid < 0) return run;
    const double start = Now();
    while (Now() < start + kSettleSeconds) win::PumpPending(), usleep(10000);
    const Cpu a = ReadCpu(pid);
    const double t0 = Now();
    usleep(useconds_t(seconds * 1e6));
    const double wall = Now() - t0;
    const Cpu b = ReadCpu(pid);
    run = PerSecond(a, b, wall);
    run.peakMiB = PeakMiB(pid);
    kill(pid, SIGTERM);
    // ffplay does not always end on SIGTERM while its display is busy.
    for (int i = 0; i < 100 && waitpid(pid, nullptr, WNOHANG) == 0; ++i) usleep(20000);
    if (waitpid(pid, nullptr, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    return run;
}

// Unpaced: every picture of the stream decoded, converted and drawn into the dialog's canvas
// by an engine on a thread of its own, while this thread runs the window loop (uploads and
// presents). Pictures per second.
double UnpacedOurs(CountingDlg& dlg, const fixtures::Recording& rec) {
    const auto bytes = tools::ReadWholeFile(rec.h264Path);
    const auto stream = bytes ? tools::SplitH264(*bytes) : std::nullopt;
    if (!stream || stream->units.empty()) return 0;
    CorePlay engine(dlg);
    engine.m_nWidth = rec.width;
    engine.m_nHeight = rec.height;
    engine.ChooseDecodeThreads();  // as Play does
    if (engine.H264_Init() != 1) return 0;
    engine.m_bmi.bmiHeader = {40, rec.width, -rec.height, 1, 24, 0, 0, 3000, 3000, 0, 0};
    std::atomic<bool> done{false};
    double seconds = 0;
    std::thread presenter([&] {
        const double start = Now();
        // With frame threads each call shows an earlier record's picture; the last ones
        // come with the drain.
        for (const tools::AccessUnit& unit : stream->units)
            engine.ShowFrame(unit.data.data(), int(unit.data.size()));
        engine.ShowHeldFrames();
        seconds = Now() - start;
        done = true;
    });
    win::RunUntil([&] { return done.load(); });
    presenter.join();
    engine.Close();
    return seconds > 0 ? double(stream->units.size()) / seconds : 0;
}

// ffmpeg's own timing of its run (-benchmark: "rtime=<s>"), start-up excluded.
double FfmpegFps(const fixtures::Recording& rec, size_t pictures) {
    const std::string log = fixtures::ProcessTempDir() + "/ffmpeg-bench.log";
    if (fixtures::RunProgram({"ffmpeg", "-nostdin", "-hide_banner", "-benchmark", "-threads", "1",
                              "-i", rec.h264Path, "-f", "null", "-"},
                             log) != 0)
        return 0;
    const auto text = tools::ReadWholeFile(log);
    if (!text) return 0;
    const std::string s(text->begin(), text->end());
    const size_t at = s.rfind("rtime=");
    const double rtime = at == std::string::npos ? 0 : std::atof(s.c_str() + at + 6);
    return rtime > 0 ? double(pictures) / rtime : 0;
}

const fixtures::Recording* MakeStream(int width, int height, double seconds) {
    fixtures::RecordingOptions options;
    options.width = width;
    options.height = height;
    options.fps = 25;
    options.gop = 25;
    options.seconds = seconds;
    options.videoSource = "testsrc2";  // moving, textured: closer to a camera than bars
    return fixtures::MakeRecording(options);
}

struct Stats {
    double min = 0, median = 0;
};
Stats Of(std::vector<double> v) {
    if (v.empty()) return {};
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2]};
}

void Row(const char* what, const std::vector<double>& ours, const std::vector<double>& peer,
         const char* unit) {
    const Stats o = Of(ours), p = Of(peer);
    std::vector<double> ratios;
    for (size_t i = 0; i < ours.size() && i < peer.size(); ++i)
        if (peer[i] > 0) ratios.push_back(ours[i] / peer[i]);
    const Stats r = Of(ratios);
    if (peer.empty()) {
        std::printf("%-44s %8.1f %8.1f %8s %8s %8s %8s  %s\n", what, o.min, o.median, "-", "-", "-",
                    "-", unit);
    } else {
        std::printf("%-44s %8.1f %8.1f %8.1f %8.1f %8.2f %8.2f  %s\n", what, o.min, o.median, p.min,
                    p.median, r.min, r.median, unit);
    }
}

double LoadAverage() {
    std::ifstream in("/proc/loadavg");
    double load = 0;
    in >> load;
    return load;
}

// The memory peak of the player alone: this program again, playing the recording full
// screen in a process of its own that has made no recording and read no stream (MiB).
double PeakOfOwnProcess(const char* self, const std::string& path, double seconds) {
    const std::string log = fixtures::ProcessTempDir() + "/memory.log";
    if (fixtures::RunProgram({self, "--memory", path, std::to_string(seconds)}, log) != 0) return 0;
    const auto text = tools::ReadWholeFile(log);
    if (!text) return 0;
    const std::string s(text->begin(), text->end());
    const size_t at = s.rfind("peak ");
    return at == std::string::npos ? 0 : std::atof(s.c_str() + at + 5);
}

int PlayForMemory(const std::string& path, double seconds) {
    if (!win::Init()) return 1;
    double peak = 0;
    {
        CountingDlg dlg;
        g_pMainDlg = &dlg;
        if (!dlg.CreateModeless()) return 1;
        dlg.SetWindowPos({0, 0, kWindowWidth, kWindowHeight});
        win::PumpPending();
        peak = PlayOurs(dlg, path, 1, true, seconds).peakMiB;
        dlg.ReleaseEngine();
        dlg.Destroy();
        g_pMainDlg = nullptr;
    }
    win::Shutdown();
    std::printf("peak %.1f\n", peak);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    platform::SetLogSink([](std::string_view) {});  // the engine's lines are noise here
    if (argc == 4 && std::strcmp(argv[1], "--memory") == 0)
        return PlayForMemory(argv[2], std::atof(argv[3]));
    int arg = 1;
    const bool profile = argc > arg && std::strcmp(argv[arg], "--profile") == 0;
    if (profile) ++arg;
    const bool software = argc > arg && std::strcmp(argv[arg], "--software") == 0;
    if (software) ++arg;
    const double seconds = argc > arg ? std::atof(argv[arg]) : 10;
    int rounds = argc > arg + 1 ? std::atoi(argv[arg + 1]) : 3;
    if (software) {
        setenv("SDL_RENDER_DRIVER", "software", 1);
        setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 1);
    }
    // Long enough for the settling time and the measured time at five times.
    const double length = (seconds + kSettleSeconds + 2) * 5;
    const fixtures::Recording* rec720 = MakeStream(1280, 720, length);
    const fixtures::Recording* rec1080 = MakeStream(1920, 1080, length);
    const fixtures::Recording* unpaced = MakeStream(1920, 1080, 10);
    if (!rec720 || !rec1080 || !unpaced) {
        std::fprintf(stderr, "could not make the recordings (is ffmpeg installed?)\n");
        return 1;
    }
    if (!win::Init()) {
        std::fprintf(stderr, "no X display (DISPLAY=%s)\n", std::getenv("DISPLAY"));
        return 1;
    }
    const double load = LoadAverage();
    std::printf("renderer %s, cores %u, %.0f s per run, %d rounds, load average %.1f\n",
                software ? "software" : "default", std::thread::hardware_concurrency(), seconds,
                rounds, load);
    std::vector<double> o720, o720own, f720, f720own, oFs, fFs, o5, o5drawn, oUnpaced, fUnpaced,
        oFirst, oPeak, fPeak;
    {
        CountingDlg dlg;
        g_pMainDlg = &dlg;
        if (!dlg.CreateModeless()) return 1;
        dlg.SetWindowPos({0, 0, kWindowWidth, kWindowHeight});
        win::PumpPending();
        if (profile) {
            const Run ours = PlayOurs(dlg, rec720->path, 1, false, seconds);
            std::printf("720p25 1x: %.0f CPU ms/s, own threads %.0f\n", ours.total, ours.own);
            rounds = 0;
        }
        for (int round = 0; round < rounds; ++round) {
            const Run ours = PlayOurs(dlg, rec720->path, 1, false, seconds);
            const Run peer = PlayFfplay(rec720->h264Path, false, seconds);
            o720.push_back(ours.total), o720own.push_back(ours.own);
            f720.push_back(peer.total), f720own.push_back(peer.own);
            oFirst.push_back(ours.firstMs);
            const Run oursFs = PlayOurs(dlg, rec1080->path, 1, true, seconds);
            const Run peerFs = PlayFfplay(rec1080->h264Path, true, seconds);
            oFs.push_back(oursFs.total), fFs.push_back(peerFs.total);
            oPeak.push_back(PeakOfOwnProcess(argv[0], rec1080->path, seconds));
            fPeak.push_back(peerFs.peakMiB);
            const Run fast = PlayOurs(dlg, rec1080->path, 5, false, seconds);
            o5.push_back(fast.total), o5drawn.push_back(fast.drawn);
            const size_t pictures = unpaced->VideoRecords().size();
            oUnpaced.push_back(UnpacedOurs(dlg, *unpaced));
            fUnpaced.push_back(FfmpegFps(*unpaced, pictures));
            std::fprintf(stderr, "round %d done\n", round + 1);
        }
        dlg.ReleaseEngine();
        dlg.Destroy();
        g_pMainDlg = nullptr;
    }
    win::Shutdown();
    if (profile) return 0;
    std::printf("%-44s %8s %8s %8s %8s %8s %8s\n", "", "ours min", "median", "peer min", "median",
                "ratio min", "median");
    Row("720p25 1x 1280x720, whole process (ffplay)", o720, f720, "CPU ms/s");
    Row("720p25 1x 1280x720, own threads (ffplay)", o720own, f720own, "CPU ms/s");
    Row("1080p25 1x full screen (ffplay -fs)", oFs, fFs, "CPU ms/s");
    Row("1080p25 5x 1280x720, whole process", o5, {}, "CPU ms/s");
    Row("1080p25 5x 1280x720, pictures drawn", o5drawn, {}, "per s");
    Row("unpaced 1080p -> 1280x720 (ffmpeg -threads 1)", oUnpaced, fUnpaced, "pictures/s");
    Row("memory peak, 1080p (ffplay -fs)", oPeak, fPeak, "MiB");
    Row("drop to first picture, 720p", oFirst, {}, "ms");
    std::printf("load average at the end %.1f\n", LoadAverage());
    return 0;
}
