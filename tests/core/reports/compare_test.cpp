/*
 * Runs reports::compare on a small index and checks its answer, which holds one item per date
 * range or session. SetUp fills the index anew for each test; compare() runs the report on its
 * engine and items() takes the item list out of the answer. The tests cover refused requests, two
 * date ranges with their timeline alignment, sessions picked by id, and requests that pick
 * nothing. The expected totals, seconds and minute keys are worked out from the events in SetUp,
 * so a change there moves them in several tests.
 */
#include <gtest/gtest.h>

#include "core/reports/reports.hpp"
#include "tests/core/views/view_fixtures.hpp"

namespace vantle {
namespace {

using testing_support::Index;
using testing_support::make_event;
using testing_support::make_session;
using testing_support::keys_of;

using Texts = std::vector<std::string>;

Json range(const Json& from, const Json& to) { return Json{{"from", from}, {"to", to}}; }

// Two sessions in March: "s" from 10:00 with events of the models b and a, and "t" later on;
// a rollup and an event of another day.
class CompareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    index_.setting("timezone", "UTC");
    index_.source("a", "Claude Code", "/logs/a");
    SessionMeta s = make_session("s", "/work/api", "2026-03-15T10:10:00.000Z");
    // This lies 610 minutes before s1 and on the previous day in UTC. Elapsed time of a session
    // counts from here, that of a range from its first own event.
    s.first_at = "2026-03-14T23:50:00.000Z";
    index_.session(s);
    index_.session(make_session("t", "/work/web", "2026-03-15T12:00:00.000Z"));
    event("s1", "s", "2026-03-15T10:00:00.000Z", 10, "b");
    event("s2", "s", "2026-03-15T10:02:30.500Z", 20, "a");
    event("s3", "s", "2026-03-15T10:10:00.000Z", 40, "a");
    // Far larger than the own events, so that a rollup leaking into a sum shows: the day would
    // total 5170 instead of 170.
    event("rollup", "s", "2026-03-15T10:05:00.000Z", 5000, "a", "parent-rollup");
    event("t1", "t", "2026-03-15T12:00:00.000Z", 100, "c");
    event("t2", "t", "2026-03-16T09:00:00.000Z", 1000, "c");
  }

  void event(const std::string& id, const std::string& session, const std::string& timestamp,
             std::uint64_t tokens, const std::string& model,
             const std::string& scope = "session-own") {
    index_.event(make_event(id, session, timestamp, tokens, scope, model));
  }

  Result<Json> compare(const Json& arguments) {
    return reports::compare(index_.engine(), arguments);
  }

  // A failed report is recorded as a test failure and gives an empty list. The ASSERT macros need
  // a function that returns void, so a caller goes on after the failure unless it checks the size
  // itself.
  Json items(const Json& arguments) {
    Result<Json> answer = compare(arguments);
    EXPECT_TRUE(answer.ok()) << answer.error().full_text();
    return answer.ok() ? (*answer)["items"] : Json::array();
  }

  Index index_;
};

TEST_F(CompareTest, RequestsThatFail) {
  const Json two =
      Json::array({range("2026-03-15", "2026-03-15"), range("2026-03-16", "2026-03-16")});
  struct Case {
    Json arguments;
    std::string message;
  };
  // Ranges win over ids: one range beside an id still asks for two ranges. An end that is absent,
  // blank or not a text counts as missing, and an entry that is no object lacks its from. The five
  // ids are refused for their number, although u, v and w are not in the index.
  const std::vector<Case> cases = {
      {{{"ranges", Json::array({range("2026-03-15", "2026-03-15")})}, {"ids", {"s"}}},
       "Choose exactly two date ranges"},
      {{{"ranges", Json::array({two[0], two[1], two[0]})}}, "Choose exactly two date ranges"},
      {{{"ranges", Json::array()}}, "Choose exactly two date ranges"},
      {{{"ranges", Json::array({two[0], Json{{"to", "2026-03-16"}}})}}, "Missing from"},
      {{{"ranges", Json::array({two[0], range("2026-03-16", "   ")})}}, "Missing to"},
      {{{"ranges", Json::array({two[0], range("2026-03-16", 5)})}}, "Missing to"},
      {{{"ranges", Json::array({"2026-03-15", two[1]})}}, "Missing from"},
      {{{"ranges", Json::array({two[0], range("2026-03-16", "2026-03-10")})}},
       "Date range must end after it starts"},
      {{{"ranges", Json::array({two[0], range("2026-03-16", "next week")})}},
       "Use ISO timestamps or YYYY-MM-DD dates"},
      {{{"ids", {"s", "t", "u", "v", "w"}}}, "Compare up to four sessions"},
  };
  for (const Case& c : cases) {
    Result<Json> answer = compare(c.arguments);
    ASSERT_FALSE(answer.ok()) << c.arguments.dump();
    const UserError error = UserError::from_error("compare", answer.error());
    EXPECT_EQ(error.category, "invalid_input") << c.arguments.dump();
    EXPECT_EQ(error.message, c.message) << c.arguments.dump();
  }

  // A filter that does not read is the user's input too, whatever the mode.
  for (const Json& filter : {Json(nullptr), Json("recent"), Json{{"limit", -1}}}) {
    Result<Json> answer = compare(Json{{"filter", filter}, {"ids", {"s"}}});
    ASSERT_FALSE(answer.ok()) << filter.dump();
    ASSERT_NE(answer.error().user_error(), nullptr) << filter.dump();
    EXPECT_EQ(answer.error().user_error()->category, "invalid_input");
    EXPECT_FALSE(answer.error().user_error()->diagnostics.empty());
  }
}

TEST_F(CompareTest, Ranges) {
  const Json answer =
      items({{"ranges",
              {range("2026-03-15", "2026-03-15"), range("2026-03-15T10:02:00Z", "2026-03-16")}}});
  ASSERT_EQ(answer.size(), 2u);
  const Json& day = answer[0];
  Texts keys;
  for (const auto& item : day.items()) keys.push_back(item.key());
  EXPECT_EQ(keys,
            (Texts{"active_seconds", "elapsed_seconds", "label", "models", "timeline", "usage"}));
  EXPECT_EQ(day["label"], "2026-03-15 \u2192 2026-03-15");
  // 10 + 20 + 40 + 100: the rollup stays out, and so does t2 on the next day.
  EXPECT_EQ(day["usage"]["total"], 170);
  // From s1 at 10:00 to t1 at 12:00, across both sessions.
  EXPECT_EQ(day["elapsed_seconds"], 2 * 3600);
  // s: 150 s and a gap capped at 300 s; t: a single event in the range.
  EXPECT_EQ(day["active_seconds"], 450);
  EXPECT_EQ(day["models"], (Json{"a", "b", "c"}));
  EXPECT_EQ(keys_of(day["timeline"]).front(), "2026-03-15 10:00 +00:00");

  // The ranges overlap and are computed each on its own.
  const Json& later = answer[1];
  EXPECT_EQ(later["label"], "2026-03-15T10:02:00Z \u2192 2026-03-16");
  // 20 + 40 + 100 + 1000: s1 comes before 10:02 and takes model b with it, while the bare end date
  // covers the whole day and so includes t2 at 09:00.
  EXPECT_EQ(later["usage"]["total"], 1160);
  EXPECT_EQ(later["models"], (Json{"a", "c"}));

  // A range without own events.
  const Json empty = items(
      {{"ranges", {range("2026-03-01", "2026-03-02"), range("2026-03-15", "2026-03-15")}}})[0];
  EXPECT_EQ(empty["usage"], to_value(Usage{}));
  EXPECT_EQ(empty["elapsed_seconds"], 0);
  EXPECT_EQ(empty["active_seconds"], 0);
  EXPECT_EQ(empty["models"], Json::array());
  EXPECT_EQ(empty["timeline"], Json::array());
}

TEST_F(CompareTest, RangeTimelinesAlignOnTheirFirstOwnEvent) {
  const Json ranges = {range("2026-03-15", "2026-03-15"), range("2026-03-16", "2026-03-16")};
  // A null alignment leaves the argument out, and an empty first_range skips that comparison.
  struct Case {
    Json alignment;
    Texts first_range;
    Texts second_range;
  };
  // The events fall in minutes 0, 2, 10 and 120 after 10:00, and each gap between them gets points
  // at its edges: 1 closes the first gap from both sides, 3 and 9 frame the second, 11 and 119 the
  // third. The alignment is matched with its case, so "Elapsed" gives clock times.
  const std::vector<Case> cases = {
      {"elapsed",
       {"00000m", "00001m", "00002m", "00003m", "00009m", "00010m", "00011m", "00119m", "00120m"},
       {"00000m"}},
      {"Elapsed",
       {"2026-03-15 10:00 +00:00", "2026-03-15 10:01 +00:00", "2026-03-15 10:02 +00:00",
        "2026-03-15 10:03 +00:00", "2026-03-15 10:09 +00:00", "2026-03-15 10:10 +00:00",
        "2026-03-15 10:11 +00:00", "2026-03-15 11:59 +00:00", "2026-03-15 12:00 +00:00"},
       {"2026-03-16 09:00 +00:00"}},
      {nullptr, {}, {"2026-03-16 09:00 +00:00"}},
  };
  for (const Case& c : cases) {
    Json arguments{{"ranges", ranges}};
    if (!c.alignment.is_null()) arguments["alignment"] = c.alignment;
    const Json answer = items(arguments);
    ASSERT_EQ(answer.size(), 2u);
    if (!c.first_range.empty()) {
      EXPECT_EQ(keys_of(answer[0]["timeline"]), c.first_range) << c.alignment.dump();
    }
    EXPECT_EQ(keys_of(answer[1]["timeline"]), c.second_range) << c.alignment.dump();
  }
}

TEST_F(CompareTest, Sessions) {
  Filter march;
  march.from = "2026-03-15";
  march.to = "2026-03-15";
  const Json filter = to_value(march);
  // Ids outside the view, and ids that are not texts, give no item.
  EXPECT_EQ(items({{"filter", filter}, {"ids", {"nobody", 5}}}), Json::array());
  // Items follow the order of the ids, and a repeated id gives its item again: s, t, s, with no
  // place kept for the unknown id.
  const Json answer = items({{"filter", filter}, {"ids", {"s", "nobody", "t", "s"}}});
  ASSERT_EQ(answer.size(), 3u);
  EXPECT_EQ(answer[0], answer[2]);
  const Json& s = answer[0];
  Texts keys;
  for (const auto& item : s.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (Texts{"active_seconds", "elapsed_seconds", "id", "label", "models", "timeline",
                         "usage"}));
  // The view is built from the same filter on the same index, so the session's item has to agree
  // with its row there.
  Result<View> view = views::view(index_.engine(), march);
  ASSERT_TRUE(view.ok());
  const Json& row = testing_support::row_of(*view, "s");
  EXPECT_EQ(s["id"], "s");
  EXPECT_EQ(s["label"], row["name"]);
  EXPECT_EQ(s["usage"], row["usage"]);
  EXPECT_EQ(s["elapsed_seconds"], row["elapsed_seconds"]);
  EXPECT_EQ(s["active_seconds"], row["active_seconds"]);
  EXPECT_EQ(s["models"], row["models"]);
  EXPECT_EQ(keys_of(s["timeline"]).size(), 6u);
  // Only the range's events: t's event of the next day is left out.
  EXPECT_EQ(answer[1]["usage"]["total"], 100);
  EXPECT_EQ(keys_of(answer[1]["timeline"]), Texts{"2026-03-15 12:00 +00:00"});

  // Elapsed time counts from the session's first activity, before the range began.
  const Json elapsed = items({{"filter", filter}, {"ids", {"s"}}, {"alignment", "elapsed"}});
  EXPECT_EQ(keys_of(elapsed[0]["timeline"]),
            (Texts{"00610m", "00611m", "00612m", "00613m", "00619m", "00620m"}));
  // x counts milliseconds: from 23:50 to 10:00 are 610 minutes, or 36,600,000.
  EXPECT_EQ(elapsed[0]["timeline"][0]["x"], 610 * 60'000);
}

TEST_F(CompareTest, NeitherRangesNorIds) {
  EXPECT_EQ(items(Json::object()), Json::array());
  EXPECT_EQ(items({{"ids", Json::array()}}), Json::array());
  // A bare text is not taken as a list of one id.
  EXPECT_EQ(items({{"ids", "s"}}), Json::array());
  // Ranges that are not a list fall through to the ids.
  EXPECT_EQ(items({{"ranges", nullptr}, {"ids", {"t"}}}).size(), 1u);
  EXPECT_EQ(items(nullptr), Json::array());
}

}  // namespace
}  // namespace vantle
