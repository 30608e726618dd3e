/*
 * Turns inotify events on folder trees into wake-ups for the monitor. create opens the inotify and
 * eventfd descriptors, and the constructor starts a thread that polls both; handle_event finds an
 * event's folder by its watch descriptor and decides whether to send a wake-up. watch_roots runs
 * on the caller's thread and changes the same folders_ and roots_, so mutex_ guards both. The
 * destructor signals the eventfd to end the thread before the descriptors are closed.
 */
#include "tools/preview/source_watcher.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace vantle::tools {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kWatchMask = IN_MODIFY | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                     IN_MOVED_TO | IN_MOVE_SELF | IN_ONLYDIR;

// Whether `path` is `folder` or lies below it, compared by components.
bool is_within(const fs::path& path, const std::string& folder) {
  const std::string& text = path.native();
  if (text.compare(0, folder.size(), folder) != 0) return false;
  // The character after the prefix must be a separator, so /logs/ab is not within /logs/a; a
  // folder that ends in a slash, such as /, already supplies it.
  return text.size() == folder.size() || folder.ends_with('/') || text[folder.size()] == '/';
}

std::string system_error(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

bool wakes_monitor_for(const fs::path& path) {
  if (path.extension() == ".jsonl") return true;
  std::error_code error;
  return fs::is_directory(path, error);
}

Result<std::unique_ptr<SourceWatcher>> SourceWatcher::create(WakeChannel& wake) {
  const int inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify < 0) return Error::io(system_error("inotify_init1"));
  const int stop = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (stop < 0) {
    // The message is built before close, which may change errno.
    Error error = Error::io(system_error("eventfd"));
    ::close(inotify);
    return error;
  }
  return std::unique_ptr<SourceWatcher>(new SourceWatcher(inotify, stop, wake));
}

SourceWatcher::SourceWatcher(int inotify, int stop, WakeChannel& wake)
    : inotify_(inotify), stop_(stop), wake_(wake) {
  reader_ = std::thread([this] { read_events(); });
}

SourceWatcher::~SourceWatcher() {
  const std::uint64_t one = 1;
  while (::write(stop_, &one, sizeof one) < 0 && errno == EINTR) {
  }
  // Closing before the join would leave the thread polling descriptors that the system may have
  // reused.
  reader_.join();
  ::close(inotify_);
  ::close(stop_);
}

void SourceWatcher::watch_roots(const std::vector<std::string>& roots) {
  std::set<std::string> wanted;
  for (const std::string& root : roots) {
    std::error_code error;
    const fs::path canonical = fs::canonical(root, error);
    if (!error) wanted.insert(canonical.string());
  }

  std::lock_guard lock(mutex_);
  std::set<std::string> kept;
  for (const std::string& root : roots_) {
    if (wanted.contains(root)) kept.insert(root);
  }
  // Walks a copy because unwatch_tree erases from roots_.
  for (const std::string& root : std::set<std::string>(roots_)) {
    if (!kept.contains(root)) unwatch_tree(root, kept);
  }
  // If /logs stays and /logs/a is dropped, unwatch_tree leaves the watches and the roots_ entry of
  // /logs/a alone; this assignment removes the entry.
  roots_ = kept;
  for (const std::string& root : wanted) {
    if (!roots_.contains(root) && watch_tree(root)) roots_.insert(root);
  }
}

std::set<std::string> SourceWatcher::watched_roots() const {
  std::lock_guard lock(mutex_);
  return roots_;
}

void SourceWatcher::read_events() {
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    pollfd descriptors[2] = {{inotify_, POLLIN, 0}, {stop_, POLLIN, 0}};
    if (::poll(descriptors, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (descriptors[1].revents != 0) return;
    const ssize_t length = ::read(inotify_, buffer, sizeof buffer);
    if (length <= 0) continue;
    for (const char* at = buffer; at < buffer + length;) {
      inotify_event event;
      std::memcpy(&event, at, sizeof event);
      handle_event(event.wd, event.mask, event.len > 0 ? at + sizeof event : "");
      at += sizeof event + event.len;
    }
  }
}

void SourceWatcher::handle_event(int watch, std::uint32_t mask, const char* name) {
  // Events were lost: whatever they were, the next pass finds the changes.
  if (mask & IN_Q_OVERFLOW) {
    wake_.send();
    return;
  }
  fs::path path;
  {
    std::lock_guard lock(mutex_);
    const auto found = folders_.find(watch);
    // Events queued before a watch was removed still arrive, and their descriptor is no longer
    // known.
    if (found == folders_.end()) return;
    // A copy, since unwatch_tree may erase the entry that found points to.
    const fs::path folder = found->second;
    // A root that went away or moved is watched again by path on the next pass.
    if ((mask & (IN_IGNORED | IN_MOVE_SELF)) && roots_.contains(folder.native())) {
      unwatch_tree(folder, {});
      return;
    }
    if (mask & IN_IGNORED) {
      folders_.erase(found);
      return;
    }
    if (mask & IN_MOVE_SELF) return;  // the parent's event tells where it went
    path = *name != '\0' ? folder / name : folder;
    // A new folder is watched before the wake-up, so the pass it brings sees its changes too.
    if (mask & IN_ISDIR) {
      // A rename within the watched tree gives both events: the old path is unwatched first, then
      // the new one is watched, so folders_ follows the name.
      if (mask & IN_MOVED_FROM) unwatch_tree(path, {});
      if (mask & (IN_CREATE | IN_MOVED_TO)) watch_tree(path);
    }
  }
  if (wakes_monitor_for(path)) wake_.send();
}

// The caller holds mutex_. A folder is watched before its entries are listed, so a subfolder made
// in between shows up in the listing, in an event or in both.
bool SourceWatcher::watch_tree(const fs::path& folder) {
  if (!watch_folder(folder)) return false;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(
           folder, fs::directory_options::skip_permission_denied, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    std::error_code kind_error;
    if (!it->is_symlink(kind_error) && it->is_directory(kind_error)) watch_folder(it->path());
  }
  return true;
}

bool SourceWatcher::watch_folder(const fs::path& folder) {
  const int watch = ::inotify_add_watch(inotify_, folder.c_str(), kWatchMask);
  if (watch < 0) return false;
  // A folder already watched gives its existing descriptor again, so this replaces the path
  // instead of adding a second entry.
  folders_[watch] = folder;
  return true;
}

void SourceWatcher::unwatch_tree(const fs::path& folder, const std::set<std::string>& kept) {
  for (auto it = folders_.begin(); it != folders_.end();) {
    bool keep = !is_within(it->second, folder.native());
    for (const std::string& root : kept) keep = keep || is_within(it->second, root);
    if (keep) {
      ++it;
      continue;
    }
    ::inotify_rm_watch(inotify_, it->first);
    // Dropping the root here too lets the next watch_roots call treat it as new.
    roots_.erase(it->second.native());
    it = folders_.erase(it);
  }
}

}  // namespace vantle::tools
