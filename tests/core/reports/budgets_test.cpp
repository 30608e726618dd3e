/*
 * Checks how spending is measured against budgets, when an alert is stored and when a projected
 * date is given. Each test writes events and budgets into an index, and evaluate() then runs the
 * budget report, which returns one row per budget and also stores alerts in the same index.
 * Because those alerts remain, a later evaluation can be held back by an earlier one, so some
 * tests evaluate repeatedly and others clear tables between cases. Event times are set relative to
 * the current time, since the report measures its periods from now.
 */
#include <gtest/gtest.h>

#include "core/reports/reports.hpp"
#include "tests/core/views/view_fixtures.hpp"

namespace vantle {
namespace {

using testing_support::Index;
using testing_support::make_event;
using testing_support::make_session;
using testing_support::seconds_ago;

// The changes are merged over the defaults: a key that exists is replaced and a new one is added.
// Without changes the budget alerts at 80 of 100 tokens in the month.
Json budget(const std::string& id, Json changes = Json::object()) {
  Json record{{"id", id},          {"name", "Tokens"},  {"amount", 100.0},
              {"unit", "tokens"},  {"period", "month"}, {"window_minutes", nullptr},
              {"threshold", 80.0}, {"project", nullptr}};
  record.update(changes);
  return record;
}

class Budgets : public ::testing::Test {
 protected:
  // UTC makes the start of the month predictable, which the expected alert ids contain. The source
  // and the session are the ones spend() attaches events to by default.
  void SetUp() override {
    index_.setting("timezone", "UTC");
    index_.source("a", "Claude Code", "/logs/a");
    index_.session(make_session("s", "/work/app"));
  }

  // Own events of `tokens` each, `seconds` before now, costing `nano` each.
  void spend(std::vector<double> seconds, std::uint64_t tokens, std::int64_t nano = 0,
             const std::string& session = "s") {
    // The running number keeps ids distinct across calls, so a later event adds to the earlier
    // ones instead of sharing an id with them.
    for (double age : seconds) {
      Event event = make_event("e" + std::to_string(next_++), session, seconds_ago(age), tokens);
      index_.event(event, "a", nano);
    }
  }

  // Takes a new view on each call. After a failed report it returns no rows, so a caller that
  // asserts the row count stops before it indexes into them.
  analytics::Rows evaluate() {
    const View view = index_.view();
    Result<analytics::Rows> rows = reports::evaluate_budgets(index_.engine(), view);
    EXPECT_TRUE(rows.ok()) << rows.error().full_text();
    return rows.ok() ? *rows : analytics::Rows();
  }

  std::vector<Json> alerts() {
    Result<std::vector<Json>> stored = index_.engine().list(Table::alerts);
    EXPECT_TRUE(stored.ok());
    return stored.ok() ? *stored : std::vector<Json>();
  }

  Index index_;
  int next_ = 0;
};

TEST_F(Budgets, AlertsExactlyAtTheThreshold) {
  spend({120}, 29, 29'000'000'000);  // 29 tokens, $29
  struct Case {
    Json changes;
    bool alerts;
  };
  // With 29 of 100 the percentage must compare as exactly 29. In doubles 29 / 100 * 100 comes out
  // slightly below 29, and a report that computed it that way would miss the first case.
  const std::vector<Case> cases = {
      {{{"threshold", 29.0}}, true},
      {{{"threshold", 29.5}}, false},
      {{{"unit", "usd"}, {"amount", 100.0}, {"threshold", 29.0}}, true},
      {{{"unit", "usd"}, {"amount", 29.0}, {"threshold", 100.0}}, true},
      {{{"unit", "usd"}, {"amount", 29.01}, {"threshold", 100.0}}, false},
      {{{"amount", 0.0}, {"threshold", 1.0}}, false},  // an infinite percentage never alerts
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The events stay, but budgets and alerts go: two cases share budget, period and threshold, so
    // a stored alert of the first would hide the result of the other.
    index_.run("DELETE FROM budgets");
    index_.run("DELETE FROM alerts");
    index_.put(Table::budgets, "b", budget("b", cases[i].changes));
    const analytics::Rows rows = evaluate();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(alerts().size(), cases[i].alerts ? 1u : 0u) << cases[i].changes.dump();
  }
  // The last case: 29 of 0.
  const analytics::Rows rows = evaluate();
  // A budget of zero has no percentage to show, yet the use is still reported.
  EXPECT_EQ(rows[0]["percentage"], nullptr);
  EXPECT_EQ(rows[0]["used"], 29.0);
}

TEST_F(Budgets, RowsCarryTheBudgetAndItsUse) {
  // A field the report does not know passes through to the row, while a stored "used" gives way to
  // the computed value.
  index_.put(Table::budgets, "b", budget("b", {{"extra", "kept"}, {"used", "replaced"}}));
  spend({60}, 40);
  const analytics::Rows rows = evaluate();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["extra"], "kept");
  EXPECT_TRUE(rows[0]["used"].is_number_float());
  EXPECT_EQ(rows[0]["used"], 40.0);
  EXPECT_EQ(rows[0]["percentage"], 40.0);
  EXPECT_EQ(rows[0]["unpriced_tokens"], 0);
  EXPECT_EQ(rows[0]["unknown_fields"], Json::array());
  EXPECT_EQ(rows[0]["projected_at"], nullptr);  // one sample
  EXPECT_EQ(rows[0]["sample_minutes"], 30);
}

TEST_F(Budgets, CalendarAlertOncePerPeriodStartAndThreshold) {
  // Without a name the message falls back to the word "Budget".
  index_.put(Table::budgets, "b1", budget("b1", {{"name", nullptr}}));
  spend({60}, 90);
  evaluate();
  evaluate();
  const std::vector<Json> stored = alerts();
  ASSERT_EQ(stored.size(), 1u);
  const std::string month = date::format(
      "%Y-%m-01T00:00:00+00:00", std::chrono::floor<date::days>(std::chrono::system_clock::now()));
  // The id is a hash of the budget id in JSON quotes, the start of the period and the threshold,
  // with 80.0 written as 80. The same three values give the same id, so the second evaluation adds
  // nothing.
  EXPECT_EQ(stored[0]["id"], model::hash("\"b1\":" + month + ":80"));
  EXPECT_EQ(stored[0]["budget_id"], "b1");
  EXPECT_EQ(stored[0]["message"], "Budget reached 90% of its local budget");
  EXPECT_EQ(stored[0]["at"].get<std::string>().size(), 24u);

  // Another threshold in the same period alerts again.
  index_.put(Table::budgets, "b1", budget("b1", {{"threshold", 75.5}}));
  evaluate();
  const std::vector<Json> both = alerts();
  ASSERT_EQ(both.size(), 2u);
  const Json second = model::hash("\"b1\":" + month + ":75.5");
  EXPECT_TRUE(both[0]["id"] == second || both[1]["id"] == second);
}

TEST_F(Budgets, RollingBudgetsWaitOneWindowAfterAnAlert) {
  // The period "5h" decides the window here, not the one minute beside it: an alert four hours old
  // still holds back a new one.
  index_.put(Table::budgets, "b", budget("b", {{"period", "5h"}, {"window_minutes", 1}}));
  spend({60}, 90);
  index_.put(
      Table::alerts, "old",
      Json{{"at", seconds_ago(4 * 3600)}, {"budget_id", "b"}, {"id", "old"}, {"message", "m"}});
  evaluate();
  EXPECT_EQ(alerts().size(), 1u);

  // Stored under the same key, so it replaces the earlier alert. One second past five hours is
  // enough for a second alert.
  index_.put(
      Table::alerts, "old",
      Json{{"at", seconds_ago(5 * 3600 + 1)}, {"budget_id", "b"}, {"id", "old"}, {"message", "m"}});
  evaluate();
  ASSERT_EQ(alerts().size(), 2u);
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // Five hours are 18,000 seconds, and integer division numbers the windows since the epoch:
  // seconds 36,000 to 53,999 all fall into window 2.
  const auto bucket = std::chrono::duration_cast<std::chrono::seconds>(now).count() / 18'000;
  const std::string id = model::hash("\"b\":rolling:" + std::to_string(bucket) + ":80");
  EXPECT_TRUE(alerts()[0]["id"] == id || alerts()[1]["id"] == id);

  // A custom window counts only its own minutes.
  index_.put(Table::budgets, "b", budget("b", {{"period", "window"}, {"window_minutes", 10}}));
  spend({900}, 500);
  // The 500 tokens are 15 minutes old and outside the ten minutes, which leaves the 90 from a
  // minute ago.
  EXPECT_EQ(evaluate()[0]["used"], 90.0);
}

TEST_F(Budgets, ProjectionNeedsRecentCompleteSamples) {
  struct Case {
    std::string name;
    Json changes;
    std::vector<double> ages;
    std::vector<std::string> unknown;
    std::uint64_t unpriced;
    bool projected;
  };
  // Each event has 10 tokens, so three make 30. An amount of 10 puts the threshold at 8, already
  // passed, while 1e12 puts it too many minutes ahead for a date. Unknown reasoning tokens do not
  // stop a projection, but unknown input tokens do.
  const std::vector<Case> cases = {
      {"three recent samples",
       {{"amount", 1000.0}, {"threshold", 100.0}},
       {1500, 900, 60},
       {},
       0,
       true},
      {"two samples", {{"amount", 1000.0}}, {900, 60}, {}, 0, false},
      {"last sample too old", {{"amount", 1000.0}}, {1700, 1600, 600}, {}, 0, false},
      {"reasoning unknown", {{"amount", 1000.0}}, {1500, 900, 60}, {"reasoning"}, 0, true},
      {"input unknown", {{"amount", 1000.0}}, {1500, 900, 60}, {"input"}, 0, false},
      {"dollars unpriced", {{"unit", "usd"}}, {1500, 900, 60}, {}, 5, false},
      {"threshold passed", {{"amount", 10.0}}, {1500, 900, 60}, {}, 0, false},
      {"too far away", {{"amount", 1e12}}, {1500, 900, 60}, {}, 0, false},
  };
  for (const Case& c : cases) {
    index_.run("DELETE FROM events");
    index_.run("DELETE FROM budgets");
    for (double age : c.ages) {
      Event event = make_event("e" + std::to_string(next_++), "s", seconds_ago(age), 10);
      event.usage.unknown_fields = c.unknown;
      event.usage.unpriced_tokens = c.unpriced;
      index_.event(event, "a", 1'000'000);
    }
    index_.put(Table::budgets, "b", budget("b", c.changes));
    const analytics::Rows rows = evaluate();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["projected_at"].is_string(), c.projected) << c.name;
    EXPECT_EQ(rows[0]["sample_minutes"], 30) << c.name;
  }
  // 30 tokens in 30 minutes: 1 a minute, 970 minutes from the 1000-token threshold.
  index_.run("DELETE FROM events");
  spend({1500, 900, 60}, 10);
  index_.put(Table::budgets, "b", budget("b", {{"amount", 1000.0}, {"threshold", 100.0}}));
  // A negative age lies in the future: 970 minutes ahead, less five seconds of slack for the
  // clock.
  const std::string expected_after = seconds_ago(-970 * 60 + 5);
  const std::string projected = evaluate()[0]["projected_at"].get<std::string>();
  EXPECT_TRUE(projected.ends_with("+00:00")) << projected;
  // The first 19 characters run from the year to the seconds, where text order equals time order
  // and the differing endings play no part.
  EXPECT_GE(projected.substr(0, 19), expected_after.substr(0, 19));
}

TEST_F(Budgets, ProjectBudgetsFollowAliases) {
  index_.session(make_session("legacy", "/work/app-legacy"));
  index_.session(make_session("other", "/work/other"));
  // Each session spends a different power of ten, so the digits of a sum show which sessions were
  // counted: 11 is the project and its alias, 1111 is all four, including the one without a
  // session record.
  spend({60}, 1, 0, "s");
  spend({60}, 10, 0, "legacy");
  spend({60}, 100, 0, "other");
  spend({60}, 1000, 0, "no-record");
  index_.put(Table::budgets, "b", budget("b", {{"project", "/work/app"}}));
  index_.put(Table::budgets, "c", budget("c", {{"project", ""}}));
  EXPECT_EQ(evaluate()[0]["used"], 1.0);

  index_.put(Table::projects, "/work/app",
             Json{{"path", "/work/app"}, {"aliases", {"/work/app-legacy"}}});
  const analytics::Rows rows = evaluate();
  EXPECT_EQ(rows[0]["used"], 11.0);
  EXPECT_EQ(rows[1]["used"], 1111.0);  // an empty project restricts nothing
}

TEST_F(Budgets, AlertListKeepsTheHundredNewest) {
  for (int i = 0; i < 120; ++i) {
    char at[48];
    // One second apart and padded with zeros, so the order of the texts is the order of the times;
    // number 119 gets 00:01:59.
    std::snprintf(at, sizeof at, "2026-01-01T00:%02d:%02d.000Z", i / 60, i % 60);
    index_.put(Table::alerts, "a" + std::to_string(i), Json{{"at", at}, {"id", i}});
  }
  index_.put(Table::alerts, "no-time", Json{{"id", "no-time"}});
  Result<analytics::Rows> listed = reports::list_alerts(index_.engine());
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 100u);
  // Newest first: 119 down to 20 fills the hundred places, and the alert without a time is among
  // those dropped.
  EXPECT_EQ((*listed)[0]["id"], 119);
  EXPECT_EQ((*listed)[99]["id"], 20);
}

}  // namespace
}  // namespace vantle
