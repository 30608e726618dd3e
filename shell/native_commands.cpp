/*
 * Answers the desktop commands: saving an export, revealing a path, restoring a backup and calling
 * the compact callback. A command that needs a choice asks the panel first and enters `with_index`
 * once it has an answer, so the time the user takes stays outside it. Inside, paths are resolved
 * and checked before an export is written or a path revealed: an export must lie outside the index
 * folder and the sources, and a path to reveal must belong to the snapshot's sources or projects.
 * Failures travel as `Status` or `Result` and become a `UserError` at the end of the command.
 */
#include "shell/native_commands.hpp"

#include "core/api/router.hpp"
#include "core/base/unicode_text.hpp"
#include "core/ingest/engine_sources.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <utility>

namespace vantle::shell {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kIndexUnavailable = "The local index is unavailable.";
constexpr std::string_view kInsideIndexDirectory =
    "Choose a destination outside Vantle's index directory to preserve your database and "
    "recovery copies.";
constexpr std::string_view kInsideSource =
    "Save the export outside your source folders to keep original logs unchanged.";
constexpr std::string_view kJsonlDestination =
    "Save exports as JSON or CSV; JSONL source logs are read-only.";
constexpr std::string_view kDestinationUnavailable = "The export destination is unavailable: ";
constexpr std::string_view kWriteFailed =
    "Could not save export; the previous destination was kept: ";
constexpr std::string_view kExportTooLarge =
    "This export exceeds the 64 MB desktop limit. Select a smaller date range.";
constexpr std::string_view kRevealGone = "This path no longer exists or cannot be accessed.";
constexpr std::string_view kRevealRefused =
    "Only indexed source files and known project folders can be revealed.";
constexpr std::string_view kRestoreWorkerStopped = "The index worker stopped; restart Vantle.";

bool control_character(char32_t code_point) {
  return code_point <= 0x1F || (code_point >= 0x7F && code_point <= 0x9F);
}

// Validity is checked before decoding, and the empty test covers a path without a usable
// component. A lone "." needs no test because `proposed_export_name` skips such components.
bool usable_name(std::string_view name) {
  if (name.empty() || name == ".." || !text::is_valid_utf8(name)) return false;
  for (std::size_t pos = 0; pos < name.size();) {
    if (control_character(text::next_code_point(name, pos))) return false;
  }
  return true;
}

// The folder of `path`: "." for a bare name, "/" for a name at the root.
fs::path parent_folder(const fs::path& path) {
  if (!path.has_parent_path()) return path.is_absolute() ? fs::path("/") : fs::path(".");
  return path.parent_path();
}

std::optional<fs::path> resolved_path(const fs::path& path) {
  std::error_code error;
  fs::path resolved = fs::canonical(path, error);
  if (error) return std::nullopt;
  return resolved;
}

// An engine failure as one line: a stored open error gives its message and next steps.
std::string engine_error_text(const Error& error) {
  if (const UserError* user = error.user_error()) return user->text();
  return error.full_text();
}

Answer save_failure(std::string text) {
  return Answer::failure(UserError::native("save_export", std::move(text)));
}

Answer reveal_failure(std::string text) {
  return Answer::failure(UserError::native("reveal_path", std::move(text)));
}

Answer restore_failure(std::string text) {
  return Answer::failure(UserError::native("restore_index", std::move(text)));
}

std::string temporary_name() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch);
  return ".vantle-export-" + std::to_string(::getpid()) + "-" +
         std::to_string(nanoseconds.count() < 0 ? 0 : nanoseconds.count()) + ".tmp";
}

// `write` may take fewer bytes than asked: if 4 of 10 are taken, the loop goes on with the
// remaining 6. A call interrupted by a signal before any byte was written is simply repeated.
Status write_all(int descriptor, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return Error::from_errno("write", errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  // Forces the data to disk before `atomic_export` renames the file, so that after a power loss
  // the new name does not stand for unwritten content.
  if (::fsync(descriptor) != 0) return Error::from_errno("fsync", errno);
  return {};
}

std::vector<std::string> record_paths(const std::vector<Json>& records) {
  std::vector<std::string> paths;
  for (const Json& record : records) {
    const auto path = record.find("path");
    if (path != record.end() && path->is_string()) paths.push_back(path->get<std::string>());
  }
  return paths;
}

// The `path` texts of the elements of `snapshot[key]`.
void collect_paths(const Json& snapshot, const char* key, std::vector<std::string>& out) {
  const auto list = snapshot.find(key);
  if (list == snapshot.end() || !list->is_array()) return;
  for (const Json& element : *list) {
    if (!element.is_object()) continue;
    const auto path = element.find("path");
    if (path != element.end() && path->is_string()) out.push_back(path->get<std::string>());
  }
}

}  // namespace

// Compares whole components, not characters: "/a/bc" is not within "/a/b", though both begin
// alike. A path is within itself. Neither side is resolved here, so callers pass canonical paths
// where links matter.
bool within(const fs::path& path, const fs::path& base) {
  auto inner = path.begin();
  for (auto outer = base.begin(); outer != base.end(); ++outer, ++inner) {
    // A trailing separator of `base` leaves an empty last component.
    if (outer->empty() && std::next(outer) == base.end()) return true;
    if (inner == path.end() || *inner != *outer) return false;
  }
  return true;
}

// Takes the last component that is neither empty nor ".": "logs/day.csv/./" gives "day.csv". If
// that component is ".." or holds a control character, the default name is proposed; earlier
// components are dropped either way.
std::string proposed_export_name(std::string_view filename) {
  std::string_view last;
  std::size_t start = 0;
  while (start <= filename.size()) {
    std::size_t end = filename.find('/', start);
    if (end == std::string_view::npos) end = filename.size();
    const std::string_view component = filename.substr(start, end - start);
    if (!component.empty() && component != ".") last = component;
    start = end + 1;
  }
  return usable_name(last) ? std::string(last) : std::string(kDefaultExportName);
}

// Compares folders because the destination file may not exist yet. When the destination's folder
// cannot be resolved this check passes, and `ensure_export_destination` then reports it as
// unavailable.
Status guard_index_directory(const std::string& index_path, const std::string& destination) {
  const std::optional<fs::path> index_folder = resolved_path(parent_folder(index_path));
  const std::optional<fs::path> destination_folder = resolved_path(parent_folder(destination));
  if (index_folder && destination_folder && within(*destination_folder, *index_folder)) {
    return Error::message(std::string(kInsideIndexDirectory));
  }
  return {};
}

Status ensure_export_destination(const std::string& destination,
                                 const std::vector<std::string>& source_paths) {
  const fs::path path(destination);
  std::error_code error;
  fs::path target;
  // `symlink_status` does not follow links, so a link at the destination counts as existing and is
  // resolved to its target; a dangling one makes `canonical` fail. For a new file, the name is
  // appended to the resolved folder instead.
  if (fs::exists(fs::symlink_status(path, error))) {
    target = fs::canonical(path, error);
  } else {
    target = fs::canonical(parent_folder(path), error);
    if (!error) target /= path.filename();
  }
  if (error) return Error::message(std::string(kDestinationUnavailable) + error.message());

  for (const std::string& source : source_paths) {
    // A source that can no longer be resolved still protects its path as written.
    const fs::path base = resolved_path(source).value_or(fs::path(source));
    if (within(target, base)) return Error::message(std::string(kInsideSource));
  }
  // Tests the resolved target, so "out.json" linking to "log.jsonl" is refused.
  if (target.extension() == ".jsonl") return Error::message(std::string(kJsonlDestination));
  return {};
}

// Writes beside the destination and renames over it at the end. `rename` works only within one
// file system, which is why the temporary file shares the folder; it replaces the old file in one
// step, so readers see the old content or the new, not a part.
Status atomic_export(const std::string& destination, std::string_view bytes) {
  const fs::path path(destination);
  const fs::path temporary = parent_folder(path) / temporary_name();
  const int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (descriptor < 0) {
    return Error::message(std::string(kWriteFailed) + std::strerror(errno));
  }
  Status written = write_all(descriptor, bytes);
  // `close` comes first in the condition so that it runs even after a failed write; its own error
  // counts only when nothing failed earlier, which keeps the first cause.
  if (::close(descriptor) != 0 && written) written = Error::from_errno("close", errno);
  if (written && ::rename(temporary.c_str(), path.c_str()) != 0) {
    written = Error::from_errno("rename", errno);
  }
  if (!written) {
    ::unlink(temporary.c_str());
    return Error::message(std::string(kWriteFailed) + written.error().message());
  }
  return {};
}

// Answers the resolved path, not the requested text, so that what is revealed is what was checked.
Result<std::string> allowed_reveal(const std::string& requested, const Json& snapshot) {
  const std::optional<fs::path> target = resolved_path(requested);
  if (!target) return Error::message(std::string(kRevealGone));
  std::vector<std::string> candidates;
  collect_paths(snapshot, "sources", candidates);
  collect_paths(snapshot, "projects", candidates);
  for (const std::string& candidate : candidates) {
    const std::optional<fs::path> base = resolved_path(candidate);
    if (!base) continue;
    if (*target == *base) return target->string();
    std::error_code error;
    // A file admits just itself; a folder admits what lies below it too. With a project folder
    // "/work/app", "/work/app/src" passes and "/work/app2" does not.
    if (fs::is_directory(*base, error) && within(*target, *base)) return target->string();
  }
  return Error::message(std::string(kRevealRefused));
}

DesktopCommands::DesktopCommands(std::shared_ptr<DesktopState> state, platform::Panels& panels,
                                 platform::Revealer& revealer, std::function<Status()> open_compact)
    : state_(std::move(state)),
      panels_(panels),
      revealer_(revealer),
      open_compact_(std::move(open_compact)) {}

Answer DesktopCommands::save_export(const std::string& content, const std::string& filename) {
  // Checked first, so that the user is not asked to place an export that would be refused anyway.
  if (content.size() > kExportLimit) return save_failure(std::string(kExportTooLarge));
  Result<std::optional<std::string>> chosen =
      panels_.choose_save_path(proposed_export_name(filename));
  if (!chosen) return save_failure(chosen.error().message());
  // A dismissed panel is a normal answer, not a failure.
  if (!*chosen) return Answer::success(Json{{"saved", false}});
  const std::string destination = **chosen;

  std::optional<Status> saved = state_->live_index->with_index([&](LocalIndex& index) -> Status {
    // Runs before the engine is asked for, as it needs only the index path. `atomic_export` comes
    // last, so a refusal leaves the destination untouched.
    if (Status guarded = guard_index_directory(index.path(), destination); !guarded) {
      return guarded;
    }
    Result<Engine*> engine = index.engine();
    if (!engine) return Error::message(engine_error_text(engine.error()));
    Result<std::vector<Json>> records = sources::source_records(**engine);
    if (!records) return Error::message(engine_error_text(records.error()));
    if (Status allowed = ensure_export_destination(destination, record_paths(*records)); !allowed) {
      return allowed;
    }
    return atomic_export(destination, content);
  });
  // The outer optional tells whether the index could be used at all, the inner status whether the
  // export went through.
  if (!saved) return save_failure(std::string(kIndexUnavailable));
  if (!*saved) return save_failure(saved->error().message());
  return Answer::success(Json{{"saved", true}, {"path", text::lossy_utf8(destination)}});
}

Answer DesktopCommands::reveal_path(const std::string& path) {
  std::optional<Status> revealed = state_->live_index->with_index([&](LocalIndex& index) -> Status {
    Result<Engine*> engine = index.engine();
    if (!engine) return Error::message(engine_error_text(engine.error()));
    Result<Json> snapshot = api::dispatch(**engine, "snapshot", Json::object());
    if (!snapshot) return Error::message(engine_error_text(snapshot.error()));
    Result<std::string> allowed = allowed_reveal(path, *snapshot);
    if (!allowed) return std::move(allowed).error();
    return revealer_.reveal(*allowed);
  });
  if (!revealed) return reveal_failure(std::string(kIndexUnavailable));
  if (!*revealed) return reveal_failure(revealed->error().message());
  return Answer::success(Json{{"ok", true}});
}

Answer DesktopCommands::restore_index() {
  Result<std::optional<std::string>> chosen = panels_.choose_backup_file();
  if (!chosen) return restore_failure(chosen.error().message());
  if (!*chosen) return Answer::success(Json{{"restored", false}});
  const std::string backup = **chosen;

  std::optional<Result<std::string>> restored =
      state_->live_index->with_index([&](LocalIndex& index) {
        Result<std::string> folder = index.restore(backup);
        // Only a successful restore wakes the monitor, so that its next cycle picks up the
        // restored index without the full wait.
        if (folder) state_->wake_monitor();
        return folder;
      });
  if (!restored) return restore_failure(std::string(kRestoreWorkerStopped));
  if (!*restored) {
    return Answer::failure(UserError::make(
        "restore_failed", "The selected backup could not be restored.",
        "Select a compatible Vantle SQLite backup, check index write access, and retry. The "
        "original index and recovery copies are retained.",
        restored->error().full_text()));
  }
  return Answer::success(Json{{"restored", true}, {"backup", text::lossy_utf8(**restored)}});
}

// `open_compact_` must hold a callable: an empty `std::function` throws when called.
Answer DesktopCommands::compact() {
  if (Status opened = open_compact_(); !opened) {
    return Answer::failure(UserError::native("compact", opened.error().message()));
  }
  return Answer::success(Json{{"ok", true}});
}

}  // namespace vantle::shell
