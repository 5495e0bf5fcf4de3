// SPDX-License-Identifier: GPL-2.0-or-later
// Installing the player: cmake --install into a staging root gives the programs, the skin,
// the icons, a valid desktop entry and the recordings' MIME type in the usual places; the
// installed player finds its resources and looks as it does in the build tree; the Debian
// package declares the libraries the programs link and installs into and leaves an empty
// dpkg root cleanly.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/AppDir.h"
#include "platform/window/Resource.h"
#include "support/Desktop.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// Each installation check runs the real tools on real output: the install tree is staged once and
// shared by the `Installed` cases, which read files from it, run its programs or point the
// resource look-up at it. The package case builds its own .deb and needs no stage. Helpers turn
// files and directories into strings, lists and key maps, so that something absent mostly shows up
// as an empty value that an expectation then rejects. Some cases need an X display with a window
// manager, and the last part of the package case needs root.
const fs::path kSource = ZENTROP_SOURCE_DIR;
const fs::path kBuild = ZENTROP_BUILD_DIR;

// Binary mode keeps every byte, NULs included, so a search also works in files that are not plain
// text. A file that cannot be opened reads as an empty string.
std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The extension includes its dot, as in ".bmp". A directory that cannot be opened gives an empty
// list instead of an exception, and the order is whatever the file system returns.
std::vector<std::string> FileNames(const fs::path& dir, const std::string& extension) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(dir, ignored))
        if (entry.path().extension() == extension) names.push_back(entry.path().filename());
    return names;
}

// The keys of a desktop entry's [Desktop Entry] group.
std::map<std::string, std::string> DesktopEntryKeys(const fs::path& path) {
    std::map<std::string, std::string> keys;
    std::istringstream lines(ReadText(path));
    bool inGroup = false;
    for (std::string line; std::getline(lines, line);) {
        // Any header line switches the state, so keys of later groups are left out. A localised
        // key such as Name[zh_CN] has its bracket further in and is not taken for a header.
        if (line.starts_with("[")) inGroup = line == "[Desktop Entry]";
        // Split at the first '=' only: a value may hold more of them.
        const auto equals = line.find('=');
        if (inGroup && equals != std::string::npos)
            keys[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return keys;
}

// The name goes into the shell command unquoted, so pass plain program names only.
bool OnPath(const std::string& program) {
    return desktop::Run({"sh", "-c", "command -v " + program}).status == 0;
}

// The install tree staged once for all cases, as a package would lay it out under /usr.
class Installed : public testing::Test {
protected:
    static void SetUpTestSuite() {
        stage = std::make_unique<TempDir>();
        // DESTDIR is put in front of the prefix, so files meant for /usr land in <stage>/usr while
        // the install still works with /usr as its prefix.
        const desktop::Output out =
            desktop::Run({ZENTROP_CMAKE, "-E", "env", "DESTDIR=" + stage->Path().string(),
                          ZENTROP_CMAKE, "--install", kBuild.string(), "--prefix", "/usr"});
        // Only recorded here; SetUp() turns a failure into a failed assertion for each case, which
        // keeps the bodies from running on a half-filled tree.
        installStatus = out.status;
        if (out.status != 0) std::fprintf(stderr, "%s", out.text.c_str());
    }
    static void TearDownTestSuite() { stage.reset(); }
    void SetUp() override { ASSERT_EQ(installStatus, 0) << "cmake --install failed"; }

    static fs::path Usr() { return stage->Path() / "usr"; }

    static inline std::unique_ptr<TempDir> stage;
    // Starts as a failure, so the cases can pass SetUp() only after an install that really ran and
    // returned 0.
    static inline int installStatus = -1;
};

}  // namespace

TEST_F(Installed, ProgramsSkinIconsEntryAndTypeAreInTheirPlaces) {
    for (const char* program : {"zentrop", "zentrop-probe", "zentrop-write"}) {
        const fs::path path = Usr() / "bin" / program;
        EXPECT_TRUE(fs::is_regular_file(path)) << path;
        EXPECT_EQ(access(path.c_str(), X_OK), 0) << path << " is not executable";
    }
    const auto bitmaps = FileNames(kSource / "res", ".bmp");
    // Without this an empty list would let the loop below pass with nothing checked.
    ASSERT_FALSE(bitmaps.empty());
    for (const auto& name : bitmaps)
        EXPECT_TRUE(fs::is_regular_file(Usr() / "share/zentrop" / name)) << name;
    for (const auto& png : FileNames(kSource / "res/icons", ".png")) {
        // The source icon's file name is its size: 48.png must be installed as
        // hicolor/48x48/apps/zentrop.png.
        const std::string size = fs::path(png).stem();
        const fs::path icon =
            Usr() / "share/icons/hicolor" / (size + "x" + size) / "apps/zentrop.png";
        EXPECT_TRUE(fs::is_regular_file(icon)) << icon;
    }
    EXPECT_TRUE(fs::is_regular_file(Usr() / "share/applications/zentrop.desktop"));
    EXPECT_TRUE(fs::is_regular_file(Usr() / "share/mime/packages/zentrop.xml"));
}

// The file managers' thumbnailer entry names the installed program and the recordings'
// type, and the program it names makes a PNG as a file manager asks it to.
TEST_F(Installed, TheThumbnailerEntryMakesAThumbnailWithTheInstalledProgram) {
    const fs::path entry = Usr() / "share/thumbnailers/zentrop.thumbnailer";
    ASSERT_TRUE(fs::is_regular_file(entry));
    std::ifstream lines(entry);
    std::map<std::string, std::string> keys;
    for (std::string line; std::getline(lines, line);)
        if (const size_t eq = line.find('='); eq != std::string::npos)
            keys[line.substr(0, eq)] = line.substr(eq + 1);
    EXPECT_EQ(keys["MimeType"], "video/x-zentrop-264;");
    EXPECT_EQ(keys["TryExec"], "zentrop-thumbnail");
    // A missing TryExec reads as an empty string, which leaves the bin directory itself: not a
    // regular file, so this fails too.
    EXPECT_TRUE(fs::is_regular_file(Usr() / "bin" / keys["TryExec"]));
    const fixtures::Recording* rec = fixtures::MakeRecording();
    ASSERT_TRUE(rec);
    TempDir dir;
    // The field codes are filled in as a file manager would: size, input, output. Each must occur
    // in Exec, since replace() at npos throws std::out_of_range and ends the case.
    std::string command = keys["Exec"];
    for (const auto& [code, value] : {std::pair<std::string, std::string>{"%s", "128"},
                                      {"%i", rec->path},
                                      {"%o", dir.File("thumb.png")}})
        command.replace(command.find(code), code.size(), value);
    // The entry names its program without a directory, so the staged bin goes first in PATH;
    // otherwise a copy installed on the system could be the one tested.
    const desktop::Output made = desktop::Run(
        {"sh", "-c", "PATH='" + (Usr() / "bin").string() + "':$PATH " + command + " 2>&1"});
    EXPECT_EQ(made.status, 0) << made.text;
    const desktop::Output size =
        desktop::Run({"ffprobe", "-v", "error", "-show_entries", "stream=width,height", "-of",
                      "csv=p=0", dir.File("thumb.png")});
    // The requested 128 bounds the longer side; the height follows from the picture's 4:3 shape,
    // 128 * 3 / 4 = 96.
    EXPECT_EQ(size.text, "128,96\n");
}

TEST_F(Installed, TheDesktopEntryIsValidAndStartsThePlayerWithoutAFile) {
    const fs::path entry = Usr() / "share/applications/zentrop.desktop";
    const desktop::Output check = desktop::Run({"desktop-file-validate", entry.string()});
    EXPECT_EQ(check.status, 0) << check.text;
    // The text is searched as well as the status, because a warning need not make the validator
    // fail.
    EXPECT_EQ(check.text.find("error"), std::string::npos) << check.text;
    EXPECT_EQ(check.text.find("warning"), std::string::npos) << check.text;

    // Not const, because operator[] inserts: an absent key reads as empty and fails its
    // comparison.
    auto keys = DesktopEntryKeys(entry);
    EXPECT_EQ(keys["Type"], "Application");
    EXPECT_FALSE(keys["Name"].empty());
    EXPECT_FALSE(keys["Name[zh_CN]"].empty());
    EXPECT_EQ(keys["Categories"], "AudioVideo;Player;");
    EXPECT_EQ(keys["Exec"], "zentrop") << "the player takes no file";
    // Tested with count(), as operator[] would create the very key that must be absent.
    EXPECT_EQ(keys.count("MimeType"), 0u) << "it does not claim to open recordings";
    EXPECT_TRUE(fs::is_regular_file(Usr() / "bin" / keys["Exec"]));
    EXPECT_EQ(keys["Icon"], "zentrop");
    EXPECT_TRUE(fs::is_regular_file(Usr() / "share/icons/hicolor/48x48/apps/zentrop.png"));
}

TEST_F(Installed, TheMimeTypeGivesTheRecordingsTheirGlobAndIcon) {
    const fs::path xml = Usr() / "share/mime/packages/zentrop.xml";
    // The syntax check is an extra where xmllint exists; the database build below is required
    // either way.
    if (OnPath("xmllint")) {
        const desktop::Output lint =
            desktop::Run({"sh", "-c", "xmllint --noout '" + xml.string() + "' 2>&1"});
        EXPECT_EQ(lint.status, 0) << lint.text;
    }
    // The database built from it, as the package's trigger builds the system's.
    const desktop::Output update = desktop::Run(
        {"sh", "-c", "update-mime-database '" + (Usr() / "share/mime").string() + "' 2>&1"});
    ASSERT_EQ(update.status, 0) << update.text;
    // A globs2 line is weight:type:glob. The search starts at the colon before the type, so
    // 50:video/x-zentrop-264:*.264 matches, as would any other weight.
    EXPECT_NE(ReadText(Usr() / "share/mime/globs2").find(":video/x-zentrop-264:*.264"),
              std::string::npos);
    EXPECT_NE(ReadText(Usr() / "share/mime/icons").find("video/x-zentrop-264:zentrop"),
              std::string::npos);
    EXPECT_NE(ReadText(Usr() / "share/mime/magic").find("MVLV"), std::string::npos);
}

// Every installed program has its manual page, made from its --help and --version: the
// name line, the synopsis and the version of this build.
TEST_F(Installed, EveryProgramHasItsManualPage) {
    std::vector<std::string> programs;
    // The list comes from the staged bin directory, not from fixed names, so a program added to
    // the install without a manual page fails here.
    for (const auto& entry : fs::directory_iterator(Usr() / "bin"))
        programs.push_back(entry.path().filename());
    ASSERT_GE(programs.size(), 4u);
    for (const std::string& program : programs) {
        const fs::path page = Usr() / "share/man/man1" / (program + ".1.gz");
        ASSERT_TRUE(fs::is_regular_file(page)) << page;
        const std::string text = desktop::Run({"sh", "-c", "zcat '" + page.string() + "'"}).text;
        // This looks at the roff source, where a hyphen is written as a backslash and a hyphen;
        // for zentrop the line after .SH NAME must begin "zentrop \- ".
        EXPECT_NE(text.find(".SH NAME\n" + program + " \\- "), std::string::npos) << text;
        EXPECT_NE(text.find(".SH SYNOPSIS\n.B " + program + "\n"), std::string::npos) << text;
        const std::string version =
            desktop::Run({(Usr() / "bin" / program).string(), "--version"}).text;
        // ZENTROP_VERSION is joined to its neighbours as a string literal, so the macro must
        // expand to a quoted string.
        EXPECT_TRUE(version.starts_with(program + " (Zentrop) " ZENTROP_VERSION "\n")) << version;
        EXPECT_NE(text.find("GPL\\-2.0\\-or\\-later"), std::string::npos) << text;
    }
}

TEST_F(Installed, TheInstalledPlayerFindsItsResources) {
    // The look-up from the installed program's directory, with no res/ beside it.
    const std::string bin = (Usr() / "bin").string() + "/";
    // Strictly less, to leave room for the terminating NUL in the fixed array.
    ASSERT_LT(bin.size(), sizeof g_szAppDir);
    // The directory is global to the process, so it is copied here and put back at the end. The
    // checks in between are EXPECTs: a failed one does not return before the restore.
    const std::string saved = g_szAppDir;
    std::snprintf(g_szAppDir, sizeof g_szAppDir, "%s", bin.c_str());
    for (const auto& name : FileNames(Usr() / "share/zentrop", ".bmp")) {
        const std::string found = platform::window::ResourcePath(name);
        // Compares the files themselves, not the spelling of their paths. The emptiness test comes
        // first, so a failed look-up never reaches fs::equivalent.
        EXPECT_TRUE(!found.empty() && fs::equivalent(found, Usr() / "share/zentrop" / name))
            << name << " found at \"" << found << "\"";
    }
    std::snprintf(g_szAppDir, sizeof g_szAppDir, "%s", saved.c_str());
}

TEST_F(Installed, TheInstalledPlayerLooksAsItDoesInTheBuildTree) {
    ASSERT_TRUE(desktop::WindowManagerRunning());
    setenv("SDL_RENDER_DRIVER", "software", 1);  // the same pixels in both runs
    desktop::MouseMove({0, 0});                  // over no control of the player
    // Runs one player and returns its settled picture. The process object is local, so it is
    // destroyed before the next player starts. ASSERT cannot be used in a lambda that returns a
    // value, hence the EXPECT and the empty image.
    const auto looks = [](const fs::path& program) {
        desktop::Process player({program.string()});
        const auto window = desktop::WaitForWindowOf(player.Pid());
        EXPECT_TRUE(window) << program << " showed no window";
        if (!window) return desktop::Image{};
        // Painted once it shows more than one colour and three looks in a row agree.
        desktop::Image last, now;
        int alike = 0;
        desktop::WaitUntil([&] {
            last = now;
            now = desktop::GrabWindow(*window);
            const bool drawn =
                !now.Empty() && std::any_of(now.pixels.begin(), now.pixels.end(),
                                            [&](uint32_t p) { return p != now.pixels[0]; });
            // Counts agreements in a row, and any change or a one-coloured window sets it back to
            // 0. The first grab has nothing to agree with, so at least four are needed: 0, 1, 2,
            // 3.
            alike = drawn && now.pixels == last.pixels ? alike + 1 : 0;
            return alike >= 3;
        });
        // Named after the program's directory: ui-player for the build tree, bin-player for the
        // stage.
        desktop::Screenshot(program.parent_path().filename().string() + "-player", *window);
        return now;
    };
    const desktop::Image built = looks(kBuild / "ui/zentrop");
    const desktop::Image installed = looks(Usr() / "bin/zentrop");
    // Two empty images would compare equal, so the reference must hold a picture.
    ASSERT_FALSE(built.Empty());
    EXPECT_EQ(installed.width, built.width);
    EXPECT_EQ(installed.height, built.height);
    // Compared inside EXPECT_TRUE so that a mismatch does not print the pixel arrays.
    EXPECT_TRUE(installed.pixels == built.pixels)
        << "see screenshots/ui-player.png and bin-player.png";
}

TEST(DebianPackage, DeclaresTheLinkedLibrariesAndInstallsAndRemovesCleanly) {
    TempDir out;
    const desktop::Output made = desktop::Run({"sh", "-c",
                                               std::string(ZENTROP_CPACK) + " -G DEB --config '" +
                                                   (kBuild / "CPackConfig.cmake").string() +
                                                   "' -B '" + out.Path().string() + "' 2>&1"});
    ASSERT_EQ(made.status, 0) << made.text;
    const auto debs = FileNames(out.Path(), ".deb");
    ASSERT_EQ(debs.size(), 1u);
    const std::string deb = (out.Path() / debs.front()).string();
    EXPECT_TRUE(debs.front().starts_with("zentrop_")) << debs.front();

    // Dependencies from the libraries the programs link, each a package of this system.
    const std::string depends = desktop::Run({"dpkg-deb", "-f", deb, "Depends"}).text;
    // Substrings of the whole field, so libavcodec also matches a package name with a version
    // number after it.
    for (const char* library : {"libsdl2-2.0-0", "libsdl2-ttf-2.0-0", "libavcodec", "libswscale",
                                "libfaad2", "libc6", "fonts-wqy-microhei"})
        EXPECT_NE(depends.find(library), std::string::npos) << library << " not in " << depends;
    std::istringstream entries(depends);
    // Takes the first word between commas: "libc6 (>= 2.34), libfaad2" gives libc6 and then
    // libfaad2. Of alternatives joined by "|" only the first is looked up.
    for (std::string entry; std::getline(entries, entry, ',');) {
        std::istringstream words(entry);
        std::string name;
        words >> name;
        EXPECT_EQ(desktop::Run({"dpkg-query", "-W", name}).status, 0)
            << name << " is no package here";
    }
    const std::string contents = desktop::Run({"dpkg-deb", "-c", deb}).text;
    for (const char* file :
         {"./usr/bin/zentrop", "./usr/bin/zentrop-probe",
          "./usr/share/applications/zentrop.desktop", "./usr/share/mime/packages/zentrop.xml",
          "./usr/bin/zentrop-thumbnail", "./usr/share/thumbnailers/zentrop.thumbnailer",
          "./usr/share/zentrop/140.bmp", "./usr/share/icons/hicolor/48x48/apps/zentrop.png",
          "./usr/share/doc/zentrop/copyright", "./usr/share/doc/zentrop/changelog.gz"})
        EXPECT_NE(contents.find(file), std::string::npos) << file;

    // Debian's own checks: no error or warning (none is overridden).
    if (OnPath("lintian")) {
        const desktop::Output lint =
            desktop::Run({"sh", "-c", "lintian --fail-on error,warning '" + deb + "' 2>&1"});
        EXPECT_EQ(lint.status, 0) << lint.text;
        EXPECT_EQ(lint.text.find("\nE: "), std::string::npos) << lint.text;
        EXPECT_EQ(lint.text.find("\nW: "), std::string::npos) << lint.text;
    } else {
        // Unlike xmllint above, a missing lintian fails the case, so the package checks cannot be
        // dropped unnoticed.
        ADD_FAILURE() << "lintian is not installed (scripts/packages.txt)";
    }
    const std::string maintainer = desktop::Run({"dpkg-deb", "-f", deb, "Maintainer"}).text;
    EXPECT_EQ(maintainer, ZENTROP_MAINTAINER "\n");

    // The skip returns from here; the checks above have already run and any failure among them
    // still counts.
    if (geteuid() != 0) GTEST_SKIP() << "dpkg into a root of its own needs root";
    // An empty dpkg database: the package alone, its dependencies not there.
    TempDir root;
    for (const char* dir : {"var/lib/dpkg/info", "var/lib/dpkg/updates", "var/lib/dpkg/triggers"})
        fs::create_directories(root.Path() / dir);
    // Opening the stream creates the empty status file, which tells dpkg that nothing is
    // installed.
    std::ofstream(root.Path() / "var/lib/dpkg/status").flush();
    const std::string dpkg = "dpkg --root='" + root.Path().string() + "' --log=/dev/null ";
    const desktop::Output installed =
        desktop::Run({"sh", "-c", dpkg + "--force-depends -i '" + deb + "' 2>&1"});
    ASSERT_EQ(installed.status, 0) << installed.text;
    EXPECT_TRUE(fs::is_regular_file(root.Path() / "usr/bin/zentrop"));
    EXPECT_TRUE(fs::is_regular_file(root.Path() / "usr/share/zentrop/140.bmp"));
    const desktop::Output removed = desktop::Run({"sh", "-c", dpkg + "-r zentrop 2>&1"});
    ASSERT_EQ(removed.status, 0) << removed.text;
    std::vector<std::string> left;
    // dpkg keeps its own database under var, so that is left out. Only regular files count; empty
    // directories left behind do not fail the case.
    for (const auto& entry : fs::recursive_directory_iterator(root.Path()))
        if (entry.is_regular_file() &&
            !entry.path().string().starts_with((root.Path() / "var").string()))
            left.push_back(entry.path());
    EXPECT_EQ(left, std::vector<std::string>{}) << "left after the removal";
}
