/*
 * Turns three environment values into the directory that holds the index and the alert history,
 * creates it, and builds the two file paths inside it. The values are gathered into a
 * `DataEnvironment` first, so choosing the directory works on plain data. The chosen string then
 * serves both the folder creation and the path builders, which take an empty string as the working
 * directory.
 */
#include "shell/data_dir.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

namespace vantle::shell {
namespace {

// Adds a separator only where `base` lacks one. An empty base would give "/child" in the root
// folder, so the path builders handle the empty directory before they call this.
std::string join(std::string base, std::string_view child) {
  if (!base.ends_with('/')) base += '/';
  base += child;
  return base;
}

// Creates one folder with mode 0700; an existing folder counts as made.
Status make_folder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) == 0) return {};
  // Saved before `stat`, which may overwrite errno; the error has to report why `mkdir` failed.
  const int error_number = errno;
  struct stat info {};
  // `stat` follows symbolic links, so a link to a folder counts as made, while a regular file of
  // that name fails with EEXIST.
  if (error_number == EEXIST && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    return {};
  }
  return Error::from_errno("Could not create the data directory " + path, error_number);
}

}  // namespace

std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool is_absolute(const std::optional<std::string>& path) {
  return path && path->starts_with('/');
}

DataEnvironment DataEnvironment::current() {
  return DataEnvironment{environment_value("VANTLE_DATA_DIR"), environment_value("XDG_DATA_HOME"),
                         environment_value("HOME")};
}

Result<std::string> user_data_folder(const DataEnvironment& environment) {
  // An empty or relative value is passed over, not refused: the next variable is tried.
  if (is_absolute(environment.xdg_data_home)) {
    return join(*environment.xdg_data_home, kApplicationId);
  }
  if (is_absolute(environment.home)) {
    return join(join(*environment.home, ".local/share"), kApplicationId);
  }
  return Error::message(
      "The per-user data folder cannot be resolved: set HOME, XDG_DATA_HOME or VANTLE_DATA_DIR");
}

Result<std::string> resolve_data_directory(const DataEnvironment& environment) {
  Result<std::string> user_folder = user_data_folder(environment);
  if (!user_folder) return user_folder;
  if (environment.data_dir) return *environment.data_dir;
  return user_folder;
}

Status create_data_directory(const std::string& directory) {
  // Each prefix that ends before a separator is a parent folder; the whole path comes last.
  for (std::size_t slash = directory.find('/', 1); slash != std::string::npos;
       slash = directory.find('/', slash + 1)) {
    // In "/a//b" the second slash would only name "/a/" again, after "/a" was made.
    if (directory[slash - 1] == '/') continue;
    if (Status made = make_folder(directory.substr(0, slash)); !made) return made;
  }
  // With a trailing slash the loop has already made the last folder: "/a/b/" yields "/a" and then
  // "/a/b".
  if (directory.empty() || directory.ends_with('/')) return {};
  return make_folder(directory);
}

std::string index_file(const std::string& directory) {
  if (directory.empty()) return std::string(kIndexFileName);
  return join(directory, kIndexFileName);
}

std::string alert_history_file(const std::string& directory) {
  if (directory.empty()) return std::string(kAlertHistoryFileName);
  return join(directory, kAlertHistoryFileName);
}

}  // namespace vantle::shell
