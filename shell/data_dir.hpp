// The data directory: where the live index and the alert history live, chosen from the
// environment.
#pragma once

#include "core/base/error.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace vantle::shell {

// The application identifier; it names the per-user data folder.
inline constexpr std::string_view kApplicationId = "com.vantle.app";
// The live index file inside the data directory.
inline constexpr std::string_view kIndexFileName = "vantle.sqlite";
// The history of budget alerts already announced, beside the index.
inline constexpr std::string_view kAlertHistoryFileName = "notified-alerts.json";

// The environment values that decide the data directory.
struct DataEnvironment {
  std::optional<std::string> data_dir;  // VANTLE_DATA_DIR
  std::optional<std::string> xdg_data_home;  // XDG_DATA_HOME
  std::optional<std::string> home;  // HOME

  static DataEnvironment current();
};

// The value of the environment variable `name`, or none when it is unset.
std::optional<std::string> environment_value(const char* name);
// Whether `path` is given and absolute.
bool is_absolute(const std::optional<std::string>& path);

// The per-user data folder: "<app id>" in $XDG_DATA_HOME when that is an absolute path, else in
// $HOME/.local/share. Fails when neither gives an absolute folder.
Result<std::string> user_data_folder(const DataEnvironment& environment);

// The data directory: VANTLE_DATA_DIR unchanged when it is set (even empty), else the per-user
// data folder. The per-user folder is resolved in every case, and its failure is the error even
// when the variable is set.
Result<std::string> resolve_data_directory(const DataEnvironment& environment);

// Creates the data directory and any missing parent with mode 0700; an existing folder is left
// as it is. The empty path (the working directory) needs nothing.
Status create_data_directory(const std::string& directory);

// "vantle.sqlite" inside `directory`; the bare file name for the empty path (the working
// directory).
std::string index_file(const std::string& directory);
// "notified-alerts.json" inside `directory`, named as `index_file` names the index.
std::string alert_history_file(const std::string& directory);

}  // namespace vantle::shell
