// The monitor thread "vantle-indexer": in cycles it lets the engine read what changed in the log
// sources, keeps the file watcher on their roots, takes a snapshot, writes the day's figures into
// the tray, caches the desktop flags, announces new budget alerts and tells every window that the
// index was updated, or why it could not be. Between cycles it returns the free heap to the
// system and waits for a wake-up or 3 seconds.
#pragma once

#include "core/base/error.hpp"
#include "shell/alert_history.hpp"
#include "shell/desktop_state.hpp"
#include "shell/indexing.hpp"
#include "shell/platform/platform.hpp"

#include <atomic>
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
// Passes that take the last walk of quiet roots again before one walks every folder anyway, for
// changes a watcher does not see (writes through a memory mapping or a link in another folder).
inline constexpr unsigned kQuietPassesBetweenWalks = 20;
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

// The source roots (as `roots` names them) below which `watcher` would have reported every
// change since the previous cycle: roots whose canonical folder was watched then (`watched`) and
// still is, on a file system whose changes all pass through this machine's kernel.
std::vector<std::string> quiet_roots(const platform::FileWatcher* watcher,
                                     const std::set<std::string>& watched,
                                     const std::vector<std::string>& roots);

// Whether inotify sees every change below `folder`: not on a network or user-space file system,
// whose other clients or servers change files without this kernel's knowledge.
bool watches_see_all_changes(const std::string& folder);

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
  Result<PassReport> watched_pass(Engine& engine);
  void publish(const Json& snapshot);
  void announce_alerts(const Json& snapshot);
  void wait(Next next);

  std::shared_ptr<DesktopState> state_;
  MonitorPlatform platform_;
  std::string history_path_;
  std::unique_ptr<platform::FileWatcher> watcher_;
  std::set<std::string> watched_;
  // Set by the watcher on any change below a watched root, cleared as a pass begins.
  std::shared_ptr<std::atomic<bool>> changed_ = std::make_shared<std::atomic<bool>>(true);
  // Passes since the last that walked every source.
  unsigned quiet_passes_ = 0;
  AlertIds history_;
  bool first_ = true;
};

// Starts the thread "vantle-indexer" running a monitor until the shutdown flag is set. The
// platform objects must outlive the thread. The desktop application detaches it; hosts that end
// before the process join it after setting the flag and waking it.
Result<std::thread> start_monitor(std::shared_ptr<DesktopState> state, MonitorPlatform platform,
                                  std::string history_path);

}  // namespace vantle::shell
