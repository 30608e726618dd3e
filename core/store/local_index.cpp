/*
 * Holds either a working engine or the error that kept the index from opening, so that an
 * unopenable index can still be preserved, retried or replaced from a backup. Opening and retrying
 * share one path, which accepts an engine only after it has answered a snapshot. Ordinary commands
 * reach the router through that engine. A restore checks the backup read-only, stages a compacted
 * copy, probes the copy, preserves the current files, swaps by rename and retries, in that order.
 * An error in any step stops the ones after it.
 */
#include "core/store/local_index.hpp"

#include "core/store/recovery.hpp"
#include "core/base/unicode_text.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <utility>
#include <vector>

namespace vantle {

namespace api {
// Defined with the request router, a stage above the store.
Result<Json> dispatch(Engine& engine, std::string_view command, const Json& arguments);
Result<std::string> dispatch_text(Engine& engine, std::string_view command,
                                  const Json& arguments);
}  // namespace api

namespace {

constexpr std::string_view kOpenOperation = "open_index";
// Used with empty arguments both on a staged copy and on the real index, so a restored copy has
// already passed the test that retry() applies after the swap.
constexpr std::string_view kProbeCommand = "snapshot";

// The tables a backup must hold, checked in this order.
constexpr std::string_view kRequiredTables[] = {"annotations", "prices",   "budgets", "projects",
                                                "config",      "sessions", "sources"};
// The companions of an index file that a restore retires into the recovery folder.
constexpr std::string_view kCompanionSuffixes[] = {"-wal", "-shm", "-journal"};

// Whether the metadata of `path` can be read (a link is followed).
bool metadata_readable(const std::string& path) {
  struct stat info {};
  // False for any stat failure, not just for a missing file.
  return ::stat(path.c_str(), &info) == 0;
}

std::string join(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

// --- Checking a backup ---

// The backup is opened read-only and its name is never read as a URI.
Result<sql::Database> open_backup(const std::string& path) {
  // Without SQLITE_OPEN_CREATE a wrong path is an error rather than a new empty database. NOMUTEX
  // drops SQLite's own locking, so only one thread at a time may use this connection.
  return sql::Database::open(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
}

Status check_backup_integrity(sql::Database& backup) {
  Result<sql::Statement> check = backup.prepare("PRAGMA quick_check");
  if (!check) return std::move(check).error();
  Result<bool> row = check->step();
  if (!row) return std::move(row).error();
  // quick_check answers a sound file with the single row "ok" and a damaged one with rows
  // describing the damage, so the first row decides.
  if (*row && check->text(0) == "ok") return {};
  return Error::message("The selected backup failed its integrity check");
}

// Triggers and views run stored SQL when the copy is later opened and written; a backup of
// this system never holds them.
Status check_no_stored_code(sql::Database& backup) {
  Result<sql::Statement> query =
      backup.prepare("SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type IN ('trigger','view'))");
  if (!query) return std::move(query).error();
  Result<bool> row = query->step();
  if (!row) return std::move(row).error();
  // EXISTS yields one row holding 0 or 1; anything but a 0 is refused.
  if (*row && query->int64(0) == 0) return {};
  return Error::message(
      "The selected backup holds triggers or views; the original index has "
      "been kept");
}

Result<std::int64_t> read_schema_version(sql::Database& backup) {
  Result<sql::Statement> query = backup.prepare("SELECT version FROM schema_version LIMIT 1");
  if (!query) return std::move(query).error();
  Result<bool> row = query->step();
  if (!row) return std::move(row).error();
  if (!*row) return Error::database("The schema version table has no row");
  // SQLite columns can hold any type, and its integer read converts text, so a version stored as
  // "1x" would otherwise read as 1 and match.
  if (!query->is_integer(0)) {
    return Error::database("The schema version is not an integer");
  }
  return query->int64(0);
}

Status check_schema(sql::Database& backup) {
  Result<std::int64_t> version = read_schema_version(backup);
  if (!version) {
    // Covers every way the read can fail: no such table (the prepare fails), an empty table or a
    // version that is not an integer.
    return std::move(version).error().context(
        "Select a Vantle backup; this SQLite file has no Vantle schema");
  }
  // An exact match: 0 and 2 are both refused, so a backup is never upgraded here.
  if (*version != kSchemaVersion) {
    return Error::message("Select a compatible Vantle backup (schema version 1)");
  }
  return {};
}

Status check_tables(sql::Database& backup) {
  Result<sql::Statement> query =
      backup.prepare("SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1)");
  if (!query) return std::move(query).error();
  for (std::string_view table : kRequiredTables) {
    // SQLite rejects a new binding on a statement that has been stepped and not reset, and this
    // one statement serves every table name.
    query->reset();
    query->bind(1, table);
    Result<bool> row = query->step();
    if (!row) return std::move(row).error();
    // The first absent name in array order is reported: a backup lacking both "prices" and
    // "sessions" names "prices".
    if (!*row || query->int64(0) == 0) {
      return Error::message("The selected backup is missing " + std::string(table) +
                            "; the original index has been kept");
    }
  }
  return {};
}

// Integrity comes first, so the later queries read a file whose structure has been checked; the
// first failure ends the checks.
Status check_backup(sql::Database& backup) {
  if (Status checked = check_backup_integrity(backup); !checked) return checked;
  if (Status checked = check_no_stored_code(backup); !checked) return checked;
  if (Status checked = check_schema(backup); !checked) return checked;
  return check_tables(backup);
}

// VACUUM INTO leaves its source unchanged, so it works on the read-only connection. It fails if
// the destination is an existing non-empty file, hence the time in the staged name.
Status vacuum_into(sql::Database& backup, const std::string& destination) {
  Result<sql::Statement> vacuum = backup.prepare("VACUUM INTO ?1");
  if (!vacuum) return std::move(vacuum).error();
  vacuum->bind(1, destination);
  return vacuum->run();
}

// Copies the checked backup beside the index as "restore-{nanos}.sqlite" and returns its path.
Result<std::string> stage_backup(const std::string& backup_path, const std::string& index_path) {
  Result<sql::Database> backup = open_backup(backup_path);
  if (!backup) return std::move(backup).error();
  if (Status checked = check_backup(*backup); !checked) return std::move(checked).error();

  // The copy sits in the index's own folder because the final rename cannot cross file systems.
  // For "/d/i.sqlite" it becomes "/d/restore-{nanos}.sqlite".
  const std::optional<std::string> folder = recovery::parent_folder(index_path);
  if (!folder) return Error::message("Index directory is unavailable");
  const std::string name = "restore-" + std::to_string(recovery::now_nanos()) + ".sqlite";
  std::string staged = text::lossy_utf8(join(*folder, name));
  if (Status copied = vacuum_into(*backup, staged); !copied) return std::move(copied).error();
  return staged;
}

// Opens the staged copy as an index, answers a snapshot from it and moves its whole content
// into the file itself.
Status validate_staged(const std::string& staged) {
  // An isolated opening discovers no sources, so the probe does not add this machine's default
  // ones to the copy.
  Result<Engine> engine = Engine::isolated(staged);
  if (!engine) return std::move(engine).error();
  Result<Json> probe = api::dispatch(*engine, kProbeCommand, Json::object());
  if (!probe) return std::move(probe).error();
  // The swap renames only the main file, so content still in the copy's "-wal" would be left
  // behind.
  return engine->db().exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

// --- Replacing the index file ---

struct Move {
  std::string from;
  std::string to;
};

// Reads errno, so it must be called straight after the failed rename and before undo(), whose own
// renames can overwrite it.
Error rename_error(const Move& move) {
  return Error::from_errno("Could not rename " + move.from + " to " + move.to, errno);
}

// Puts every moved file back, the last moved first; failures here are ignored.
void undo(const std::vector<Move>& moves) {
  for (auto it = moves.rbegin(); it != moves.rend(); ++it) {
    std::rename(it->to.c_str(), it->from.c_str());
  }
}

// Retires the index's companions into the recovery folder, then renames the staged copy over
// the index. On failure every retired companion goes back.
Status replace_index(const std::string& index_path, const std::string& staged,
                     const std::string& recovery_folder) {
  std::vector<Move> moves;
  // Companions must leave before the new file arrives: SQLite could otherwise apply the old
  // index's log or journal to the restored database. "i.sqlite-wal" becomes "retired-wal" in the
  // recovery folder.
  for (std::string_view suffix : kCompanionSuffixes) {
    Move move{index_path + std::string(suffix),
              join(recovery_folder, "retired" + std::string(suffix))};
    if (!recovery::entry_exists(move.from)) continue;
    if (std::rename(move.from.c_str(), move.to.c_str()) != 0) {
      Error error = rename_error(move);
      undo(moves);
      return error;
    }
    // Only completed moves are recorded, so undo() never touches a companion that was absent or
    // failed to move.
    moves.push_back(std::move(move));
  }
  const Move replacement{staged, index_path};
  // On POSIX this replaces an existing index in one step, so the path holds either the old file or
  // the new one.
  if (std::rename(replacement.from.c_str(), replacement.to.c_str()) != 0) {
    Error error = rename_error(replacement);
    undo(moves);
    return error;
  }
  return {};
}

}  // namespace

LocalIndex LocalIndex::open(std::string path, bool sandboxed) {
  LocalIndex index(std::move(path), sandboxed);
  (void)index.retry();  // a failure stays in the error field
  return index;
}

// Skips the probe and has no path; a failure goes straight to the caller, as there is no file to
// recover.
Result<LocalIndex> LocalIndex::demo() {
  Result<Engine> engine = Engine::demo();
  if (!engine) return std::move(engine).error();
  LocalIndex index(std::string(), false);
  index.engine_.emplace(std::move(engine).value());
  return index;
}

Status LocalIndex::fail_with(UserError error) {
  // Copied before the move below, so engine() can repeat the same error to later requests.
  error_ = error;
  return Error::user(std::move(error));
}

Status LocalIndex::retry() {
  if (engine_) return {};
  Result<Engine> opened = sandboxed_ ? Engine::sandboxed(path_) : Engine::open(path_);
  if (!opened) {
    UserError error = UserError::from_error(kOpenOperation, opened.error());
    // Puts the path ahead of the diagnostics, so a report shows which index failed to open.
    error.diagnostics = "Index: " + path_ + "\n" + error.diagnostics;
    return fail_with(std::move(error));
  }
  // An engine that fails its probe is closed when `opened` goes out of scope, leaving the log
  // beside the index instead of copying it into the file.
  Result<Json> probe = api::dispatch(*opened, kProbeCommand, Json::object());
  if (!probe) {
    (void)opened->db().set_checkpoint_on_close(false);
    return fail_with(UserError::from_error(kOpenOperation, probe.error()));
  }
  // Reached only after the probe succeeded; clearing the error keeps a held engine and a stale
  // failure from coexisting.
  engine_.emplace(std::move(opened).value());
  error_.reset();
  return {};
}

// The pointer refers into this object, so it must not be kept after the LocalIndex is moved or
// destroyed.
Result<Engine*> LocalIndex::engine() {
  if (engine_) return &*engine_;
  if (error_) return Error::user(*error_);
  return Error::user(UserError::make("index_unavailable", "The index is unavailable.",
                                     "Retry opening the index.", path_));
}

Result<Json> LocalIndex::dispatch(std::string_view command, const Json& arguments) {
  // Both commands are handled ahead of engine(), whose stored error would otherwise block them
  // just when they are needed.
  if (command == "index_preserve") return preserve_request();
  if (command == "index_retry") return retry_request();
  Result<Engine*> engine = this->engine();
  if (!engine) return std::move(engine).error();
  return api::dispatch(**engine, command, arguments);
}

Result<std::string> LocalIndex::dispatch_text(std::string_view command, const Json& arguments) {
  // Must name the same commands as dispatch(); one missing here would go to the router instead.
  if (command == "index_preserve" || command == "index_retry") {
    Result<Json> answer = dispatch(command, arguments);
    if (!answer) return std::move(answer).error();
    return model::compact_text(*answer);
  }
  Result<Engine*> engine = this->engine();
  if (!engine) return std::move(engine).error();
  return api::dispatch_text(**engine, command, arguments);
}

Result<Json> LocalIndex::preserve_request() {
  Result<std::string> copy =
      engine_ ? engine_->preserve("recovery") : recovery::preserve_files(path_);
  if (!copy) return std::move(copy).error();
  return recovery::backup_answer(std::move(copy).value());
}

Result<Json> LocalIndex::retry_request() {
  std::optional<std::string> folder;
  // Opening can change the files, for instance by upgrading the schema, so they are preserved
  // first, and a failure to do so stops the retry. With an engine held or no readable file,
  // `folder` stays empty.
  if (!engine_ && metadata_readable(path_)) {
    Result<std::string> preserved = recovery::preserve_files(path_);
    if (!preserved) return std::move(preserved).error();
    folder = std::move(preserved).value();
  }
  if (Status retried = retry(); !retried) return std::move(retried).error();
  return recovery::backup_answer(folder);
}

Result<std::string> LocalIndex::restore(const std::string& backup_path) {
  // Renaming files under an open connection would leave it working on the replaced file.
  if (engine_) {
    return Error::message(
        "The index is already available; restore is only offered during startup recovery");
  }
  Result<std::string> staged = stage_backup(backup_path, path_);
  if (!staged) return std::move(staged).error();
  if (Status valid = validate_staged(*staged); !valid) return std::move(valid).error();
  // Runs only once the copy is proven, and before the swap overwrites the index; the same folder
  // then receives the retired companions.
  Result<std::string> folder = recovery::preserve_files(path_);
  if (!folder) return std::move(folder).error();
  if (Status replaced = replace_index(path_, *staged, *folder); !replaced) {
    return std::move(replaced).error();
  }
  // The swap is not undone if this fails; the error is stored as for any failed opening.
  if (Status retried = retry(); !retried) return std::move(retried).error();
  return std::move(folder).value();
}

}  // namespace vantle
