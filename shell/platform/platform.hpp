// What the shell needs of the desktop it runs on. The shell library is written against these
// interfaces only; the Linux implementations live beside this header, and tests use fakes.
// Every operation reports failure as a value; the shell decides which failures it ignores.
#pragma once

#include "core/base/error.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::shell {
class WakeChannel;
}

namespace vantle::shell::platform {

// Events to every window of the application (the front-end listens to them).
class Windows {
 public:
  virtual ~Windows() = default;
  // Sends `event` with its payload, a JSON text, to every window.
  virtual Status emit(std::string_view event, const std::string& payload) = 0;
};

// The texts of the tray: the summary item, the pause item and the icon's tooltip.
class Tray {
 public:
  virtual ~Tray() = default;
  virtual Status set_summary(const std::string& text) = 0;
  virtual Status set_pause_text(const std::string& text) = 0;
  // Sets the tooltip when the tray icon exists.
  virtual Status set_tooltip(const std::string& text) = 0;
};

// Desktop notifications.
class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual Status show(const std::string& title, const std::string& body) = 0;
};

// The system's launch-at-login entry of the application. Errors carry the system's own text.
class LoginItem {
 public:
  virtual ~LoginItem() = default;
  virtual Result<bool> is_enabled() = 0;
  virtual Status enable() = 0;
  virtual Status disable() = 0;
};

// Recursive watches on folders. Changes are reported, with the paths concerned, to the callback
// the watcher was made with, on a thread of the watcher's own.
class FileWatcher {
 public:
  using Callback = std::function<void(const std::vector<std::string>& paths)>;

  virtual ~FileWatcher() = default;
  // Watches the canonical folder `root` and everything below it.
  virtual Status watch(const std::string& root) = 0;
  virtual void unwatch(const std::string& root) = 0;
  // Whether `root` is still watched; a root that was deleted or moved away is not.
  virtual bool watching(const std::string& root) const = 0;
};

class WatcherFactory {
 public:
  virtual ~WatcherFactory() = default;
  virtual Result<std::unique_ptr<FileWatcher>> create(FileWatcher::Callback callback) = 0;
};

// Runs jobs on the thread of the desktop's event loop.
class MainThread {
 public:
  virtual ~MainThread() = default;
  virtual void run_on_main(std::function<void()> job) = 0;
};

// The native file panels; none answers a cancel.
class Panels {
 public:
  virtual ~Panels() = default;
  virtual Result<std::optional<std::string>> choose_save_path(const std::string& suggested_name) = 0;
  virtual Result<std::optional<std::string>> choose_backup_file() = 0;
};

// Shows a file or folder selected in the file manager.
class Revealer {
 public:
  virtual ~Revealer() = default;
  virtual Status reveal(const std::string& path) = 0;
};

// The passing of time, so that tests need not wait for it.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point now() = 0;
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
  // Waits up to `timeout` for a wake-up on `channel` and takes it; true when one arrived.
  virtual bool wait_for_wake(WakeChannel& channel, std::chrono::milliseconds timeout) = 0;
};

}  // namespace vantle::shell::platform
