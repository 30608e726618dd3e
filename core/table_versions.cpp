/*
 * Gives each table a change number fed by SQLite's update hook, and compares the hook's tally with
 * the connection's own change total to catch what the hook missed. A `version` call runs that
 * comparison before it adds the table's count to the shared one.
 */
#include "core/table_versions.hpp"

#include <sqlite3.h>

namespace vantle {

TableVersions::TableVersions(sql::Database& db) {
  db.on_update([this](std::string_view table, std::int64_t) { note_change(table); });
  db.on_rollback([this] { touch(); });
}

void TableVersions::note_change(std::string_view table) {
  ++hooked_changes_;
  auto found = tables_.find(table);
  if (found == tables_.end()) found = tables_.emplace(std::string(table), 0).first;
  ++found->second;
}

Status TableVersions::check_outside_changes(sql::Database& db) {
  Result<sql::CachedStatement> version = db.cached("PRAGMA data_version");
  if (!version) return std::move(version).error();
  Result<bool> row = (*version)->step();
  if (!row) return std::move(row).error();
  const std::int64_t data_version = *row ? (*version)->int64(0) : -1;
  const std::int64_t total = sqlite3_total_changes64(db.handle());
  // `data_version` moves on commits of other connections; the totals cover this one. If SQLite's
  // total rose from 10 to 15 while the hook counted 3, two changes went unseen and every number
  // moves.
  if (data_version != data_version_ ||
      total - seen_total_changes_ != hooked_changes_ - seen_hooked_changes_) {
    touch();
  }
  // The new readings become the baseline even after a touch, so one outside change is not counted
  // again on the next call.
  data_version_ = data_version;
  seen_total_changes_ = total;
  seen_hooked_changes_ = hooked_changes_;
  return {};
}

Result<std::uint64_t> TableVersions::version(sql::Database& db, std::string_view table) {
  if (Status checked = check_outside_changes(db); !checked) return std::move(checked).error();
  const auto found = tables_.find(table);
  return all_ + (found == tables_.end() ? 0 : found->second);
}

}  // namespace vantle
