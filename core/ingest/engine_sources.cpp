// The operations on source records.
#include "core/ingest/engine_sources.hpp"
#include "core/store/engine.hpp"
#include "core/store/recovery.hpp"
#include "core/ingest/sources.hpp"


namespace vantle {
namespace {

// Saves, removes and lists the records that say which folders and files the index reads, and
// decides whether the engine may read them. A save goes through read_request, the stored record,
// check_access and then store; source_save also copies the index between the access check and the
// store, because store deletes rows the copy should still hold. The functions keep no state of
// their own: they share the engine's tables and its grants, and the config table remembers each
// source's latest copy under its own key.
constexpr std::string_view kBackupPrefix = "source_backup:";
constexpr std::string_view kBookmarkPrefix = "bookmark:";

Error access_refused() {
  return Error::message(
      "Choose this source with the native folder or JSONL picker to grant access.");
}

// A missing record, one that is not an object and one without a path all count as a different
// path. The comparison is exact, unlike source_authorized, which compares paths by component.
bool same_path_as_stored(const std::optional<Json>& stored, const sources::Request& request) {
  if (!stored || !stored->is_object()) return false;
  const auto path = stored->find("path");
  return path != stored->end() && *path == request.stored_path;
}

// Turning a source off at its stored path needs no access; everything else does.
Status check_access(const Engine& engine, const sources::Request& request,
                    const std::optional<Json>& stored) {
  // Both halves are needed: a request that turns a source off but also names another path would
  // store that path, so it still has to pass the grant check.
  if (request.turning_off && same_path_as_stored(stored, request)) return {};
  // source_authorized looks at just these two fields. The path is the requested one, so a grant
  // for the old path does not cover a move.
  const Json record = {{"id", request.id}, {"path", request.stored_path}};
  if (!sources::source_authorized(engine, record)) return access_refused();
  return {};
}

Error unreadable_replacement(const std::string& path) {
  return Error::user(UserError::make(
      "access_unavailable", "The replacement source cannot be read.",
      "Reconnect or reselect an accessible source and retry. Your existing source, history and "
      "notes are retained.",
      path));
}

// Copies the index before an existing source changes its path, provider or exclusions. Returns
// the copy's path, or none when no copy is needed.
Result<std::optional<std::string>> preserve_source_change(Engine& engine,
                                                          const sources::Request& request,
                                                          const std::optional<Json>& stored) {
  // The empty optional is a success, which callers must tell apart from an error.
  if (!stored || !sources::changes(*stored, request)) return std::optional<std::string>();
  // Tested before the copy is made, so a replacement that cannot be read costs no copy and leaves
  // the stored record as it was. A demo engine skips the test.
  if (!engine.is_demo() && !sources::is_readable(request.given_path)) {
    return unreadable_replacement(request.given_path);
  }
  Result<std::string> copy = engine.preserve("before-source-change");
  if (!copy) return std::move(copy).error();
  return std::optional<std::string>(std::move(copy).value());
}

// These rows hold the read positions, so without them a file starts again at its beginning. Events
// and origins are left in place.
Status delete_file_rows(Engine& engine, const std::string& source_id) {
  Result<sql::CachedStatement> statement =
      engine.db().cached("DELETE FROM files WHERE source_id=?1");
  if (!statement) return std::move(statement).error();
  (*statement)->bind(1, source_id);
  return (*statement)->run();
}

Status delete_row(Engine& engine, std::string_view sql, const std::string& id) {
  Result<sql::CachedStatement> statement = engine.db().cached(sql);
  if (!statement) return std::move(statement).error();
  (*statement)->bind(1, id);
  return (*statement)->run();
}

// Stores the record of a checked request. A new or changed source forgets its files, so they are
// read again from the start. A fresh backup is recorded together with the record, in one
// transaction, so it is recorded only when the record is stored.
Status store(Engine& engine, const sources::Request& request, const std::optional<Json>& stored,
             const std::optional<std::string>& fresh_backup) {
  // A stored value that is not an object counts as new. This also guards the next condition, which
  // dereferences the stored record only when one exists.
  const bool is_new = !stored || !stored->is_object();
  if (is_new || sources::changes(*stored, request)) {
    Status deleted = delete_file_rows(engine, request.id);
    if (!deleted) return deleted;
  }
  Json record = sources::build_record(stored, request);
  const std::string backup_key = std::string(kBackupPrefix) + request.id;
  if (!fresh_backup) {
    Result<std::optional<Json>> backup = engine.get(Table::config, backup_key);
    if (!backup) return std::move(backup).error();
    // An ordinary save, such as one that changes just the label, carries the path of the earlier
    // copy into the rebuilt record. The key outlives source_remove, so a source saved again under
    // the same id gets its old copy's path back.
    if (backup->has_value()) record["recovery_backup"] = **backup;
    return engine.put(Table::sources, request.id, record);
  }

  record["recovery_backup"] = *fresh_backup;
  Result<sql::Transaction> transaction = sql::Transaction::begin(engine.db());
  if (!transaction) return std::move(transaction).error();
  Status recorded = engine.put(Table::config, backup_key, Json(*fresh_backup));
  if (!recorded) return recorded;
  // A failure here or above returns before the commit, so the config key and the record cannot
  // name different copies.
  Status saved = engine.put(Table::sources, request.id, record);
  if (!saved) return saved;
  return transaction->commit();
}

// The record of a default source found at the first open.
Json source_document(const SourceRoot& root) {
  // The document carries no id. Every provider other than "claude" gets the label "Codex".
  return Json{{"enabled", true},
              {"label", root.provider == "claude" ? "Claude Code" : "Codex"},
              {"path", root.path},
              {"provider", root.provider}};
}

}  // namespace

// Saves the default roots one by one through the same path as other sources, but without the check
// on disk. It stops at the first failure, and the roots saved before it stay.
Status Engine::discover_sources(const SourceEnvironment& environment) {
  for (const SourceRoot& root : default_source_roots(environment)) {
    if (Status status =
            sources::save_source(*this, source_document(root), sources::PathCheck::skipped);
        !status) {
      return status;
    }
  }
  // Written last, so the flag is not set when one of the saves failed.
  return put(Table::config, "discovered", Json(true));
}

namespace sources {

// Makes no copy of the index, even when an existing source changes its path; its file rows are
// still deleted in that case.
Status save_source(Engine& engine, const Json& document, PathCheck path_check) {
  Result<Request> request = read_request(document, path_check);
  if (!request) return std::move(request).error();
  Result<std::optional<Json>> stored = engine.get(Table::sources, request->id);
  if (!stored) return std::move(stored).error();
  Status allowed = check_access(engine, *request, *stored);
  if (!allowed) return allowed;
  // With no fresh copy to record, store keeps the path of an earlier one if the config table has
  // it.
  return store(engine, *request, *stored, std::nullopt);
}

Result<std::optional<std::string>> source_save(Engine& engine, const Json& arguments) {
  Result<Request> request = read_request(arguments, PathCheck::on_disk);
  if (!request) return std::move(request).error();
  Result<std::optional<Json>> stored = engine.get(Table::sources, request->id);
  if (!stored) return std::move(stored).error();
  // Access comes before the copy, so a refused request neither copies the index nor changes a
  // record.
  Status allowed = check_access(engine, *request, *stored);
  if (!allowed) return std::move(allowed).error();
  Result<std::optional<std::string>> backup = preserve_source_change(engine, *request, *stored);
  if (!backup) return backup;
  Status saved = store(engine, *request, *stored, *backup);
  if (!saved) return std::move(saved).error();
  return backup;
}

// File rows left behind do not mislead a later source with the same id: store sees no record,
// treats the source as new and deletes them.
Status source_remove(Engine& engine, const Json& arguments) {
  Result<std::string> id = required(arguments, "id");
  if (!id) return std::move(id).error();
  const std::string bookmark = std::string(kBookmarkPrefix) + *id;
  // The bookmark goes first. If the second delete fails, the source is still listed and the
  // request can be repeated.
  Status forgot = delete_row(engine, "DELETE FROM config WHERE id=?1", bookmark);
  if (!forgot) return forgot;
  return delete_row(engine, "DELETE FROM sources WHERE id=?1", *id);
}

// A grant ties one id to one path, so the same path under another id is refused, as is the same id
// at another path.
bool source_authorized(const Engine& engine, const Json& record) {
  const std::optional<GrantMap>& grants = engine.grants();
  if (!grants) return true;
  // No grant map at all means access is unrestricted, while an empty map means nothing is granted.
  // The two must not be merged into one test.
  if (!record.is_object() || grants->empty()) return false;
  const auto id = record.find("id");
  const auto path = record.find("path");
  if (id == record.end() || !id->is_string() || path == record.end() || !path->is_string()) {
    return false;
  }
  const auto granted = grants->find(id->get_ref<const std::string&>());
  if (granted == grants->end()) return false;
  return same_components(granted->second, path->get_ref<const std::string&>());
}

// Errors are not passed on: a table that cannot be read gives the same empty list as an index
// without sources.
std::vector<std::string> watch_roots(Engine& engine) {
  std::vector<std::string> roots;
  Result<std::vector<Json>> records = engine.list(Table::sources);
  if (!records) return roots;
  for (const Json& record : *records) {
    if (!record.is_object()) continue;
    const auto enabled = record.find("enabled");
    const auto path = record.find("path");
    // Only the JSON value true counts as enabled; a missing field, the number 1 or the string
    // "true" leaves the source out.
    if (enabled == record.end() || *enabled != Json(true)) continue;
    if (!source_authorized(engine, record)) continue;
    // Still needed after the access check, which returns true without looking at the record when
    // there is no grant map.
    if (path == record.end() || !path->is_string()) continue;
    roots.push_back(path->get<std::string>());
  }
  return roots;
}

Result<std::vector<Json>> source_records(Engine& engine) { return engine.list(Table::sources); }

}  // namespace sources

}  // namespace vantle
