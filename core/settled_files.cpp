/*
 * Remembers, per source and path, the file signature last noted as settled, so a file counts as
 * settled only while its current signature is identical. The memory is dropped when the database
 * may have changed underneath it: hooks report row changes and rollbacks on this connection, and
 * check_outside_changes catches what the hooks did not see.
 */
#include "core/settled_files.hpp"

#include <sys/stat.h>

#include <sqlite3.h>

namespace vantle::ingest {

std::optional<FileSignature> FileSignature::of(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return from(status);
}

// Times become whole nanoseconds, so 2 s and 5 ns give 2000000005 and two writes within one second
// can still differ.
FileSignature FileSignature::from(const struct stat& status) {
  constexpr std::int64_t kNanos = 1'000'000'000;
  return FileSignature{static_cast<std::uint64_t>(status.st_dev),
                       static_cast<std::uint64_t>(status.st_ino),
                       static_cast<std::int64_t>(status.st_size),
                       static_cast<std::int64_t>(status.st_mtim.tv_sec) * kNanos +
                           status.st_mtim.tv_nsec,
                       static_cast<std::int64_t>(status.st_ctim.tv_sec) * kNanos +
                           status.st_ctim.tv_nsec};
}

SettledFiles::SettledFiles(sql::Database& db) {
  // Both callbacks capture this, so the object must keep its address for as long as db can call
  // them.
  db.on_update([this](std::string_view table, std::int64_t) { note_change(table); });
  db.on_rollback([this] { forget_all(); });
}

bool SettledFiles::settled(std::string_view source_id, std::string_view path,
                           const FileSignature& signature) const {
  const auto source = files_.find(source_id);
  if (source == files_.end()) return false;
  const auto found = source->second.find(path);
  return found != source->second.end() && found->second == signature;
}

void SettledFiles::note_settled(std::string_view source_id, std::string_view path,
                                FileSignature signature) {
  auto source = files_.find(source_id);
  if (source == files_.end()) source = files_.try_emplace(std::string(source_id)).first;
  source->second.insert_or_assign(std::string(path), signature);
}

void SettledFiles::forget(std::string_view source_id, std::string_view path) {
  const auto source = files_.find(source_id);
  if (source == files_.end()) return;
  const auto found = source->second.find(path);
  if (found != source->second.end()) source->second.erase(found);
}

void SettledFiles::note_change(std::string_view table) {
  // Counted before the table filter, because check_outside_changes compares this with SQLite's
  // total over all tables.
  ++hooked_changes_;
  // Another database's table of that name is not the index's, but forgetting costs only time.
  if (table != "files" && !table.empty()) return;
  ++rows_written_;
  if (own_writes_ == 0) forget_all();
}

Status SettledFiles::check_outside_changes(sql::Database& db) {
  Result<sql::CachedStatement> version = db.cached("PRAGMA data_version");
  if (!version) return std::move(version).error();
  Result<bool> row = (*version)->step();
  if (!row) return std::move(row).error();
  const std::int64_t data_version = *row ? (*version)->int64(0) : -1;
  const std::int64_t total = sqlite3_total_changes64(db.handle());
  // data_version moves when another connection commits. The second test finds rows changed here
  // without a hook call: a total up by 5 against 3 hooked changes forgets everything.
  if (data_version != data_version_ ||
      total - seen_total_changes_ != hooked_changes_ - seen_hooked_changes_) {
    forget_all();
  }
  data_version_ = data_version;
  seen_total_changes_ = total;
  seen_hooked_changes_ = hooked_changes_;
  return {};
}

}  // namespace vantle::ingest
