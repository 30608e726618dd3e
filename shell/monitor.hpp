// The monitor thread "vantle-indexer": in cycles it lets the engine read what changed in the log
// sources, keeps the file watcher on their roots, takes a snapshot, writes the day's figures into
// the tray, caches the desktop flags, announces new budget alerts and tells every window that the
// index was updated, or why it could not be. Between cycles it waits for a wake-up or 3 seconds.
#pragma once

#include "core/base/error.hpp"
#include "shell/alert_history.hpp"
#include "shell/desktop_state.hpp"
#include "shell/platform/platform.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vantle::shell {

inline constexpr std::string_view kMonitorThreadName = "vantle-indexer";
inline constexpr std::chrono::milliseconds kMonitorWait{3'000};
inline constexpr std::chrono::milliseconds kWakePause{150};
inline constexpr std::string_view kAlertTitle = "Vantle · Budget alert";
inline constexpr std::string_view kAlertFallbackBody = "A local usage budget crossed its threshold.";
inline constexpr std::string_view kPoisonedMonitorText = "The local index is unavailable.";

// What the monitor reaches of the desktop. The watcher factory may be absent; the monitor then
// runs without watching.
struct MonitorPlatform {
  platform::Windows& windows;
  platform::Tray& tray;
  platform::Notifier& notifier;
  platform::Clock& clock;
  platform::WatcherFactory* watchers = nullptr;
};

// Whether a change at `path` wakes the monitor: a name whose extension is "jsonl" exactly, or an
// existing folder (a symbolic link to one counts).
bool wakes_monitor_for(const std::filesystem::path& path);

// The watcher's callback: one wake-up at the first path that wakes the monitor.
void source_change_handler(const std::vector<std::string>& paths, WakeChannel& wake);

// Brings `watcher` in line with `roots` (made canonical; those that cannot be are left out) and
// answers the new watched set. Roots the watcher lost, because they were deleted or moved, are
// watched again when they exist.
std::set<std::string> watch_changed_roots(platform::FileWatcher* watcher,
                                          const std::set<std::string>& watched,
                                          const std::vector<std::string>& roots);

class Monitor {
 public:
  // What the loop does after a cycle: wait for a wake-up, or start again after the short pause
  // because a source still has lines to read.
  enum class Next { wait, pause };

  // Makes the watcher and reads the alert history at `history_path`.
  Monitor(std::shared_ptr<DesktopState> state, MonitorPlatform platform,
          std::string history_path);

  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  // One cycle without its wait.
  Next cycle();
  // Cycles until the shutdown flag is set.
  void run();

  const std::set<std::string>& watched() const { return watched_; }
  const AlertIds& history() const { return history_; }

 private:
  struct PassResult;
  PassResult locked_pass();
  void publish(const Json& snapshot);
  void announce_alerts(const Json& snapshot);
  void wait(Next next);

  std::shared_ptr<DesktopState> state_;
  MonitorPlatform platform_;
  std::string history_path_;
  std::unique_ptr<platform::FileWatcher> watcher_;
  std::set<std::string> watched_;
  AlertIds history_;
  bool first_ = true;
};

// Starts the thread "vantle-indexer" running a monitor until the shutdown flag is set. The
// platform objects must outlive the thread. The desktop application detaches it; hosts that end
// before the process join it after setting the flag and waking it.
Result<std::thread> start_monitor(std::shared_ptr<DesktopState> state, MonitorPlatform platform,
                                  std::string history_path);

}  // namespace vantle::shell
