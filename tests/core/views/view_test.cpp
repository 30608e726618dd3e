/*
 * Checks the view layer at two levels: whole views built from a small on-disk index, and the
 * in-memory containers that views keep between calls. The ViewTest cases write settings, sources,
 * sessions and events through an Index, then ask for a view and look at its rows and events; a
 * write shows only in a view requested after it. The container tests replay fixed pseudo-random
 * inserts and removals, or tables of edge cases, against a plain list, a map or the original text.
 * The last cases join both levels: after each write, the view of an engine that has kept tables
 * must equal that of an engine just opened on the same file.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <map>

#include "core/reports/reports.hpp"
#include "core/views/view_cache.hpp"
#include "core/ingest/sources.hpp"
#include "core/ingest/engine_sources.hpp"
#include "core/ingest/ingest.hpp"
#include "tests/core/views/view_fixtures.hpp"

namespace vantle {
namespace {

using testing_support::comparable;
using testing_support::held_parts;
using testing_support::all_events;
using testing_support::event_ids;
using testing_support::row_events;
using testing_support::Index;
using testing_support::make_event;
using testing_support::make_session;
using testing_support::row_ids;
using testing_support::row_of;
using testing_support::seconds_ago;

using Ids = std::vector<std::string>;

// GoogleTest builds a new fixture object for each test, so every ViewTest case starts with its own
// Index and nothing written by one case reaches another.
class ViewTest : public ::testing::Test {
 protected:
  // UTC makes the day limits behind periods such as "today" independent of the machine. Source "a"
  // is the enabled source that many cases name for their events, and its label is the "Claude
  // Code" they expect as profile.
  void SetUp() override {
    index_.setting("timezone", "UTC");
    index_.source("a", "Claude Code", "/logs/a");
  }

  // The two helpers differ in what they let through: all_ids also gives events whose timestamp
  // cannot be read, while row_event_ids gives those that belong to the session rows.
  // EventsAndRangeBounds below shows the difference with "bad-time".
  Ids all_ids(const View& view) { return event_ids(all_events(index_.engine(), view)); }
  Ids row_event_ids(const View& view) { return event_ids(row_events(index_.engine(), view)); }

  Index index_;
};

// Disabling a source must hide what came from it without deleting anything, so that enabling it
// again brings the same sessions and events back although no event is written a second time.
TEST_F(ViewTest, DisabledSourcesHideTheirEventsAndSessions) {
  index_.source("b", "Work", "/logs/b");
  index_.session(make_session("s1"));
  index_.session(make_session("s2"));
  index_.event(make_event("e1", "s1", seconds_ago(100), 10), "a");
  index_.event(make_event("e2", "s2", seconds_ago(90), 20), "b");
  EXPECT_EQ(all_ids(index_.view()), (Ids{"e1", "e2"}));

  // Writing a source under an existing id replaces its stored state. The session s2 has e2 as its
  // single event, so once "b" is off the whole row goes, not just its usage.
  index_.source("b", "Work", "/logs/b", false);
  View view = index_.view();
  EXPECT_EQ(row_ids(view), Ids{"s1"});
  EXPECT_EQ(all_ids(view), Ids{"e1"});

  index_.source("b", "Work", "/logs/b", true);
  view = index_.view();
  EXPECT_EQ(row_ids(view).size(), 2u);
  EXPECT_EQ(row_event_ids(view), (Ids{"e1", "e2"}));
  // The cost comes from the stored column.
  index_.event(make_event("e1", "s1", seconds_ago(100), 10), "a", 2'500'000'000);
  // The stored column counts billionths, so 2,500,000,000 reads as a cost of 2.5. Index 0 is e1 in
  // both lists because events are kept by time and e1, 100 seconds old, comes before e2 at 90. The
  // second write of e1 must therefore replace the first, not add to it.
  view = index_.view();
  EXPECT_DOUBLE_EQ(view.facts->rows[0].usage.usage().cost, 2.5);
  EXPECT_DOUBLE_EQ(all_events(index_.engine(), view)[0].usage.cost, 2.5);
}

// A session without events still gets a row when an indexed file names it, under two conditions:
// the session record exists, which "unknown" lacks, and its last activity lies within the
// retention, which "old" misses with 31 days against 30.
TEST_F(ViewTest, SessionsKnownOnlyFromIndexedFiles) {
  index_.setting("retention_days", 30);
  index_.session(make_session("recent", "/work/api", seconds_ago(86'400)));
  index_.session(make_session("old", "/work/api", seconds_ago(31 * 86'400)));
  index_.file("/logs/a/recent.jsonl", "a", "recent");
  index_.file("/logs/a/old.jsonl", "a", "old");
  index_.file("/logs/a/unknown.jsonl", "a", "unknown");

  View view = index_.view();
  ASSERT_EQ(row_ids(view), Ids{"recent"});
  // With no event to add up, usage must be a zero total and models an empty array rather than
  // missing keys, so readers of the row need no special case.
  const Json& row = view.rows[0];
  EXPECT_EQ(row["usage"]["total"], 0);
  EXPECT_EQ(row["models"], Json::array());
  EXPECT_EQ(row["profile"], "Claude Code");

  // A model filter can match only through events, so a session without any drops out.
  Filter model;
  model.model = "claude-sonnet-4-6";
  EXPECT_TRUE(index_.view(model).rows.empty());
  // Periods are tested against the last activity when there are no events. An instant 86,400
  // seconds back is on the previous UTC day at whatever hour the test runs, so "today" excludes
  // it, while "30" includes it.
  Filter today;
  today.period = "today";
  EXPECT_TRUE(index_.view(today).rows.empty());
  Filter week;
  week.period = "30";
  EXPECT_EQ(row_ids(index_.view(week)), Ids{"recent"});
}

// The state follows the session's own last activity and its completed flag. With a limit of 10
// minutes, an age of 600 seconds is already idle, so the limit itself is outside the active span.
TEST_F(ViewTest, StatesFollowTheInactivityLimit) {
  index_.setting("inactivity_minutes", 10);
  // One second of inactivity would make this session active; the flag has to win over the age.
  SessionMeta done = make_session("done", "/w", seconds_ago(1));
  done.completed = true;
  index_.session(done);
  // A negative age puts the last activity two minutes ahead of now. Such a time, like the
  // unreadable "yesterday" below, gives idle and not active.
  index_.session(make_session("future", "/w", seconds_ago(-120)));
  index_.session(make_session("limit", "/w", seconds_ago(600)));
  // The 10 seconds left before the limit keep this session active even when the test runs slowly.
  index_.session(make_session("inside", "/w", seconds_ago(590)));
  index_.session(make_session("unreadable", "/w", "yesterday"));
  // The events are all 4000 seconds old, well past the limit. "inside" can be active only if the
  // state is taken from the session record and not from its newest event.
  for (const char* id : {"done", "future", "limit", "inside", "unreadable"}) {
    index_.event(make_event(std::string("e-") + id, id, seconds_ago(4000), 1));
  }
  const View view = index_.view();
  EXPECT_EQ(row_of(view, "done")["state"], "completed");
  EXPECT_EQ(row_of(view, "future")["state"], "idle");
  EXPECT_EQ(row_of(view, "limit")["state"], "idle");
  EXPECT_EQ(row_of(view, "inside")["state"], "active");
  EXPECT_EQ(row_of(view, "unreadable")["state"], "idle");

  Filter active;
  active.state = "active";
  EXPECT_EQ(row_ids(index_.view(active)), Ids{"inside"});
}

// A row's name is the alias if there is one, otherwise the project name, a middle dot and the
// first eight characters of the raw id. The project name is the stored one, or else the last part
// of the path, or "Unassigned" for a path such as "/" that has no such part.
TEST_F(ViewTest, NamesAndProjectNames) {
  SessionMeta aliased = make_session("aliased", "/work/api");
  SessionMeta blank = make_session("blank", "/work/blank");
  SessionMeta root = make_session("root", "/");
  // Five characters, fewer than the eight a name takes, so the raw id must appear whole.
  root.raw_id = "abcde";
  SessionMeta wide = make_session("wide", "/work/named");
  // The eight characters kept here take 11 bytes in UTF-8, because three of them need two bytes
  // each. A cut after eight bytes would give a shorter name than the one expected below.
  wide.raw_id = "\u00e9t\u00e9-\u00e0-bient\u00f4t";
  SessionMeta alias_of = make_session("alias_of", "/work/old-name");
  for (const SessionMeta& s : {aliased, blank, root, wide, alias_of}) {
    index_.session(s);
    index_.event(make_event("e-" + s.id, s.id, seconds_ago(60), 1));
  }
  index_.put(Table::annotations, "aliased", Json{{"alias", "My session"}});
  // An empty alias counts as none, so this session still gets its name from project and raw id.
  index_.put(Table::annotations, "wide", Json{{"alias", ""}});
  // A project name made of spaces alone is passed over in favour of the path. A name with other
  // characters is kept as stored, including the spaces around it, which is why " Named " below
  // shows them.
  index_.put(Table::projects, "/work/blank", Json{{"path", "/work/blank"}, {"name", "  "}});
  // The alias path lets sessions recorded under the old folder appear under this project's name.
  index_.put(Table::projects, "/work/named",
             Json{{"path", "/work/named"}, {"name", " Named "}, {"aliases", {"/work/old-name"}}});

  const View view = index_.view();
  EXPECT_EQ(row_of(view, "aliased")["name"], "My session");
  EXPECT_EQ(row_of(view, "aliased")["project"], "api");
  EXPECT_EQ(row_of(view, "blank")["name"], "blank \u00b7 raw-blan");
  EXPECT_EQ(row_of(view, "root")["name"], "Unassigned \u00b7 abcde");
  EXPECT_EQ(row_of(view, "wide")["name"], " Named  \u00b7 \u00e9t\u00e9-\u00e0-bi");
  EXPECT_EQ(row_of(view, "alias_of")["project"], " Named ");

  // Filtering by the project's main path also takes in sessions under its alias paths, but
  // filtering by an alias path gives just the sessions with that path. The name order of the two
  // rows comes from the raw ids, where "r" sorts before the higher bytes of "é".
  Filter project;
  project.project = "/work/named";
  project.sort = "name";
  EXPECT_EQ(row_ids(index_.view(project)), (Ids{"alias_of", "wide"}));
  project.project = "/work/old-name";
  EXPECT_EQ(row_ids(index_.view(project)), Ids{"alias_of"});
}

// Profiles have two origins: the labels of the sources that a session's events came from, and,
// when those give none, the source whose folder holds the session's own path. The second way takes
// the deepest enabled folder and compares whole path parts.
TEST_F(ViewTest, SourceLabels) {
  index_.source("sub", "Sub", "/logs/a/sub");
  // The path /logs/a/su is a text prefix of /logs/a/sub and of /logs/a/subway but a parent folder
  // of neither, so it must never be chosen for the sessions below.
  index_.source("cut", "Cut", "/logs/a/su");
  // This folder is the deepest match for "in_sub", but a disabled source gives no label, so the
  // choice falls back to /logs/a/sub.
  index_.source("off", "Off", "/logs/a/sub/deeper", false);
  // The label is a number here and not text, so the source counts as having none: its own sessions
  // end up as "Imported".
  index_.source("mute", 5, "/logs/x");
  auto add = [&](const std::string& id, const std::string& source_path) {
    SessionMeta session = make_session(id);
    session.source_path = source_path;
    index_.session(session);
    // The file row names a source id that this test never sets up, so no label can come from it
    // and the session's path has to decide.
    index_.file("/files/" + id, "unlabelled", id);
  };
  add("in_sub", "/logs/a/sub/deeper/x.jsonl");
  add("in_a", "/logs/a/subway/x.jsonl");
  add("elsewhere", "/elsewhere/x.jsonl");
  add("unlabelled_owner", "/logs/x/y.jsonl");
  index_.session(make_session("both"));
  index_.event(make_event("e1", "both", seconds_ago(60), 1), "sub");
  Event twice = make_event("e2", "both", seconds_ago(50), 1);
  index_.event(twice, "a");
  // A second origin for e2 gives the session a third source. Its labels are then joined in
  // alphabetical order, whatever the order of the events.
  index_.run("INSERT INTO origins(event_id,path,source_id) VALUES('e2','/other','cut')");
  // Files rows of a session without events still count: make them candidates.
  for (const char* id : {"in_sub", "in_a", "elsewhere", "unlabelled_owner"}) {
    index_.event(make_event(std::string("f-") + id, id, seconds_ago(40), 1), "mute");
  }

  View view = index_.view();
  EXPECT_EQ(row_of(view, "in_sub")["profile"], "Sub");
  EXPECT_EQ(row_of(view, "in_a")["profile"], "Claude Code");
  EXPECT_EQ(row_of(view, "elsewhere")["profile"], "Imported");
  EXPECT_EQ(row_of(view, "unlabelled_owner")["profile"], "Imported");
  EXPECT_EQ(row_of(view, "both")["profile"], "Claude Code \u00b7 Cut \u00b7 Sub");

  // The filter looks at the origins of events, not at labels derived from paths: "in_sub" shows
  // "Sub" as its profile and is still left out. The row that stays is narrowed to what matched, so
  // "both" shows a single label and keeps e1 but not e2.
  Filter profile;
  profile.profile = "Sub";
  view = index_.view(profile);
  EXPECT_EQ(row_ids(view), Ids{"both"});
  EXPECT_EQ(view.rows[0]["profile"], "Sub");
  EXPECT_EQ(row_event_ids(view), Ids{"e1"});
}

// Profiles and session labels read the same with few labels and with more labels than one mask
// holds, both from a full read and after events and origins come in one by one.
TEST_F(ViewTest, ProfilesWithFewAndManyLabels) {
  // With 65 sources the labels run from L0 to L64, and number 64 is one past the highest bit of a
  // 64-bit word. Both rounds use the last label, so the second one reaches that case.
  for (const int labels : {3, 65}) {
    SCOPED_TRACE(labels);
    // A separate Index for each round keeps the sources of one round out of the next; the
    // fixture's own is not used here.
    Index index;
    index.setting("timezone", "UTC");
    for (int i = 0; i < labels; ++i) {
      const std::string n = std::to_string(i);
      index.source("src" + n, "L" + n, "/logs/" + n);
    }
    // A null label. Session s2 has its first event from this source, so it has no event label
    // until e3 arrives.
    index.source("plain", nullptr, "/logs/plain");
    for (const char* id : {"s0", "s1", "s2"}) index.session(make_session(id));
    index.event(make_event("e0", "s0", seconds_ago(90), 1), "src0");
    index.event(make_event("e1", "s1", seconds_ago(80), 2), "src1");
    index.event(make_event("e2", "s2", seconds_ago(70), 3), "plain");
    index.view();  // a full read, then changes taken in one by one
    // This event gives s2 its first label, and it is the last one of the range: L2 in the first
    // round, L64 in the second.
    index.event(make_event("e3", "s2", seconds_ago(60), 4), "src" + std::to_string(labels - 1));
    // A new origin for an event already read, with no change to the event itself. Session s0 must
    // gain L1 from this row alone.
    index.run("INSERT INTO origins(event_id,path,source_id) VALUES('e0','/other','src1')");

    // The order of rows is not the subject here, so they are compared by id.
    const auto sorted_rows = [](const View& view) {
      Ids ids = row_ids(view);
      std::sort(ids.begin(), ids.end());
      return ids;
    };
    View all = index.view();
    EXPECT_EQ(sorted_rows(all), (Ids{"s0", "s1", "s2"}));
    EXPECT_EQ(row_of(all, "s0")["profile"], "L0 \u00b7 L1");
    EXPECT_EQ(row_of(all, "s2")["profile"], "L" + std::to_string(labels - 1));

    Filter last;
    last.profile = "L" + std::to_string(labels - 1);
    const View view = index.view(last);
    EXPECT_EQ(row_ids(view), Ids{"s2"});
    // Session s2 has two events, but e2 comes from the unlabelled source, so the filtered row
    // keeps e3 alone.
    EXPECT_EQ(event_ids(row_events(index.engine(), view)), Ids{"e3"});
    Filter second;
    second.profile = "L1";
    EXPECT_EQ(sorted_rows(index.view(second)), (Ids{"s0", "s1"}));
    // A label that no source has gives an empty view, not an error.
    Filter unknown;
    unknown.profile = "nobody";
    EXPECT_TRUE(index.view(unknown).rows.empty());
  }
}

// Each case sets one filter field and lists the sessions that must remain. The four sessions
// differ in notes, tags, alias, pinned flag, tokens and cost, so that each field can tell some of
// them apart.
TEST_F(ViewTest, SearchTagsPinnedAndBounds) {
  for (const char* id : {"plain", "noted", "tagged", "pinned"}) {
    index_.session(make_session(id));
  }
  // Zero tokens, so that a max_tokens of 0 still has a session to match: a limit of zero is a real
  // limit and not the lack of one.
  index_.event(make_event("e1", "plain", seconds_ago(60), 0));
  index_.event(make_event("e2", "noted", seconds_ago(60), 5));
  // One billion billionths is a cost of 1.0, above the 0.5 asked for below. It is the one event
  // given a cost here.
  index_.event(make_event("e3", "tagged", seconds_ago(60), 7), "a", 1'000'000'000);
  index_.event(make_event("e4", "pinned", seconds_ago(60), 9));
  // The tags are a bare string here and an array in the next line. A search reads both, but the
  // tag filter takes members of an array, so "ops" as a tag finds "tagged" and not "noted".
  index_.put(Table::annotations, "noted", Json{{"notes", "Refactor PARSER"}, {"tags", "ops"}});
  index_.put(Table::annotations, "tagged", Json{{"tags", {"ops", "x"}}, {"alias", "Deploy"}});
  index_.put(Table::annotations, "pinned", Json{{"pinned", true}});

  struct Case {
    Filter filter;
    Ids rows;
  };
  auto with = [](auto setter) {
    Filter filter;
    setter(filter);
    filter.sort = "name";
    return filter;
  };
  // Search ignores case and runs over the stored values as JSON text. A session without notes is
  // therefore found by "null", and a quoted "ops" matches a tag in its quotes. An empty tag
  // filters nothing, whereas pinned set to false does filter: it keeps the sessions that are not
  // pinned. The cost and token limits include the value itself, as min_tokens 7 shows with
  // "tagged".
  const std::vector<Case> cases = {
      {with([](Filter& f) { f.search = "null"; }), {"pinned", "plain", "tagged"}},
      {with([](Filter& f) { f.search = "parser"; }), {"noted"}},
      {with([](Filter& f) { f.search = "DEPLOY"; }), {"tagged"}},
      {with([](Filter& f) { f.search = "\"ops\""; }), {"noted", "tagged"}},
      {with([](Filter& f) { f.tag = "ops"; }), {"tagged"}},
      {with([](Filter& f) { f.tag = ""; }), {"pinned", "plain", "noted", "tagged"}},
      {with([](Filter& f) { f.pinned = true; }), {"pinned"}},
      {with([](Filter& f) { f.pinned = false; }), {"plain", "noted", "tagged"}},
      {with([](Filter& f) { f.min_cost = 0; }), {"pinned", "plain", "noted", "tagged"}},
      {with([](Filter& f) { f.min_cost = 0.5; }), {"tagged"}},
      {with([](Filter& f) { f.max_cost = 0; }), {"pinned", "plain", "noted"}},
      {with([](Filter& f) { f.max_tokens = 0; }), {"plain"}},
      {with([](Filter& f) { f.min_tokens = 7; }), {"pinned", "tagged"}},
      {with([](Filter& f) { f.provider = "codex"; }), {}},
  };
  // Sorted by name: "Deploy" first, then the project names "api · raw-...".
  for (const Case& c : cases) {
    Ids expected = c.rows;
    Ids got = row_ids(index_.view(c.filter));
    // Sorting both sides leaves membership as the one thing compared.
    std::sort(expected.begin(), expected.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected) << to_value(c.filter).dump();
  }
}

// Events go through three stages here: an unreadable time keeps an event out of the rows, a rollup
// is listed but not counted, and a period drops events by age.
TEST_F(ViewTest, EventsAndRangeBounds) {
  index_.session(make_session("s"));
  index_.event(make_event("bad-time", "s", "not a time", 100));
  index_.event(make_event("old", "s", seconds_ago(40 * 86'400), 1000));
  index_.event(make_event("new", "s", seconds_ago(60), 10));
  index_.event(make_event("rollup", "s", seconds_ago(50), 500, "parent-rollup"));

  View view = index_.view();
  // An event without a readable time sorts after all the others in the full list.
  EXPECT_EQ(all_ids(view), (Ids{"old", "new", "rollup", "bad-time"}));
  EXPECT_EQ(row_event_ids(view), (Ids{"old", "new", "rollup"}));
  // 1000 from "old" and 10 from "new"; the rollup's 500 would count usage that the subagent events
  // stand for, so it stays out, and so do the 100 of the event with no time.
  EXPECT_EQ(view.rows[0]["usage"]["total"], 1010);

  Filter recent;
  recent.period = "7";
  view = index_.view(recent);
  EXPECT_EQ(row_event_ids(view), (Ids{"new", "rollup"}));
  EXPECT_EQ(view.rows[0]["usage"]["total"], 10);

  // The session itself still exists, but without a matching event it gets no row.
  Filter other_model;
  other_model.model = "gpt-5";
  EXPECT_TRUE(index_.view(other_model).rows.empty());
}

// The events are kept in the order of their timestamps' texts, which is the order of their
// times only while every text has the stored form: a bound must take the same events either way.
TEST(ViewRangeTest, BoundsTakeTheSameEventsWhateverOrderTheTextsSortIn) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> events;  // id, timestamp
  };
  // In the second case 12:00:00+02:00 is the instant 10:00:00Z, yet its text sorts after all the
  // others. A search by halving over the texts would miss it, so these events must be compared by
  // time.
  const std::vector<Case> cases = {
      {"stored form",
       {{"before", "2026-03-01T09:59:59.999Z"},
        {"at-from", "2026-03-01T10:00:00.000Z"},
        {"at-to", "2026-03-01T10:00:00.500Z"},
        {"after", "2026-03-01T10:00:01.000Z"}}},
      {"texts out of time order",
       {{"before", "2026-03-01T09:59:59.999Z"},
        {"at-from", "2026-03-01T12:00:00+02:00"},
        {"at-to", "2026-03-01T10:00:00.500Z"},
        {"after", "2026-03-01T10:00:01Z"}}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Index index;
    index.setting("timezone", "UTC");
    // Ten years of retention keep the fixed dates of 2026 from being aged out while the test looks
    // at the range bounds.
    index.setting("retention_days", 3650);
    index.source("a", "Claude Code", "/logs/a");
    index.session(make_session("s"));
    for (const auto& [id, timestamp] : test.events) index.event(make_event(id, "s", timestamp, 1));

    // The start belongs to the range and the end does not: "at-from" lies exactly on the start and
    // is taken, "at-to" lies exactly on the end and is left out.
    Filter window;
    window.from = "2026-03-01T10:00:00Z";
    window.to = "2026-03-01T10:00:00.500Z";
    const View view = index.view(window);
    EXPECT_EQ(event_ids(row_events(index.engine(), view)), (Ids{"at-from"}));

    // Moving the end by one millisecond, to .501, puts "at-to" at .500 inside the range, so two
    // events are expected.
    window.to = "2026-03-01T10:00:00.501Z";
    EXPECT_EQ(event_ids(row_events(index.engine(), index.view(window))).size(), 2u);
  }
}

// Combined usage covers the whole tree below a session, not just its direct children, while its
// plain usage stays its own.
TEST_F(ViewTest, ParentsCombineTheirSubagents) {
  SessionMeta parent = make_session("parent");
  SessionMeta child = make_session("child");
  child.parent_id = "parent";
  SessionMeta grandchild = make_session("grandchild");
  grandchild.parent_id = "child";
  // A session that names itself as parent. The walk over descendants has to end, and the session
  // must not be counted as its own subagent or have its usage added twice.
  SessionMeta loop = make_session("loop");
  loop.parent_id = "loop";
  for (const SessionMeta& s : {parent, child, grandchild, loop}) index_.session(s);
  index_.event(make_event("p", "parent", seconds_ago(60), 1));
  index_.event(make_event("c", "child", seconds_ago(60), 10));
  index_.event(make_event("g", "grandchild", seconds_ago(60), 100));
  index_.event(make_event("l", "loop", seconds_ago(60), 1000));

  const View view = index_.view();
  // Child and grandchild both count, and 1 + 10 + 100 gives the combined 111. The token counts are
  // powers of ten so that a missing or doubled session shows in the digits.
  EXPECT_EQ(row_of(view, "parent")["subagents"], 2);
  EXPECT_EQ(row_of(view, "parent")["combined_usage"]["total"], 111);
  EXPECT_EQ(row_of(view, "parent")["usage"]["total"], 1);
  EXPECT_EQ(row_of(view, "child")["parent_id"], "parent");
  EXPECT_EQ(row_of(view, "loop")["subagents"], 0);
  EXPECT_EQ(row_of(view, "loop")["combined_usage"]["total"], 1000);
}

// The sparkline has 20 buckets of three minutes ending at the last activity. Each bucket leaves
// out its start and includes its end, and events outside the hour are dropped rather than moved
// into the nearest bucket.
TEST_F(ViewTest, SparklineCoversTheHourBeforeTheLastActivity) {
  const std::string last = "2026-03-15T12:00:00.000Z";
  SessionMeta session = make_session("s", "/w", last);
  // From 10:59:00.500 to 12:00:00 is 3659.5 seconds; the half second is cut off, not rounded,
  // which gives the 3659 below.
  session.first_at = "2026-03-15T10:59:00.500Z";
  index_.session(session);
  index_.event(make_event("at-end", "s", last, 1));
  // 57 minutes after the start of the hour is exactly the edge between buckets 18 and 19, and an
  // edge belongs to the earlier one.
  index_.event(make_event("bucket-18", "s", "2026-03-15T11:57:00.000Z", 2));
  index_.event(make_event("first-bucket", "s", "2026-03-15T11:00:01.000Z", 4));
  // Exactly one hour before the last activity, so it falls on the excluded start; the event one
  // second later is the first that counts.
  index_.event(make_event("too-old", "s", "2026-03-15T11:00:00.000Z", 8));
  index_.event(make_event("later", "s", "2026-03-15T12:00:01.000Z", 16));

  const View view = index_.view();
  const Json& row = view.rows[0];
  std::vector<std::uint64_t> expected(20, 0);
  expected[0] = 4;
  expected[18] = 2;
  expected[19] = 1;
  EXPECT_EQ(row["sparkline"], Json(expected));
  EXPECT_EQ(row["elapsed_seconds"], 3659);
  // Active time adds the gaps between neighbouring events, each cut to 300 seconds. The gaps are
  // 1, 3419, 180 and 1 seconds, so the long one counts as 300 and the sum is 482. Events outside
  // the sparkline's hour take part here.
  EXPECT_EQ(row["active_seconds"], 1 + 300 + 180 + 1);
}

// The session with fewer tokens has the later activity, so ordering by time and ordering by tokens
// give opposite results and cannot be mistaken for each other.
TEST_F(ViewTest, SortModes) {
  index_.session(make_session("small", "/w", "2026-03-02T00:00:00.000Z"));
  index_.session(make_session("large", "/w", "2026-03-01T00:00:00.000Z"));
  index_.event(make_event("e1", "small", seconds_ago(60), 1));
  index_.event(make_event("e2", "large", seconds_ago(60), 9));
  // Mode names are matched with their case: "Tokens" is not a known mode and gives the same order
  // as no mode at all, without an error.
  const std::vector<std::pair<std::optional<std::string>, Ids>> cases = {
      {std::nullopt, {"small", "large"}},  {"tokens", {"large", "small"}},
      {"tokens_desc", {"large", "small"}}, {"Tokens", {"small", "large"}},
      {"oldest", {"large", "small"}},
  };
  for (const auto& [sort, expected] : cases) {
    Filter filter;
    filter.sort = sort;
    EXPECT_EQ(row_ids(index_.view(filter)), expected) << sort.value_or("(none)");
  }
}

// Each sort mode orders the sessions as sorting their whole rows, built in id order, would;
// sessions of equal keys keep their id order.
TEST_F(ViewTest, SortModesMatchSortingTheWholeRows) {
  struct Session {
    std::string id;
    std::string first_at;
    std::string last_at;
    std::uint64_t tokens;
    std::int64_t nano;
    bool pinned;
    std::string alias;
  };
  // The values are full of ties on purpose: a and c share tokens, cost, alias and first time, b
  // and d are both pinned, d and e share a first time. Aliases that differ only in case, and an
  // empty one, exercise the order by name.
  const std::vector<Session> sessions = {
      {"a", "2026-03-01T00:00:00.000Z", "2026-03-05T00:00:00.000Z", 5, 300, false, "Beta"},
      {"b", "2026-02-01T00:00:00.000Z", "2026-03-05T00:00:00.000Z", 9, 100, true, "alpha"},
      {"c", "2026-03-01T00:00:00.000Z", "2026-03-07T00:00:00.000Z", 5, 300, false, "Beta"},
      {"d", "2026-01-15T00:00:00.000Z", "2026-03-01T00:00:00.000Z", 9, 900, true, ""},
      {"e", "2026-01-15T00:00:00.000Z", "2026-03-07T00:00:00.000Z", 1, 100, false, "beta"},
  };
  for (const Session& s : sessions) {
    SessionMeta record = make_session(s.id, "/w", s.last_at);
    record.first_at = s.first_at;
    index_.session(record);
    index_.event(make_event("e-" + s.id, s.id, seconds_ago(60), s.tokens), "a", s.nano);
    index_.put(Table::annotations, s.id, Json{{"pinned", s.pinned}, {"alias", s.alias}});
  }
  for (const std::optional<std::string>& sort :
       std::vector<std::optional<std::string>>{std::nullopt, "recent", "tokens", "tokens_desc",
                                               "cost", "cost_desc", "oldest", "name", "Name"}) {
    Filter filter;
    filter.sort = sort;
    const View view = index_.view(filter);
    // The reference starts again from id order, so the view's own order cannot leak into it. Ids
    // are unique, which makes the plain sort enough here; the ties are then left to sort_rows.
    analytics::Rows by_id = view.rows;
    std::sort(by_id.begin(), by_id.end(),
              [](const Json& a, const Json& b) { return a["id"] < b["id"]; });
    analytics::sort_rows(by_id, sort);
    Ids expected;
    for (const Json& row : by_id) expected.push_back(row["id"].get<std::string>());
    EXPECT_EQ(row_ids(view), expected) << sort.value_or("(none)");
  }
}

// The usage of events with fields the pricing did not know, and the warnings of events, reach
// the session rows and the snapshot; a rollup's do not count in the usage.
TEST_F(ViewTest, UnknownFieldsAndEventWarnings) {
  // The three events are read in time order: first, rollup, second. That order decides how the
  // unknown fields are listed.
  SessionMeta session = make_session("s");
  session.warnings = {"session warning"};
  index_.session(session);
  Event first = make_event("e1", "s", seconds_ago(90), 10);
  first.usage.unknown_fields = {"zeta"};
  first.warnings = {"late line"};
  Event rollup = make_event("e2", "s", seconds_ago(80), 100, "parent-rollup");
  rollup.usage.unknown_fields = {"omega"};
  rollup.warnings = {"rollup warning"};
  Event second = make_event("e3", "s", seconds_ago(70), 1000);
  second.usage.unknown_fields = {"alpha", "zeta"};
  for (const Event& event : {first, rollup, second}) index_.event(event);

  const View view = index_.view();
  const Json& row = row_of(view, "s");
  EXPECT_EQ(row["usage"]["total"], 1010);
  // Fields are listed in the order they first appear and once each: "zeta" comes from the first
  // event, "alpha" from the last, and the second "zeta" adds nothing. The rollup's "omega" stays
  // out, as does its warning in the next check.
  EXPECT_EQ(row["usage"]["unknown_fields"], (Json{"zeta", "alpha"}));
  EXPECT_EQ(row["warnings"], (Json{"late line", "session warning"}));

  // The same merged list has to reach the totals and the model entry, and the session in the
  // snapshot must be the very row the view gives.
  Result<Json> snapshot = reports::snapshot(index_.engine(), {});
  ASSERT_TRUE(snapshot.ok()) << snapshot.error().full_text();
  EXPECT_EQ((*snapshot)["totals"]["unknown_fields"], (Json{"zeta", "alpha"}));
  EXPECT_EQ((*snapshot)["models"][0]["unknown_fields"], (Json{"zeta", "alpha"}));
  EXPECT_EQ((*snapshot)["sessions"][0], row);
}

// A stored zone name that cannot be resolved must not make every view fail. The zone used for
// calculations and the name reported with the range both fall back to UTC, so they agree.
TEST_F(ViewTest, UnresolvableStoredZoneReadsAsUtc) {
  index_.setting("timezone", "Mars/Olympus_Mons");
  const View view = index_.view();
  EXPECT_EQ(view.zone.name(), "UTC");
  EXPECT_EQ(view.range.timezone, "UTC");
}

// Bad filter values come back as an error of the caller's input, with a message that can be shown,
// and not as an internal failure or an empty view.
TEST_F(ViewTest, FilterErrorsAreInvalidInput) {
  struct Case {
    Filter filter;
    std::string message;
  };
  Filter period;
  period.period = "fortnight";
  Filter bound;
  bound.from = "yesterday";
  // Both dates are valid by themselves; the error lies in their order.
  Filter reversed;
  reversed.from = "2026-03-08";
  reversed.to = "2026-03-01";
  for (const Case& c : {Case{period, "Unsupported reporting period"},
                        Case{bound, "Use ISO timestamps or YYYY-MM-DD dates"},
                        Case{reversed, "Date range must end after it starts"}}) {
    // The view function is called directly because the test needs its Result; the Index helper
    // hands back a plain View.
    Result<View> view = views::view(index_.engine(), c.filter);
    ASSERT_FALSE(view.ok());
    const UserError error = UserError::from_error("snapshot", view.error());
    EXPECT_EQ(error.category, "invalid_input");
    EXPECT_EQ(error.message, c.message);
  }
  Result<View> view = views::view(index_.engine(), bound);
  // An unreadable bound also brings diagnostics, besides the message checked above.
  EXPECT_FALSE(UserError::from_error("snapshot", view.error()).diagnostics.empty());
}

// A row that cannot be decoded fails the view instead of being skipped, since totals without it
// would look complete. Once the row is deleted or repaired, the next view on the same engine has
// to work again.
TEST_F(ViewTest, UnreadableStoredRowsFailEveryView) {
  index_.source("off", "Off", "/logs/off", false);
  index_.session(make_session("s"));
  index_.event(make_event("e1", "s", seconds_ago(60), 1));
  // The data is valid JSON but holds a number where the id should be text, so parsing succeeds and
  // decoding fails. The origin added next belongs to a disabled source: an event that would be
  // hidden is decoded all the same.
  index_.run(
      "INSERT INTO events(id,session_id,timestamp,model,scope,data) "
      "VALUES('broken','s','2026','m','session-own','{\"id\":1}')");
  index_.run("INSERT INTO origins(event_id,path,source_id) VALUES('broken','/p','off')");
  // The second call checks that a failed read leaves nothing behind that a later call could take
  // for a complete table.
  for (int call = 0; call < 2; ++call) {
    Result<View> view = views::view(index_.engine(), {});
    ASSERT_FALSE(view.ok());
    EXPECT_EQ(view.error().kind(), ErrorKind::json);
    EXPECT_EQ(UserError::from_error("snapshot", view.error()).category, "index_corrupt");
  }
  index_.run("DELETE FROM events WHERE id='broken'");
  EXPECT_EQ(row_ids(index_.view()), Ids{"s"});

  // This text is not JSON at all, unlike the broken event above. Updating the same row must be
  // enough to recover.
  index_.run("INSERT INTO annotations(id,data) VALUES('s','{not json')");
  EXPECT_FALSE(views::view(index_.engine(), {}).ok());
  index_.run("UPDATE annotations SET data='{\"alias\":\"ok\"}' WHERE id='s'");
  EXPECT_EQ(index_.view().rows[0]["name"], "ok");

  // A session record with nothing but its id is valid JSON too, yet the fields it lacks make the
  // view fail.
  index_.run("INSERT INTO sessions(id,data) VALUES('t','{\"id\":\"t\"}')");
  EXPECT_FALSE(views::view(index_.engine(), {}).ok());
}

// ---- Kept between calls ----------------------------------------------------------------------

// Origin rows keep the engine's hexadecimal event ids as bytes and any other id as text; either
// way an id equals exactly its own text.
TEST(CompactIdTest, EqualsExactlyItsText) {
  // 64 lowercase hexadecimal digits, the form that can be packed into 32 bytes.
  const std::string hex(64, 'a');
  // The first two texts can be packed and the others each miss the form in one way: capital
  // letters, one digit too few or too many, a short id, an empty one, a last letter outside the
  // digits. Capitals must not be packed, since they would read back in lower case and no longer
  // equal their text.
  const std::string texts[] = {hex,
                               "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
                               "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef",
                               hex.substr(1),
                               hex + "0",
                               "e1",
                               "",
                               std::string(63, 'f') + "g"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const views::CompactId id(text);
    EXPECT_EQ(id.text(), text);
    // The hash of an id equals the hash of its text, so a lookup can start from either.
    EXPECT_EQ(id.hash(), views::id_hash(text));
    for (const std::string& other : texts) {
      EXPECT_EQ(id == std::string_view(other), other == text) << other;
      EXPECT_EQ(id == views::CompactId(other), other == text) << other;
      // The order must be that of the texts even when one id is packed and the other is not.
      EXPECT_EQ(id.compare(views::CompactId(other)) < 0, text < other) << other;
      // Copies and moves carry the text, whatever either side held before.
      views::CompactId assigned(other);
      assigned = id;
      EXPECT_EQ(assigned.text(), text) << other;
      views::CompactId moved_over(other);
      views::CompactId source = id;
      moved_over = std::move(source);
      EXPECT_EQ(moved_over, id) << other;
    }
    views::CompactId copy = id;
    // Assignment from itself through a reference: the text must still be there after the old value
    // is replaced.
    const views::CompactId& same = copy;
    copy = same;
    EXPECT_EQ(copy.text(), text);
    const views::CompactId moved(std::move(copy));
    EXPECT_EQ(moved.text(), text);
  }
}

// Times of the engine's shape are kept as numbers, any other text as it is; either way a time
// reads back as its text and sorts as its text does.
TEST(CompactTimeTest, KeepsTheTextAndItsOrder) {
  // The first four have the exact shape of 24 characters with milliseconds and Z. Two of those are
  // no real dates, so the digits must be kept as digits; a conversion through the calendar would
  // not give them back. The others break the shape by more or fewer digits, an offset, a space, a
  // letter or other text.
  const std::string texts[] = {"2026-11-27T09:18:22.262Z",
                               "2026-11-27T09:18:22.263Z",
                               "0000-00-00T00:00:00.000Z",
                               "9999-99-99T99:99:99.999Z",
                               "2026-11-27T09:18:22.262123Z",
                               "2026-11-27T09:18:22Z",
                               "2026-11-27T09:18:22.262+01:00",
                               "2026-11-27 09:18:22.262Z",
                               "2026-11-27T09:18:22.26aZ",
                               "",
                               "yesterday"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const views::CompactTime time(text);
    EXPECT_EQ(time.text(), text);
    const views::CompactTime copy = time;
    EXPECT_EQ(copy.text(), text);
    for (const std::string& other : texts) {
      // Text order is not always time order: ".262123Z" sorts before ".262Z" because "1" comes
      // before "Z", although it is the later time. Comparing a time kept as a number with one kept
      // as text must still follow the texts.
      const int order = time.compare(views::CompactTime(other));
      EXPECT_EQ(order < 0, text < other) << other;
      EXPECT_EQ(order == 0, text == other) << other;
    }
  }
}

// The id index against a plain list, through inserts and erases that make it grow, wrap runs of
// used slots around its end and move rows back into the holes erases leave; ids repeat.
TEST(EventIdIndexTest, FindsWhatAListFinds) {
  constexpr int kRows = 600;
  views::EventRows slab;
  std::vector<views::EventRows::Row> made;
  std::vector<const views::StoredEvent*> rows;
  for (int i = 0; i < kRows; ++i) {
    // Every fifth id is another row's, as while a refresh sees a row take another's id.
    const int id = i % 5 == 4 ? i - 1 : i;
    views::StoredEvent event;
    // Even rows get a short id such as "id-2". Odd rows get 60 letters and four digits, such as
    // 1001 for row 1, which makes 64 hexadecimal characters. The index so holds ids in both stored
    // forms.
    event.data.id = views::CompactId(
        i % 2 == 0 ? "id-" + std::to_string(id) : std::string(60, 'a') + std::to_string(1000 + id));
    // The handles are held in this list for the whole test, because the index and the other lists
    // have nothing but pointers to the events.
    made.push_back(slab.make(std::move(event), views::EventUsage()));
    rows.push_back(made.back().get());
  }
  views::EventIdIndex index(slab.slab());
  std::vector<const views::StoredEvent*> indexed;
  // An ASSERT in a lambda returns from the lambda and not from the test, so later steps still run
  // after a failure. The step name in the message tells which comparison failed first.
  auto expect_same = [&](const std::string& step) {
    ASSERT_EQ(index.size(), indexed.size()) << step;
    // Rows that are not indexed are looked up too, so that an id wrongly left behind by an erase
    // is noticed as well as one that was lost.
    for (const views::StoredEvent* listed_row : rows) {
      const views::StoredEvent& row = *listed_row;
      const views::StoredEvent* found = index.find(row.data.id);
      const bool listed = std::any_of(indexed.begin(), indexed.end(), [&](const auto* other) {
        return other->data.id == row.data.id;
      });
      ASSERT_EQ(found != nullptr, listed) << step << " " << row.data.id.text();
      if (found) {
        ASSERT_EQ(found->data.id, row.data.id) << step;
      }
    }
  };
  // A fixed seed and unsigned arithmetic, which wraps modulo 2^32, give the same steps on every
  // run. The low bits of such a generator repeat after short cycles, so the draws below shift them
  // away.
  std::uint32_t seed = 7;
  auto next_random = [&seed] { return seed = seed * 1103515245u + 12345u; };
  for (int step = 0; step < 3000; ++step) {
    // About two draws in three ask for an insert, but a row already indexed is passed over. The
    // number of rows therefore settles near half of the 600, where inserts that take effect and
    // erases balance.
    const bool add = indexed.empty() || (next_random() >> 16) % 3 != 0;
    if (add) {
      const views::StoredEvent* row = rows[(next_random() >> 8) % kRows];
      if (std::find(indexed.begin(), indexed.end(), row) != indexed.end()) continue;
      // The hash is handed in by the caller, so it must be that of the row's own id or later
      // lookups would start at the wrong slot.
      index.insert(row, row->data.id.hash());
      indexed.push_back(row);
    } else {
      const std::size_t at = (next_random() >> 8) % indexed.size();
      index.erase(indexed[at]);
      indexed.erase(indexed.begin() + static_cast<std::ptrdiff_t>(at));
    }
    // Comparing all 600 rows with the list is slow, so it is done every 50 steps and once more at
    // the end.
    if (step % 50 == 0) expect_same("step " + std::to_string(step));
  }
  expect_same("end");
  for (const views::StoredEvent* row : rows) {
    if (std::find(indexed.begin(), indexed.end(), row) != indexed.end()) continue;
    index.erase(row);  // not indexed: nothing happens
  }
  expect_same("erases of rows not indexed");
}

// Counters at and past the 32-bit edge, one at a time, from an event of the shape pricing
// leaves (one event, unpriced and inferred-price tokens 0 or the total) and off that shape,
// with and without unknown categories: the kept usage gives back what it was made from and
// sums as `Usage::add` does.
TEST(EventUsageTest, KeepsEveryCounterAndSumsAsUsageDoes) {
  // Pointers to members let one loop change each counter in turn. The order matters: the first six
  // are filled by index below, and the total is number 5.
  constexpr std::uint64_t Usage::*kCounters[] = {
      &Usage::input,           &Usage::output, &Usage::cache_read,
      &Usage::cache_write,     &Usage::reasoning, &Usage::total,
      &Usage::unpriced_tokens, &Usage::inferred_price_tokens, &Usage::events,
  };
  constexpr std::uint64_t kNarrowMax = std::numeric_limits<std::uint32_t>::max();
  constexpr std::uint64_t kTheTotal = 1;  // stands for the usage's total
  const std::uint64_t values[] = {0, kTheTotal, 2, 7, kNarrowMax, kNarrowMax + 1,
                                  std::numeric_limits<std::uint64_t>::max()};
  // Both sums run on through all the cases. Each usage carries a third of the largest nano value,
  // so the fourth addition already goes past what 64 signed bits hold; Usage::add is the reference
  // for what the sum is then.
  Usage expected_sum;
  Usage kept_sum;
  for (const bool unknown : {false, true}) {
    for (const bool priced : {false, true}) {
      for (std::size_t counter = 0; counter < std::size(kCounters); ++counter) {
        for (const std::uint64_t value : values) {
          Usage usage;
          // Gives input 100 and so on up to a total of 105, all different, so that two counters
          // exchanged by mistake cannot go unnoticed.
          for (std::size_t i = 0; i < 6; ++i) usage.*kCounters[i] = 100 + i;
          usage.unpriced_tokens = priced ? 0 : usage.total;
          usage.inferred_price_tokens = priced ? usage.total : 0;
          usage.events = 1;
          // This comes last so that it overrides the usual shape. When the total is the counter
          // changed, the unpriced or inferred tokens still hold the old 105 and no longer equal
          // it, which is one of the cases off the shape.
          usage.*kCounters[counter] = value == kTheTotal ? usage.total : value;
          usage.nano = std::numeric_limits<std::int64_t>::max() / 3;
          usage.cost = static_cast<double>(usage.nano) / 1'000'000'000.0;
          if (unknown) usage.unknown_fields = {"cache_write", "reasoning"};
          SCOPED_TRACE(testing::Message() << "counter " << counter << " value " << value
                                          << (priced ? " priced" : "")
                                          << (unknown ? " unknown" : ""));

          const views::EventUsage kept(usage);
          EXPECT_EQ(kept.usage(), usage);
          EXPECT_EQ(kept.total(), usage.total);
          // A copy has to carry any counters and unknown fields that do not fit the compact shape.
          EXPECT_EQ(views::EventUsage(kept).usage(), usage);
          expected_sum.add(usage);
          kept.add_to(kept_sum);
          // Comparing after each addition, not just at the end, points to the usage that first
          // made the sums differ.
          EXPECT_EQ(kept_sum, expected_sum);
        }
      }
    }
  }
}

// The row table against a map, with rowids in runs, in large strides and negative; rows taken
// out give their places in the slab to the next ones made.
TEST(EventRowsTest, FindsWhatAMapFinds) {
  // Rowids 1 to 300 are dense, the next hundred lie 1,048,576 apart, the negative ones go from -7
  // to -350, and the largest 64-bit value stands at the far end. A hash that looks at the low bits
  // alone would put the large strides together.
  std::vector<std::int64_t> rowids;
  for (std::int64_t i = 1; i <= 300; ++i) rowids.push_back(i);
  for (std::int64_t i = 1; i <= 100; ++i) rowids.push_back(i << 20);
  for (std::int64_t i = 1; i <= 50; ++i) rowids.push_back(-i * 7);
  rowids.push_back(std::numeric_limits<std::int64_t>::max());
  views::EventRows rows;
  // The map holds addresses, so a lookup has to give the same object and not just an event with
  // equal contents.
  std::map<std::int64_t, const views::StoredEvent*> expected;
  auto expect_same = [&](const std::string& step) {
    ASSERT_EQ(rows.size(), expected.size()) << step;
    for (const std::int64_t rowid : rowids) {
      const auto it = expected.find(rowid);
      ASSERT_EQ(rows.find(rowid), it == expected.end() ? nullptr : it->second) << step << " " << rowid;
    }
  };
  std::uint32_t seed = 11;
  auto next_random = [&seed] { return seed = seed * 1103515245u + 12345u; };
  for (int step = 0; step < 3000; ++step) {
    const std::int64_t rowid = rowids[(next_random() >> 8) % rowids.size()];
    if (expected.count(rowid) == 0) {
      views::StoredEvent event;
      event.rowid = rowid;
      views::EventRows::Row row = rows.make(std::move(event), views::EventUsage());
      // The address is read before the handle is moved into the table; after the move the local
      // handle no longer owns the event.
      expected[rowid] = row.get();
      rows.put(std::move(row));
    } else if ((next_random() >> 16) % 2 == 0) {
      // The taken handle lives to the end of this block. When it goes, its place in the slab is
      // free for a later event.
      views::EventRows::Row taken = rows.take(rowid);
      ASSERT_EQ(taken.get(), expected[rowid]);
      ASSERT_EQ(taken->rowid, rowid);
      expected.erase(rowid);
    }
    if (step % 50 == 0) expect_same("step " + std::to_string(step));
  }
  expect_same("end");
  // Rowid 0 is in none of the groups above, so there is nothing to take and the handle comes back
  // empty.
  EXPECT_FALSE(rows.take(0));
  // Every row taken out has given its place back, so the slab counts just the events that are
  // still in the table.
  EXPECT_EQ(rows.slab().size(), expected.size());
}

// Events keep their addresses, positions and decoded usage when a slab takes in another's
// blocks (one of them partly filled) and when released places are given to new events; the
// usage is gone once forgotten, and kept again for the events added after.
TEST(EventSlabTest, PositionsAndUsageSurviveAdoptionAndReuse) {
  // The rowid serves as a mark: it tells later which event really sits at a position.
  auto event_with_rowid = [](std::int64_t rowid) {
    views::StoredEvent event;
    event.rowid = rowid;
    return event;
  };
  // Each event's usage tells its rowid.
  auto usage_of = [](std::int64_t rowid) {
    // The sign is carried by the event count, so rowid 5 gives input 5 with one event and rowid -5
    // gives input 5 with two. No two events of this test share a usage.
    Usage usage;
    usage.input = static_cast<std::uint64_t>(rowid < 0 ? -rowid : rowid);
    usage.events = rowid < 0 ? 2 : 1;
    return views::EventUsage(usage);
  };
  auto add = [&](views::EventSlab& slab, std::int64_t rowid) {
    return slab.add(event_with_rowid(rowid), usage_of(rowid));
  };
  auto expect_usage = [&](const views::EventSlab& slab, views::EventSlab::Position position,
                          std::int64_t rowid) {
    const views::EventUsage* usage = slab.decoded_usage(position);
    // A null pointer means that no decoded usage is kept for the position, so this must be checked
    // before reading through it.
    ASSERT_NE(usage, nullptr) << position;
    EXPECT_EQ(usage->usage(), usage_of(rowid).usage()) << position;
  };
  views::EventSlab slab;
  views::EventSlab other;
  slab.reserve_usage(5000);
  std::map<views::EventSlab::Position, std::int64_t> expected;
  for (std::int64_t rowid = 1; rowid <= 5000; ++rowid) expected[add(slab, rowid)] = rowid;
  std::vector<std::pair<views::EventSlab::Position, const views::StoredEvent*>> others;
  // The second slab gets negative rowids, which tell its events apart from the 5000 of the first
  // after the two are joined. Their addresses are noted before the adoption for the comparison
  // after it.
  for (std::int64_t rowid = -1; rowid >= -300; --rowid) {
    const views::EventSlab::Position position = add(other, rowid);
    others.emplace_back(position, &other.at(position));
  }
  // Adoption moves whole blocks, so an event of the other slab keeps its address and its new
  // position is the old one plus the returned offset. The offset cannot be below 5000, or adopted
  // events would share positions with those already there.
  const views::EventSlab::Position offset = slab.adopt(std::move(other));
  EXPECT_GE(offset, 5000u);
  for (const auto& [position, address] : others) {
    ASSERT_EQ(&slab.at(position + offset), address);
    expected[position + offset] = address->rowid;
  }
  // Releases every third position from 2 to 5000, 1667 in all, which leaves holes between used
  // places.
  for (views::EventSlab::Position position = 2; position <= 5000; position += 3) {
    slab.release(position);
    expected.erase(position);
  }
  for (std::int64_t rowid = 9001; rowid <= 9500; ++rowid) {
    const views::EventSlab::Position position = add(slab, rowid);
    // A new event may take a released place or a fresh one, but never a position that is still in
    // use.
    ASSERT_EQ(expected.count(position), 0u) << position;
    expected[position] = rowid;
  }
  // 5000 and 300 events, less 1667 released, plus 500 new ones: 4133 remain.
  EXPECT_EQ(slab.size(), expected.size());
  for (const auto& [position, rowid] : expected) {
    ASSERT_EQ(slab.at(position).rowid, rowid) << position;
    // Position and address must lead to each other in both directions, in adopted blocks too.
    ASSERT_EQ(slab.position_of(&slab.at(position)), position);
    expect_usage(slab, position, rowid);
  }

  slab.forget_decoded_usage();
  for (const auto& [position, rowid] : expected) {
    ASSERT_EQ(slab.decoded_usage(position), nullptr) << position;
  }
  // Frees one more place after the usage was dropped, so that reuse is possible in this state as
  // well. The events added next must bring their usage with them.
  slab.release(expected.begin()->first);
  expected.erase(expected.begin());
  for (std::int64_t rowid = 9501; rowid <= 9510; ++rowid) {
    const views::EventSlab::Position position = add(slab, rowid);
    expected[position] = rowid;
    expect_usage(slab, position, rowid);
  }
}

// The first event time and the first last activity at or after an instant, with the event
// times in order (found by halving) and out of order or partly unreadable (read one by one).
TEST(ActivityIndexTest, FindsTheFirstTimeAtOrAfterAnInstant) {
  using calendar::Instant;
  const auto at = [](std::int64_t seconds) { return Instant{seconds, 0}; };
  struct Case {
    const char* name;
    std::vector<std::optional<Instant>> event_times;
  };
  const std::vector<Case> cases = {
      {"in order", {at(10), at(20), at(20), at(30)}},
      {"out of order", {at(30), at(10), at(20), at(20)}},
      {"one unreadable", {at(10), std::nullopt, at(20), at(30)}},
  };
  std::vector<std::shared_ptr<const SessionMeta>> sessions;
  // Last activities at 25 and 5 seconds, not in order and with an unreadable one between them: the
  // index has to order them itself and leave out the one it cannot read.
  for (const char* last_at : {"1970-01-01T00:00:25Z", "not a time", "1970-01-01T00:00:05Z"}) {
    SessionMeta record = make_session(std::string("s") + last_at);
    record.last_at = last_at;
    sessions.push_back(std::make_shared<const SessionMeta>(std::move(record)));
  }
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    views::FactTable facts;
    // Only the instants are filled in, since they are the part of the fact table this index is
    // asked about here.
    for (const std::optional<Instant>& time : test.event_times) facts.instants.push_back(time);
    const views::ActivityIndex activity(facts, sessions);
    // The flag decides how a search is made, not what it finds: the expectations below are the
    // same for all three cases.
    EXPECT_EQ(activity.times_ordered, std::string(test.name) == "in order");
    EXPECT_EQ(activity.first_event_from(facts, at(0)), at(10));
    EXPECT_EQ(activity.first_event_from(facts, at(20)), at(20));
    // One step past second 20, so both events at 20 are too early and the next is at 30. Past the
    // last event there is no answer, which is an empty optional and not the last time.
    EXPECT_EQ(activity.first_event_from(facts, Instant{20, 1}), at(30));
    EXPECT_EQ(activity.first_event_from(facts, Instant{30, 1}), std::nullopt);
    EXPECT_EQ(activity.first_last_at_from(at(5)), at(5));
    // From 6 on, the activity at 5 is too early and the next is at 25; the unreadable session must
    // not turn up between them.
    EXPECT_EQ(activity.first_last_at_from(at(6)), at(25));
    EXPECT_EQ(activity.first_last_at_from(at(26)), std::nullopt);
  }
}

// Label sets merge what is added to a session, one label or several at once, and sessions
// with the same labels share one set; a moved collection keeps its sets.
TEST(LabelSetsTest, MergesLabelsAndSharesEqualSets) {
  using Labels = views::LabelSets::Labels;
  // Three ways lead to the same two labels: s1 gets them one by one with a repeat, s2 gets two
  // sets of one label, and s4 gets both at once. The order in which they are added must not
  // matter.
  views::LabelSets sets;
  sets.add("s1", std::string("Work"));
  sets.add("s2", Labels{"Work"});
  // An empty set adds nothing, so s3 must not be listed as a session with labels.
  sets.add("s3", Labels{});
  sets.add("s1", std::string("Home"));
  sets.add("s1", std::string("Work"));
  sets.add("s4", Labels{"Home", "Work"});
  sets.add("s2", Labels{"Home"});

  const views::LabelSets moved = std::move(sets);
  EXPECT_FALSE(moved.contains("s3"));
  EXPECT_EQ(moved.find("s5"), nullptr);
  for (const char* session : {"s1", "s2", "s4"}) {
    ASSERT_TRUE(moved.contains(session)) << session;
    EXPECT_EQ(*moved.find(session), (Labels{"Home", "Work"})) << session;
    // The pointers themselves are compared, so equal contents are not enough: the three sessions
    // must refer to one shared set.
    EXPECT_EQ(moved.find(session), moved.find("s1")) << session;
  }
}

// Origin rows move when another is taken out; they stay found by rowid and by event id.
TEST(OriginRowsTest, FindsWhatAMapFinds) {
  std::vector<std::int64_t> rowids;
  for (std::int64_t i = 1; i <= 300; ++i) rowids.push_back(i);
  for (std::int64_t i = 1; i <= 50; ++i) rowids.push_back(-i * 7);
  // Several rows name each event, as when one event is read from several files.
  auto event_of = [](std::int64_t rowid) {
    const std::int64_t event = (rowid < 0 ? -rowid : rowid) % 37;
    return event % 2 ? "event-" + std::to_string(event)
                     : std::string(62, 'c') + std::to_string(event + 10);
  };
  views::OriginRows rows;
  std::map<std::int64_t, std::uint32_t> expected;  // the source of each kept rowid
  auto expect_same = [&](const std::string& step) {
    ASSERT_EQ(rows.size(), expected.size()) << step;
    for (const std::int64_t rowid : rowids) {
      const auto it = expected.find(rowid);
      // The pointer is used at once and not kept, because taking another row out can move this
      // one.
      const views::StoredOrigin* found = rows.find(rowid);
      ASSERT_EQ(found != nullptr, it != expected.end()) << step << " " << rowid;
      if (found == nullptr) continue;
      EXPECT_EQ(found->source, it->second) << step << " " << rowid;
      EXPECT_EQ(found->event_id.text(), event_of(rowid)) << step << " " << rowid;
      std::size_t visits = 0;
      const views::CompactId event_id(event_of(rowid));
      // Candidates are found by hash, so rows of other events may be among them and a caller has
      // to compare ids itself. What must hold is that the row looked for is visited exactly once:
      // zero means a lost link, two a stale one.
      rows.for_each_candidate(event_id.hash(), [&](const views::OriginRow& row) {
        if (row.rowid == rowid) ++visits;
      });
      EXPECT_EQ(visits, 1u) << step << " " << rowid;
    }
  };
  std::uint32_t seed = 5;
  auto next_random = [&seed] { return seed = seed * 1103515245u + 12345u; };
  for (std::uint32_t step = 0; step < 3000; ++step) {
    const std::int64_t rowid = rowids[(next_random() >> 8) % rowids.size()];
    if (expected.count(rowid) == 0) {
      // The step number serves as the source, so a rowid that is put back later gets a different
      // value and an old entry still found for it would show.
      rows.put(rowid, views::StoredOrigin{views::CompactId(event_of(rowid)), step});
      expected[rowid] = step;
    } else if ((next_random() >> 16) % 2 == 0) {
      const std::optional<views::StoredOrigin> taken = rows.take(rowid);
      ASSERT_TRUE(taken.has_value());
      EXPECT_EQ(taken->source, expected[rowid]);
      expected.erase(rowid);
    }
    if (step % 50 == 0) expect_same("step " + std::to_string(step));
  }
  expect_same("end");
  EXPECT_FALSE(rows.take(0).has_value());
}

// Compares the view of an engine that updates its kept tables with that of an engine that has just
// opened the same file and must read everything. The first view is taken before the second engine
// is opened, because opening writes to the index.
void expect_cached_view_as_fresh(Index& index, const std::string& step) {
  const Json cached = comparable(index.engine(), index.view());
  Engine fresh = Index::open(index.path());
  Result<View> fresh_view = views::view(fresh, {});
  ASSERT_TRUE(fresh_view.ok()) << fresh_view.error().full_text();
  EXPECT_EQ(cached, comparable(fresh, *fresh_view)) << step;
  // Opening the fresh engine wrote to the index; take that in now so that the next step's
  // change is the only one.
  index.view();
}

// Each step makes one kind of change and compares at once, so a failure names the change that was
// not taken in. Several steps depend on the ones before them, so their order matters.
TEST_F(ViewTest, KeptTablesMatchAFreshReadAfterEveryKindOfWrite) {
  index_.source("b", "Work", "/logs/b");
  for (const char* id : {"s1", "s2", "s3"}) index_.session(make_session(id));
  // Thirty events, e100 to e129, dealt in turn to three sessions and two sources and one second
  // apart, so that each session and each source has events over the whole time span.
  for (int i = 0; i < 30; ++i) {
    const std::string session = i % 3 == 0 ? "s1" : i % 3 == 1 ? "s2" : "s3";
    index_.event(make_event("e" + std::to_string(100 + i), session, seconds_ago(1000 - i), i),
                 i % 2 ? "a" : "b", i * 1000);
  }
  const View held = index_.view();  // a view kept alive across the writes below
  const Json held_before = held_parts(held);
  expect_cached_view_as_fresh(index_, "start");

  index_.event(make_event("e200", "s1", seconds_ago(5), 77), "a", 5);
  expect_cached_view_as_fresh(index_, "insert");
  // Event e105 was written to s3 from source "a", 995 seconds old. It now changes session, source,
  // model, tokens and cost, and moves from near the start to near the end of the time order, so
  // every old place of it has to be cleared.
  index_.event(make_event("e105", "s2", seconds_ago(2), 55, "session-own", "gpt-5"), "b", 9);
  expect_cached_view_as_fresh(index_, "update moves an event in time");
  index_.run("DELETE FROM events WHERE id='e110'");
  expect_cached_view_as_fresh(index_, "delete");
  // On a conflict SQLite deletes the old row and inserts another, and its update hook is not
  // called for that deletion. If the old row stayed in the kept tables, e111 would be counted
  // twice.
  index_.run(
      "INSERT OR REPLACE INTO events(id,session_id,timestamp,model,scope,data,nano) "
      "SELECT id,session_id,timestamp,model,scope,data,nano+1 FROM events WHERE id='e111'");
  expect_cached_view_as_fresh(index_, "replace on conflict");
  // The event stays and loses its only origin, a change that shows in no column of the event
  // itself.
  index_.run("DELETE FROM origins WHERE event_id='e112'");
  expect_cached_view_as_fresh(index_, "origin removed");
  index_.source("b", "Work", "/logs/b", false);
  expect_cached_view_as_fresh(index_, "source disabled");
  // Alias, project name and a session's path and parent change together before one comparison, so
  // a single refresh has to take in several tables.
  index_.put(Table::annotations, "s3", Json{{"alias", "Third"}, {"pinned", true}});
  index_.put(Table::projects, "/work/api", Json{{"path", "/work/api"}, {"name", "API"}});
  SessionMeta moved = make_session("s2", "/work/other");
  moved.parent_id = "s1";
  index_.session(moved);
  expect_cached_view_as_fresh(index_, "metadata");
  index_.file("/logs/a/s4.jsonl", "a", "s4");
  index_.session(make_session("s4", "/work/api", seconds_ago(10)));
  expect_cached_view_as_fresh(index_, "file-only session");
  // A DELETE without a condition may be done by SQLite as one truncation, without visiting the
  // rows one by one. The kept tables must end up empty all the same.
  index_.run("DELETE FROM origins");
  index_.run("DELETE FROM events");
  expect_cached_view_as_fresh(index_, "tables emptied");

  // Another connection's commit.
  sqlite3* other = nullptr;
  // A separate connection to the same file, so the engine did not make this write itself and has
  // to find out about it from the database.
  ASSERT_EQ(sqlite3_open(index_.path().c_str(), &other), SQLITE_OK);
  Event outside = make_event("outside", "s1", seconds_ago(3), 3);
  const std::string insert =
      "INSERT INTO events(id,session_id,timestamp,model,scope,data,nano) VALUES('outside','s1','" +
      outside.timestamp + "','claude-sonnet-4-6','session-own','" + to_text(outside) +
      "',0); INSERT INTO origins(event_id,path,source_id) VALUES('outside','/p','a');";
  EXPECT_EQ(sqlite3_exec(other, insert.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  expect_cached_view_as_fresh(index_, "other connection");
  // The tables were emptied before, so the event of the other connection is the only one left to
  // find.
  EXPECT_EQ(all_ids(index_.view()), Ids{"outside"});

  // The view kept from before still reads its own events.
  EXPECT_EQ(held_parts(held), held_before);
}

// The same comparison, with the writes now made by real indexing passes over log files instead of
// single statements.
TEST_F(ViewTest, KeptTablesMatchAFreshReadAcrossIndexingPasses) {
  namespace fs = std::filesystem;
  // About a hundred years, so that the dates in the fixture logs never fall out of the retention.
  index_.setting("retention_days", 36500);
  const fs::path logs = fs::path(index_.path()).parent_path() / "logs";
  for (const char* provider : {"claude", "codex"}) {
    fs::create_directories(logs / provider);
    // Works on a copy, because a line is appended to a log later and the fixtures must stay as
    // they are. Without the recursive option, only files directly in the folder are copied.
    fs::copy(fs::path(VANTLE_TEST_FIXTURES) / provider, logs / provider);
    const Json source{
        {"id", provider}, {"provider", provider}, {"path", (logs / provider).string()}};
    ASSERT_TRUE(sources::save_source(index_.engine(), source, sources::PathCheck::skipped).ok());
  }
  index_.view();  // everything read before the passes
  // The first pass reads all the files; the later ones meet the same files unchanged, and the
  // views must still agree after each.
  for (int pass = 0; pass < 3; ++pass) {
    ASSERT_TRUE(ingest::reconcile(index_.engine()).ok());
    expect_cached_view_as_fresh(index_, "pass " + std::to_string(pass));
  }
  // Two empty views would also be equal, so this makes sure the passes really brought sessions in.
  EXPECT_FALSE(index_.view().rows.empty());
  const std::size_t events_before = index_.view().facts->rows.size();

  // The stream is a temporary that ends with this statement, which closes the file and writes the
  // line out before the next pass reads it.
  std::ofstream(logs / "claude" / "agent-x9.jsonl", std::ios::app)
      << R"({"type":"assistant","sessionId":"s1","requestId":"req_9","uuid":"u9",)"
      << R"("timestamp":"2026-03-01T09:00:00Z","message":{"id":"msg_9","role":"assistant",)"
      << R"("model":"claude-opus-4-6","usage":{"input_tokens":3,"output_tokens":4}}})"
      << "\n";
  ASSERT_TRUE(ingest::reconcile(index_.engine()).ok());
  expect_cached_view_as_fresh(index_, "appended line");
  // One appended message must give exactly one more event: more would mean that earlier lines were
  // read again as new ones.
  EXPECT_EQ(index_.view().facts->rows.size(), events_before + 1);
}

}  // namespace
}  // namespace vantle
