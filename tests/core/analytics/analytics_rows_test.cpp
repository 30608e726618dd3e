/*
 * Checks the rules that decide which events and rows a view, budget, comparison or export
 * contains, and in what order. The first tests ask yes-or-no questions about single items, the
 * next ones fix the orderings, and the rest run selections over whole lists, sometimes feeding the
 * ids of one into another. Event selections hold pointers into the test's own vector, so that
 * vector has to outlive them and must not grow while they are in use.
 */
#include "core/analytics/analytics.hpp"
#include "tests/core/analytics/analytics_fixtures.hpp"

#include <gtest/gtest.h>

namespace vantle::analytics {
namespace {

using testing::at;
using testing::keys_of;
using testing::make_event;
using testing::totals_of;

// ---- Predicates -----------------------------------------------------------------------------

struct ViewCase {
  const char* name;
  const char* timestamp;
  const char* event_model;
  // Both no value and an empty text mean that any model passes.
  std::optional<std::string> filter_model;
  // Whether the event's id is put into the admission set; an event outside the set is dropped even
  // when its time and model fit.
  bool admitted;
  bool kept;
};

TEST(ViewEvent, RangeAdmissionAndModel) {
  // The range is half-open: an event exactly at `from` is kept and one exactly at `to` is not, so
  // adjoining ranges never count an event twice.
  calendar::Range range;
  range.from = at("2026-03-01T00:00:00Z");
  range.to = at("2026-03-08T00:00:00Z");
  const ViewCase cases[] = {
      {"at from", "2026-03-01T00:00:00.000Z", "m", {}, true, true},
      {"at to", "2026-03-08T00:00:00.000Z", "m", {}, true, false},
      {"just before to", "2026-03-07T23:59:59.999Z", "m", {}, true, true},
      {"before from", "2026-02-28T23:59:59.999Z", "m", {}, true, false},
      {"not admitted", "2026-03-02T00:00:00.000Z", "m", {}, false, false},
      {"unreadable", "2 March", "m", {}, true, false},
      {"other model", "2026-03-02T00:00:00.000Z", "claude-haiku-4-5", "claude-sonnet-4-6", true,
       false},
      {"same model", "2026-03-02T00:00:00.000Z", "claude-sonnet-4-6", "claude-sonnet-4-6", true,
       true},
      {"empty model filter", "2026-03-02T00:00:00.000Z", "claude-haiku-4-5", "", true, true},
  };
  for (const ViewCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case uses a roll-up event, so the kept ones show that the view does not filter by
    // scope.
    Event event = make_event("e1", c.timestamp, 1, "parent-rollup", "s1", c.event_model);
    IdSet admitted;
    if (c.admitted) admitted.insert("e1");
    Filter filter;
    filter.model = c.filter_model;
    EXPECT_EQ(view_event(event, range, admitted, filter), c.kept);
  }
  // An open range keeps any readable time; an empty admission set admits nothing.
  const Event event = make_event("e1", "1999-01-01T00:00:00Z", 1);
  EXPECT_TRUE(view_event(event, calendar::Range{}, IdSet{"e1"}, Filter{}));
  EXPECT_FALSE(view_event(event, calendar::Range{}, IdSet{}, Filter{}));
}

struct BudgetCase {
  const char* name;
  const char* timestamp;
  const char* scope;
  const char* session;
  // Without a project the budget covers all sessions.
  std::optional<std::string> project;
  bool counted;
};

// Unlike the view's range, the budget window includes both ends, so an event exactly at `now`
// counts. Roll-up events are left out.
TEST(BudgetEvent, WindowScopeAndProject) {
  SessionMap sessions;
  for (const auto& [id, path] : {std::pair{"app", "/work/app"}, {"legacy", "/work/app-legacy"},
                                 {"other", "/work/other-legacy"}}) {
    SessionMeta record;
    record.project_path = path;
    sessions[id] = std::make_shared<const SessionMeta>(record);
  }
  // Session "other" lies under a path that is an alias of /work/elsewhere, so it must not count
  // for /work/app. The number 5 among the aliases checks that an entry that is not text does no
  // harm.
  const std::vector<Json> projects = {
      Json{{"path", "/work/elsewhere"}, {"aliases", {"/work/other-legacy"}}},
      Json{{"path", "/work/app"}, {"aliases", {"/work/app-legacy", 5}}},
  };
  const Instant start = at("2026-03-01T00:00:00Z");
  const Instant now = at("2026-03-15T12:00:00Z");
  const BudgetCase cases[] = {
      {"at start", "2026-03-01T00:00:00Z", "session-own", "app", {}, true},
      {"at now", "2026-03-15T12:00:00Z", "session-own", "app", {}, true},
      {"a nanosecond early", "2026-02-28T23:59:59.999999999Z", "session-own", "app", {}, false},
      {"after now", "2026-03-15T12:00:00.001Z", "session-own", "app", {}, false},
      {"rollup", "2026-03-05T00:00:00Z", "parent-rollup", "app", {}, false},
      {"unreadable", "March", "session-own", "app", {}, false},
      {"own project", "2026-03-05T00:00:00Z", "session-own", "app", "/work/app", true},
      {"alias of the project", "2026-03-05T00:00:00Z", "session-own", "legacy", "/work/app", true},
      {"alias of another project", "2026-03-05T00:00:00Z", "session-own", "other", "/work/app",
       false},
      {"unknown session", "2026-03-05T00:00:00Z", "session-own", "gone", "/work/app", false},
      {"unknown session, no project", "2026-03-05T00:00:00Z", "session-own", "gone", {}, true},
  };
  for (const BudgetCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Event event = make_event("e", c.timestamp, 1, c.scope, c.session);
    // An event of an unknown session has no path to compare, so it counts only when no project is
    // asked for.
    EXPECT_EQ(budget_event(event, start, now, c.project, sessions, projects), c.counted);
  }
}

// The search "ev-1 claude" matches across two fields, which shows that the id and the model are
// joined with a space before the search.
TEST(EventMatches, SearchesIdModelScopeAndKindInLowerCase) {
  Event event = make_event("EV-1", "2026-03-05T00:00:00Z", 1, "session-own", "s",
                           "Claude-Sonnet-4-6");
  event.kind = "historical-carry-in";
  const std::pair<const char*, bool> cases[] = {
      {"", true},
      {"carry", true},
      {"sonnet", true},
      {"session-own", true},
      {"ev-1 claude", true},
      {"Sonnet", false},  // the caller lower-cases the search
      {"fix the login bug", false},
  };
  for (const auto& [search, matches] : cases) {
    EXPECT_EQ(event_matches(event, search), matches) << search;
  }
  Event greek = make_event("ΣΟΦΙΑ", "2026-03-05T00:00:00Z", 1);
  // event_matches lowers the event's own text, so an upper-case id is found by a lowered search.
  EXPECT_TRUE(event_matches(greek, lower_case("ΣΟΦΙΑ")));
  // The last Σ of a word becomes ς and the first becomes σ, so lowering depends on the position in
  // the word and not on the letter alone.
  EXPECT_EQ(lower_case("ÀÉ ΣΑΣ"), "àé σας");
}

TEST(RelatedRow, ParentAndChildrenOnly) {
  const Json child = {{"id", "c"}, {"parent_id", "p"}};
  const Json parent = {{"id", "p"}, {"parent_id", nullptr}};
  const Json unrelated = {{"id", "u"}};
  // The second argument is the session's id and the third its parent's id. A row is related when
  // its parent_id equals the former or its id equals the latter.
  EXPECT_TRUE(related_row(child, "p", std::nullopt));
  EXPECT_FALSE(related_row(parent, "p", std::nullopt));
  EXPECT_TRUE(related_row(parent, "c", std::string("p")));
  // The session's own row is not its own relative.
  EXPECT_FALSE(related_row(child, "c", std::string("p")));
  EXPECT_FALSE(related_row(unrelated, "c", std::string("p")));
  // A row without parent_id does not match a session without a parent; two absent values are not a
  // link.
  EXPECT_FALSE(related_row(unrelated, "u", std::nullopt));
}

TEST(ItemAndExportedEvent, OwnEventsOfTheGivenSessions) {
  const Event own = make_event("e", "2026-03-05T00:00:00Z", 1, "session-own", "7");
  const Event rollup = make_event("r", "2026-03-05T00:00:00Z", 1, "parent-rollup", "7");
  EXPECT_TRUE(item_event(own, "7"));
  // Ids compare with their JSON type, so the number 7 is not the text "7".
  EXPECT_FALSE(item_event(own, 7));
  EXPECT_FALSE(item_event(rollup, "7"));
  EXPECT_TRUE(exported_event(own, IdSet{"7"}));
  EXPECT_FALSE(exported_event(rollup, IdSet{"7"}));
  EXPECT_FALSE(exported_event(own, IdSet{}));
}

// ---- Ordering -------------------------------------------------------------------------------

Json session_row(const char* id, Json pinned, Json last_at, Json total = 0, Json cost = 0.0,
                 Json name = "", Json first_at = "") {
  Json row = {{"id", id}, {"usage", {{"total", total}, {"cost", cost}}}};
  // A null argument leaves the key out, which lets a test tell a missing value from an empty or
  // false one. Total and cost are written even when null.
  if (!pinned.is_null()) row["pinned"] = pinned;
  if (!last_at.is_null()) row["last_at"] = last_at;
  if (!name.is_null()) row["name"] = name;
  if (!first_at.is_null()) row["first_at"] = first_at;
  return row;
}

std::vector<std::string> ids_of(const Rows& rows) {
  std::vector<std::string> ids;
  for (const Json& row : rows) ids.push_back(row["id"].get<std::string>());
  return ids;
}

struct SortCase {
  std::optional<std::string> sort;
  std::vector<std::string> order;
};

TEST(SortRows, ModesAndMissingValues) {
  // The missing values are spread over different rows, so each sort mode meets at least one row
  // that lacks its key or has an unusual value for it.
  const Rows rows = {
      session_row("old-pinned", true, "2025-03-01T00:00:00.000Z", 10, 2, "beta", "2025-01-01"),
      session_row("fresh", false, "2026-03-15T11:59:00.000Z", 3.0, 2.0, "Zed", nullptr),
      session_row("no-pin", nullptr, "2026-03-15T12:00:00.000Z", -1, 5, nullptr, "2026-01-01"),
      session_row("no-last", false, nullptr, 500, nullptr, "", "2024-01-01"),
      session_row("big", false, "2026-01-01T00:00:00.000Z", 700, 1.5, "alpha", "2023-01-01"),
  };
  // Pinned rows lead, then rows with pinned false, and a row without the key ends up last: no-pin
  // trails despite the newest last_at. Among the unpinned, no-last follows big because it has no
  // time.
  const std::vector<std::string> recent = {"old-pinned", "fresh", "big", "no-last", "no-pin"};
  // Modes match by exact case, so "Tokens" falls back to the recent order. The other modes ignore
  // pinning. Missing times come first under "oldest", a null cost comes last, and names sort by
  // bytes, which puts "Zed" before "alpha".
  const SortCase cases[] = {
      {std::nullopt, recent},
      {"recent", recent},
      {"Tokens", recent},
      {"", recent},
      {"tokens", {"big", "no-last", "old-pinned", "fresh", "no-pin"}},
      {"tokens_desc", {"big", "no-last", "old-pinned", "fresh", "no-pin"}},
      // 2 and 2.0 tie and keep their order.
      {"cost", {"no-pin", "old-pinned", "fresh", "big", "no-last"}},
      {"cost_desc", {"no-pin", "old-pinned", "fresh", "big", "no-last"}},
      {"oldest", {"fresh", "big", "no-last", "old-pinned", "no-pin"}},
      {"name", {"no-pin", "no-last", "fresh", "big", "old-pinned"}},
  };
  for (const SortCase& c : cases) {
    SCOPED_TRACE(c.sort.value_or("<absent>"));
    // Each case sorts a fresh copy, as the tie between 2 and 2.0 is settled by the starting order.
    Rows sorted = rows;
    sort_rows(sorted, c.sort);
    EXPECT_EQ(ids_of(sorted), c.order);
  }
}

TEST(TopRows, FiveByTotalThenId) {
  Rows rows;
  // Six rows for five places, pushed with b before a so that the tie at 500 can only come out as
  // a, b by comparing ids.
  for (const char* id : {"b", "a", "c", "d", "e", "f"}) rows.push_back(session_row(id, false, ""));
  rows[0]["usage"]["total"] = 500;
  rows[1]["usage"]["total"] = 500;
  rows[2]["usage"]["total"] = 3.0;  // not an integer: last
  rows[3]["usage"]["total"] = 600;
  // d leads with 600, a and b share 500, e and f share 0, and c falls off the end.
  EXPECT_EQ(ids_of(top_rows(rows)), (std::vector<std::string>{"d", "a", "b", "e", "f"}));
  // With fewer than five rows all of them come back.
  EXPECT_EQ(top_rows(Rows(rows.begin(), rows.begin() + 3)).size(), 3u);
  // Among equal totals a row whose id is not a text comes first.
  Rows odd = {session_row("x", false, ""), Json{{"id", 1}, {"usage", {{"total", 0}}}}};
  EXPECT_EQ(top_rows(odd)[0]["id"], 1);
}

TEST(NewestAlerts, HundredNewestByAt) {
  Rows alerts;
  for (int i = 0; i < 150; ++i) {
    char at_text[32];
    // Days run from 1 to 28 and repeat, so the date is valid in any month and each day has several
    // alerts with equal times.
    std::snprintf(at_text, sizeof at_text, "2026-03-%02dT00:00:00.000Z", 1 + i % 28);
    alerts.push_back(Json{{"id", std::to_string(i)}, {"at", at_text}});
  }
  alerts.push_back(Json{{"id", "no-at"}});
  const Rows newest = newest_alerts(alerts);
  ASSERT_EQ(newest.size(), 100u);
  EXPECT_EQ(newest.front()["at"], "2026-03-28T00:00:00.000Z");
  // Index 27 is the first to get day 28, as 1 + 27 % 28 = 28, and index 55 is the next.
  EXPECT_EQ(newest[0]["id"], "27");  // equal `at` keep the stored order
  EXPECT_EQ(newest[1]["id"], "55");
  // The alert without a time ranks as the oldest, so the cut at 100 removes it.
  for (const Json& alert : newest) EXPECT_TRUE(alert.contains("at"));
}

TEST(SortProjectsAndMarkers, StableByTheirKeys) {
  Rows projects = {Json{{"path", "/a"}, {"usage", {{"total", 5}}}},
                   Json{{"path", "/b"}, {"usage", {{"total", 5}}}},
                   Json{{"path", "/c"}, {"usage", {{"total", 9}}}}};
  // The larger total goes first; /a and /b tie at 5 and keep their order.
  sort_projects(projects);
  EXPECT_EQ(projects[0]["path"], "/c");
  EXPECT_EQ(projects[1]["path"], "/a");

  Rows markers = {Json{{"kind", "stored"}, {"timestamp", "2026-03-05T00:00:00.000Z"}},
                  Json{{"kind", "early"}, {"timestamp", "2026-03-04T00:00:00.000Z"}},
                  Json{{"kind", "model"}, {"timestamp", "2026-03-05T00:00:00.000Z"}},
                  Json{{"kind", "untimed"}}};
  // Markers run from oldest to newest with the untimed one in front. Two share a time, so the
  // stored marker has to stay ahead of the model marker.
  sort_markers(markers);
  std::vector<std::string> kinds;
  for (const Json& marker : markers) kinds.push_back(marker["kind"]);
  EXPECT_EQ(kinds, (std::vector<std::string>{"untimed", "early", "stored", "model"}));
}

TEST(SortedUnique, ByteOrderWithoutRepeats) {
  // Bytes decide the order: the empty text, then "B" (0x42), then "a" (0x61).
  EXPECT_EQ(sorted_unique({"b", "a", "b", "B", ""}),
            (std::vector<std::string>{"", "B", "a", "b"}));
}

// ---- Selections -----------------------------------------------------------------------------

TEST(Sources, EnabledLabelsAndOwners) {
  // Only a boolean true enables a source, so the text "true" does not. The twins share a path to
  // test ties, and their labels are a number and nothing.
  const std::vector<Json> sources = {
      Json{{"id", "root"}, {"enabled", true}, {"path", "/logs"}, {"label", "Root"}},
      Json{{"id", "sub"}, {"enabled", true}, {"path", "/logs/a"}, {"label", "Sub"}},
      Json{{"id", "text"}, {"enabled", "true"}, {"path", "/logs/a/x.jsonl"}, {"label", "T"}},
      Json{{"id", "off"}, {"enabled", false}, {"path", "/logs/a"}, {"label", "Off"}},
      Json{{"id", "twin"}, {"enabled", true}, {"path", "/twin"}, {"label", 3}},
      Json{{"id", "twin2"}, {"enabled", true}, {"path", "/twin"}},
  };
  EXPECT_EQ(enabled_source_ids(sources), (IdSet{"root", "sub", "twin", "twin2"}));
  const auto labels = source_labels(sources);
  // Root and Sub remain: disabled sources and labels that are not text give no entry.
  EXPECT_EQ(labels.size(), 2u);
  EXPECT_EQ(labels.at("sub"), "Sub");

  // The longest matching path owns the file, and it must match whole folder names:
  // /logs/ab/y.jsonl is not under /logs/a and falls to root. Of two enabled sources with the same
  // path, the later one wins.
  const std::pair<const char*, const char*> owners[] = {
      {"/logs/a/x.jsonl", "sub"}, {"/logs/a", "sub"},       {"/logs/ab/y.jsonl", "root"},
      {"/twin/s.jsonl", "twin2"}, {"/elsewhere/z", nullptr},
  };
  for (const auto& [path, owner] : owners) {
    const Json* found = owning_source(sources, path);
    if (owner == nullptr) {
      EXPECT_EQ(found, nullptr) << path;
    } else {
      // ASSERT stops the test here, since the next line dereferences the pointer.
      ASSERT_NE(found, nullptr) << path;
      EXPECT_EQ((*found)["id"], owner) << path;
    }
  }
}

TEST(Origins, ProfileAdmitsEventsWhileLabelsGatherFromAll) {
  const std::unordered_map<std::string, std::string, TextHash, std::equal_to<>> labels = {
      {"a", "Work"}, {"b", "Home"}};
  const std::vector<OriginRow> origins = {
      {"s1", "a", "e1"}, {"s1", "b", "e2"}, {"s2", "b", "e3"}, {"s3", "gone", "e4"}};
  // Work admits only e1, yet s1 still shows Home because labels are gathered before the profile is
  // applied. Source "gone" has no label, so s3 gets no entry.
  const Admission work = admit_origins(origins, labels, std::string("Work"));
  EXPECT_EQ(work.event_ids, (IdSet{"e1"}));
  EXPECT_EQ(work.labels.at("s1"), (std::set<std::string>{"Home", "Work"}));
  EXPECT_FALSE(work.labels.contains("s3"));
  EXPECT_EQ(joined_labels(work.labels.at("s1")), "Home \u00b7 Work");
  // An empty profile filters nothing, but e4 stays out because its source is unknown.
  EXPECT_EQ(admit_origins(origins, labels, std::string("")).event_ids, (IdSet{"e1", "e2", "e3"}));
  // With no labelled sources nothing is admitted, even when no profile is set.
  EXPECT_TRUE(admit_origins(origins, {}, std::nullopt).event_ids.empty());
}

TEST(Annotations, LaterRowsWinAndBadJsonFails) {
  const std::vector<AnnotationRow> rows = {{"s1", R"({"notes":"a"})"}, {"s1", R"({"notes":"b"})"}};
  auto map = annotation_map(rows);
  ASSERT_TRUE(map.ok());
  EXPECT_EQ(map->at("s1")["notes"], "b");
  const std::vector<AnnotationRow> bad = {{"s1", "{not json"}};
  // A malformed row makes the call return an error instead of being skipped.
  auto failed = annotation_map(bad);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind(), ErrorKind::json);
}

TEST(ViewSelections, RangeListedSessionsModelsAndWarnings) {
  std::vector<Event> events = {
      make_event("e1", "2026-03-02T00:00:00Z", 1, "session-own", "s1", "b"),
      make_event("e2", "2026-03-03T00:00:00Z", 1, "session-own", "s2", "a"),
      make_event("e3", "2026-03-04T00:00:00Z", 1, "parent-rollup", "s1", "b"),
      make_event("e4", "2026-04-04T00:00:00Z", 1, "session-own", "s1", "c"),
  };
  events[0].warnings = {"w"};
  events[1].warnings = {"v"};
  calendar::Range range;
  range.to = at("2026-04-01T00:00:00Z");
  // Only the upper end is set, so e4 in April is the one event dropped; the roll-up e3 stays.
  EventRefs kept = events_in_range(events, range, IdSet{"e1", "e2", "e3", "e4"}, Filter{});
  EXPECT_EQ(kept.size(), 3u);
  // Only s1 is listed as text, so e2 of s2 goes and e1 and e3 remain in order. The numeric id 2
  // matches no event.
  keep_listed_events(kept, row_ids(Rows{Json{{"id", "s1"}}, Json{{"id", 2}}}));
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0]->id, "e1");
  EXPECT_EQ(kept[1]->id, "e3");
  EXPECT_EQ(own_events(kept).size(), 1u);

  const std::vector<Event> session = {events[0], events[1], events[0]};
  EXPECT_EQ(sorted_unique(event_models(session)), (std::vector<std::string>{"a", "b"}));
  SessionMeta meta;
  meta.warnings = {"w"};
  const std::vector<const std::vector<std::string>*> event_warnings = {
      &session[0].warnings, &session[1].warnings, &session[2].warnings};
  // The session's own warnings come first, then those of each event in turn with repeats kept;
  // sorted_unique removes them afterwards.
  EXPECT_EQ(session_warnings(meta, event_warnings), (std::vector<std::string>{"w", "w", "v", "w"}));
  EXPECT_EQ(sorted_unique(session_warnings(meta, event_warnings)),
            (std::vector<std::string>{"v", "w"}));
}

TEST(PageRows, SizeIsClampedAndSkipMayEmptyThePage) {
  Rows rows;
  for (int i = 0; i < 300; ++i) rows.push_back(Json{{"id", std::to_string(i)}});
  // A limit of 0 is raised to 1, and an offset past the end, such as 900 of 300 rows, gives an
  // empty page instead of an error. Offset 299 leaves one row whatever the limit.
  const struct {
    std::optional<std::uint64_t> offset, limit;
    std::size_t size;
    const char* first;
  } cases[] = {
      {{}, {}, 300, "0"}, {{}, 0, 1, "0"},    {{}, 1000, 300, "0"},
      {10, 5, 5, "10"},   {900, {}, 0, ""},   {299, 500, 1, "299"},
  };
  for (const auto& c : cases) {
    const Rows page = page_rows(rows, c.offset, c.limit);
    EXPECT_EQ(page.size(), c.size);
    if (!page.empty()) {
      EXPECT_EQ(page[0]["id"], c.first);
    }
  }
  // Needs more than 500 rows to show the upper clamp, which the 300 above cannot reach.
  Rows many(1000, Json::object());
  EXPECT_EQ(page_rows(many, {}, 1000).size(), 500u);
}

TEST(BudgetSamples, ThirtyMinutesToTheNanosecond) {
  const std::vector<Event> events = {
      make_event("exact", "2026-03-15T11:30:00Z", 1),
      make_event("older", "2026-03-15T11:29:59.999999999Z", 1),
      make_event("future", "2026-03-15T12:01:00Z", 1),
      make_event("bad", "noon", 1),
  };
  // The start of the half hour is included, so 11:30 counts and one nanosecond earlier does not.
  // There is no upper bound, which lets the event after `now` in.
  const EventRefs samples = budget_samples(events, at("2026-03-15T12:00:00Z"));
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[0]->id, "exact");
  EXPECT_EQ(samples[1]->id, "future");
}

TEST(DetailSelections, DurationsSearchAndPages) {
  std::vector<Event> events;
  for (int i = 0; i < 250; ++i) {
    events.push_back(make_event("e" + std::to_string(i), "2026-03-05T00:00:00Z", 1));
  }
  events.push_back(make_event("other", "2026-03-05T00:00:00Z", 1, "session-own", "s2"));
  events.push_back(make_event("rollup", "2026-03-05T00:00:00Z", 1, "parent-rollup"));
  // The events are all in place before this call, because the result points into the vector and a
  // later push_back could move them.
  const EventRefs own = session_events(events, "s1");
  EXPECT_EQ(own.size(), 250u);
  // No recorded duration gives no value rather than 0.
  EXPECT_EQ(request_duration_ms(own), std::nullopt);
  events[0].duration_ms = 120;
  events[1].duration_ms = 80;
  // `own` sees the durations set after it was built, since it refers to the same events: 120 + 80
  // = 200, with the other 248 skipped.
  EXPECT_EQ(request_duration_ms(own), 200u);

  // The search is a plain substring, so "e2" finds e2, e20 to e29 and e200 to e249. The times are
  // equal, so newest first here means the reverse of the stored order.
  const EventRefs matches = matching_events(own, "e2");
  EXPECT_EQ(matches.front()->id, "e249");  // newest first
  EXPECT_EQ(matches.back()->id, "e2");
  const EventRefs all = matching_events(own, "");
  // A page holds at most 200 events: 250 split into 200 and 50, and an offset of 400 gives an
  // empty page.
  EXPECT_EQ(event_page(all, 0).size(), 200u);
  EXPECT_EQ(event_page(all, 200).size(), 50u);
  EXPECT_EQ(event_page(all, 400).size(), 0u);
  // The offset counts single events, not pages: seven past e249 is e242.
  EXPECT_EQ(event_page(all, 7)[0]->id, "e242");

  const std::pair<Json, std::uint64_t> offsets[] = {
      {-5, 0}, {2.5, 0}, {"10", 0}, {nullptr, 0}, {200, 200}, {30, 30}};
  // Anything but a non-negative integer reads as 0, including the text "10".
  for (const auto& [value, expected] : offsets) EXPECT_EQ(event_offset(value), expected);

  const Rows rows = {Json{{"id", "p"}}, Json{{"id", "s1"}, {"parent_id", "p"}},
                     Json{{"id", "c"}, {"parent_id", "s1"}}, Json{{"id", "x"}}};
  // The parent and the child come back in row order, without s1 itself.
  EXPECT_EQ(ids_of(relationships(rows, "s1", std::string("p"))),
            (std::vector<std::string>{"p", "c"}));
  EXPECT_TRUE(relationships(rows, "x", std::nullopt).empty());
}

TEST(CompareSelections, KeysAndItemEvents) {
  const Rows buckets = {Json{{"key", "a"}}, Json{{"label", "b"}}};
  // A bucket without a key gives null instead of being skipped, so the keys stay in step with the
  // buckets.
  EXPECT_EQ(bucket_keys(buckets), Json::parse(R"(["a", null])"));
  const std::vector<Event> events = {
      make_event("e1", "2026-03-05T00:00:00Z", 1, "session-own", "7"),
      make_event("e2", "2026-03-05T00:00:00Z", 1, "parent-rollup", "7"),
  };
  EXPECT_EQ(item_events(events, "7").size(), 1u);
  EXPECT_TRUE(item_events(events, 7).empty());
}

TEST(ExportSelections, RowsEventsAndPricingHistory) {
  const Rows rows = {Json{{"id", "5"}}, Json{{"id", "abc"}}};
  // Null, or a value that is not an array, selects all rows, while an empty array selects none.
  // Inside an array the type counts, so the number 5 misses the row "5", and unknown ids are
  // ignored.
  const struct {
    Json session_ids;
    std::vector<std::string> ids;
  } cases[] = {
      {nullptr, {"5", "abc"}},
      {"abc", {"5", "abc"}},
      {Json::array(), {}},
      {Json::array({5}), {}},
      {Json::array({"abc", "zzz"}), {"abc"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.session_ids.dump());
    EXPECT_EQ(ids_of(exported_rows(rows, c.session_ids)), c.ids);
  }
  const std::vector<Event> events = {
      make_event("e1", "2026-03-05T00:00:00Z", 1, "session-own", "abc"),
      make_event("e2", "2026-03-05T00:00:00Z", 1, "parent-rollup", "abc"),
      make_event("e3", "2026-03-05T00:00:00Z", 1, "session-own", "zzz"),
  };
  // The chosen rows limit the events: e3 belongs to a session that was not chosen, and e2 is
  // dropped as a roll-up.
  const EventRefs exported =
      exported_events(events, row_ids(exported_rows(rows, Json::array({"abc"}))));
  ASSERT_EQ(exported.size(), 1u);
  EXPECT_EQ(exported[0]->id, "e1");

  const std::vector<Json> config = {Json{{"model", nullptr}, {"version", nullptr}},
                                    Json{{"model", "m"}, {"version", "v"}}, Json{{"model", "m"}},
                                    Json("text"), Json::array({"model", "version"})};
  // An entry is kept when it is an object holding both keys, even with null values. The array that
  // merely lists the two words is not an object and is dropped.
  EXPECT_EQ(pricing_history(config), (Rows{config[0], config[1]}));
}

TEST(ProjectSelections, EventsOfTheProjectSessions) {
  const std::vector<Event> events = {
      make_event("e1", "2026-03-05T00:00:00Z", 1, "session-own", "s1", "b"),
      make_event("e2", "2026-03-05T00:00:00Z", 2, "parent-rollup", "s1", "a"),
      make_event("e3", "2026-03-05T00:00:00Z", 4, "session-own", "s2", "c"),
  };
  const EventRefs project = project_events(events, Rows{Json{{"id", "s1"}}});
  // Roll-up events stay in the project's selection, unlike in the export.
  EXPECT_EQ(project.size(), 2u);
  // The total adds up own events only: e1 gives 1 and the roll-up's 2 is left out, though its
  // model still appears below.
  EXPECT_EQ(total(project).total, 1u);
  EXPECT_EQ(sorted_unique(event_models(project)), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace vantle::analytics
