// A small RAII layer over the SQLite C API: connections, prepared statements, transactions.
#pragma once

#include "core/base/error.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace vantle::sql {

// The connection flags of every index: read-write, create, URI names, no connection mutex.
int default_open_flags();

// One prepared statement. Bind failures are remembered and reported by the next `step`.
class Statement {
 public:
  Statement() = default;
  explicit Statement(sqlite3_stmt* handle) : handle_(handle) {}
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1. Text is copied by SQLite.
  Statement& bind(int index, std::string_view text);
  // Binds text without a copy: it must stay alive and unchanged until the statement is reset.
  Statement& bind_static(int index, std::string_view text);
  Statement& bind(int index, std::int64_t value);
  Statement& bind_null(int index);

  // Advances to the next row: true when a row is available, false when done.
  Result<bool> step();
  // Steps once and expects the statement to finish (for statements that return no rows).
  Status run();
  // Makes the statement ready to run again, clearing its bindings.
  void reset();

  // Column readers for the current row; columns are numbered from 0.
  int column_count() const;
  bool is_null(int column) const;
  // Whether the column holds an integer (storage class INTEGER, not a number in text or real).
  bool is_integer(int column) const;
  std::int64_t int64(int column) const;
  double real(int column) const;
  // Valid until the next step, reset or destruction.
  std::string_view text(int column) const;

  sqlite3_stmt* handle() const { return handle_; }

 private:
  Error failure(int code) const;
  Statement& bind_text(int index, std::string_view text, void (*lifetime)(void*));

  sqlite3_stmt* handle_ = nullptr;
  int bind_error_ = 0;
};

class Database;
namespace detail {
struct CacheEntry;
class BackgroundCheckpoint;
}  // namespace detail

// When the write-ahead log is copied back into the database file, in bytes of the log's pages.
struct CheckpointLimits {
  // A commit that leaves at least this many bytes of pages in the log wakes the checkpoint
  // thread.
  std::int64_t background_bytes = std::int64_t{64} << 20;
  // A commit that leaves at least this many bytes of pages in the log copies it on the
  // committing thread before it returns, so that the next transaction writes the log from its
  // start again. While one transaction follows another, the thread's copy never ends between
  // them, and without this bound the log would grow for as long as they do.
  std::int64_t wait_bytes = std::int64_t{256} << 20;
};

// A statement borrowed from the connection's cache; it goes back, reset, when this ends. It must
// end before the connection does.
class CachedStatement {
 public:
  CachedStatement(CachedStatement&& other) noexcept;
  CachedStatement& operator=(CachedStatement&&) = delete;
  CachedStatement(const CachedStatement&) = delete;
  CachedStatement& operator=(const CachedStatement&) = delete;
  ~CachedStatement();

  Statement& operator*() { return statement(); }
  Statement* operator->() { return &statement(); }

 private:
  friend class Database;
  // Borrows the statement of a cache entry.
  explicit CachedStatement(detail::CacheEntry* entry) : entry_(entry) {}
  // Owns a statement of its own, for a nested use of a text whose entry is borrowed.
  explicit CachedStatement(Statement owned) : entry_(nullptr), owned_(std::move(owned)) {}
  Statement& statement();

  detail::CacheEntry* entry_;
  Statement owned_;
};

// How long a connection waits for another connection's lock before it answers SQLITE_BUSY.
inline constexpr int kBusyTimeoutMs = 5000;

// One open connection. Closing it finalizes the cached statements.
class Database {
 public:
  // Opens `path` with `flags`, then switches on SQLite's defensive flag, turns `trusted_schema`
  // off, enables extended result codes and sets the busy timeout `kBusyTimeoutMs`.
  static Result<Database> open(const std::string& path, int flags = default_open_flags());

  Database(Database&&) noexcept;
  Database& operator=(Database&&) noexcept;
  ~Database();

  // Runs a text of one or more statements, discarding any rows.
  Status exec(std::string_view sql);
  // Prepares a statement that the caller owns.
  Result<Statement> prepare(std::string_view sql);
  // Borrows a prepared statement for `sql` from the cache, preparing it on first use. When the
  // cached copy is still borrowed (a nested use of the same text), a fresh one is prepared.
  Result<CachedStatement> cached(std::string_view sql);

  // The main database file name; empty for an in-memory or temporary database.
  std::string file_name() const;
  std::int64_t last_insert_rowid() const;
  std::int64_t changes() const;
  // Whether a transaction or savepoint is open (SQLite's autocommit mode is off).
  bool in_transaction() const;
  sqlite3* handle() const;

  // The connection's current error as an engine error.
  Error last_error() const;

  // Whether closing the last connection to the file copies the write-ahead log into it and
  // removes the log (SQLite's default). A connection that found the index damaged turns it off,
  // so that the files stay exactly as they were found.
  Status set_checkpoint_on_close(bool enabled);

  // Frees the pages the connection's cache holds and no statement is using. They are read again
  // from the file (most often from the system's file cache) when next needed; until then the
  // cache, up to its `cache_size`, does not stay resident while nothing reads.
  void release_cache_memory();

  // Calls `listener` after every rollback: of a whole transaction or of a nested one.
  void on_rollback(std::function<void()> listener);
  // Calls `listener` with the table and rowid of every row this connection inserts, updates or
  // deletes (SQLite's update hook: not for a table emptied at once, nor for rows deleted on a
  // key conflict); the table is empty for a database other than "main".
  using UpdateListener = std::function<void(std::string_view table, std::int64_t rowid)>;
  void on_update(UpdateListener listener);

  // Copies the write-ahead log into the database file on a thread of its own, with a connection
  // of its own, instead of on this connection at the end of a commit (SQLite's automatic
  // checkpoint, which this replaces). The thread copies what it can without waiting for readers
  // or writers; see `CheckpointLimits` for the bound on the log. The thread stops when this
  // connection closes. Does nothing for a database that is not a file in WAL mode. On failure
  // the connection keeps SQLite's automatic checkpoint.
  Status checkpoint_in_background(CheckpointLimits limits = {});
  // Waits until the checkpoint thread has done what the commits so far asked of it.
  void wait_for_checkpoints();
  // Another connection to this file, to read beside this one on another thread; none when this
  // is not a file in WAL mode, where a reader would wait for this connection's writes.
  Result<std::optional<Database>> open_reader();

 private:
  friend class Transaction;
  struct State;
  explicit Database(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
};

// BEGIN IMMEDIATE on construction; rolled back on destruction unless committed. Begun while
// another transaction is open, it is a savepoint inside it: committing releases the savepoint and
// rolling back undoes only what was written since it began.
class Transaction {
 public:
  static Result<Transaction> begin(Database& db);

  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  Status commit();
  // Rolls back now, returning the failure of ROLLBACK itself.
  Status rollback();

  bool nested() const { return nested_; }

 private:
  Transaction(Database::State* state, bool nested) : state_(state), nested_(nested) {}
  Status roll_back_savepoint();

  Database::State* state_;
  bool nested_;
};

// A deferred BEGIN on construction when no transaction is open, so that a run of queries shares
// one read lock and one view of the index instead of taking both for each query; ended on
// destruction. Inside an open transaction it does nothing. Only for reads.
class ReadTransaction {
 public:
  static Result<ReadTransaction> begin(Database& db);

  ReadTransaction(ReadTransaction&& other) noexcept;
  ReadTransaction& operator=(ReadTransaction&&) = delete;
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;
  // Ends the transaction; a failure to end it leaves nothing to undo.
  ~ReadTransaction();

 private:
  explicit ReadTransaction(sqlite3* db) : db_(db) {}

  sqlite3* db_ = nullptr;  // null when another transaction was open
};

// Ends a transaction by the outcome of its work: commits after a success; after a failure rolls
// back and returns the failure, or the rollback's own failure in its place.
Status finish(Transaction& transaction, Status work);

// An SQLite failure as an engine error: the extended code and the connection's message.
Error sqlite_error(sqlite3* db, int code);

// Tells whether a database changed in a way its update hook did not report: a commit of another
// connection moves `PRAGMA data_version`, and a rollback or a change the hook cannot see moves
// the connection's total of changes by other than the rows the hook counted.
class UnhookedChanges {
 public:
  // Counts one row change the hook reported.
  void count_hooked() { ++hooked_; }
  // Whether anything changed unreported since the last call (true on the first call).
  Result<bool> check(Database& db);

 private:
  std::int64_t hooked_ = 0;
  std::int64_t seen_hooked_ = 0;
  std::int64_t seen_total_ = -1;
  std::int64_t data_version_ = -1;
};

}  // namespace vantle::sql
