/*
 * Checks the document that reports::snapshot builds from an index: its keys, usage sums, paging,
 * comparison windows, budget alerts and the records it hands through. A test stores sessions,
 * events and records in the fixture's Index, then calls snapshot() with a filter and compares
 * parts of the JSON with sums worked out by hand. Taking a snapshot is not a pure read, since it
 * stores the alerts of budgets, so the order of snapshots within a test can matter. Times are
 * mostly relative to the real clock, which is why some tests choose a zone or ask for the window
 * bounds first.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>

#include "core/pricing/price_book.hpp"
#include "core/reports/reports.hpp"
#include "tests/core/views/view_fixtures.hpp"
#include "core/ingest/engine_sources.hpp"

namespace vantle {
namespace {

using testing_support::Index;
using testing_support::make_event;
using testing_support::make_session;
using testing_support::ids_of;
using testing_support::keys_of;
using testing_support::seconds_ago;

using Ids = std::vector<std::string>;

// Rewrites a timestamp in the form the snapshot reports, so that both sides compare as text. The
// parse result is dereferenced unchecked, so the argument has to be a valid time.
std::string observed(const std::string& timestamp) {
  return calendar::utc_text(*calendar::parse_time(timestamp));
}

// A fixed-offset zone whose local time is about noon now, so that the events of the last minutes
// fall on today's local date at whatever hour the test runs.
std::string zone_near_noon() {
  const auto now = std::chrono::system_clock::now();
  const auto hour = std::chrono::floor<std::chrono::hours>(now - date::floor<date::days>(now));
  // The UTC hour runs from 0 to 23, so the offset runs from 12 to -11, within the range of the Etc
  // zones. At 15:20 UTC it is -3, which gives "Etc/GMT+3" and a local time of 12:20.
  const long offset = 12 - static_cast<long>(hour.count());  // local time is UTC + offset
  if (offset == 0) return "UTC";
  // These names count the other way: Etc/GMT-3 is three hours ahead of UTC.
  return "Etc/GMT" + std::string(offset > 0 ? "-" : "+") + std::to_string(std::labs(offset));
}

class SnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    index_.setting("timezone", "UTC");
    index_.source("a", "Claude Code", "/logs/a");
  }

  // A failed snapshot is reported here and becomes an empty object. Tests that expect an error
  // call reports::snapshot themselves, as this helper would fail them.
  Json snapshot(const Filter& filter = {}) {
    Result<Json> document = reports::snapshot(index_.engine(), filter);
    EXPECT_TRUE(document.ok()) << document.error().full_text();
    return document.ok() ? *document : Json::object();
  }

  // The default scope is the one that counts in usage; pass "parent-rollup" for an event that the
  // totals have to leave out.
  void event(const std::string& id, const std::string& session, const std::string& timestamp,
             std::uint64_t tokens, const std::string& scope = "session-own",
             const std::string& model = "claude-sonnet-4-6") {
    index_.event(make_event(id, session, timestamp, tokens, scope, model));
  }

  Index index_;
};

TEST_F(SnapshotTest, AnEmptyIndex) {
  const Json document = snapshot();
  // The whole key list is compared, so a key added to the snapshot or dropped from it fails here,
  // even with nothing in the index.
  Ids keys;
  for (const auto& item : document.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (Ids{"active_sessions",
                       "alerts",
                       "budgets",
                       "daily",
                       "demo",
                       "hours",
                       "indexed_at",
                       "limits",
                       "models",
                       "previous",
                       "previous_complete",
                       "prices",
                       "pricing_refresh",
                       "projects",
                       "providers",
                       "recent_rate",
                       "reporting",
                       "sessions",
                       "settings",
                       "sources",
                       "today",
                       "top_sessions",
                       "total_sessions",
                       "totals",
                       "warnings",
                       "weekdays"}));
  const Json zero = to_value(Usage{});
  EXPECT_EQ(document["sessions"], Json::array());
  EXPECT_EQ(document["total_sessions"], 0);
  EXPECT_EQ(document["active_sessions"], 0);
  EXPECT_EQ(document["totals"], zero);
  EXPECT_EQ(document["today"], zero);
  EXPECT_EQ(document["recent_rate"], 0.0);
  EXPECT_EQ(document["daily"], Json::array());
  EXPECT_EQ(document["previous"], nullptr);
  EXPECT_EQ(document["previous_complete"], nullptr);
  EXPECT_EQ(document["reporting"]["observed_from"], nullptr);
  EXPECT_EQ(document["reporting"]["observed_to"], nullptr);
  EXPECT_EQ(document["reporting"]["period"], "all");
  EXPECT_EQ(document["demo"], false);
  EXPECT_EQ(document["warnings"],
            (Json{"Observed local usage may not cover all devices or account activity.",
                  "API-equivalent cost is an estimate, not a subscription charge.",
                  "Active time sums gaps between observed events, capping each gap at five "
                  "minutes; it is not human working time."}));
  // Without a stored record the time of the snapshot stands in.
  ASSERT_TRUE(document["indexed_at"].is_string());
  EXPECT_TRUE(calendar::parse_time(document["indexed_at"].get<std::string>()));
  // 24 characters is the length of a UTC time with milliseconds, such as
  // "2026-01-01T00:00:00.000Z".
  EXPECT_EQ(document["indexed_at"].get<std::string>().size(), 24u);

  // A stored value is handed through as it is, even an object where a time text would be expected.
  index_.put(Table::config, "indexed_at", Json{{"at", 5}});
  EXPECT_EQ(snapshot()["indexed_at"], (Json{{"at", 5}}));
}

TEST_F(SnapshotTest, UsageFiguresCountOnlyOwnEvents) {
  // Near noon, the event of 400 seconds ago cannot fall on yesterday's date, which in UTC it would
  // do shortly after midnight.
  index_.setting("timezone", zone_near_noon());
  index_.session(make_session("s1", "/work/api", seconds_ago(1)));
  index_.session(make_session("s2", "/work/web", seconds_ago(3 * 86'400)));
  const std::string latest = seconds_ago(1);
  const std::string earliest = seconds_ago(3 * 86'400);
  event("e1", "s1", latest, 1000, "session-own", "a");
  event("e2", "s1", seconds_ago(2), 5000, "parent-rollup", "a");
  event("e3", "s2", earliest, 300, "session-own", "b");
  event("e4", "s1", seconds_ago(400), 200, "session-own", "b");

  const Json document = snapshot();
  // 1000 + 300 + 200; the rollup's 5000 is in none of these sums.
  EXPECT_EQ(document["totals"]["total"], 1500);
  EXPECT_EQ(document["totals"]["events"], 3);
  // The 300 tokens of three days ago drop out, leaving 1000 + 200.
  EXPECT_EQ(document["today"]["total"], 1200);
  // The rate is per minute over the last five minutes: 1000 / 5 = 200. The event of 400 seconds
  // ago is already too old for it.
  EXPECT_EQ(document["recent_rate"], 200.0);
  EXPECT_EQ(document["total_sessions"], 2);
  EXPECT_EQ(document["active_sessions"], 1);
  // Three days ago up to and including today makes four points, although the two days between have
  // no events.
  EXPECT_EQ(document["daily"].size(), 4u);
  ASSERT_EQ(document["models"].size(), 2u);
  EXPECT_EQ(document["models"][0]["key"], "a");
  EXPECT_EQ(document["models"][0]["total"], 1000);
  EXPECT_EQ(document["models"][1]["total"], 500);
  ASSERT_EQ(document["providers"].size(), 1u);
  EXPECT_EQ(document["providers"][0]["key"], "claude");
  // The hour in which an event falls depends on when the test runs, so only the sum over all hours
  // is fixed.
  std::uint64_t hours = 0;
  for (const Json& hour : document["hours"]) hours += hour["total"].get<std::uint64_t>();
  EXPECT_EQ(hours, 1500u);
  // The observed bounds look at every event of the view, whatever its scope.
  EXPECT_EQ(document["reporting"]["observed_from"], observed(earliest));
  EXPECT_EQ(document["reporting"]["observed_to"], observed(latest));
  ASSERT_EQ(document["projects"].size(), 2u);
  EXPECT_EQ(document["projects"][0]["path"], "/work/api");
}

TEST_F(SnapshotTest, InterleavedSessionsAndModelsKeepTheirOwnSums) {
  SessionMeta codex = make_session("s2", "/work/web", seconds_ago(10));
  codex.provider = "codex";
  index_.session(make_session("s1", "/work/api", seconds_ago(10)));
  index_.session(codex);
  index_.session(make_session("s3", "/work/api", seconds_ago(10)));
  // Sessions and models alternate from one event to the next.
  event("e1", "s1", seconds_ago(60), 1, "session-own", "m-a");
  // Each event has its own power of ten, so the digits of a sum show exactly which events went
  // into it.
  event("e2", "s2", seconds_ago(50), 10, "session-own", "m-b");
  event("e3", "s1", seconds_ago(40), 100, "session-own", "m-b");
  event("e4", "s3", seconds_ago(30), 1000, "session-own", "m-a");
  event("e5", "s2", seconds_ago(20), 10'000, "parent-rollup", "m-c");
  event("e6", "s1", seconds_ago(10), 100'000, "session-own", "m-a");

  const Json document = snapshot();
  // All six events would give 111,111; the rollup e5 takes 10,000 away.
  EXPECT_EQ(document["totals"]["total"], 101'111);
  EXPECT_EQ(keys_of(document["models"]), (Ids{"m-a", "m-b"}));
  // m-a has e1, e4 and e6: 1 + 1000 + 100,000. m-b has e2 and e3, from two sessions: 10 + 100.
  EXPECT_EQ(document["models"][0]["total"], 101'001);
  EXPECT_EQ(document["models"][1]["total"], 110);
  EXPECT_EQ(keys_of(document["providers"]), (Ids{"claude", "codex"}));
  EXPECT_EQ(document["providers"][0]["total"], 101'101);
  EXPECT_EQ(document["providers"][1]["total"], 10);
  ASSERT_EQ(document["projects"].size(), 2u);
  EXPECT_EQ(document["projects"][0]["path"], "/work/api");
  // s1 and s3 share the project path, so their events add up here: 1 + 100 + 1000 + 100,000.
  EXPECT_EQ(document["projects"][0]["usage"]["total"], 101'101);
  EXPECT_EQ(document["projects"][0]["sessions"], 2);
  EXPECT_EQ(document["projects"][0]["models"], (Json{"m-a", "m-b"}));
  EXPECT_EQ(document["projects"][1]["usage"]["total"], 10);
  // The rollup counts in the project's models and sparkline, not in its usage.
  EXPECT_EQ(document["projects"][1]["models"], (Json{"m-b", "m-c"}));
  std::uint64_t sparkline = 0;
  for (const Json& day : document["projects"][1]["sparkline"]) sparkline += day.get<std::uint64_t>();
  // 10 of the session's own and 10,000 of the rollup.
  EXPECT_EQ(sparkline, 10'010u);
}

TEST_F(SnapshotTest, ARangeWithoutTodayHasNoTodayUsage) {
  index_.session(make_session("s", "/work/api", seconds_ago(1)));
  event("old", "s", "2026-01-10T10:00:00.000Z", 70);
  event("now", "s", seconds_ago(1), 30);
  Filter january;
  // Dates alone are enough to bound the view; no period is set here.
  january.from = "2026-01-01";
  january.to = "2026-01-31";
  const Json document = snapshot(january);
  EXPECT_EQ(document["totals"]["total"], 70);
  // The event of a second ago lies outside the range, so neither today's usage nor the recent rate
  // may pick it up.
  EXPECT_EQ(document["today"]["total"], 0);
  EXPECT_EQ(document["recent_rate"], 0.0);
  // Every day of January gets a point, though only the 10th has an event.
  EXPECT_EQ(document["daily"].size(), 31u);
}

TEST_F(SnapshotTest, PagingAppliesToTheSessionsOnly) {
  for (const auto& [id, tokens] :
       std::vector<std::pair<std::string, std::uint64_t>>{{"b", 10}, {"a", 10}, {"c", 50}}) {
    index_.session(make_session(id));
    event("e-" + id, id, seconds_ago(60), tokens);
  }
  Filter by_name;
  by_name.sort = "name";
  // The expected order is taken from an unpaged snapshot, so the cases below test paging alone and
  // not how names are compared.
  const Ids all = ids_of(snapshot(by_name)["sessions"]);
  ASSERT_EQ(all.size(), 3u);
  // Every row the snapshot shows is the view's whole row, also where the page and the top rows
  // differ.
  Result<View> view = views::view(index_.engine(), by_name);
  ASSERT_TRUE(view.ok());
  std::map<std::string, Json> whole_rows;
  for (const Json& row : view->rows) whole_rows[row["id"].get<std::string>()] = row;
  const auto expect_whole_rows = [&](const Json& rows) {
    // An id missing from the map yields a null value, so a row the view does not have fails the
    // comparison too.
    for (const Json& row : rows) EXPECT_EQ(row, whole_rows[row["id"].get<std::string>()]);
  };

  struct Case {
    std::optional<std::uint64_t> offset;
    std::optional<std::uint64_t> limit;
    Ids expected;
  };
  // A missing offset starts at the first row, and a limit of 0 still gives one row. A limit beyond
  // the end gives what is left, and an offset at or past the end, such as 3 of 3 rows, gives an
  // empty page.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, all}, {std::nullopt, 0, {all[0]}}, {1, 1, {all[1]}},
      {1, 900, {all[1], all[2]}},        {3, std::nullopt, {}},       {900, 2, {}},
  };
  for (const Case& c : cases) {
    Filter filter = by_name;
    filter.offset = c.offset;
    filter.limit = c.limit;
    const Json document = snapshot(filter);
    // In the failure text, 99 stands for a value that was not set.
    EXPECT_EQ(ids_of(document["sessions"]), c.expected)
        << c.offset.value_or(99) << "/" << c.limit.value_or(99);
    EXPECT_EQ(document["total_sessions"], 3);
    // The largest first, equal totals in id order.
    EXPECT_EQ(ids_of(document["top_sessions"]), (Ids{"c", "a", "b"}));
    // 10 + 10 + 50: the totals cover all three sessions, whatever the page shows.
    EXPECT_EQ(document["totals"]["total"], 70);
    expect_whole_rows(document["sessions"]);
    expect_whole_rows(document["top_sessions"]);
  }
}

TEST_F(SnapshotTest, ComparisonWindowOfACustomRange) {
  index_.session(make_session("s", "/work/api", "2026-03-02T00:00:00.000Z"));
  // One millisecond before the window opens. If the lower bound were off, this event would add 1
  // to the sum.
  event("before", "s", "2026-02-21T23:59:59.999Z", 1);
  event("first", "s", "2026-02-22T00:00:00.000Z", 10, "session-own", "a");
  event("last", "s", "2026-02-28T23:59:59.999Z", 100, "session-own", "b");
  event("rollup", "s", "2026-02-25T00:00:00.000Z", 5000, "parent-rollup", "a");
  event("current", "s", "2026-03-01T00:00:00.000Z", 1000, "session-own", "a");

  Filter week;
  week.from = "2026-03-01";
  week.to = "2026-03-07";
  Json document = snapshot(week);
  // The range of 1 to 7 March spans seven days, so the window is the seven days before it, 22 to
  // 28 February.
  EXPECT_EQ(document["reporting"]["previous_from"], "2026-02-22T00:00:00Z");
  // The first and last moments of the window both count, 10 + 100; the rollup inside it does not.
  EXPECT_EQ(document["previous"]["total"], 110);
  EXPECT_EQ(document["previous"]["events"], 2);
  EXPECT_EQ(document["previous_complete"], nullptr);
  EXPECT_EQ(document["totals"]["total"], 1000);

  // The other criteria of the filter apply to the window too.
  week.model = "a";
  document = snapshot(week);
  // Only "first" is left: "last" has model b, and the rollup has model a but the wrong scope.
  EXPECT_EQ(document["previous"]["total"], 10);

  // A session without a record is listed by no view, so its events count in no window; the sums
  // are the same whether the events alone decide (read from the fact table) or only the
  // session rows can (read through a view).
  event("unlisted", "no-record", "2026-02-23T00:00:00.000Z", 200000);
  index_.session(make_session("other", "/work/web", "2026-03-02T00:00:00.000Z"));
  event("other", "other", "2026-02-24T00:00:00.000Z", 7);
  struct Case {
    std::optional<std::string> model;
    std::optional<std::string> provider;
    std::optional<std::string> project;
    std::uint64_t expected;
  };
  // Without a model the sum is 10 + 100 + 7. Model a leaves 10, and the project /work/web leaves
  // the 7 of its one session. The unlisted 200,000 would stand out in any sum that let it in.
  for (const Case& c : std::vector<Case>{{std::nullopt, std::nullopt, std::nullopt, 117},
                                         {std::nullopt, "claude", std::nullopt, 117},
                                         {"a", std::nullopt, std::nullopt, 10},
                                         {"a", "claude", std::nullopt, 10},
                                         {std::nullopt, std::nullopt, "/work/web", 7}}) {
    // All three criteria are set anew for each case, which also clears the model left over from
    // the check above.
    week.model = c.model;
    week.provider = c.provider;
    week.project = c.project;
    EXPECT_EQ(snapshot(week)["previous"]["total"], c.expected)
        << c.model.value_or("-") << " " << c.provider.value_or("-") << " "
        << c.project.value_or("-");
  }

  // An open range has no comparison window.
  EXPECT_EQ(snapshot()["previous"], nullptr);
}

TEST_F(SnapshotTest, ComparisonWindowsOfACalendarPeriod) {
  Filter month;
  month.period = "month";
  // The first snapshot, of an empty index, only supplies the window bounds, so that the events can
  // be placed at its edges whatever the date of the run.
  const Json range = snapshot(month)["reporting"];
  const std::string start = range["previous_from"].get<std::string>();
  const auto end = calendar::parse_time(range["prior_complete_to"].get<std::string>());
  const auto followed = calendar::parse_time(range["previous_to"].get<std::string>());
  ASSERT_TRUE(end && followed);
  // The end itself is not part of the window. For an end of 2026-03-01T00:00:00 this gives
  // 2026-02-28T23:59:59.999.
  const calendar::Instant last_moment{end->seconds - 1, 999'000'000};

  index_.session(make_session("s"));
  // The first 19 characters reach to the seconds; the suffix then gives the time the milliseconds
  // that stored events have.
  event("start", "s", observed(start).substr(0, 19) + ".000Z", 10);
  event("end", "s", calendar::utc_text(last_moment), 100);
  const Json document = snapshot(month);
  // The whole previous month holds both; the part followed so far holds the end only when the
  // current month has run to its last day.
  EXPECT_EQ(document["previous_complete"]["total"], 110);
  // Halfway through a month the followed part ends long before last_moment, so only the 10 of the
  // start counts.
  EXPECT_EQ(document["previous"]["total"], last_moment < *followed ? 110 : 10);
}

TEST_F(SnapshotTest, BudgetsStoreTheirAlertsOnce) {
  index_.session(make_session("s"));
  // Ten seconds ago lies within the budget's five hours, and 90 used of 100 passes the threshold
  // of 80, so the first snapshot raises an alert.
  event("e", "s", seconds_ago(10), 90);
  index_.put(Table::budgets, "b",
             Json{{"id", "b"},
                  {"name", "Tokens"},
                  {"amount", 100.0},
                  {"unit", "tokens"},
                  {"period", "5h"},
                  {"window_minutes", nullptr},
                  {"threshold", 80.0},
                  {"project", nullptr}});
  Json document = snapshot();
  ASSERT_EQ(document["budgets"].size(), 1u);
  EXPECT_EQ(document["budgets"][0]["used"], 90.0);
  ASSERT_EQ(document["alerts"].size(), 1u);
  EXPECT_EQ(document["alerts"][0]["budget_id"], "b");

  // The budget is still over its threshold, but the alert stored by the first snapshot is found
  // again and no second one is added.
  document = snapshot();
  EXPECT_EQ(document["alerts"].size(), 1u);
}

TEST_F(SnapshotTest, StoredRecordsPassThroughUnchanged) {
  // The null reset time and the date without a time of day are there to show that the record is
  // not normalized on its way through.
  const Json limit{{"provider", "codex"},  {"scope", "primary"},          {"used_percent", 42.5},
                   {"resets_at", nullptr}, {"observed_at", "2026-01-01"}, {"window_minutes", 300}};
  index_.put(Table::limits, "codex:primary", limit);
  Engine& engine = index_.engine();
  const Json document = snapshot();
  // Json::array is spelled out because braces around a single Json value may copy it instead of
  // wrapping it in an array.
  EXPECT_EQ(document["limits"], Json::array({limit}));
  // The remaining records are compared with what their own readers return for the same engine, so
  // defaults that those readers fill in are covered without being repeated here.
  EXPECT_EQ(document["sources"], Json(*sources::source_records(engine)));
  EXPECT_EQ(document["prices"], Json(*engine.list(Table::prices)));
  EXPECT_EQ(document["pricing_refresh"], *pricing::pricing_refresh_status(engine));
  EXPECT_EQ(document["settings"], *engine.settings());
}

TEST_F(SnapshotTest, ViewErrorsEndTheSnapshot) {
  Filter filter;
  filter.period = "fortnight";
  Result<Json> document = reports::snapshot(index_.engine(), filter);
  ASSERT_FALSE(document.ok());
  // The view's error has to come through the snapshot intact, so that it still converts to the
  // category and message a user sees.
  const UserError error = UserError::from_error("snapshot", document.error());
  EXPECT_EQ(error.category, "invalid_input");
  EXPECT_EQ(error.message, "Unsupported reporting period");
}

// A plain TEST, because the demo engine brings its own index and needs nothing from the fixture.
// An ordinary index reports false for the same key, as the empty one above does.
TEST(SnapshotDemo, TheDemoIndexSaysSo) {
  Result<Engine> engine = Engine::demo();
  ASSERT_TRUE(engine.ok()) << engine.error().full_text();
  Result<Json> document = reports::snapshot(*engine, Filter{});
  ASSERT_TRUE(document.ok()) << document.error().full_text();
  EXPECT_EQ((*document)["demo"], true);
}

}  // namespace
}  // namespace vantle
