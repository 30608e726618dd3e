/*
 * Fills an in-memory index with demo::populate at a chosen clock reading and reads it back. Times
 * in the dataset are offsets from that reading and the rest is fixed, so exact times, ids and
 * costs can be expected. seeded_at opens an engine and fills it; the other helpers read it through
 * SQL or Engine::get, and the tests compare the records with formulas over day, slot and event
 * number. The snapshot test goes through api::dispatch and seeds at the current time, and the
 * reseed test fills one engine twice to see what survives.
 */
#include "core/api/demo.hpp"
#include "core/api/router.hpp"
#include "core/store/engine.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace vantle {
namespace {

using Clock = std::chrono::system_clock;
using std::chrono::minutes;
using std::chrono::seconds;

// 2026-03-10T12:00:00.123456789Z: a reading with a fraction finer than milliseconds.
Clock::time_point fixed_now() {
  // The cast turns nanoseconds into the clock's own tick, whose length the standard leaves to the
  // library; where the tick is coarser there is no implicit conversion and the line would not
  // compile without it.
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
      std::chrono::nanoseconds(1'773'144'000'123'456'789)));
}

// An empty in-memory demonstration index, seeded by the test at a clock reading of its choice.
Engine empty_demo_engine() {
  Result<sql::Database> connection = sql::Database::open(std::string(kDemoDatabase));
  // GoogleTest's ASSERT macros work only in functions that return void, so helpers with a result
  // report through EXPECT and carry on.
  EXPECT_TRUE(connection.ok());
  Result<Engine> engine = Engine::init(std::move(connection).value(), IndexKind::demo);
  EXPECT_TRUE(engine.ok()) << engine.error().full_text();
  return std::move(engine).value();
}

// populate takes the clock reading as an argument, so a test can seed several engines at the same
// moment or one engine at two.
Engine seeded_at(Clock::time_point now) {
  Engine engine = empty_demo_engine();
  Status seeded = demo::populate(engine, now);
  EXPECT_TRUE(seeded.ok()) << seeded.error().full_text();
  return engine;
}

// Returns the first column of the first row, so the query must yield a row, as SELECT COUNT(*)
// does even on an empty table. The statement has to be stepped before a column can be read.
std::int64_t count(Engine& engine, const std::string& query) {
  Result<sql::Statement> statement = engine.db().prepare(query);
  EXPECT_TRUE(statement.ok());
  Result<bool> row = statement->step();
  EXPECT_TRUE(row.ok() && *row);
  return statement->int64(0);
}

// Every row of a query, its columns joined by tabs.
std::vector<std::string> rows(Engine& engine, const std::string& query) {
  std::vector<std::string> out;
  Result<sql::Statement> statement = engine.db().prepare(query);
  EXPECT_TRUE(statement.ok()) << query;
  while (true) {
    Result<bool> row = statement->step();
    EXPECT_TRUE(row.ok());
    // A failed step and the end of the rows both leave the loop; without the first check an error
    // would repeat forever.
    if (!row.ok() || !*row) return out;
    std::string line;
    for (int column = 0; column < statement->column_count(); ++column) {
      // The tab follows each column, the last included, so expected texts end in a tab too.
      line += std::string(statement->text(column)) + "\t";
    }
    out.push_back(line);
  }
}

// A missing session is a test failure here, and the default record returned lets the caller's
// checks go on without reading an empty optional. The double star below opens first the Result,
// then the optional.
SessionMeta session(Engine& engine, const std::string& id) {
  Result<std::optional<Json>> stored = engine.get(Table::sessions, id);
  EXPECT_TRUE(stored.ok() && stored->has_value()) << id;
  if (!stored.ok() || !stored->has_value()) return {};
  Result<SessionMeta> record = read_session(**stored);
  EXPECT_TRUE(record.ok());
  return record.ok() ? *record : SessionMeta{};
}

// Unlike session(), a missing record is no failure and comes back as a null Json, which lets a
// test check that something is gone.
Json record(Engine& engine, Table table, const std::string& id) {
  Result<std::optional<Json>> stored = engine.get(table, id);
  EXPECT_TRUE(stored.ok());
  return stored.ok() && stored->has_value() ? **stored : Json();
}

// The session's events in time order, with their nano column.
std::vector<std::pair<Event, std::int64_t>> events_of(Engine& engine, const std::string& id) {
  std::vector<std::pair<Event, std::int64_t>> out;
  // Sorted by time, the position in the list is the event number k that the formulas use; id
  // settles ties so that the order stays fixed. The session id is bound as a parameter, not pasted
  // into the text.
  Result<sql::Statement> select =
      engine.db().prepare("SELECT data,nano FROM events WHERE session_id=?1 ORDER BY timestamp,id");
  EXPECT_TRUE(select.ok());
  select->bind(1, id);
  while (true) {
    Result<bool> row = select->step();
    EXPECT_TRUE(row.ok());
    if (!row.ok() || !*row) return out;
    Result<Event> event = read_event(select->text(0));
    EXPECT_TRUE(event.ok());
    if (event.ok()) out.emplace_back(*event, select->int64(1));
  }
}

// Expected times go through the same formatter as model code uses, so a comparison is about the
// instant and not about the way it is written.
std::string at(Clock::time_point time) { return model::time_text(time); }

// The tables that hold the dataset, each read whole in a fixed order.
const std::vector<std::string>& dataset_queries() {
  // SQL promises no row order without ORDER BY, and two equal indexes could then compare as
  // different. The list is static because it is returned by reference and must outlive the call.
  static const std::vector<std::string> queries = {
      "SELECT id,data FROM sources ORDER BY id",
      "SELECT id,data FROM projects ORDER BY id",
      "SELECT id,data FROM budgets ORDER BY id",
      "SELECT id,data FROM limits ORDER BY id",
      "SELECT id,data FROM sessions ORDER BY id",
      "SELECT id,data FROM annotations ORDER BY id",
      "SELECT id,session_id,timestamp,model,scope,data,nano FROM events ORDER BY id",
      "SELECT event_id,path,source_id FROM origins ORDER BY event_id,path,source_id",
      "SELECT id,session_id,data FROM markers ORDER BY id",
      "SELECT id,data FROM config ORDER BY id",
  };
  return queries;
}

// The 130 sessions are 30 days of 4 slots plus 10 agents. The 1,956 events are 4 x 18 = 72 on day
// 0, 1,834 on the later days by their length formula, and 10 x 5 = 50 from the agents. Changing
// any of these formulas changes the counts here.
TEST(DemoDataset, HoldsTheFixedNumberOfEveryRecord) {
  Engine engine = seeded_at(fixed_now());
  struct Expected {
    const char* table;
    std::int64_t rows;
  };
  for (const Expected& expected :
       {Expected{"projects", 5}, Expected{"sources", 2}, Expected{"budgets", 3},
        Expected{"limits", 1}, Expected{"sessions", 130}, Expected{"events", 1'956},
        Expected{"origins", 1'956}, Expected{"annotations", 130}, Expected{"markers", 1}}) {
    EXPECT_EQ(count(engine, std::string("SELECT COUNT(*) FROM ") + expected.table), expected.rows)
        << expected.table;
  }
  // The pattern wants a quote right after the colon, so it finds sessions whose parent_id is a
  // text and passes over a null.
  EXPECT_EQ(count(engine, "SELECT COUNT(*) FROM sessions WHERE data LIKE '%\"parent_id\":\"%'"),
            10);
  EXPECT_EQ(record(engine, Table::config, "demo_seeded"), Json(true));
  EXPECT_EQ(record(engine, Table::config, "indexed_at"),
            Json("2026-03-10T12:00:00.123456789+00:00"));
}

// The comparison includes timestamps, so a time taken from the system clock instead of the reading
// passed in, or a random id, would show up as a difference.
TEST(DemoDataset, SameClockReadingGivesTheSameIndex) {
  Engine first = seeded_at(fixed_now());
  Engine second = seeded_at(fixed_now());
  for (const std::string& query : dataset_queries()) {
    EXPECT_EQ(rows(first, query), rows(second, query)) << query;
  }
}

// These engines are created by Engine::demo one after the other, without a shared reading. The
// events query therefore leaves out timestamp and data, which hold times; nano stands in for the
// cost.
TEST(DemoDataset, DemoEnginesDifferOnlyInTimes) {
  Result<Engine> first = Engine::demo();
  Result<Engine> second = Engine::demo();
  ASSERT_TRUE(first.ok() && second.ok());
  // Ids, models, counts and costs do not depend on the clock.
  const std::string query = "SELECT id,session_id,model,scope,nano FROM events ORDER BY id";
  EXPECT_EQ(rows(*first, query), rows(*second, query));
  EXPECT_EQ(rows(*first, "SELECT id,data FROM annotations ORDER BY id"),
            rows(*second, "SELECT id,data FROM annotations ORDER BY id"));
  EXPECT_EQ(rows(*first, "SELECT id,data FROM projects ORDER BY id"),
            rows(*second, "SELECT id,data FROM projects ORDER BY id"));
}

// Drops the members that hold the moment a snapshot was taken.
void drop_snapshot_times(Json& value) {
  if (value.is_object()) {
    value.erase("as_of");
    value.erase("projected_at");
  }
  if (value.is_structured()) {
    for (Json& member : value) drop_snapshot_times(member);
  }
}

TEST(DemoDataset, SnapshotsDependOnlyOnTheClockReading) {
  // dispatch is given no clock reading, and some sessions are expected to be active, so the index
  // is seeded at the current time. Both engines share one reading; two calls to now() would make
  // their times differ.
  const Clock::time_point now = Clock::now();
  Engine first = seeded_at(now);
  Engine second = seeded_at(now);
  Result<Json> one = api::dispatch(first, "snapshot", Json::object());
  Result<Json> two = api::dispatch(second, "snapshot", Json::object());
  ASSERT_TRUE(one.ok()) << one.error().full_text();
  ASSERT_TRUE(two.ok()) << two.error().full_text();
  drop_snapshot_times(*one);
  drop_snapshot_times(*two);
  EXPECT_EQ(*one, *two);

  // The first day is live: its first three sessions and the agent are still active.
  EXPECT_EQ((*one)["demo"], Json(true));
  EXPECT_EQ((*one)["total_sessions"], Json(130));
  // Keyed by id, so the order of the rows does not matter here. An id missing from the snapshot
  // reads as an empty state and fails its check.
  std::map<std::string, std::string> states;
  for (const Json& row : (*one)["sessions"]) {
    states[row["id"].get<std::string>()] = row["state"].get<std::string>();
  }
  // The active sessions had their last event 15, 57 and 99 s before the reading, and the agent
  // ends with its parent. codex:demo-00-3 stopped 46 minutes before and is idle, while
  // codex:demo-03-0 has the completed flag set.
  EXPECT_EQ(states["claude:demo-00-0"], "active");
  EXPECT_EQ(states["codex:demo-00-1"], "active");
  EXPECT_EQ(states["claude:demo-00-2"], "active");
  EXPECT_EQ(states["claude:demo-00-0/agent:review"], "active");
  EXPECT_EQ(states["codex:demo-00-3"], "idle");
  EXPECT_EQ(states["codex:demo-03-0"], "completed");
}

// Slot j starts 58 + 13j minutes before the reading and has used 42,800 + 13,270j tokens of
// context: slot 2 gives 84 minutes and 69,340. The first three end 15 + 42j seconds before it; the
// fourth breaks the pattern and ends 46 minutes before. Capacity goes with the provider.
TEST(DemoDataset, DayZeroSessionsAreLiveAndCarryContext) {
  const Clock::time_point now = fixed_now();
  Engine engine = seeded_at(now);
  struct Case {
    const char* id;
    Clock::time_point first;
    Clock::time_point last;
    std::uint64_t context_used;
    std::uint64_t capacity;
  };
  const Case cases[] = {
      {"claude:demo-00-0", now - minutes(58), now - seconds(15), 42'800, 200'000},
      {"codex:demo-00-1", now - minutes(71), now - seconds(57), 56'070, 272'000},
      {"claude:demo-00-2", now - minutes(84), now - seconds(99), 69'340, 200'000},
      {"codex:demo-00-3", now - minutes(97), now - minutes(46), 82'610, 272'000},
  };
  for (const Case& c : cases) {
    const SessionMeta stored = session(engine, c.id);
    EXPECT_EQ(stored.first_at, at(c.first)) << c.id;
    EXPECT_EQ(stored.last_at, at(c.last)) << c.id;
    EXPECT_FALSE(stored.completed) << c.id;
    EXPECT_EQ(stored.context_used, c.context_used) << c.id;
    EXPECT_EQ(stored.context_capacity, c.capacity) << c.id;
    EXPECT_EQ(events_of(engine, c.id).size(), 18u) << c.id;
  }
  // The context reading is dated at the session's last event, 15 s before noon, not at the moment
  // of seeding.
  EXPECT_EQ(session(engine, "claude:demo-00-0").context_at, "2026-03-10T11:59:45.123456789+00:00");
}

// The sum s = d + j drives the provider, length, completion and project of a session. Day 1, slot
// 3 has s = 4: claude, 12 events, not completed. It starts 86,400 + 21,600 = 108,000 s before the
// reading and ends 180 x 11 = 1,980 s later.
TEST(DemoDataset, LaterDaysCompleteEveryThirdSessionAndCarryNoContext) {
  const Clock::time_point now = fixed_now();
  Engine engine = seeded_at(now);
  for (int d = 1; d < 30; ++d) {
    for (int j = 0; j < 4; ++j) {
      const int s = d + j;
      const std::string day = (d < 10 ? "0" : "") + std::to_string(d);
      const std::string id =
          (s % 2 == 0 ? "claude" : "codex") + std::string(":demo-") + day + "-" + std::to_string(j);
      const SessionMeta stored = session(engine, id);
      // Between 8 and 23 events. They lie 180 s apart, so n events span n - 1 gaps.
      const int n = s % 16 + 8;
      const auto start = now - seconds(86'400 * d + 7'200 * j);
      EXPECT_EQ(stored.completed, s % 3 == 0) << id;
      EXPECT_FALSE(stored.context_used.has_value()) << id;
      EXPECT_FALSE(stored.context_at.has_value()) << id;
      EXPECT_EQ(stored.first_at, at(start)) << id;
      EXPECT_EQ(stored.last_at, at(start + seconds(180 * (n - 1)))) << id;
      // The project is chosen by s mod 5. The expected path is read from the stored project
      // record, so a session must point at a project that exists in the same index.
      EXPECT_EQ(stored.project_path,
                record(engine, Table::projects,
                       std::vector<std::string>{"/demo/kelvane/vantle", "/demo/kelvane/morvell",
                                                "/demo/kelvane/vasko", "/demo/kelvane/quillane",
                                                "/demo/research/ostrevan"}[s % 5])["path"]);
      EXPECT_EQ(events_of(engine, id).size(), static_cast<std::size_t>(n)) << id;
    }
  }
}

// The model changes at event 10, so 10 events are Sonnet and 8 are Opus. The id is a hash of
// session and event number with no time in it, which is why a new seeding gives the same ids.
TEST(DemoDataset, FirstSessionSwitchesModelAndHasItsAgentAndMarker) {
  const Clock::time_point now = fixed_now();
  Engine engine = seeded_at(now);
  const auto events = events_of(engine, "claude:demo-00-0");
  ASSERT_EQ(events.size(), 18u);
  for (std::size_t k = 0; k < events.size(); ++k) {
    EXPECT_EQ(events[k].first.model, k < 10 ? "claude-sonnet-4-6" : "claude-opus-4-6") << k;
    EXPECT_EQ(events[k].first.id, model::hash("demo:claude:demo-00-0:" + std::to_string(k)));
  }
  // Spread evenly from the start to the end: 3,465 s in 17 steps.
  EXPECT_EQ(events[0].first.timestamp, at(now - minutes(58)));
  // 58 minutes less 15 s is 3,465 s. One step is 3,465,000 / 17, cut to 203,823 ms; adding that 17
  // times would end 9 ms early, so the last event landing exactly on the end means the offset is
  // multiplied before it is divided.
  EXPECT_EQ(events[17].first.timestamp, at(now - seconds(15)));
  EXPECT_EQ(events[1].first.timestamp,
            at(now - minutes(58) + std::chrono::milliseconds(3'465'000 / 17)));

  // The agent is a session of its own, tied to the first by parent_id, and starts 720 s after it.
  const SessionMeta agent = session(engine, "claude:demo-00-0/agent:review");
  EXPECT_EQ(agent.parent_id, "claude:demo-00-0");
  EXPECT_EQ(agent.raw_id, "review-agent");
  EXPECT_EQ(agent.first_at, at(now - minutes(58) + seconds(720)));
  // last_at is the end of the parent, not the time of the agent's last event: that one, checked
  // below, lies 1,680 s after the parent's start, 30 minutes before the reading.
  EXPECT_EQ(agent.last_at, at(now - seconds(15)));
  EXPECT_EQ(agent.source_path, "/demo/claude/0-0-agent.jsonl");
  const auto agent_events = events_of(engine, agent.id);
  ASSERT_EQ(agent_events.size(), 5u);
  EXPECT_EQ(agent_events[4].first.usage.total, 16'900u + 3'200u);
  EXPECT_EQ(agent_events[4].first.timestamp, at(now - minutes(58) + seconds(720 + 960)));

  // The marker is set 23 minutes before the reading, which is 35 minutes into the session.
  // Comparing the stored text also fixes the order of its members.
  EXPECT_EQ(rows(engine, "SELECT id,session_id,data FROM markers"),
            std::vector<std::string>{"demo-compaction\tclaude:demo-00-0\t"
                                     "{\"kind\":\"compaction\",\"label\":\"Context compacted\","
                                     "\"timestamp\":\"2026-03-10T11:37:00.123456789+00:00\"}\t"});
}

// The total adds input, output, cache read and cache write: 1,810 + 425 + 14,100 + 3,400 = 19,735.
// The nano column holds the cost in billionths, 0.028785 x 10^9 = 28,785,000, next to the cost
// inside the record, and the two must agree.
TEST(DemoDataset, EventsFollowTheirFormulasAndArePricedWhenStored) {
  Engine engine = seeded_at(fixed_now());
  // claude:demo-00-0, k = 0: c = 0, a cache write on every fifth event, priced as Sonnet 4.6.
  const auto claude = events_of(engine, "claude:demo-00-0").front();
  EXPECT_EQ(claude.first.usage.input, 1'810u);
  EXPECT_EQ(claude.first.usage.output, 425u);
  EXPECT_EQ(claude.first.usage.cache_read, 14'100u);
  EXPECT_EQ(claude.first.usage.cache_write, 3'400u);
  EXPECT_EQ(claude.first.usage.reasoning, 0u);
  EXPECT_EQ(claude.first.usage.total, 19'735u);
  EXPECT_EQ(claude.first.duration_ms, 5'100u);
  EXPECT_EQ(claude.first.request_id, "req-0-0-0");
  EXPECT_EQ(claude.first.turn_id, "turn-0");
  EXPECT_EQ(claude.first.kind, "response-final");
  EXPECT_TRUE(claude.first.reported);
  EXPECT_EQ(claude.first.ingested_at, "2026-03-10T12:00:00.123456789+00:00");
  EXPECT_EQ(claude.second, 28'785'000);
  EXPECT_DOUBLE_EQ(claude.first.usage.cost, 0.028785);

  // codex:demo-01-0, k = 0: c = 8, reasoning a third of the output.
  const auto codex = events_of(engine, "codex:demo-01-0").front();
  EXPECT_EQ(codex.first.usage.input, 6'690u);
  EXPECT_EQ(codex.first.usage.output, 1'985u);
  EXPECT_EQ(codex.first.usage.cache_read, 47'900u);
  EXPECT_EQ(codex.first.usage.cache_write, 0u);
  // 1,985 / 3 is cut to 661. Reasoning is already part of the output and is not added again: 6,690
  // + 1,985 + 47,900 = 56,575.
  EXPECT_EQ(codex.first.usage.reasoning, 661u);
  EXPECT_EQ(codex.first.usage.total, 56'575u);
  EXPECT_EQ(codex.first.duration_ms, 15'500u);
  EXPECT_GT(codex.second, 0);

  // The second event of a session has no duration.
  EXPECT_FALSE(events_of(engine, "codex:demo-01-0")[1].first.duration_ms.has_value());
}

TEST(DemoDataset, ProviderFlagsOfEveryEvent) {
  Engine engine = seeded_at(fixed_now());
  // Counts the events that break the rule and expects none: codex events are not reported and have
  // the kind cumulative-difference. Agents are left out because theirs are reported responses even
  // under a codex parent.
  EXPECT_EQ(count(engine,
                  "SELECT COUNT(*) FROM events WHERE session_id LIKE 'codex:%' AND "
                  "session_id NOT LIKE '%/agent:%' AND (json_extract(data,'$.reported') "
                  "OR json_extract(data,'$.kind')<>'cumulative-difference')"),
            0);
  // Ten agents with five events each, so 50 means that not one of them lacks the flag or the kind.
  EXPECT_EQ(count(engine,
                  "SELECT COUNT(*) FROM events WHERE session_id LIKE '%/agent:review' "
                  "AND json_extract(data,'$.reported') AND "
                  "json_extract(data,'$.kind')='response-final'"),
            50);
  // The model belongs to codex sessions in slot 3 on days divisible by three. In the id the prefix
  // codex:demo- takes 11 characters, so the day starts at the 12th, and each underscore matches
  // one digit. Slot 3 is codex only on even days, which leaves days 0, 6, 12, 18 and 24 with 18 +
  // 17 + 23 + 13 + 19 = 90 events.
  EXPECT_EQ(count(engine, "SELECT COUNT(*) FROM events WHERE model='gpt-experimental'"),
            count(engine,
                  "SELECT COUNT(*) FROM events WHERE session_id LIKE 'codex:demo-__-3' "
                  "AND CAST(substr(session_id,12,2) AS INTEGER)%3=0"));
}

// Whole records are compared, so an extra or missing member fails as well. An empty tag list is
// written Json::array(), since an empty pair of braces would make a null.
TEST(DemoDataset, AnnotationsOfTheFirstDay) {
  Engine engine = seeded_at(fixed_now());
  EXPECT_EQ(record(engine, Table::annotations, "claude:demo-00-0"),
            (Json{{"alias", "Refine live session workspace"},
                  {"notes",
                   "Investigating a usage spike after a model switch. Compare own usage with the "
                   "background agent."},
                  {"tags", {"feature"}},
                  {"pinned", true}}));
  EXPECT_EQ(record(engine, Table::annotations, "codex:demo-00-1"),
            (Json{{"alias", "Build token accounting pipeline"},
                  {"notes", ""},
                  {"tags", {"research"}},
                  {"pinned", true}}));
  EXPECT_EQ(record(engine, Table::annotations, "claude:demo-00-2")["pinned"], Json(false));
  // Day 1, slot 3: title (3 + 4) mod 6 = 1, no tags.
  EXPECT_EQ(record(engine, Table::annotations, "claude:demo-01-3"),
            (Json{{"alias", "Build token accounting pipeline"},
                  {"notes", ""},
                  {"tags", Json::array()},
                  {"pinned", false}}));
  EXPECT_EQ(record(engine, Table::annotations, "codex:demo-03-0/agent:review")["tags"],
            Json::array({"subagent"}));
}

// Separates what a second seeding may overwrite from what belongs to the user. Projects, budgets
// and annotations stay as they were left; sessions, events, markers, the limit and indexed_at move
// to the new reading.
TEST(DemoDataset, ReseedReplacesGeneratedSessionsAndKeepsUserChanges) {
  const Clock::time_point first = fixed_now();
  // Thirty hours is more than a day, so every session gets a different span under the id it had
  // before.
  const Clock::time_point later = first + std::chrono::hours(30);
  Engine engine = seeded_at(first);

  Json renamed = record(engine, Table::projects, "/demo/kelvane/vasko");
  renamed["name"] = "Renamed";
  ASSERT_TRUE(engine.put(Table::projects, "/demo/kelvane/vasko", renamed).ok());
  // A budget the user has deleted must not come back, so the second seeding cannot simply add
  // whatever is absent.
  ASSERT_TRUE(engine.db().exec("DELETE FROM budgets WHERE id='demo-day'").ok());
  Json note = record(engine, Table::annotations, "codex:demo-05-0");
  note["notes"] = "kept";
  ASSERT_TRUE(engine.put(Table::annotations, "codex:demo-05-0", note).ok());

  ASSERT_TRUE(demo::populate(engine, later).ok());

  EXPECT_EQ(record(engine, Table::projects, "/demo/kelvane/vasko")["name"], Json("Renamed"));
  EXPECT_TRUE(record(engine, Table::budgets, "demo-day").is_null());
  EXPECT_EQ(count(engine, "SELECT COUNT(*) FROM budgets"), 2);
  EXPECT_EQ(record(engine, Table::annotations, "codex:demo-05-0")["notes"], Json("kept"));
  EXPECT_EQ(record(engine, Table::limits, "demo-limit")["observed_at"],
            Json("2026-03-11T18:00:00.123456789+00:00"));
  EXPECT_EQ(record(engine, Table::config, "indexed_at"),
            Json("2026-03-11T18:00:00.123456789+00:00"));

  // The spans follow the new reading: neither end keeps the earlier one.
  for (const char* id : {"claude:demo-00-0", "claude:demo-00-0/agent:review", "codex:demo-07-0"}) {
    // The reseeded record must equal the one from an index seeded only once at the later reading,
    // so no field may carry anything over from the first run.
    const SessionMeta reseeded = session(engine, id);
    Engine fresh = seeded_at(later);
    const SessionMeta expected = session(fresh, id);
    EXPECT_EQ(reseeded, expected) << id;
  }
  // Unchanged counts mean the generated rows were replaced under the same ids and not added beside
  // the old ones.
  EXPECT_EQ(count(engine, "SELECT COUNT(*) FROM sessions"), 130);
  EXPECT_EQ(count(engine, "SELECT COUNT(*) FROM events"), 1'956);
  EXPECT_EQ(count(engine, "SELECT COUNT(*) FROM markers"), 1);
  EXPECT_EQ(events_of(engine, "claude:demo-00-0").back().first.timestamp, at(later - seconds(15)));
}

TEST(DemoDataset, BudgetsLimitAndSources) {
  Engine engine = seeded_at(fixed_now());
  EXPECT_EQ(record(engine, Table::budgets, "demo-project"),
            (Json{{"id", "demo-project"},
                  {"name", "Vantle \u00b7 focus window"},
                  {"amount", 12.0},
                  {"unit", "usd"},
                  {"period", "5h"},
                  {"project", "/demo/kelvane/vantle"},
                  {"threshold", 75.0}}));
  // The limit resets three hours after it was observed, within a window of 300 minutes. Both times
  // move with the clock reading, while the percentage is fixed.
  EXPECT_EQ(record(engine, Table::limits, "demo-limit"),
            (Json{{"provider", "codex"},
                  {"scope", "Demo reported primary window"},
                  {"used_percent", 42.0},
                  {"window_minutes", 300},
                  {"resets_at", "2026-03-10T15:00:00.123456789+00:00"},
                  {"observed_at", "2026-03-10T12:00:00.123456789+00:00"}}));
  const Json codex = record(engine, Table::sources, "codex");
  EXPECT_EQ(codex["label"], Json("Work"));
  EXPECT_EQ(codex["path"], Json("/demo/codex"));
  EXPECT_EQ(codex["files"], Json(72));
  EXPECT_EQ(codex["message"],
            Json("Isolated demonstration dataset \u2014 no local logs are included"));
  EXPECT_EQ(record(engine, Table::projects, "/demo/kelvane/vantle")["favorite"], Json(true));
  EXPECT_EQ(record(engine, Table::projects, "/demo/kelvane/morvell")["notes"],
            Json("Morvell development workspace"));
}

}  // namespace
}  // namespace vantle
