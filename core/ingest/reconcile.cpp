// The indexing pass: every enabled source, within a time budget, then retention.
#include "core/base/calendar.hpp"
#include "core/store/engine.hpp"
#include "core/base/glob.hpp"
#include "core/ingest/engine_sources.hpp"
#include "core/ingest/ingest.hpp"
#include "core/ingest/ingest_batch.hpp"
#include "core/base/settings.hpp"
#include "core/ingest/source_walk.hpp"
#include "core/ingest/sources.hpp"
#include "core/base/unicode_text.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <utility>

namespace vantle {
namespace {

using sources::SourceStatus;

using ingest::Candidate;
using ingest::PassLimits;
using ingest::WalkResult;

constexpr std::string_view kSourceCursor = "reconcile_source_cursor";
constexpr std::string_view kFileCursorPrefix = "reconcile_file_cursor:";
constexpr std::string_view kDiagnosticsPrefix = "diagnostics:";

constexpr std::string_view kUnavailableMessage =
    "Access is unavailable. Choose this folder or JSONL file again in Configure source to grant "
    "read-only access.";
constexpr std::string_view kMissingMessage =
    "Folder or file is unavailable. Reconnect it or choose another path.";
constexpr std::string_view kPendingMessage =
    "Indexing in bounded batches; remaining complete records will be read on the next pass.";
constexpr std::string_view kWarningsMessage =
    "Some records could not be indexed. Inspect the file and line diagnostics below; correct the "
    "source JSONL, then rebuild to re-read skipped records. Original logs and indexed notes are "
    "kept.";

constexpr std::string_view kAccessCategory = "access_unavailable";
constexpr std::string_view kReadFailedMessage =
    "Read failed. Check permissions, reconnect the volume, or reselect this source.";
constexpr std::string_view kNameNotUtf8Message =
    "File name is not valid UTF-8 and was skipped. Rename the file to index it.";
constexpr std::string_view kInvalidInputCategory = "invalid_input";
constexpr std::string_view kUnreadableDiagnosticsMessage =
    "Stored diagnostics of this source could not be read and were cleared.";

constexpr std::int64_t kMaxRetentionDays = 36'500;

std::string entry_limit_message(std::uint64_t limit) {
  return "Traversal reached the " + std::to_string(limit) +
         "-entry safety limit, including directories and unsupported files; some paths may be "
         "unread. Choose narrower source roots or exclude unrelated directories for full "
         "coverage.";
}

std::string file_limit_message(std::uint64_t limit) {
  return "Traversal reached the " + std::to_string(limit) +
         "-JSONL-file safety limit; choose narrower source roots for full coverage.";
}

std::string read_failures_message(std::uint64_t failures) {
  return std::to_string(failures) + " file or folder reads failed; check access permissions.";
}

std::string unknown_provider_message(const Error& error) {
  return error.full_text() + "; this source was not read. Remove it and add it again as a "
                             "Claude or Codex source.";
}

std::string invalid_exclusion_message(const Error& error) {
  return "An exclusion is not a valid glob pattern (" + error.full_text() +
         "); this source was not read. Correct its exclusions in Configure source.";
}

// A stored counter: a non-negative integer, else 0.
std::uint64_t counter(const Json& record, const char* key) {
  return model::count_at(record, key).value_or(0);
}

// The text stored under a cursor id, when it is a JSON string.
Result<std::optional<std::string>> read_cursor(Engine& engine, std::string_view id) {
  Result<std::optional<Json>> stored = engine.get(Table::config, id);
  if (!stored) {
    // A cursor that does not read counts as absent.
    if (stored.error().kind() == ErrorKind::json) return std::optional<std::string>();
    return std::move(stored).error();
  }
  if (!stored->has_value() || !(*stored)->is_string()) return std::optional<std::string>();
  return std::optional<std::string>((*stored)->get<std::string>());
}

// Moves the items after `cursor` to the front, keeping their order.
template <class T, class Key, class Less>
void rotate_after(std::vector<T>& items, const std::optional<std::string>& cursor, Key key,
                  Less less) {
  if (!cursor) return;
  auto first_after = std::find_if(items.begin(), items.end(),
                                  [&](const T& item) { return less(*cursor, key(item)); });
  if (first_after == items.end()) return;
  std::rotate(items.begin(), first_after, items.end());
}

// Sorts the candidates by their paths, component by component.
void sort_by_components(std::vector<Candidate>& candidates) {
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    keys.emplace_back(ingest::component_key(candidates[i].path), i);
  }
  std::sort(keys.begin(), keys.end());
  std::vector<Candidate> sorted;
  sorted.reserve(candidates.size());
  for (const auto& [key, index] : keys) sorted.push_back(std::move(candidates[index]));
  candidates = std::move(sorted);
}

// What one source's file loop found.
struct SourceRun {
  WalkResult walk;
  bool skipped = false;  // the source's exclusions do not compile
  std::uint64_t read_failures = 0;
  bool lines_remain = false;
  bool file_read = false;
};

class Pass {
 public:
  // `isolate_batches` is the engine's own: once set, each file batch is stored in a savepoint.
  Pass(Engine& engine, const PassLimits& limits, bool& isolate_batches)
      : engine_(engine),
        limits_(limits),
        start_(limits.clock()),
        isolate_batches_(isolate_batches) {}

  Status run();

 private:
  Status run_in_transaction();
  Status index_sources();
  bool budget_spent() const { return limits_.clock() - start_ >= limits_.budget; }
  Result<std::vector<Json>> sort_out(std::vector<Json> sources);
  Status index_source(Json& record);
  Status check_diagnostics(const std::string& id, const std::string& path, Json& record);
  Status read_files(Json& record, const std::string& id, const glob::Set& exclusions,
                    SourceRun& run);
  Status finish_source(Json& record, const std::string& id, const SourceRun& run);
  // Leaves a source whose stored settings do not do unread, with one warning and a diagnostic
  // that says what to correct.
  Status leave_unread(Json& record, const std::string& id, const std::string& path,
                      const std::string& message);
  void drop_changed_walks(const std::vector<Json>& sources);
  WalkResult walk_folder(const std::string& id, const std::string& path,
                         const std::vector<std::string>& patterns, const glob::Set& exclusions);
  Status apply_retention();

  Engine& engine_;
  const PassLimits& limits_;
  std::chrono::steady_clock::time_point start_;
  bool& isolate_batches_;
  // A batch stored without a savepoint failed: the transaction holds part of it.
  bool partial_batch_ = false;
};

Result<std::vector<Json>> Pass::sort_out(std::vector<Json> sources) {
  std::vector<Json> active;
  for (Json& record : sources) {
    if (!record.is_object()) continue;
    const Json before = record;
    const auto enabled = record.find("enabled");
    if (enabled == record.end() || *enabled != Json(true)) {
      record["status"] = sources::status_name(SourceStatus::disabled);
    } else if (!sources::source_authorized(engine_, record)) {
      record["status"] = sources::status_name(SourceStatus::unavailable);
      record["message"] = kUnavailableMessage;
    } else {
      active.push_back(std::move(record));
      continue;
    }
    if (record != before) {
      if (Status status = engine_.put(Table::sources, model::text_or(record, "id"), record);
          !status) {
        return std::move(status).error();
      }
    }
  }
  return active;
}

// The pass writes in one transaction, so that the log is written once per pass and not once per
// file. A failure keeps the work done before it, but nothing of the file batch that failed. File
// batches are stored without savepoints until one fails; the pass is then rolled back and run
// again with a savepoint for each batch, as every later pass of the engine is.
Status Pass::run() {
  Status work = run_in_transaction();
  if (!partial_batch_) return work;
  isolate_batches_ = true;
  partial_batch_ = false;
  start_ = limits_.clock();
  return run_in_transaction();
}

Status Pass::run_in_transaction() {
  Result<sql::Transaction> transaction = sql::Transaction::begin(engine_.db());
  if (!transaction) return std::move(transaction).error();
  Status work = index_sources();
  if (partial_batch_) {
    if (Status rolled_back = transaction->rollback(); !rolled_back) {
      partial_batch_ = false;
      return rolled_back;
    }
    return work;
  }
  if (Status committed = transaction->commit(); !committed) return committed;
  return work;
}

Status Pass::index_sources() {
  if (Status checked = engine_.settled_files().check_outside_changes(engine_.db()); !checked) {
    return checked;
  }
  Result<std::vector<Json>> sources = engine_.list(Table::sources);
  if (!sources) return std::move(sources).error();
  drop_changed_walks(*sources);
  Result<std::vector<Json>> active = sort_out(std::move(sources).value());
  if (!active) return std::move(active).error();

  Result<std::optional<std::string>> cursor = read_cursor(engine_, kSourceCursor);
  if (!cursor) return std::move(cursor).error();
  rotate_after(
      *active, *cursor, [](const Json& record) { return model::text_or(record, "id"); },
      [](const std::string& a, const std::string& b) { return a < b; });

  bool first = true;
  for (Json& record : *active) {
    if (!first && budget_spent()) break;
    first = false;
    if (Status status = index_source(record); !status) return status;
  }
  if (Status status = apply_retention(); !status) return status;
  return engine_.put(Table::config, "indexed_at", Json(model::now()));
}

// Replaces a stored diagnostics list that does not read, reporting it in the new list.
Status Pass::check_diagnostics(const std::string& id, const std::string& path, Json& record) {
  const std::string key = std::string(kDiagnosticsPrefix) + id;
  Result<std::optional<Json>> stored = engine_.get(Table::config, key);
  if (stored && (!stored->has_value() || (*stored)->is_array())) return {};
  if (!stored && stored.error().kind() != ErrorKind::json) return std::move(stored).error();
  if (Status status = engine_.put(Table::config, key, Json::array()); !status) return status;
  record["warnings"] = model::add_counts(counter(record, "warnings"), 1);
  return ingest::source_diagnostic(engine_, id, path, 0, ingest::kUnreadableCategory,
                                   kUnreadableDiagnosticsMessage);
}

Status Pass::read_files(Json& record, const std::string& id, const glob::Set& exclusions,
                        SourceRun& run) {
  std::vector<Candidate>& candidates = run.walk.candidates;
  Result<std::optional<std::string>> cursor =
      read_cursor(engine_, std::string(kFileCursorPrefix) + id);
  if (!cursor) return std::move(cursor).error();
  rotate_after(
      candidates, *cursor, [](const Candidate& c) -> const std::string& { return c.path; },
      [](const std::string& a, const std::string& b) { return ingest::component_less(a, b); });

  // What becomes of each candidate, decided once; the files to read go to the read-ahead in order.
  // A file found read to its end in an earlier pass, which `stat` still describes the same, is
  // unchanged: it is passed over without its row or a fingerprint.
  enum class Fate { excluded, name_not_utf8, unchanged, read };
  ingest::SettledFiles& settled = engine_.settled_files();
  std::vector<Fate> fates;
  std::vector<std::optional<ingest::FileSignature>> signatures;
  std::vector<std::string> readable_paths;
  for (const Candidate& candidate : candidates) {
    std::optional<ingest::FileSignature> signature;
    if (!candidate.relative.empty() && exclusions.matches(candidate.relative)) {
      fates.push_back(Fate::excluded);
    } else if (!text::is_valid_utf8(candidate.path)) {
      fates.push_back(Fate::name_not_utf8);
    } else if ((signature = candidate.signature ? candidate.signature
                                                : ingest::FileSignature::of(candidate.path)) &&
               settled.settled(id, candidate.path, *signature)) {
      fates.push_back(Fate::unchanged);
    } else {
      fates.push_back(Fate::read);
      settled.forget(id, candidate.path);
      readable_paths.push_back(candidate.path);
    }
    signatures.push_back(signature);
  }
  // Without a file to read, no price book is loaded and no reading thread started.
  const std::size_t reading_threads = readable_paths.empty() ? 0 : limits_.reading_threads;
  ingest::ReadAhead ahead(
      engine_, record, std::move(readable_paths), reading_threads,
      isolate_batches_ ? ingest::Isolation::savepoint : ingest::Isolation::none);
  const ingest::SettledFiles::OwnWrites own_writes(settled);
  std::size_t next_readable = 0;

  std::optional<std::string> begun;
  Status loop = [&]() -> Status {
    for (std::size_t index = 0; index < candidates.size(); ++index) {
      const Candidate& candidate = candidates[index];
      if (begun && budget_spent()) {
        run.lines_remain = true;
        break;
      }
      if (fates[index] == Fate::excluded) continue;
      if (fates[index] == Fate::unchanged) {
        begun = candidate.path;
        run.file_read = true;
        continue;
      }
      if (fates[index] == Fate::name_not_utf8) {
        ++run.read_failures;
        record["warnings"] = model::add_counts(counter(record, "warnings"), 1);
        if (Status status = ingest::source_diagnostic(engine_, id, text::lossy_utf8(candidate.path),
                                                      0, kAccessCategory, kNameNotUtf8Message);
            !status) {
          return status;
        }
        continue;
      }
      begun = candidate.path;
      Result<ingest::FileResult> result = ahead.ingest(next_readable++);
      if (ahead.left_partial_batch()) {
        partial_batch_ = true;
        return std::move(result).error();
      }
      if (!result) {
        if (result.error().kind() != ErrorKind::io) return std::move(result).error();
        ++run.read_failures;
        record["warnings"] = model::add_counts(counter(record, "warnings"), 1);
        if (Status status = ingest::source_diagnostic(engine_, id, candidate.path, 0,
                                                      kAccessCategory, kReadFailedMessage);
            !status) {
          return status;
        }
        continue;
      }
      record["recognized"] = model::add_counts(counter(record, "recognized"), result->recognized);
      record["ignored"] = model::add_counts(counter(record, "ignored"), result->ignored);
      record["warnings"] = model::add_counts(counter(record, "warnings"), result->warnings);
      if (result->pending) run.lines_remain = true;
      if (result->activity) {
        const std::string last = model::text_or(record, "last_activity");
        if (*result->activity > last) record["last_activity"] = *result->activity;
      }
      run.file_read = true;
      // Nothing read and nothing to withdraw: the row holds the file as `stat` saw it before.
      if (*result == ingest::FileResult{} && signatures[index]) {
        settled.note_settled(id, candidate.path, *signatures[index]);
      }
    }
    return {};
  }();
  // The cursor moves on whenever a file was begun, also when the loop failed; the pass is rolled
  // back after a partial batch.
  if (begun && !partial_batch_) {
    if (Status status = engine_.put(Table::config, std::string(kFileCursorPrefix) + id,
                                    Json(*begun));
        !status) {
      return status;
    }
  }
  return loop;
}

Status Pass::leave_unread(Json& record, const std::string& id, const std::string& path,
                          const std::string& message) {
  record["warnings"] = model::add_counts(counter(record, "warnings"), 1);
  if (Status reported =
          ingest::source_diagnostic(engine_, id, path, 0, kInvalidInputCategory, message);
      !reported) {
    return reported;
  }
  SourceRun run;
  run.skipped = true;
  return finish_source(record, id, run);
}

Status Pass::finish_source(Json& record, const std::string& id, const SourceRun& run) {
  const WalkResult& walk = run.walk;
  const std::uint64_t failures = walk.read_failures + run.read_failures;
  if (!run.skipped && (run.file_read || (walk.candidates.empty() && failures == 0))) {
    record["last_read"] = model::now();
  }

  Result<std::optional<Json>> diagnostics =
      engine_.get(Table::config, std::string(kDiagnosticsPrefix) + id);
  if (!diagnostics) return std::move(diagnostics).error();
  const bool listed = diagnostics->has_value() && (*diagnostics)->is_array();
  record["diagnostics"] = listed ? std::move(**diagnostics) : Json::array();

  const bool limited = walk.limit != WalkResult::Limit::none;
  const std::optional<std::uint64_t> recognized = model::count_at(record, "recognized");
  const bool warned = counter(record, "warnings") > 0;
  if (failures > 0 || limited || warned) {
    record["status"] = sources::status_name(SourceStatus::partial);
  } else if (run.lines_remain) {
    record["status"] = sources::status_name(SourceStatus::indexing);
  } else if (walk.candidates.empty()) {
    record["status"] = sources::status_name(SourceStatus::empty);
  } else if (recognized && *recognized == 0) {
    record["status"] = sources::status_name(SourceStatus::unsupported);
  } else {
    record["status"] = sources::status_name(SourceStatus::healthy);
  }

  if (walk.limit == WalkResult::Limit::entries) {
    record["message"] = entry_limit_message(limits_.entry_limit);
  } else if (walk.limit == WalkResult::Limit::files) {
    record["message"] = file_limit_message(limits_.file_limit);
  } else if (failures > 0) {
    record["message"] = read_failures_message(failures);
  } else if (run.lines_remain) {
    record["message"] = kPendingMessage;
  } else if (warned) {
    record["message"] = kWarningsMessage;
  } else {
    record["message"] = nullptr;
  }
  return engine_.put(Table::sources, id, record);
}

Status Pass::index_source(Json& record) {
  const std::string path = model::text_or(record, "path");
  const std::string id = model::text_or(record, "id");
  if (Status status = engine_.put(Table::config, kSourceCursor, Json(id)); !status) return status;

  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0) {
    record["status"] = sources::status_name(SourceStatus::missing);
    record["message"] = kMissingMessage;
    return engine_.put(Table::sources, id, record);
  }
  if (Status checked = check_diagnostics(id, path, record); !checked) return checked;

  std::vector<std::string> patterns;
  if (auto exclusions = record.find("exclusions");
      exclusions != record.end() && exclusions->is_array()) {
    for (const Json& pattern : *exclusions) {
      if (pattern.is_string()) patterns.push_back(pattern.get<std::string>());
    }
  }
  Result<glob::Set> exclusions = glob::Set::compile(patterns);
  if (!exclusions) {
    // The source is not read until its exclusions are corrected.
    return leave_unread(record, id, path, invalid_exclusion_message(exclusions.error()));
  }
  // Lines of an unknown provider would be read as another provider's format.
  if (Result<Provider> provider = provider_from_text(model::text_or(record, "provider"));
      !provider) {
    return leave_unread(record, id, path, unknown_provider_message(provider.error()));
  }

  SourceRun run;
  if (S_ISREG(info.st_mode)) {
    run.walk.entries = 1;
    run.walk.candidates.push_back(Candidate{path, ""});
  } else if (S_ISDIR(info.st_mode)) {
    run.walk = walk_folder(id, path, patterns, *exclusions);
  } else {
    run.walk.entries = 1;
  }
  record["files"] = run.walk.candidates.size();
  if (Status status = read_files(record, id, *exclusions, run); !status) {
    return status;
  }
  return finish_source(record, id, run);
}

// A kept walk holds while nothing changed below its folder since the pass that walked it began.
// Every pass drops the walks of sources whose folders it is not told are quiet, so that a walk
// kept by an earlier pass, which this pass does not reach, is not taken after a change.
void Pass::drop_changed_walks(const std::vector<Json>& sources) {
  std::set<std::string, std::less<>> quiet_ids;
  for (const Json& record : sources) {
    if (!record.is_object()) continue;
    if (limits_.quiet_paths.contains(model::text_or(record, "path"))) {
      quiet_ids.insert(model::text_or(record, "id"));
    }
  }
  engine_.settled_files().drop_walks_unless(
      [&](std::string_view id) { return quiet_ids.contains(id); });
}

// What a walk of `path` depends on besides the files below it.
std::string walk_key(const std::string& path, const std::vector<std::string>& patterns,
                     const PassLimits& limits) {
  std::string key = path;
  for (const std::string& pattern : patterns) key.append(1, '\0').append(pattern);
  key.append(1, '\0').append(std::to_string(limits.entry_limit));
  key.append(1, '\0').append(std::to_string(limits.file_limit));
  return key;
}

// The source's last walk while nothing changed below its folder, else a new walk, sorted. A walk
// that read every folder and met no limit is kept for later passes; one that did not is walked
// again, since a folder that becomes readable tells no watcher.
WalkResult Pass::walk_folder(const std::string& id, const std::string& path,
                             const std::vector<std::string>& patterns,
                             const glob::Set& exclusions) {
  ingest::SettledFiles& settled = engine_.settled_files();
  std::string key = walk_key(path, patterns, limits_);
  if (limits_.quiet_paths.contains(path)) {
    if (std::shared_ptr<const WalkResult> kept = settled.kept_walk(id, key)) return *kept;
  }
  WalkResult walk = ingest::walk(path, exclusions, limits_.entry_limit, limits_.file_limit);
  sort_by_components(walk.candidates);
  if (walk.read_failures == 0 && walk.limit == WalkResult::Limit::none) {
    settled.keep_walk(id, std::move(key), std::make_shared<const WalkResult>(walk));
  } else {
    settled.drop_walks_unless([&](std::string_view kept_id) { return kept_id != id; });
  }
  return walk;
}

// `retention_days` when it is a whole number of days from 1 to 36,500, else 365.
std::int64_t retention_days(const Json& settings) {
  const std::optional<std::uint64_t> days = model::count_at(settings, "retention_days");
  if (days && *days >= 1 && *days <= kMaxRetentionDays) return static_cast<std::int64_t>(*days);
  return model::kDefaultRetentionDays;
}

// Events older than this time text are deleted.
std::string retention_cutoff(const Json& settings) {
  const auto cutoff = std::chrono::system_clock::now() -
                      std::chrono::seconds(retention_days(settings) * calendar::kSecondsPerDay);
  return model::time_text(cutoff);
}

// The origins of the expiring events are deleted first, found through the events' time index
// and the origins' key, so that the cost follows the events that expire and not the size of the
// index. A pass cut off between the two leaves expired events, which the next pass deletes.
Status Pass::apply_retention() {
  Result<Json> settings = engine_.settings();
  if (!settings) return std::move(settings).error();
  const std::string cutoff = retention_cutoff(*settings);
  for (const std::string_view statement :
       {"DELETE FROM origins WHERE event_id IN(SELECT id FROM events WHERE timestamp < ?1)",
        "DELETE FROM events WHERE timestamp < ?1"}) {
    Result<sql::CachedStatement> expire = engine_.db().cached(statement);
    if (!expire) return std::move(expire).error();
    (*expire)->bind(1, cutoff);
    if (Status status = (*expire)->run(); !status) return status;
  }
  return {};
}

}  // namespace

namespace ingest {

Status reconcile(Engine& engine) { return reconcile(engine, PassLimits{}); }

Status reconcile(Engine& engine, const PassLimits& limits) {
  if (engine.is_demo()) return {};
  return Pass(engine, limits, engine.isolate_batches()).run();
}

}  // namespace ingest

}  // namespace vantle
