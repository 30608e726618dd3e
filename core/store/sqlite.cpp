/*
 * Wraps SQLite connections so that failures come back as values and destructors release the
 * handles. Database::open builds a State on the heap, whose address stays the same when the
 * Database moves; the SQLite hooks and open Transaction objects point at it. Statements come
 * either from prepare, owned by the caller, or from cached, lent until the borrower ends. In WAL
 * mode checkpoint_in_background adds a thread with a second connection, which the commit hook
 * wakes. Transactions nest as savepoints, and both kinds of rollback reach the same listeners.
 */
#include "core/store/sqlite.hpp"

#include <sqlite3.h>

#include <climits>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vantle::sql {

namespace detail {

// One prepared statement per SQL text, lent to one user at a time.
struct CacheEntry {
  Statement statement;
  bool borrowed = false;
};

// Lets the map be searched with a string_view, so a cache hit builds no std::string. The standard
// guarantees that a string and a view of the same characters hash alike.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// Entries stay where they are while the map grows, so a borrower can hold a pointer to one.
struct StatementCache {
  std::unordered_map<std::string, CacheEntry, TextHash, std::equal_to<>> entries;
};

// The checkpoint thread of one writing connection. The thread owns a second connection to the
// same file and only ever uses that one; the writing connection only calls `committed`, from its
// commit hook. Checkpoints are passive: they copy the pages no reader still needs and never wait
// for a lock, so neither connection ever waits for the other inside SQLite.
class BackgroundCheckpoint {
 public:
  BackgroundCheckpoint(Database connection, CheckpointLimits limits, std::int64_t page_size)
      : connection_(std::move(connection)),
        limits_(limits),
        page_size_(page_size),
        thread_([this] { run(); }) {}

  // run tests stopping_ before it takes up a request, so a checkpoint still waiting to start is
  // dropped, while one already running is finished before join returns. Only then are the members
  // the thread uses destroyed.
  ~BackgroundCheckpoint() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  BackgroundCheckpoint(const BackgroundCheckpoint&) = delete;
  BackgroundCheckpoint& operator=(const BackgroundCheckpoint&) = delete;

  // After a commit on `writer` that left `pages` pages in the log of database `name`.
  void committed(sqlite3* writer, const char* name, int pages) {
    // The product is computed in 64 bits. With 4096-byte pages and the default limits, 16384 pages
    // (64 MiB) wake the thread and 65536 pages (256 MiB) make the committing thread do the copy
    // itself.
    const std::int64_t bytes = pages * page_size_;
    if (bytes >= limits_.wait_bytes) {
      // SQLite lets one checkpoint run at a time on a database and answers a second with
      // SQLITE_BUSY, so the thread's copy has to end before this one can do any work.
      wait_until_idle();
      // A failed checkpoint loses nothing: the log stays until a later one copies it.
      sqlite3_wal_checkpoint_v2(writer, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    } else if (bytes >= limits_.background_bytes) {
      {
        std::lock_guard lock(mutex_);
        // A flag, not a queue: several commits during one checkpoint lead to a single further one,
        // which covers them all.
        requested_ = true;
      }
      wake_.notify_one();
    }
  }

  void wait_until_idle() {
    std::unique_lock lock(mutex_);
    // Both flags are needed: requested_ is already false while the checkpoint it asked for is
    // running.
    idle_.wait(lock, [this] { return !requested_ && !running_; });
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    while (true) {
      wake_.wait(lock, [this] { return stopping_ || requested_; });
      if (stopping_) return;
      // Cleared before the copy starts, so that a commit arriving during it sets the flag again
      // and causes another round. Both flags change under one hold of the mutex, so no waiter sees
      // the thread idle in between.
      requested_ = false;
      running_ = true;
      // The mutex is free during the copy. Otherwise a commit that only wants to leave a request
      // would block for as long as the checkpoint takes.
      lock.unlock();
      sqlite3_wal_checkpoint_v2(connection_.handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr,
                                nullptr);
      lock.lock();
      running_ = false;
      idle_.notify_all();
    }
  }

  Database connection_;
  const CheckpointLimits limits_;
  const std::int64_t page_size_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  bool requested_ = false;
  bool running_ = false;
  bool stopping_ = false;
  std::thread thread_;  // last: it starts once everything above is ready
};

}  // namespace detail

// Held by unique_ptr because raw pointers to it are kept by the SQLite hooks and by Transaction;
// it must not move while the connection is open.
struct Database::State {
  sqlite3* db = nullptr;
  detail::StatementCache cache;
  std::vector<std::function<void()>> rollback_listeners;
  std::vector<Database::UpdateListener> update_listeners;
  std::unique_ptr<detail::BackgroundCheckpoint> checkpoints;

  void rolled_back() {
    for (const auto& listener : rollback_listeners) listener();
  }
  // Runs inside SQLite's update hook, where the connection must not be modified, so listeners
  // should only take note of the change. A row of an attached or temporary database is passed on
  // with an empty table name.
  void updated(const char* database, const char* table, sqlite3_int64 rowid) {
    const std::string_view name =
        std::string_view(database) == "main" ? std::string_view(table) : std::string_view();
    for (const auto& listener : update_listeners) listener(name, rowid);
  }

  ~State() {
    if (checkpoints) {
      // The thread's connection closes first, so this one is the last to close and copies the
      // whole log as it does.
      sqlite3_wal_hook(db, nullptr, nullptr);
      // The hook had to be removed first, since its argument points at the object destroyed here.
      checkpoints.reset();
    }
    cache.entries.clear();  // finalize before closing
    // If a Statement owned by a caller is still alive, sqlite3_close_v2 puts off the real close
    // until that statement is finalized. A null handle, left by a failed open, is accepted.
    sqlite3_close_v2(db);
  }
};

namespace {

// Process-wide settings, applied before SQLite initializes (the first connection does that).
// Memory statistics are off: keeping them takes a global mutex on every allocation, and nothing
// reads them. When SQLite was initialized earlier by other code, the call is refused and the
// defaults stay.
void configure_library() {
  static std::once_flag once;
  std::call_once(once, [] { (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

}  // namespace

int default_open_flags() {
  // Without the connection mutex, two threads must not use one connection at the same time. That
  // is why the checkpoint thread gets a connection of its own.
  return SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
}

Error sqlite_error(sqlite3* db, int code) {
  // The connection's own code and message describe the failure when they match the code the
  // call returned; a failure that left no trace on the connection gets SQLite's generic text.
  if (db) {
    const int extended = sqlite3_extended_errcode(db);
    // The low byte of an extended code is its primary code. SQLITE_IOERR_READ is 266, and 266 &
    // 0xff is 10, SQLITE_IOERR; so a returned 10 still matches and the more exact 266 is reported.
    if ((extended & 0xff) == (code & 0xff)) return Error::sqlite(extended, sqlite3_errmsg(db));
  }
  return Error::sqlite(code, sqlite3_errstr(code));
}

// Statement

Statement::Statement(Statement&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      bind_error_(std::exchange(other.bind_error_, 0)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
    bind_error_ = std::exchange(other.bind_error_, 0);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(handle_); }

Statement& Statement::bind_text(int index, std::string_view text, void (*lifetime)(void*)) {
  // SQLite takes the length as an int, so a longer text is refused before the cast could change
  // its size. As in the other bind methods, only the first failure is kept, which lets calls be
  // chained without a check after each.
  if (text.size() > static_cast<std::size_t>(INT_MAX)) {
    if (bind_error_ == SQLITE_OK) bind_error_ = SQLITE_TOOBIG;
    return *this;
  }
  const int code =
      sqlite3_bind_text(handle_, index, text.data(), static_cast<int>(text.size()), lifetime);
  if (code != SQLITE_OK && bind_error_ == SQLITE_OK) bind_error_ = code;
  return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
  return bind_text(index, text, SQLITE_TRANSIENT);
}

Statement& Statement::bind_static(int index, std::string_view text) {
  return bind_text(index, text, SQLITE_STATIC);
}

Statement& Statement::bind(int index, std::int64_t value) {
  const int code = sqlite3_bind_int64(handle_, index, value);
  if (code != SQLITE_OK && bind_error_ == SQLITE_OK) bind_error_ = code;
  return *this;
}

Statement& Statement::bind_null(int index) {
  const int code = sqlite3_bind_null(handle_, index);
  if (code != SQLITE_OK && bind_error_ == SQLITE_OK) bind_error_ = code;
  return *this;
}

Error Statement::failure(int code) const { return sqlite_error(sqlite3_db_handle(handle_), code); }

Result<bool> Statement::step() {
  // A statement with a failed binding is not run at all, since it would work with a missing value.
  // The error stays until reset, so stepping again gives it again.
  if (bind_error_ != SQLITE_OK) return failure(bind_error_);
  const int code = sqlite3_step(handle_);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  return failure(code);
}

Status Statement::run() {
  Result<bool> row = step();
  if (!row) return std::move(row).error();
  return {};
}

// The result of sqlite3_reset only repeats the failure of the last step, which step has already
// returned. Resetting alone keeps the old parameter values, so they are cleared separately.
void Statement::reset() {
  sqlite3_reset(handle_);
  sqlite3_clear_bindings(handle_);
  bind_error_ = SQLITE_OK;
}

int Statement::column_count() const { return sqlite3_column_count(handle_); }

bool Statement::is_null(int column) const {
  return sqlite3_column_type(handle_, column) == SQLITE_NULL;
}

bool Statement::is_integer(int column) const {
  return sqlite3_column_type(handle_, column) == SQLITE_INTEGER;
}

std::int64_t Statement::int64(int column) const { return sqlite3_column_int64(handle_, column); }

double Statement::real(int column) const { return sqlite3_column_double(handle_, column); }

std::string_view Statement::text(int column) const {
  const unsigned char* bytes = sqlite3_column_text(handle_, column);
  if (!bytes) return {};
  // Asked for after sqlite3_column_text, which may convert the value to UTF-8; the size then
  // belongs to the converted text. SQL NULL and empty text both give an empty view, and is_null
  // tells them apart.
  const int size = sqlite3_column_bytes(handle_, column);
  return {reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size)};
}

// CachedStatement

CachedStatement::CachedStatement(CachedStatement&& other) noexcept
    : entry_(std::exchange(other.entry_, nullptr)), owned_(std::move(other.owned_)) {}

CachedStatement::~CachedStatement() {
  // Null after a move, or when the statement is owned; owned_ then finalizes itself.
  if (!entry_) return;
  // Resetting also ends a query that was not read to its last row, which could otherwise hold its
  // read transaction open while the statement sits in the cache.
  entry_->statement.reset();
  entry_->borrowed = false;
}

Statement& CachedStatement::statement() { return entry_ ? entry_->statement : owned_; }

// Database

Database::Database(std::unique_ptr<State> state) : state_(std::move(state)) {}
Database::Database(Database&&) noexcept = default;
Database& Database::operator=(Database&&) noexcept = default;
Database::~Database() = default;

Result<Database> Database::open(const std::string& path, int flags) {
  // c_str() would end at the NUL, and SQLite would open a file with a shorter name than the one
  // asked for.
  if (path.find('\0') != std::string::npos) {
    return Error::sqlite(SQLITE_CANTOPEN, "The database path contains a NUL character");
  }
  configure_library();
  auto state = std::make_unique<State>();
  const int code = sqlite3_open_v2(path.c_str(), &state->db, flags, nullptr);
  if (code != SQLITE_OK) {
    // SQLite usually hands out a handle even when opening fails, and it holds the message. The
    // error is built from it before State's destructor closes it. With no handle at all, only the
    // generic text is left.
    if (!state->db) return Error::sqlite(code, sqlite3_errstr(code));
    return sqlite_error(state->db, code);
  }
  sqlite3* db = state->db;
  sqlite3_extended_result_codes(db, 1);
  int applied = 0;
  if (int rc = sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, &applied); rc != SQLITE_OK) {
    return sqlite_error(db, rc);
  }
  if (int rc = sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, &applied);
      rc != SQLITE_OK) {
    return sqlite_error(db, rc);
  }
  if (int rc = sqlite3_busy_timeout(db, kBusyTimeoutMs); rc != SQLITE_OK) {
    return sqlite_error(db, rc);
  }
  // The hooks receive the State and not the Database, because the Database built below is moved
  // out to the caller. SQLite calls this hook for a full rollback, including one it does by itself
  // after an error, but not for ROLLBACK TO.
  sqlite3_rollback_hook(
      db, [](void* self) { static_cast<State*>(self)->rolled_back(); }, state.get());
  sqlite3_update_hook(
      db,
      [](void* self, int, const char* database, const char* table, sqlite3_int64 rowid) {
        static_cast<State*>(self)->updated(database, table, rowid);
      },
      state.get());
  Database database(std::move(state));
  if (Status status = database.exec("PRAGMA trusted_schema=OFF"); !status) {
    return std::move(status).error();
  }
  return database;
}

Status Database::exec(std::string_view sql) {
  // sqlite3_exec needs a terminating NUL, which a string_view does not promise. It stops at the
  // first statement that fails; outside a transaction, those before it keep their effect.
  const std::string text(sql);
  const int code = sqlite3_exec(state_->db, text.c_str(), nullptr, nullptr, nullptr);
  if (code != SQLITE_OK) return sqlite_error(state_->db, code);
  return {};
}

Result<Statement> Database::prepare(std::string_view sql) {
  if (sql.size() > static_cast<std::size_t>(INT_MAX)) {
    return Error::sqlite(SQLITE_TOOBIG, sqlite3_errstr(SQLITE_TOOBIG));
  }
  sqlite3_stmt* handle = nullptr;
  // The tail pointer is null, so anything after the first statement in the text is ignored. Use
  // exec for several statements.
  const int code = sqlite3_prepare_v3(state_->db, sql.data(), static_cast<int>(sql.size()),
                                      SQLITE_PREPARE_PERSISTENT, &handle, nullptr);
  if (code != SQLITE_OK) {
    sqlite3_finalize(handle);
    return sqlite_error(state_->db, code);
  }
  return Statement(handle);
}

Result<CachedStatement> Database::cached(std::string_view sql) {
  auto& entries = state_->cache.entries;
  auto found = entries.find(sql);
  if (found != entries.end() && found->second.borrowed) {
    // A nested use of the same text gets a statement of its own.
    Result<Statement> prepared = prepare(sql);
    if (!prepared) return std::move(prepared).error();
    return CachedStatement(std::move(prepared).value());
  }
  if (found == entries.end()) {
    // Prepared before the entry is inserted, so a text that fails to compile leaves nothing in the
    // cache. Entries stay until the connection closes; texts with values written into them,
    // instead of bound, would make the cache grow with each new value.
    Result<Statement> prepared = prepare(sql);
    if (!prepared) return std::move(prepared).error();
    found = entries.emplace(std::string(sql), detail::CacheEntry{std::move(prepared).value()}).first;
  }
  found->second.borrowed = true;
  // The entry's address outlives later insertions, because an unordered_map does not move its
  // elements when it rehashes.
  return CachedStatement(&found->second);
}

std::string Database::file_name() const {
  const char* name = sqlite3_db_filename(state_->db, "main");
  return name ? std::string(name) : std::string();
}

std::int64_t Database::last_insert_rowid() const { return sqlite3_last_insert_rowid(state_->db); }

std::int64_t Database::changes() const { return sqlite3_changes64(state_->db); }

bool Database::in_transaction() const { return sqlite3_get_autocommit(state_->db) == 0; }

sqlite3* Database::handle() const { return state_->db; }

void Database::release_cache_memory() { (void)sqlite3_db_release_memory(state_->db); }

void Database::on_rollback(std::function<void()> listener) {
  state_->rollback_listeners.push_back(std::move(listener));
}

void Database::on_update(UpdateListener listener) {
  state_->update_listeners.push_back(std::move(listener));
}

namespace {

int on_wal_commit(void* checkpoints, sqlite3* db, const char* name, int pages) {
  static_cast<detail::BackgroundCheckpoint*>(checkpoints)->committed(db, name, pages);
  // Any other result would make the committing statement report an error although its commit has
  // already taken place.
  return SQLITE_OK;
}

Result<std::int64_t> page_size(Database& db) {
  Result<Statement> size = db.prepare("PRAGMA page_size");
  if (!size) return std::move(size).error();
  Result<bool> row = size->step();
  if (!row) return std::move(row).error();
  if (!*row) return Error::database("PRAGMA page_size returned no rows");
  return size->int64(0);
}

Result<bool> in_wal_mode(Database& db) {
  Result<Statement> mode = db.prepare("PRAGMA journal_mode");
  if (!mode) return std::move(mode).error();
  Result<bool> row = mode->step();
  if (!row) return std::move(row).error();
  return *row && mode->text(0) == "wal";
}

}  // namespace

Result<std::optional<Database>> Database::open_reader() {
  const std::string path = file_name();
  if (path.empty()) return std::optional<Database>();
  Result<bool> wal = in_wal_mode(*this);
  if (!wal) return std::move(wal).error();
  if (!*wal) return std::optional<Database>();
  // Without the create flag, a file that has been removed in the meantime gives an error instead
  // of a new, empty database.
  Result<Database> reader = open(path, default_open_flags() & ~SQLITE_OPEN_CREATE);
  if (!reader) return std::move(reader).error();
  return std::optional<Database>(std::move(reader).value());
}

Status Database::set_checkpoint_on_close(bool enabled) {
  int applied = 0;
  // The SQLite option says the opposite of the parameter: it switches the checkpoint off, so
  // enabled passes 0.
  const int code = sqlite3_db_config(state_->db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, enabled ? 0 : 1,
                                     &applied);
  if (code != SQLITE_OK) return sqlite_error(state_->db, code);
  return {};
}

Status Database::checkpoint_in_background(CheckpointLimits limits) {
  // A second call keeps the running thread and its first limits; the new limits are ignored.
  if (state_->checkpoints) return {};
  Result<std::optional<Database>> connection = open_reader();
  if (!connection) return std::move(connection).error();
  if (!*connection) return {};
  Result<std::int64_t> page_bytes = page_size(*this);
  if (!page_bytes) return std::move(page_bytes).error();
  // A connection finds the log at its first read; until then it has no log to copy.
  if (Status status = (*connection)->exec("SELECT 1 FROM sqlite_master LIMIT 1"); !status) {
    return status;
  }
  state_->checkpoints = std::make_unique<detail::BackgroundCheckpoint>(
      std::move(**connection), limits, *page_bytes);
  // A connection has one WAL hook, and SQLite's automatic checkpoint uses that same place. Setting
  // `wal_autocheckpoint` on this connection later would therefore replace this hook, and commits
  // would stop waking the thread.
  sqlite3_wal_hook(state_->db, on_wal_commit, state_->checkpoints.get());
  return {};
}

void Database::wait_for_checkpoints() {
  if (state_->checkpoints) state_->checkpoints->wait_until_idle();
}

Error Database::last_error() const {
  return sqlite_error(state_->db, sqlite3_extended_errcode(state_->db));
}

// Transaction

namespace {
// Each nesting level uses the same name. RELEASE and ROLLBACK TO act on the newest savepoint of
// that name, so nested transactions must end in the reverse of the order they began.
constexpr const char* kSavepoint = "SAVEPOINT nested_work";
constexpr const char* kReleaseSavepoint = "RELEASE nested_work";
constexpr const char* kRollbackToSavepoint = "ROLLBACK TO nested_work";
}  // namespace

Result<Transaction> Transaction::begin(Database& db) {
  const bool nested = !sqlite3_get_autocommit(db.handle());
  // IMMEDIATE takes the write lock at once, so a wait for another writer, or SQLITE_BUSY, comes
  // here and not at the first write in the middle of the work.
  if (Status status = db.exec(nested ? kSavepoint : "BEGIN IMMEDIATE"); !status) {
    return std::move(status).error();
  }
  return Transaction(db.state_.get(), nested);
}

Transaction::Transaction(Transaction&& other) noexcept
    : state_(std::exchange(other.state_, nullptr)), nested_(other.nested_) {}

Transaction::~Transaction() { (void)rollback(); }

// Needs a transaction not yet committed, rolled back or moved from, since state_ is used
// unchecked. It is emptied first, so that after a success the destructor finds nothing to roll
// back.
Status Transaction::commit() {
  Database::State* state = std::exchange(state_, nullptr);
  sqlite3* db = state->db;
  const int code = sqlite3_exec(db, nested_ ? kReleaseSavepoint : "COMMIT", nullptr, nullptr,
                                nullptr);
  if (code == SQLITE_OK) return {};
  // Taken before the rollback, whose own calls would replace the connection's message.
  Error error = sqlite_error(db, code);
  // A failed COMMIT, for instance one answered SQLITE_BUSY, can leave the transaction open.
  // rollback needs state_ to end it, so it is put back for that one call.
  state_ = state;
  (void)rollback();
  state_ = nullptr;
  return error;
}

Result<ReadTransaction> ReadTransaction::begin(Database& db) {
  // The null handle marks an object that did not begin the transaction, so its destructor leaves
  // the enclosing one open.
  if (!sqlite3_get_autocommit(db.handle())) return ReadTransaction(nullptr);
  if (Status status = db.exec("BEGIN"); !status) return std::move(status).error();
  return ReadTransaction(db.handle());
}

ReadTransaction::ReadTransaction(ReadTransaction&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)) {}

ReadTransaction::~ReadTransaction() {
  // Autocommit is on again when SQLite has already ended the transaction after an error; a COMMIT
  // would then fail.
  if (db_ != nullptr && !sqlite3_get_autocommit(db_))
    (void)sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
}

// Undoes the savepoint's work and removes it; the enclosing transaction stays open. When the
// enclosing transaction is already gone (SQLite rolled it back after an error), nothing remains.
Status Transaction::roll_back_savepoint() {
  sqlite3* db = state_->db;
  if (sqlite3_get_autocommit(db)) return {};
  if (int code = sqlite3_exec(db, kRollbackToSavepoint, nullptr, nullptr, nullptr);
      code != SQLITE_OK) {
    return sqlite_error(db, code);
  }
  // SQLite's rollback hook does not fire for ROLLBACK TO, so the listeners are called by hand.
  // This comes before the release because the rows are already undone, even if the release fails.
  state_->rolled_back();
  // ROLLBACK TO leaves the savepoint itself open, so it still has to be released.
  if (int code = sqlite3_exec(db, kReleaseSavepoint, nullptr, nullptr, nullptr);
      code != SQLITE_OK) {
    return sqlite_error(db, code);
  }
  return {};
}

Status Transaction::rollback() {
  if (!state_) return {};
  if (nested_) {
    Status status = roll_back_savepoint();
    // After a failure state_ is kept, so the destructor can try again.
    if (status) state_ = nullptr;
    return status;
  }
  sqlite3* db = state_->db;
  // SQLite has already rolled the whole transaction back, and ROLLBACK would fail with no
  // transaction open.
  if (sqlite3_get_autocommit(db)) {
    state_ = nullptr;
    return {};
  }
  const int code = sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  if (code != SQLITE_OK) return sqlite_error(db, code);  // the destructor tries once more
  state_ = nullptr;
  return {};
}

Status finish(Transaction& transaction, Status work) {
  if (work) return transaction.commit();
  if (Status rolled_back = transaction.rollback(); !rolled_back) return rolled_back;
  return work;
}

Result<bool> UnhookedChanges::check(Database& db) {
  Result<CachedStatement> version = db.cached("PRAGMA data_version");
  if (!version) return std::move(version).error();
  Result<bool> row = (*version)->step();
  if (!row) return std::move(row).error();
  // This number moves when another connection commits, not for this connection's own commits.
  const std::int64_t data_version = *row ? (*version)->int64(0) : -1;
  const std::int64_t total = sqlite3_total_changes64(db.handle());
  // With 10 rows seen in both counts, 3 hooked rows give 13 - 10 on each side, so nothing is
  // reported. A DELETE without WHERE that empties a table of 5 rows at once adds 5 to the total
  // and 0 to the hooked count, so the result is true.
  const bool changed =
      data_version != data_version_ || total - seen_total_ != hooked_ - seen_hooked_;
  // The new values become the base for the next call, so a change is reported once and the caller
  // must act on it then. An early return above leaves the old base, and a later call still finds
  // the change.
  data_version_ = data_version;
  seen_total_ = total;
  seen_hooked_ = hooked_;
  return changed;
}

}  // namespace vantle::sql
