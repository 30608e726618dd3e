// SQL run on an index file through a plain SQLite connection, as another program could: none of
// the engine's protections, and the connection options a test chooses.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <initializer_list>
#include <string>
#include <utility>

namespace vantle::testing_support {

// Runs `sql` on `path` with each (SQLITE_DBCONFIG_..., value) of `options` set first.
inline void raw_exec(const std::string& path, const std::string& sql,
                     std::initializer_list<std::pair<int, int>> options) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  for (const auto& [option, value] : options) {
    int applied = 0;
    sqlite3_db_config(db, option, value, &applied);
  }
  char* message = nullptr;
  const int code = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
  EXPECT_EQ(code, SQLITE_OK) << (message ? message : "") << " in " << sql;
  sqlite3_free(message);
  sqlite3_close(db);
}

}  // namespace vantle::testing_support
