// Recursive inotify watches on the sources' root folders. A change below a watched root that
// concerns a log file or a folder sends one wake-up to the monitor, so an appended line is read
// by the next cycle instead of after the full wait.
#pragma once

#include "core/error.hpp"
#include "tools/preview/wake_channel.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vantle::tools {

// Whether a change at `path` wakes the monitor: a name with the extension "jsonl" exactly, or an
// existing folder (a symbolic link to one counts).
bool wakes_monitor_for(const std::filesystem::path& path);

class SourceWatcher {
 public:
  // Opens the inotify instance and starts the thread that reads its events and sends the
  // wake-ups to `wake`, which must outlive the watcher.
  static Result<std::unique_ptr<SourceWatcher>> create(WakeChannel& wake);
  ~SourceWatcher();

  SourceWatcher(const SourceWatcher&) = delete;
  SourceWatcher& operator=(const SourceWatcher&) = delete;

  // Brings the watches in line with `roots`. Each root is made canonical; one that cannot be (a
  // missing folder) is left out. Roots no longer listed are unwatched; new ones are watched with
  // every folder below them. A root whose own watch fails stays out and is tried again on the
  // next call; a folder below it that cannot be watched is skipped.
  void watch_roots(const std::vector<std::string>& roots);

  // The canonical roots watched now. A root that was deleted or moved drops out.
  std::set<std::string> watched_roots() const;

 private:
  SourceWatcher(int inotify, int stop, WakeChannel& wake);

  void read_events();
  void handle_event(int watch, std::uint32_t mask, const char* name);
  // Watches `folder` and every folder below it; false when `folder` itself cannot be watched.
  bool watch_tree(const std::filesystem::path& folder);
  bool watch_folder(const std::filesystem::path& folder);
  // Removes the watches of `folder` and of every folder below it, except those below a root in
  // `kept`.
  void unwatch_tree(const std::filesystem::path& folder, const std::set<std::string>& kept);

  const int inotify_;
  const int stop_;
  WakeChannel& wake_;
  mutable std::mutex mutex_;
  std::map<int, std::filesystem::path> folders_;  // by watch descriptor
  std::set<std::string> roots_;
  std::thread reader_;
};

}  // namespace vantle::tools
