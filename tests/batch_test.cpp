// SPDX-License-Identifier: GPL-2.0-or-later
// The tools on many recordings at once, as a user runs them on a camera's card: export,
// check and repair of a folder tree with good, cut-off and junk files mixed (counts, exit
// status, paths kept, nothing overwritten, Ctrl-C), and merges of a day's recordings
// checked with ffprobe (timestamps, the gaps' lengths, key pictures, one file per day).

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/Ffprobe.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"
#include "tools/lib/Merge.h"
#include "tools/lib/RawRecording.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void Copy(const std::string& from, const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

// A card: two good recordings (one in a sub-folder), one cut off, one of junk, a note.
struct Card {
    TempDir dir;
    fs::path root = dir.Path() / "card";
    explicit Card(const fixtures::Recording& rec) {
        Copy(rec.path, root / "a.264");
        Copy(rec.path, root / "day" / "b.264");
        const auto whole = tools::ReadWholeFile(rec.path);
        tools::RawRecording cut;
        cut.Bytes(*whole).Truncate(whole->size() / 2);
        cut.WriteTo((root / "day" / "cut.264").string());
        tools::RawRecording junk;
        junk.Fill(3000, 0x42);
        junk.WriteTo((root / "junk.264").string());
        std::ofstream(root / "notes.txt") << "not a recording";
    }
    std::string Out() const { return (dir.Path() / "out").string(); }
};

std::vector<std::string> FilesUnder(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(folder, ignored))
        if (entry.is_regular_file()) names.push_back(fs::relative(entry.path(), folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Export, check and repair of the card, with -r and without, one job and four: what is
// done, skipped and failed, the exit status, and what lands in the output folder.
TEST(Batch, MixedCardCountsAndOutputs) {
    const fixtures::Recording* rec = fixtures::MakeRecording();
    ASSERT_TRUE(rec);
    struct Case {
        std::vector<std::string> args;
        std::string summary;
        std::vector<std::string> outputs;
    };
    const std::vector<Case> cases = {
        {{"zentrop-export", "-r"}, "done: 2, skipped: 0, failed: 2 (of 4)", {"a.mp4", "day/b.mp4"}},
        {{"zentrop-export", "--mkv"}, "done: 1, skipped: 0, failed: 1 (of 2)", {"a.mkv"}},
        {{"zentrop-probe", "--verify", "-r"}, "done: 2, skipped: 0, failed: 2 (of 4)", {}},
        {{"zentrop-probe", "--repair", "-r"},
         "done: 1, skipped: 2, failed: 1 (of 4)",
         {"day/cut.264"}},
    };
    for (const Case& c : cases) {
        for (const char* jobs : {"1", "4"}) {
            SCOPED_TRACE(c.args[0] + " " + c.args[1] + " -j " + jobs);
            const Card card(*rec);
            std::vector<std::string> args(c.args.begin() + 1, c.args.end());
            args.insert(args.end(), {"-j", jobs, card.root.string()});
            const bool writes = c.args[1] != "--verify";
            if (writes) args.insert(args.end(), {"-o", card.Out()});
            const ToolRun run = RunTool(c.args[0], args, card.dir);
            EXPECT_EQ(run.status, 3) << run.output;
            EXPECT_TRUE(Has(run.output, c.summary)) << run.output;
            EXPECT_TRUE(Has(run.output, "other files passed over: 1")) << run.output;
            EXPECT_TRUE(Has(run.output, "failed: " + (card.root / "junk.264").string()))
                << run.output;
            EXPECT_EQ(FilesUnder(card.Out()), c.outputs);
        }
    }
}

// An output that exists is kept and counted as skipped; --force replaces it. The JSON
// document says the same as the text.
TEST(Batch, ExistingOutputsAreKeptWithoutForce) {
    const fixtures::Recording* rec = fixtures::MakeRecording();
    ASSERT_TRUE(rec);
    const Card card(*rec);
    fs::create_directories(card.Out());
    std::ofstream(fs::path(card.Out()) / "a.mp4") << "mine";
    const std::string a = (card.root / "a.264").string();

    const ToolRun kept = RunTool("zentrop-export", {"-o", card.Out(), "--json", a}, card.dir);
    EXPECT_EQ(kept.status, 0) << kept.output;
    EXPECT_EQ(ReadText(card.Out() + "/a.mp4"), "mine");
    EXPECT_TRUE(Has(kept.output, "\"outcome\": \"skipped\"")) << kept.output;
    EXPECT_TRUE(Has(kept.output, "\"skipped\": 1,")) << kept.output;
    EXPECT_TRUE(Has(kept.output, "\"interrupted\": false")) << kept.output;

    const ToolRun forced = RunTool("zentrop-export", {"-o", card.Out(), "--force", a}, card.dir);
    EXPECT_EQ(forced.status, 0) << forced.output;
    EXPECT_TRUE(Has(forced.output, "done: 1, skipped: 0, failed: 0")) << forced.output;
    EXPECT_EQ(FfprobeFields(card.Out() + "/a.mp4", "v:0", card.dir)["codec_name"], "h264");

    // Two recordings that would share an output: the second is refused, not written over.
    Copy(rec->path, card.root / "other" / "a.264");
    const ToolRun twice =
        RunTool("zentrop-export",
                {"-o", card.Out(), "--force", a, (card.root / "other/a.264").string()}, card.dir);
    EXPECT_EQ(twice.status, 3) << twice.output;
    EXPECT_TRUE(Has(twice.output, "is that of " + a)) << twice.output;

    // A path that is not there fails; a folder without recordings finds nothing.
    const std::string none = (card.dir.Path() / "none").string();
    EXPECT_EQ(RunTool("zentrop-export", {"-o", card.Out(), none}, card.dir).status, 3);
    fs::create_directories(card.dir.Path() / "empty");
    EXPECT_EQ(RunTool("zentrop-export", {"-o", card.Out(), (card.dir.Path() / "empty").string()},
                      card.dir)
                  .status,
              1);
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {"-j", "0", "-o", "x", a}, {"-r", a}, {"--per-day", a, "x.mp4"}, {"-o"}})
        EXPECT_EQ(RunTool("zentrop-export", bad, card.dir).status, 2) << bad[0];
}

// On a terminal: one bar for the whole run, ending at all files and bytes, with the
// failure's line above it rather than inside it.
TEST(Batch, OneProgressBarOnATerminal) {
    const fixtures::Recording* rec = fixtures::MakeRecording();
    ASSERT_TRUE(rec);
    const Card card(*rec);
    const std::string command =
        ToolPath("zentrop-export") + " -r -j 2 -o " + card.Out() + " " + card.root.string();
    const std::string log = card.dir.File("terminal.out");
    // script -e passes the run's status on: some failed.
    EXPECT_EQ(fixtures::RunProgram({"script", "-qec", command, "/dev/null"}, log), 3);
    const std::string shown = ReadText(log);
    EXPECT_TRUE(Has(shown, "4/4 files")) << shown;
    EXPECT_TRUE(Has(shown, "MB/s")) << shown;
    EXPECT_TRUE(Has(shown, "left")) << shown;
    // The failure's line starts at the beginning of a cleared line, then the bar comes back.
    const size_t failure = shown.find("\r\033[Kzentrop-export: failed: ");
    EXPECT_NE(failure, std::string::npos) << shown;
    EXPECT_TRUE(Has(shown.substr(failure), "\r[")) << shown;
    EXPECT_TRUE(Has(shown, "done: 2, skipped: 0, failed: 2 (of 4)")) << shown;
}

// Ctrl-C in the middle of a batch: the run stops with status 4, what was finished is
// whole, nothing half-written is left under any name.
TEST(Batch, InterruptLeavesNoPartialFile) {
    fixtures::RecordingOptions options;
    options.width = 640;
    options.height = 480;
    options.seconds = 8;
    const fixtures::Recording* rec = fixtures::MakeRecording(options);
    ASSERT_TRUE(rec);
    TempDir dir;
    const fs::path in = dir.Path() / "in";
    constexpr int kFiles = 60;
    for (int i = 0; i < kFiles; ++i) Copy(rec->path, in / ("r" + std::to_string(i) + ".264"));
    const std::string out = (dir.Path() / "out").string();

    const std::vector<std::string> argv = {
        ToolPath("zentrop-export"), "-j", "2", "-o", out, in.string()};
    std::vector<char*> args = fixtures::SpawnArgs(argv);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ), 0);
    // As soon as the first output is complete.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto files = FilesUnder(out);
        if (std::any_of(files.begin(), files.end(),
                        [](const std::string& f) { return f.ends_with(".mp4"); }))
            break;
        std::this_thread::sleep_for(1ms);
    }
    kill(pid, SIGINT);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 4);
    const auto files = FilesUnder(out);
    EXPECT_LT(files.size(), size_t(kFiles)) << "the run was not stopped";
    EXPECT_FALSE(files.empty());
    for (const std::string& file : files) {
        EXPECT_TRUE(file.ends_with(".mp4")) << file;
        EXPECT_NEAR(Seconds(FfprobeFields(out + "/" + file, "", dir), "duration"),
                    rec->durationMs / 1000.0, 0.1)
            << file;
    }
}

// Two recordings 30 s apart by their names: one file in which the second starts 30 s
// after the first, with the gap kept (no picture in it) and every key picture marked.
TEST(Merge, GapBetweenRecordingsIsKept) {
    fixtures::RecordingOptions options;
    options.seconds = 4;
    options.gop = 25;
    const fixtures::Recording* rec = fixtures::MakeRecording(options);
    ASSERT_TRUE(rec);
    TempDir dir;
    Copy(rec->path, dir.Path() / "in" / "cam_20240501_120030.264");
    Copy(rec->path, dir.Path() / "in" / "cam_20240501_120000.264");
    for (const char* name : {"day.mp4", "day.mkv"}) {
        SCOPED_TRACE(name);
        const std::string out = dir.File(name);
        const ToolRun run =
            RunTool("zentrop-export", {"--merge", (dir.Path() / "in").string(), out}, dir);
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_TRUE(Has(run.output, "2 recordings from 2024-05-01 12:00:00")) << run.output;
        std::vector<int> expected;
        for (const int second : {0, 30})
            for (const auto& key : rec->KeyFrames())
                expected.push_back(second * 1000 + key.nTimestamp);
        EXPECT_EQ(KeyPacketTimes(out, dir), expected);
        const auto format = FfprobeFields(out, "", dir);
        EXPECT_NEAR(Seconds(format, "duration"), 30 + rec->durationMs / 1000.0, 0.05);
        auto video = FfprobeFields(out, "v:0", dir);
        EXPECT_EQ(video["nb_read_packets"], std::to_string(2 * rec->VideoRecords().size()));
    }
    // From and to as times of day: the span from 12:00:02 to 12:00:31 of the same line.
    const std::string part = dir.File("part.mp4");
    const ToolRun run = RunTool(
        "zentrop-export",
        {"--merge", "--from", "12:00:02", "--to", "12:00:31", (dir.Path() / "in").string(), part},
        dir);
    ASSERT_EQ(run.status, 0) << run.output;
    // The key pictures at 2 s and 3 s of the first, then 30 s of the second: 28 s after 2 s.
    EXPECT_EQ(KeyPacketTimes(part, dir), (std::vector<int>{0, 1000, 28000}));
}

// One file per day: the recording that starts before midnight stays in its day, the one
// after it begins the next; a change of picture size starts a new file and says why.
TEST(Merge, PerDayAndChangesOfShape) {
    const fixtures::Recording* small = fixtures::MakeRecording();
    fixtures::RecordingOptions largeOptions;
    largeOptions.width = 640;
    largeOptions.height = 480;
    const fixtures::Recording* large = fixtures::MakeRecording(largeOptions);
    ASSERT_TRUE(small && large);
    TempDir dir;
    const fs::path in = dir.Path() / "in";
    Copy(small->path, in / "20240501_235950.264");
    Copy(small->path, in / "20240501_235958.264");  // goes on past midnight
    Copy(small->path, in / "20240502_000005.264");
    Copy(large->path, in / "20240502_000010.264");
    const ToolRun run =
        RunTool("zentrop-export", {"--merge", "--per-day", in.string(), dir.File("cam.mp4")}, dir);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(Has(run.output, "done: 3, skipped: 0, failed: 0 (of 3)")) << run.output;
    EXPECT_TRUE(Has(run.output, "cam-2024-05-01.mp4: 2 recordings")) << run.output;
    EXPECT_TRUE(Has(run.output, "cam-2024-05-02.mp4: 1 recording from 2024-05-02 00:00:05"))
        << run.output;
    EXPECT_TRUE(Has(run.output, "a new file: a new day")) << run.output;
    EXPECT_TRUE(Has(run.output, "cam-2024-05-02-2.mp4: 1 recording from 2024-05-02 00:00:10"))
        << run.output;
    EXPECT_TRUE(Has(run.output, "a new file: picture size changes from 320x240")) << run.output;
    EXPECT_EQ(KeyPacketTimes(dir.File("cam-2024-05-01.mp4"), dir).back(),
              8000 + small->KeyFrames().back().nTimestamp);
    EXPECT_EQ(FfprobeFields(dir.File("cam-2024-05-02-2.mp4"), "v:0", dir)["width"], "640");
}

TEST(Merge, TimesOfDay) {
    struct Parse {
        const char* text;
        std::optional<int64_t> ms;
    };
    for (const Parse p :
         {Parse{"12:30", 45'000'000}, Parse{"00:00:01.5", 1500}, Parse{"23:59:59", 86'399'000},
          Parse{"24:00", std::nullopt}, Parse{"12:60", std::nullopt}, Parse{"1:30", std::nullopt},
          Parse{"12:30:", std::nullopt}, Parse{"12:30:61", std::nullopt},
          Parse{"12", std::nullopt}})
        EXPECT_EQ(tools::ParseTimeOfDay(p.text), p.ms) << p.text;
    const int64_t day = *format::CivilFromFields(2024, 5, 1, 0, 0, 0);
    const int64_t start = day + 23 * 3'600'000;  // 23:00
    struct Case {
        int64_t tod, endAfterStart;
        double seconds;
    };
    for (const Case c : {Case{23 * 3'600'000 + 60'000, 3'600'000, 60},  // 23:01
                         Case{10 * 60'000, 2 * 3'600'000, 4200},        // 00:10 the next day
                         Case{10 * 60'000, 600'000, 0}})                // before the start
        EXPECT_DOUBLE_EQ(tools::SecondsToTimeOfDay(c.tod, start, start + c.endAfterStart),
                         c.seconds);
}

}  // namespace
