/*
 * Remembers in memory which files were read to their end, by source and path, and accepts a later
 * lookup only when all five fields of the stat signature are equal. The listeners set in the
 * constructor clear these notes after a rollback or a foreign change of table `files`. The update
 * hook misses some changes, so check_outside_changes has to run before a pass relies on the notes.
 * Kept walks live in a map of their own, which clearing the notes leaves alone.
 */
#include "core/store/settled_files.hpp"

#include <sys/stat.h>


namespace vantle::ingest {

std::optional<FileSignature> FileSignature::of(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return from(status);
}

FileSignature FileSignature::from(const struct stat& status) {
  // Seconds and nanoseconds join into one count: 5 s and 7 ns become 5000000007, so two writes
  // within one second can still differ.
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

void SettledFiles::keep_walk(std::string_view source_id, std::string key,
                             std::shared_ptr<const WalkResult> walk) {
  walks_.insert_or_assign(std::string(source_id), KeptWalk{std::move(key), std::move(walk)});
}

std::shared_ptr<const WalkResult> SettledFiles::kept_walk(std::string_view source_id,
                                                          std::string_view key) const {
  const auto found = walks_.find(source_id);
  // A walk made under another key is not returned, but it stays in the map until keep_walk
  // replaces it or drop_walks_unless removes it.
  if (found == walks_.end() || found->second.key != key) return nullptr;
  return found->second.walk;
}

void SettledFiles::drop_walks_unless(
    const std::function<bool(std::string_view source_id)>& keep) {
  std::erase_if(walks_, [&](const auto& entry) { return !keep(entry.first); });
}

void SettledFiles::note_change(std::string_view table) {
  // Counted before the table is tested, because the count is compared with the connection's total
  // over all tables. A skipped row would look like a change the hook missed and clear the notes.
  unhooked_.count_hooked();
  // Another database's table of that name is not the index's, but forgetting costs only time.
  if (table != "files" && !table.empty()) return;
  ++rows_written_;
  // Being a count and not a flag, own_writes_ lets OwnWrites objects overlap: the notes are kept
  // until the last one ends.
  if (own_writes_ == 0) forget_all();
}

Status SettledFiles::check_outside_changes(sql::Database& db) {
  Result<bool> changed = unhooked_.check(db);
  if (!changed) return std::move(changed).error();
  if (*changed) forget_all();
  return {};
}

}  // namespace vantle::ingest
