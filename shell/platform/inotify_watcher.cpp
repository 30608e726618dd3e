/*
 * Reports changes below a set of root folders by keeping one inotify watch per folder, and by
 * comparing listings for roots where watches run out. One reader thread waits on the inotify
 * descriptor and on an eventfd that wakes it for shutdown or a new polling root. The public
 * methods and the reader share the watch table, the roots and the listings under one mutex. The
 * callback runs on the reader thread with the mutex released, so it may call watch or unwatch, but
 * it must not destroy the watcher, whose destructor joins that thread.
 */
#include "shell/platform/inotify_watcher.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace vantle::shell::platform {
namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

// IN_ONLYDIR makes the kernel refuse anything but a folder. A deleted folder needs no flag of its
// own: the kernel sends IN_IGNORED unasked when a watch ends.
constexpr std::uint32_t kWatchMask = IN_MODIFY | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                     IN_MOVED_TO | IN_MOVE_SELF | IN_ONLYDIR;

// Whether `path` is `folder` or lies below it, compared by components.
bool is_within(const fs::path& path, const std::string& folder) {
  // The character after the prefix decides: "/a/b/c" is within "/a/b", but "/a/bc" is not. A
  // folder ending in a slash, such as "/", needs no further check.
  const std::string& text = path.native();
  if (text.compare(0, folder.size(), folder) != 0) return false;
  return text.size() == folder.size() || folder.ends_with('/') || text[folder.size()] == '/';
}

// Reads errno, so it must be called before another call can change it.
std::string system_error(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

Result<std::unique_ptr<InotifyWatcher>> InotifyWatcher::create(Callback callback,
                                                              InotifyOptions options) {
  const int inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify < 0) return Error::io(system_error("inotify_init1"));
  const int stop = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (stop < 0) {
    // The error is built before close, which could overwrite errno.
    Error error = Error::io(system_error("eventfd"));
    ::close(inotify);
    return error;
  }
  return std::unique_ptr<InotifyWatcher>(
      new InotifyWatcher(inotify, stop, std::move(callback), options));
}

InotifyWatcher::InotifyWatcher(int inotify, int stop, Callback callback, InotifyOptions options)
    : inotify_(inotify), stop_(stop), callback_(std::move(callback)), options_(options) {
  // Started in the constructor body, when the descriptors, callback and options that the thread
  // uses are already set.
  reader_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "vantle-watcher");
    read_events();
  });
}

InotifyWatcher::~InotifyWatcher() {
  // The flag is set before the nudge, so the woken reader finds it. The descriptors are closed
  // only after the join, as the reader may still be using them.
  stopping_ = true;
  nudge_reader();
  reader_.join();
  ::close(inotify_);
  ::close(stop_);
}

Status InotifyWatcher::watch(const std::string& root) {
  std::lock_guard lock(mutex_);
  if (roots_.contains(root)) return {};
  // Even if the root itself got no watch, it is accepted when watch_tree has switched it to
  // polling; other failures leave errno for the message.
  if (!watch_tree(root, root) && !polled_.contains(root)) {
    return Error::io(system_error(("Could not watch " + root).c_str()));
  }
  roots_.insert(root);
  return {};
}

void InotifyWatcher::unwatch(const std::string& root) {
  std::lock_guard lock(mutex_);
  // Folders that also belong to another root keep their watches: dropping "/a" leaves those below
  // "/a/b" if that is a root too.
  std::set<std::string> kept = roots_;
  kept.erase(root);
  unwatch_tree(root, kept);
  roots_.erase(root);
  polled_.erase(root);
}

bool InotifyWatcher::watching(const std::string& root) const {
  std::lock_guard lock(mutex_);
  return roots_.contains(root);
}

bool InotifyWatcher::polled(const std::string& root) const {
  std::lock_guard lock(mutex_);
  return polled_.contains(root);
}

void InotifyWatcher::nudge_reader() {
  const std::uint64_t one = 1;
  // Only an interrupted write is repeated. A full counter also makes the write fail, but then the
  // eventfd is readable anyway and the reader wakes.
  while (::write(stop_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void InotifyWatcher::read_events() {
  alignas(inotify_event) char buffer[64 * 1024];
  Steady::time_point next_poll = Steady::now() + options_.poll_interval;
  for (;;) {
    int timeout = -1;
    {
      std::lock_guard lock(mutex_);
      if (!polled_.empty()) {
        // Rounded up, so 0.4 ms left waits 1 ms; rounding down would give 0 and make the loop spin
        // until the time came.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(next_poll - Steady::now());
        timeout = static_cast<int>(std::max<std::int64_t>(0, left.count()));
      }
    }
    pollfd descriptors[2] = {{inotify_, POLLIN, 0}, {stop_, POLLIN, 0}};
    const int ready = ::poll(descriptors, 2, timeout);
    if (ready < 0 && errno != EINTR) return;
    if (ready > 0 && descriptors[1].revents != 0) {
      if (stopping_) return;
      // Reading resets the counter, however many nudges it holds; otherwise poll would return at
      // once every time.
      std::uint64_t count = 0;
      (void)::read(stop_, &count, sizeof count);
    }
    // Checked before the inotify events are read, so a steady stream of them cannot hold polling
    // back. With no polled root the pass does nothing.
    if (Steady::now() >= next_poll) {
      poll_roots();
      next_poll = Steady::now() + options_.poll_interval;
    }
    if (ready <= 0 || descriptors[0].revents == 0) continue;
    const ssize_t length = ::read(inotify_, buffer, sizeof buffer);
    if (length <= 0) continue;
    // Events lie back to back, each a 16-byte header and a name field padded with NULs: a field of
    // 16 bytes puts the next event 32 bytes on.
    for (const char* at = buffer; at < buffer + length;) {
      inotify_event event;
      std::memcpy(&event, at, sizeof event);
      handle_event(event.wd, event.mask, event.len > 0 ? at + sizeof event : "");
      at += sizeof event + event.len;
    }
  }
}

void InotifyWatcher::handle_event(int watch, std::uint32_t mask, const char* name) {
  std::vector<std::string> paths;
  {
    std::lock_guard lock(mutex_);
    // Tested before the lookup, because an overflow event belongs to no watch and carries the
    // descriptor -1.
    if (mask & IN_Q_OVERFLOW) {
      // Events were lost: the roots stand for whatever they were.
      paths.assign(roots_.begin(), roots_.end());
    } else {
      const auto found = folders_.find(watch);
      // Events queued before a watch was removed, and the IN_IGNORED that follows its removal,
      // still arrive; their descriptor is no longer known.
      if (found == folders_.end()) return;
      // A copy, since unwatch_tree erases the entry that found points to.
      const fs::path folder = found->second;
      // A root that went away or moved is watched again by path when it exists again.
      if ((mask & (IN_IGNORED | IN_MOVE_SELF)) && roots_.contains(folder.native())) {
        // Nothing is reported here. watching() answers false from now on, and watch() can add the
        // root again.
        unwatch_tree(folder, {});
        roots_.erase(folder.native());
        polled_.erase(folder.native());
        return;
      }
      if (mask & IN_IGNORED) {
        // The kernel has already dropped this watch, so only the table entry is left to erase.
        folders_.erase(found);
        return;
      }
      if (mask & IN_MOVE_SELF) return;  // the parent's event tells where it went
      const fs::path path = *name != '\0' ? folder / name : folder;
      // A new folder is watched before it is reported, so the pass that follows sees its changes.
      if (mask & IN_ISDIR) {
        // Watches follow the folder, not its name, and would go on reporting the old path. On a
        // rename from "/r/a" to "/r/b" the first event drops them and the second watches the tree
        // under its new path.
        if (mask & IN_MOVED_FROM) unwatch_tree(path, {});
        if (mask & (IN_CREATE | IN_MOVED_TO)) watch_tree(path, root_of(path));
      }
      paths.push_back(path.string());
    }
  }
  if (!paths.empty()) callback_(paths);
}

// Answers false only when the top folder itself got no watch. Each folder is watched before its
// contents are listed, so a subfolder made in between shows up in the listing or as an event. The
// caller holds the mutex.
bool InotifyWatcher::watch_tree(const fs::path& folder, const std::string& root) {
  if (watch_folder(folder) < 0) {
    if (errno == ENOSPC) start_polling(root);
    return false;
  }
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(
           folder, fs::directory_options::skip_permission_denied, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    std::error_code kind_error;
    // Symbolic links are skipped, so the walk stays inside the tree and cannot loop.
    if (it->is_symlink(kind_error) || !it->is_directory(kind_error)) continue;
    // Out of watches, the whole root is polled and the walk ends; the watches already placed stay.
    // Other failures skip just this folder.
    if (watch_folder(it->path()) < 0 && errno == ENOSPC) {
      start_polling(root);
      return true;
    }
  }
  return true;
}

int InotifyWatcher::watch_folder(const fs::path& folder) {
  // Reaching the configured limit looks like the kernel's own shortage, so callers handle both
  // through ENOSPC.
  if (folders_.size() >= options_.watch_limit) {
    errno = ENOSPC;
    return -1;
  }
  const int watch = ::inotify_add_watch(inotify_, folder.c_str(), kWatchMask);
  // The kernel answers the same descriptor for a folder it already watches, so nested roots share
  // one entry, which takes the latest path.
  if (watch >= 0) folders_[watch] = folder;
  return watch;
}

// Removes watches at or below folder, except those within a root in kept. The caller holds the
// mutex.
void InotifyWatcher::unwatch_tree(const fs::path& folder, const std::set<std::string>& kept) {
  for (auto it = folders_.begin(); it != folders_.end();) {
    bool keep = !is_within(it->second, folder.native());
    for (const std::string& root : kept) keep = keep || is_within(it->second, root);
    if (keep) {
      ++it;
      continue;
    }
    ::inotify_rm_watch(inotify_, it->first);
    it = folders_.erase(it);
  }
}

// Of nested roots the outer one is found first, because "/a" sorts before "/a/b". Without a
// matching root the path stands for itself.
std::string InotifyWatcher::root_of(const fs::path& path) const {
  for (const std::string& root : roots_) {
    if (is_within(path, root)) return root;
  }
  return path.string();
}

namespace {

// Lists the folders and ".jsonl" files below `root`, with their modification times and sizes.
void list_into(const std::string& root,
               std::map<std::string, std::pair<fs::file_time_type, std::uintmax_t>>& listing) {
  std::error_code error;
  const auto record = [&listing](const fs::directory_entry& entry, bool folder) {
    std::error_code ignored;
    const fs::file_time_type time = entry.last_write_time(ignored);
    // Folders are recorded with size 0; their modification time shows when entries are added or
    // removed.
    const std::uintmax_t size = folder ? 0 : entry.file_size(ignored);
    listing[entry.path().string()] = {time, size};
  };
  record(fs::directory_entry(root, error), true);
  for (auto it = fs::recursive_directory_iterator(
           root, fs::directory_options::skip_permission_denied, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    std::error_code kind_error;
    if (it->is_symlink(kind_error)) continue;
    if (it->is_directory(kind_error)) {
      record(*it, true);
    } else if (it->path().extension() == ".jsonl") {
      record(*it, false);
    }
  }
}

}  // namespace

void InotifyWatcher::start_polling(const std::string& root) {
  if (polled_.contains(root)) return;
  // The listing taken now is the baseline, so the first pass reports only what changes after it.
  list_into(root, polled_[root]);
  // The reader may be waiting without a timeout.
  nudge_reader();
}

// Lists the roots without the mutex, so a slow disk does not block watch or unwatch, then locks to
// compare with the previous listing. All roots share one callback.
void InotifyWatcher::poll_roots() {
  std::vector<std::string> roots;
  {
    std::lock_guard lock(mutex_);
    for (const auto& entry : polled_) roots.push_back(entry.first);
  }
  std::vector<std::string> changed;
  for (const std::string& root : roots) {
    Listing now;
    list_into(root, now);
    std::lock_guard lock(mutex_);
    const auto previous = polled_.find(root);
    if (previous == polled_.end()) continue;  // unwatched meanwhile
    for (const auto& [path, stamp] : now) {
      // New paths and changed stamps are both reported: a file growing from 10 to 25 bytes counts
      // even if its time stays the same.
      const auto before = previous->second.find(path);
      if (before == previous->second.end() || before->second != stamp) changed.push_back(path);
    }
    // Paths missing from the new listing were deleted or moved away.
    for (const auto& entry : previous->second) {
      if (!now.contains(entry.first)) changed.push_back(entry.first);
    }
    previous->second = std::move(now);
  }
  if (!changed.empty()) callback_(changed);
}

Result<std::unique_ptr<FileWatcher>> InotifyWatcherFactory::create(
    FileWatcher::Callback callback) {
  Result<std::unique_ptr<InotifyWatcher>> watcher =
      InotifyWatcher::create(std::move(callback), options_);
  if (!watcher) return std::move(watcher).error();
  // Hands the watcher on as the FileWatcher interface, with its ownership.
  return std::unique_ptr<FileWatcher>(std::move(watcher).value());
}

}  // namespace vantle::shell::platform
