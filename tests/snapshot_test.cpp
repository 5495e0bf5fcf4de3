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
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/AppDir.h"
#include "platform/Bitmap.h"
#include "support/TempDir.h"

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

// A YUV 4:2:0 picture with a gradient, as a decoder would give it.
std::unique_ptr<AVFrame, snapshot::FrameDeleter> Yuv420(int width, int height) {
    std::unique_ptr<AVFrame, snapshot::FrameDeleter> f(av_frame_alloc());
    f->width = width;
    f->height = height;
    f->format = AV_PIX_FMT_YUV420P;
    if (av_frame_get_buffer(f.get(), 0) < 0) return nullptr;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            f->data[0][y * f->linesize[0] + x] = uint8_t(16 + x * 219 / std::max(width - 1, 1));
    for (int p = 1; p < 3; ++p)
        for (int y = 0; y < (height + 1) / 2; ++y)
            std::memset(f->data[p] + y * f->linesize[p], 128, (width + 1) / 2);
    return f;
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

TEST(SnapshotPicture, ConvertsAtTheRecordingSizeWithZeroPadding) {
    for (const auto& [width, height] :
         {std::pair{320, 240}, {1918, 8}, {162, 6}, {322, 2}, {170, 4}, {7, 5}}) {
        SCOPED_TRACE(width);
        const auto yuv = Yuv420(width, height);
        ASSERT_TRUE(yuv);
        snapshot::Picture pic;
        ASSERT_TRUE(pic.Convert(*yuv, width, height));
        const AVFrame& f = pic.Frame();
        const int stride = platform::Stride24(width);
        ASSERT_EQ(f.linesize[0], stride);
        for (int y = 0; y < height; ++y) {
            const uint8_t* row = f.data[0] + y * stride;
            for (int i = 3 * width; i < stride; ++i) EXPECT_EQ(row[i], 0) << "row " << y;
            // Grey that brightens along the row.
            for (int c = 0; c < 3; ++c) EXPECT_LT(row[c], row[3 * (width - 1) + c]) << y;
        }
    }
}

TEST(SnapshotPicture, ScalesADecodedPictureOfAnotherSize) {
    const auto yuv = Yuv420(64, 48);
    snapshot::Picture pic;
    ASSERT_TRUE(pic.Convert(*yuv, 100, 30));
    EXPECT_EQ(pic.Frame().width, 100);
    EXPECT_EQ(pic.Frame().linesize[0], 300);
}

TEST(SnapshotPicture, RefusesAnEmptyFrame) {
    std::unique_ptr<AVFrame, snapshot::FrameDeleter> empty(av_frame_alloc());
    snapshot::Picture pic;
    EXPECT_FALSE(pic.Convert(*empty, 320, 240));
    const auto yuv = Yuv420(64, 48);
    EXPECT_FALSE(pic.Convert(*yuv, 0, 48));
}

TEST(AppDir, IsTheExecutablesDirectoryWithItsSlash) {
    EXPECT_EQ(platform::DirectoryOf("/opt/zentrop/bin/zentrop.v1.2.exe"), "/opt/zentrop/bin/");
    EXPECT_EQ(platform::DirectoryOf("/zentrop"), "/");
    EXPECT_EQ(platform::DirectoryOf("zentrop"), "");
    ASSERT_TRUE(platform::FillAppDir());
    const std::string expected = fs::canonical("/proc/self/exe").parent_path().string() + "/";
    EXPECT_STREQ(g_szAppDir, expected.c_str());
}
