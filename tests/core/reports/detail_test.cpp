/*
 * Checks reports::detail, the document about one session with its events, models, markers,
 * timeline and related sessions. DetailTest holds the index and the helpers: detail() returns the
 * raw result, found() unwraps it and marker() stores marker text. FamilyDetail adds a parent, its
 * child and an unrelated session, and its tests cover the content of the document, the filter and
 * the failures. The last test fills a session with 450 events of its own to check pages and
 * search.
 */
#include <gtest/gtest.h>

#include "core/reports/reports.hpp"
#include "tests/core/views/view_fixtures.hpp"

namespace vantle {
namespace {

using testing_support::Index;
using testing_support::make_event;
using testing_support::make_session;
using testing_support::ids_of;
using testing_support::seconds_ago;

using Ids = std::vector<std::string>;

class DetailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    index_.setting("timezone", "UTC");
    index_.source("a", "Claude Code", "/logs/a");
  }

  Result<Json> detail(const std::string& id, const Filter& filter = {},
                      const Json& arguments = Json::object()) {
    return reports::detail(index_.engine(), id, filter, arguments);
  }

  Json found(const std::string& id, const Filter& filter = {},
             const Json& arguments = Json::object()) {
    Result<Json> document = detail(id, filter, arguments);
    EXPECT_TRUE(document.ok()) << document.error().full_text();
    return document.ok() ? *document : Json::object();
  }

  // The text is stored without being parsed, so a test can also store a marker that is not JSON.
  void marker(const std::string& id, const std::string& session, const std::string& data) {
    index_.run("INSERT INTO markers(id,session_id,data) VALUES(?1,?2,?3)", {id, session, data});
  }

  Index index_;
};

// A parent with three own events on the models a, a, b, a rollup, an opening balance and one
// subagent; and an unrelated session.
class FamilyDetail : public DetailTest {
 protected:
  void SetUp() override {
    DetailTest::SetUp();
    SessionMeta parent = make_session("parent", "/work/api", "2026-03-15T10:03:00.000Z");
    parent.context_used = 1200;
    parent.context_capacity = 200'000;
    parent.context_at = "2026-03-15T10:02:00.000Z";
    SessionMeta child = make_session("child", "/work/api", "2026-03-15T10:05:00.000Z");
    child.parent_id = "parent";
    index_.session(parent);
    index_.session(child);
    index_.session(make_session("other", "/work/web", "2026-03-15T10:05:00.000Z"));

    Event first = make_event("p1", "parent", "2026-03-15T10:00:00.000Z", 10, "session-own", "a");
    // 120 + 80 make the request duration of 200 ms expected below. The child's event has no
    // duration, and its document shows null instead of 0.
    first.duration_ms = 120;
    Event second = make_event("p2", "parent", "2026-03-15T10:01:00.000Z", 20, "session-own", "a");
    second.duration_ms = 80;
    index_.event(first);
    index_.event(second);
    index_.event(make_event("p3", "parent", "2026-03-15T10:05:00.000Z", 40, "session-own", "b"));
    index_.event(
        make_event("p-rollup", "parent", "2026-03-15T10:02:00.000Z", 500, "parent-rollup", "a"));
    index_.event(
        make_event("p-carry", "parent", "2026-01-01T00:00:00.000Z", 7000, "carry-in", "a"));
    index_.event(make_event("c1", "child", "2026-03-15T10:04:00.000Z", 1, "session-own", "a"));
    index_.event(make_event("o1", "other", "2026-03-15T10:04:00.000Z", 1, "session-own", "a"));
    marker(
        "m2", "parent",
        R"({"kind":"compaction","label":"Context compacted","timestamp":"2026-03-15T10:00:30.000Z"})");
    // Without a timestamp this marker has no place in time; the parent's list is expected to begin
    // with it.
    marker("m1", "parent", R"({"kind":"note","label":"No time"})");
    marker("m3", "child",
           R"({"kind":"compaction","label":"Child","timestamp":"2026-03-15T10:04:00.000Z"})");
  }

  Filter march() const {
    Filter filter;
    filter.from = "2026-03-15";
    filter.to = "2026-03-15";
    return filter;
  }
};

TEST_F(FamilyDetail, TheDocument) {
  const Json document = found("parent", march());
  Ids keys;
  for (const auto& item : document.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (Ids{"carry_in", "context", "coverage", "event_count", "event_matches",
                       "event_offset", "events", "markers", "models", "relationships",
                       "request_duration_ms", "session", "timeline"}));
  EXPECT_EQ(document["session"]["id"], "parent");
  // The rollup and the opening balance are not own events, so they neither count here nor appear
  // on the page, which runs from the newest event to the oldest.
  EXPECT_EQ(document["event_count"], 3);
  EXPECT_EQ(document["event_matches"], 3);
  EXPECT_EQ(document["event_offset"], 0);
  EXPECT_EQ(ids_of(document["events"]), (Ids{"p3", "p2", "p1"}));
  EXPECT_EQ(document["events"][0], to_value(make_event("p3", "parent", "2026-03-15T10:05:00.000Z",
                                                       40, "session-own", "b")));
  ASSERT_EQ(document["models"].size(), 2u);
  EXPECT_EQ(document["models"][0]["key"], "a");
  // p1 and p2 together, 10 + 20. Model a stands before b with its 40, so the list is not ordered
  // by falling total.
  EXPECT_EQ(document["models"][0]["total"], 30);
  EXPECT_EQ(document["models"][1]["total"], 40);
  EXPECT_EQ(document["request_duration_ms"], 200);
  // The opening balance lies outside the range and counts only here.
  EXPECT_EQ(document["carry_in"]["total"], 7000);
  EXPECT_EQ(
      document["context"],
      (Json{{"capacity", 200'000}, {"observed_at", "2026-03-15T10:02:00.000Z"}, {"used", 1200}}));
  ASSERT_EQ(document["coverage"].size(), 4u);
  EXPECT_EQ(document["coverage"][0],
            "3 canonical usage events in selected range; event table is searchable and "
            "paginated");
  EXPECT_EQ(document["coverage"][3], "Prompt bodies and tool arguments are not indexed.");
  // Minutes 0, 1, then the zero edges of the gap, then minute 5.
  std::vector<std::string> minute_keys;
  for (const Json& point : document["timeline"]) minute_keys.push_back(point["key"]);
  EXPECT_EQ(minute_keys, (std::vector<std::string>{"2026-03-15 10:00 +00:00", "2026-03-15 10:01 +00:00",
                                               "2026-03-15 10:02 +00:00", "2026-03-15 10:04 +00:00",
                                               "2026-03-15 10:05 +00:00"}));
}

TEST_F(FamilyDetail, MarkersAndRelationships) {
  const Json parent = found("parent", march());
  // Stored markers and model markers are merged by time. A model marker stands at the first own
  // event and wherever the model changes: a at p1, nothing at p2, b at p3. The child's marker m3
  // stays out.
  EXPECT_EQ(
      parent["markers"],
      (Json{
          {{"kind", "note"}, {"label", "No time"}},
          {{"kind", "model"}, {"label", "Model: a"}, {"timestamp", "2026-03-15T10:00:00.000Z"}},
          {{"kind", "compaction"},
           {"label", "Context compacted"},
           {"timestamp", "2026-03-15T10:00:30.000Z"}},
          {{"kind", "model"}, {"label", "Model: b"}, {"timestamp", "2026-03-15T10:05:00.000Z"}}}));
  EXPECT_EQ(ids_of(parent["relationships"]), Ids{"child"});

  const Json child = found("child", march());
  // The relation shows from both ends, although the fixture sets parent_id on the child alone.
  EXPECT_EQ(ids_of(child["relationships"]), Ids{"parent"});
  // Its own compaction and the model marker of c1. Neither the parent's markers nor its opening
  // balance pass down to the child.
  EXPECT_EQ(child["markers"].size(), 2u);
  EXPECT_EQ(child["request_duration_ms"], nullptr);
  EXPECT_EQ(child["carry_in"], to_value(Usage{}));
  EXPECT_EQ(child["context"],
            (Json{{"capacity", nullptr}, {"observed_at", nullptr}, {"used", nullptr}}));

  // A parent without events in the range is not listed.
  Filter within_minutes;
  // The window holds c1 at 10:04 but nothing of the parent, whose nearest events are the rollup at
  // 10:02 and p3 at 10:05.
  within_minutes.from = "2026-03-15T10:03:30Z";
  within_minutes.to = "2026-03-15T10:04:30Z";
  EXPECT_EQ(ids_of(found("child", within_minutes)["relationships"]), Ids{});
}

TEST_F(FamilyDetail, TheListsNarrowingCriteriaAreCleared) {
  struct Case {
    const char* name;
    Filter filter;
  };
  // Each case keeps the March range and adds criteria that narrow a session list: the parent has
  // 70 own tokens against a minimum of 1,000,000, and an offset of 10 is past the three sessions.
  // The document must come out all the same. Dates and provider are not cleared, as
  // UnavailableSessions shows.
  std::vector<Case> cases(6, Case{"", march()});
  cases[0].name = "search";
  cases[0].filter.search = "nothing like it";
  cases[1].name = "state";
  cases[1].filter.state = "active";
  cases[2].name = "tag";
  cases[2].filter.tag = "missing";
  cases[3].name = "pinned";
  cases[3].filter.pinned = true;
  cases[4].name = "bounds";
  cases[4].filter.min_tokens = 1'000'000;
  cases[4].filter.max_cost = -1;
  cases[5].name = "paging";
  cases[5].filter.offset = 10;
  cases[5].filter.limit = 1;
  for (const Case& c : cases) {
    Result<Json> document = detail("parent", c.filter);
    ASSERT_TRUE(document.ok()) << c.name << ": " << document.error().full_text();
    EXPECT_EQ((*document)["event_count"], 3) << c.name;
  }
}

TEST_F(FamilyDetail, UnavailableSessions) {
  Filter april;
  april.from = "2026-04-01";
  april.to = "2026-04-30";
  Filter codex = march();
  codex.provider = "codex";
  struct Case {
    const char* name;
    std::string id;
    Filter filter;
  };
  // An unknown id and a session hidden by date or provider give the same message, so a caller
  // cannot tell these apart.
  const std::vector<Case> cases = {
      {"not indexed", "nobody", march()},
      {"outside the range", "parent", april},
      {"outside the scope", "parent", codex},
  };
  for (const Case& c : cases) {
    Result<Json> document = detail(c.id, c.filter);
    ASSERT_FALSE(document.ok()) << c.name;
    const UserError error = UserError::from_error("session", document.error());
    EXPECT_EQ(error.category, "invalid_input") << c.name;
    EXPECT_EQ(error.message, "Session is unavailable under the current filters") << c.name;
  }
}

TEST_F(FamilyDetail, AStoredMarkerThatIsNotJsonFails) {
  marker("m4", "parent", "{not json");
  Result<Json> document = detail("parent", march());
  ASSERT_FALSE(document.ok());
  // The parse error reaches the caller with its own kind; the marker is not skipped silently.
  EXPECT_EQ(document.error().kind(), ErrorKind::json);
  // The broken marker belongs to the parent, so the unrelated session can still be read.
  EXPECT_TRUE(detail("other", march()).ok());
}

TEST_F(DetailTest, EventPagesAndSearch) {
  index_.session(make_session("s"));
  // The 450 inserts share one transaction, which has to be committed below before the documents
  // are asked for.
  index_.run("BEGIN");
  for (int i = 0; i < 450; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "e%03d", i);
    // Every third event from e000 to e447 is a gpt one, 150 in all.
    const std::string model = i % 3 == 0 ? "gpt-5.3-codex" : "claude-opus-4-6";
    // The timestamps rise with i: e000 is about 1000 seconds old and e449, the newest, about 551.
    // Newest first therefore means e449 down to e000.
    index_.event(make_event(id, "s", seconds_ago(1000 - i), 1, "session-own", model));
  }
  index_.run("COMMIT");

  struct Case {
    Json arguments;
    std::size_t matches;
    std::size_t page;
    std::string first;
  };
  // A page holds up to 200 matches. Offset 200 skips e449 to e250 and starts at e249; offset 400
  // leaves 50. A negative, fractional or text offset counts as 0, and one at or past the end gives
  // an empty page. The search ignores case: GPT finds e447 first, and offset 100 moves on to 447 -
  // 3 * 100 = 147, while E44 finds e440 to e449. A search that is not a text is ignored.
  const std::vector<Case> cases = {
      {Json::object(), 450, 200, "e449"},
      {{{"event_offset", 200}}, 450, 200, "e249"},
      {{{"event_offset", 400}}, 450, 50, "e049"},
      {{{"event_offset", 450}}, 450, 0, ""},
      {{{"event_offset", 9000}}, 450, 0, ""},
      {{{"event_offset", -5}}, 450, 200, "e449"},
      {{{"event_offset", 2.5}}, 450, 200, "e449"},
      {{{"event_offset", "10"}}, 450, 200, "e449"},
      {{{"event_search", "GPT"}}, 150, 150, "e447"},
      {{{"event_search", "GPT"}, {"event_offset", 100}}, 150, 50, "e147"},
      {{{"event_search", "E44"}}, 10, 10, "e449"},
      {{{"event_search", "prompt text"}}, 0, 0, ""},
      {{{"event_search", 5}}, 450, 200, "e449"},
  };
  for (const Case& c : cases) {
    const Json document = found("s", {}, c.arguments);
    // The count stays at 450 whatever is searched for; event_matches is the number that follows
    // the search.
    EXPECT_EQ(document["event_count"], 450) << c.arguments.dump();
    EXPECT_EQ(document["event_matches"], c.matches) << c.arguments.dump();
    ASSERT_EQ(document["events"].size(), c.page) << c.arguments.dump();
    if (c.page > 0) {
      EXPECT_EQ(document["events"][0]["id"], c.first) << c.arguments.dump();
    }
  }
  EXPECT_EQ(found("s", {}, {{"event_offset", 400}})["event_offset"], 400);
  // The document gives back the offset it used, not the one it was asked for.
  EXPECT_EQ(found("s", {}, {{"event_offset", -5}})["event_offset"], 0);
  // One model marker per change of model.
  EXPECT_EQ(found("s")["markers"].size(), 300u);
}

}  // namespace
}  // namespace vantle
