// SPDX-License-Identifier: GPL-2.0-or-later
// GTK's file chooser of the window layer as a person uses it under the X display with a
// window manager: the pointer drags a row of its list about, keys are pressed, the chooser
// is closed, while the folder it showed keeps changing (a camera's folder where recordings
// are written and removed). It drives the real pointer, so it runs alone.

#include "platform/window/FileChooser.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "platform/Clock.h"
#include "platform/Sync.h"
#include "platform/window/Ui.h"
#include "support/Desktop.h"
#include "support/TempDir.h"
#include "support/UserDirsHome.h"
#include "support/WindowTesting.h"
#include "support/Xdo.h"

namespace fs = std::filesystem;
namespace win = platform::window;

namespace {

constexpr const char* kChooserTitle = "打开";
constexpr int64_t kWaitMs = 20000;  // bound of every wait for the chooser or the desktop
constexpr int kRecordings = 4;      // files that stay; they sort before the changing ones

// GTK's recent files are kept under the home folder: the test's own, before GLib reads it.
[[maybe_unused]] const std::string& g_home = userdirs::Home();

// The window the chooser is modal to, on the screen.
bool ShowOwner(win::Window& owner) {
    if (!owner.CreateTopLevel({40, 40, 480, 320}, "owner")) return false;
    owner.Show(true);
    win::PumpPending();
    return true;
}

// The recordings that stay in folder (recording-0.264 ...).
void WriteRecordings(const fs::path& folder) {
    for (int i = 0; i < kRecordings; ++i)
        std::ofstream(folder / ("recording-" + std::to_string(i) + ".264")) << "frames";
}

// Files written, grown and removed in folder every few milliseconds while it lives.
class ChangingFolder {
public:
    explicit ChangingFolder(fs::path folder) : m_folder(std::move(folder)) {
        m_thread = std::thread([this] { Run(); });
    }
    ~ChangingFolder() {
        m_stop = true;
        m_thread.join();
    }
    ChangingFolder(const ChangingFolder&) = delete;
    ChangingFolder& operator=(const ChangingFolder&) = delete;

private:
    void Run() {
        for (int i = 0; !m_stop; ++i) {
            std::ofstream(m_folder / ("temporary-" + std::to_string(i % 4) + ".264"), std::ios::app)
                << "part " << i << '\n';
            std::error_code ignored;
            fs::remove(m_folder / ("temporary-" + std::to_string((i + 2) % 4) + ".264"), ignored);
            platform::SleepMs(15);
        }
    }

    fs::path m_folder;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The folder lists the chooser has shown, and how many of them are gone again.
std::atomic<int> g_listsShown{0}, g_listsGone{0};

void OnListGone(gpointer, GObject*) {
    ++g_listsGone;
}

// The first list among widget and its parts (GTK's own parts too).
void FindList(GtkWidget* widget, gpointer found) {
    auto* const list = static_cast<GtkTreeView**>(found);
    if (*list) return;
    if (GTK_IS_TREE_VIEW(widget)) {
        *list = GTK_TREE_VIEW(widget);
    } else if (GTK_IS_CONTAINER(widget)) {
        gtk_container_forall(GTK_CONTAINER(widget), FindList, found);
    }
}

// The file list of the chooser on the screen, or null. User-interface thread.
GtkTreeView* TheShownList() {
    GList* const windows = gtk_window_list_toplevels();
    GtkTreeView* list = nullptr;
    for (GList* l = windows; l && !list; l = l->next) {
        if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_mapped(GTK_WIDGET(l->data)))
            FindList(GTK_WIDGET(l->data), &list);
    }
    g_list_free(windows);
    return list;
}

// How many rows the shown chooser's list holds (-1: no chooser or no list in place).
int RowsOfTheShownList() {
    GtkTreeView* const list = TheShownList();
    GtkTreeModel* const model = list ? gtk_tree_view_get_model(list) : nullptr;
    return model ? gtk_tree_model_iter_n_children(model, nullptr) : -1;
}

// The screen point at the middle of the name of the list's first row.
win::Point FirstRowOf(GtkTreeView* list) {
    GtkTreePath* const first = gtk_tree_path_new_first();
    GdkRectangle row;
    gtk_tree_view_get_background_area(list, first, nullptr, &row);
    gtk_tree_path_free(first);
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_tree_view_get_bin_window(list), &x, &y);
    return win::Point{x + gtk_widget_get_allocated_width(GTK_WIDGET(list)) / 4,
                      y + row.y + row.height / 2};
}

// The first row's point once the shown chooser lists its folder; the list is watched
// until it goes. User-interface thread.
std::optional<win::Point> FirstRowOfTheShownList() {
    GtkTreeView* const list = TheShownList();
    GtkTreeModel* const model = list ? gtk_tree_view_get_model(list) : nullptr;
    if (!model || gtk_tree_model_iter_n_children(model, nullptr) < kRecordings) return {};
    if (!g_object_get_data(G_OBJECT(model), "watched")) {
        g_object_set_data(G_OBJECT(model), "watched", model);
        g_object_weak_ref(G_OBJECT(model), OnListGone, nullptr);
        ++g_listsShown;
    }
    return FirstRowOf(list);
}

}  // namespace

// A row of the chooser's list dragged with the pointer (let go on the list or beyond the
// chooser), keys pressed and the chooser closed: nothing of it stays once it has closed.
// GTK keeps its last drag and what that drag holds until the next drag; a folder's list
// kept that way goes on following the folder and calls into the chooser it belonged to,
// which is gone by then, the next time GTK's loop turns (in the next chooser).
TEST(FileChooser, NothingOfAClosedChooserFollowsItsFolder) {
    setenv("GSETTINGS_BACKEND", "memory", 0);  // no session bus for dconf on a test display
    ASSERT_TRUE(wintest::InitWindows());
    TempDir dir;
    WriteRecordings(dir.Path());
    win::Window owner;
    ASSERT_TRUE(ShowOwner(owner));
    const ChangingFolder changing(dir.Path());

    struct Case {
        const char* what;
        int releaseDx, releaseDy;  // where the row is let go, from where it was taken
        const char* keys;          // then, before the chooser is closed
        bool choosesTheRow;        // Enter on the list takes the row the pointer pressed
    };
    const Case cases[] = {
        {"a row let go on the list", 40, 60, "Escape", false},
        {"a row let go beyond the chooser, then F5 and Enter", 1500, 900, "F5 KP_Enter", true},
        {"a row let go on the list, then Enter", 10, 30, "KP_Enter", true},
        {"nothing dragged", 0, 0, "Escape", false},  // the next chooser turns GTK's loop once more
    };
    const std::string firstRow = (dir.Path() / "recording-0.264").string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<bool> driven{false}, closed{false};
        std::thread user([&] {
            std::optional<win::Point> row;
            if (wintest::UiUntil([&] { return (row = FirstRowOfTheShownList()).has_value(); },
                                 kWaitMs)) {
                const desktop::Point from{row->x, row->y};
                const desktop::Point to{from.x + c.releaseDx, from.y + c.releaseDy};
                driven = c.releaseDx == 0 || desktop::Drag(from, to, [] { platform::SleepMs(20); });
                if (&c == cases) desktop::Screenshot("chooser-after-a-row-was-dragged");
                for (const char* key : {"F5", "KP_Enter", "Escape"})
                    if (std::string(c.keys).find(key) != std::string::npos) desktop::Key(key);
            }
            // A chooser still up after all that is taken down, so the test goes on.
            closed = xdo::WaitUntilNoWindowTitled(kChooserTitle, getpid(), 3000) ||
                     (desktop::Key("Escape") &&
                      xdo::WaitUntilNoWindowTitled(kChooserTitle, getpid(), kWaitMs));
        });
        const int shownBefore = g_listsShown;
        const std::string chosen =
            win::ChooseFileToOpen(&owner, "录像", "*.264", dir.Path().string());
        user.join();
        ASSERT_TRUE(driven && closed) << "the chooser could not be driven";
        EXPECT_EQ(chosen, c.choosesTheRow ? firstRow : "");
        ASSERT_EQ(g_listsShown, shownBefore + 1) << "the chooser did not list the folder";
        // What the closed chooser's own work still had queued ends within the bound.
        const int64_t end = platform::MonotonicMs() + 5000;
        while (g_listsGone < g_listsShown && platform::MonotonicMs() < end) {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            platform::SleepMs(10);
        }
        ASSERT_EQ(g_listsGone, g_listsShown) << "the folder's list outlived its chooser";
    }
    owner.Destroy();
    win::Shutdown();
}

namespace {

// The names of the GL driver's libraries the process has mapped (Mesa's drivers, the LLVM
// they compile with), one line each; empty when there are none.
std::string GlDriverMapped() {
    std::ifstream maps("/proc/self/maps");
    std::set<std::string> found;
    for (std::string line; std::getline(maps, line);) {
        const std::string name = line.substr(line.rfind('/') + 1);
        if (name.find("_dri.so") != std::string::npos || name.rfind("libLLVM", 0) == 0)
            found.insert(name);
    }
    std::string names;
    for (const std::string& name : found) names += name + "\n";
    return names;
}

}  // namespace

// Setting up GTK for the chooser brings no GL driver into the process: on a display
// without graphics hardware that would be the software rasterizer, tens of megabytes kept
// for the rest of the process's life, for a dialog that never draws with GL.
TEST(FileChooser, BringsNoGlDriverIntoTheProcess) {
    setenv("GSETTINGS_BACKEND", "memory", 0);
    ASSERT_TRUE(wintest::InitWindows());
    win::Window owner;
    ASSERT_TRUE(ShowOwner(owner));
    ASSERT_EQ(GlDriverMapped(), "") << "mapped before any chooser";
    std::atomic<bool> shown{false};
    std::thread user([&] {
        shown = !xdo::WaitForWindowTitled(kChooserTitle, getpid(), kWaitMs).empty();
        desktop::Key("Escape");
        if (!xdo::WaitUntilNoWindowTitled(kChooserTitle, getpid(), kWaitMs)) desktop::Key("Escape");
    });
    TempDir dir;
    const std::string chosen = win::ChooseFileToOpen(&owner, "录像", "*.264", dir.Path().string());
    user.join();
    ASSERT_TRUE(shown) << "no chooser came up";
    EXPECT_EQ(chosen, "");
    EXPECT_EQ(GlDriverMapped(), "");
    owner.Destroy();
    win::Shutdown();
}

namespace {

// Recordings chosen earlier from another folder: more than the chooser's folder holds.
constexpr int kRecentRecordings = 40;

// The screen point a quarter across and halfway down the list's rows.
win::Point MiddleOf(GtkTreeView* list) {
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_tree_view_get_bin_window(list), &x, &y);
    return win::Point{x + gtk_widget_get_allocated_width(GTK_WIDGET(list)) / 4,
                      y + gtk_widget_get_allocated_height(GTK_WIDGET(list)) / 2};
}

// That point once the list has stopped moving (the chooser slides its location entry in
// above it), or nothing.
std::optional<win::Point> SettledMiddleOfTheList() {
    std::optional<win::Point> last;
    const int64_t end = platform::MonotonicMs() + kWaitMs;
    while (platform::MonotonicMs() < end) {
        std::optional<win::Point> now;
        wintest::UiUntil([&] { return TheShownList() && (now = MiddleOf(TheShownList()), true); },
                         kWaitMs);
        if (now && last && now->x == last->x && now->y == last->y) return now;
        last = now;
        platform::SleepMs(300);
    }
    return {};
}

// Each of the keys given, one after the other ("ctrl+f ctrl+l").
void KeysInTurn(const std::string& keys) {
    std::istringstream in(keys);
    for (std::string key; in >> key;) desktop::Key(key);
}

}  // namespace

// From the chooser's recent files (Alt+R) straight to its location entry: by Ctrl+L, by a
// '/' typed, or by Ctrl+L in a search begun there. The list is then pressed halfway down,
// End goes to its last row and Return chooses it: the list shows the folder again, and
// its last recording is the one chosen. GTK left the recent files in its list and looked
// the rows selected there up among the folder's two: for a row beyond those a read past
// the folder's rows, a crash in the chooser's selection handler (or, where the memory
// read happened to hold nothing, another file than the folder's).
TEST(FileChooser, FromTheRecentFilesToTheLocationEntryTheListShowsTheFolderAgain) {
    setenv("GSETTINGS_BACKEND", "memory", 0);
    ASSERT_TRUE(wintest::InitWindows());
    TempDir folder, earlier;
    for (int i = 0; i < 2; ++i)
        std::ofstream(folder.Path() / ("now-" + std::to_string(i) + ".264")) << "frames";
    win::Window owner;
    ASSERT_TRUE(ShowOwner(owner));
    // A first chooser sets GTK up; the recordings chosen earlier are its recent files.
    std::thread first([] {
        if (!xdo::WaitForWindowTitled(kChooserTitle, getpid(), kWaitMs).empty())
            desktop::Key("Escape");
    });
    win::ChooseFileToOpen(&owner, "录像", "*.264", folder.Path().string());
    first.join();
    GtkRecentManager* const recent = gtk_recent_manager_get_default();
    for (int i = 0; i < kRecentRecordings; ++i) {
        const fs::path file = earlier.Path() / ("earlier-" + std::to_string(i) + ".264");
        std::ofstream(file) << "frames";
        const std::unique_ptr<gchar, decltype(&g_free)> uri(
            g_filename_to_uri(file.c_str(), nullptr, nullptr), g_free);
        gtk_recent_manager_add_item(recent, uri.get());
    }

    struct Case {
        const char* what;
        const char* keys;  // typed while the recent files are shown
    };
    const Case cases[] = {
        {"Ctrl+L", "ctrl+l"},
        {"a slash typed", "slash"},
        {"Ctrl+L in a search begun there", "ctrl+f ctrl+l"},
    };
    const std::string lastOfTheFolder = (folder.Path() / "now-1.264").string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<bool> driven{false}, closed{false};
        std::atomic<int> rowsShown{-1};
        std::thread user([&] {
            const auto rows = [](int least) {
                return wintest::UiUntil([&] { return RowsOfTheShownList() >= least; }, kWaitMs);
            };
            driven = !xdo::WaitForWindowTitled(kChooserTitle, getpid(), kWaitMs).empty() &&
                     rows(2) && desktop::Key("alt+r") && rows(kRecentRecordings);
            if (driven) {
                KeysInTurn(c.keys);
                const std::optional<win::Point> middle = SettledMiddleOfTheList();
                wintest::UiUntil([&] { return (rowsShown = RowsOfTheShownList()), true; }, kWaitMs);
                driven = middle.has_value();
                if (middle) desktop::Click({middle->x, middle->y});
                KeysInTurn("End Return");
            }
            closed = xdo::WaitUntilNoWindowTitled(kChooserTitle, getpid(), 3000) ||
                     (desktop::Key("Escape") &&
                      xdo::WaitUntilNoWindowTitled(kChooserTitle, getpid(), kWaitMs));
        });
        const std::string chosen =
            win::ChooseFileToOpen(&owner, "录像", "*.264", folder.Path().string());
        user.join();
        ASSERT_TRUE(driven && closed) << "the chooser could not be driven";
        EXPECT_EQ(rowsShown, 2) << "the list did not show the folder again";
        EXPECT_EQ(chosen, lastOfTheFolder);
    }
    owner.Destroy();
    win::Shutdown();
}

namespace {

// The screen point at the middle of the shown chooser's Cancel button, once there is one.
std::optional<win::Point> CancelButtonOfTheShownChooser() {
    GList* const windows = gtk_window_list_toplevels();
    GtkWidget* dialog = nullptr;
    for (GList* l = windows; l && !dialog; l = l->next) {
        if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_mapped(GTK_WIDGET(l->data)))
            dialog = GTK_WIDGET(l->data);
    }
    g_list_free(windows);
    GtkWidget* const cancel =
        dialog ? gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL)
               : nullptr;
    if (!cancel || !gtk_widget_get_mapped(cancel)) return {};
    int x = 0, y = 0;
    gtk_widget_translate_coordinates(cancel, dialog, gtk_widget_get_allocated_width(cancel) / 2,
                                     gtk_widget_get_allocated_height(cancel) / 2, &x, &y);
    int originX = 0, originY = 0;
    gdk_window_get_origin(gtk_widget_get_window(dialog), &originX, &originY);
    return win::Point{originX + x, originY + y};
}

}  // namespace

// A letter typed (it begins a search, whose page takes the file list's place once the
// search has found nothing), then the list's menu asked for by a right-click on a row, just
// before that page comes, while the menu is still coming up: the chooser then still takes a
// click on its Cancel button. GTK's menu, its list gone from the screen while it came up,
// went without letting go of the chooser's input: no key and no click reached the chooser
// any more, only the window manager could close it (seed 212). When the page comes after
// the letter depends on the machine, hence a few gaps.
TEST(FileChooser, AMenuOfTheListCutOffByASearchLeavesTheChooserTakingInput) {
    setenv("GSETTINGS_BACKEND", "memory", 0);
    ASSERT_TRUE(wintest::InitWindows());
    TempDir dir;
    WriteRecordings(dir.Path());
    win::Window owner;
    ASSERT_TRUE(ShowOwner(owner));
    for (const int gapMs : {130, 160, 175, 190, 210, 240}) {
        SCOPED_TRACE("the right-click " + std::to_string(gapMs) + " ms after the letter");
        std::atomic<bool> driven{false}, cancelled{false};
        std::thread user([&] {
            std::optional<win::Point> row, cancel;
            driven = wintest::UiUntil([&] { return (row = FirstRowOfTheShownList()).has_value(); },
                                      kWaitMs) &&
                     wintest::UiUntil(
                         [&] { return (cancel = CancelButtonOfTheShownChooser()).has_value(); },
                         kWaitMs);
            if (!driven) return;
            // The menu once, as GTK sets it up the first time, and taken down again.
            desktop::Xdotool(
                {"mousemove", std::to_string(row->x), std::to_string(row->y), "click", "3"});
            platform::SleepMs(500);
            desktop::Key("Escape");
            platform::SleepMs(300);
            desktop::Key("q");  // no recording's name holds it
            platform::SleepMs(gapMs);
            desktop::Xdotool({"click", "3"});
            platform::SleepMs(1000);
            desktop::Click({cancel->x, cancel->y});
            cancelled = xdo::WaitUntilNoWindowTitled(kChooserTitle, getpid(), 3000);
            const std::string stuck = xdo::WaitForWindowTitled(kChooserTitle, getpid(), 0);
            if (!stuck.empty())  // taken down as the window manager's close does
                desktop::Run({"wmctrl", "-i", "-c", stuck}, desktop::Stderr::Drop);
            xdo::WaitUntilNoWindowTitled(kChooserTitle, getpid(), kWaitMs);
        });
        const std::string chosen =
            win::ChooseFileToOpen(&owner, "录像", "*.264", dir.Path().string());
        user.join();
        ASSERT_TRUE(driven) << "the chooser could not be driven";
        EXPECT_TRUE(cancelled) << "the chooser took no click on its Cancel button";
        EXPECT_EQ(chosen, "");
    }
    owner.Destroy();
    win::Shutdown();
}
