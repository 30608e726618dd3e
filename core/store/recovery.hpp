// Copies of the index: their names, and the plain-file copy into a recovery folder.
//
// Every copy is written under a temporary name beside its final one, flushed to stable storage
// and then renamed, so a half-written copy never carries the final name.
#pragma once

#include "core/base/error.hpp"
#include "core/base/model.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantle::sql {
class Database;
}

namespace vantle::recovery {

// The answer of a request that made a copy of the index: {"backup": its path or null, "ok": true}.
Json backup_answer(const std::optional<std::string>& backup);

// The shell's alert-history file, kept in the folder of the index file.
inline constexpr std::string_view kAlertHistoryName = "notified-alerts.json";

// The current UTC time in whole nanoseconds since the Unix epoch; 0 when it does not fit.
std::int64_t now_nanos();

// "{index_path}.{label}-{nanos}.sqlite", beside the index.
std::string copy_path(std::string_view index_path, std::string_view label, std::int64_t nanos);
// "vantle-{label}-{nanos}.sqlite" in the system's temporary folder (for an in-memory index).
std::string temporary_copy_path(std::string_view label, std::int64_t nanos);
// The copy's path with its extension "sqlite" replaced by "notifications.json".
std::string alert_history_copy_path(std::string_view copy);
// "recovery-{nanos}".
std::string recovery_folder_name(std::int64_t nanos);

// The folder that holds `path` ("." when the path names no folder), or none for a path without
// a parent ("" or "/").
std::optional<std::string> parent_folder(std::string_view path);
// The last component of `path` (trailing separators ignored), or none ("/", "..", "").
std::optional<std::string> file_name(std::string_view path);
// Whether a directory entry named `path` exists (a link is not followed).
bool entry_exists(const std::string& path);
// "notified-alerts.json" in the folder of `index_path`.
std::string alert_history_path(std::string_view index_path);

// Copies the regular file `from` to `to` through a temporary sibling of `to` that is flushed and
// then renamed over `to`. The copy keeps the permission bits of `from`.
Status copy_file_durably(const std::string& from, const std::string& to);

// Creates an empty file beside `final_path`, named after it, for a writer that needs a new or
// empty file (SQLite's VACUUM INTO); returns its path.
Result<std::string> create_temporary_sibling(const std::string& final_path);
// Flushes the finished `temporary` file and renames it to `final_path`, failing when that name
// already exists. On failure the temporary file is removed.
Status publish_new_file(const std::string& temporary, const std::string& final_path);

// Writes a compacted copy of the open database to `destination`, a name that must not exist
// yet: SQLite's VACUUM INTO fills an empty temporary sibling, given the permissions of the
// database file when it has one, which is then published as above. A failure to create or fill
// the copy comes back wrapped in `copy_failed`; a failure to flush or rename it is the
// input/output error itself.
Status vacuum_into_new_file(sql::Database& db, const std::string& destination,
                            std::string_view copy_failed);

// Creates "recovery-{nanos}" beside the index and copies into it the index file, its "-wal",
// "-shm" and "-journal" companions and the alert history, those of them that exist as regular
// files. Opens no database. Returns the new folder's path.
Result<std::string> preserve_files(std::string_view index_path);

}  // namespace vantle::recovery
