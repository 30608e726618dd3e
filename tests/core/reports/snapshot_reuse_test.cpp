// A snapshot of the same filter takes again what an earlier one derived from the index while
// nothing it reads has changed. After every kind of change, and as the clock moves, it must read
// as the snapshot of a freshly opened engine at the same instant.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api/router.hpp"
#include "core/pricing/price_book.hpp"
#include "core/reports/reports.hpp"
#include "tests/core/views/view_fixtures.hpp"
#include "core/ingest/ingest.hpp"

namespace vantle::snapshot_reuse {
namespace {

using std::chrono::seconds;
using testing_support::Index;
using testing_support::make_event;
using testing_support::make_session;
using testing_support::seconds_ago;

using TimePoint = std::chrono::system_clock::time_point;

// Filters that read different parts: everything, periods whose windows move with the clock
// (rolling, calendar, and from a date on), a search, a state, a page of the rows ordered by
// tokens. In groups of four, the filters an engine keeps the parts of: asked for in turn, each
// filter of a group finds its parts of the step before.
std::vector<std::vector<Filter>> filter_groups() {
  Filter week;
  week.period = "7";
  Filter today;
  today.period = "today";
  Filter calendar_week;
  calendar_week.period = "week";
  Filter since;
  since.period = "custom";
  since.from = "2020-01-01";
  Filter search;
  search.search = "s2";
  Filter active;
  active.state = "active";
  Filter page;
  page.sort = "tokens";
  page.limit = 1;
  page.offset = 1;
  return {{Filter{}, week, search, active}, {today, calendar_week, since, page}};
}

// Sessions active now (s1, s2) and long idle (s3, a subagent of s1), with events over the last
// days and minutes, a budget of every project and one of a project, and a stored `indexed_at`.
void fill(Index& index) {
  index.setting("timezone", "UTC");
  index.source("a", "Claude Code", "/logs/a");
  index.source("b", "Work", "/logs/b");
  SessionMeta child = make_session("s3", "/work/api", seconds_ago(3 * 86'400));
  child.parent_id = "s1";
  index.session(make_session("s1", "/work/api", seconds_ago(60)));
  index.session(make_session("s2", "/work/web", seconds_ago(200)));
  index.session(child);
  const char* sessions[] = {"s1", "s2", "s3"};
  for (int i = 0; i < 24; ++i) {
    const double age = i < 12 ? 30.0 + 30 * i : 3'600.0 * (i - 11) * 5;
    index.event(make_event("e" + std::to_string(i), sessions[i % 3], seconds_ago(age), 10 + i),
                i % 2 ? "a" : "b", 1'000'000 * i);
  }
  index.put(Table::budgets, "b1",
            Json{{"id", "b1"}, {"name", "Day"}, {"amount", 100}, {"unit", "tokens"},
                 {"period", "day"}, {"threshold", 50}});
  index.put(Table::budgets, "b3",
            Json{{"id", "b3"}, {"name", "Web week"}, {"amount", 50}, {"unit", "tokens"},
                 {"period", "week"}, {"threshold", 50}, {"project", "/work/web"}});
  index.put(Table::config, "indexed_at", "2026-01-01T00:00:00.000Z");
}

Json snapshot_or_error(Engine& engine, const Filter& filter) {
  Result<Json> document = reports::snapshot(engine, filter);
  if (!document) return Json{{"error", document.error().full_text()}};
  return std::move(document).value();
}

// The snapshot as the front-end receives it, read back.
Json written_snapshot_or_error(Engine& engine, const Filter& filter) {
  Result<std::string> text = reports::snapshot_text(engine, filter);
  if (!text) return Json{{"error", text.error().full_text()}};
  return Json::parse(*text, nullptr, false);
}

// Some keys of the snapshot, as the tray asks for them, with the rows whose states move.
constexpr std::string_view kSomeKeys[] = {"today", "active_sessions", "alerts", "settings",
                                          "sessions", "no such key"};

Json some_keys_or_error(Engine& engine, const Filter& filter) {
  Result<Json> document = reports::snapshot(engine, filter, kSomeKeys);
  if (!document) return Json{{"error", document.error().full_text()}};
  return std::move(document).value();
}

Json some_keys_of(const Json& document) {
  Json chosen = Json::object();
  for (const std::string_view key : kSomeKeys) {
    if (document.contains(key)) chosen[std::string(key)] = document.at(std::string(key));
  }
  return chosen;
}

// The kept engine's snapshots, then those of an engine opened on a copy of the index, both at
// `now`. The copy is made after the kept snapshots, so both see the alerts they stored. Some keys
// asked for alone read as those keys of the whole document, and the written snapshot as the
// document.
void expect_snapshots_as_fresh(Index& index, const std::vector<Filter>& filters, TimePoint now,
                               const std::string& step) {
  static int copies = 0;
  index.engine().set_clock([now] { return now; });
  std::vector<Json> kept;
  std::vector<Json> kept_keys;
  std::vector<Json> kept_written;
  for (const Filter& filter : filters) {
    kept_written.push_back(written_snapshot_or_error(index.engine(), filter));
    kept_keys.push_back(some_keys_or_error(index.engine(), filter));
    kept.push_back(snapshot_or_error(index.engine(), filter));
  }
  const std::string copy = index.path() + ".copy" + std::to_string(++copies);
  index.run("VACUUM INTO ?1", {copy});
  Engine fresh = Index::open(copy);
  fresh.set_clock([now] { return now; });
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const Json fresh_document = snapshot_or_error(fresh, filters[i]);
    EXPECT_EQ(kept[i], fresh_document) << step << ", filter " << to_value(filters[i]).dump();
    EXPECT_EQ(kept_keys[i], some_keys_of(fresh_document))
        << step << ", keys of filter " << to_value(filters[i]).dump();
    EXPECT_EQ(kept_written[i], fresh_document)
        << step << ", written, filter " << to_value(filters[i]).dump();
  }
}

struct Change {
  const char* name;
  std::function<void(Index&)> apply;
};

std::vector<Change> changes() {
  return {
      {"new event", [](Index& index) { index.event(make_event("n1", "s2", seconds_ago(5), 7)); }},
      {"annotation",
       [](Index& index) {
         index.put(Table::annotations, "s2", Json{{"alias", "Second"}, {"pinned", true}});
       }},
      {"project", [](Index& index) {
         index.put(Table::projects, "/work/api", Json{{"path", "/work/api"}, {"name", "API"}});
       }},
      {"budget",
       [](Index& index) {
         Result<Json> saved = index.engine().budget_save(
             Json{{"id", "b2"}, {"name", "Month"}, {"amount", 1}, {"unit", "usd"},
                  {"period", "month"}, {"threshold", 10}});
         ASSERT_TRUE(saved.ok()) << saved.error().full_text();
       }},
      {"setting", [](Index& index) { index.setting("inactivity_minutes", 1); }},
      {"time zone", [](Index& index) { index.setting("timezone", "Asia/Tokyo"); }},
      {"price",
       [](Index& index) {
         Result<Json> saved = api::dispatch(index.engine(),
             "pricing_save", Json{{"model", "claude-sonnet-4-6"}, {"input", 100}, {"output", 2},
                                  {"cache_read", 0.5}, {"cache_write", 0.25}});
         ASSERT_TRUE(saved.ok()) << saved.error().full_text();
         ASSERT_TRUE(pricing::reprice(index.engine()).ok());
       }},
      {"source relabelled", [](Index& index) { index.source("b", "Home", "/logs/b"); }},
      {"source moved", [](Index& index) { index.source("b", "Work", "/logs/elsewhere"); }},
      {"source disabled", [](Index& index) { index.source("a", "Claude Code", "/logs/a", false); }},
      {"source progress noted",
       [](Index& index) {
         index.put(Table::sources, "a",
                   Json{{"id", "a"}, {"label", "Claude Code"}, {"path", "/logs/a"},
                        {"enabled", true}, {"provider", "claude"}, {"status", "healthy"},
                        {"last_read", "2026-01-02T00:00:00.000Z"}});
         index.put(Table::config, "indexed_at", "2026-01-02T00:00:00.000Z");
       }},
      {"retention",
       [](Index& index) {
         index.setting("retention_days", 1);
         ASSERT_TRUE(ingest::reconcile(index.engine()).ok());  // deletes the events of days before
       }},
      {"limit record",
       [](Index& index) {
         index.put(Table::limits, "l1", Json{{"scope", "Claude Code / five_hour"}, {"used", 3}});
       }},
      {"limit record rolled back",
       [](Index& index) {
         Result<sql::Transaction> transaction = sql::Transaction::begin(index.engine().db());
         ASSERT_TRUE(transaction.ok());
         index.put(Table::limits, "l2", Json{{"scope", "gone"}});
         index.put(Table::prices, "gone", Json{{"model", "gone"}});
         ASSERT_TRUE(transaction->rollback().ok());
       }},
      {"limit record of another connection",
       [](Index& index) {
         sqlite3* other = nullptr;
         ASSERT_EQ(sqlite3_open(index.path().c_str(), &other), SQLITE_OK);
         sqlite3_busy_timeout(other, 5000);
         EXPECT_EQ(sqlite3_exec(other,
                                "INSERT INTO limits(id,data) VALUES('l3','{\"scope\":\"x\"}')",
                                nullptr, nullptr, nullptr),
                   SQLITE_OK);
         sqlite3_close(other);
       }},
      {"session record", [](Index& index) {
         index.session(make_session("s2", "/work/other", seconds_ago(10)));
       }},
  };
}

TEST(SnapshotReuseTest, RepeatedSnapshotsMatchAFreshEngineAfterEachChange) {
  for (const std::vector<Filter>& filters : filter_groups()) {
    for (const Change& change : changes()) {
      SCOPED_TRACE(change.name);
      Index index;
      fill(index);
      const TimePoint now = std::chrono::system_clock::now();
      expect_snapshots_as_fresh(index, filters, now, "before");
      expect_snapshots_as_fresh(index, filters, now, "repeated");
      index.engine().set_clock([now] { return now; });
      for (const Filter& filter : filters) snapshot_or_error(index.engine(), filter);
      change.apply(index);
      expect_snapshots_as_fresh(index, filters, now, "after");
      expect_snapshots_as_fresh(index, filters, now + seconds(1), "after, repeated");
    }
  }
}

// With nothing changed, what the clock decides still moves: the recent rate loses the events of
// more than five minutes ago, sessions turn idle ten minutes after their last event, today and
// the periods move at midnight, an event stamped ahead of the clock counts once it is reached.
TEST(SnapshotReuseTest, TheClockAloneMovesWhatDependsOnIt) {
  Index index;
  fill(index);
  index.event(make_event("ahead", "s2", seconds_ago(-90), 500));
  const TimePoint start = std::chrono::system_clock::now();
  const std::vector<std::vector<Filter>> groups = filter_groups();
  const std::vector<std::pair<const char*, seconds>> steps = {
      {"now", seconds(0)},
      {"a second later", seconds(1)},
      {"once the event ahead is reached", seconds(91)},
      {"five minutes on", seconds(301)},
      {"the first session idle", seconds(661)},
      {"every session idle", seconds(1'200)},
      {"next day", seconds(86'400)},
      {"next week", seconds(8 * 86'400)},
  };
  for (const std::vector<Filter>& filters : groups) {
    for (const auto& [name, step] : steps) {
      expect_snapshots_as_fresh(index, filters, start + step, name);
      expect_snapshots_as_fresh(index, filters, start + step, std::string(name) + ", repeated");
    }
  }
  // The figures did move.
  index.engine().set_clock([start] { return start; });
  const Json at_start = snapshot_or_error(index.engine(), Filter{});
  index.engine().set_clock([start] { return start + seconds(1'200); });
  const Json later = snapshot_or_error(index.engine(), Filter{});
  EXPECT_EQ(at_start["active_sessions"], 2);
  EXPECT_EQ(later["active_sessions"], 0);
  EXPECT_NE(at_start["recent_rate"], later["recent_rate"]);
}

// The stored time form of a clock time.
std::string stored_time(TimePoint at) {
  return date::format("%FT%TZ", std::chrono::floor<std::chrono::milliseconds>(at));
}

// A rolling period loses an event once its start passes it, and its comparison window takes it
// then and loses it a period later; a calendar period's comparison window takes the events of
// the previous period as the time of day passes theirs; a period from a date on takes an event
// stamped ahead of the clock once it is reached; a session without events in the period is
// listed while its last activity lies in it; the daily points span the days of the bounds. Steps
// just before, at and just after each such instant, and between them, read as a fresh engine.
TEST(SnapshotReuseTest, MovingPeriodsMatchAFreshEngineAsTheClockPassesEvents) {
  using std::chrono::days;
  using std::chrono::hours;
  using std::chrono::milliseconds;
  using std::chrono::minutes;
  Index index;
  fill(index);
  const TimePoint start = std::chrono::floor<milliseconds>(std::chrono::system_clock::now());
  index.event(make_event("leaves the week", "s2", stored_time(start - days(6)), 300));
  index.event(make_event("leaves the fortnight", "s1", stored_time(start - days(13) + hours(1)),
                         400));
  index.event(make_event("yesterday", "s2", stored_time(start - hours(20)), 700));
  index.event(make_event("ahead", "s1", stored_time(start + minutes(2)), 800));
  index.session(make_session("s4", "/work/quiet", stored_time(start - days(7) + minutes(30))));

  const TimePoint midnight = std::chrono::floor<days>(start) + days(2);
  std::vector<std::pair<std::string, TimePoint>> steps = {
      {"now", start},
      {"a second later", start + seconds(1)},
      {"the event ahead reached", start + minutes(2) + milliseconds(1)},
      {"the quiet session about to leave", start + minutes(30) - milliseconds(1)},
      {"the quiet session at the start", start + minutes(30)},
      {"the quiet session left", start + minutes(30) + milliseconds(1)},
      {"four hours on", start + hours(4)},
      {"yesterday's event reached by the time of day", start + hours(4) + milliseconds(1)},
      {"an event about to leave the week", start + days(1) - milliseconds(1)},
      {"an event at the week's start", start + days(1)},
      {"an event left the week", start + days(1) + milliseconds(1)},
      {"between events", start + days(1) + minutes(30)},
      {"an event about to leave the fortnight", start + days(1) + hours(1) - milliseconds(1)},
      {"an event left the fortnight", start + days(1) + hours(1) + milliseconds(1)},
      {"midnight", midnight},
      {"a millisecond after midnight", midnight + milliseconds(1)},
  };
  std::stable_sort(steps.begin(), steps.end(),
                   [](const auto& a, const auto& b) { return a.second < b.second; });
  for (const std::vector<Filter>& filters : filter_groups()) {
    for (const auto& [name, at] : steps) {
      expect_snapshots_as_fresh(index, filters, at, name);
      expect_snapshots_as_fresh(index, filters, at, name + ", repeated");
    }
  }
  // The windows did move: the week lost an event to its comparison window.
  Filter week;
  week.period = "7";
  index.engine().set_clock([start] { return start; });
  const Json at_start = snapshot_or_error(index.engine(), week);
  index.engine().set_clock([start] { return start + days(1) + milliseconds(1); });
  const Json later = snapshot_or_error(index.engine(), week);
  EXPECT_NE(at_start["totals"], later["totals"]);
  EXPECT_NE(at_start["previous"], later["previous"]);
}

}  // namespace
}  // namespace vantle::snapshot_reuse
