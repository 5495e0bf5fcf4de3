// SPDX-License-Identifier: GPL-2.0-or-later
// Sets of recordings: start times read from names (a table of the camera layouts), the
// fall-back to the modification time, walking folders (depth, loops of links, junk files,
// non-recursive), the order, the early reports of an incremental scan, and where a time
// falls in a set.

#include "format/RecordingSet.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "support/Fixtures.h"
#include "support/TempDir.h"
#include "tools/lib/RecordingWriter.h"

namespace {

namespace fs = std::filesystem;
using format::SetPlace;
using format::StartSource;

// A small recording: one key picture at 0 with a stand-in payload (a scan reads no
// payload), an index and a tail with the duration.
void WriteRecording(const fs::path& path, int32_t durationMs) {
    // Makes the missing parent folders too, so a test can name a file several levels deep in one
    // call. Folders that already exist are no error.
    fs::create_directories(path.parent_path());
    tools::RecordingWriter writer(path.string(), 320, 240, 8000);
    // Only the first five bytes are given; the language sets the other 27 to zero.
    const uint8_t payload[32] = {0, 0, 0, 1, 0x65};
    // ASSERT macros work here because the function returns void. A failure leaves this helper
    // only, and the calling test runs on.
    ASSERT_TRUE(writer.AddRecord(format::kVideoTag, payload, sizeof payload, 0, true));
    ASSERT_TRUE(writer.Finish(durationMs));
}

void WriteText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of the statement, before a
    // scan can look at the file. Empty text still creates a file, of zero bytes.
    std::ofstream(path) << text;
}

// Turns a missing time into a word, so that tables can hold valid and refused inputs in the same
// column of strings.
std::string Civil(std::optional<int64_t> ms) {
    return ms ? format::CivilText(*ms) : "none";
}

// Keeps the order of the set, so comparing the result checks the sorting as well as the contents.
// The relative path is worked out from the text alone, without touching the disk, so links are not
// resolved and removed files do no harm.
std::vector<std::string> Names(const format::RecordingSet& set, const fs::path& root) {
    std::vector<std::string> names;
    for (const auto& r : set.recordings)
        names.push_back(fs::path(r.path).lexically_relative(root).string());
    return names;
}

// Date and time may be spread over folders and file name. The rows also fix how far up the path is
// read: in 2024/05/01/12/30.264 the year stands four folders above the file and counts, while the
// date five folders above 1230.264 does not.
TEST(RecordingSetNames, CameraLayoutsAndFalseFriends) {
    struct Case {
        const char* path;
        const char* start;  // "none": no time in the names
    };
    // An unbroken run of digits must have a fitting length: 12 digits give a time to the minute
    // with seconds 0, 14 add the seconds and 17 the milliseconds, but 13 or 15 digits are refused
    // as a whole rather than read in part.
    const Case cases[] = {
        {"/card/cam1_20240501123000.264", "2024-05-01 12:30:00"},
        {"/card/20240501_123000.264", "2024-05-01 12:30:00"},
        {"/card/2024-05-01/12/30.264", "2024-05-01 12:30:00"},
        {"/card/2024-05-01/12/30.15.264", "2024-05-01 12:30:15"},
        {"/card/20240501/12/30.264", "2024-05-01 12:30:00"},
        {"/card/2024-05-01 12-30-00.264", "2024-05-01 12:30:00"},
        {"/card/2024-05-01T12:30:05.264", "2024-05-01 12:30:05"},
        {"/card/2024/05/01/12/30.264", "2024-05-01 12:30:00"},
        {"/card/2024-05-01/123005.264", "2024-05-01 12:30:05"},
        {"relative/20240501123000.264", "2024-05-01 12:30:00"},
        {"20240501123000.264", "2024-05-01 12:30:00"},
        // A start and an end: the start counts.
        {"/card/00_20240501123000_20240501124000.264", "2024-05-01 12:30:00"},
        // Milliseconds after the seconds are ignored.
        {"/card/20240501123000123.264", "2024-05-01 12:30:00"},
        // Leap days only in leap years; fields out of range are no time.
        {"/card/20240229_235959.264", "2024-02-29 23:59:59"},
        {"/card/20230229_120000.264", "none"},
        {"/card/20241301_120000.264", "none"},
        {"/card/20240501_240000.264", "none"},
        {"/card/20240501_126000.264", "none"},
        {"/card/20240501_123060.264", "none"},
        // A date without a time, a time of too few digits, digits inside a longer number.
        {"/card/2024-05-01/record_0001.264", "none"},
        {"/card/202405011230.264", "2024-05-01 12:30:00"},
        {"/card/2024050112301.264", "none"},
        {"/card/120240501123000.264", "none"},
        {"/card/video.264", "none"},
        // The extension is no part of the time; a folder far above the file is not read.
        {"/card/20240501_1230.15.264", "2024-05-01 12:30:15"},
        {"/20240501/a/b/c/d/1230.264", "none"},
    };
    for (const Case& c : cases) EXPECT_EQ(Civil(format::StartFromName(c.path)), c.start) << c.path;
}

TEST(RecordingSetNames, CivilTimesRoundTripWhateverTheZone) {
    // Civil times do not depend on the machine's zone or its DST steps.
    const char* saved = getenv("TZ");
    // Berlin's clocks jumped from 02:00 to 03:00 on 2024-03-31, so 02:30 never showed there.
    // Conversion through the local zone would have to move it; a civil time must come back
    // unchanged.
    setenv("TZ", "Europe/Berlin", 1);
    // Makes the C library take over the new TZ now; not every local time function rereads the
    // variable by itself.
    tzset();
    const auto t = format::CivilFromFields(2024, 3, 31, 2, 30, 0);  // inside Berlin's DST gap
    ASSERT_TRUE(t);
    EXPECT_EQ(format::CivilText(*t), "2024-03-31 02:30:00");
    // From 02:30 to midnight is 21 h 30 min on the clock face, or 77,400,000 ms. Civil days have
    // 24 hours even where the zone's day had 23.
    EXPECT_EQ(*format::CivilFromFields(2024, 4, 1, 0, 0, 0) - *t, (21 * 3600 + 1800) * 1000LL);
    // A POSIX time shown as the zone's wall clock: 12:00 UTC is 14:00 in Berlin's summer.
    EXPECT_EQ(format::CivilText(format::CivilFromPosix(1717243200, 0)), "2024-06-01 14:00:00");
    saved ? setenv("TZ", saved, 1) : unsetenv("TZ");
    tzset();
}

// Seconds may be left out and count as 0, the hour may have one digit, and blanks around the text
// are accepted. Other trailing text, an hour without minutes and impossible dates are refused.
TEST(RecordingSetNames, TimesTypedByAUser) {
    // Supplies the date when only a time is typed. Its own 18:00 plays no part: 12:30:05 lies
    // before it and still falls on the same day.
    const int64_t day = *format::CivilFromFields(2024, 5, 1, 18, 0, 0);
    const struct {
        const char* text;
        const char* time;
    } cases[] = {
        {"12:30:05", "2024-05-01 12:30:05"},
        {" 12:30 ", "2024-05-01 12:30:00"},
        {"2024-04-30 23:59:59", "2024-04-30 23:59:59"},
        {"7:05:00", "2024-05-01 07:05:00"},
        {"24:00:00", "none"},
        {"12:60", "none"},
        {"12:30:05 x", "none"},
        {"12", "none"},
        {"", "none"},
        {"2024-02-30 10:00:00", "none"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Civil(format::ParseCivilText(c.text, day)), c.time) << c.text;
}

TEST(RecordingSetScan, FoldersOfDaysOrderedByNamesWithJunkCountedAndNamed) {
    TempDir dir;
    const fs::path root = dir.Path() / "card";
    WriteRecording(root / "2024-05-02/08/00.264", 60000);
    WriteRecording(root / "2024-05-01/12/30.264", 60000);
    WriteRecording(root / "2024-05-01/12/29.30.264", 30000);
    // The earliest start of the four, in the folder that sorts last by name. It comes first in the
    // result only if the order goes by start time and not by path.
    WriteRecording(root / "old/cam_20240501083000.264", 5000);
    WriteText(root / "2024-05-01/index.txt", "not a recording");
    WriteText(root / "thumbs/a.jpg", "jpeg");
    WriteText(root / "broken.264", "too short");
    WriteText(root / "empty.264", "");
    WriteText(root / "noise.264", std::string(4096, 'x'));

    const format::RecordingSet set = format::ScanRecordings({root.string()});
    EXPECT_EQ(Names(set, root),
              (std::vector<std::string>{"old/cam_20240501083000.264", "2024-05-01/12/29.30.264",
                                        "2024-05-01/12/30.264", "2024-05-02/08/00.264"}));
    for (const auto& r : set.recordings) {
        EXPECT_EQ(r.startSource, StartSource::Name) << r.path;
        EXPECT_TRUE(r.hasTail);
        EXPECT_EQ(r.header.Width(), 320);
    }
    EXPECT_EQ(set.recordings[1].durationMs, 30000);
    EXPECT_EQ(format::CivilText(set.recordings[1].startMs), "2024-05-01 12:29:30");
    // The span runs from the first start to the last end.
    EXPECT_EQ(set.SpanMs(), (23 * 3600 + 30 * 60 + 60) * 1000LL);

    ASSERT_EQ(set.skipped.size(), 5u);
    // Keyed by file name, so the reasons are checked without fixing the order of the skipped
    // files. This needs file names that are unique across the folders. In a walk the .txt and .jpg
    // files are NotRecording, while a .264 file without usable content is NoRecords.
    std::map<std::string, format::SkipReason> reasons;
    for (const auto& s : set.skipped) reasons[fs::path(s.path).filename().string()] = s.reason;
    EXPECT_EQ(reasons["index.txt"], format::SkipReason::NotRecording);
    EXPECT_EQ(reasons["a.jpg"], format::SkipReason::NotRecording);
    EXPECT_EQ(reasons["broken.264"], format::SkipReason::NoRecords);
    EXPECT_EQ(reasons["empty.264"], format::SkipReason::NoRecords);
    EXPECT_EQ(reasons["noise.264"], format::SkipReason::NoRecords);
    const std::string line = set.SkippedNames(3);
    // Three names are joined by two commas, and the third comma belongs to the closing mark that
    // stands for the two names left out.
    EXPECT_EQ(std::count(line.begin(), line.end(), ','), 3) << line;
    EXPECT_TRUE(line.ends_with(", ...")) << line;
    EXPECT_EQ(set.SkippedNames(10).find("..."), std::string::npos);
}

TEST(RecordingSetScan, ModificationTimeLessDurationWhenTheNameHasNoTime) {
    fixtures::RecordingOptions options;
    options.seconds = 2;
    const fixtures::Recording* rec = fixtures::MakeRecording(options);
    ASSERT_TRUE(rec);
    TempDir dir;
    const fs::path clip = dir.Path() / "clip.264";
    // The copy gets a name without a time and can have its times changed while the fixture's own
    // file stays as it was.
    fs::copy_file(rec->path, clip);
    // Written at 2024-06-01 12:00:00.250 UTC.
    const timespec times[2] = {{1717243200, 250000000}, {1717243200, 250000000}};
    // The second entry is the modification time. It must be set after the copy, since writing the
    // file would change it again.
    ASSERT_EQ(utimensat(AT_FDCWD, clip.c_str(), times, 0), 0);
    WriteRecording(dir.Path() / "20240601_000000.264", 1000);

    const format::RecordingSet set = format::ScanRecordings({dir.Path().string()});
    ASSERT_EQ(set.recordings.size(), 2u);
    const format::SetRecording& r = set.recordings[1];
    EXPECT_EQ(r.path, clip.string());
    EXPECT_EQ(r.startSource, StartSource::ModificationTime);
    EXPECT_EQ(r.durationMs, rec->durationMs);
    // The modification time is taken as the end of the recording, so the start is that time less
    // the duration: two seconds earlier for 2000 ms. The expected value goes through
    // CivilFromPosix as well, so no particular zone is written into it.
    EXPECT_EQ(r.startMs, format::CivilFromPosix(1717243200, 250000000) - rec->durationMs);
    EXPECT_EQ(set.recordings[0].startSource, StartSource::Name);
}

TEST(RecordingSetScan, LoopsOfLinksAndLinkedFilesCountOnce) {
    TempDir dir;
    const fs::path root = dir.Path() / "card";
    WriteRecording(root / "a/20240501_120000.264", 1000);
    WriteRecording(root / "a/b/20240501_130000.264", 1000);
    fs::create_directory_symlink("..", root / "a/b/up");           // a/b/up -> a
    fs::create_directory_symlink(root / "a", root / "a/b/again");  // absolute, to a again
    fs::create_directory_symlink("../..", root / "a/b/top");       // to the root itself
    // This link's name holds a valid time too, so only recognising the same file behind both names
    // keeps it from being listed twice. The path expected below is that of the real file.
    fs::create_symlink("20240501_120000.264", root / "a/same_20240501_120000.264");
    fs::create_symlink("missing.264", root / "dangling.264");

    // The root is passed twice on purpose: neither the recordings nor the dangling link may be
    // counted a second time.
    const format::RecordingSet set = format::ScanRecordings({root.string(), root.string()});
    EXPECT_EQ(Names(set, root),
              (std::vector<std::string>{"a/20240501_120000.264", "a/b/20240501_130000.264"}));
    // A dangling link is a file that cannot be read.
    ASSERT_EQ(set.skipped.size(), 1u) << set.SkippedNames(9);
    EXPECT_EQ(set.skipped[0].reason, format::SkipReason::Unreadable);
}

TEST(RecordingSetScan, NotRecursiveTakesOnlyTheFolderGiven) {
    TempDir dir;
    WriteRecording(dir.Path() / "20240501_120000.264", 1000);
    WriteRecording(dir.Path() / "sub/20240501_110000.264", 1000);
    format::ScanOptions options;
    options.recursive = false;
    const format::RecordingSet flat = format::ScanRecordings({dir.Path().string()}, options);
    EXPECT_EQ(Names(flat, dir.Path()), std::vector<std::string>{"20240501_120000.264"});
    // The default options do descend. This also shows that the file in sub is readable, so its
    // absence above comes from the option alone.
    EXPECT_EQ(format::ScanRecordings({dir.Path().string()}).recordings.size(), 2u);
}

TEST(RecordingSetScan, FilesGivenDirectlyAreReadWhateverTheirExtension) {
    TempDir dir;
    WriteRecording(dir.Path() / "20240501_120000.264", 1000);
    WriteRecording(dir.Path() / "20240501_110000.bak", 1000);
    WriteText(dir.Path() / "notes.txt", std::string(100, 'n'));
    const format::RecordingSet set = format::ScanRecordings(
        {(dir.Path() / "20240501_120000.264").string(), (dir.Path() / "notes.txt").string(),
         (dir.Path() / "20240501_110000.bak").string(), (dir.Path() / "gone.264").string()});
    EXPECT_EQ(Names(set, dir.Path()),
              (std::vector<std::string>{"20240501_110000.bak", "20240501_120000.264"}));
    // Skips found while walking stand before those found while reading, so gone.264 leads although
    // it was given last. Being named directly, notes.txt is opened and fails on its content, not
    // on its extension.
    ASSERT_EQ(set.skipped.size(), 2u);
    EXPECT_EQ(set.skipped[0].reason, format::SkipReason::Unreadable);  // gone.264, at the walk
    EXPECT_EQ(set.skipped[1].reason, format::SkipReason::NoRecords);   // notes.txt
}

TEST(RecordingSetScan, ReportsInOrderBeforeReadingLaterFilesAndStopsWhenAsked) {
    TempDir dir;
    const fs::path root = dir.Path();
    // Successive minutes alternate between two folders, so a scan that finished one folder before
    // the next would report them in the wrong order.
    for (int minute = 0; minute < 6; ++minute) {
        char name[64];
        std::snprintf(name, sizeof name, "%s/20240501_12%02d00.264", minute % 2 ? "odd" : "even",
                      minute);
        WriteRecording(root / name, 60000);
    }
    WriteRecording(root / "unnamed.264", 60000);  // 2026 or so by its modification time
    std::vector<std::string> reported;
    const format::RecordingSet set = format::ScanRecordings(
        {root.string()}, {}, [&](const format::SetRecording& r, size_t position) {
            // Each report must be the next place in the final order; a recording slipped in before
            // one already reported would break this.
            EXPECT_EQ(position, reported.size());
            reported.push_back(fs::path(r.path).lexically_relative(root).string());
            // The last named file has not been read yet when the first is reported.
            if (position == 0) fs::remove(root / "odd/20240501_120500.264");
            return true;
        });
    EXPECT_EQ(reported, Names(set, root));
    EXPECT_EQ(reported,
              (std::vector<std::string>{"even/20240501_120000.264", "odd/20240501_120100.264",
                                        "even/20240501_120200.264", "odd/20240501_120300.264",
                                        "even/20240501_120400.264", "unnamed.264"}));
    // The removed file had been found by the walk but not yet read, so it ends up here. Had it
    // been read before the first report, it would be among the recordings.
    ASSERT_EQ(set.skipped.size(), 1u);
    EXPECT_EQ(set.skipped[0].reason, format::SkipReason::Unreadable);

    size_t calls = 0;
    // The callback returns true on the first call and false on the second, which ends the scan.
    // The recording reported by that second call stays in the set, hence two, though six files are
    // still there to read.
    const format::RecordingSet stopped = format::ScanRecordings(
        {root.string()}, {}, [&](const format::SetRecording&, size_t) { return ++calls < 2; });
    EXPECT_EQ(calls, 2u);
    EXPECT_EQ(stopped.recordings.size(), 2u);
}

TEST(RecordingSetLocate, InsideGapsAndOutside) {
    format::RecordingSet set;
    auto add = [&](int64_t start, int32_t duration) {
        format::SetRecording r;
        r.startMs = start;
        r.durationMs = duration;
        set.recordings.push_back(r);
    };
    // Checked before anything is added, since an empty set has no neighbour whose index could be
    // returned.
    EXPECT_EQ(set.Locate(0).kind, SetPlace::Kind::Empty);
    add(10000, 10000);  // 0: [10 s, 20 s)
    add(20000, 10000);  // 1: [20 s, 30 s), straight after
    add(40000, 30000);  // 2: [40 s, 70 s)
    add(45000, 5000);   // 3: inside 2: [45 s, 50 s)
    add(80000, 0);      // 4: no duration
    struct Case {
        int64_t t;
        SetPlace::Kind kind;
        size_t index;
        int64_t offset;
    };
    // Ends are exclusive, so 20000 belongs to recording 1. Where recordings overlap, the latest
    // start that still covers the time wins: 46000 is 1000 ms into 3, but at 55000 that one is
    // over and 2 answers with 55000 - 40000 = 15000. A gap names the next recording with offset 0,
    // and a recording without duration is hit only at its exact start.
    const Case cases[] = {
        {9999, SetPlace::Kind::Before, 0, 0},     {10000, SetPlace::Kind::Inside, 0, 0},
        {19999, SetPlace::Kind::Inside, 0, 9999}, {20000, SetPlace::Kind::Inside, 1, 0},
        {30000, SetPlace::Kind::Gap, 2, 0},       {39999, SetPlace::Kind::Gap, 2, 0},
        {46000, SetPlace::Kind::Inside, 3, 1000}, {55000, SetPlace::Kind::Inside, 2, 15000},
        {70000, SetPlace::Kind::Gap, 4, 0},       {80000, SetPlace::Kind::Inside, 4, 0},
        {80001, SetPlace::Kind::After, 4, 0},
    };
    for (const Case& c : cases) {
        const SetPlace p = set.Locate(c.t);
        // Compared as integers so that a failure prints plain numbers for the kinds.
        EXPECT_EQ(int(p.kind), int(c.kind)) << c.t;
        EXPECT_EQ(p.index, c.index) << c.t;
        EXPECT_EQ(p.offsetMs, c.offset) << c.t;
    }
}

}  // namespace
