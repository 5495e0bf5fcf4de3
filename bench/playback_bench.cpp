// SPDX-License-Identifier: GPL-2.0-or-later
// The cost of real playback in the real main window, side by side with ffplay in the same
// run. Each round plays the same streams in the same picture size, ours (a recording
// dropped on the dialog, real engine, timer, canvas and renderer) and then ffplay, and
// reads the CPU time from /proc over the same wall time:
// - 720p25 at 1x in a 1280x720 picture: the whole process, and its own threads (all but
//   the renderer's llvmpipe workers);
// - 1080p25 at 1x, full screen (ours after a double-click on the canvas; ffplay -fs);
// - 1080p25 at 5x in the 1280x720 picture: CPU and pictures drawn per second, against
//   `mpv --speed=5` in a 1280x720 window when mpv is installed (ffplay has no speed);
// - unpaced 1080p and 720p decode + convert + present into the 1280x720 picture through
//   the real window path, against `ffmpeg -threads 1 -f null` decoding the same stream;
// - the memory peak (VmHWM) of the 1080p full-screen run (ours in a process of its own that
//   plays only that), and the time from the drop to the first picture drawn.
// Every figure is the minimum and the median of the rounds.
//
//   bench/playback_vs_ffplay.sh [build dir] [seconds] [rounds]
//   build/bench/playback_bench [--software] [seconds per run, default 10] [rounds, default 3]
//   build/bench/playback_bench --profile [--software] [seconds]: ours only, 720p25 at 1x, one
//   run (for perf record)
//   build/bench/playback_bench --trace DIR [--software] [seconds, default 60]: 720p25 without
//   sound at 1x, ours and then ffplay, each for the given time; writes DIR/intervals.dat
//   (wall second, ms since the picture before), DIR/cpu.dat (second, ours, ffplay: CPU ms
//   in that second) and DIR/trace.json (jitter percentiles, pictures per second, CPU)
//
// Options before the numbers: --json FILE also writes every figure of the table to FILE;
// --steps LIST runs only the named parts (comma separated: 720, fs, memory, 5x, unpaced;
// default all of them).
//
// --software draws with SDL's software renderer (SDL_FRAMEBUFFER_ACCELERATION=0), ffplay
// too; otherwise both use SDL's default renderer choice (ffplay: GL on Mesa's llvmpipe under
// Xvfb; the player: SDL's software renderer on a display without graphics hardware).

#include <dirent.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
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
    double pace = 0;  // the position's pace as a ratio to the speed (mpv only)
};

Run PerSecond(const Cpu& a, const Cpu& b, double seconds) {
    return {(b.total - a.total) * 1000 / seconds, (b.own - a.own) * 1000 / seconds};
}

// The dialog, counting the pictures drawn (and, while `timing`, noting when each one is).
class CountingDlg : public CZentropDlg {
public:
    platform::CanvasTarget* Canvas() override {
        ++drawn;
        if (timing) {
            std::lock_guard lock(mutex);
            drawTimes.push_back(Now());
        }
        return CZentropDlg::Canvas();
    }
    std::vector<double> TakeDrawTimes() {
        std::lock_guard lock(mutex);
        return std::exchange(drawTimes, {});
    }
    std::atomic<int> drawn{0};
    std::atomic<bool> timing{false};

private:
    std::mutex mutex;
    std::vector<double> drawTimes;  // under mutex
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
    // A run in another place than asked measures something else: said, not hidden.
    const win::Rect canvas = g_Canvas.WindowRect(), picture = g_Canvas.m_rcVideo.Load();
    if (g_Canvas.m_bFullScreen != fullScreen || picture.width != canvas.width ||
        picture.height != canvas.height || (!fullScreen && canvas.width != 1280))
        std::fprintf(stderr, "the canvas is %s full screen: %dx%d, picture %dx%d\n",
                     g_Canvas.m_bFullScreen ? "in" : "not in", canvas.width, canvas.height,
                     picture.width, picture.height);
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
    // Back into the dialog for the next run, while a recording is open (the canvas's
    // double-click does nothing without one).
    if (fullScreen && g_Canvas.m_bFullScreen) {
        const uint32_t id = win::SdlWindowId(g_Canvas);
        const int x = 10, y = 10;
        wintest::PushButton(id, true, x, y, 1);
        wintest::PushButton(id, false, x, y, 1);
        wintest::PushButton(id, true, x, y, 2);
        wintest::PushButton(id, false, x, y, 2);
        Pump(0.3);
        // Leaving full screen puts the canvas into the client area less margins; a new size
        // lays the dialog out again, with the picture area of the other runs.
        dlg.SetWindowPos({0, 0, kWindowWidth - 1, kWindowHeight});
        Pump(0.1);
        dlg.SetWindowPos({0, 0, kWindowWidth, kWindowHeight});
    }
    dlg.ReleaseEngine();
    Pump(0.3);
    return run;
}

pid_t StartProgram(std::vector<std::string> args) {
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

void StopProgram(pid_t pid) {
    kill(pid, SIGTERM);
    // ffplay does not always end on SIGTERM while its display is busy.
    for (int i = 0; i < 100 && waitpid(pid, nullptr, WNOHANG) == 0; ++i) usleep(20000);
    if (waitpid(pid, nullptr, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

// A reference player started with args, measured over the same time as ours after the
// same settling time; `mark` is called right after each CPU reading (false: the first).
Run PlayPeer(const std::vector<std::string>& args, double seconds,
             const std::function<void(bool)>& mark = {}) {
    const pid_t pid = StartProgram(args);
    Run run;
    if (pid < 0) return run;
    const double start = Now();
    while (Now() < start + kSettleSeconds) win::PumpPending(), usleep(10000);
    const Cpu a = ReadCpu(pid);
    if (mark) mark(false);
    const double t0 = Now();
    usleep(useconds_t(seconds * 1e6));
    const double wall = Now() - t0;
    const Cpu b = ReadCpu(pid);
    if (mark) mark(true);
    run = PerSecond(a, b, wall);
    run.peakMiB = PeakMiB(pid);
    StopProgram(pid);
    return run;
}

std::vector<std::string> FfplayArgs(const std::string& h264Path, bool fullScreen) {
    std::vector<std::string> args = {"ffplay",    "-hide_banner", "-loglevel", "error", "-an",
                                     "-autoexit", "-left",        "0",         "-top",  "0"};
    if (fullScreen) {
        args.push_back("-fs");
    } else {
        args.insert(args.end(), {"-x", "1280", "-y", "720"});
    }
    args.push_back(h264Path);
    return args;
}

// ffplay of the same stream, video only, for the same measured time.
Run PlayFfplay(const std::string& h264Path, bool fullScreen, double seconds) {
    return PlayPeer(FfplayArgs(h264Path, fullScreen), seconds);
}

bool HaveProgram(const char* name) {
    return fixtures::RunProgram({"sh", "-c", std::string("command -v ") + name + " >/dev/null"}) ==
           0;
}

// One numeric property of a running mpv through its IPC socket, or -1.
double MpvProperty(const std::string& socketPath, const char* name) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    double value = -1;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string request =
            std::string("{\"command\": [\"get_property\", \"") + name + "\"]}\n";
        char reply[512] = {};
        if (write(fd, request.data(), request.size()) == ssize_t(request.size()) &&
            read(fd, reply, sizeof reply - 1) > 0) {
            const char* data = std::strstr(reply, "\"data\":");
            if (data) value = std::atof(data + 7);
        }
    }
    close(fd);
    return value;
}

// mpv at five times in a 1280x720 window, video only, with its own default output (GL on
// Mesa under the same X server). Pictures shown per second are the pictures the position
// passed less those mpv dropped (its frame-drop-count), over the measured time.
Run PlayMpv(const std::string& h264Path, double seconds) {
    const std::string ipc = fixtures::ProcessTempDir() + "/mpv.sock";
    double position[2] = {0, 0}, dropped[2] = {0, 0}, wall[2] = {0, 0};
    Run run = PlayPeer({"mpv", "--no-config", "--really-quiet", "--no-audio", "--hwdec=no",
                        "--speed=5", "--geometry=1280x720+0+0", "--autofit=1280x720",
                        "--keep-open=no", "--input-ipc-server=" + ipc, h264Path},
                       seconds, [&](bool end) {
                           position[end] = MpvProperty(ipc, "time-pos");
                           dropped[end] = MpvProperty(ipc, "frame-drop-count");
                           wall[end] = Now();
                       });
    const double elapsed = wall[1] - wall[0];
    if (elapsed > 0 && position[0] >= 0 && position[1] > position[0] && dropped[0] >= 0) {
        run.pace = (position[1] - position[0]) / elapsed / 5;
        run.drawn = ((position[1] - position[0]) * 25 - (dropped[1] - dropped[0])) / elapsed;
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
    // As fast as it goes: the decoder's threads as the top speed has them.
    engine.m_SpeedFlag = 5;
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

// Every row printed, by its key, for --json.
struct Recorded {
    std::string key, what, unit;
    std::vector<double> ours, peer;
};
std::vector<Recorded> g_rows;

void Row(const char* key, const char* what, const std::vector<double>& ours,
         const std::vector<double>& peer, const char* unit) {
    if (ours.empty()) return;  // a part not run
    g_rows.push_back({key, what, unit, ours, peer});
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

std::string JsonNumbers(const std::vector<double>& v) {
    std::string out = "[";
    for (size_t i = 0; i < v.size(); ++i) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%s%.4f", i ? ", " : "", v[i]);
        out += buf;
    }
    return out + "]";
}

bool WriteJson(const std::string& path, bool software, double seconds, int rounds) {
    std::ofstream out(path);
    out << "{\"renderer\": \"" << (software ? "software" : "default")
        << "\", \"cores\": " << std::thread::hardware_concurrency() << ", \"seconds\": " << seconds
        << ", \"rounds\": " << rounds << ", \"rows\": {";
    for (size_t i = 0; i < g_rows.size(); ++i) {
        const Recorded& r = g_rows[i];
        out << (i ? ",\n" : "\n") << "  \"" << r.key << "\": {\"what\": \"" << r.what
            << "\", \"unit\": \"" << r.unit << "\", \"ours\": " << JsonNumbers(r.ours)
            << ", \"peer\": " << JsonNumbers(r.peer) << "}";
    }
    out << "\n}}\n";
    return bool(out);
}

// The parts of a round, chosen with --steps.
struct Steps {
    bool p720 = true, fullScreen = true, memory = true, fast = true, unpaced = true;
    bool Parse(const std::string& list) {
        const std::pair<const char*, bool Steps::*> names[] = {{"720", &Steps::p720},
                                                               {"fs", &Steps::fullScreen},
                                                               {"memory", &Steps::memory},
                                                               {"5x", &Steps::fast},
                                                               {"unpaced", &Steps::unpaced}};
        for (const auto& [name, flag] : names) this->*flag = false;
        std::istringstream in(list);
        std::string step;
        while (std::getline(in, step, ',')) {
            const auto* known = std::find_if(std::begin(names), std::end(names),
                                             [&](const auto& n) { return step == n.first; });
            if (known == std::end(names)) return false;
            this->*(known->second) = true;
        }
        return true;
    }
};

// Trace mode: pictures drawn and CPU per second over a long 1x play, ours and then ffplay.
double PercentileOf(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// CPU ms of each whole second of `seconds`, sampled while `pump` keeps things going.
template <class Pump>
std::vector<double> CpuEverySecond(pid_t pid, double seconds, Pump pump) {
    std::vector<double> perSecond;
    Cpu last = ReadCpu(pid);
    const double start = Now();
    for (int k = 1; k <= int(seconds); ++k) {
        pump(start + k - Now());
        const Cpu now = ReadCpu(pid);
        perSecond.push_back((now.total - last.total) * 1000);
        last = now;
    }
    return perSecond;
}

// Ours: the recording dropped on the dialog and played for `seconds` after the settling
// time; the moments the pictures were drawn, and the CPU ms of each second.
std::vector<double> TraceOurs(const std::string& path, double seconds, std::vector<double>& cpu) {
    CountingDlg dlg;
    g_pMainDlg = &dlg;
    if (!dlg.CreateModeless()) return {};
    dlg.SetWindowPos({0, 0, kWindowWidth, kWindowHeight});
    win::PumpPending();
    wintest::PushDrop(win::SdlWindowId(dlg), {path});
    Pump(kSettleSeconds);
    dlg.TakeDrawTimes();
    dlg.timing = true;
    cpu = CpuEverySecond(getpid(), seconds, [](double s) { Pump(std::max(0.0, s)); });
    dlg.timing = false;
    std::vector<double> draws = dlg.TakeDrawTimes();
    dlg.ReleaseEngine();
    dlg.Destroy();
    g_pMainDlg = nullptr;
    return draws;
}

// ffplay of the same stream in the same picture size: the CPU ms of each second.
std::vector<double> TraceFfplay(const std::string& h264Path, double seconds) {
    const pid_t pid = StartProgram(FfplayArgs(h264Path, false));
    if (pid <= 0) return {};
    Pump(kSettleSeconds);
    std::vector<double> cpu = CpuEverySecond(pid, seconds, [](double s) {
        if (s > 0) usleep(useconds_t(s * 1e6));
    });
    StopProgram(pid);
    return cpu;
}

// Each picture against the 40 ms grid: its slot is its distance from the first one in
// whole intervals (a picture left out skips a slot); its jitter is its distance from the
// grid, less the median distance (the grid's phase).
std::vector<double> GridJitterMs(const std::vector<double>& draws) {
    const double interval = 0.040;
    std::vector<double> offsets, jitter;
    for (double t : draws) {
        const double slot = std::round((t - draws[0]) / interval);
        offsets.push_back((t - draws[0] - slot * interval) * 1000);
    }
    const double phase = PercentileOf(offsets, 0.5);
    for (double o : offsets) jitter.push_back(std::abs(o - phase));
    return jitter;
}

double Mean(const std::vector<double>& v) {
    double sum = 0;
    for (double x : v) sum += x;
    return v.empty() ? 0 : sum / double(v.size());
}

bool WriteTrace(const std::string& dir, double seconds, const std::vector<double>& draws,
                const std::vector<double>& ours, const std::vector<double>& peer) {
    std::ofstream intervals(dir + "/intervals.dat");
    intervals << "# wall s since the first picture, ms since the picture before\n";
    std::vector<double> gaps;
    for (size_t i = 1; i < draws.size(); ++i) {
        gaps.push_back((draws[i] - draws[i - 1]) * 1000);
        intervals << draws[i] - draws[0] << ' ' << gaps.back() << '\n';
    }
    std::ofstream cpu(dir + "/cpu.dat");
    cpu << "# second, CPU ms in that second: ours, ffplay\n";
    for (size_t k = 0; k < ours.size(); ++k)
        cpu << k + 1 << ' ' << ours[k] << ' ' << (k < peer.size() ? peer[k] : 0) << '\n';
    const std::vector<double> jitter = GridJitterMs(draws);
    std::ofstream json(dir + "/trace.json");
    json << "{\"seconds\": " << seconds << ", \"pictures\": " << draws.size()
         << ", \"pictures_per_s\": " << double(draws.size() - 1) / (draws.back() - draws[0])
         << ", \"jitter_p50_ms\": " << PercentileOf(jitter, 0.5)
         << ", \"jitter_p99_ms\": " << PercentileOf(jitter, 0.99)
         << ", \"jitter_max_ms\": " << PercentileOf(jitter, 1.0)
         << ", \"interval_p1_ms\": " << PercentileOf(gaps, 0.01)
         << ", \"interval_p99_ms\": " << PercentileOf(gaps, 0.99)
         << ", \"cpu_ms_per_s\": " << Mean(ours) << ", \"ffplay_cpu_ms_per_s\": " << Mean(peer)
         << "}\n";
    std::printf("trace: %zu pictures, jitter p50 %.2f p99 %.2f ms, CPU %.0f ms/s (ffplay %.0f)\n",
                draws.size(), PercentileOf(jitter, 0.5), PercentileOf(jitter, 0.99), Mean(ours),
                Mean(peer));
    return intervals && cpu && json;
}

int Trace(const std::string& dir, double seconds) {
    fixtures::RecordingOptions options;
    options.width = 1280;
    options.height = 720;
    options.seconds = seconds + kSettleSeconds + 5;
    options.videoSource = "testsrc2";
    // Without sound: with it the pictures follow the sound device's clock (SDL's dummy
    // driver runs about 2 % slow), which is not what the intervals are to show.
    options.audio = false;
    const fixtures::Recording* rec = fixtures::MakeRecording(options);
    if (!rec || !win::Init()) return 1;
    std::vector<double> ours;
    const std::vector<double> draws = TraceOurs(rec->path, seconds, ours);
    const std::vector<double> peer = TraceFfplay(rec->h264Path, seconds);
    win::Shutdown();
    if (draws.size() < 3) return 1;
    return WriteTrace(dir, seconds, draws, ours, peer) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    platform::SetLogSink([](std::string_view) {});  // the engine's lines are noise here
    if (argc == 4 && std::strcmp(argv[1], "--memory") == 0)
        return PlayForMemory(argv[2], std::atof(argv[3]));
    int arg = 1;
    bool profile = false, software = false;
    std::string jsonPath, traceDir;
    Steps steps;
    for (; arg < argc && std::strncmp(argv[arg], "--", 2) == 0; ++arg) {
        const std::string option = argv[arg];
        const bool hasValue = arg + 1 < argc;
        if (option == "--profile") {
            profile = true;
        } else if (option == "--software") {
            software = true;
        } else if (option == "--json" && hasValue) {
            jsonPath = argv[++arg];
        } else if (option == "--trace" && hasValue) {
            traceDir = argv[++arg];
        } else if (option == "--steps" && hasValue && steps.Parse(argv[arg + 1])) {
            ++arg;
        } else {
            std::fprintf(stderr, "unknown or incomplete option %s\n", option.c_str());
            return 2;
        }
    }
    if (software) {
        setenv("SDL_RENDER_DRIVER", "software", 1);
        setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 1);
    }
    if (!traceDir.empty()) return Trace(traceDir, argc > arg ? std::atof(argv[arg]) : 60);
    const double seconds = argc > arg ? std::atof(argv[arg]) : 10;
    int rounds = argc > arg + 1 ? std::atoi(argv[arg + 1]) : 3;
    // Long enough for the settling time and the measured time at five times.
    const double length = (seconds + kSettleSeconds + 2) * 5;
    const fixtures::Recording* rec720 = MakeStream(1280, 720, length);
    const fixtures::Recording* rec1080 = MakeStream(1920, 1080, length);
    const fixtures::Recording* unpaced = MakeStream(1920, 1080, 10);
    const fixtures::Recording* unpaced720 = MakeStream(1280, 720, 10);
    if (!rec720 || !rec1080 || !unpaced || !unpaced720) {
        std::fprintf(stderr, "could not make the recordings (is ffmpeg installed?)\n");
        return 1;
    }
    if (!win::Init()) {
        std::fprintf(stderr, "no X display (DISPLAY=%s)\n", std::getenv("DISPLAY"));
        return 1;
    }
    const bool mpv = HaveProgram("mpv");
    const double load = LoadAverage();
    std::printf("renderer %s, cores %u, %.0f s per run, %d rounds, load average %.1f\n",
                software ? "software" : "default", std::thread::hardware_concurrency(), seconds,
                rounds, load);
    std::vector<double> o720, o720own, f720, f720own, oFs, fFs, o5, o5drawn, m5, m5drawn, m5pace,
        oUnpaced, fUnpaced, oUnpaced720, fUnpaced720, oFirst, oPeak, fPeak;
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
            if (steps.p720) {
                const Run ours = PlayOurs(dlg, rec720->path, 1, false, seconds);
                const Run peer = PlayFfplay(rec720->h264Path, false, seconds);
                o720.push_back(ours.total), o720own.push_back(ours.own);
                f720.push_back(peer.total), f720own.push_back(peer.own);
                oFirst.push_back(ours.firstMs);
            }
            if (steps.fullScreen || steps.memory) {
                const Run oursFs = PlayOurs(dlg, rec1080->path, 1, true, seconds);
                const Run peerFs = PlayFfplay(rec1080->h264Path, true, seconds);
                if (steps.fullScreen) oFs.push_back(oursFs.total), fFs.push_back(peerFs.total);
                if (steps.memory) {
                    oPeak.push_back(PeakOfOwnProcess(argv[0], rec1080->path, seconds));
                    fPeak.push_back(peerFs.peakMiB);
                }
            }
            if (steps.fast) {
                const Run fast = PlayOurs(dlg, rec1080->path, 5, false, seconds);
                o5.push_back(fast.total), o5drawn.push_back(fast.drawn);
                if (mpv) {
                    const Run peer = PlayMpv(rec1080->h264Path, seconds);
                    m5.push_back(peer.total), m5drawn.push_back(peer.drawn);
                    m5pace.push_back(peer.pace);
                }
            }
            if (steps.unpaced) {
                oUnpaced.push_back(UnpacedOurs(dlg, *unpaced));
                fUnpaced.push_back(FfmpegFps(*unpaced, unpaced->VideoRecords().size()));
                oUnpaced720.push_back(UnpacedOurs(dlg, *unpaced720));
                fUnpaced720.push_back(FfmpegFps(*unpaced720, unpaced720->VideoRecords().size()));
            }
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
    Row("cpu_720", "720p25 1x 1280x720, whole process (ffplay)", o720, f720, "CPU ms/s");
    Row("cpu_720_own", "720p25 1x 1280x720, own threads (ffplay)", o720own, f720own, "CPU ms/s");
    Row("cpu_1080_fs", "1080p25 1x full screen (ffplay -fs)", oFs, fFs, "CPU ms/s");
    Row("cpu_1080_5x",
        mpv ? "1080p25 5x 1280x720, whole process (mpv)" : "1080p25 5x 1280x720, whole process", o5,
        m5, "CPU ms/s");
    Row("drawn_1080_5x",
        mpv ? "1080p25 5x 1280x720, drawn (mpv: shown)" : "1080p25 5x 1280x720, pictures drawn",
        o5drawn, m5drawn, "per s");
    Row("mpv_pace_5x", "1080p25 5x, mpv's own pace / speed (no peer)", m5pace, {}, "ratio");
    Row("unpaced_1080", "unpaced 1080p -> 1280x720 (ffmpeg -threads 1)", oUnpaced, fUnpaced,
        "pictures/s");
    Row("unpaced_720", "unpaced 720p -> 1280x720 (ffmpeg -threads 1)", oUnpaced720, fUnpaced720,
        "pictures/s");
    Row("memory_1080", "memory peak, 1080p (ffplay -fs)", oPeak, fPeak, "MiB");
    Row("first_picture", "drop to first picture, 720p", oFirst, {}, "ms");
    std::printf("load average at the end %.1f\n", LoadAverage());
    if (!jsonPath.empty() && !WriteJson(jsonPath, software, seconds, rounds)) return 1;
    return 0;
}
