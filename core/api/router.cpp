// The request router: every front-end request reaches an open index through api::dispatch.
#include "core/api/router.hpp"
#include "core/api/demo.hpp"
#include "core/store/engine.hpp"
#include "core/api/rescan.hpp"
#include "core/ingest/engine_sources.hpp"
#include "core/ingest/ingest.hpp"
#include "core/pricing/pricing.hpp"
#include "core/store/recovery.hpp"
#include "core/ingest/sources.hpp"
#include "core/reports/reports.hpp"


#include <array>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace vantle {
namespace {

constexpr std::string_view kOverrideSource = "Local override \u00b7 USD per million tokens";
constexpr double kHighestRate = 1'000'000.0;
// Events re-priced per page: each page is read completely before any of it is written back.
constexpr std::int64_t kRepricePage = 1'000;

using model::member;

// --- Rebuild ---

std::string source_path(const Json& record) {
  const std::string* path = model::string_at(record, "path");
  return path != nullptr ? *path : std::string();
}

bool is_enabled(const Json& record) {
  const Json* enabled = member(record, "enabled");
  return enabled != nullptr && *enabled == Json(true);
}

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
  for (const Json& record : sources) {
    if (!is_enabled(record)) continue;
    const std::string path = source_path(record);
    if (!sources::source_authorized(engine, record) || !sources::is_readable(path)) {
      return unreadable_source(path, backup);
    }
  }
  return {};
}

// The source record as a new source shows it until the next pass fills it.
Json reset_status(Json record) {
  for (const char* counter : {"files", "recognized", "ignored", "warnings"}) record[counter] = 0;
  record["last_read"] = nullptr;
  record["last_activity"] = nullptr;
  return record;
}

// --- Re-pricing ---

struct StoredEvent {
  std::int64_t rowid = 0;
  std::string data;
};

// The next page of events after `after_rowid`, in rowid order.
Result<std::vector<StoredEvent>> event_page(sql::Database& db, std::int64_t after_rowid) {
  Result<sql::CachedStatement> select =
      db.cached("SELECT rowid,data FROM events WHERE rowid>?1 ORDER BY rowid LIMIT ?2");
  if (!select) return std::move(select).error();
  (*select)->bind(1, after_rowid).bind(2, kRepricePage);
  std::vector<StoredEvent> page;
  while (true) {
    Result<bool> row = (*select)->step();
    if (!row) return std::move(row).error();
    if (!*row) return page;
    page.push_back(StoredEvent{(*select)->int64(0), std::string((*select)->text(1))});
  }
}

Status write_priced(sql::Database& db, const Event& event) {
  Result<sql::CachedStatement> update = db.cached("UPDATE events SET data=?1,nano=?2 WHERE id=?3");
  if (!update) return std::move(update).error();
  (*update)->bind(1, to_text(event)).bind(2, event.usage.nano).bind(3, event.id);
  return (*update)->run();
}

// --- Local price overrides ---

// The rate under `key`: a finite number from 0 to 1,000,000 US dollars per million tokens.
Result<double> override_rate(const Json& arguments, std::string_view key) {
  const Json* value = member(arguments, key);
  if (value != nullptr && value->is_number()) {
    const double rate = value->get<double>();
    if (std::isfinite(rate) && rate >= 0.0 && rate <= kHighestRate) return rate;
  }
  return Error::message(std::string(key) +
                        " must be a finite nonnegative price per million tokens, at most "
                        "1,000,000 USD");
}

Result<Price> override_price(const Json& arguments) {
  Result<std::string> model = required(arguments, "model");
  if (!model) return std::move(model).error();
  std::array<double, 4> rates{};
  constexpr std::array<std::string_view, 4> kKeys = {"input", "output", "cache_read",
                                                     "cache_write"};
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    Result<double> rate = override_rate(arguments, kKeys[i]);
    if (!rate) return std::move(rate).error();
    rates[i] = *rate;
  }
  const std::string now = model::now();
  Price price;
  price.model = std::move(model).value();
  price.input = rates[0];
  price.output = rates[1];
  price.cache_read = rates[2];
  price.cache_write = rates[3];
  price.version =
      "override-" + now + "-" + model::hash(model::compact_text(arguments)).substr(0, 8);
  price.source = std::string(kOverrideSource);
  price.retrieved_at = now;
  price.override_ = true;
  price.inferred = price.model == pricing::kAutoReviewModel;
  return price;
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
  if (Status indexed = ingest::reconcile(engine); !indexed) return std::move(indexed).error();
  return recovery::backup_answer(*backup);
}

Result<Json> route_source_remove(Engine& engine, const Json& arguments) {
  if (Status removed = sources::source_remove(engine, arguments); !removed) {
    return std::move(removed).error();
  }
  return model::ok_answer();
}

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
    {"reprice", [](Engine& e, const Json&) { return e.reprice(); }},
    {"pricing_save", [](Engine& e, const Json& a) { return e.pricing_save(a); }},
};

}  // namespace

Result<Json> api::dispatch(Engine& engine, std::string_view command, const Json& arguments) {
  for (const Route& route : kRoutes) {
    if (route.command == command) return route.handle(engine, arguments);
  }
  return Error::message("Unsupported command: " + std::string(command));
}

namespace api {

Result<Json> rescan(Engine& engine, const Json& arguments) {
  const Json* rebuild = member(arguments, "rebuild");
  if (rebuild == nullptr || *rebuild != Json(true)) {
    if (Status indexed = ingest::reconcile(engine); !indexed) return std::move(indexed).error();
    return recovery::backup_answer(std::nullopt);
  }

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
  if (Status forgot = db.exec("DELETE FROM files;"); !forgot) return std::move(forgot).error();
  if (Status cleared = db.exec("DELETE FROM config WHERE id LIKE 'diagnostics:%'"); !cleared) {
    return std::move(cleared).error();
  }
  if (engine.is_demo()) {
    if (Status seeded = api::populate_demo(engine); !seeded) return std::move(seeded).error();
  } else {
    for (const Json& record : *sources) {
      const std::string* id = model::string_at(record, "id");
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

// Pages of events are read and checked before they are written back; an event that does not
// read rolls the whole transaction back, so a re-price is all or nothing.
Result<Json> Engine::reprice() {
  Result<sql::Transaction> transaction = sql::Transaction::begin(db_);
  if (!transaction) return std::move(transaction).error();
  Status priced = [this]() -> Status {
    std::int64_t after = 0;
    while (true) {
      Result<std::vector<StoredEvent>> page = event_page(db_, after);
      if (!page) return std::move(page).error();
      if (page->empty()) return {};
      for (const StoredEvent& stored : *page) {
        Result<Event> event = read_event(stored.data);
        if (!event) return std::move(event).error();
        event->pricing_version.reset();
        if (Status applied = apply_price(*event); !applied) return applied;
        if (Status written = write_priced(db_, *event); !written) return written;
      }
      after = page->back().rowid;
    }
  }();
  if (Status finished = sql::finish(*transaction, std::move(priced)); !finished) {
    return std::move(finished).error();
  }
  return model::ok_answer();
}

// The price row and its history copy are written together or not at all.
Result<Json> Engine::pricing_save(const Json& arguments) {
  Result<Price> price = override_price(arguments);
  if (!price) return std::move(price).error();
  Result<sql::Transaction> transaction = sql::Transaction::begin(db_);
  if (!transaction) return std::move(transaction).error();
  if (Status stored = sql::finish(*transaction, store_price(*price)); !stored) {
    return std::move(stored).error();
  }
  return model::ok_answer();
}

}  // namespace vantle
