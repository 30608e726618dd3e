// The file watcher on Linux: inotify watches on every folder below each root, added by walking
// the tree and kept up as folders come and go. When the system's watch limit
// (fs.inotify.max_user_watches) runs out, the roots that could not be watched whole are polled
// instead: their folders and ".jsonl" files are compared with the previous look at each interval.
#pragma once

#include "core/base/error.hpp"
#include "shell/platform/platform.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vantle::shell::platform {

struct InotifyOptions {
  // How often the polled roots are looked at.
  std::chrono::milliseconds poll_interval{500};
  // The most watches this watcher adds; the system's own limit applies as well.
  std::size_t watch_limit = std::numeric_limits<std::size_t>::max();
};

class InotifyWatcher final : public FileWatcher {
 public:
  // Opens the inotify instance and starts the thread that reads its events.
  static Result<std::unique_ptr<InotifyWatcher>> create(Callback callback,
                                                         InotifyOptions options = {});
  ~InotifyWatcher() override;

  InotifyWatcher(const InotifyWatcher&) = delete;
  InotifyWatcher& operator=(const InotifyWatcher&) = delete;

  Status watch(const std::string& root) override;
  void unwatch(const std::string& root) override;
  bool watching(const std::string& root) const override;

  // Whether `root` is polled because the watch limit ran out.
  bool polled(const std::string& root) const;

 private:
  // The folders and ".jsonl" files below a polled root: modification time and size by path.
  using Listing = std::map<std::string, std::pair<std::filesystem::file_time_type, std::uintmax_t>>;

  InotifyWatcher(int inotify, int stop, Callback callback, InotifyOptions options);

  // Makes the reader look again at its timeout, and at the stop flag.
  void nudge_reader();
  void read_events();
  void handle_event(int watch, std::uint32_t mask, const char* name);
  void poll_roots();
  // Watches `folder` and every folder below it; false when `folder` itself cannot be watched.
  // Running out of watches marks `root` as polled.
  bool watch_tree(const std::filesystem::path& folder, const std::string& root);
  int watch_folder(const std::filesystem::path& folder);
  void unwatch_tree(const std::filesystem::path& folder, const std::set<std::string>& kept);
  void start_polling(const std::string& root);
  std::string root_of(const std::filesystem::path& path) const;

  const int inotify_;
  const int stop_;  // an eventfd that nudges the reader
  std::atomic<bool> stopping_{false};
  const Callback callback_;
  const InotifyOptions options_;
  mutable std::mutex mutex_;
  std::map<int, std::filesystem::path> folders_;  // by watch descriptor
  std::set<std::string> roots_;
  std::map<std::string, Listing> polled_;  // by root
  std::thread reader_;
};

// Makes inotify watchers.
class InotifyWatcherFactory final : public WatcherFactory {
 public:
  explicit InotifyWatcherFactory(InotifyOptions options = {}) : options_(options) {}
  Result<std::unique_ptr<FileWatcher>> create(FileWatcher::Callback callback) override;

 private:
  InotifyOptions options_;
};

}  // namespace vantle::shell::platform
