// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/window/FileChooser.h"

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/Clock.h"
#include "platform/UserDirs.h"
#include "platform/window/System.h"
#include "platform/window/Ui.h"

// After the layer's own headers: X11's macros (None, Bool, ...) stay out of them.
#include <SDL_syswm.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace platform::window {
namespace {

// While the chooser is up GTK's loop waits at most this long, so SDL's events, posted
// tasks and workers' boxes are served at least this often.
constexpr guint kPumpIntervalMs = 10;
constexpr const char* kTitle = "打开";
constexpr const char* kOkText = "确定";
constexpr const char* kCancelText = "取消";
constexpr int kBorderPixels = 8;  // around and between the text box's prompt and entry

struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;
struct GFree {
    void operator()(gchar* text) const { g_free(text); }
};

// GTK is set up the first time a chooser is asked for. GTK leaves the process's locale
// alone (the player's diagnostic lines and number texts stay in the C locale); only its
// messages follow the desktop's language.
bool GtkReady() {
    static const bool ready = [] {
        gtk_disable_setlocale();
        std::setlocale(LC_MESSAGES, "");
        const bool ok = gtk_init_check(nullptr, nullptr) != FALSE;
        InstallXErrorHandler();  // in front of any GDK put in place
        if (!ok) platform::Log("GTK could not open the display: no file chooser\n");
        return ok;
    }();
    return ready;
}

// While the chooser is up the player's windows take no input; workers' message boxes do.
class ModalBlock {
public:
    ModalBlock() {
        m_blocker.isBox = true;  // as a modal box does: every window but the boxes is blocked
        System::Get().modalStack.push_back(&m_blocker);
    }
    ~ModalBlock() { std::erase(System::Get().modalStack, &m_blocker); }
    ModalBlock(const ModalBlock&) = delete;
    ModalBlock& operator=(const ModalBlock&) = delete;

private:
    Host m_blocker;  // stands for the chooser, which the layer does not own
};

// The X11 window of owner's top-level SDL window as a GDK window; null where there is none
// (no owner, another display server).
GObjectPtr<GdkWindow> ForeignOwner(Window* owner) {
    Host* host = System::Get().HostOf(owner);
    GdkDisplay* display = gdk_display_get_default();
    if (!host || !host->window || !display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(host->window.get(), &info) || info.subsystem != SDL_SYSWM_X11)
        return nullptr;
    return GObjectPtr<GdkWindow>(
        gdk_x11_window_foreign_new_for_display(display, info.info.x11.window));
}

// GTK's own dialog behind a native chooser (none when the desktop portal shows it): the
// file chooser dialog among the top-level windows that were not there before.
GtkWindow* NewChooserDialog(GList* before) {
    GList* const now = gtk_window_list_toplevels();
    GtkWindow* found = nullptr;
    for (GList* l = now; l && !found; l = l->next) {
        if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && !g_list_find(before, l->data))
            found = GTK_WINDOW(l->data);
    }
    g_list_free(now);
    return found;
}

// GTK keeps its last drag until the next one starts, and a drag of a row of the chooser's
// list leaves on it a reference to that row, which holds the list's folder model. Such a
// model outlives the chooser: it goes on following the folder and, when a file there
// changes, calls into the chooser that is gone as soon as GTK's loop turns again (a crash).
// So the chooser's rows are not dragged out; files can still be dropped on its list.
void NoRowDrags(GtkWidget* widget, gpointer) {
    if (GTK_IS_TREE_VIEW(widget)) gtk_tree_view_unset_rows_drag_source(GTK_TREE_VIEW(widget));
    if (GTK_IS_CONTAINER(widget)) gtk_container_forall(GTK_CONTAINER(widget), NoRowDrags, nullptr);
}

// GTK's chooser leaves its list of recent files in the file list when it goes from them
// straight back to the folder (Ctrl+L, or a '/', '~' or '.' typed: its location entry; or
// after a search begun there), since it keeps the folder's list it had before and so does
// not load it again. Its selection handler then looks the rows selected up in the folder's
// list: another file's name in the entry, or, for a row beyond the folder's count, a read
// past that list (a crash). So the chooser's folder list is kept, and put back where the
// chooser shows its folder again with another list still in place. Its columns stay as the
// recent files' until the next folder is loaded.
class FolderListKeeper {
public:
    explicit FolderListKeeper(GtkWidget* dialog) {
        g_weak_ref_init(&m_folderList, nullptr);
        FindParts(dialog, this);
        if (!m_chooser || !m_list) return;
        g_weak_ref_set(&m_folderList, gtk_tree_view_get_model(GTK_TREE_VIEW(m_list.get())));
        g_signal_connect_swapped(m_list.get(), "notify::model", G_CALLBACK(OnListChanged), this);
        // Its subtitle changes at the end of every change of what the chooser shows.
        g_signal_connect_swapped(m_chooser.get(), "notify::subtitle", G_CALLBACK(OnShownChanged),
                                 this);
    }
    ~FolderListKeeper() {
        if (m_list) g_signal_handlers_disconnect_by_data(m_list.get(), this);
        if (m_chooser) g_signal_handlers_disconnect_by_data(m_chooser.get(), this);
        g_weak_ref_clear(&m_folderList);
    }
    FolderListKeeper(const FolderListKeeper&) = delete;
    FolderListKeeper& operator=(const FolderListKeeper&) = delete;

private:
    static void FindParts(GtkWidget* widget, gpointer data) {
        auto* self = static_cast<FolderListKeeper*>(data);
        if (!self->m_chooser && GTK_IS_FILE_CHOOSER_WIDGET(widget))
            self->m_chooser.reset(GTK_WIDGET(g_object_ref(widget)));
        if (self->m_chooser && !self->m_list && GTK_IS_TREE_VIEW(widget))
            self->m_list.reset(GTK_WIDGET(g_object_ref(widget)));
        if (GTK_IS_CONTAINER(widget)) gtk_container_forall(GTK_CONTAINER(widget), FindParts, data);
    }

    // A folder is shown: neither the recent files (where the chooser has no current
    // folder) nor a search.
    bool ShowsFolder() const {
        const GObjectPtr<GFile> folder(
            gtk_file_chooser_get_current_folder_file(GTK_FILE_CHOOSER(m_chooser.get())));
        gboolean searching = FALSE;
        g_object_get(m_chooser.get(), "search-mode", &searching, nullptr);
        return folder && !searching;
    }

    // Every list the chooser puts in place while it shows a folder is that folder's; an
    // empty list there means the next folder is on its way.
    static void OnListChanged(FolderListKeeper* self, GParamSpec*, GObject*) {
        if (!self->ShowsFolder()) return;
        g_weak_ref_set(&self->m_folderList,
                       gtk_tree_view_get_model(GTK_TREE_VIEW(self->m_list.get())));
    }

    static void OnShownChanged(FolderListKeeper* self, GParamSpec*, GObject*) {
        GtkTreeView* const list = GTK_TREE_VIEW(self->m_list.get());
        GtkTreeModel* const shown = gtk_tree_view_get_model(list);
        if (!shown || !self->ShowsFolder()) return;
        const GObjectPtr<GtkTreeModel> folderList(
            static_cast<GtkTreeModel*>(g_weak_ref_get(&self->m_folderList)));
        if (folderList && shown != folderList.get())
            gtk_tree_view_set_model(list, folderList.get());
    }

    GObjectPtr<GtkWidget> m_chooser, m_list;
    GWeakRef m_folderList;  // the folder's list, while the chooser keeps it
};

// Keeps GTK's dialog above the player's window, as its modal transient, so the window
// manager never buries it under the player.
void MakeTransient(GtkWindow* dialog, GdkWindow* owner) {
    if (!dialog || !owner) return;
    gtk_widget_realize(GTK_WIDGET(dialog));
    if (GdkWindow* own = gtk_widget_get_window(GTK_WIDGET(dialog)))
        gdk_window_set_transient_for(own, owner);
}

struct Outcome {
    bool done = false;
    gint response = GTK_RESPONSE_CANCEL;
};

void OnResponse(GtkNativeDialog*, gint response, gpointer data) {
    auto* outcome = static_cast<Outcome*>(data);
    outcome->response = response;
    outcome->done = true;
}

gboolean KeepTicking(gpointer) {
    return G_SOURCE_CONTINUE;
}

// Lets GTK carry out what is still queued (the dialog's unmapping) and sends it out.
void SettleGtk() {
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
}

// A menu of GTK's (a popover: the file list's own, on a right-click) holds the dialog's
// input while it is up. When the widget it belongs to leaves the screen while the menu is
// still coming up (a letter typed just before begins a search, whose page takes the file
// list's place), GTK forgets the menu without letting go of that hold: no key and no click
// reached the dialog any more, only the window manager could close it. A hidden menu holds
// nothing, so such a hold is let go.
void LetGoOfAHiddenMenusHold() {
    GtkWidget* const holder = gtk_grab_get_current();
    if (holder && GTK_IS_POPOVER(holder) && !gtk_widget_get_visible(holder))
        gtk_grab_remove(holder);
}

// Turns GTK's loop and the layer's loop in turn until the dialog answers, or a quit
// request ends it as cancelled (hide takes the dialog down then).
void RunDialog(Outcome& outcome, const std::function<void()>& hide) {
    const guint tick = g_timeout_add(kPumpIntervalMs, KeepTicking, nullptr);
    System& sys = System::Get();
    while (!outcome.done) {
        g_main_context_iteration(nullptr, TRUE);  // returns within kPumpIntervalMs
        LetGoOfAHiddenMenusHold();
        PumpPending();
        if (sys.quitRequested && !outcome.done) {
            hide();
            break;
        }
    }
    g_source_remove(tick);
}

void OnDialogResponse(GtkDialog*, gint response, gpointer data) {
    OnResponse(nullptr, response, data);
}

// The native chooser for action, modal to owner, opening in startFolder when one is
// given; the chosen path, or empty.
std::string RunChooser(Window* owner, GtkFileChooserAction action, const char* title,
                       const std::string& startFolder,
                       const std::function<void(GtkFileChooser*)>& setUp) {
    if (!OnUiThread() || !GtkReady()) return {};
    // The native chooser makes GTK's dialog (where it uses one) as it is made itself.
    GList* const before = gtk_window_list_toplevels();
    GObjectPtr<GtkFileChooserNative> chooser(
        gtk_file_chooser_native_new(title, nullptr, action, nullptr, nullptr));
    GtkFileChooser* const files = GTK_FILE_CHOOSER(chooser.get());
    setUp(files);
    gtk_file_chooser_set_local_only(files, TRUE);
    if (!startFolder.empty()) gtk_file_chooser_set_current_folder(files, startFolder.c_str());
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser.get()), TRUE);

    Outcome outcome;
    g_signal_connect(chooser.get(), "response", G_CALLBACK(OnResponse), &outcome);
    const GObjectPtr<GdkWindow> foreignOwner = ForeignOwner(owner);
    {
        const ModalBlock block;
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser.get()));
        GtkWindow* const dialog = NewChooserDialog(before);
        if (dialog) NoRowDrags(GTK_WIDGET(dialog), nullptr);
        std::optional<FolderListKeeper> folderList;
        if (dialog) folderList.emplace(GTK_WIDGET(dialog));
        MakeTransient(dialog, foreignOwner.get());
        g_list_free(before);
        RunDialog(outcome, [&] { gtk_native_dialog_hide(GTK_NATIVE_DIALOG(chooser.get())); });
    }
    std::string path;
    if (outcome.response == GTK_RESPONSE_ACCEPT) {
        const std::unique_ptr<gchar, GFree> name(gtk_file_chooser_get_filename(files));
        if (name) path = name.get();  // the file system's bytes, as they are
    }
    g_signal_handlers_disconnect_by_data(chooser.get(), &outcome);
    chooser.reset();
    SettleGtk();
    return path;
}

}  // namespace

void LeaveGlOutOfGtk() {
    setenv("GDK_GL", "disable", 0);
}

std::string ChooserStartFolder(const std::string& lastFile) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path folder = fs::path(lastFile).parent_path();
    if (!folder.empty() && fs::is_directory(folder, error)) return folder.string();
    const std::string videos = platform::ConfiguredUserFolder(platform::UserFolder::Videos);
    if (!videos.empty() && fs::is_directory(videos, error)) return videos;
    return platform::HomeFolder();
}

std::string ChooseFileToOpen(Window* owner, const std::string& filterName,
                             const std::string& pattern, const std::string& startFolder) {
    return RunChooser(
        owner, GTK_FILE_CHOOSER_ACTION_OPEN, kTitle, startFolder, [&](GtkFileChooser* files) {
            GtkFileFilter* const filter = gtk_file_filter_new();  // floating: the chooser sinks it
            gtk_file_filter_set_name(filter, filterName.c_str());
            gtk_file_filter_add_pattern(filter, pattern.c_str());
            gtk_file_chooser_add_filter(files, filter);
        });
}

std::string ChooseFolderToOpen(Window* owner, const std::string& title,
                               const std::string& startFolder) {
    return RunChooser(owner, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, title.c_str(), startFolder,
                      [](GtkFileChooser*) {});
}

std::optional<std::string> AskText(Window* owner, const std::string& title,
                                   const std::string& prompt, const std::string& initial) {
    if (!OnUiThread() || !GtkReady()) return std::nullopt;
    GtkWidget* const dialog =
        gtk_dialog_new_with_buttons(title.c_str(), nullptr, GTK_DIALOG_MODAL, kCancelText,
                                    GTK_RESPONSE_CANCEL, kOkText, GTK_RESPONSE_ACCEPT, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    GtkWidget* const area = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    gtk_container_set_border_width(GTK_CONTAINER(area), kBorderPixels);
    gtk_box_set_spacing(GTK_BOX(area), kBorderPixels);
    GtkWidget* const label = gtk_label_new(prompt.c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    GtkWidget* const entry = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(entry), initial.c_str());
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    gtk_container_add(GTK_CONTAINER(area), label);
    gtk_container_add(GTK_CONTAINER(area), entry);
    gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);

    Outcome outcome;
    g_signal_connect(dialog, "response", G_CALLBACK(OnDialogResponse), &outcome);
    const GObjectPtr<GdkWindow> foreignOwner = ForeignOwner(owner);
    {
        const ModalBlock block;
        MakeTransient(GTK_WINDOW(dialog), foreignOwner.get());
        gtk_widget_show_all(dialog);
        gtk_window_present(GTK_WINDOW(dialog));
        RunDialog(outcome, [&] { gtk_widget_hide(dialog); });
    }
    std::optional<std::string> text;
    if (outcome.response == GTK_RESPONSE_ACCEPT) text = gtk_entry_get_text(GTK_ENTRY(entry));
    g_signal_handlers_disconnect_by_data(dialog, &outcome);
    gtk_widget_destroy(dialog);
    SettleGtk();
    return text;
}

}  // namespace platform::window
