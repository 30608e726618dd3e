// Numbers that move whenever a key-value table may have changed, so that what was decoded from
// the table can be kept until then: a row change the hook reports moves its table's number; a
// rollback, a commit of another connection or a change the hook did not see moves them all.
#pragma once

#include "core/base/error.hpp"
#include "core/store/sqlite.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace vantle {

class TableVersions {
 public:
  // Watches the rows of `db`, which must not outlive this.
  explicit TableVersions(sql::Database& db);

  TableVersions(const TableVersions&) = delete;
  TableVersions& operator=(const TableVersions&) = delete;

  // The number of `table` as it stands now; equal numbers mean the table did not change.
  Result<std::uint64_t> version(sql::Database& db, std::string_view table);
  // Moves every number, for changes that bypass SQL (a restored file).
  void touch() { ++all_; }

 private:
  void note_change(std::string_view table);
  Status check_outside_changes(sql::Database& db);

  std::map<std::string, std::uint64_t, std::less<>> tables_;
  std::uint64_t all_ = 0;  // added to every table's number
  sql::UnhookedChanges unhooked_;
};

}  // namespace vantle
