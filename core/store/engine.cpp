#include "core/store/engine.hpp"

#include "core/store/recovery.hpp"
#include "core/base/settings.hpp"
#include "core/base/unicode_text.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace vantle {
namespace {

// Created with IF NOT EXISTS, so running it on an existing index changes nothing.
constexpr const char* kSchemaTables = R"sql(
  CREATE TABLE IF NOT EXISTS schema_version(version INTEGER NOT NULL);
  INSERT INTO schema_version SELECT 1 WHERE NOT EXISTS(SELECT 1 FROM schema_version);
  CREATE TABLE IF NOT EXISTS sources(id TEXT PRIMARY KEY, data TEXT NOT NULL);
  CREATE TABLE IF NOT EXISTS files(path TEXT NOT NULL, source_id TEXT NOT NULL,
    offset INTEGER NOT NULL, line INTEGER NOT NULL, length INTEGER NOT NULL,
    fingerprint TEXT NOT NULL, state TEXT NOT NULL, PRIMARY KEY(path,source_id));
  CREATE TABLE IF NOT EXISTS sessions(id TEXT PRIMARY KEY, data TEXT NOT NULL);
  CREATE TABLE IF NOT EXISTS events(id TEXT PRIMARY KEY, session_id TEXT NOT NULL,
    timestamp TEXT NOT NULL, model TEXT NOT NULL, scope TEXT NOT NULL, data TEXT NOT NULL,
    nano INTEGER NOT NULL DEFAULT 0);
  CREATE INDEX IF NOT EXISTS events_time ON events(timestamp);
  CREATE INDEX IF NOT EXISTS events_session ON events(session_id,timestamp);
  CREATE INDEX IF NOT EXISTS events_model ON events(model,timestamp);
  CREATE TABLE IF NOT EXISTS origins(event_id TEXT NOT NULL, path TEXT NOT NULL,
    source_id TEXT NOT NULL, PRIMARY KEY(event_id,path,source_id));
  CREATE INDEX IF NOT EXISTS origins_source ON origins(source_id);
  CREATE TABLE IF NOT EXISTS markers(id TEXT PRIMARY KEY, session_id TEXT NOT NULL,
    data TEXT NOT NULL);
  CREATE TABLE IF NOT EXISTS annotations(id TEXT PRIMARY KEY, data TEXT NOT NULL);
  CREATE TABLE IF NOT EXISTS projects(id TEXT PRIMARY KEY, data TEXT NOT NULL);
  CREATE TABLE IF NOT EXISTS budgets(id TEXT PRIMARY KEY, data TEXT NOT NULL);
  CREATE TABLE IF NOT EXISTS alerts(id TEXT PRIMARY KEY, data TEXT NOT NULL);
  CREATE TABLE IF NOT EXISTS limits(id TEXT PRIMARY KEY, data TEXT NOT NULL);
  CREATE TABLE IF NOT EXISTS prices(id TEXT PRIMARY KEY, data TEXT NOT NULL);
  CREATE TABLE IF NOT EXISTS config(id TEXT PRIMARY KEY, data TEXT NOT NULL);
)sql";

// A new index file gets pages of 16 KiB (SQLite's default is 4 KiB): a full read of the events
// makes a quarter of the reads, which was a third of the time of the first snapshot of a large
// index. The setting only applies to a file that has no page yet, so an existing index keeps its
// pages.
constexpr const char* kNewFilePageSize = "PRAGMA page_size=16384";

// Journal mode cannot change inside a transaction, so the pragmas run before the tables. The
// connection already waits `sql::kBusyTimeoutMs` for a lock (set when it opens).
constexpr const char* kSchemaPragmas = "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON;";

// Connection settings for the write load of indexing.
//
// synchronous=NORMAL: in WAL mode a commit then appends to the log without waiting for the disk;
// the log is synced at each checkpoint. The index cannot be corrupted this way, a power failure
// can only lose the last commits, and those are whole file batches whose read positions roll back
// with their events, so the next pass reads the same lines again. Waiting for the disk on every
// batch cost two thirds of the indexing time.
// journal_size_limit: the log may grow to a few hundred MiB while passes follow each other (the
// thread copies it beside them); once it starts again from its beginning, the file is cut back to
// 64 MiB.
// cache_size: 64 MiB of page cache (the default is 2 MiB), enough for the upper levels of the
// events and origins indexes of a large history.
// temp_store=MEMORY: the statement journals of upserts and of the savepoints of file batches stay
// in memory; on disk they were written with every batch and never read.
constexpr const char* kConnectionPragmas =
    "PRAGMA synchronous=NORMAL; PRAGMA cache_size=-65536; "
    "PRAGMA temp_store=MEMORY; PRAGMA journal_size_limit=67108864;";

struct TableSql {
  std::string get;
  std::string put;
  std::string list;
};

const TableSql& table_sql(Table table) {
  static const auto statements = [] {
    std::map<Table, TableSql> built;
    for (Table t : {Table::sources, Table::sessions, Table::annotations, Table::projects,
                    Table::budgets, Table::alerts, Table::limits, Table::prices, Table::config}) {
      const std::string name(table_name(t));
      built[t] = TableSql{
          "SELECT data FROM " + name + " WHERE id=?1",
          "INSERT INTO " + name +
              "(id,data) VALUES(?1,?2) ON CONFLICT(id) DO UPDATE SET data=excluded.data",
          "SELECT data FROM " + name + " ORDER BY id",
      };
    }
    return built;
  }();
  return statements.at(table);
}

Result<Json> parse_document(std::string_view text) {
  try {
    return Json::parse(text);
  } catch (const Json::exception& error) {
    return Error::json(error.what());
  }
}

Error user_error(const char* category, const char* message, const char* next_steps,
                 std::string diagnostics) {
  return Error::user(UserError::make(category, message, next_steps, std::move(diagnostics)));
}

// Runs a query that answers one row with one integer.
Result<std::int64_t> query_integer(sql::Database& db, const char* query) {
  Result<sql::Statement> statement = db.prepare(query);
  if (!statement) return std::move(statement).error();
  Result<bool> row = statement->step();
  if (!row) return std::move(row).error();
  if (!*row) return Error::database("Query returned no rows");
  return statement->int64(0);
}

Status check_integrity(sql::Database& db) {
  Result<sql::Statement> statement = db.prepare("PRAGMA quick_check");
  if (!statement) return std::move(statement).error();
  Result<bool> row = statement->step();
  if (!row) return std::move(row).error();
  const std::string verdict = *row ? std::string(statement->text(0)) : std::string();
  if (verdict == "ok") return {};
  return user_error("index_corrupt", "The local index failed its integrity check.",
                    "Preserve a recovery copy and restore a known-good backup. The original is "
                    "kept.",
                    verdict);
}

Result<bool> has_current_revision(sql::Database& db) {
  Result<sql::Statement> statement =
      db.prepare("SELECT EXISTS(SELECT 1 FROM config WHERE id='index_revision' AND data=?1)");
  if (!statement) return std::move(statement).error();
  statement->bind(1, model::compact_text(Json(kIndexRevision)));
  Result<bool> row = statement->step();
  if (!row) return std::move(row).error();
  return *row && statement->int64(0) != 0;
}

Status copy_before_upgrade(sql::Database& db, const std::string& file_name) {
  const std::string copy =
      recovery::copy_path(file_name, "before-upgrade", recovery::now_nanos());
  return recovery::vacuum_into_new_file(
      db, copy, "Could not preserve the index before opening; no upgrade was applied");
}

// The version check and the before-upgrade copy of an existing index.
Status check_existing_index(sql::Database& db) {
  Result<std::int64_t> version = query_integer(db, "SELECT version FROM schema_version LIMIT 1");
  if (!version) return std::move(version).error();
  if (*version != kSchemaVersion) {
    return user_error("index_unavailable", "This index uses an unsupported schema version.",
                      "Open it with a compatible Vantle version. Preserve a recovery copy before "
                      "restoring a backup.",
                      "Schema version: " + std::to_string(*version));
  }
  Result<bool> current = has_current_revision(db);
  if (!current) return std::move(current).error();
  const std::string file_name = db.file_name();
  if (!file_name.empty() && !*current) return copy_before_upgrade(db, file_name);
  return {};
}

Status probe_schema(sql::Database& db) {
  Result<std::int64_t> versioned = query_integer(
      db, "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE name='schema_version')");
  if (!versioned) return std::move(versioned).error();
  Result<std::int64_t> tables =
      query_integer(db, "SELECT COUNT(*) FROM sqlite_master WHERE type='table'");
  if (!tables) return std::move(tables).error();
  if (*versioned) return check_existing_index(db);
  if (*tables > 0) {
    return user_error("index_corrupt", "This file has no Vantle index schema.",
                      "Preserve a recovery copy and select a known-good Vantle backup. This file "
                      "has been kept.",
                      "schema_version is missing");
  }
  return {};
}

// Checkpoints every 64 MiB of log instead of SQLite's 1,000 pages, so a page that many batches
// change (the random keys of events and origins) is written back once per checkpoint. An index
// file hands its checkpoints to a thread of their own (`checkpoint_in_background`), from the same
// 64 MiB on; this setting stays for a connection where that does not apply.
Status set_automatic_checkpoint(sql::Database& db) {
  constexpr std::int64_t kCheckpointBytes = std::int64_t{64} << 20;
  Result<std::int64_t> page_bytes = query_integer(db, "PRAGMA page_size");
  if (!page_bytes) return std::move(page_bytes).error();
  const std::int64_t pages = kCheckpointBytes / std::max<std::int64_t>(*page_bytes, 512);
  return db.exec("PRAGMA wal_autocheckpoint=" + std::to_string(pages));
}

Status create_schema(sql::Database& db) {
  if (Status status = db.exec(kNewFilePageSize); !status) return status;
  if (Status status = db.exec(kSchemaPragmas); !status) return status;
  Result<sql::Transaction> transaction = sql::Transaction::begin(db);
  if (!transaction) return std::move(transaction).error();
  if (Status status = db.exec(kSchemaTables); !status) return status;
  return transaction->commit();
}

// --- Checking an existing index file without changing it ---
//
// A read-write connection to a damaged index changes it: it rolls back or removes a leftover
// journal, and when it closes it copies the write-ahead log into the main file and removes the
// log. The checks of an existing file therefore run on a read-only connection first, which can
// neither write nor remove anything and never copies the log on close.

constexpr std::string_view kDatabaseHeader{"SQLite format 3\0", 16};

// An index file with content: its checks run before a read-write connection exists.
bool has_content(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
}

// Whether the file begins with SQLite's header; none when it cannot be read.
std::optional<bool> has_database_header(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::array<char, kDatabaseHeader.size()> header{};
  if (!file.read(header.data(), header.size())) {
    return file.eof() ? std::optional<bool>(false) : std::nullopt;
  }
  return std::string_view(header.data(), header.size()) == kDatabaseHeader;
}

// A "file:" URI naming `path`, with every byte but unreserved ones and "/" percent-encoded.
std::string file_uri(std::string_view path, std::string_view query) {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string uri = "file:";
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      uri.push_back(c);
    } else {
      uri.push_back('%');
      uri.push_back(kHex[byte >> 4]);
      uri.push_back(kHex[byte & 0xf]);
    }
  }
  uri.push_back('?');
  uri.append(query);
  return uri;
}

// How the read-only connection reads the files as they are. With a log beside the index it
// reads the log too; an existing shared-memory file is then only read (SQLite would otherwise
// rebuild it). Without a log the main file is the whole index and is read as it stands, unless a
// journal beside it may need rolling back.
std::string_view probe_parameters(const std::string& path) {
  if (recovery::entry_exists(path + "-wal")) {
    return recovery::entry_exists(path + "-shm") ? "mode=ro&readonly_shm=1" : "mode=ro";
  }
  return recovery::entry_exists(path + "-journal") ? "mode=ro" : "immutable=1";
}

bool needs_rollback(const Error& error) {
  return error.kind() == ErrorKind::sqlite &&
         error.sqlite_extended_code() == SQLITE_READONLY_ROLLBACK;
}

Status check_index(sql::Database& db) {
  if (Status status = check_integrity(db); !status) return status;
  return probe_schema(db);
}

// Runs the checks of an existing index file on a read-only connection. Answers whether they ran:
// they do not for a new or empty file, nor for one whose journal must first be rolled back by a
// read-write connection.
Result<bool> inspect_index_file(const std::string& path) {
  if (!has_content(path)) return false;
  if (has_database_header(path) == false) {
    return Error::sqlite(SQLITE_NOTADB, "file is not a database");
  }
  Result<sql::Database> probe =
      sql::Database::open(file_uri(path, probe_parameters(path)),
                          SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
  if (!probe) return std::move(probe).error();
  if (Status status = probe->set_checkpoint_on_close(false); !status) {
    return std::move(status).error();
  }
  Status checked = check_index(*probe);
  if (!checked && needs_rollback(checked.error())) return false;
  if (!checked) return std::move(checked).error();
  return true;
}

Status create_parent_folder(const std::string& path) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (parent.empty()) return {};
  std::error_code error;
  std::filesystem::create_directories(parent, error);
  if (error) {
    return Error::io("Could not create the folder " + parent.string() + ": " + error.message());
  }
  return {};
}

std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

// Joins a relative child to a base path; an empty base leaves the child as it is.
std::string join_path(std::string_view base, std::string_view child) {
  std::string joined(base);
  if (!joined.empty() && joined.back() != '/') joined += '/';
  joined += child;
  return joined;
}

// Splits at every comma and trims each part; empty parts are kept.
std::vector<std::string> split_trimmed(std::string_view list) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = list.find(',', start);
    const std::size_t length = comma == std::string_view::npos ? comma : comma - start;
    const std::string_view part = list.substr(start, length);
    parts.emplace_back(text::trim_white_space(part));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return parts;
}

// A variable read as text: absent when unset or not UTF-8.
std::optional<std::string_view> unicode_value(const std::optional<std::string>& value) {
  if (!value || !text::is_valid_utf8(*value)) return std::nullopt;
  return std::string_view(*value);
}

}  // namespace

std::string_view table_name(Table table) {
  switch (table) {
    case Table::sources: return "sources";
    case Table::sessions: return "sessions";
    case Table::annotations: return "annotations";
    case Table::projects: return "projects";
    case Table::budgets: return "budgets";
    case Table::alerts: return "alerts";
    case Table::limits: return "limits";
    case Table::prices: return "prices";
    case Table::config: return "config";
  }
  return "config";
}

SourceEnvironment SourceEnvironment::current() {
  return SourceEnvironment{environment_value("HOME"), environment_value("CLAUDE_CONFIG_DIR"),
                           environment_value("CODEX_HOME")};
}

std::vector<SourceRoot> default_source_roots(const SourceEnvironment& environment) {
  // A HOME that is not UTF-8 cannot become a source path; it counts as empty.
  const std::string_view home = unicode_value(environment.home).value_or("");
  std::vector<SourceRoot> roots;
  auto add = [&roots](const char* provider, std::string path) {
    if (path.starts_with('/')) roots.push_back(SourceRoot{provider, std::move(path)});
  };

  if (auto claude = unicode_value(environment.claude_config_dir)) {
    for (const std::string& part : split_trimmed(*claude)) {
      if (!part.empty()) add("claude", join_path(part, "projects"));
    }
  } else {
    add("claude", join_path(home, ".claude/projects"));
    add("claude", join_path(home, ".config/claude/projects"));
  }

  std::vector<std::string> codex_homes;
  if (auto codex = unicode_value(environment.codex_home)) {
    codex_homes = split_trimmed(*codex);
  } else {
    codex_homes.push_back(join_path(home, ".codex"));
  }
  for (const std::string& codex_home : codex_homes) {
    if (codex_home.empty()) continue;
    add("codex", join_path(codex_home, "sessions"));
    add("codex", join_path(codex_home, "archived_sessions"));
  }
  return roots;
}

Result<std::string> required(const Json& arguments, std::string_view key) {
  if (arguments.is_object()) {
    auto it = arguments.find(key);
    if (it != arguments.end() && it->is_string()) {
      const auto& value = it->get_ref<const std::string&>();
      if (!text::is_blank(value)) return value;
    }
  }
  return Error::message("Missing " + std::string(key));
}

// Opening

Result<Engine> Engine::open_file(const std::string& path) {
  Result<bool> checked = inspect_index_file(path);
  if (!checked) return std::move(checked).error();
  Result<sql::Database> connection = sql::Database::open(path);
  if (!connection) return std::move(connection).error();
  // Until the index is open, a failure leaves its log where it is.
  if (Status status = connection->set_checkpoint_on_close(false); !status) {
    return std::move(status).error();
  }
  Result<Engine> engine = *checked ? prepare(std::move(connection).value(), IndexKind::live)
                                   : init(std::move(connection).value(), IndexKind::live);
  if (!engine) return engine;
  if (Status status = engine->db().set_checkpoint_on_close(true); !status) {
    return std::move(status).error();
  }
  return engine;
}

Result<Engine> Engine::open(const std::string& path) {
  if (Status status = create_parent_folder(path); !status) return std::move(status).error();
  Result<Engine> engine = open_file(path);
  if (!engine) return engine;

  Result<std::optional<Json>> discovered = engine->get(Table::config, "discovered");
  if (!discovered) return std::move(discovered).error();
  if (discovered->has_value()) return engine;
  if (Status status = engine->discover_sources(SourceEnvironment::current()); !status) {
    return std::move(status).error();
  }
  return engine;
}

Result<Engine> Engine::sandboxed(const std::string& path) {
  if (Status status = create_parent_folder(path); !status) return std::move(status).error();
  Result<Engine> engine = open_file(path);
  if (engine) engine->grants_.emplace();
  return engine;
}

Result<Engine> Engine::isolated(const std::string& path) { return open_file(path); }

namespace api {
// Defined with the demonstration dataset, a stage above the store.
Status populate_demo(Engine& engine);
}  // namespace api

Result<Engine> Engine::demo() {
  Result<sql::Database> connection = sql::Database::open(std::string(kDemoDatabase));
  if (!connection) return std::move(connection).error();
  Result<Engine> engine = init(std::move(connection).value(), IndexKind::demo);
  if (!engine) return engine;
  if (Status status = api::populate_demo(*engine); !status) return std::move(status).error();
  return engine;
}

Engine::Engine(sql::Database db, IndexKind kind)
    : price_cache_(pricing::PriceCache::watching(db)),
      db_(std::move(db)),
      demo_(kind == IndexKind::demo) {
  settled_files_ = std::make_unique<ingest::SettledFiles>(db_);
  table_versions_ = std::make_unique<TableVersions>(db_);
}

Result<Engine> Engine::init(sql::Database connection, IndexKind kind) {
  if (Status status = check_index(connection); !status) return std::move(status).error();
  return prepare(std::move(connection), kind);
}

Result<Engine> Engine::prepare(sql::Database connection, IndexKind kind) {
  if (Status status = create_schema(connection); !status) return std::move(status).error();
  if (Status status = connection.exec(kConnectionPragmas); !status) {
    return std::move(status).error();
  }
  if (Status status = set_automatic_checkpoint(connection); !status) {
    return std::move(status).error();
  }
  // Indexing commits once per pass; copying the log back into the file then runs beside the
  // next pass instead of inside the commit. When the thread's connection cannot be opened,
  // SQLite's own checkpoint set above stays in place and the index works as before.
  if (kind == IndexKind::live) (void)connection.checkpoint_in_background();

  Engine engine(std::move(connection), kind);
  Result<std::optional<Json>> stored = engine.get(Table::config, "settings");
  if (!stored) return std::move(stored).error();
  if (!stored->has_value()) {
    if (Status status = engine.put(Table::config, "settings", model::settings_default());
        !status) {
      return std::move(status).error();
    }
  }
  if (Status status = pricing::seed_prices(engine); !status) return std::move(status).error();
  if (Status status = engine.put(Table::config, "index_revision", Json(kIndexRevision));
      !status) {
    return std::move(status).error();
  }
  return engine;
}

// Key-value records

Result<std::optional<Json>> Engine::get(Table table, std::string_view id) {
  Result<sql::CachedStatement> statement = db_.cached(table_sql(table).get);
  if (!statement) return std::move(statement).error();
  (*statement)->bind(1, id);
  Result<bool> row = (*statement)->step();
  if (!row) return std::move(row).error();
  if (!*row) return std::optional<Json>();
  Result<Json> document = parse_document((*statement)->text(0));
  if (!document) return std::move(document).error();
  return std::optional<Json>(std::move(document).value());
}

Status Engine::put(Table table, std::string_view id, const Json& value) {
  const bool writes_price = table == Table::prices ||
                            (table == Table::config && id.starts_with(pricing::kHistoryPrefix));
  if (writes_price && price_cache_) price_cache_->clear();
  Result<sql::CachedStatement> statement = db_.cached(table_sql(table).put);
  if (!statement) return std::move(statement).error();
  (*statement)->bind(1, id).bind(2, model::compact_text(value));
  return (*statement)->run();
}

Result<std::vector<Json>> Engine::list(Table table) {
  Result<sql::CachedStatement> statement = db_.cached(table_sql(table).list);
  if (!statement) return std::move(statement).error();
  std::vector<Json> documents;
  while (true) {
    Result<bool> row = (*statement)->step();
    if (!row) return std::move(row).error();
    if (!*row) break;
    Result<Json> document = parse_document((*statement)->text(0));
    if (!document) return std::move(document).error();
    documents.push_back(std::move(document).value());
  }
  return documents;
}

}  // namespace vantle
