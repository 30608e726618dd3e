// The native panels, the file manager and the icon, on GTK and D-Bus.
#pragma once

#include "core/base/error.hpp"
#include "core/base/model.hpp"
#include "shell/bridge.hpp"
#include "shell/platform/platform.hpp"

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

namespace vantle::shell::platform {

// Queues `job` on the default main context; a job still queued when the loop ends is dropped.
void post_to_main(std::function<void()> job);

class GlibMainThread final : public MainThread {
 public:
  void run_on_main(std::function<void()> job) override { post_to_main(std::move(job)); }
};

// The save panel and the backup panel, shown on the main thread for a waiting worker (never
// call them on the main thread). A cancel answers none.
class GtkPanels final : public Panels {
 public:
  GtkPanels(MainThread& main, std::function<GtkWindow*()> parent)
      : main_(main), parent_(std::move(parent)) {}
  Result<std::optional<std::string>> choose_save_path(const std::string& suggested_name) override;
  Result<std::optional<std::string>> choose_backup_file() override;

 private:
  MainThread& main_;
  std::function<GtkWindow*()> parent_;
};

// Shows a path selected in the file manager (org.freedesktop.FileManager1.ShowItems over the
// session bus); when no file manager answers, opens the folder that contains it. Never opens
// the file itself. Hands the work to the main thread and returns without waiting for D-Bus.
class FileManagerRevealer final : public Revealer {
 public:
  explicit FileManagerRevealer(MainThread& main) : main_(main) {}
  Status reveal(const std::string& path) override;

 private:
  MainThread& main_;
};

// A login item that cannot be switched because the autostart folder is unknown.
class UnavailableLoginItem final : public LoginItem {
 public:
  explicit UnavailableLoginItem(std::string reason) : reason_(std::move(reason)) {}
  Result<bool> is_enabled() override { return Error::message(reason_); }
  Status enable() override { return Error::message(reason_); }
  Status disable() override { return Error::message(reason_); }

 private:
  std::string reason_;
};

// The page's folder or file picker: answers the chosen path (an array of paths when several
// may be chosen), or null when cancelled. Runs on the main thread; `done` is called once.
void show_open_dialog(GtkWindow* parent, const OpenOptions& options,
                      std::function<void(Result<Json>)> done);

// Draws the application icon, makes it every window's default icon and writes it as
// "com.vantle.app.png" into a folder of the user's runtime directory for the tray; answers that
// folder.
std::string write_tray_icon();

// The refusal of a text holding a NUL character, or none.
std::optional<std::string> nul_refusal(const std::string& text);

}  // namespace vantle::shell::platform
