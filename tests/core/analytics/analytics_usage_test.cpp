/*
 * Checks how a list of usage events is summed and grouped into chart rows, active seconds and
 * folder names. A test builds its events by hand, passes them with a zone, instant or range to the
 * function under test, and reads the rows back as parallel lists of keys and totals. Scope and
 * timestamp decide what an event adds: token sums take only session-own, and an unreadable time
 * stays in plain sums and key buckets but drops out of whatever is placed in time. Many amounts
 * are powers of two or ten, so a wrong sum shows which event went astray.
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
using testing::zone_named;

// The scope has to match session-own exactly, so the rollup and the capitalised Session-own add
// nothing, while b counts despite its unreadable time: 100 + 50 = 150. The rollup alone also
// carries 150 tokens, so the event count of 2 is what tells the right sum from a wrong one.
TEST(Total, AddsOwnEventsOnly) {
  const std::vector<Event> events = {
      make_event("a", "2026-03-15T10:00:00.000Z", 100),
      make_event("b", "not a time", 50),
      make_event("c", "2026-03-15T10:00:00.000Z", 150, "parent-rollup"),
      make_event("d", "2026-03-15T10:00:00.000Z", 7, "Session-own"),
  };
  const Usage sum = total(events);
  EXPECT_EQ(sum.total, 150u);
  EXPECT_EQ(sum.events, 2u);
  // The overload for references filters in the same way. Its pointers lead into events, which must
  // not grow or move while refs is in use. The rollup comes first and is skipped, leaving 100.
  const EventRefs refs = {&events[2], &events[0]};
  EXPECT_EQ(total(refs).total, 100u);
  EXPECT_EQ(total(std::vector<Event>{}), Usage{});
}

// Each case becomes one event of 1,000 tokens; counted says whether it falls in the window that
// ends at noon.
struct TimedCase {
  const char* timestamp;
  const char* scope;
  bool counted;
};

// Both ends belong to the window: at 12:00:00 the oldest counted instant is 11:55:00.000, and one
// millisecond earlier is out. An instant after now is left out too, the rollup fails on its scope
// although its time lies inside, and a date without a time of day adds nothing.
TEST(Total, RecentCountsTheLastFiveMinutesUpToNow) {
  const TimedCase cases[] = {
      {"2026-03-15T11:55:00.000Z", "session-own", true},   // exactly 300 s
      {"2026-03-15T11:54:59.999Z", "session-own", false},  // older
      {"2026-03-15T12:00:00.000Z", "session-own", true},   // now
      {"2026-03-15T12:00:00.001Z", "session-own", false},  // after now
      {"2026-03-15T11:58:00.000Z", "parent-rollup", false},
      {"2026-03-15", "session-own", false},
  };
  for (const TimedCase& c : cases) {
    SCOPED_TRACE(c.timestamp);
    const std::vector<Event> events = {make_event("e", c.timestamp, 1000, c.scope)};
    EXPECT_EQ(total(events, at("2026-03-15T12:00:00.000Z")).total, c.counted ? 1000u : 0u);
  }
}

// The day is given as a text apart from now, so a case can ask for a day that is already over. In
// the Berlin rows now lies on the next day and only the date limits the sum; in the New York rows
// now cuts the day short.
struct TodayCase {
  const char* zone;
  const char* now;
  const char* date;
  const char* timestamp;
  bool counted;
};

// An event belongs to the date it has in the zone. New York's 14 March starts at 04:00Z, so 03:59Z
// is still the 13th, and 03:29:59Z on the 15th is 23:29:59 on the 14th. Berlin's 25 October runs
// from 22:00Z, at +02:00, to 23:00Z the next evening, at +01:00. A date in another form, such as
// 25 Oct, matches no event.
TEST(Total, TodayIsTheLocalDateUpToNow) {
  const TodayCase cases[] = {
      // 23:30 on 14 March in New York (-04:00).
      {"America/New_York", "2026-03-15T03:30:00Z", "2026-03-14", "2026-03-14T04:00:00.000Z", true},
      {"America/New_York", "2026-03-15T03:30:00Z", "2026-03-14", "2026-03-14T03:59:00.000Z", false},
      {"America/New_York", "2026-03-15T03:30:00Z", "2026-03-14", "2026-03-15T03:29:59.000Z", true},
      {"America/New_York", "2026-03-15T03:30:00Z", "2026-03-14", "2026-03-15T03:30:00.001Z", false},
      {"America/New_York", "2026-03-15T03:30:00Z", "2026-03-14", "garbage", false},
      // The 25-hour day in Berlin: both 02:30s belong to it.
      {"Europe/Berlin", "2026-10-26T12:00:00Z", "2026-10-25", "2026-10-24T22:00:00.000Z", true},
      {"Europe/Berlin", "2026-10-26T12:00:00Z", "2026-10-25", "2026-10-25T00:30:00.000Z", true},
      {"Europe/Berlin", "2026-10-26T12:00:00Z", "2026-10-25", "2026-10-25T01:30:00.000Z", true},
      {"Europe/Berlin", "2026-10-26T12:00:00Z", "2026-10-25", "2026-10-25T22:59:59.999Z", true},
      {"Europe/Berlin", "2026-10-26T12:00:00Z", "2026-10-25", "2026-10-25T23:00:00.000Z", false},
      {"Europe/Berlin", "2026-10-26T12:00:00Z", "2026-10-25", "2026-10-24T21:59:59.999Z", false},
      {"Europe/Berlin", "2026-10-26T12:00:00Z", "25 Oct", "2026-10-25T10:00:00.000Z", false},
  };
  for (const TodayCase& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.timestamp);
    const std::vector<Event> events = {make_event("e", c.timestamp, 10)};
    EXPECT_EQ(total(events, at(c.now), zone_named(c.zone), c.date).total, c.counted ? 10u : 0u);
  }
}

// Byte order puts the capital C (0x43) before the small c (0x63), so Claude leads. Grouping by
// model needs no time, which is why the unreadable b still gets its row, while the rollup d
// creates none, not even one with zero tokens.
TEST(Buckets, ModelsAndProvidersByKeyInByteOrder) {
  std::vector<Event> events = {
      make_event("a", "2026-03-15T10:00:00.000Z", 1, "session-own", "s1", "gpt-5"),
      make_event("b", "unreadable", 2, "session-own", "s2", "claude-sonnet-4-6"),
      make_event("c", "2026-03-15T10:00:00.000Z", 4, "session-own", "s3", "Claude"),
      make_event("d", "2026-03-15T10:00:00.000Z", 8, "parent-rollup", "s1", "zzz"),
  };
  const Rows models = buckets(events, BucketRule::model());
  EXPECT_EQ(keys_of(models), (std::vector<std::string>{"Claude", "claude-sonnet-4-6", "gpt-5"}));
  EXPECT_EQ(totals_of(models), (std::vector<std::uint64_t>{4, 2, 1}));
  for (const Json& row : models) EXPECT_EQ(row["key"], row["label"]);

  // An event does not carry its provider; it is found through the session id. Session s3 has no
  // entry in the map, so event c keeps its 4 tokens under the empty key, which sorts first,
  // instead of being dropped.
  SessionMap sessions;
  for (const auto& [id, provider] : {std::pair{"s1", "codex"}, {"s2", "claude"}}) {
    SessionMeta record;
    record.provider = provider;
    sessions[id] = std::make_shared<const SessionMeta>(record);
  }
  const Rows providers = buckets(events, BucketRule::provider(sessions));
  EXPECT_EQ(keys_of(providers), (std::vector<std::string>{"", "claude", "codex"}));
  EXPECT_EQ(totals_of(providers), (std::vector<std::uint64_t>{4, 2, 1}));
}

// The decimal digits of a sum name the positions that went into it. In the first case b stands at
// positions 0, 2 and 5 and sums to 1 + 100 + 100,000 = 100,101. Keys return after others have come
// between, so merging only neighbouring repeats would fail, and rows come out sorted, not in order
// of arrival.
TEST(KeyedSums, KeysThatComeBackAddToTheirOwnSum) {
  struct Case {
    std::vector<std::string> keys;  // the i-th adds 10^i tokens
    std::vector<std::string> expected_keys;
    std::vector<std::uint64_t> expected_totals;
  };
  const std::vector<Case> cases = {
      {{"b", "a", "b", "c", "a", "b"}, {"a", "b", "c"}, {10'010, 100'101, 1'000}},
      {{"a", "a", "b", "b", "a"}, {"a", "b"}, {10'011, 1'100}},
      {{"", "x", ""}, {"", "x"}, {101, 10}},
  };
  for (const Case& c : cases) {
    // Sums and tokens start afresh for each case, or the digits would run on from the case before.
    KeyedSums sums;
    std::uint64_t tokens = 1;
    for (const std::string& key : c.keys) {
      Usage usage;
      usage.total = tokens;
      sums.add(key, usage);
      tokens *= 10;
    }
    const Rows rows = sums.rows();
    EXPECT_EQ(keys_of(rows), c.expected_keys);
    EXPECT_EQ(totals_of(rows), c.expected_totals);
  }
}

// Rows follow the hour on the local clock and ignore the date, so both 02:30s of 25 October share
// one row, 4 + 8 = 12. Hours without events get no row, and f has no hour, so its 32 tokens appear
// in no total.
TEST(Buckets, HoursAreLocalAndOnlyThoseThatOccur) {
  const std::vector<Event> events = {
      make_event("a", "2026-03-15T08:55:00.000Z", 1),  // 09:55 in Berlin
      make_event("b", "2026-03-15T08:05:00.000Z", 2),  // 09:05
      make_event("c", "2026-10-25T00:30:00.000Z", 4),  // 02:30 summer time
      make_event("d", "2026-10-25T01:30:00.000Z", 8),  // 02:30 again, winter time
      make_event("e", "2026-03-15T22:59:00.000Z", 16),
      make_event("f", "bad", 32),
  };
  const Rows hours = buckets(events, BucketRule::hour(zone_named("Europe/Berlin")));
  EXPECT_EQ(keys_of(hours), (std::vector<std::string>{"02:00", "09:00", "23:00"}));
  EXPECT_EQ(totals_of(hours), (std::vector<std::uint64_t>{12, 3, 16}));
}

// The digit in front of each name makes plain key order run from Monday to Sunday; by name alone
// Fri would come first. Each event carries its day of the month as tokens, and they are fed newest
// first, so input order cannot produce the expected result.
TEST(Buckets, WeekdaysRunFromMonday) {
  std::vector<Event> events;
  // Sunday 15 back to Monday 9 March 2026, newest first.
  for (int day = 15; day >= 9; --day) {
    // Only the 9th needs the extra zero, to keep the day at two digits in the timestamp.
    const std::string date = (day < 10 ? "2026-03-0" : "2026-03-") + std::to_string(day);
    events.push_back(make_event("e", date + "T12:00:00.000Z",
                                static_cast<std::uint64_t>(day)));
  }
  // Berlin, at +01:00, already has 00:30 on Monday the 16th. In UTC the 100 tokens join Sunday, 15
  // + 100 = 115; in Berlin they join Monday the 9th, 9 + 100 = 109, since the same weekday of
  // different weeks shares a row.
  events.push_back(make_event("late", "2026-03-15T23:30:00.000Z", 100));  // Monday in Berlin
  const Rows utc = buckets(events, BucketRule::weekday(zone_named("UTC")));
  EXPECT_EQ(keys_of(utc), (std::vector<std::string>{"0 Mon", "1 Tue", "2 Wed", "3 Thu", "4 Fri",
                                                    "5 Sat", "6 Sun"}));
  EXPECT_EQ(totals_of(utc), (std::vector<std::uint64_t>{9, 10, 11, 12, 13, 14, 115}));
  const Rows berlin = buckets(events, BucketRule::weekday(zone_named("Europe/Berlin")));
  EXPECT_EQ(totals_of(berlin).front(), 109u);
}

// An end passed as {} is nullopt and stays unset in the range, which daily_buckets reads as open
// on that side.
calendar::Range range_between(std::optional<const char*> from, std::optional<const char*> to) {
  calendar::Range range;
  if (from) range.from = at(*from);
  if (to) range.to = at(*to);
  return range;
}

// Milliseconds, the unit of x. It can multiply a day number because x counts UTC days, which all
// have this length; a local day may have 23 or 25 hours.
constexpr std::int64_t kDay = 86'400'000;

// In Berlin the range runs from 1 March 00:00 to 8 March 00:00 with the upper end left out, so
// seven points come back, empty days included. Event b falls at 00:30 on 3 March there and joins
// a: 5 + 7 = 12.
TEST(DailyBuckets, FillEveryLocalDayOfTheRange) {
  const std::vector<Event> events = {
      make_event("a", "2026-03-03T09:00:00.000Z", 5),
      make_event("b", "2026-03-02T23:30:00.000Z", 7),  // 3 March in Berlin
  };
  const Rows points = daily_buckets(events, zone_named("Europe/Berlin"),
                                    range_between("2026-02-28T23:00:00Z", "2026-03-07T23:00:00Z"));
  EXPECT_EQ(keys_of(points),
            (std::vector<std::string>{"2026-03-01", "2026-03-02", "2026-03-03", "2026-03-04",
                                      "2026-03-05", "2026-03-06", "2026-03-07"}));
  EXPECT_EQ(totals_of(points), (std::vector<std::uint64_t>{0, 0, 12, 0, 0, 0, 0}));
  // x is the UTC midnight of the calendar date, not the local one.
  EXPECT_EQ(points[0]["x"], 20'513 * kDay);
  EXPECT_EQ(points[0]["label"], "2026-03-01");
  // Comparing the whole row shows that an empty day has every zero usage member plus key, label
  // and x, and nothing else.
  Json zero = zero_usage();
  zero["key"] = zero["label"] = "2026-03-02";
  zero["x"] = 20'514 * kDay;
  EXPECT_EQ(points[1], zero);
}

// keys and totals run in parallel: totals[i] is the sum expected for the day keys[i].
struct DailyCase {
  const char* name;
  std::vector<Event> events;
  calendar::Range range;
  std::vector<std::string> keys;
  std::vector<std::uint64_t> totals;
};

// A missing from is replaced by the day of the earliest event, whatever its scope, and a missing
// to by the day of the latest. A given to is exclusive: 4 March 00:00 ends the span on the 3rd.
// Without events and without from there is no start and so no point. An event beyond the range
// adds only its own day; 5 to 8 March are not filled.
TEST(DailyBuckets, SpanOfOpenAndDegenerateRanges) {
  const DailyCase cases[] = {
      {"open range spans the events",
       {make_event("a", "2026-03-02T10:00:00.000Z", 1), make_event("b", "2026-03-05T10:00:00.000Z", 2)},
       range_between({}, {}),
       {"2026-03-02", "2026-03-03", "2026-03-04", "2026-03-05"},
       {1, 0, 0, 2}},
      {"other scopes and bad times only widen the span",
       {make_event("a", "2026-03-02T10:00:00.000Z", 1, "parent-rollup"), make_event("b", "x", 9),
        make_event("c", "2026-03-03T10:00:00.000Z", 2)},
       range_between({}, {}),
       {"2026-03-02", "2026-03-03"},
       {0, 2}},
      {"no events and no from", {}, range_between({}, "2026-03-05T00:00:00Z"), {}, {}},
      {"only to: from the first event to the day before to",
       {make_event("a", "2026-03-02T10:00:00.000Z", 1)},
       range_between({}, "2026-03-04T00:00:00Z"),
       {"2026-03-02", "2026-03-03"},
       {1, 0}},
      {"empty calendar range keeps its day",
       {},
       range_between("2026-03-04T00:00:00Z", "2026-03-04T00:00:00Z"),
       {"2026-03-04"},
       {0}},
      {"epoch day two", {}, range_between("1970-01-02T00:00:00Z", "1970-01-03T00:00:00Z"),
       {"1970-01-02"}, {0}},
      // The view never hands in such an event; its point is still a whole chart point.
      {"an own event outside the range keeps its day",
       {make_event("a", "2026-03-09T10:00:00.000Z", 3)},
       range_between("2026-03-04T00:00:00Z", "2026-03-05T00:00:00Z"),
       {"2026-03-04", "2026-03-09"},
       {0, 3}},
  };
  for (const DailyCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Rows points = daily_buckets(c.events, zone_named("UTC"), c.range);
    EXPECT_EQ(keys_of(points), c.keys);
    EXPECT_EQ(totals_of(points), c.totals);
    for (const Json& point : points) EXPECT_TRUE(point.contains("x"));
  }
  // cases[5] is the epoch day two entry, picked by position, so a case inserted before it shifts
  // the index. Day number 1 times 86,400,000 ms gives the expected x.
  const Rows epoch = daily_buckets(std::vector<Event>{}, zone_named("UTC"), cases[5].range);
  EXPECT_EQ(epoch[0]["x"], 86'400'000);
}

// The range lasts 25 hours because the offset falls from +02:00 to +01:00 within it. Steps of 24
// hours would leave an hour over; by local date all three events fall on 25 October, 1 + 2 + 4 =
// 7.
TEST(DailyBuckets, TheTwentyFiveHourDayIsOnePoint) {
  const std::vector<Event> events = {make_event("a", "2026-10-25T00:30:00.000Z", 1),
                                     make_event("b", "2026-10-25T01:30:00.000Z", 2),
                                     make_event("c", "2026-10-25T22:30:00.000Z", 4)};
  const Rows points = daily_buckets(events, zone_named("Europe/Berlin"),
                                    range_between("2026-10-24T22:00:00Z", "2026-10-25T23:00:00Z"));
  EXPECT_EQ(keys_of(points), (std::vector<std::string>{"2026-10-25"}));
  EXPECT_EQ(totals_of(points), (std::vector<std::uint64_t>{7}));
}

// Signed, because minutes before 1970 have a negative x.
std::vector<std::int64_t> xs_of(const Rows& points) {
  std::vector<std::int64_t> xs;
  for (const Json& point : points) xs.push_back(point["x"].get<std::int64_t>());
  return xs;
}

// The event sits 15 s into its minute, so the timeline has to round down: minute 100 is 6,015 s
// and must appear at x 6,000,000.
Event at_minute(std::int64_t minute, std::uint64_t tokens = 1) {
  return make_event("m", calendar::utc_text(Instant{minute * 60 + 15, 0}), tokens);
}

// A run of busy minutes is closed by one zero point and the next run is opened by another, so a
// line drops to zero without a point for each empty minute. Between 101 and 110 only 102 and 109
// appear. The rollup in minute 105 leaves no trace in the gap.
TEST(Timeline, WallClockMinutesWithZeroEdgesAroundGaps) {
  const std::vector<Event> burst = {at_minute(100), at_minute(101), at_minute(110),
                                    make_event("r", calendar::utc_text(Instant{105 * 60, 0}), 5,
                                               "parent-rollup")};
  const Rows points = timeline(burst, zone_named("UTC"), std::nullopt);
  EXPECT_EQ(xs_of(points),
            (std::vector<std::int64_t>{6'000'000, 6'060'000, 6'120'000, 6'540'000, 6'600'000}));
  EXPECT_EQ(totals_of(points), (std::vector<std::uint64_t>{1, 1, 0, 0, 1}));
  EXPECT_EQ(points[0]["label"], "1970-01-01 01:40 +00:00");
  EXPECT_EQ(points[0]["key"], points[0]["label"]);

  // With a single empty minute in between, the zero after the first event and the zero before the
  // second are the same point, 101, and it must appear once.
  const Rows two_apart = timeline(std::vector<Event>{at_minute(100), at_minute(102)}, zone_named("UTC"), std::nullopt);
  EXPECT_EQ(xs_of(two_apart), (std::vector<std::int64_t>{6'000'000, 6'060'000, 6'120'000}));

  // Minutes before the epoch round down.
  const Rows early = timeline(std::vector<Event>{make_event("n", "1969-12-31T23:59:30.000Z", 1)}, zone_named("UTC"),
                              std::nullopt);
  // The event lies 30 s before the epoch, which is minute -1 and x -60,000; integer division,
  // cutting toward zero, would give minute 0.
  EXPECT_EQ(xs_of(early), (std::vector<std::int64_t>{-60'000}));
}

// With an origin, keys count minutes since it instead of showing clock time. Event a, 30 s before
// the origin, is held at minute 0 rather than getting a negative one; b, 119.9 s after it, is in
// minute 1; c cannot be placed, so its 4 tokens are left out.
TEST(Timeline, ElapsedMinutesFromTheOrigin) {
  const Instant origin = at("2026-03-15T10:00:00.000Z");
  const std::vector<Event> events = {make_event("a", "2026-03-15T09:59:30.000Z", 1),
                                     make_event("b", "2026-03-15T10:01:59.900Z", 2),
                                     make_event("c", "unreadable", 4)};
  const Rows points = timeline(events, zone_named("Europe/Berlin"), origin);
  EXPECT_EQ(keys_of(points), (std::vector<std::string>{"00000m", "00001m"}));
  EXPECT_EQ(totals_of(points), (std::vector<std::uint64_t>{1, 2}));
}

// timeline_points adds no zero edges: 0, 7 and 123,456 stay three points. Padding to five digits
// keeps text order equal to minute order up to 99999, and a longer number is not cut. Passing any
// origin, here a default one, selects elapsed labels; x is the minute times 60,000.
TEST(TimelinePoints, ElapsedAndWallClockLabels) {
  MinuteMap elapsed;
  elapsed[0] = elapsed[7] = elapsed[123'456] = Usage{};
  const Rows points = timeline_points(elapsed, Instant{}, zone_named("UTC"));
  EXPECT_EQ(keys_of(points), (std::vector<std::string>{"00000m", "00007m", "123456m"}));
  EXPECT_EQ(xs_of(points), (std::vector<std::int64_t>{0, 420'000, 7'407'360'000}));

  MinuteMap wall;
  // This minute times 60,000 ms is x 1,773,600,000,000 in each zone; only the label follows local
  // time. The sign in the name Etc/GMT-1 is reversed, so the zone is an hour ahead of UTC, and St.
  // John's covers an offset that is not a whole hour.
  wall[29'560'000] = Usage{};
  const struct {
    const char* zone;
    const char* label;
  } zones[] = {{"UTC", "2026-03-15 18:40 +00:00"}, {"Etc/GMT-1", "2026-03-15 19:40 +01:00"},
               {"America/St_Johns", "2026-03-15 16:10 -02:30"}};
  for (const auto& z : zones) {
    const Rows local = timeline_points(wall, std::nullopt, zone_named(z.zone));
    EXPECT_EQ(local[0]["label"], z.label);
    EXPECT_EQ(local[0]["x"], 1'773'600'000'000);
  }
  EXPECT_EQ(timeline_minutes(wall), (std::vector<std::int64_t>{29'560'000}));
}

// The capped case has gaps of 90 s and 1,110 s, giving 90 + 300 = 390. The fraction is cut after
// subtracting: 10:00:02.100 less 10:00:00.900 is 1.2 s and counts 1, where cutting both times
// first would give 2. Fewer than two distinct readable times give 0.
TEST(Activity, SumsDistinctGapsCappedAtFiveMinutes) {
  const struct {
    const char* name;
    std::vector<const char*> times;
    std::int64_t seconds;
  } cases[] = {
      {"capped gap", {"10:00:00", "10:00:00", "10:01:30", "10:20:00"}, 390},
      {"single", {"10:00:00"}, 0},
      {"none", {}, 0},
      {"unordered", {"10:01:30", "10:00:00"}, 90},
      {"fractions cut", {"10:00:00.900", "10:00:02.100"}, 1},
      {"unreadable skipped", {"10:00:00", "bad", "10:00:10"}, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Event> events;
    for (const char* time : c.times) {
      // The word bad goes in without date and Z, so it stays unreadable, and the gap then runs
      // across it, from 10:00:00 to 10:00:10.
      const std::string text = std::string(time) == "bad" ? "bad" : "2026-03-15T" + std::string(time) + "Z";
      // Any scope counts for the active time.
      events.push_back(make_event("e", text, 1, "parent-rollup"));
    }
    EXPECT_EQ(activity(events), c.seconds);
  }
}

// Input order is kept, not time order: 11:00:00 at +01:00 is 10:00:00Z, earlier than the first
// event, yet it comes second.
TEST(EventInstants, SkipsUnreadableTimestampsInOrder) {
  const std::vector<Event> events = {make_event("a", "2026-03-15T10:00:01Z", 1),
                                     make_event("b", "yesterday", 1),
                                     make_event("c", "2026-03-15T11:00:00+01:00", 1)};
  EXPECT_EQ(event_instants(events),
            (std::vector<Instant>{at("2026-03-15T10:00:01Z"), at("2026-03-15T10:00:00Z")}));
}

// Trailing slashes and a trailing . are passed over, but .. is not resolved: /Users/a/.. gives
// Unassigned, not Users. A name that is not valid UTF-8 is Unassigned as well, while the accented
// one comes back byte for byte.
TEST(DisplayPath, LastOrdinaryComponentOrUnassigned) {
  const std::pair<std::string, const char*> cases[] = {
      {"/Users/a/work/api", "api"},
      {"/Users/a/work/api/", "api"},
      {"/Users/a/work/api/.", "api"},
      {"/Users/a/work//api//", "api"},
      {"relative/name", "name"},
      {"api", "api"},
      {"", "Unassigned"},
      {"/", "Unassigned"},
      {".", "Unassigned"},
      {"/Users/a/..", "Unassigned"},
      {"/Users/\xff\xfe", "Unassigned"},
      {"/Users/caf\xc3\xa9", "caf\xc3\xa9"},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(display_path(path), expected) << path;
  }
}

TEST(ChartRows, BucketRowsAreKeyedAndOrdered) {
  BucketMap map;
  map["codex"].total = 1;
  map["claude"].total = 2;
  const Rows rows = bucket_rows(map);
  EXPECT_EQ(keys_of(rows), (std::vector<std::string>{"claude", "codex"}));
  EXPECT_EQ(rows[0]["label"], "claude");

  // When a key occurs twice the later row wins: claude had 2, the appended copy has 9, so 9
  // remains and the map holds two entries. row_values then lists them in key order.
  Rows doubled = rows;
  doubled.push_back(rows[0]);
  doubled.back()["total"] = 9;
  const RowMap keyed = keyed_rows(doubled);
  EXPECT_EQ(keyed.size(), 2u);
  EXPECT_EQ(keyed.at("claude")["total"], 9);
  EXPECT_EQ(keys_of(row_values(keyed)), (std::vector<std::string>{"claude", "codex"}));
}

}  // namespace
}  // namespace vantle::analytics
