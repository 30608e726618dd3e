// An index filled row by row for the view, project and budget tests.
#pragma once

#include <date/date.h>
#include <gtest/gtest.h>

#include <chrono>
#include <span>
#include <string>
#include <vector>

#include "core/store/engine.hpp"
#include "core/views/view.hpp"
#include "tests/core/temp_folder.hpp"

namespace vantle::testing_support {

// The stored time form, `seconds` before now (negative: after now).
inline std::string seconds_ago(double seconds) {
  const auto at = std::chrono::system_clock::now() -
                  std::chrono::duration_cast<std::chrono::system_clock::duration>(
                      std::chrono::duration<double>(seconds));
  // Flooring to whole milliseconds makes %T print exactly three decimals, as in 10:00:05.250Z. The
  // fixed width lets text order match time order.
  return date::format("%FT%TZ", std::chrono::floor<std::chrono::milliseconds>(at));
}

// All tokens count as input, so input and total agree. A test changes what else it needs, such as
// kind or request_id, on the returned event.
inline Event make_event(std::string id, std::string session_id, std::string timestamp,
                        std::uint64_t tokens, std::string scope = "session-own",
                        std::string model = "claude-sonnet-4-6") {
  Event event;
  event.id = std::move(id);
  event.session_id = std::move(session_id);
  event.timestamp = std::move(timestamp);
  event.model = std::move(model);
  event.usage.input = tokens;
  event.usage.total = tokens;
  event.usage.events = 1;
  event.scope = std::move(scope);
  event.kind = "response";
  // Reads event.session_id because the parameter has been moved from. The path lies under /logs/a
  // whatever source the event is later stored for.
  event.source_path = "/logs/a/" + event.session_id + ".jsonl";
  event.parser_version = "vantle/1.0";
  event.ingested_at = "2026-01-01T00:00:00.000Z";
  return event;
}

// The default last_at is computed at each call, so it means one hour before that call.
inline SessionMeta make_session(std::string id, std::string project_path = "/work/api",
                                std::string last_at = seconds_ago(3600)) {
  SessionMeta session;
  session.id = id;
  session.provider = "claude";
  session.raw_id = "raw-" + id + "-0123456789";
  session.project_path = std::move(project_path);
  // Copied before last_at is moved on the next line; swapping the two would read a moved-from
  // string.
  session.first_at = last_at;
  session.last_at = std::move(last_at);
  session.source_path = "/logs/a/" + id + ".jsonl";
  return session;
}

// The helpers write through the connection of the engine under test, so its kept views have to
// take those writes in. An ASSERT inside a helper returns only from that helper; the calling test
// goes on, marked as failed.
class Index {
 public:
  Index() : path_(folder_.file("index.sqlite")), engine_(open(path_)) {}

  // Static, so that a test can open a second engine on the same file or on a copy of it.
  static Engine open(const std::string& path) {
    Result<Engine> engine = Engine::isolated(path);
    EXPECT_TRUE(engine.ok()) << engine.error().full_text();
    return std::move(engine).value();
  }

  Engine& engine() { return engine_; }
  const std::string& path() const { return path_; }

  // Binds texts to ?1, ?2 and so on in order, then number to the next place: after the six texts
  // of event, nano lands on ?7.
  void run(const std::string& sql, const std::vector<std::string>& texts = {},
           std::optional<std::int64_t> number = std::nullopt) {
    Result<sql::Statement> statement = engine_.db().prepare(sql);
    ASSERT_TRUE(statement.ok()) << statement.error().full_text();
    int index = 1;
    for (const std::string& text : texts) statement->bind(index++, text);
    if (number) statement->bind(index, *number);
    Status done = statement->run();
    ASSERT_TRUE(done.ok()) << done.error().full_text();
  }

  void put(Table table, const std::string& id, const Json& value) {
    Status stored = engine_.put(table, id, value);
    ASSERT_TRUE(stored.ok()) << stored.error().full_text();
  }

  void source(const std::string& id, const Json& label, const std::string& path,
              bool enabled = true) {
    put(Table::sources, id,
        Json{{"id", id},
             {"label", label},
             {"path", path},
             {"enabled", enabled},
             {"provider", "claude"}});
  }

  void session(const SessionMeta& session) { put(Table::sessions, session.id, to_value(session)); }

  // Stores the event (replacing one with its id) with an origin in `source_id`.
  void event(const Event& event, const std::string& source_id = "a", std::int64_t nano = 0) {
    // A conflict updates the row in place, so a replaced event keeps its rowid, where INSERT OR
    // REPLACE would delete the row and add another. The nano column comes from the argument, not
    // from event.usage.nano.
    run("INSERT INTO events(id,session_id,timestamp,model,scope,data,nano) "
        "VALUES(?1,?2,?3,?4,?5,?6,?7) ON CONFLICT(id) DO UPDATE SET session_id=excluded.session_id,"
        "timestamp=excluded.timestamp,model=excluded.model,scope=excluded.scope,"
        "data=excluded.data,nano=excluded.nano",
        {event.id, event.session_id, event.timestamp, event.model, event.scope, to_text(event)},
        nano);
    // Origins from earlier calls stay, so storing an event again for another source does not take
    // it away from the first.
    run("INSERT OR IGNORE INTO origins(event_id,path,source_id) VALUES(?1,?2,?3)",
        {event.id, event.source_path, source_id});
  }

  // An indexed file of `source_id` whose parser state names `session_id`.
  void file(const std::string& path, const std::string& source_id, const std::string& session_id) {
    // For session s1 the state column holds {"session":{"id":"s1"}}.
    run("INSERT INTO files(path,source_id,offset,line,length,fingerprint,state) "
        "VALUES(?1,?2,0,0,0,'',?3)",
        {path, source_id, Json{{"session", {{"id", session_id}}}}.dump()});
  }

  void setting(const std::string& key, const Json& value) {
    // Changes one key and writes the whole record back, so settings stored earlier survive.
    Result<Json> settings = engine_.settings();
    ASSERT_TRUE(settings.ok());
    (*settings)[key] = value;
    put(Table::config, "settings", *settings);
  }

  View view(const Filter& filter = {}) {
    Result<View> view = views::view(engine_, filter);
    EXPECT_TRUE(view.ok()) << view.error().full_text();
    // EXPECT does not stop the function and there is no View to return, so a failed read ends the
    // program here.
    if (!view) std::abort();
    return std::move(view).value();
  }

 private:
  // Members are built top to bottom and destroyed in reverse: the folder must exist before the
  // engine opens its file, and the engine must be gone before the folder is removed.
  TempFolder folder_;
  std::string path_;
  Engine engine_;
};

inline std::vector<std::string> row_ids(const View& view) {
  std::vector<std::string> ids;
  for (const Json& row : view.rows) ids.push_back(row["id"].get<std::string>());
  return ids;
}

inline std::vector<std::string> event_ids(const analytics::EventRefs& events) {
  std::vector<std::string> ids;
  for (const Event* event : events) ids.push_back(event->id);
  return ids;
}

// The result refers into view.rows, so the view must outlive it.
inline const Json& row_of(const View& view, const std::string& id) {
  for (const Json& row : view.rows) {
    if (row["id"] == id) return row;
  }
  // Static, so that the reference returned after a miss stays valid; the test is marked as failed
  // and runs on with a null value.
  static const Json kMissing;
  ADD_FAILURE() << "no row " << id;
  return kMissing;
}

// The whole events of the rows, read from the index.
inline std::vector<Event> stored_events(Engine& engine, std::span<const std::int64_t> rowids) {
  Result<std::vector<Event>> events = views::stored_events(engine, rowids);
  EXPECT_TRUE(events.ok()) << events.error().full_text();
  return events ? std::move(events).value() : std::vector<Event>();
}

// The whole events of a view's rows, and of every enabled source.
inline std::vector<Event> row_events(Engine& engine, const View& view) {
  return stored_events(engine, view.row_rowids());
}
inline std::vector<Event> all_events(Engine& engine, const View& view) {
  return stored_events(engine, view.facts->rowids);
}

inline std::vector<std::string> event_ids(const std::vector<Event>& events) {
  std::vector<std::string> ids;
  for (const Event& event : events) ids.push_back(event.id);
  return ids;
}

// What a view holds in memory, except the current time: its rows, and by position the facts and
// times of the events of enabled sources, with the positions of the row events.
inline Json held_parts(const View& view) {
  // Index i stands for the same event in facts.rows and facts.instants. Sessions and models are
  // looked up as text, so two tables compare equal even if their internal keys differ. An event
  // without a readable time gets null.
  const views::FactTable& facts = *view.facts;
  Json table = Json::array();
  for (std::size_t i = 0; i < facts.rows.size(); ++i) {
    const views::EventFacts& event = facts.rows[i];
    table.push_back(Json{{"usage", to_value(event.usage.usage())},
                         {"nano", event.usage.usage().nano},
                         {"session", facts.sessions.text(event.session)},
                         {"model", facts.models.text(event.model)},
                         {"own", event.own},
                         {"carry_in", event.carry_in},
                         {"time", facts.instants[i] ? Json(calendar::utc_text(*facts.instants[i]))
                                                    : Json(nullptr)}});
  }
  Json sessions = Json::object();
  for (const auto& [id, record] : view.sessions()) sessions[id] = to_value(*record);
  Json rows = Json(view.rows);
  // The state of a row is dropped so that views built at different moments can still compare
  // equal.
  for (Json& row : rows) row.erase("state");
  return Json{{"rows", rows},
              {"row_positions", view.row_positions},
              {"facts", table},
              {"sessions", sessions},
              {"timezone", view.range.timezone}};
}

// Everything a view carries except the current time, with its events read from the index.
inline Json comparable(Engine& engine, const View& view) {
  // Unlike held_parts, this reads events from the index as it is now, so it suits a view just
  // taken; for a view held across a change, compare held_parts.
  Json events = Json::array();
  for (const Event& event : row_events(engine, view)) events.push_back(to_value(event));
  Json all = Json::array();
  for (const Event& event : all_events(engine, view)) {
    all.push_back(to_value(event));
    // Written explicitly, so that a difference in the stored nano shows up in the comparison.
    all.back()["nano"] = event.usage.nano;
  }
  Json parts = held_parts(view);
  parts["row_events"] = std::move(events);
  parts["all_events"] = std::move(all);
  return parts;
}

// The text under `key` of each element of `values`.
inline std::vector<std::string> texts_at(const Json& values, const char* key) {
  // A missing key or a value that is not text throws, which fails the test.
  std::vector<std::string> texts;
  for (const Json& value : values) texts.push_back(value.at(key).get<std::string>());
  return texts;
}
inline std::vector<std::string> ids_of(const Json& values) { return texts_at(values, "id"); }
inline std::vector<std::string> keys_of(const Json& values) { return texts_at(values, "key"); }

}  // namespace vantle::testing_support
