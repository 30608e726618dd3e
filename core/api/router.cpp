// The request router: every front-end request reaches an open index through api::dispatch.
#include "core/api/router.hpp"
#include "core/api/demo.hpp"
#include "core/store/engine.hpp"
#include "core/api/rescan.hpp"
#include "core/ingest/engine_sources.hpp"
#include "core/ingest/ingest.hpp"
#include "core/pricing/price_book.hpp"
#include "core/store/recovery.hpp"
#include "core/ingest/sources.hpp"
#include "core/reports/reports.hpp"


#include <cstdint>
#include <utility>
#include <vector>

namespace vantle {
namespace {

using model::member;

// --- Rebuild ---

std::string source_path(const Json& record) {
  // A record without a string path gives an empty path here, so the caller still has a text to
  // test and report.
  const std::string* path = model::string_at(record, "path");
  return path != nullptr ? *path : std::string();
}

bool is_enabled(const Json& record) {
  // A missing flag counts as disabled; only a value equal to JSON true enables a source.
  const Json* enabled = member(record, "enabled");
  return enabled != nullptr && *enabled == Json(true);
}

// The diagnostics name the backup because `rescan` has already made it by the time it looks at the
// sources.
Error unreadable_source(const std::string& path, const std::string& backup) {
  return Error::user(UserError::make(
      "access_unavailable", "A source cannot be read; rebuild was not started.",
      "Reconnect or reselect the source in Sources and retry. Existing history and local "
      "metadata are retained.",
      "Source: " + path + "\nBackup: " + backup));
}

// Every enabled source must be authorised and readable before anything is forgotten.
Status check_sources_readable(const Engine& engine, const std::vector<Json>& sources,
                              const std::string& backup) {
  // Disabled sources are passed over, so one that is offline does not block a rebuild. The first
  // failing source ends the check, and the error names that one alone.
  for (const Json& record : sources) {
    if (!is_enabled(record)) continue;
    const std::string path = source_path(record);
    // Authorisation is tested first; without it the path is not probed at all.
    if (!sources::source_authorized(engine, record) || !sources::is_readable(path)) {
      return unreadable_source(path, backup);
    }
  }
  return {};
}

// The source record as a new source shows it until the next pass fills it.
Json reset_status(Json record) {
  // `record` is a copy, so the caller's list stays as it was. Fields not set here, such as the
  // path and the enabled flag, carry over unchanged.
  for (const char* counter : {"files", "recognized", "ignored", "warnings"}) record[counter] = 0;
  record["last_read"] = nullptr;
  record["last_activity"] = nullptr;
  return record;
}

// --- Routing ---

using Handler = Result<Json> (*)(Engine&, const Json&);

struct Route {
  std::string_view command;
  Handler handle;
};

Result<Json> route_snapshot(Engine& engine, const Json& arguments) {
  Result<Filter> filter = reports::filter_argument(arguments);
  if (!filter) return std::move(filter).error();
  return reports::snapshot(engine, *filter);
}

Result<Json> route_session(Engine& engine, const Json& arguments) {
  Result<std::string> id = required(arguments, "id");
  if (!id) return std::move(id).error();
  Result<Filter> filter = reports::filter_argument(arguments);
  if (!filter) return std::move(filter).error();
  return reports::detail(engine, *id, *filter, arguments);
}

Result<Json> route_source_save(Engine& engine, const Json& arguments) {
  Result<std::optional<std::string>> backup = sources::source_save(engine, arguments);
  if (!backup) return std::move(backup).error();
  // The pass runs once the save has succeeded. If it fails, its error replaces the answer, backup
  // path included, although the save itself has already been made.
  if (Status indexed = ingest::reconcile(engine); !indexed) return std::move(indexed).error();
  return recovery::backup_answer(*backup);
}

Result<Json> route_source_remove(Engine& engine, const Json& arguments) {
  if (Status removed = sources::source_remove(engine, arguments); !removed) {
    return std::move(removed).error();
  }
  return model::ok_answer();
}

// Searched from top to bottom by exact name, so a new command needs one row with a unique name: of
// two equal names the second would never be reached. The "snapshot" row serves `dispatch`;
// `dispatch_text` answers that command before it gets to the table.
constexpr Route kRoutes[] = {
    {"snapshot", route_snapshot},
    {"session", route_session},
    {"compare", reports::compare},
    {"export", reports::export_report},
    {"annotate", [](Engine& e, const Json& a) { return e.annotate(a); }},
    {"project_save", [](Engine& e, const Json& a) { return e.project_save(a); }},
    {"budget_save", [](Engine& e, const Json& a) { return e.budget_save(a); }},
    {"budget_remove", [](Engine& e, const Json& a) { return e.budget_remove(a); }},
    {"settings_save", [](Engine& e, const Json& a) { return e.settings_save(a); }},
    {"source_save", route_source_save},
    {"source_remove", route_source_remove},
    {"rescan", api::rescan},
    {"reprice", [](Engine& e, const Json&) { return pricing::reprice(e); }},
    {"pricing_save", [](Engine& e, const Json& a) { return pricing::pricing_save(e, a); }},
};

}  // namespace

Result<Json> api::dispatch(Engine& engine, std::string_view command, const Json& arguments) {
  for (const Route& route : kRoutes) {
    if (route.command == command) return route.handle(engine, arguments);
  }
  return Error::message("Unsupported command: " + std::string(command));
}

Result<std::string> api::dispatch_text(Engine& engine, std::string_view command,
                                       const Json& arguments) {
  // A snapshot is asked for as finished text, without a Json answer in between. The filter is read
  // as in `route_snapshot`, so both refuse the same arguments.
  if (command == "snapshot") {
    Result<Filter> filter = reports::filter_argument(arguments);
    if (!filter) return std::move(filter).error();
    return reports::snapshot_text(engine, *filter);
  }
  Result<Json> answer = dispatch(engine, command, arguments);
  if (!answer) return std::move(answer).error();
  return model::compact_text(*answer);
}

namespace api {

Result<Json> rescan(Engine& engine, const Json& arguments) {
  const Json* rebuild = member(arguments, "rebuild");
  // Anything but JSON true, a missing key included, means a plain pass, answered with a null
  // backup.
  if (rebuild == nullptr || *rebuild != Json(true)) {
    if (Status indexed = ingest::reconcile(engine); !indexed) return std::move(indexed).error();
    return recovery::backup_answer(std::nullopt);
  }

  // The backup comes before the first delete, and a failure to make it ends the rebuild with
  // nothing deleted yet.
  Result<std::string> backup = engine.preserve("before-rebuild");
  if (!backup) return std::move(backup).error();
  Result<std::vector<Json>> sources = engine.list(Table::sources);
  if (!sources) return std::move(sources).error();
  if (!engine.is_demo()) {
    if (Status readable = check_sources_readable(engine, *sources, *backup); !readable) {
      return std::move(readable).error();
    }
  }

  sql::Database& db = engine.db();
  // Without its row in `files` a log has no stored read position, so the pass at the end reads it
  // from the start.
  if (Status forgot = db.exec("DELETE FROM files;"); !forgot) return std::move(forgot).error();
  // The pattern matches by prefix, so the other rows of `config` stay.
  if (Status cleared = db.exec("DELETE FROM config WHERE id LIKE 'diagnostics:%'"); !cleared) {
    return std::move(cleared).error();
  }
  if (engine.is_demo()) {
    if (Status seeded = api::populate_demo(engine); !seeded) return std::move(seeded).error();
  } else {
    for (const Json& record : *sources) {
      const std::string* id = model::string_at(record, "id");
      // A record without a string id cannot be written back under its key, so it is left as it is.
      if (id == nullptr) continue;
      if (Status stored = engine.put(Table::sources, *id, reset_status(record)); !stored) {
        return std::move(stored).error();
      }
    }
  }
  if (Status indexed = ingest::reconcile(engine); !indexed) return std::move(indexed).error();
  return recovery::backup_answer(std::move(backup).value());
}

}  // namespace api
}  // namespace vantle
