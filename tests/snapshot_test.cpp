// SPDX-License-Identifier: GPL-2.0-or-later
// Snapshot writer: BMP files parsed back, day-folder names, folder creation and its
// failure, the snapshot picture's conversion and row padding.

#include "engine/Snapshot.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/AppDir.h"
#include "platform/Bitmap.h"
#include "platform/SnapshotDir.h"
#include "support/EngineDriver.h"
#include "support/Fixtures.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "tools/lib/RawRecording.h"

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint32_t Le(const std::vector<uint8_t>& b, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | b.at(at + i);
    return v;
}

// Every field of a BMP file's two headers.
struct BmpHeaders {
    uint32_t bfType, bfSize, bfReserved1, bfReserved2, bfOffBits;
    uint32_t biSize;
    int32_t biWidth, biHeight;
    uint32_t biPlanes, biBitCount, biCompression, biSizeImage;
    int32_t biXPelsPerMeter, biYPelsPerMeter;
    uint32_t biClrUsed, biClrImportant;
};

BmpHeaders Parse(const std::vector<uint8_t>& b) {
    return {Le(b, 0, 2),
            Le(b, 2, 4),
            Le(b, 6, 2),
            Le(b, 8, 2),
            Le(b, 10, 4),
            Le(b, 14, 4),
            static_cast<int32_t>(Le(b, 18, 4)),
            static_cast<int32_t>(Le(b, 22, 4)),
            Le(b, 26, 2),
            Le(b, 28, 2),
            Le(b, 30, 4),
            Le(b, 34, 4),
            static_cast<int32_t>(Le(b, 38, 4)),
            static_cast<int32_t>(Le(b, 42, 4)),
            Le(b, 46, 4),
            Le(b, 50, 4)};
}

// A packed BGR picture record over rows Stride24(width) apart with zero padding.
struct BgrPicture {
    std::vector<uint8_t> bytes;
    std::unique_ptr<AVFrame, snapshot::FrameDeleter> frame{av_frame_alloc()};

    BgrPicture(int width, int height) {
        const int stride = platform::Stride24(width);
        bytes.assign(size_t(stride) * height, 0);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < 3; ++c)
                    bytes[size_t(y) * stride + x * 3 + c] = uint8_t(x * 7 + y * 13 + c * 50);
        frame->data[0] = bytes.data();
        frame->linesize[0] = stride;
    }
};

void ExpectHeaders(const BmpHeaders& h, int width, int height) {
    const uint32_t image = uint32_t(platform::Stride24(width)) * height;
    EXPECT_EQ(h.bfType, 0x4D42u);
    EXPECT_EQ(h.bfSize, 54 + image);
    EXPECT_EQ(h.bfReserved1, 0u);
    EXPECT_EQ(h.bfReserved2, 0u);
    EXPECT_EQ(h.bfOffBits, 54u);
    EXPECT_EQ(h.biSize, 40u);
    EXPECT_EQ(h.biWidth, width);
    EXPECT_EQ(h.biHeight, -height);
    EXPECT_EQ(h.biPlanes, 1u);
    EXPECT_EQ(h.biBitCount, 24u);
    EXPECT_EQ(h.biCompression, 0u);
    EXPECT_EQ(h.biSizeImage, image);
    EXPECT_EQ(h.biXPelsPerMeter, 100);
    EXPECT_EQ(h.biYPelsPerMeter, 100);
    EXPECT_EQ(h.biClrUsed, 0u);
    EXPECT_EQ(h.biClrImportant, 0u);
}

}  // namespace

TEST(SaveBmp, WritesHeadersAndPaddedRowsByteForByte) {
    TempDir dir;
    // 1280 is the camera's usual width; the others leave 1, 2 and 3 padding bytes a row.
    for (const auto& [width, height] : {std::pair{1280, 720}, {1, 2}, {5, 3}, {7, 1}, {1918, 3}}) {
        SCOPED_TRACE(width);
        const BgrPicture pic(width, height);
        const std::string path = dir.File("shot.bmp");
        ASSERT_EQ(snapshot::SaveBmp(*pic.frame, path, width, height), 1);
        const std::vector<uint8_t> file = ReadAll(path);
        ASSERT_EQ(file.size(), 54 + pic.bytes.size());
        ExpectHeaders(Parse(file), width, height);
        EXPECT_TRUE(std::equal(pic.bytes.begin(), pic.bytes.end(), file.begin() + 54));
    }
    EXPECT_EQ(fs::file_size(dir.File("shot.bmp")), 54u + 5756 * 3) << "the last one replaced";
}

TEST(SaveBmp, The720pFileHasTheDocumentedSize) {
    TempDir dir;
    const BgrPicture pic(1280, 720);
    ASSERT_EQ(snapshot::SaveBmp(*pic.frame, dir.File("a.bmp"), 1280, 720), 1);
    EXPECT_EQ(fs::file_size(dir.File("a.bmp")), 2764854u);
}

TEST(SaveBmp, FailsWithoutWritingWhenTheFileCannotBeMadeOrTheRowsDoNotMatch) {
    TempDir dir;
    const BgrPicture pic(4, 4);
    EXPECT_EQ(snapshot::SaveBmp(*pic.frame, dir.File("missing/a.bmp"), 4, 4), 0);
    // Rows laid out for another width would be read past their end.
    EXPECT_EQ(snapshot::SaveBmp(*pic.frame, dir.File("b.bmp"), 5, 4), 0);
    EXPECT_FALSE(fs::exists(dir.File("b.bmp")));
    // A full disk fails the write: the file stays, cut short.
    if (fs::exists("/dev/full")) {
        EXPECT_EQ(snapshot::SaveBmp(*pic.frame, "/dev/full", 4, 4), 0);
    }
}

TEST(SnapshotPaths, NameTheDayFolderAndTheSecond) {
    const auto paths = snapshot::MakePaths("/srv/zentrop/", {2021, 3, 4, 9, 5, 3, 999});
    ASSERT_TRUE(paths);
    EXPECT_EQ(paths->folder, "/srv/zentrop//2021-03-04/");
    EXPECT_EQ(paths->file, "/srv/zentrop//2021-03-04/2021-03-04-09-05-03.bmp");
    // The year takes at least four places, padded with spaces; hours run from 0 to 23.
    const auto early = snapshot::MakePaths("/a/", {987, 12, 31, 23, 59, 0, 0});
    ASSERT_TRUE(early);
    EXPECT_EQ(early->file, "/a// 987-12-31/ 987-12-31-23-59-00.bmp");
}

TEST(SnapshotPaths, RefuseAPathThatDoesNotFit) {
    const platform::LocalTime t{2021, 3, 4, 9, 5, 3, 0};
    // The file adds 35 characters to the directory (folder 12, name 23).
    std::string dir(platform::kMaxPath - 1 - 35, 'd');
    ASSERT_TRUE(snapshot::MakePaths(dir.c_str(), t));
    EXPECT_EQ(snapshot::MakePaths(dir.c_str(), t)->file.size(), size_t(platform::kMaxPath - 1));
    dir += 'd';
    EXPECT_FALSE(snapshot::MakePaths(dir.c_str(), t));
}

TEST(SnapshotFolder, CreatesOnlyTheMissingLevelsFromTheTop) {
    TempDir dir;
    const std::string app = dir.Path().string() + "/app/";
    fs::create_directory(app);
    const auto mtime = fs::last_write_time(dir.Path());
    const auto paths = snapshot::MakePaths(app.c_str(), {2021, 3, 4, 9, 5, 3, 0});
    ASSERT_TRUE(snapshot::EnsureFolder(paths->folder));
    EXPECT_TRUE(fs::is_directory(app + "2021-03-04"));
    EXPECT_EQ(fs::last_write_time(dir.Path()), mtime) << "levels above stay untouched";
    EXPECT_TRUE(snapshot::EnsureFolder(paths->folder)) << "an existing folder is fine";
    // Several missing levels.
    EXPECT_TRUE(snapshot::EnsureFolder(dir.Path().string() + "/x/y/z/"));
    EXPECT_TRUE(fs::is_directory(dir.Path() / "x/y/z"));
}

TEST(SnapshotFolder, FailsUnderARegularFileEvenForRoot) {
    TempDir dir;
    const std::string file = dir.File("plain");
    std::ofstream(file) << "x";
    // A directory cannot be made below a file, whoever asks.
    const auto paths = snapshot::MakePaths((file + "/").c_str(), {2021, 3, 4, 9, 5, 3, 0});
    EXPECT_FALSE(snapshot::EnsureFolder(paths->folder));
    EXPECT_TRUE(fs::is_regular_file(file));
}

TEST(SnapshotPicture, CopiesThePixelsAndZeroesThePadding) {
    for (const int width : {1, 2, 3, 1918}) {
        const int height = 3, stride = platform::Stride24(width);
        const int sourceStride = stride + 64;  // the display's rows may be wider
        std::vector<uint8_t> source(size_t(sourceStride) * height, 0xEE);  // padding 0xEE
        for (int y = 0; y < height; ++y)
            for (int i = 0; i < 3 * width; ++i)
                source[size_t(y) * sourceStride + i] = uint8_t(i + y);
        snapshot::Picture pic;
        ASSERT_TRUE(pic.CopyFrom(source.data(), sourceStride, width, height));
        const AVFrame& f = pic.Frame();
        ASSERT_EQ(f.linesize[0], stride);
        for (int y = 0; y < height; ++y) {
            const uint8_t* row = f.data[0] + size_t(y) * stride;
            for (int i = 0; i < stride; ++i) {
                EXPECT_EQ(row[i], i < 3 * width ? uint8_t(i + y) : 0) << width << " " << y;
            }
        }
    }
    snapshot::Picture pic;
    EXPECT_FALSE(pic.CopyFrom(nullptr, 12, 4, 4));
    const uint8_t one[4] = {};
    EXPECT_FALSE(pic.CopyFrom(one, 4, 0, 1));
    EXPECT_FALSE(pic.CopyFrom(one, 4, 4, 1)) << "rows shorter than the picture";
}

TEST(AppDir, IsTheExecutablesDirectoryWithItsSlash) {
    EXPECT_EQ(platform::DirectoryOf("/opt/zentrop/bin/zentrop.v1.2.exe"), "/opt/zentrop/bin/");
    EXPECT_EQ(platform::DirectoryOf("/zentrop"), "/");
    EXPECT_EQ(platform::DirectoryOf("zentrop"), "");
    ASSERT_TRUE(platform::FillAppDir());
    const std::string expected = fs::canonical("/proc/self/exe").parent_path().string() + "/";
    EXPECT_STREQ(g_szAppDir, expected.c_str());
}

// The snapshot step of ShowFrame --------------------------------------------------------

namespace {

void SetAppDir(const std::string& dir) {
    ASSERT_LT(dir.size(), sizeof g_szAppDir);
    std::memset(g_szAppDir, 0, sizeof g_szAppDir);
    std::memcpy(g_szAppDir, dir.data(), dir.size());
}

std::string DayFolder(const std::string& appDir, const platform::LocalTime& t) {
    return snapshot::MakePaths(appDir.c_str(), t)->folder;
}

// An engine decoding a recording's pictures one by one into a headless canvas, as
// PlayThread would after the clock released them.
struct SnapshotEngine {
    const fixtures::Recording* rec;
    std::vector<tools::AccessUnit> units;
    size_t next = 0;
    FakeWindow window;
    HeadlessCanvas canvas;
    CorePlay engine{window};

    SnapshotEngine(const fixtures::Recording* r)
        : rec(r), canvas(r->width, r->height, {0, 0, r->width, r->height}) {
        const auto bytes = tools::ReadWholeFile(r->h264Path);
        const auto stream = bytes ? tools::SplitH264(*bytes) : std::nullopt;
        if (stream) units = stream->units;
        window.canvas = &canvas;
        engine.m_nWidth = r->width;
        engine.m_nHeight = r->height;
        EXPECT_EQ(engine.H264_Init(), 1);
        platform::BitmapInfoHeader& h = engine.m_bmi.bmiHeader;
        h = {40, r->width, -r->height, 1, 24, 0, 0, 3000, 3000, 0, 0};
    }
    ~SnapshotEngine() { engine.Close(); }
    int ShowNext() {
        const auto& unit = units.at(next++);
        return engine.ShowFrame(unit.data.data(), int(unit.data.size()));
    }
    // The converted picture as packed rows of 3 x width bytes.
    std::vector<uint8_t> Converted() const {
        std::vector<uint8_t> out;
        const int stride = engine.m_pFrameRGB->linesize[0];  // the converter's rows
        for (int y = 0; y < rec->height; ++y) {
            const uint8_t* row = engine.m_pFrameRGB->data[0] + size_t(y) * stride;
            out.insert(out.end(), row, row + 3 * rec->width);
        }
        return out;
    }
};

const fixtures::Recording* SmallRecording(int width, int height) {
    fixtures::RecordingOptions options;
    options.width = width;
    options.height = height;
    options.seconds = 1;
    options.audio = false;
    return fixtures::MakeRecording(options);
}

// The next picture shown is written into the day's folder, byte for byte the converted
// picture, and the user is told.
void ExpectSnapshotOfFirstPicture(int width, int height) {
    const fixtures::Recording* rec = SmallRecording(width, height);
    ASSERT_TRUE(rec);
    const auto reference = fixtures::DecodeVideoToBgr(rec->h264Path, width, height);
    ASSERT_TRUE(reference && !reference->empty());
    TempDir dir;
    const std::string app = dir.Path().string() + "/app/";
    fs::create_directory(app);
    SetAppDir(app);
    SnapshotEngine e(rec);
    e.engine.m_bSnapshot = 1;
    const platform::LocalTime before = platform::GetLocalTime();
    EXPECT_EQ(e.ShowNext(), 1);
    const platform::LocalTime after = platform::GetLocalTime();
    EXPECT_EQ(e.engine.m_bSnapshot, 0);
    ASSERT_EQ(e.window.boxes.size(), 1u);
    EXPECT_EQ(e.window.boxes[0].text, "视频截图保存成功");
    EXPECT_EQ(e.window.boxes[0].caption, "提示");

    // One file, in the day's folder (either side of a midnight passing by).
    std::string folder = DayFolder(app, before);
    if (!fs::exists(folder)) folder = DayFolder(app, after);
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    const std::string name = files[0].filename().string();
    EXPECT_EQ(name.size(), 23u);
    EXPECT_EQ(name.substr(0, 10), fs::path(folder).parent_path().filename().string());

    const std::vector<uint8_t> file = ReadAll(files[0].string());
    const int stride = platform::Stride24(width);
    ASSERT_EQ(file.size(), 54u + size_t(stride) * height);
    ExpectHeaders(Parse(file), width, height);
    std::vector<uint8_t> pixels;
    for (int y = 0; y < height; ++y) {
        const auto row = file.begin() + 54 + size_t(y) * stride;
        pixels.insert(pixels.end(), row, row + 3 * width);
        for (int i = 3 * width; i < stride; ++i) EXPECT_EQ(row[i], 0) << "padding";
    }
    EXPECT_EQ(pixels, e.Converted()) << "the converted picture, byte for byte";
    int worst = 0;
    for (size_t i = 0; i < pixels.size(); ++i) {
        worst = std::max(worst, std::abs(int(pixels[i]) - int((*reference)[0][i])));
    }
    EXPECT_LE(worst, 8) << "the first picture as FFmpeg decodes it";

    // Without a request the next picture writes nothing.
    EXPECT_EQ(e.ShowNext(), 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

}  // namespace

// Rows of 318 pixels carry two bytes of zero padding.
TEST(Snapshot, WritesTheNextPictureShownIntoTheDaysFolder) {
    for (const auto& [width, height] : {std::pair{320, 240}, {318, 24}}) {
        SCOPED_TRACE(width);
        ExpectSnapshotOfFirstPicture(width, height);
    }
}

// The converter's vector code leaves the last pixels of a row unconverted when the row has
// no room for its whole last block of pixels, at widths of 2, 4 or 6 modulo 16 in rows of
// Stride24 bytes (854 x 480 is a common size). The display converts into wider rows; the
// snapshot, taken from them, must hold every pixel as FFmpeg decodes it.
TEST(Snapshot, WritesAPictureWhoseWidthIsNotAMultipleOf16) {
    ExpectSnapshotOfFirstPicture(854, 16);
}

// The day's folder cannot be made (a file stands where a folder should be, as a read-only
// place does for a user without rights, and for root as well): the user is told once, with
// a line saying why, nothing is written and the request is dropped, so later pictures do
// not ask again.
TEST(Snapshot, AFolderThatCannotBeMadeIsToldOnce) {
    const fixtures::Recording* rec = SmallRecording(320, 240);
    ASSERT_TRUE(rec);
    TempDir dir;
    const std::string file = dir.File("plain");
    std::ofstream(file) << "x";
    SetAppDir(file + "/");
    LogCapture log;
    SnapshotEngine e(rec);
    e.engine.m_bSnapshot = 1;
    EXPECT_EQ(e.ShowNext(), 0);
    EXPECT_EQ(e.engine.m_bSnapshot, 0);
    EXPECT_EQ(e.ShowNext(), 1) << "no request left";
    ASSERT_EQ(e.window.boxes.size(), 1u);
    EXPECT_EQ(e.window.boxes[0].text, "视频截图保存失败");
    EXPECT_EQ(e.window.boxes[0].caption, "提示");
    std::vector<std::string> failures;
    for (const auto& line : log.Lines())
        if (line.rfind("snapshot failed: ", 0) == 0) failures.push_back(line);
    ASSERT_EQ(failures.size(), 1u) << log.Text();
    EXPECT_EQ(failures[0].rfind("snapshot failed: cannot make " + file + "/", 0), 0u)
        << failures[0];
    EXPECT_TRUE(fs::is_regular_file(file));

    // Once the place is writable, the next request is served as usual.
    SetAppDir(dir.Path().string() + "/");
    e.engine.m_bSnapshot = 1;
    EXPECT_EQ(e.ShowNext(), 1);
    ASSERT_EQ(e.window.boxes.size(), 2u);
    EXPECT_EQ(e.window.boxes[1].text, "视频截图保存成功");
}

// A full disk: the file opens but its writes fail. Every name the next minute can give is
// a link to /dev/full, whose writes fail with ENOSPC. Told as a failure, never as saved.
TEST(Snapshot, AFullDiskIsToldAsAFailure) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
    const fixtures::Recording* rec = SmallRecording(320, 240);
    ASSERT_TRUE(rec);
    TempDir dir;
    const std::string app = dir.Path().string() + "/";
    SetAppDir(app);
    const auto start = std::chrono::system_clock::now();
    constexpr int kSecondsCovered = 120;  // generous: the test shows one picture
    for (int s = -1; s < kSecondsCovered; ++s) {
        const std::time_t t = std::chrono::system_clock::to_time_t(start + std::chrono::seconds(s));
        std::tm tm{};
        localtime_r(&t, &tm);
        const auto paths = snapshot::MakePaths(
            app.c_str(),
            {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 0});
        ASSERT_TRUE(paths && snapshot::EnsureFolder(paths->folder));
        std::error_code ignored;  // a second already linked across a day change
        fs::create_symlink("/dev/full", paths->file, ignored);
    }
    LogCapture log;
    SnapshotEngine e(rec);
    e.engine.m_bSnapshot = 1;
    EXPECT_EQ(e.ShowNext(), 1);
    EXPECT_EQ(e.engine.m_bSnapshot, 0);
    ASSERT_EQ(e.window.boxes.size(), 1u);
    EXPECT_EQ(e.window.boxes[0].text, "视频截图保存失败");
    const std::string text = log.Text();
    EXPECT_NE(text.find("snapshot failed: cannot write " + app), std::string::npos) << text;
    EXPECT_NE(text.find(std::strerror(ENOSPC)), std::string::npos) << text;
}

// No application directory, or one too long for any path: refused with a line, the request
// dropped, nothing written.
TEST(Snapshot, APathThatCannotBeMadeIsRefused) {
    const fixtures::Recording* rec = SmallRecording(320, 240);
    ASSERT_TRUE(rec);
    for (const std::string& app :
         {std::string(), "/" + std::string(platform::kMaxPath - 30, 'd') + "/"}) {
        SetAppDir(app);
        LogCapture log;
        SnapshotEngine e(rec);
        e.engine.m_bSnapshot = 1;
        EXPECT_EQ(e.ShowNext(), 0);
        EXPECT_EQ(e.engine.m_bSnapshot, 0);
        EXPECT_TRUE(e.window.boxes.empty());
        EXPECT_EQ(log.Count("snapshot refused: no path fits\n"), 1);
    }
}

// The installed player (resources in ../share/zentrop, the program in a folder that is not
// the user's): the snapshot goes into the user's pictures folder, under Zentrop/<day>/, and
// the line says the full path; nothing appears beside the program.
TEST(Snapshot, TheInstalledPlayerSavesIntoThePicturesFolder) {
    const fixtures::Recording* rec = SmallRecording(320, 240);
    ASSERT_TRUE(rec);
    TempDir dir;
    const std::string root = dir.Path().string();
    fs::create_directories(root + "/usr/bin");
    fs::create_directories(root + "/usr/share/zentrop");
    fs::create_directories(root + "/home");
    setenv("HOME", (root + "/home").c_str(), 1);  // no user-dirs.dirs: ~/Pictures
    unsetenv("XDG_CONFIG_HOME");
    SetAppDir(root + "/usr/bin/");
    ASSERT_TRUE(platform::FillSnapshotDir());
    const std::string base = root + "/home/Pictures/Zentrop/";
    EXPECT_STREQ(g_szSnapshotDir, base.c_str());

    LogCapture log;
    SnapshotEngine e(rec);
    e.engine.m_bSnapshot = 1;
    const platform::LocalTime before = platform::GetLocalTime();
    EXPECT_EQ(e.ShowNext(), 1);
    const platform::LocalTime after = platform::GetLocalTime();
    std::memset(g_szSnapshotDir, 0, sizeof g_szSnapshotDir);  // the other tests' default
    ASSERT_EQ(e.window.boxes.size(), 1u);
    EXPECT_EQ(e.window.boxes[0].text, "视频截图保存成功");
    std::string folder = DayFolder(base, before);
    if (!fs::exists(folder)) folder = DayFolder(base, after);
    ASSERT_TRUE(fs::is_directory(folder)) << folder;
    const auto file = fs::directory_iterator(folder)->path();
    EXPECT_EQ(fs::file_size(file), 54u + 320u * 3 * 240);
    EXPECT_EQ(ReadAll(file.string()).size(), fs::file_size(file));
    const std::string written =
        base + fs::path(folder).parent_path().filename().string() + "/" + file.filename().string();
    EXPECT_EQ(log.Count("snapshot saved: " + written + "\n"), 1) << log.Text();
    EXPECT_TRUE(fs::is_empty(root + "/usr/bin")) << "nothing beside the program";
}
