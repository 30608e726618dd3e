#include <gtest/gtest.h>

#include "core/reports/reports.hpp"
#include "tests/core/views/view_fixtures.hpp"

namespace vantle {
namespace {

using testing_support::Index;
using testing_support::make_event;
using testing_support::make_session;
using testing_support::seconds_ago;

// Midnight UTC of the date `days` before today.
std::string days_ago(int days) {
  const auto today = std::chrono::floor<date::days>(std::chrono::system_clock::now());
  // The cast to milliseconds makes %T print three fraction digits, as in
  // "2026-01-10T00:00:00.000Z". A negative count gives a later date: days_ago(-1) is tomorrow's
  // midnight.
  return date::format("%FT%TZ",
                      std::chrono::time_point_cast<std::chrono::milliseconds>(
                          date::sys_time<std::chrono::milliseconds>(today - date::days{days})));
}

class ProjectViews : public ::testing::Test {
 protected:
  void SetUp() override {
    // Sparkline days are local days, so UTC makes them begin at the midnights days_ago() returns.
    index_.setting("timezone", "UTC");
    index_.source("a", "Claude Code", "/logs/a");
  }

  // Events get the ids "<id>-0", "<id>-1" and so on, and the model "model-<id>", so a row's models
  // show which sessions went into it.
  void session(const std::string& id, const std::string& project_path,
               std::vector<std::pair<std::string, std::uint64_t>> events,
               const std::string& scope = "session-own") {
    index_.session(make_session(id, project_path));
    int n = 0;
    for (const auto& [timestamp, tokens] : events) {
      index_.event(
          make_event(id + "-" + std::to_string(n++), id, timestamp, tokens, scope, "model-" + id));
    }
  }

  analytics::Rows projects() {
    const View view = index_.view();
    Result<analytics::Rows> rows = reports::project_views(index_.engine(), view);
    // EXPECT does not end the test, so a failed result is reported here and read on as no rows.
    EXPECT_TRUE(rows.ok()) << rows.error().full_text();
    return rows.ok() ? *rows : analytics::Rows();
  }

  Index index_;
};

TEST_F(ProjectViews, AnEmptyViewHasNoProjects) { EXPECT_TRUE(projects().empty()); }

TEST_F(ProjectViews, AliasesGroupSessionsUnderTheRecordPath) {
  index_.put(Table::projects, "/work/app",
             Json{{"path", "/work/app"},
                  {"name", "App"},
                  {"color", ""},
                  {"favorite", true},
                  {"notes", "n"},
                  {"aliases", {"/work/app-legacy"}}});
  session("s1", "/work/app", {{seconds_ago(60), 5}});
  session("s2", "/work/app-legacy", {{seconds_ago(60), 7}});

  const analytics::Rows rows = projects();
  ASSERT_EQ(rows.size(), 1u);
  const Json& row = rows[0];
  EXPECT_EQ(row["path"], "/work/app");
  EXPECT_EQ(row["name"], "App");
  EXPECT_EQ(row["color"], "");
  EXPECT_EQ(row["favorite"], true);
  EXPECT_EQ(row["notes"], "n");
  EXPECT_EQ(row["aliases"], Json({"/work/app-legacy"}));
  EXPECT_EQ(row["sessions"], 2);
  EXPECT_EQ(row["usage"]["total"], 12);
  EXPECT_EQ(row["models"], Json({"model-s1", "model-s2"}));
  // The nine keys read above and the sparkline make ten, so an added key fails here.
  EXPECT_EQ(row.size(), 10u);
}

TEST_F(ProjectViews, ProjectsWithoutUsableRecordsFallBack) {
  index_.put(Table::projects, "/w/null-name", Json{{"path", "/w/null-name"}, {"name", nullptr}});
  index_.put(Table::projects, "/w/empty-name", Json{{"path", "/w/empty-name"}, {"name", ""}});
  index_.put(Table::projects, "/w/blank-name",
             Json{{"path", "/w/blank-name"}, {"name", "  "}, {"color", 5}});
  session("none", "/w/no-record", {{seconds_ago(60), 5}});
  session("unassigned", "", {{seconds_ago(60), 4}});
  session("null", "/w/null-name", {{seconds_ago(60), 3}});
  session("empty", "/w/empty-name", {{seconds_ago(60), 2}});
  session("blank", "/w/blank-name", {{seconds_ago(60), 1}});

  const analytics::Rows rows = projects();
  ASSERT_EQ(rows.size(), 5u);
  // The tokens fall from 5 to 1 to fix the row order. A missing, null or empty name gives way to
  // the last part of the path, and an empty path to "Unassigned", but a name of two blanks is
  // kept.
  const std::vector<std::string> names = {"no-record", "Unassigned", "null-name", "empty-name",
                                          "  "};
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i]["name"], names[i]) << i;
  EXPECT_EQ(rows[0]["color"], "#d2a56d");
  EXPECT_EQ(rows[0]["notes"], "");
  EXPECT_EQ(rows[0]["favorite"], false);
  EXPECT_EQ(rows[0]["aliases"], Json::array());
  EXPECT_EQ(rows[2]["aliases"], nullptr);  // a record without aliases
  // The stored color is the number 5, not a string, so the default stands in; the empty string in
  // the alias test was kept.
  EXPECT_EQ(rows[4]["color"], "#d2a56d");
}

TEST_F(ProjectViews, SparklineCountsThirtyLocalDaysOfEveryScope) {
  session("s", "/w/a", {{days_ago(0), 1}, {days_ago(29), 2}, {days_ago(30), 4}, {days_ago(-1), 8}},
          "parent-rollup");
  const analytics::Rows rows = projects();
  ASSERT_EQ(rows.size(), 1u);
  std::vector<std::uint64_t> expected(30, 0);
  // The oldest day comes first: index 0 is 29 days ago and index 29 is today. The 4 of 30 days ago
  // and the 8 of tomorrow fall outside.
  expected[0] = 2;
  expected[29] = 1;
  EXPECT_EQ(rows[0]["sparkline"], Json(expected));
  EXPECT_EQ(rows[0]["usage"]["total"], 0);
  EXPECT_EQ(rows[0]["models"], Json({"model-s"}));
}

TEST_F(ProjectViews, LargestUsageFirstThenPathOrder) {
  session("b", "/w/b", {{seconds_ago(60), 5}});
  session("c", "/w/c", {{seconds_ago(60), 9}});
  session("a", "/w/a", {{seconds_ago(60), 5}});
  std::vector<std::string> paths;
  for (const Json& row : projects()) paths.push_back(row["path"].get<std::string>());
  // The 9 leads and the two fives follow by path. The sessions were stored as b, c, a, so
  // insertion order could not pass.
  EXPECT_EQ(paths, (std::vector<std::string>{"/w/c", "/w/a", "/w/b"}));
}

}  // namespace
}  // namespace vantle
