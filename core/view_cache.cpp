/*
 * Keeps decoded copies of the engine's tables in memory and joins them into derived data,
 * rereading only what changed. SQLite's update hook notes changed row ids per table; `current`
 * then looks for changes the hook missed, refreshes the dirty tables and, if one was dirty,
 * rebuilds the derived data. Rows that do not decode are kept with their error, which the rebuild
 * reports. `admission` and `admitted` store their answers per profile inside the derived data and
 * read it as it stands, so `current` has to succeed before they are called.
 */
#include "core/view_cache.hpp"

#include "core/engine.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <string_view>

namespace vantle::views {
namespace {

// Past this many changed rows one full read is cheaper than reading them one by one.
constexpr std::size_t kLargestPointRefresh = 4096;

// Timestamps are compared as text, not as parsed times. The id breaks ties, so the order does not
// depend on how the hash map happens to list the rows. The sort and the merge must both use this
// same order.
bool event_order(const StoredEvent* a, const StoredEvent* b) {
  const int by_time = a->timestamp().compare(b->timestamp());
  if (by_time != 0) return by_time < 0;
  return a->id() < b->id();
}

// One (event, source) pair of the event-sources join.
struct PairHash {
  std::size_t operator()(const std::pair<const StoredEvent*, std::string_view>& pair) const {
    return std::hash<const void*>{}(pair.first) * 31 + std::hash<std::string_view>{}(pair.second);
  }
};

std::string column_text(sql::Statement& statement, int column) {
  return std::string(statement.text(column));
}

// Decoders start at column 1 because `refresh_rows` reads the row id from column 0 itself. An
// event that does not decode is returned with its failure instead of stopping the read of the
// table.
std::shared_ptr<const StoredEvent> decode_event(sql::Statement& row) {
  auto stored = std::make_shared<StoredEvent>();
  const std::string id = column_text(row, 3);
  const std::string timestamp = column_text(row, 4);
  const std::string session_id = column_text(row, 5);
  Result<Event> event = read_event(row.text(1));
  if (event) {
    stored->event = std::move(event).value();
    // The `nano` column overrides whatever the JSON held, and the cost is derived from it:
    // 2500000000 becomes 2.5.
    stored->event.usage.nano = row.int64(2);
    stored->event.usage.cost = static_cast<double>(stored->event.usage.nano) / 1'000'000'000.0;
  } else {
    stored->failure = std::make_unique<Error>(std::move(event).error().context("event " + id));
  }
  // The column texts are stored only if decoding failed or the event disagrees with them, which
  // spares the other rows a second copy of three strings.
  if (!event || stored->event.id != id || stored->event.timestamp != timestamp ||
      stored->event.session_id != session_id) {
    stored->columns =
        std::make_unique<StoredEvent::Columns>(StoredEvent::Columns{id, timestamp, session_id});
  }
  return stored;
}

StoredSession decode_session(sql::Statement& row) {
  StoredSession stored;
  stored.row_id = column_text(row, 1);
  // Malformed JSON throws while a record of the wrong shape comes back as an error; both end up in
  // `failure`, so one bad session does not stop the others from being read.
  try {
    Result<SessionMeta> record = read_session(Json::parse(row.text(2)));
    if (record) {
      stored.record = std::move(record).value();
    } else {
      stored.failure = std::make_unique<Error>(std::move(record).error());
    }
  } catch (const Json::exception& error) {
    stored.failure = std::make_unique<Error>(Error::json(error.what()));
  }
  if (stored.failure) stored.failure->context("session " + stored.row_id);
  return stored;
}

StoredOrigin decode_origin(sql::Statement& row) {
  return StoredOrigin{column_text(row, 1), column_text(row, 2)};
}

StoredFile decode_file(sql::Statement& row) {
  StoredFile stored;
  // `json_extract` gives null where the state has no session id; the rebuild passes over such
  // files.
  if (!row.is_null(1)) stored.session_id = column_text(row, 1);
  stored.source_id = column_text(row, 2);
  return stored;
}

Result<std::int64_t> single_integer(sql::Database& db, const char* query) {
  Result<sql::CachedStatement> statement = db.cached(query);
  if (!statement) return std::move(statement).error();
  Result<bool> row = (*statement)->step();
  if (!row) return std::move(row).error();
  if (!*row) return Error::database("Query returned no rows");
  return (*statement)->int64(0);
}

// Reads a keyed table into `rows`: every row, or only the changed rows, after which the row
// count must agree (a row replaced on a key conflict is deleted without notice).
template <class Row, class Decode>
Status refresh_rows(sql::Database& db, std::unordered_map<std::int64_t, Row>& rows,
                    const char* select_all, const char* select_one, const char* count,
                    const std::unordered_set<std::int64_t>* changed, Decode decode,
                    std::vector<std::int64_t>* touched) {
  // A null `changed` asks for a full read. Otherwise each id is looked up again: a row still there
  // is decoded anew and one that is gone is erased, so inserts, updates and deletes need no
  // telling apart.
  if (changed != nullptr) {
    Result<sql::CachedStatement> one = db.cached(select_one);
    if (!one) return std::move(one).error();
    for (std::int64_t rowid : *changed) {
      (*one)->reset();
      (*one)->bind(1, rowid);
      Result<bool> found = (*one)->step();
      if (!found) return std::move(found).error();
      if (touched) touched->push_back(rowid);
      if (*found) {
        rows.insert_or_assign(rowid, decode(**one));
      } else {
        rows.erase(rowid);
      }
    }
    Result<std::int64_t> stored = single_integer(db, count);
    if (!stored) return std::move(stored).error();
    // If new row 11 replaces row 3 on a key conflict, only 11 is reported: ten cached rows become
    // eleven while the table still counts ten. The mismatch falls through to the full read, which
    // drops row 3.
    if (static_cast<std::size_t>(*stored) == rows.size()) return {};
  }
  Result<sql::CachedStatement> all = db.cached(select_all);
  if (!all) return std::move(all).error();
  // Reading into a separate map keeps `rows` unchanged by this pass if a step fails midway.
  std::unordered_map<std::int64_t, Row> fresh;
  while (true) {
    Result<bool> row = (*all)->step();
    if (!row) return std::move(row).error();
    if (!*row) break;
    fresh.emplace((*all)->int64(0), decode(**all));
  }
  rows = std::move(fresh);
  // An empty list tells `refresh_events` that everything was read, even when it asked for single
  // rows.
  if (touched) touched->clear();
  return {};
}

}  // namespace

void CacheDeleter::operator()(Cache* cache) const { delete cache; }

std::unique_ptr<Cache, CacheDeleter> Cache::watching(sql::Database& db) {
  std::unique_ptr<Cache, CacheDeleter> cache(new Cache());
  // A connection has one update hook, so this call displaces an earlier one. The hook holds the
  // cache's bare address, so the cache must stay alive while the connection can still report
  // changes.
  sqlite3_update_hook(
      db.handle(),
      [](void* self, int, const char* database, const char* table, sqlite3_int64 rowid) {
        // Changes in temporary or attached databases match no watched table under the empty name,
        // but they still have to be tallied because SQLite's change total includes them.
        if (std::string_view(database) != "main") {
          static_cast<Cache*>(self)->note_change({}, rowid);
          return;
        }
        static_cast<Cache*>(self)->note_change(table, rowid);
      },
      cache.get());
  return cache;
}

void Cache::note_change(std::string_view table, std::int64_t rowid) {
  // Counted before the table is looked up, since the total it is later compared with covers
  // unwatched tables as well.
  ++hooked_changes_;
  static constexpr std::pair<std::string_view, TableId> kWatched[] = {
      {"events", kEvents},          {"origins", kOrigins}, {"files", kFiles},
      {"sessions", kSessions},      {"sources", kSources}, {"projects", kProjects},
      {"annotations", kAnnotations}};
  for (const auto& [name, id] : kWatched) {
    if (name != table) continue;
    Dirty& dirty = dirty_[id];
    // With a full read already due, single row ids add nothing.
    if (dirty.all) return;
    dirty.rowids.insert(rowid);
    // The set holds a row once however often it changes, so it takes 4097 different rows to switch
    // to a full read.
    if (dirty.rowids.size() > kLargestPointRefresh) {
      dirty.all = true;
      dirty.rowids.clear();
    }
    return;
  }
}

// Only marks the tables; the decoded rows stay in place until the next `current` reads them again.
void Cache::touch() {
  for (Dirty& dirty : dirty_) {
    dirty.all = true;
    dirty.rowids.clear();
  }
}

Status Cache::check_outside_changes(sql::Database& db) {
  Result<std::int64_t> version = single_integer(db, "PRAGMA data_version");
  if (!version) return std::move(version).error();
  const std::int64_t total = sqlite3_total_changes64(db.handle());
  // Commits of other connections, or changed rows the hook did not see (a table emptied at
  // once): everything is read again.
  if (*version != data_version_ || total - seen_total_changes_ != hooked_changes_) touch();
  data_version_ = *version;
  // Restarting the tally at 0 makes the next comparison cover only what follows. From a seen total
  // of 100, three hooked changes give 103 - 100 = 3 and agree; emptying a table of 50 rows at once
  // gives 50 against 0 and marks everything.
  seen_total_changes_ = total;
  hooked_changes_ = 0;
  return {};
}

Status Cache::refresh_events(sql::Database& db, Dirty& dirty) {
  // The derived data gives up its own share first; otherwise the use count below would be above
  // one after each successful rebuild and force a copy even with no view alive. Its event list
  // goes too, as it points into rows about to be replaced.
  derived_.store.reset();
  derived_.all_events.clear();
  // A view still holds the store: change a copy of it.
  if (tables_.events.use_count() > 1)
    tables_.events = std::make_shared<EventStore>(*tables_.events);
  // A copied store shares the decoded events through their shared pointers, so the bare pointers
  // in `ordered` are valid in both stores and unchanged events are not decoded again.
  EventStore& store = *tables_.events;

  // The old addresses must be gathered before the read, because afterwards the map holds the new
  // objects under the same row ids.
  std::unordered_set<const StoredEvent*> replaced;
  for (std::int64_t rowid : dirty.rowids) {
    if (auto it = store.rows.find(rowid); it != store.rows.end()) replaced.insert(it->second.get());
  }
  // The replaced rows stay alive until the order no longer names them.
  std::vector<std::shared_ptr<const StoredEvent>> keep;
  for (std::int64_t rowid : dirty.rowids) {
    if (auto it = store.rows.find(rowid); it != store.rows.end()) keep.push_back(it->second);
  }

  std::vector<std::int64_t> touched;
  Status read = refresh_rows(
      db, store.rows, "SELECT rowid,data,nano,id,timestamp,session_id FROM events",
      "SELECT rowid,data,nano,id,timestamp,session_id FROM events WHERE rowid=?1",
      "SELECT count(*) FROM events", dirty.all ? nullptr : &dirty.rowids, decode_event, &touched);
  if (!read) {
    // Some rows may have been swapped before the failure, and `keep` lets go of the old ones on
    // return, so the order could otherwise name freed events.
    store.ordered.clear();
    dirty.all = true;  // the rows are partly read; read them all next time
    return read;
  }
  // The second test catches a point refresh that turned into a full read on a count mismatch.
  // Every address in `ordered` is then out of date, not only the replaced ones.
  if (dirty.all || touched.empty()) {
    // A full read: sort everything.
    store.ordered.clear();
    store.ordered.reserve(store.rows.size());
    for (const auto& [rowid, row] : store.rows) store.ordered.push_back(row.get());
    std::sort(store.ordered.begin(), store.ordered.end(), event_order);
    return {};
  }
  // Only some rows changed: drop their old places and merge the new ones in.
  std::erase_if(store.ordered, [&](const StoredEvent* row) { return replaced.count(row) > 0; });
  std::vector<const StoredEvent*> added;
  // A touched id without a row was deleted: its old place is already gone and there is nothing to
  // add.
  for (std::int64_t rowid : touched) {
    if (auto it = store.rows.find(rowid); it != store.rows.end()) added.push_back(it->second.get());
  }
  std::sort(added.begin(), added.end(), event_order);
  // An offset is kept instead of an iterator because the insert may reallocate. With 1000 events
  // and two updated, 998 stay in order, the two are sorted on their own, and one merge restores
  // the whole without a full sort.
  const auto middle = static_cast<std::ptrdiff_t>(store.ordered.size());
  store.ordered.insert(store.ordered.end(), added.begin(), added.end());
  std::inplace_merge(store.ordered.begin(), store.ordered.begin() + middle, store.ordered.end(),
                     event_order);
  return {};
}

Status Cache::refresh_annotations(sql::Database& db) {
  Result<sql::CachedStatement> statement = db.cached("SELECT id,data FROM annotations");
  if (!statement) return std::move(statement).error();
  std::vector<analytics::AnnotationRow> rows;
  while (true) {
    Result<bool> row = (*statement)->step();
    if (!row) return std::move(row).error();
    if (!*row) break;
    rows.push_back({column_text(**statement, 0), column_text(**statement, 1)});
  }
  // The map is kept as a result that may hold an error; such an error does not fail this refresh
  // but is reported by `rebuild_derived`.
  tables_.annotations = analytics::annotation_map(rows);
  return {};
}

Status Cache::refresh(Engine& engine, TableId table) {
  Dirty& dirty = dirty_[table];
  // A clean table returns before the stale mark is set, so when nothing changed `current` hands
  // back the existing derived data.
  if (!dirty.all && dirty.rowids.empty()) return {};
  derived_stale_ = true;
  sql::Database& db = engine.db();
  const std::unordered_set<std::int64_t>* changed = dirty.all ? nullptr : &dirty.rowids;
  Status status;
  switch (table) {
    case kEvents:
      status = refresh_events(db, dirty);
      break;
    case kOrigins:
      status = refresh_rows(db, tables_.origins, "SELECT rowid,event_id,source_id FROM origins",
                            "SELECT rowid,event_id,source_id FROM origins WHERE rowid=?1",
                            "SELECT count(*) FROM origins", changed, decode_origin, nullptr);
      break;
    case kFiles:
      status = refresh_rows(
          db, tables_.files, "SELECT rowid,json_extract(state,'$.session.id'),source_id FROM files",
          "SELECT rowid,json_extract(state,'$.session.id'),source_id FROM files WHERE rowid=?1",
          "SELECT count(*) FROM files", changed, decode_file, nullptr);
      break;
    case kSessions:
      status = refresh_rows(db, tables_.sessions, "SELECT rowid,id,data FROM sessions",
                            "SELECT rowid,id,data FROM sessions WHERE rowid=?1",
                            "SELECT count(*) FROM sessions", changed, decode_session, nullptr);
      break;
    case kSources:
      // Sources and projects are listed anew in full whichever rows changed. As with annotations,
      // a failed list leaves `status` alone and surfaces in the rebuild.
      tables_.sources = engine.list(Table::sources);
      break;
    case kProjects:
      tables_.projects = engine.list(Table::projects);
      break;
    case kAnnotations:
      status = refresh_annotations(db);
      break;
    case kTableCount:
      break;
  }
  if (!status) {
    // After a partial read the row ids no longer tell which rows are out of date, so the next
    // attempt reads the whole table.
    dirty.all = true;
    dirty.rowids.clear();
    return status;
  }
  dirty.all = false;
  // Emptied only after the read, since `changed` points into this very set.
  dirty.rowids.clear();
  return {};
}

Result<const Derived*> Cache::current(Engine& engine) {
  if (Status status = check_outside_changes(engine.db()); !status) {
    return std::move(status).error();
  }
  // All the tables are brought up to date before the rebuild because it joins them with one
  // another. Tables already refreshed when a later one fails are clean on the next call, so the
  // stale mark has to survive the failure to keep the rebuild due.
  for (int table = 0; table < kTableCount; ++table) {
    if (Status status = refresh(engine, static_cast<TableId>(table)); !status) {
      derived_stale_ = true;
      return std::move(status).error();
    }
  }
  if (derived_stale_) rebuild_derived();
  derived_stale_ = false;
  // A failure found by the rebuild is kept as well: until something changes, later calls return it
  // without rebuilding.
  if (derived_.failure) return *derived_.failure;
  // The pointer leads to the cache's own member, whose contents a later `current` may replace.
  return &derived_;
}

void Cache::rebuild_derived() {
  // Starting from an empty value also discards the stored admissions and positions, which were
  // computed from the old rows. An early return below leaves the rest empty, and `current` then
  // reports the failure instead of handing it out.
  derived_ = Derived();
  if (!tables_.sources) {
    derived_.failure = tables_.sources.error();
    return;
  }
  const std::vector<Json>& sources = *tables_.sources;
  derived_.enabled_sources = analytics::enabled_source_ids(sources);
  derived_.source_labels = analytics::source_labels(sources);

  const EventStore& store = *tables_.events;
  // Sharing the store keeps the events behind `all_events` alive; anyone else who holds a share
  // makes `refresh_events` work on a copy.
  derived_.store = tables_.events;
  for (const StoredEvent* row : store.ordered) {
    // An unreadable event fails the whole rebuild even if its sources are disabled. The earliest
    // one in event order is the one reported.
    if (row->failure) {
      derived_.failure = *row->failure;
      return;
    }
  }

  // Sessions by record id, read in the order of their row ids.
  std::vector<const StoredSession*> sessions;
  for (const auto& [rowid, stored] : tables_.sessions) sessions.push_back(&stored);
  // The hash map has no fixed order; sorting makes both the failure reported first and the winner
  // among equal record ids predictable.
  std::sort(sessions.begin(), sessions.end(),
            [](const StoredSession* a, const StoredSession* b) { return a->row_id < b->row_id; });
  auto session_map = std::make_shared<analytics::SessionMap>();
  for (const StoredSession* stored : sessions) {
    if (stored->failure) {
      derived_.failure = *stored->failure;
      return;
    }
    // The key is the id inside the record, not the row's id column. If rows "a" and "b" both carry
    // the record id "x", the record of "b" stays.
    session_map->insert_or_assign(stored->record->id, *stored->record);
  }
  for (const auto& [id, record] : *session_map) derived_.session_ids.push_back(id);
  std::sort(derived_.session_ids.begin(), derived_.session_ids.end());
  // Going through the sorted ids leaves each list of children sorted too. A parent that has no
  // record of its own still gets an entry.
  for (const std::string& id : derived_.session_ids) {
    const SessionMeta& record = session_map->find(id)->second;
    if (record.parent_id) derived_.children[*record.parent_id].push_back(id);
  }
  derived_.sessions = std::move(session_map);

  // The rebuild takes nothing else from annotations or projects, but an unreadable table must
  // still fail the answer. The checks run in a fixed order, and the first failure is the one kept.
  if (!tables_.annotations) {
    derived_.failure = tables_.annotations.error();
    return;
  }
  if (!tables_.projects) {
    derived_.failure = tables_.projects.error();
    return;
  }

  // Events with an origin in an enabled source, and the sources each event was read from.
  std::unordered_map<std::string_view, const StoredEvent*> by_id;
  by_id.reserve(store.ordered.size());
  for (const StoredEvent* row : store.ordered) by_id.emplace(row->id(), row);
  std::unordered_set<const StoredEvent*> enabled_events;
  // The pairs hold bare event addresses and views of source ids, which is enough because neither
  // table changes during the rebuild.
  std::unordered_set<std::pair<const StoredEvent*, std::string_view>, PairHash> pairs;
  for (const auto& [rowid, origin] : tables_.origins) {
    const auto event = by_id.find(origin.event_id);
    // An origin whose event is not stored contributes nothing.
    if (event == by_id.end()) continue;
    if (derived_.enabled_sources.find(std::string_view(origin.source_id)) !=
        derived_.enabled_sources.end()) {
      enabled_events.insert(event->second);
    }
    // Origin rows are recorded for disabled sources too, unlike `enabled_events`, and repeats are
    // dropped: (e1, s1) twice and (e1, s2) once give two rows.
    if (pairs.emplace(event->second, origin.source_id).second) {
      derived_.origin_rows.push_back(
          {event->second->session_id(), origin.source_id, origin.event_id});
    }
  }
  // Walking the ordered list instead of the set gives `all_events` its (timestamp, id) order.
  for (const StoredEvent* row : store.ordered) {
    if (!enabled_events.count(row)) continue;
    derived_.all_events.push_back(&row->event);
    // An entry is added even when the time does not parse, so that position i means the same event
    // in both lists.
    derived_.instants.push_back(calendar::parse_time(row->event.timestamp));
    derived_.event_sessions.insert(row->event.session_id);
  }

  for (const auto& [rowid, file] : tables_.files) {
    if (!file.session_id) continue;
    const auto label = derived_.source_labels.find(std::string_view(file.source_id));
    if (label == derived_.source_labels.end()) continue;
    // This list gets one entry per file, so two files of one session and source repeat the pair. A
    // file whose source has no label was passed over above.
    derived_.file_sessions.emplace_back(*file.session_id, label->second);
    derived_.file_labels[*file.session_id].insert(label->second);
  }
}

const analytics::Admission& Cache::admission(const std::optional<std::string>& profile) {
  // An empty profile is treated like an absent one: both share a key and ask for no particular
  // profile.
  const std::string key = profile.value_or("");
  auto it = derived_.admissions.find(key);
  if (it == derived_.admissions.end()) {
    const std::optional<std::string> wanted =
        key.empty() ? std::nullopt : std::optional<std::string>(key);
    // Computed on first use and then kept for the profile; the returned reference lasts only until
    // the derived data is rebuilt.
    it = derived_.admissions
             .emplace(key, analytics::admit_origins(derived_.origin_rows, derived_.source_labels,
                                                    wanted))
             .first;
  }
  return it->second;
}

const std::vector<std::size_t>& Cache::admitted(const std::optional<std::string>& profile) {
  const std::string key = profile.value_or("");
  auto it = derived_.admitted.find(key);
  if (it != derived_.admitted.end()) return it->second;
  const analytics::IdSet& ids = admission(profile).event_ids;
  std::vector<std::size_t> positions;
  // Collects ascending positions into `all_events`, leaving out events without a readable time and
  // events not admitted. With five events, where 1 has no time and 3 is not admitted, the result
  // is 0, 2, 4. Users of these positions can therefore read `instants` there without testing for a
  // value.
  for (std::size_t i = 0; i < derived_.all_events.size(); ++i) {
    if (!derived_.instants[i]) continue;
    if (ids.find(std::string_view(derived_.all_events[i]->id)) == ids.end()) continue;
    positions.push_back(i);
  }
  return derived_.admitted.emplace(key, std::move(positions)).first->second;
}

}  // namespace vantle::views
