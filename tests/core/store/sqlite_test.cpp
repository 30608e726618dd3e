/*
 * Exercises the SQLite wrapper on real connections: opening, error reporting, binding and reading,
 * the statement cache, and write and read transactions. Most tests use an in-memory database;
 * those that need two connections or a file name use a file in a temporary folder. Cached
 * statements and transactions do their work on leaving scope, so the inner blocks are part of what
 * is tested: the end of a block gives a statement back or ends a transaction, and the checks after
 * it look at the result.
 */
#include "core/store/sqlite.hpp"

#include "tests/core/temp_folder.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <vector>

namespace vantle::sql {
namespace {

// Each `:memory:` connection has a database of its own, so tests share no tables and leave nothing
// behind.
Database open_memory() {
  Result<Database> db = Database::open(":memory:");
  EXPECT_TRUE(db.ok());
  return std::move(db).value();
}

// The table name is joined into the text because SQL parameters stand for values, not identifiers.
// COUNT(*) gives one row even for an empty table, so checking that the step succeeded is enough.
std::int64_t count_rows(Database& db, const char* table) {
  Result<Statement> statement = db.prepare(std::string("SELECT COUNT(*) FROM ") + table);
  EXPECT_TRUE(statement.ok());
  EXPECT_TRUE(statement->step().ok());
  return statement->int64(0);
}

TEST(SqliteDatabase, ConnectionIsDefensiveWithoutTrustedSchema) {
  Database db = open_memory();
  // Starts at -1 so that a value never written differs from both off (0) and on (1). The -1 passed
  // to the call asks for the current setting without changing it.
  int defensive = -1;
  sqlite3_db_config(db.handle(), SQLITE_DBCONFIG_DEFENSIVE, -1, &defensive);
  EXPECT_EQ(defensive, 1);
  Result<Statement> trusted = db.prepare("PRAGMA trusted_schema");
  ASSERT_TRUE(trusted.ok());
  ASSERT_TRUE(*trusted->step());
  EXPECT_EQ(trusted->int64(0), 0);
  // Defensive mode refuses a writable schema.
  ASSERT_TRUE(db.exec("PRAGMA writable_schema=ON; CREATE TABLE t(a)").ok());
  EXPECT_FALSE(db.exec("UPDATE sqlite_master SET sql='CREATE TABLE t(b)' WHERE name='t'").ok());
}

TEST(SqliteDatabase, FailuresCarryExtendedCodeAndMessage) {
  Database db = open_memory();
  // Table names are resolved when the statement is compiled, so this fails at prepare, before any
  // step.
  Result<Statement> unknown = db.prepare("SELECT * FROM nope");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().kind(), ErrorKind::sqlite);
  EXPECT_EQ(unknown.error().sqlite_primary_code(), SQLITE_ERROR);
  EXPECT_EQ(unknown.error().message(), "no such table: nope");

  ASSERT_TRUE(db.exec("CREATE TABLE t(id TEXT PRIMARY KEY)").ok());
  ASSERT_TRUE(db.exec("INSERT INTO t VALUES('a')").ok());
  Result<Statement> insert = db.prepare("INSERT INTO t VALUES(?1)");
  ASSERT_TRUE(insert.ok());
  // Preparing and binding a duplicate key both work; the constraint is checked only when the
  // insert runs.
  insert->bind(1, "a");
  Status duplicate = insert->run();
  ASSERT_FALSE(duplicate.ok());
  // The extended code tells a primary key conflict from other constraint failures, which share one
  // primary code.
  EXPECT_EQ(duplicate.error().sqlite_extended_code(), SQLITE_CONSTRAINT_PRIMARYKEY);

  // The first insert succeeds, so the batch must report the failure of a later statement and not
  // just the result of the first.
  Status batch = db.exec("INSERT INTO t VALUES('b'); INSERT INTO t VALUES('a')");
  ASSERT_FALSE(batch.ok());
  EXPECT_EQ(batch.error().sqlite_extended_code(), SQLITE_CONSTRAINT_PRIMARYKEY);
}

TEST(SqliteStatement, BindFailureIsReportedByStep) {
  Database db = open_memory();
  Result<Statement> statement = db.prepare("SELECT ?1");
  ASSERT_TRUE(statement.ok());
  // The query has one parameter, so index 2 is out of range. `bind` returns the statement for
  // chaining, which leaves the error to be kept until the step.
  statement->bind(2, std::int64_t{7});
  Result<bool> row = statement->step();
  ASSERT_FALSE(row.ok());
  EXPECT_EQ(row.error().sqlite_primary_code(), SQLITE_RANGE);

  // The reset must also clear the kept bind error, or this second, correct use would fail as well.
  statement->reset();
  statement->bind(1, std::int64_t{7});
  ASSERT_TRUE(*statement->step());
  EXPECT_EQ(statement->int64(0), 7);
}

TEST(SqliteStatement, ColumnReaders) {
  Database db = open_memory();
  Result<Statement> statement = db.prepare("SELECT ?1, ?2, ?3, 2.5");
  ASSERT_TRUE(statement.ok());
  // The length is given because a view built from the bare literal would stop at the NUL; all
  // three bytes must survive binding and reading.
  statement->bind(1, std::string_view("a\0b", 3)).bind(2, std::int64_t{-4}).bind_null(3);
  ASSERT_TRUE(*statement->step());
  EXPECT_EQ(statement->column_count(), 4);
  EXPECT_EQ(statement->text(0), std::string_view("a\0b", 3));
  EXPECT_EQ(statement->int64(1), -4);
  EXPECT_TRUE(statement->is_null(2));
  // NULL reads as empty text, so `is_null` is what tells it from a stored empty string.
  EXPECT_EQ(statement->text(2), "");
  EXPECT_DOUBLE_EQ(statement->real(3), 2.5);
  // A finished query is a successful step with the value false, not an error.
  EXPECT_FALSE(*statement->step());
}

TEST(SqliteCache, ReusesStatementsAndSurvivesNestedUse) {
  Database db = open_memory();
  ASSERT_TRUE(db.exec("CREATE TABLE t(n INTEGER); INSERT INTO t VALUES(1),(2),(3)").ok());
  const char* query = "SELECT n FROM t WHERE n>=?1 ORDER BY n";

  sqlite3_stmt* first_handle = nullptr;
  {
    // This block ends with the statement still on a row and with 3 bound, so the next use shows
    // that it comes back ready to run.
    Result<CachedStatement> first = db.cached(query);
    ASSERT_TRUE(first.ok());
    first_handle = (*first)->handle();
    (*first)->bind(1, std::int64_t{3});
    ASSERT_TRUE(*(*first)->step());
  }
  std::vector<std::int64_t> outer_rows;
  {
    Result<CachedStatement> outer = db.cached(query);
    ASSERT_TRUE(outer.ok());
    EXPECT_EQ((*outer)->handle(), first_handle);  // reused, and reset with bindings cleared
    (*outer)->bind(1, std::int64_t{1});
    while (*(*outer)->step()) {
      outer_rows.push_back((*outer)->int64(0));
      // The same query is asked for while the outer one is still stepping. Sharing its handle
      // would rebind it to 3 and move the cursor under the loop, so a second statement is needed.
      Result<CachedStatement> inner = db.cached(query);
      ASSERT_TRUE(inner.ok());
      EXPECT_NE((*inner)->handle(), first_handle);
      (*inner)->bind(1, std::int64_t{3});
      ASSERT_TRUE(*(*inner)->step());
      EXPECT_EQ((*inner)->int64(0), 3);
    }
  }
  // All three rows in order show that the inner queries did not disturb the outer one.
  EXPECT_EQ(outer_rows, (std::vector<std::int64_t>{1, 2, 3}));
}

TEST(SqliteTransaction, RollsBackUnlessCommitted) {
  Database db = open_memory();
  ASSERT_TRUE(db.exec("CREATE TABLE t(n INTEGER)").ok());
  {
    // The block ends without a commit, so the destructor has to undo the insert before the rows
    // are counted.
    Result<Transaction> transaction = Transaction::begin(db);
    ASSERT_TRUE(transaction.ok());
    ASSERT_TRUE(db.exec("INSERT INTO t VALUES(1)").ok());
  }
  EXPECT_EQ(count_rows(db, "t"), 0);
  {
    Result<Transaction> transaction = Transaction::begin(db);
    ASSERT_TRUE(transaction.ok());
    ASSERT_TRUE(db.exec("INSERT INTO t VALUES(1)").ok());
    ASSERT_TRUE(transaction->commit().ok());
  }
  EXPECT_EQ(count_rows(db, "t"), 1);
}

TEST(SqliteTransaction, NestedTransactionUndoesOnlyItsOwnWork) {
  Database db = open_memory();
  ASSERT_TRUE(db.exec("CREATE TABLE t(n INTEGER)").ok());
  int rollbacks = 0;
  // Counts rollbacks, nested ones included: 1 after `dropped`, 2 after `abandoned`, and still 2
  // once the outer transaction commits.
  db.on_rollback([&rollbacks] { ++rollbacks; });

  Result<Transaction> outer = Transaction::begin(db);
  ASSERT_TRUE(outer.ok());
  EXPECT_FALSE(outer->nested());
  ASSERT_TRUE(db.exec("INSERT INTO t VALUES(1)").ok());
  {
    Result<Transaction> kept = Transaction::begin(db);
    ASSERT_TRUE(kept.ok());
    EXPECT_TRUE(kept->nested());
    ASSERT_TRUE(db.exec("INSERT INTO t VALUES(2)").ok());
    // Committing a nested transaction only hands its work to the outer one; row 2 lasts because
    // the outer commits later.
    ASSERT_TRUE(kept->commit().ok());
  }
  {
    Result<Transaction> dropped = Transaction::begin(db);
    ASSERT_TRUE(dropped.ok());
    ASSERT_TRUE(db.exec("INSERT INTO t VALUES(3)").ok());
    // Given an error, `finish` returns that error and the nested work is undone. The count of 1
    // below shows that the end of the scope does not roll back a second time.
    ASSERT_TRUE(finish(*dropped, Error::message("batch failed")).error().kind() ==
                ErrorKind::message);
  }
  EXPECT_EQ(rollbacks, 1);
  {
    Result<Transaction> abandoned = Transaction::begin(db);
    ASSERT_TRUE(abandoned.ok());
    ASSERT_TRUE(db.exec("INSERT INTO t VALUES(4)").ok());
  }
  EXPECT_EQ(rollbacks, 2);
  // The outer transaction is still open after its nested ones ended.
  EXPECT_EQ(sqlite3_get_autocommit(db.handle()), 0);
  ASSERT_TRUE(outer->commit().ok());
  // Rows 1 and 2 remain; 3 and 4 went with their nested transactions.
  EXPECT_EQ(count_rows(db, "t"), 2);
  EXPECT_EQ(rollbacks, 2);
}

TEST(SqliteTransaction, SecondWriterIsRefusedAsBusy) {
  testing_support::TempFolder folder;
  const std::string path = folder.file("busy.sqlite");
  Database writer = std::move(Database::open(path)).value();
  Database other = std::move(Database::open(path)).value();
  // Without a timeout the second connection fails at once instead of waiting for the lock.
  ASSERT_TRUE(sqlite3_busy_timeout(other.handle(), 0) == SQLITE_OK);
  Result<Transaction> held = Transaction::begin(writer);
  ASSERT_TRUE(held.ok());
  // Nothing has been written yet, so the refusal shows that `begin` takes the write lock itself
  // and does not leave it to the first write.
  Result<Transaction> refused = Transaction::begin(other);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().sqlite_primary_code(), SQLITE_BUSY);
}

// A read transaction keeps one view of the index while another connection writes, and ends when
// it goes; inside an open transaction it leaves that transaction alone.
TEST(SqliteReadTransaction, OneViewUntilItEnds) {
  testing_support::TempFolder folder;
  const std::string path = folder.file("read.sqlite");
  Database reader = std::move(Database::open(path)).value();
  Database writer = std::move(Database::open(path)).value();
  // WAL lets the writer commit while a reader holds its view; with a rollback journal the commit
  // would have to wait for the reader. The mode is kept in the file, so it holds for the writer's
  // connection too.
  ASSERT_TRUE(
      reader.exec("PRAGMA journal_mode=WAL; CREATE TABLE t(x); INSERT INTO t VALUES(1)").ok());
  // Returns -1 on failure, which no real count can be, because ASSERT cannot be used in a lambda
  // that returns a value.
  const auto count = [&reader] {
    Result<Statement> statement = reader.prepare("SELECT count(*) FROM t");
    if (!statement) return std::int64_t{-1};
    Result<bool> row = statement->step();
    return row && *row ? statement->int64(0) : std::int64_t{-1};
  };
  {
    Result<ReadTransaction> reading = ReadTransaction::begin(reader);
    ASSERT_TRUE(reading.ok());
    EXPECT_EQ(count(), 1);
    ASSERT_TRUE(writer.exec("INSERT INTO t VALUES(2)").ok());  // not blocked by the reader
    EXPECT_EQ(count(), 1);
  }
  // Autocommit is back on, so the read transaction is over and the next count sees the writer's
  // row.
  EXPECT_TRUE(sqlite3_get_autocommit(reader.handle()));
  EXPECT_EQ(count(), 2);

  Result<Transaction> open = Transaction::begin(reader);
  ASSERT_TRUE(open.ok());
  { ASSERT_TRUE(ReadTransaction::begin(reader).ok()); }
  // The read transaction ended inside the open one, which must stay open so that the insert below
  // still belongs to it.
  EXPECT_FALSE(sqlite3_get_autocommit(reader.handle()));
  ASSERT_TRUE(reader.exec("INSERT INTO t VALUES(3)").ok());
  EXPECT_TRUE(open->commit().ok());
  EXPECT_EQ(count(), 3);
}

TEST(SqliteDatabase, FileNameAndOpenFailures) {
  // A database in memory has no file, so its name is empty.
  EXPECT_EQ(open_memory().file_name(), "");

  testing_support::TempFolder folder;
  Result<Database> file = Database::open(folder.file("a.sqlite"));
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file->file_name(), folder.file("a.sqlite"));

  // The explicit length keeps the NUL in the path. SQLite takes paths as C strings and would stop
  // at it, opening `a` instead, so the name has to be refused.
  Result<Database> nul = Database::open(std::string("a\0b", 3));
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(nul.error().kind(), ErrorKind::sqlite);

  // SQLite creates a missing file but not the folders above it.
  Result<Database> missing_folder = Database::open(folder.file("no/such/folder/x.sqlite"));
  ASSERT_FALSE(missing_folder.ok());
  EXPECT_EQ(missing_folder.error().sqlite_primary_code(), SQLITE_CANTOPEN);
}

}  // namespace
}  // namespace vantle::sql
