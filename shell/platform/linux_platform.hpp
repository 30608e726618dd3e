// The Linux implementations of the platform interface that need no window: desktop notifications
// through libnotify, launch at login as an XDG autostart entry, and the system clock. (The file
// watcher is in inotify_watcher.hpp.)
#pragma once

#include "core/base/error.hpp"
#include "shell/platform/platform.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace vantle::shell::platform {

// Notifications through the desktop's notification service (libnotify over D-Bus).
class LibnotifyNotifier final : public Notifier {
 public:
  explicit LibnotifyNotifier(std::string application_name = "Vantle");
  ~LibnotifyNotifier() override;

  LibnotifyNotifier(const LibnotifyNotifier&) = delete;
  LibnotifyNotifier& operator=(const LibnotifyNotifier&) = delete;

  Status show(const std::string& title, const std::string& body) override;

 private:
  bool initialised_ = false;
};

// Launch at login as the XDG autostart entry "<app id>.desktop" in $XDG_CONFIG_HOME/autostart
// (~/.config/autostart when the variable is unset or not absolute). Enabling writes the entry
// atomically with the running executable as its command; disabling removes it.
class AutostartLoginItem final : public LoginItem {
 public:
  // `entry_path` is the entry file; `command` the executable it starts.
  AutostartLoginItem(std::string entry_path, std::string command);

  // The entry of the application in the current user's autostart folder, starting the running
  // executable. Fails when neither XDG_CONFIG_HOME nor HOME gives an absolute folder.
  static Result<AutostartLoginItem> for_current_user();

  Result<bool> is_enabled() override;
  Status enable() override;
  Status disable() override;

  const std::string& entry_path() const { return entry_path_; }

 private:
  std::string entry_path_;
  std::string command_;
};

// The autostart folder: $XDG_CONFIG_HOME/autostart, else $HOME/.config/autostart.
Result<std::string> autostart_folder(const std::optional<std::string>& xdg_config_home,
                                     const std::optional<std::string>& home);

// The text of the desktop entry that starts `command`.
std::string autostart_entry(const std::string& command);

// `argument` as one argument of an Exec key: quoted and escaped as desktop entries require,
// ready to be written into the file.
std::string exec_argument(std::string_view argument);

// The system clock; waits are real.
class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() override;
  void sleep_for(std::chrono::milliseconds duration) override;
  bool wait_for_wake(WakeChannel& channel, std::chrono::milliseconds timeout) override;
};

}  // namespace vantle::shell::platform
