// A broken index keeps every one of its files, its log, shared-memory file and journal included,
// byte for byte: through the failed open, any request, a preserve and a retry; a restore moves
// them into the recovery folder unchanged.
#include "core/store/local_index.hpp"

#include "tests/core/temp_folder.hpp"
#include "tests/core/raw_sqlite.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <string>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using testing_support::read_bytes;
using testing_support::TempFolder;
using testing_support::write_bytes;

using Files = std::map<std::string, std::string>;  // file name to content

// The regular files directly inside `folder`.
Files files_in(const fs::path& folder) {
  Files files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file()) {
      files[entry.path().filename().string()] = read_bytes(entry.path().string());
    }
  }
  return files;
}

// Runs SQL on a connection of another program that leaves its log uncheckpointed when it ends,
// as a process that stopped while the index was open does.
void exec_leaving_log(const std::string& path, const std::string& sql) {
  testing_support::raw_exec(path, sql, {{SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1}});
}

std::int64_t page_size(const std::string& path) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA page_size", -1, &statement, nullptr);
  sqlite3_step(statement);
  const std::int64_t size = sqlite3_column_int64(statement, 0);
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return size;
}

class BrokenIndexFiles : public ::testing::Test {
 protected:
  std::string index_path() const { return folder_.file("vantle.sqlite"); }

  // A complete index at `path` with `rows` annotation documents, its log copied into the file.
  static void make_index(const std::string& path, int rows) {
    {
      Result<Engine> engine = Engine::isolated(path);
      ASSERT_TRUE(engine.ok()) << engine.error().full_text();
      for (int row = 0; row < rows; ++row) {
        const std::string id = "note-" + std::to_string(10000 + row);
        const Json note = {{"note", std::string(300, 'n')}};
        ASSERT_TRUE(engine->put(Table::annotations, id, note).ok());
      }
    }
    ASSERT_FALSE(fs::exists(path + "-wal"));
  }

  // A text file in place of the index, beside a log, a shared-memory file and a journal.
  void make_text_index_with_companions() {
    write_bytes(index_path(), "notes, not an index\n");
    write_bytes(index_path() + "-wal", "log bytes");
    write_bytes(index_path() + "-shm", "shared memory bytes");
    write_bytes(index_path() + "-journal", "journal bytes");
  }

  // An index in WAL mode whose last page is damaged and whose log holds commits that were never
  // copied into the file.
  void make_damaged_index_with_log() {
    make_index(index_path(), 400);
    exec_leaving_log(index_path(),
                     "PRAGMA wal_autocheckpoint=0; "
                     "INSERT INTO projects(id,data) "
                     "VALUES('/work/app','{\"path\":\"/work/app\"}'); "
                     "UPDATE config SET data='{}' WHERE id='discovered'; "
                     "INSERT INTO config(id,data) VALUES('late','1')");
    ASSERT_GT(fs::file_size(index_path() + "-wal"), 0u);
    ASSERT_TRUE(fs::exists(index_path() + "-shm"));
    const std::int64_t page = page_size(index_path());
    std::string bytes = read_bytes(index_path());
    ASSERT_GE(static_cast<std::int64_t>(bytes.size()), 4 * page);
    bytes.replace(bytes.size() - static_cast<std::size_t>(page), 16, std::string(16, '\x07'));
    write_bytes(index_path(), bytes);
  }

  std::string make_backup() {
    const std::string path = folder_.file("backups/backup.sqlite");
    fs::create_directories(fs::path(path).parent_path());
    make_index(path, 1);
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    return path;
  }

  Files index_files() const { return files_in(folder_.path()); }

  // Requests, a preserve and a retry on the broken index change none of its files; each copy
  // holds them all as they are. Then a restore keeps them in its recovery folder.
  void expect_files_kept_through_recovery(const std::string& category) {
    const Files original = index_files();
    LocalIndex index = LocalIndex::open(index_path(), true);
    ASSERT_TRUE(index.error().has_value());
    EXPECT_EQ(index.error()->category, category) << index.error()->diagnostics;
    EXPECT_EQ(index_files(), original);

    for (const char* command : {"snapshot", "rescan"}) {
      EXPECT_FALSE(index.dispatch(command, Json::object()).ok());
      EXPECT_EQ(index_files(), original) << command;
    }
    for (const char* command : {"index_preserve", "index_retry"}) {
      Result<Json> answer = index.dispatch(command, Json::object());
      EXPECT_EQ(index_files(), original) << command;
      if (std::string(command) == "index_retry") {
        ASSERT_FALSE(answer.ok());
        continue;
      }
      ASSERT_TRUE(answer.ok()) << answer.error().full_text();
      EXPECT_EQ(files_in((*answer)["backup"].get<std::string>()), original) << command;
    }

    Result<std::string> restored = index.restore(make_backup());
    ASSERT_TRUE(restored.ok()) << restored.error().full_text();
    // The copies of the files, and the companions themselves moved under their retired names.
    Files expected = original;
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
      const auto companion = original.find(std::string("vantle.sqlite") + suffix);
      if (companion == original.end()) continue;
      expected[std::string("retired") + suffix] = companion->second;
    }
    EXPECT_EQ(files_in(*restored), expected);
    EXPECT_FALSE(fs::exists(index_path() + "-journal"));
    EXPECT_TRUE(index.dispatch("snapshot", Json::object()).ok());
  }

  TempFolder folder_;
};

TEST_F(BrokenIndexFiles, TextFileKeepsItsLogSharedMemoryAndJournal) {
  make_text_index_with_companions();
  expect_files_kept_through_recovery("index_corrupt");
}

TEST_F(BrokenIndexFiles, DamagedIndexKeepsItsUncopiedLog) {
  make_damaged_index_with_log();
  expect_files_kept_through_recovery("index_corrupt");
}

TEST_F(BrokenIndexFiles, DamagedIndexKeepsItsLogWithoutSharedMemory) {
  make_damaged_index_with_log();
  fs::remove(index_path() + "-shm");
  const std::string main_file = read_bytes(index_path());
  const std::string log = read_bytes(index_path() + "-wal");
  LocalIndex index = LocalIndex::open(index_path(), true);
  ASSERT_TRUE(index.error().has_value());
  EXPECT_EQ(index.error()->message, "The local index failed its integrity check.");
  EXPECT_EQ(read_bytes(index_path()), main_file);
  EXPECT_EQ(read_bytes(index_path() + "-wal"), log);
}

// The same index, undamaged, opens with the commits of its log.
TEST_F(BrokenIndexFiles, HealthyIndexWithLogOpensWithItsCommits) {
  make_index(index_path(), 3);
  exec_leaving_log(index_path(),
                   "PRAGMA wal_autocheckpoint=0; "
                   "INSERT INTO projects(id,data) VALUES('/work/app','{\"path\":\"/work/app\"}')");
  LocalIndex index = LocalIndex::open(index_path(), true);
  ASSERT_FALSE(index.error().has_value()) << index.error()->diagnostics;
  Result<std::optional<Json>> project = (*index.engine())->get(Table::projects, "/work/app");
  ASSERT_TRUE(project.ok() && project->has_value());
}

}  // namespace
}  // namespace vantle
