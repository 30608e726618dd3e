/*
 * Shows desktop notifications, keeps the login entry and supplies real time. For the login entry,
 * for_current_user fixes the file path and the command once; enable then turns the command into
 * entry text, with exec_argument doing the escaping, and passes it to replace_file. Whether launch
 * at login is on is held nowhere but in the presence of that file, so is_enabled asks the file
 * system on each call. Failed system calls come back as error values built from errno.
 */
#include "shell/platform/linux_platform.hpp"

#include "shell/data_dir.hpp"
#include "shell/wake_channel.hpp"

#include <fcntl.h>
#include <libnotify/notify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>

namespace vantle::shell::platform {
namespace {

constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

// readlink writes no terminating zero, so the returned length alone decides where the path ends.
Result<std::string> running_executable() {
  std::string path(4096, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
  if (length < 0) return Error::from_errno("Could not find the running executable", errno);
  path.resize(static_cast<std::size_t>(length));
  return path;
}

// A single write may take only part of the bytes, so the loop goes on from `written` until all are
// out. A call interrupted by a signal (EINTR) is repeated with the same range. Empty `bytes`
// succeeds without a write.
Status write_all(int descriptor, const std::string& bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t count = ::write(descriptor, bytes.data() + written, bytes.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return Error::from_errno("Could not write the autostart entry", errno);
    written += static_cast<std::size_t>(count);
  }
  return {};
}

// Writes `bytes` to a temporary sibling of `path`, then renames it over `path`.
Status replace_file(const std::string& path, const std::string& bytes) {
  // The temporary file shares the folder of `path`, which keeps the rename within one file system,
  // where it replaces the target in one step.
  const std::string temporary = path + ".tmp";
  const int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (descriptor < 0) return Error::from_errno("Could not write " + temporary, errno);
  Status written = write_all(descriptor, bytes);
  // Flushed before the rename, so that the final name does not come to point at contents that have
  // not reached the disk.
  if (written && ::fsync(descriptor) != 0) {
    written = Error::from_errno("Could not write " + temporary, errno);
  }
  ::close(descriptor);
  if (written && ::rename(temporary.c_str(), path.c_str()) != 0) {
    written = Error::from_errno("Could not write " + path, errno);
  }
  // On failure only the temporary file goes; an entry already at `path` keeps its old contents.
  if (!written) ::unlink(temporary.c_str());
  return written;
}

// "/a/b.desktop" gives "/a"; a path without a slash gives an empty string.
std::string parent_folder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

LibnotifyNotifier::LibnotifyNotifier(std::string application_name)
    : initialised_(notify_init(application_name.c_str()) != FALSE) {}

LibnotifyNotifier::~LibnotifyNotifier() {
  // Paired with a successful notify_init only.
  if (initialised_) notify_uninit();
}

// The notification object lives for this one call: its reference is dropped right after showing,
// on success and failure alike. The GError belongs to this method too, so its message is copied
// into `text` before it is freed.
Status LibnotifyNotifier::show(const std::string& title, const std::string& body) {
  if (!initialised_) return Error::message("The notification service is unavailable");
  NotifyNotification* notification = notify_notification_new(title.c_str(), body.c_str(), nullptr);
  GError* error = nullptr;
  const gboolean shown = notify_notification_show(notification, &error);
  g_object_unref(notification);
  if (shown) return {};
  std::string text = error != nullptr ? error->message : "The notification was not shown";
  if (error != nullptr) g_error_free(error);
  return Error::message(std::move(text));
}

AutostartLoginItem::AutostartLoginItem(std::string entry_path, std::string command)
    : entry_path_(std::move(entry_path)), command_(std::move(command)) {}

Result<AutostartLoginItem> AutostartLoginItem::for_current_user() {
  Result<std::string> folder =
      autostart_folder(environment_value("XDG_CONFIG_HOME"), environment_value("HOME"));
  if (!folder) return std::move(folder).error();
  Result<std::string> command = running_executable();
  if (!command) return std::move(command).error();
  return AutostartLoginItem(*folder + "/" + std::string(kApplicationId) + ".desktop", *command);
}

// lstat does not follow links, so an entry that is a dangling symbolic link still counts as
// enabled. The contents are not looked at.
Result<bool> AutostartLoginItem::is_enabled() {
  struct stat info {};
  if (::lstat(entry_path_.c_str(), &info) == 0) return true;
  // ENOTDIR means that a parent in the path is not a folder, so no entry can exist there; that is
  // an answer, not a failure.
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return Error::from_errno("Could not read " + entry_path_, errno);
}

// The folder comes first because replace_file creates the file but no missing parents. Enabling
// again rewrites the entry with the current command.
Status AutostartLoginItem::enable() {
  if (Status made = create_data_directory(parent_folder(entry_path_)); !made) return made;
  return replace_file(entry_path_, autostart_entry(command_));
}

// An entry that is already gone counts as disabled, so repeated calls succeed.
Status AutostartLoginItem::disable() {
  if (::unlink(entry_path_.c_str()) == 0 || errno == ENOENT || errno == ENOTDIR) return {};
  return Error::from_errno("Could not remove " + entry_path_, errno);
}

Result<std::string> autostart_folder(const std::optional<std::string>& xdg_config_home,
                                     const std::optional<std::string>& home) {
  if (is_absolute(xdg_config_home)) return *xdg_config_home + "/autostart";
  if (is_absolute(home)) return *home + "/.config/autostart";
  return Error::message("The autostart folder cannot be resolved: set HOME or XDG_CONFIG_HOME");
}

std::string autostart_entry(const std::string& command) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Vantle\n"
         "Exec=" + exec_argument(command) + "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

// Works in two passes whose order matters: the second also doubles the backslashes added by the
// first, as a reader undoes the string escapes before the quoting. For example /a$b becomes
// "/a\$b" after the first pass and "/a\\$b" in the file. One literal backslash ends up as four.
std::string exec_argument(std::string_view argument) {
  // The quoting rule: an argument with a reserved character is quoted, and within the quotes
  // '"', '`', '$' and '\' are escaped with a backslash.
  std::string quoted;
  // An empty argument needs quotes as well, or it would vanish from the command line.
  const bool needs_quotes =
      argument.empty() || argument.find_first_of(kReserved) != std::string_view::npos;
  if (needs_quotes) quoted += '"';
  for (char c : argument) {
    if (needs_quotes && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += '\\';
    quoted += c;
  }
  if (needs_quotes) quoted += '"';
  // Then the escapes of a string value, and "%%" for a literal percent sign.
  std::string value;
  // A percent sign would otherwise start a field code of the Exec key; it forces no quotes, so a%b
  // is written as a%%b.
  for (char c : quoted) {
    switch (c) {
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\t': value += "\\t"; break;
      case '\r': value += "\\r"; break;
      case '%': value += "%%"; break;
      default: value += c;
    }
  }
  return value;
}

std::chrono::system_clock::time_point SystemClock::now() {
  return std::chrono::system_clock::now();
}

void SystemClock::sleep_for(std::chrono::milliseconds duration) {
  std::this_thread::sleep_for(duration);
}

bool SystemClock::wait_for_wake(WakeChannel& channel, std::chrono::milliseconds timeout) {
  return channel.wait_for(timeout);
}

}  // namespace vantle::shell::platform
