/*
 * Links the shell to native GTK dialogs, the desktop's file manager and a drawn icon. GtkPanels
 * and FileManagerRevealer serve worker threads: they pass a lambda to on_main, which runs it on
 * the main thread, where a panel blocks in run_panel while reveal only starts a D-Bus call.
 * show_open_dialog starts on the main thread, returns at once and answers later through its
 * callback. The function that reads a dialog's response also releases the dialog. A suggested save
 * name or a path to reveal is refused if it holds a NUL.
 */
#include "shell/platform/gtk_native.hpp"

#include "shell/main_thread_call.hpp"

#include <cairo.h>
#include <gio/gio.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <numbers>

namespace vantle::shell::platform {
namespace {

// Passed as the title of the backup panel, so the user can read it before choosing a file.
constexpr const char* kBackupMessage =
    "Select a known-good Vantle SQLite backup. The current index and metadata will be preserved "
    "before restoring. Notes created after the backup remain in the recovery copy.";

// Carries a std::function through GLib's untyped pointer; drop_posted deletes it whether or not
// the job ran.
struct PostedJob {
  std::function<void()> job;
};

// G_SOURCE_REMOVE makes the job run once. The deletion is left to drop_posted, which GLib calls
// afterwards.
gboolean run_posted(gpointer data) {
  static_cast<PostedJob*>(data)->job();
  return G_SOURCE_REMOVE;
}

// GLib also calls this for a source destroyed before it ran. The job's captures die here, so a
// promise held by a dropped job is broken and the worker waiting on it wakes.
void drop_posted(gpointer data) { delete static_cast<PostedJob*>(data); }

// The chosen file, canonical when it exists.
std::string chosen_path(GtkFileChooser* chooser) {
  // GTK answers null for a choice without a local file name. It becomes an empty string, which
  // run_panel turns into an error.
  char* raw = gtk_file_chooser_get_filename(chooser);
  std::string path = raw != nullptr ? raw : "";
  g_free(raw);
  std::error_code error;
  // canonical fails for a file that does not exist yet, as with a new export, and the path then
  // stays as GTK gave it.
  std::filesystem::path resolved = std::filesystem::canonical(path, error);
  return error ? path : resolved.string();
}

// Takes over the caller's reference to the panel and drops it once the path has been read. The run
// call spins a nested main loop until the user answers, so other main-thread work goes on
// meanwhile.
Result<std::optional<std::string>> run_panel(GtkFileChooserNative* panel) {
  const gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(panel));
  std::optional<std::string> path;
  if (response == GTK_RESPONSE_ACCEPT) path = chosen_path(GTK_FILE_CHOOSER(panel));
  g_object_unref(panel);
  if (path && path->empty()) return Error::message("The selected URL has no local path.");
  return path;
}

// For "/home/u/a.txt" this opens "/home/u"; a bare "a.txt" has no parent and opens "/". A failed
// launch is not reported.
void show_in_folder(const std::string& path) {
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  GFile* file = g_file_new_for_path(folder.empty() ? "/" : folder.c_str());
  char* uri = g_file_get_uri(file);
  g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
  g_free(uri);
  g_object_unref(file);
}

}  // namespace

void post_to_main(std::function<void()> job) {
  // A caller that already owns the default context runs the job right here, before this returns;
  // from another thread it is normally queued for the loop.
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, &run_posted,
                             new PostedJob{std::move(job)}, &drop_posted);
}

// A C string ends at its first NUL, so such a text would reach GTK or GIO cut short. Positions
// count from zero: "ab", NUL, "c" gives 2.
std::optional<std::string> nul_refusal(const std::string& text) {
  const std::size_t position = text.find('\0');
  if (position == std::string::npos) return std::nullopt;
  return "nul byte found in provided data at position: " + std::to_string(position);
}

Result<std::optional<std::string>> GtkPanels::choose_save_path(const std::string& suggested_name) {
  if (std::optional<std::string> refused = nul_refusal(suggested_name)) {
    return Error::message(*refused);
  }
  return on_main<std::optional<std::string>>(main_, [this, suggested_name] {
    GtkFileChooserNative* panel = gtk_file_chooser_native_new(
        "Save export", parent_(), GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(panel), suggested_name.c_str());
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(panel), TRUE);
    return run_panel(panel);
  });
}

Result<std::optional<std::string>> GtkPanels::choose_backup_file() {
  return on_main<std::optional<std::string>>(main_, [this] {
    GtkFileChooserNative* panel = gtk_file_chooser_native_new(
        kBackupMessage, parent_(), GTK_FILE_CHOOSER_ACTION_OPEN, "Restore backup", "_Cancel");
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(panel), FALSE);
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, "SQLite database");
    gtk_file_filter_add_pattern(filter, "*.sqlite");
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(panel), filter);
    return run_panel(panel);
  });
}

// Success means that the main thread took the request. A later D-Bus failure is not returned; it
// leads to the folder being opened instead.
Status FileManagerRevealer::reveal(const std::string& path) {
  if (std::optional<std::string> refused = nul_refusal(path)) return Error::message(*refused);
  Result<bool> handed = on_main<bool>(main_, [path]() -> Result<bool> {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) {
      show_in_folder(path);
      return true;
    }
    GFile* file = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(file);
    g_object_unref(file);
    // The null entry ends the list for the "^as" format, which copies the strings, so uri can be
    // freed as soon as the call has been started.
    const char* uris[] = {uri, nullptr};
    // The reply comes back through the main loop, so the main thread does not wait for it. After
    // 5000 ms without one the call fails and the callback opens the folder.
    g_dbus_connection_call(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          // Takes ownership of the path allocated for this call; the lambda that started the call
          // has long returned, so its own copy is gone.
          std::unique_ptr<std::string> target(static_cast<std::string*>(data));
          GError* error = nullptr;
          GVariant* answer =
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          if (answer != nullptr) {
            g_variant_unref(answer);
            return;
          }
          g_clear_error(&error);
          show_in_folder(*target);
        },
        new std::string(path));
    g_free(uri);
    g_object_unref(bus);
    return true;
  });
  if (!handed) return std::move(handed).error();
  return {};
}

namespace {

// State kept on the heap between showing the picker and its response, owned by on_open_response
// once that runs.
struct OpenDialog {
  GtkFileChooserNative* panel;
  bool multiple;
  std::function<void(Result<Json>)> done;
};

// An accepted choice answers an array when several files may be chosen, even for a single file,
// otherwise one string. A single choice without a local path stays null, like a cancel.
void on_open_response(GtkNativeDialog*, gint response, gpointer data) {
  std::unique_ptr<OpenDialog> dialog(static_cast<OpenDialog*>(data));
  Json answer;  // null: cancelled
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog->panel));
    Json paths = Json::array();
    for (GSList* name = names; name != nullptr; name = name->next) {
      paths.push_back(static_cast<const char*>(name->data));
    }
    g_slist_free_full(names, g_free);
    if (dialog->multiple) {
      answer = std::move(paths);
    } else if (!paths.empty()) {
      answer = paths.front();
    }
  }
  // The panel goes before done runs, so the callback can open another dialog without this one
  // still being held.
  g_object_unref(dialog->panel);
  dialog->done(std::move(answer));
}

}  // namespace

void show_open_dialog(GtkWindow* parent, const OpenOptions& options,
                      std::function<void(Result<Json>)> done) {
  GtkFileChooserNative* panel = gtk_file_chooser_native_new(
      options.directory ? "Select folder" : "Select file", parent,
      options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
      "_Select", "_Cancel");
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(panel), options.multiple);
  for (const auto& [name, extensions] : options.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, name.c_str());
    for (const std::string& extension : extensions) {
      gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
    }
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(panel), filter);
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(panel), TRUE);
  // The handler is connected before the panel is shown, so no response can be missed.
  auto* dialog = new OpenDialog{panel, options.multiple, std::move(done)};
  g_signal_connect(panel, "response", G_CALLBACK(&on_open_response), dialog);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(panel));
}

namespace {

// Four quarter arcs, clockwise from the top right; cairo joins them with the straight sides. For
// size 32 and radius 7 the first runs from (25, 0) to (32, 7).
void rounded_square(cairo_t* cr, double size, double radius) {
  constexpr double kQuarter = std::numbers::pi / 2;
  cairo_new_sub_path(cr);
  cairo_arc(cr, size - radius, radius, radius, -kQuarter, 0);
  cairo_arc(cr, size - radius, size - radius, radius, 0, kQuarter);
  cairo_arc(cr, radius, size - radius, radius, kQuarter, 2 * kQuarter);
  cairo_arc(cr, radius, radius, radius, 2 * kQuarter, 3 * kQuarter);
  cairo_close_path(cr);
}

// A dark rounded square bearing an amber ring with short ticks around it and three rising bars.
GdkPixbuf* draw_icon(int size) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  // All coordinates below are on a 32-unit grid; a 128-pixel icon scales them by 4.
  const double scale = size / 32.0;
  cairo_scale(cr, scale, scale);
  rounded_square(cr, 32, 7);
  cairo_set_source_rgb(cr, 23 / 255.0, 27 / 255.0, 26 / 255.0);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 218 / 255.0, 165 / 255.0, 96 / 255.0);
  cairo_set_line_width(cr, 2.0);
  cairo_arc(cr, 16, 16, 10, 0, 2 * std::numbers::pi);
  cairo_stroke(cr);
  cairo_set_line_width(cr, 1.2);
  // Twelve ticks, 30 degrees apart. They start at radius 12.2, clear of the ring, whose outer edge
  // is at 10 + 2 / 2 = 11.
  for (int tick = 0; tick < 12; ++tick) {
    const double angle = tick * std::numbers::pi / 6;
    cairo_move_to(cr, 16 + 12.2 * std::cos(angle), 16 + 12.2 * std::sin(angle));
    cairo_line_to(cr, 16 + 14.0 * std::cos(angle), 16 + 14.0 * std::sin(angle));
  }
  cairo_stroke(cr);
  cairo_set_source_rgb(cr, 240 / 255.0, 196 / 255.0, 132 / 255.0);
  const double heights[] = {4, 7, 10};
  // The bars stand on y = 21, since y grows downwards: their tops are at 17, 14 and 11, their left
  // edges at 11.5, 15 and 18.5.
  for (int bar = 0; bar < 3; ++bar) {
    cairo_rectangle(cr, 11.5 + bar * 3.5, 21 - heights[bar], 2.4, heights[bar]);
  }
  cairo_fill(cr);
  cairo_destroy(cr);
  // The pixels are copied, so the surface can be destroyed; the caller owns the pixbuf.
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, size, size);
  cairo_surface_destroy(surface);
  return pixbuf;
}

}  // namespace

std::string write_tray_icon() {
  GdkPixbuf* icon = draw_icon(32);
  GdkPixbuf* large = draw_icon(128);
  // GTK keeps its own references to both sizes, so the list and the local references are released
  // here.
  GList* icons = g_list_append(g_list_append(nullptr, icon), large);
  gtk_window_set_default_icon_list(icons);
  g_list_free(icons);
  const std::filesystem::path folder =
      std::filesystem::path(g_get_user_runtime_dir()) / "com.vantle.app";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  // The folder is answered whether or not the image could be written.
  gdk_pixbuf_save(large, (folder / "com.vantle.app.png").c_str(), "png", nullptr, nullptr);
  g_object_unref(icon);
  g_object_unref(large);
  return folder.string();
}

}  // namespace vantle::shell::platform
