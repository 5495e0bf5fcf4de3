// SPDX-License-Identifier: GPL-2.0-or-later
// zentrop-storm: a random but reproducible storm of a person's actions on the real player,
// on an X display of its own with a window manager. See tests/storm/README.md.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Sync.h"
#include "storm/OwnDisplay.h"
#include "storm/Storm.h"
#include "support/Fixtures.h"

namespace fs = std::filesystem;

namespace {

constexpr int kPlayerStartMs = 30000;  // a cold start under the sanitizers on a loaded machine

const char* const kUsage =
    "usage: zentrop-storm [--help] [--seconds N] [--seed N|random] [--replay ACTION] [--player "
    "PATH]\n"
    "                     [--display :N] [--out DIR] [--weight ACTION=W]...\n"
    "                     [--sanitizer-memory bounded|default] [--no-tour]\n"
    "Storms the player with a person's actions for N seconds (60) from the seed (random:\n"
    "chosen and printed), on a display of its own (or the one given). --replay stops after\n"
    "that action, then checks and closes as at the end. On a failure the seed, the last 50\n"
    "actions, the player's output, any sanitizer report, its threads' stacks on a hang and a\n"
    "screenshot go into a folder under DIR (the build folder's storm/). --weight gives the\n"
    "action of that name (as the log names it) another weight than its own, 0 leaves it out:\n"
    "--weight open=0 opens no file chooser. Another weight changes the stream of a seed.\n"
    "--sanitizer-memory: the sanitizers' runtimes in the player keep their own pools bounded\n"
    "and give freed memory back (bounded, the default), or run with their own settings.\n"
    "A storm longer than a minute opens with a fixed tour of the player's heavy states (a\n"
    "recording maximised, in full screen, zoomed, at five times; the chooser, boxes, hostile\n"
    "files, a folder), so that the RSS after the first minute is of a player that has held\n"
    "each of them once; it draws no random numbers. --no-tour leaves it out.\n"
    "Exit status: 0 passed, 1 failed, 2 bad usage, 3 could not set up.\n";

// What Parse hands to main. An empty display means that the storm starts one of its own; ok turns
// false at the first bad argument, and main then prints the usage and returns 2.
struct Arguments {
    storm::Options options;
    std::string display;
    storm::SanitizerMemory sanitizerMemory = storm::SanitizerMemory::Bounded;
    bool ok = true;
};

// "name=W", for an action of the table and a weight of 0 or more.
bool ParseWeight(const std::string& text, std::map<std::string, int>& weights) {
    // Splits at the last equals sign: "open=0" gives the name "open" and the weight 0.
    const size_t equals = text.rfind('=');
    if (equals == std::string::npos) return false;
    const std::string name = text.substr(0, equals);
    // Throws when no number follows or it does not fit an int; the catch in Parse turns that into
    // bad usage.
    const int weight = std::stoi(text.substr(equals + 1));
    const auto& table = storm::Actions();
    const bool known = std::any_of(table.begin(), table.end(),
                                   [&](const storm::Action& a) { return a.name == name; });
    // An unknown name is refused, since a mistyped one would otherwise run the storm with its
    // usual weights and say nothing.
    if (!known || weight < 0) return false;
    // When an action is named twice, the last weight counts.
    weights[name] = weight;
    return true;
}

// Sets the defaults first and lets the options overwrite them. It stops at the first argument it
// cannot use, so with ok false the rest is only partly filled in and must not be used.
Arguments Parse(int argc, char** argv) {
    Arguments a;
    a.options.player = std::string(ZENTROP_BUILD_DIR) + "/ui/zentrop";
    a.options.outputDir = std::string(ZENTROP_BUILD_DIR) + "/storm";
    // Stands unless --seed gives a number. It is below 1000000000, short enough to copy by hand
    // from the line main prints.
    a.options.seed = std::random_device{}() % 1000000000;
    // Steps by two because an option is followed by its value.
    for (int i = 1; i < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--no-tour") {
            a.options.tour = false;
            // At i = 3 this makes i 2, and the loop's step of two then lands on 4, the next
            // argument.
            --i;  // it takes no value
            continue;
        }
        // Each branch below asks for this, so an option that comes last without its value falls
        // through to the final else, like an unknown one.
        const bool hasValue = i + 1 < argc;
        const std::string value = hasValue ? argv[i + 1] : "";
        try {
            if (arg == "--seconds" && hasValue) {
                a.options.seconds = std::stoi(value);
            } else if (arg == "--seed" && hasValue) {
                // For "random" the seed drawn above simply stays.
                if (value != "random") a.options.seed = std::stoull(value);
            } else if (arg == "--replay" && hasValue) {
                a.options.replayUntil = std::stol(value);
            } else if (arg == "--player" && hasValue) {
                a.options.player = value;
            } else if (arg == "--display" && hasValue) {
                a.display = value;
            } else if (arg == "--sanitizer-memory" && hasValue) {
                if (value != "bounded" && value != "default") {
                    a.ok = false;
                    break;
                }
                a.sanitizerMemory = value == "default" ? storm::SanitizerMemory::Default
                                                       : storm::SanitizerMemory::Bounded;
            } else if (arg == "--out" && hasValue) {
                a.options.outputDir = value;
            } else if (arg == "--weight" && hasValue) {
                if (!ParseWeight(value, a.options.weights)) {
                    a.ok = false;
                    break;
                }
            } else {
                a.ok = false;
                break;
            }
        } catch (const std::exception&) {
            // std::stoi, std::stol and std::stoull throw for text that is no number and for one
            // out of range; both count as bad usage.
            a.ok = false;
            break;
        }
    }
    return a;
}

// The snapshots beside the player, so that those of the storm can be taken away again.
std::set<fs::path> Snapshots(const std::string& player) {
    // Looks exactly one level down: .bmp files in the folders next to the player's binary, not
    // those right beside it. main calls this before the player starts and again after it is gone,
    // and removes the difference.
    std::set<fs::path> all;
    std::error_code ignored;
    // A folder that cannot be opened counts as empty, so this does not stop the storm.
    for (const auto& day : fs::directory_iterator(fs::path(player).parent_path(), ignored))
        if (day.is_directory())
            for (const auto& f : fs::directory_iterator(day.path(), ignored))
                if (f.path().extension() == ".bmp") all.insert(f.path());
    return all;
}

// UTC, so the names do not depend on the machine's time zone. Eight digits, a dash and six digits
// with the final zero take 16 of the 32 bytes.
std::string Stamp() {
    const std::time_t now = std::time(nullptr);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", std::gmtime(&now));
    return text;
}

void Save(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// In percent of the first reading: 200 to 250 gives 25, and a shrinking value gives a negative
// number. A first reading of 0 means there is nothing to compare with and gives 0 rather than a
// division by zero.
double Growth(long fromKiB, long toKiB) {
    return fromKiB ? 100.0 * double(toKiB - fromKiB) / double(fromKiB) : 0.0;
}

// The tour's states in order, each with the RSS after it and whether it was seen.
void PrintTour(const storm::Figures& f) {
    // Empty when no tour ran, and then there is nothing to print.
    if (f.tour.empty()) return;
    int looked = 0, seen = 0;
    std::printf(
        "storm: the opening tour ran in %.0f s before the random stream (RSS MiB after "
        "each state):",
        f.tourSeconds);
    for (size_t i = 0; i < f.tour.size(); ++i) {
        const storm::TourStop& stop = f.tour[i];
        // Only the states that the tour looks for enter the counts; seen is added under the same
        // condition, so it can never exceed looked. A state that was not looked for is printed
        // without a remark.
        looked += stop.looked;
        seen += stop.looked && stop.seen;
        std::printf("%s %s %.0f%s", i ? ";" : "", stop.state.c_str(), double(stop.rssKiB) / 1024,
                    stop.looked && !stop.seen ? " (not seen)" : "");
    }
    std::printf("\nstorm: the tour saw %d of the %d states it looks for\n", seen, looked);
}

// What replays the storm up to that action: the same length and tour, so that the same
// actions come in the same order, on the same player (the driver of one tree may storm the
// player of another).
std::string ReplayArguments(const storm::Options& o, long action) {
    // For seed 7, 60 seconds, no tour and action 12 this gives "--seed 7 --seconds 60 --no-tour
    // --replay 12 --player PATH". The same text goes into failure.txt and onto the screen.
    return "--seed " + std::to_string(o.seed) + " --seconds " + std::to_string(o.seconds) +
           (o.tour ? "" : " --no-tour") + " --replay " + std::to_string(action) + " --player " +
           o.player;
}

// The settled readings' memory by kind: what grew between them.
void PrintKinds(const storm::ResidentByKind& start, const storm::ResidentByKind& end) {
    const auto mib = [](long kiB) { return double(kiB) / 1024; };
    std::printf(
        "storm: settled RSS by kind (MiB, first minute -> end): the C library's heaps %.1f -> "
        "%.1f, other anonymous %.1f -> %.1f, files %.1f -> %.1f, shared memory %.1f -> %.1f\n",
        mib(start.heapsKiB), mib(end.heapsKiB), mib(start.anonymousKiB), mib(end.anonymousKiB),
        mib(start.filesKiB), mib(end.filesKiB), mib(start.sharedKiB), mib(end.sharedKiB));
}

// Runs after passed and failed storms alike, also when the player's window never showed, so
// readings that may not exist are checked before they are used.
void PrintFigures(const storm::Options& o, const storm::Figures& f) {
    PrintTour(f);
    std::printf(
        "storm: seed %llu, %.0f s, %ld actions (%.1f/s), %zu boxes seen, %d recordings opened, "
        "RSS %.1f MiB after the first minute, %.1f MiB at the end (%+.1f %%), closed in %lld ms\n",
        static_cast<unsigned long long>(o.seed), f.seconds, f.actions,
        f.seconds > 0 ? double(f.actions) / f.seconds : 0.0, f.boxes.size(), f.recordingsOpened,
        double(f.rssStartKiB) / 1024, double(f.rssEndKiB) / 1024,
        Growth(f.rssStartKiB, f.rssEndKiB), static_cast<long long>(f.exitMs));
    // A reading of 0 means that it was not taken. The growth and the split by kind need both ends.
    if (f.settledStartKiB > 0 && f.settledEndKiB > 0) {
        std::printf(
            "storm: settled RSS %.1f MiB after the first minute, %.1f MiB at the end (%+.1f %%): "
            "no box, the window at its size at the start, the file chooser up once and cancelled, "
            "the reference recording newly opened "
            "and playing, the lowest VmRSS over %.0f s after %.0f s of it\n",
            double(f.settledStartKiB) / 1024, double(f.settledEndKiB) / 1024,
            Growth(f.settledStartKiB, f.settledEndKiB), storm::kLowestOverMs / 1000.0,
            storm::kSettleMs / 1000.0);
        PrintKinds(f.settledStartKinds, f.settledEndKinds);
    } else if (f.settledStartKiB > 0) {
        // A storm that failed at its end still tells where it began.
        std::printf("storm: settled RSS %.1f MiB after the first minute, none at the end\n",
                    double(f.settledStartKiB) / 1024);
    }
    std::printf(
        "storm: the focus mark moved off the close button %d times after a Tab, %d times "
        "right before a Space, Return or Enter\n",
        f.marksMovedAfterTabs, f.marksMovedBeforeKeys);
    if (f.boxesClosedByTheWindowManager > 0)
        std::printf("storm: %d boxes took no Escape and were closed by the window manager\n",
                    f.boxesClosedByTheWindowManager);
    if (f.windowManagerRestarts > 0)
        std::printf("storm: the window manager ended and was started again %d times\n",
                    f.windowManagerRestarts);
    std::printf("storm: RSS at the end of each minute (MiB, as read at the checks):");
    for (const long kiB : f.rssByMinuteKiB) std::printf(" %.0f", double(kiB) / 1024);
    std::printf("\n");
}

// Everything a failure leaves for the person who looks into it.
std::string KeepArtefacts(const storm::Options& o, const storm::Storm& s, const std::string& output,
                          const std::string& stacks, const std::string& screenshot,
                          const std::string& windows) {
    // The seed says which storm it was; the time keeps a second failure of the same seed in a
    // folder of its own.
    const fs::path dir = fs::path(o.outputDir) / (std::to_string(o.seed) + "-" + Stamp());
    fs::create_directories(dir);
    std::ostringstream summary;
    summary << "seed " << o.seed << "\nfailed at action #" << s.FailedAction() << ": "
            << s.Failure() << "\nreplay: zentrop-storm " << ReplayArguments(o, s.FailedAction())
            << "\n";
    Save(dir / "failure.txt", summary.str());
    Save(dir / "actions.txt", s.RecentActions());
    Save(dir / "player-output.txt", output);
    // Cut out of the player's output, which is saved whole as well. An empty report, like empty
    // stacks or threads below, leaves no file, so a file that is there has something in it.
    const std::string report = storm::SanitizerReport(output);
    if (!report.empty()) Save(dir / "sanitizer.txt", report);
    if (!stacks.empty()) Save(dir / "stacks.txt", stacks);
    if (!s.ThreadReport().empty()) Save(dir / "threads.txt", s.ThreadReport());
    Save(dir / "windows.txt", windows);
    std::error_code ignored;
    // The screenshot may be missing, for instance when the import tool is not installed. The error
    // is dropped so that the other artefacts are still kept.
    fs::copy_file(screenshot, dir / "screenshot.png", ignored);
    return dir.string();
}

}  // namespace

int main(int argc, char** argv) {
    // Help counts only as the sole argument. Next to others it reaches Parse, which takes it for
    // an unknown option and leads to status 2.
    if (argc == 2 && std::string(argv[1]) == "--help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    Arguments args = Parse(argc, argv);
    const auto& table = storm::Actions();
    // With every weight at 0 the random stream would have no action to choose, so that is bad
    // usage too.
    const bool anyAction = std::any_of(table.begin(), table.end(), [&](const storm::Action& a) {
        return args.options.WeightOf(a) > 0;
    });
    if (!args.ok || args.options.seconds <= 0 || !anyAction) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    storm::Options& o = args.options;
    std::printf("storm: seed %llu, %d s, player %s\n", static_cast<unsigned long long>(o.seed),
                o.seconds, o.player.c_str());
    // Into a pipe or a file stdout is buffered; without the flush a storm that is killed midway
    // could lose the seed needed to repeat it.
    std::fflush(stdout);
    const std::string work = fixtures::ProcessTempDir();
    storm::StormFiles files;
    if (!files.Make(work + "/drops")) return 3;

    // Declared before the session, the player and the storm. Locals are destroyed in reverse
    // order, so this object is still there while those go, and the reference in the lambda below
    // holds for as long as the storm can call it.
    storm::OwnDisplay own;
    if (args.display.empty()) {
        if (!own.Start(work)) {
            std::fprintf(stderr, "storm: no X server with a window manager: %s\n",
                         own.Problem().c_str());
            return 3;
        }
        // Set only for the storm's own display. On a display given with --display the window
        // manager belongs to someone else, and the storm gets no way to restart it.
        o.restartWindowManager = [&own] {
            if (own.RestartManager()) return true;
            std::fprintf(stderr, "storm: %s\n", own.Problem().c_str());
            return false;
        };
    } else {
        // XSession opens whatever DISPLAY names, so this must come before x is constructed.
        setenv("DISPLAY", args.display.c_str(), 1);
    }
    o.serverPid = own.ServerPid();
    storm::XSession x;
    // Fails when the display cannot be opened, and also when it lacks the XTEST extension that the
    // fake mouse events need.
    if (!x.Ok()) {
        std::fprintf(stderr, "storm: cannot use the display %s\n", std::getenv("DISPLAY"));
        return 3;
    }
    // Taken before the player starts, so that whatever is missing from this set later was made
    // during the storm.
    const auto snapshotsBefore = Snapshots(o.player);
    // The player's data folder is the storm's own: GTK's list of recent files, which the file
    // chooser adds every chosen file to and writes out (with an fsync) on the player's
    // thread, is then not the user's, nor one that every storm on the machine writes.
    std::vector<std::string> environment = storm::PlayerEnvironment(args.sanitizerMemory);
    environment.push_back("XDG_DATA_HOME=" + work + "/data");
    fs::create_directories(work + "/data");
    storm::PlayerProcess player(o.player, environment, work + "/player-output.txt");
    storm::Storm s(o, x, player, files);
    // A pid of 0 means that no process was started, and the wait of up to 30 seconds is skipped.
    const bool started = player.Pid() != 0 &&
                         desktop::WaitUntil([&] { return s.Main().has_value(); }, kPlayerStartMs);
    // Stays false when the window never shows, so that case takes the same way through the
    // artefacts as a failed run.
    bool passed = false;
    if (started) {
        s.Activate(s.Main()->id);
        passed = s.Run();
    }
    // A failure is caught as it is: the screen, and the threads' stacks of a player that
    // still runs.
    const std::string screenshot = work + "/screenshot.png";
    // Takes the whole screen, boxes and window frames included, and has to come before Kill, which
    // would take the player's windows away.
    if (!passed) desktop::Run({"import", "-window", "root", screenshot}, desktop::Stderr::Drop);
    const std::string windows = passed ? "" : s.WindowList();
    // Stacks can only be read from a living process; a player that crashed leaves its output and
    // perhaps a sanitizer report instead.
    const std::string stacks = !passed && player.Running() ? player.Stacks() : "";
    const std::string output = player.Output();
    // Comes after everything that needs the player alive, and before the clean-up, so that it
    // cannot write another snapshot once the list below is made.
    player.Kill();
    // Snapshots that were there before the storm are left alone.
    for (const fs::path& shot : Snapshots(o.player))
        if (!snapshotsBefore.count(shot)) fs::remove(shot);

    // Printed before the result is looked at, so a failed storm shows its figures as well.
    PrintFigures(o, s.Result());
    // A replay that passed shows how the run came up to its last action all the same.
    if (passed && o.replayUntil > 0) std::printf("last actions:\n%s", s.RecentActions().c_str());
    if (passed) return 0;
    if (!started) std::printf("storm: the player's window never showed\n%s", output.c_str());
    // Saved before the long report is printed, so the files are on disk even if the output is cut
    // short.
    const std::string dir = KeepArtefacts(o, s, output, stacks, screenshot, windows);
    std::printf("storm FAILED at action #%ld: %s\nlast actions:\n%s", s.FailedAction(),
                s.Failure().c_str(), s.RecentActions().c_str());
    const std::string report = storm::SanitizerReport(output);
    if (!report.empty()) std::printf("sanitizer report:\n%s", report.c_str());
    // Uses the path this program was called by, so that the line can be pasted back into the same
    // shell.
    std::printf("artefacts: %s\nreplay: %s %s\n", dir.c_str(), argv[0],
                ReplayArguments(o, s.FailedAction()).c_str());
    return 1;
}
