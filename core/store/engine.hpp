// The engine: one open index database and every operation on it.
#pragma once

#include "core/base/error.hpp"
#include "core/base/model.hpp"
#include "core/store/price_cache.hpp"
#include "core/store/settled_files.hpp"
#include "core/store/sqlite.hpp"
#include "core/store/table_versions.hpp"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

// The stages above the index database keep their state beside the connection and define their
// operations on the engine in their own folders; this header needs only the names of their types.
namespace views {
class Cache;
// Deletes a cache through its complete type: the views sit above the store, so this header
// names the cache's type only.
struct CacheDeleter {
  void operator()(Cache* cache) const;
};
}  // namespace views

namespace reports {
class SnapshotMemo;
// Deletes the memo through its complete type, so that this header needs only its name.
struct SnapshotMemoDeleter {
  void operator()(SnapshotMemo* memo) const;
};
}  // namespace reports

class Engine;

namespace pricing {
// Defined with the rest of the price book (core/pricing/price_book.hpp); the engine seeds every
// index it opens or creates with it.
Status seed_prices(Engine& engine);
}  // namespace pricing

// The key-value tables of the index: one JSON document per id.
enum class Table {
  sources,
  sessions,
  annotations,
  projects,
  budgets,
  alerts,
  limits,
  prices,
  config,
};

std::string_view table_name(Table table);

// The environment values that decide the default log sources.
struct SourceEnvironment {
  std::optional<std::string> home;               // HOME
  std::optional<std::string> claude_config_dir;  // CLAUDE_CONFIG_DIR
  std::optional<std::string> codex_home;         // CODEX_HOME

  static SourceEnvironment current();
};

// One default log source: provider "claude" or "codex" and its absolute root path.
struct SourceRoot {
  std::string provider;
  std::string path;

  bool operator==(const SourceRoot&) const = default;
};

// The default source roots in discovery order, Claude Code first. Empty and relative roots
// (an empty HOME, an empty CODEX_HOME part) are left out.
std::vector<SourceRoot> default_source_roots(const SourceEnvironment& environment);

// The text member `key` of request arguments, unchanged, when it holds more than white space;
// otherwise the error "Missing {key}".
Result<std::string> required(const Json& arguments, std::string_view key);

// Source id to the root path the user granted (sandboxed engines only).
using GrantMap = std::map<std::string, std::string, std::less<>>;

inline constexpr int kSchemaVersion = 1;
inline constexpr std::string_view kIndexRevision = "2026-10-04-recovery-v1";
inline constexpr std::string_view kDemoDatabase = ":memory:";

// What an index holds: the user's logs, or the demonstration dataset (in memory, never indexed).
enum class IndexKind { live, demo };

class Engine {
 public:
  // --- Opening and initialisation ---

  // Opens or creates the live index at `path` and discovers the default sources on its first open.
  static Result<Engine> open(const std::string& path);
  // As `open`, without discovery, with an empty grant map.
  static Result<Engine> sandboxed(const std::string& path);
  // Opens an index file without creating folders and without discovery (staged backups).
  static Result<Engine> isolated(const std::string& path);
  // A new in-memory demonstration index.
  static Result<Engine> demo();
  // Checks, creates or upgrades the schema of an open connection and takes it over.
  static Result<Engine> init(sql::Database connection, IndexKind kind);

  // Defined where the view cache's type is complete.
  Engine(Engine&&) noexcept;
  Engine& operator=(Engine&&) noexcept;
  ~Engine();

  bool is_demo() const { return demo_; }

  // The clock the views, snapshots and budgets take the current time from: the system's unless
  // another was set (tests).
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  void set_clock(Clock clock) { clock_ = std::move(clock); }
  std::chrono::system_clock::time_point now() const {
    return clock_ ? clock_() : std::chrono::system_clock::now();
  }
  const std::optional<GrantMap>& grants() const { return grants_; }
  sql::Database& db() { return db_; }

  // --- Key-value records ---

  // The document stored under `id`, or none.
  Result<std::optional<Json>> get(Table table, std::string_view id);
  // Inserts or replaces the document under `id`.
  Status put(Table table, std::string_view id, const Json& value);
  // Every document of the table in ascending id order.
  Result<std::vector<Json>> list(Table table);
  // A number that stays the same exactly while the table does not change.
  Result<std::uint64_t> table_version(Table table) {
    return table_versions_->version(db_, table_name(table));
  }

  // --- Settings ---

  // The stored settings laid over the defaults.
  Result<Json> settings();
  // The `settings_save` request: merges `arguments.settings` into the current settings,
  // validates and stores them. Answers {"ok": true}.
  Result<Json> settings_save(const Json& arguments);

  // --- Backups ---

  // A consistent, compacted copy of the index named after `label`, with a copy of the alert
  // history beside it; returns the copy's path.
  Result<std::string> preserve(std::string_view label);

  // --- User metadata ---

  // The `annotate` request: sets the sent `alias`, `notes`, `tags` and `pinned` of the annotation
  // of session `id`, keeping its other keys. Answers {"ok": true}.
  Result<Json> annotate(const Json& arguments);
  // The `project_save` request: creates the project record `path` with its defaults or copies
  // the sent `name`, `color`, `notes`, `favorite` and `aliases` into it. Answers {"ok": true}.
  Result<Json> project_save(const Json& arguments);
  // The `budget_save` request: checks and stores a whole budget record. Answers {"ok": true}.
  Result<Json> budget_save(const Json& arguments);
  // The `budget_remove` request: deletes budget `id`; its alerts stay. Answers {"ok": true}.
  Result<Json> budget_remove(const Json& arguments);

  // --- Cached readings ---

  // The decoded tables the views read, created watching the connection on first use.
  views::Cache& view_cache();
  // The parts of recent snapshots that only the index decides, created on first use.
  reports::SnapshotMemo& snapshot_memo();

  // Drops every cached reading of the index. Writes that change rows through SQL need not call
  // it; a VACUUM, or a database restored into this connection, must.
  void touch();

  // --- Pricing ---

  // The decoded price rows kept beside the connection (see `pricing::PriceCache`): what the
  // price book reads its rows through.
  pricing::PriceCache& price_cache() { return *price_cache_; }

  // --- Ingestion ---

  // The log files passes found read to their end, passed over while `stat` says the same.
  ingest::SettledFiles& settled_files() { return *settled_files_; }
  // Set once a file batch of an indexing pass failed: the passes store each batch in a
  // savepoint from then on.
  bool& isolate_batches() { return isolate_batches_; }

 private:
  Engine(sql::Database db, IndexKind kind);

  // Opens an index file read-write once an existing one has passed its checks on a read-only
  // connection, then initialises it.
  static Result<Engine> open_file(const std::string& path);
  // The initialisation after the checks: schema, settings, prices, revision.
  static Result<Engine> prepare(sql::Database connection, IndexKind kind);

  Status discover_sources(const SourceEnvironment& environment);

  // Declared before the connection, whose row hook points to it, so it outlives the connection.
  std::unique_ptr<views::Cache, views::CacheDeleter> view_cache_;
  // Declared before the connection, whose rollbacks empty it, so it outlives the connection.
  std::unique_ptr<pricing::PriceCache> price_cache_;
  // The parts of recent snapshots that only the index decides, for the same filter again.
  std::unique_ptr<reports::SnapshotMemo, reports::SnapshotMemoDeleter> snapshot_memo_;
  Clock clock_;
  // Declared before the connection, whose row hook points to it, so it outlives the connection.
  std::unique_ptr<ingest::SettledFiles> settled_files_;
  std::unique_ptr<TableVersions> table_versions_;
  sql::Database db_;
  std::optional<GrantMap> grants_;
  bool demo_ = false;
  // A file batch of an indexing pass failed: the passes store each batch in a savepoint since.
  bool isolate_batches_ = false;
};

}  // namespace vantle
