/*
 * Counts changes per table from the database's row hook, and keeps one shared count for changes
 * that cannot be tied to a table. Reading a version first lets the outside check move the shared
 * count, then adds the two.
 */
#include "core/store/table_versions.hpp"


namespace vantle {

TableVersions::TableVersions(sql::Database& db) {
  db.on_update([this](std::string_view table, std::int64_t) { note_change(table); });
  db.on_rollback([this] { touch(); });
}

void TableVersions::note_change(std::string_view table) {
  unhooked_.count_hooked();
  auto found = tables_.find(table);
  if (found == tables_.end()) found = tables_.emplace(std::string(table), 0).first;
  ++found->second;
}

Status TableVersions::check_outside_changes(sql::Database& db) {
  Result<bool> changed = unhooked_.check(db);
  if (!changed) return std::move(changed).error();
  if (*changed) touch();
  return {};
}

Result<std::uint64_t> TableVersions::version(sql::Database& db, std::string_view table) {
  if (Status checked = check_outside_changes(db); !checked) return std::move(checked).error();
  const auto found = tables_.find(table);
  // Both counts only grow, so a change cannot bring back an older sum: 2 shared and 3 for the
  // table give 5, and a touch makes it 6.
  return all_ + (found == tables_.end() ? 0 : found->second);
}

}  // namespace vantle
