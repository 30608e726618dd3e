#include "core/store/sqlite.hpp"

#include "tests/core/temp_folder.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace vantle::sql {
namespace {

using testing_support::TempFolder;

constexpr int kRowBytes = 2'000;
constexpr std::int64_t kPageBytes = 4'096;  // SQLite's default
constexpr std::int64_t kNever = std::int64_t{1} << 40;

// A file in WAL mode with a table `t`; `page_bytes` sets the page size of a new file.
Database open_wal(const std::string& path, std::int64_t page_bytes = kPageBytes) {
  Result<Database> db = Database::open(path);
  EXPECT_TRUE(db.ok());
  EXPECT_TRUE(db->exec("PRAGMA page_size=" + std::to_string(page_bytes) +
                       "; PRAGMA journal_mode=WAL; CREATE TABLE IF NOT EXISTS t(id INTEGER "
                       "PRIMARY KEY, data TEXT NOT NULL)")
                  .ok());
  return std::move(db).value();
}

// Commits `count` transactions of `rows` rows of about 2 KB each.
void commit_rows(Database& db, int count, int rows) {
  Result<Statement> insert = db.prepare("INSERT INTO t(data) VALUES(?1)");
  ASSERT_TRUE(insert.ok());
  for (int i = 0; i < count; ++i) {
    Result<Transaction> transaction = Transaction::begin(db);
    ASSERT_TRUE(transaction.ok());
    for (int row = 0; row < rows; ++row) {
      insert->bind(1, std::string(kRowBytes, static_cast<char>('a' + (row + i) % 26)));
      ASSERT_TRUE(insert->run().ok());
      insert->reset();
    }
    ASSERT_TRUE(transaction->commit().ok());
  }
}

std::int64_t count_rows(Database& db) {
  Result<Statement> count = db.prepare("SELECT COUNT(*) FROM t");
  EXPECT_TRUE(count.ok());
  EXPECT_TRUE(*count->step());
  return count->int64(0);
}

std::uintmax_t file_size(const std::string& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  return error ? 0 : size;
}

TEST(BackgroundCheckpoint, ThreadCopiesTheLogIntoTheFile) {
  TempFolder folder;
  const std::string path = folder.file("index.sqlite");
  Database db = open_wal(path);
  ASSERT_TRUE(db.checkpoint_in_background({.background_bytes = 16 * kPageBytes, .wait_bytes = kNever}).ok());
  const std::uintmax_t before = file_size(path);

  commit_rows(db, 1, 500);  // about 1 MB, far past 16 pages
  db.wait_for_checkpoints();

  // Nothing but a checkpoint writes table pages into the file itself.
  EXPECT_GT(file_size(path), before + 500 * kRowBytes);
  Database reader = open_wal(path);
  EXPECT_EQ(count_rows(reader), 500);
}

// Back-to-back commits leave the thread no moment between them to finish; the committing
// connection then copies the log itself, so the log is written from its start again. The bound
// is in bytes, whatever the size of the file's pages.
TEST(BackgroundCheckpoint, LogStaysBoundedWhileCommitsFollowEachOther) {
  for (const std::int64_t page_bytes : {kPageBytes, 4 * kPageBytes}) {
    SCOPED_TRACE(page_bytes);
    TempFolder folder;
    const std::string path = folder.file("index.sqlite");
    Database db = open_wal(path, page_bytes);
    constexpr std::int64_t kWaitBytes = 200 * kPageBytes;
    ASSERT_TRUE(
        db.checkpoint_in_background({.background_bytes = kNever, .wait_bytes = kWaitBytes}).ok());

    // 40 commits of about 400 KB each: 16 MB if the log were never started again.
    for (int i = 0; i < 40; ++i) {
      commit_rows(db, 1, 200);
      // The log's pages plus their headers, up to the limit and one more transaction.
      EXPECT_LT(file_size(path + "-wal"), std::uintmax_t{kWaitBytes + 150 * 4'200})
          << "after commit " << i;
    }
    EXPECT_EQ(count_rows(db), 40 * 200);
  }
}

TEST(BackgroundCheckpoint, ClosingWhileTheThreadCopiesKeepsEveryCommit) {
  TempFolder folder;
  const std::string path = folder.file("index.sqlite");
  {
    Database db = open_wal(path);
    ASSERT_TRUE(db.checkpoint_in_background({.background_bytes = 8 * kPageBytes, .wait_bytes = kNever}).ok());
    commit_rows(db, 30, 20);
    // Closed at once, whatever the thread is doing.
  }
  Database reopened = open_wal(path);
  EXPECT_EQ(count_rows(reopened), 30 * 20);
  EXPECT_EQ(file_size(path + "-wal"), 0u);  // the last connection to close copied the whole log
}

TEST(BackgroundCheckpoint, NotStartedWithoutAFileInWalMode) {
  TempFolder folder;
  Result<Database> memory = Database::open(":memory:");
  ASSERT_TRUE(memory.ok());
  EXPECT_TRUE(memory->checkpoint_in_background().ok());

  Result<Database> rollback_journal = Database::open(folder.file("plain.sqlite"));
  ASSERT_TRUE(rollback_journal.ok());
  ASSERT_TRUE(rollback_journal->exec("CREATE TABLE t(id INTEGER PRIMARY KEY, data TEXT)").ok());
  ASSERT_TRUE(rollback_journal->checkpoint_in_background().ok());
  commit_rows(*rollback_journal, 2, 10);
  rollback_journal->wait_for_checkpoints();
  EXPECT_EQ(count_rows(*rollback_journal), 20);
}

}  // namespace
}  // namespace vantle::sql
