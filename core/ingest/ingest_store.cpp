/*
 * Merges new readings of events and sessions with what the index holds and writes the results,
 * together with event origins and limit records. `Store` either writes at once or, when deferring,
 * gathers everything in maps with lists of first appearance until `flush` writes it out. An event
 * is looked up, merged, priced and saved, in that order, and its origin is linked whether or not
 * the reading won. `merge_event` works on its arguments alone, so the reading side uses it as well
 * to predict results; `flush` takes a predicted text only when the prediction equals the event.
 */
#include "core/ingest/ingest_store.hpp"
#include "core/ingest/ingest.hpp"

#include "core/pricing/price_book.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vantle {
namespace ingest {
namespace {

constexpr std::string_view kSelectEvent = "SELECT data,nano FROM events WHERE id=?1";
// A conflict on `id` replaces every other column, so the row always matches the event in `data`.
constexpr std::string_view kUpsertEvent =
    "INSERT INTO events(id,session_id,timestamp,model,scope,data,nano) "
    "VALUES(?1,?2,?3,?4,?5,?6,?7) ON CONFLICT(id) DO UPDATE SET "
    "session_id=excluded.session_id,timestamp=excluded.timestamp,model=excluded.model,"
    "scope=excluded.scope,data=excluded.data,nano=excluded.nano";
constexpr std::string_view kInsertOrigin =
    "INSERT OR IGNORE INTO origins(event_id,path,source_id) VALUES(?1,?2,?3)";

constexpr std::string_view kModelCorrected =
    "Model metadata was corrected; estimate now uses the identified model's rate";
constexpr std::string_view kUnreadableEvent =
    "A stored event could not be read; it was replaced by this line's record.";
constexpr std::string_view kUnreadableSession =
    "A stored session could not be read; it was replaced by this file's reading.";

// Whether a failure lies in a stored document rather than in the database.
bool is_unreadable(const Error& error) { return error.kind() == ErrorKind::json; }

// A final response beats anything that is not final, whatever the times: a stored final of 10:00
// stands against a snapshot of 10:05. Between two finals, or two that are not, the later wins, and
// a tie goes to the new reading.
bool new_reading_wins(const Event& reading, const Event& stored) {
  const bool reading_final = event_kind_named(reading.kind) == EventKind::response_final;
  const bool stored_final = event_kind_named(stored.kind) == EventKind::response_final;
  if (stored_final && !reading_final) return false;
  return (reading_final && !stored_final) || reading.timestamp >= stored.timestamp;
}

bool lists(const Usage& usage, std::string_view category) {
  return std::find(usage.unknown_fields.begin(), usage.unknown_fields.end(), category) !=
         usage.unknown_fields.end();
}

// Fills the categories the reading does not know from the stored event and recomputes `total`.
void merge_categories(Event& reading, const Event& stored) {
  struct Category {
    std::string_view name;
    std::uint64_t Usage::*count;
  };
  static constexpr Category kCategories[] = {
      {"input", &Usage::input},           {"output", &Usage::output},
      {"cache_read", &Usage::cache_read}, {"cache_write", &Usage::cache_write},
      {"reasoning", &Usage::reasoning},
  };
  const bool both_snapshots = event_kind_named(reading.kind) == EventKind::response_snapshot &&
                              event_kind_named(stored.kind) == EventKind::response_snapshot;
  Usage& usage = reading.usage;
  for (const Category& category : kCategories) {
    const bool stored_lists = lists(stored.usage, category.name);
    // Only a gap is filled here: the reading does not know the count and the stored event does.
    // When neither knows it, the category stays listed as unknown.
    if (lists(usage, category.name) && !stored_lists) {
      usage.*category.count = stored.usage.*category.count;
      std::erase(usage.unknown_fields, category.name);
    } else if (both_snapshots && !stored_lists) {
      // Both counts are known and both events are snapshots, so the larger one stands: 80 read
      // against 120 stored gives 120. When either is not a snapshot, the reading's own count
      // stays.
      usage.*category.count = std::max(usage.*category.count, stored.usage.*category.count);
    }
  }
  // Reasoning is left out of the sum. Input 100, output 50, cache read 30, cache write 20 and
  // reasoning 10 give a total of 200.
  usage.total = model::add_counts(
      model::add_counts(model::add_counts(usage.input, usage.output), usage.cache_read),
      usage.cache_write);
}

}  // namespace

// Turns `reading` into the merged event and returns whether it should replace the stored one. The
// reading is changed even when the answer is false, so the caller must then discard it.
bool merge_event(Event& reading, const Event& stored, bool reading_child, bool stored_child) {
  bool wins = new_reading_wins(reading, stored);
  // An event found in both a parent and a child session belongs to the parent. Here the parent's
  // record is the stored one, so the reading takes over its session, even if the reading wins on
  // content.
  if (reading_child && !stored_child) {
    reading.session_id = stored.session_id;
  } else if (stored_child && !reading_child) {
    // The reading comes from the parent. If the stored content is the better one it is kept, but
    // under the parent's session id, which is moved out before the assignment overwrites it.
    // Either way the row changes, so the result counts as a win.
    if (!wins) {
      std::string own_session = std::move(reading.session_id);
      reading = stored;
      reading.session_id = std::move(own_session);
    }
    wins = true;
  }

  // After the stored content was copied above the models are equal, so no warning arises. A
  // different model drops the pricing version, which belonged to the old model's price; otherwise
  // the stored version is carried on.
  if (reading.model != stored.model) {
    reading.warnings.emplace_back(kModelCorrected);
    reading.pricing_version.reset();
  } else {
    reading.pricing_version = stored.pricing_version;
  }
  // The time of the first ingestion survives later readings.
  reading.ingested_at = stored.ingested_at;
  merge_categories(reading, stored);
  return wins;
}

SessionMeta merged_session(const SessionMeta& reading, const SessionMeta& stored) {
  SessionMeta merged = reading;
  // An empty time means unknown and would sort before every real one, so it is tested for apart
  // from the comparison. The earliest known start wins.
  if (!stored.first_at.empty() && (merged.first_at.empty() || stored.first_at < merged.first_at)) {
    merged.first_at = stored.first_at;
  }
  // `completed` belongs to the latest activity and moves together with `last_at`. With equal times
  // the reading's own values stay.
  if (stored.last_at > merged.last_at) {
    merged.last_at = stored.last_at;
    merged.completed = stored.completed;
  }
  // Stored values only fill gaps here; a project path or parent in the new reading takes
  // precedence.
  if (merged.project_path.empty()) merged.project_path = stored.project_path;
  if (!merged.parent_id) merged.parent_id = stored.parent_id;
  return merged;
}

// Empties the list as it hands it over, so each notice is given out once.
std::vector<std::string> Store::take_unreadable() { return std::exchange(unreadable_, {}); }

// Looks first among the events this store holds, which may be newer than the table. Null means
// there is nothing to merge with. The pointer leads into `events_`, which `flush` clears.
Result<const Event*> Store::stored_event(const std::string& id) {
  if (auto known = events_.find(id); known != events_.end()) return &known->second.event;
  Result<sql::CachedStatement> select = engine_.db().cached(kSelectEvent);
  if (!select) return std::move(select).error();
  (*select)->bind(1, id);
  Result<bool> row = (*select)->step();
  if (!row) return std::move(row).error();
  if (!*row) return nullptr;
  Result<Event> stored = read_event((*select)->text(0));
  // An unreadable event is treated as absent, so the new reading replaces it, and a notice is left
  // for the caller.
  if (!stored) {
    unreadable_.emplace_back(kUnreadableEvent);
    return nullptr;
  }
  // Kept so that further readings of the id need no query. It is not dirty, so `flush` will not
  // write it unless `save_event` changes it.
  auto placed = events_.insert_or_assign(id, Known{std::move(stored).value(), false}).first;
  return &placed->second.event;
}

Status Store::write_event(const Event& event, std::string_view text) {
  // Declared outside the block because the statement is bound to these bytes without a copy and
  // runs after the block ends.
  std::string written;
  if (text.empty()) {
    written = to_text(event);
    text = written;
  }
  // Bound without copies; the statement is reset, and lets go of them, before they end.
  Result<sql::CachedStatement> upsert = engine_.db().cached(kUpsertEvent);
  if (!upsert) return std::move(upsert).error();
  (*upsert)
      ->bind_static(1, event.id)
      .bind_static(2, event.session_id)
      .bind_static(3, event.timestamp)
      .bind_static(4, event.model)
      .bind_static(5, event.scope)
      .bind_static(6, text)
      .bind(7, event.usage.nano);
  return (*upsert)->run();
}

Status Store::save_event(Event event) {
  if (!defer_) return write_event(event);
  auto [known, added] = events_.try_emplace(event.id);
  // The flag is tested rather than `added`, because `stored_event` may already have placed an
  // entry that awaits no write. An id enters the order once, so three winning readings of one
  // event end in a single write of the last state.
  if (!known->second.dirty) {
    known->second.dirty = true;
    event_order_.push_back(event.id);
  }
  known->second.event = std::move(event);
  return {};
}

std::string_view Store::prepared_text(const Event& event) const {
  if (!prepared_) return {};
  // An empty result tells `write_event` to build the text itself, so a missing or wrong prediction
  // costs time but does not change what is stored.
  auto prepared = prepared_->find(event.id);
  if (prepared == prepared_->end()) return {};
  const Event& predicted = prepared->second.event;
  // Equal events have equal texts, but for the sign of a zero cost.
  if (!(predicted == event) ||
      std::signbit(predicted.usage.cost) != std::signbit(event.usage.cost)) {
    return {};
  }
  return prepared->second.text;
}

Status Store::write_origin(const Origin& origin) {
  Result<sql::CachedStatement> insert = engine_.db().cached(kInsertOrigin);
  if (!insert) return std::move(insert).error();
  (*insert)
      ->bind_static(1, origin.event_id)
      .bind_static(2, origin.path)
      .bind_static(3, origin.source_id);
  return (*insert)->run();
}

Status Store::link_origin(Origin origin) {
  if (!defer_) return write_origin(origin);
  auto [placed, added] = origins_.insert(std::move(origin));
  // The list points into the set, so an origin is held once and a repeated one adds nothing.
  // `flush` empties the list before the set it points into.
  if (added) origin_order_.push_back(&*placed);
  return {};
}

bool subagent_session_id(std::string_view session_id) {
  return session_id.find("/agent:") != std::string_view::npos;
}

Result<bool> Store::is_child(const std::string& session_id) {
  if (subagent_session_id(session_id)) return true;
  // A session held here may have gained a parent that the table does not show yet, so it is asked
  // before the remembered answers and the table.
  if (auto deferred = sessions_.find(session_id); deferred != sessions_.end()) {
    return deferred->second.parent_id.has_value();
  }
  if (auto known = stored_children_.find(session_id); known != stored_children_.end()) {
    return known->second;
  }
  Result<std::optional<Json>> document = engine_.get(Table::sessions, session_id);
  // A session document that does not read counts as having no parent; only a failure of the
  // database itself is passed on.
  if (!document && !is_unreadable(document.error())) return std::move(document).error();
  bool child = false;
  if (document && document->has_value()) {
    const Json& value = **document;
    auto parent = value.is_object() ? value.find("parent_id") : value.end();
    child = value.is_object() && parent != value.end() && parent->is_string();
  }
  // Only a deferring store lives long enough to reuse the answer, and it never writes sessions
  // before `flush`.
  if (defer_) stored_children_.emplace(session_id, child);
  return child;
}

// Changes `event` as it merges and prices it, and moves from it when the reading wins, so the
// caller cannot use it afterwards.
Status Store::insert_event(Event& event, std::string_view source_id, std::string_view path) {
  Result<const Event*> found = stored_event(event.id);
  if (!found) return std::move(found).error();
  bool wins = true;
  if (*found) {
    const Event& stored = **found;
    Result<bool> reading_child = is_child(event.session_id);
    if (!reading_child) return std::move(reading_child).error();
    Result<bool> stored_child = is_child(stored.session_id);
    if (!stored_child) return std::move(stored_child).error();
    wins = merge_event(event, stored, *reading_child, *stored_child);
  }
  // Built here because the event, and its id with it, may be moved away below.
  Origin origin{event.id, std::string(path), std::string(source_id)};
  if (wins) {
    // Pricing follows the merge, which may have changed the model, the counts and the pricing
    // version the price depends on.
    if (Status priced = pricing::apply_price(engine_, event); !priced) return priced;
    if (Status saved = save_event(std::move(event)); !saved) return saved;
  }
  // Reached for a losing reading too: the file did report the event, even though its content was
  // not taken.
  return link_origin(std::move(origin));
}

Result<std::optional<SessionMeta>> Store::stored_session(const std::string& id) {
  Result<std::optional<Json>> document = engine_.get(Table::sessions, id);
  if (!document) {
    if (!is_unreadable(document.error())) return std::move(document).error();
    unreadable_.emplace_back(kUnreadableSession);
    return std::optional<SessionMeta>();
  }
  if (!document->has_value()) return std::optional<SessionMeta>();
  Result<SessionMeta> stored = read_session(**document);
  if (!stored) {
    // Valid JSON that is not a valid session is handled like unreadable JSON: a notice is left and
    // the new reading takes its place.
    unreadable_.emplace_back(kUnreadableSession);
    return std::optional<SessionMeta>();
  }
  return std::optional<SessionMeta>(std::move(stored).value());
}

Status Store::merge_session(const SessionMeta& session) {
  // A session this store already holds merges in place.
  if (auto deferred = sessions_.find(session.id); deferred != sessions_.end()) {
    // The new reading goes first, as its fields take precedence in `merged_session`; the result
    // then serves as the stored side for the next one.
    deferred->second = merged_session(session, deferred->second);
    return {};
  }
  Result<std::optional<SessionMeta>> stored = stored_session(session.id);
  if (!stored) return std::move(stored).error();
  SessionMeta merged = stored->has_value() ? merged_session(session, **stored) : session;
  if (!defer_) return engine_.put(Table::sessions, session.id, to_value(merged));
  auto [placed, added] = sessions_.insert_or_assign(session.id, std::move(merged));
  // Only the first appearance sets the place in the writing order; later merges change the entry
  // in the map and not the list.
  if (added) session_order_.push_back(session.id);
  return {};
}

Status Store::put_limit(const std::string& id, Json record) {
  if (!defer_) return engine_.put(Table::limits, id, record);
  // Limit records are not merged: the last one under an id replaces the earlier, but keeps its
  // place in the order.
  auto [placed, added] = limits_.insert_or_assign(id, std::move(record));
  if (added) limit_order_.push_back(id);
  return {};
}

// Writes events, origins, sessions and limits in that order, each in order of first appearance. A
// failure returns at once and leaves the rows already written for the caller's transaction to
// undo.
Status Store::flush() {
  for (const std::string& id : event_order_) {
    // The lookup cannot miss: `save_event` adds an id to the order only together with its entry,
    // and entries are removed only at the end of this method.
    Known& known = events_.find(id)->second;
    if (Status status = write_event(known.event, prepared_text(known.event)); !status) {
      return status;
    }
    known.dirty = false;
  }
  event_order_.clear();
  for (const Origin* origin : origin_order_) {
    if (Status status = write_origin(*origin); !status) return status;
  }
  origin_order_.clear();
  for (const std::string& id : session_order_) {
    if (Status status = engine_.put(Table::sessions, id, to_value(sessions_.find(id)->second));
        !status) {
      return status;
    }
  }
  session_order_.clear();
  for (const std::string& id : limit_order_) {
    if (Status status = engine_.put(Table::limits, id, limits_.find(id)->second); !status) {
      return status;
    }
  }
  limit_order_.clear();
  // What the store remembers is in the tables now.
  events_.clear();
  origins_.clear();
  sessions_.clear();
  limits_.clear();
  // The answers came from the session table as it was before this method wrote to it, so they may
  // be out of date now.
  stored_children_.clear();
  return {};
}

// The entry points for single calls: each call stores at once.

Status insert_event(Engine& engine, Event event, std::string_view source_id,
                    std::string_view path) {
  Store store(engine, Store::Writes::at_once);
  return store.insert_event(event, source_id, path);
}

Status merge_session(Engine& engine, const SessionMeta& session) {
  Store store(engine, Store::Writes::at_once);
  return store.merge_session(session);
}

}  // namespace ingest

}  // namespace vantle
