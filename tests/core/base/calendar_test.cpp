/*
 * Checks how a filter, a time zone and a given "now" become a reporting range, and how single
 * instants are read and written. Most tests run a table of cases through one function and compare
 * UTC texts, with a trace naming the case that failed. The current time is always passed in, so
 * results do not depend on the day of the run, but they do need time zone data. The tests of
 * resolve cover whole ranges and their errors; those after them cover the steps underneath, such
 * as date bounds, local times in clock changes, parsing, formatting and the JSON form.
 */
#include "core/base/calendar.hpp"

#include <gtest/gtest.h>

namespace vantle::calendar {
namespace {

// The next-steps text that each error in the ErrorCase table is expected to carry.
constexpr const char* kInputSteps =
    "Correct the value and try again. Your previous saved values are retained.";

// Meant for names that exist. An unknown one is reported, but its value is still taken afterwards,
// so failing lookups are tested with zone() directly.
Zone zone_named(const char* name) {
  auto found = zone(name);
  EXPECT_TRUE(found.ok()) << name;
  return std::move(found).value();
}

// A text that does not parse is reported and replaced by a default Instant, so the caller never
// dereferences an empty optional.
Instant at(const char* text) {
  auto instant = parse_time(text);
  EXPECT_TRUE(instant.has_value()) << text;
  return instant.value_or(Instant{});
}

// Writes an absent instant as "null", which lets the case tables hold every bound as plain text.
std::string text_of(const std::optional<Instant>& instant) {
  return instant ? utc_text(*instant) : "null";
}

// Passing {} leaves a field absent, which is different from an empty string: an absent bound is
// open, while "" is refused as a date.
Filter filter_of(std::optional<std::string> period, std::optional<std::string> from = {},
                 std::optional<std::string> to = {}) {
  Filter filter;
  filter.period = std::move(period);
  filter.from = std::move(from);
  filter.to = std::move(to);
  return filter;
}

// Expected results as UTC texts. The end of the range has no column because it equals "now" for
// these periods. A prior_complete_to of "null" also tells the test which comparison label to
// expect.
struct CalendarCase {
  const char* period;
  const char* from;
  const char* previous_from;
  const char* previous_to;
  const char* prior_complete_to;
};

// Numbered periods go back a fixed number of days from now; named ones start at a local midnight.
// For "week", now is Sunday 15 March, 19:40 in Berlin, so the range starts on Monday 9 March at
// 00:00, which is 23:00 UTC on the 8th. The previous week is followed equally far, to Sunday 8
// March at 19:40, and prior_complete_to marks its full end.
TEST(Resolve, PeriodsInBerlin) {
  const Zone berlin = zone_named("Europe/Berlin");
  const Instant now = at("2026-03-15T18:40:05.250Z");
  const CalendarCase cases[] = {
      {"7", "2026-03-08T18:40:05.250Z", "2026-03-01T18:40:05.250Z", "2026-03-08T18:40:05.250Z",
       "null"},
      {"30", "2026-02-13T18:40:05.250Z", "2026-01-14T18:40:05.250Z", "2026-02-13T18:40:05.250Z",
       "null"},
      {"today", "2026-03-14T23:00:00Z", "2026-03-13T23:00:00Z", "2026-03-14T18:40:05.250Z",
       "2026-03-14T23:00:00Z"},
      {"week", "2026-03-08T23:00:00Z", "2026-03-01T23:00:00Z", "2026-03-08T18:40:05.250Z",
       "2026-03-08T23:00:00Z"},
      {"month", "2026-02-28T23:00:00Z", "2026-01-31T23:00:00Z", "2026-02-15T18:40:05.250Z",
       "2026-02-28T23:00:00Z"},
      {"year", "2025-12-31T23:00:00Z", "2024-12-31T23:00:00Z", "2025-03-15T18:40:05.250Z",
       "2025-12-31T23:00:00Z"},
  };
  for (const CalendarCase& c : cases) {
    SCOPED_TRACE(c.period);
    // The filter's own bounds are not read by these periods.
    auto range = resolve(filter_of(c.period, "2020-01-01", "2020-01-02"), berlin, now);
    ASSERT_TRUE(range.ok()) << range.error().full_text();
    EXPECT_EQ(range->period, c.period);
    EXPECT_EQ(text_of(range->from), c.from);
    EXPECT_EQ(text_of(range->previous_from), c.previous_from);
    EXPECT_EQ(text_of(range->previous_to), c.previous_to);
    EXPECT_EQ(text_of(range->prior_complete_to), c.prior_complete_to);
    EXPECT_EQ(text_of(range->to), "2026-03-15T18:40:05.250Z");
    EXPECT_EQ(range->to_local, "2026-03-15T19:40:05.250+01:00");
    // Wrapping "null" in a std::string compares the characters; two plain pointers would compare
    // addresses. Periods without a prior complete end are labelled as equal duration, the others
    // as calendar progress.
    EXPECT_EQ(range->comparison, std::string(c.prior_complete_to == std::string("null")
                                                 ? kEqualDuration
                                                 : kCalendarProgress));
  }
  auto today = resolve(filter_of("today"), berlin, now);
  ASSERT_TRUE(today.ok());
  EXPECT_EQ(today->from_local, "2026-03-15T00:00:00+01:00");
}

// Noon on 31 March is more than 30 days into the month, but February 2026 has only 28. The
// previous window therefore stops at the end of February, 23:00 UTC on the 28th. The local text
// shows +02:00 because summer time began on 29 March.
TEST(Resolve, MonthProgressIsCappedAtThePreviousPeriodsEnd) {
  auto range = resolve(filter_of("month"), zone_named("Europe/Berlin"), at("2026-03-31T10:00:00Z"));
  ASSERT_TRUE(range.ok());
  EXPECT_EQ(text_of(range->previous_to), "2026-02-28T23:00:00Z");
  EXPECT_EQ(range->previous_to, range->prior_complete_to);
  EXPECT_EQ(range->to_local, "2026-03-31T12:00:00+02:00");
}

// By 23:30 local time 24.5 hours have passed since midnight. Carrying that span over to the day
// before would run past its end, to 22:30 UTC. The previous window follows the wall clock instead
// and stops at 23:30 on the 24th, which is 21:30 UTC.
TEST(Resolve, TodayOnTheTwentyFiveHourDay) {
  // 25 October 2026 in Berlin: the clock goes back from 03:00 to 02:00.
  auto range = resolve(filter_of("today"), zone_named("Europe/Berlin"), at("2026-10-25T22:30:00Z"));
  ASSERT_TRUE(range.ok());
  EXPECT_EQ(text_of(range->from), "2026-10-24T22:00:00Z");
  EXPECT_EQ(range->from_local, "2026-10-25T00:00:00+02:00");
  EXPECT_EQ(range->to_local, "2026-10-25T23:30:00+01:00");
  EXPECT_EQ(text_of(range->previous_from), "2026-10-23T22:00:00Z");
  // 23:30 on the day before, still summer time.
  EXPECT_EQ(text_of(range->previous_to), "2026-10-24T21:30:00Z");
}

// Local midnight does not exist on this day, so "today" starts at 01:00, the first time that does.
// Now is 08:00 at -04:00; the same wall-clock time one day earlier, still at -05:00, is 13:00 UTC.
TEST(Resolve, HavanaSkipsItsMidnight) {
  // Cuba moves its clocks from 00:00 to 01:00 on 8 March 2026.
  auto range = resolve(filter_of("today"), zone_named("America/Havana"), at("2026-03-08T12:00:00Z"));
  ASSERT_TRUE(range.ok());
  EXPECT_EQ(text_of(range->from), "2026-03-08T05:00:00Z");
  EXPECT_EQ(range->from_local, "2026-03-08T01:00:00-04:00");
  EXPECT_EQ(text_of(range->previous_from), "2026-03-07T05:00:00Z");
  EXPECT_EQ(text_of(range->previous_to), "2026-03-07T13:00:00Z");
}

// At midnight sharp a calendar period has no length yet and is still accepted. Explicit bounds
// that are equal are refused, as the "equal instants" error case shows.
TEST(Resolve, CalendarPeriodAtItsFirstInstantIsEmpty) {
  auto range = resolve(filter_of("today"), zone_named("UTC"), at("2026-03-15T00:00:00Z"));
  ASSERT_TRUE(range.ok());
  EXPECT_EQ(range->from, range->to);
}

// Inputs and expected UTC texts for filters with bounds of their own. The last field says whether
// the range has a previous window to compare with.
struct ExplicitCase {
  const char* name;
  Filter filter;
  const char* period;
  const char* from;
  const char* to;
  const char* previous_from;
  const char* previous_to;
  bool comparison;
};

// Without a period the label follows the bounds: "all" when there are none, "custom" when at least
// one is given. A stated "all" keeps its label, yet the bounds still apply.
TEST(Resolve, ExplicitBoundsInBerlin) {
  const Zone berlin = zone_named("Europe/Berlin");
  const Instant now = at("2026-03-15T18:40:05.250Z");
  // An end date includes its whole day: 1 to 7 March runs to midnight after the 7th, 23:00 UTC,
  // and is compared with the seven days before. With only a start, now is the end, so 17:40 to
  // 18:40 is compared with 16:40 to 17:40. With only an end there is no length and so no
  // comparison. In the "offsets" case, midnight at +05:00 on the 7th is 19:00 UTC on the 6th.
  const ExplicitCase cases[] = {
      {"nothing", filter_of({}), "all", "null", "null", "null", "null", false},
      {"dates", filter_of({}, "2026-03-01", "2026-03-07"), "custom", "2026-02-28T23:00:00Z",
       "2026-03-07T23:00:00Z", "2026-02-21T23:00:00Z", "2026-02-28T23:00:00Z", true},
      {"dates under all", filter_of("all", "2026-03-01", "2026-03-07"), "all",
       "2026-02-28T23:00:00Z", "2026-03-07T23:00:00Z", "2026-02-21T23:00:00Z",
       "2026-02-28T23:00:00Z", true},
      {"one whole day", filter_of({}, "2026-03-07", "2026-03-07"), "custom",
       "2026-03-06T23:00:00Z", "2026-03-07T23:00:00Z", "2026-03-05T23:00:00Z",
       "2026-03-06T23:00:00Z", true},
      {"only to", filter_of({}, {}, "2026-03-07"), "custom", "null", "2026-03-07T23:00:00Z",
       "null", "null", false},
      {"only from", filter_of({}, "2026-03-15T17:40:05.250Z"), "custom",
       "2026-03-15T17:40:05.250Z", "2026-03-15T18:40:05.250Z", "2026-03-15T16:40:05.250Z",
       "2026-03-15T17:40:05.250Z", true},
      {"offsets", filter_of("custom", "2026-03-06T18:00:00Z", "2026-03-07T00:00:00+05:00"),
       "custom", "2026-03-06T18:00:00Z", "2026-03-06T19:00:00Z", "2026-03-06T17:00:00Z",
       "2026-03-06T18:00:00Z", true},
  };
  for (const ExplicitCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto range = resolve(c.filter, berlin, now);
    ASSERT_TRUE(range.ok()) << range.error().full_text();
    EXPECT_EQ(range->period, c.period);
    EXPECT_EQ(text_of(range->from), c.from);
    EXPECT_EQ(text_of(range->to), c.to);
    EXPECT_EQ(text_of(range->previous_from), c.previous_from);
    EXPECT_EQ(text_of(range->previous_to), c.previous_to);
    // Explicit bounds have no calendar period behind them, so there is no full prior period to
    // mark.
    EXPECT_EQ(range->prior_complete_to, std::nullopt);
    EXPECT_EQ(range->comparison.has_value(), c.comparison);
    if (c.comparison) {
      EXPECT_EQ(*range->comparison, kEqualDuration);
    }
    // A local text is present exactly when its instant is, so callers can test either one.
    EXPECT_EQ(range->from_local.has_value(), range->from.has_value());
    EXPECT_EQ(range->to_local.has_value(), range->to.has_value());
  }
}

// The message is the short text for the user; the diagnostics name the exact value or field that
// was refused.
struct ErrorCase {
  const char* name;
  Filter filter;
  const char* message;
  const char* diagnostics;
};

// A period name must match exactly, case included. A bound that cannot be read gets one common
// message, with the parser's own wording in the diagnostics: "2026-02-30" is reported as ending
// too early, just as read_time reports a date without a time.
TEST(Resolve, UserInputErrorsAreInvalidInput) {
  // End dates count to the end of their day, so the "reversed" pair of 9 and 8 March meets at
  // 23:00 UTC on the 8th: equal, and therefore refused. The year limits hold for each text
  // written: the end of 9999-12-31 in Berlin is still in 9999 in UTC but in 10000 locally, and the
  // start of 0001-01-01 falls in year 0 in UTC. A range may itself be fine and fail only through
  // its previous window.
  const ErrorCase cases[] = {
      {"case differs", filter_of("Week"), "Unsupported reporting period",
       "filter: period \"Week\" is not one of 7, 30, 90, today, week, month, year, all, custom"},
      {"empty period", filter_of(""), "Unsupported reporting period",
       "filter: period \"\" is not one of 7, 30, 90, today, week, month, year, all, custom"},
      {"word bound", filter_of({}, "yesterday"), "Use ISO timestamps or YYYY-MM-DD dates",
       "filter: input contains invalid characters"},
      {"empty from", filter_of({}, ""), "Use ISO timestamps or YYYY-MM-DD dates",
       "filter: premature end of input"},
      {"empty to", filter_of({}, {}, ""), "Use ISO timestamps or YYYY-MM-DD dates",
       "filter: premature end of input"},
      {"impossible date", filter_of({}, "2026-02-30"), "Use ISO timestamps or YYYY-MM-DD dates",
       "filter: premature end of input"},
      {"bad offset", filter_of({}, "2026-03-01T00:00:00+24:00"),
       "Use ISO timestamps or YYYY-MM-DD dates", "filter: input is out of range"},
      {"equal instants", filter_of({}, "2026-03-08T10:00:00Z", "2026-03-08T10:00:00Z"),
       "Date range must end after it starts",
       "filter: from 2026-03-08T10:00:00Z is not before to 2026-03-08T10:00:00Z"},
      {"reversed", filter_of("custom", "2026-03-09", "2026-03-08"),
       "Date range must end after it starts",
       "filter: from 2026-03-08T23:00:00Z is not before to 2026-03-08T23:00:00Z"},
      {"from after now", filter_of({}, "2026-03-16"), "Date range must end after it starts",
       "filter: from 2026-03-15T23:00:00Z is not before to 2026-03-15T18:40:05.250Z"},
      // Every instant and local form of a range is written with a four-digit year from 1 on.
      {"local end in year 10000", filter_of({}, "9999-12-31", "9999-12-31"), "Invalid date",
       "filter: to falls outside the years 1 to 9999"},
      {"start before year 1", filter_of({}, "0001-01-01", "0001-01-02"), "Invalid date",
       "filter: from falls outside the years 1 to 9999"},
      {"window before year 1", filter_of({}, "0001-01-01T12:00:00Z", "0001-01-02T12:00:00Z"),
       "Invalid date", "filter: previous_from falls outside the years 1 to 9999"},
      {"year 0", filter_of({}, "0000-06-01"), "Invalid date",
       "filter: from falls outside the years 1 to 9999"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto range = resolve(c.filter, zone_named("Europe/Berlin"), at("2026-03-15T18:40:05.250Z"));
    ASSERT_FALSE(range.ok());
    const UserError* error = range.error().user_error();
    // Fatal, because the next line dereferences the pointer. That line compares the complete
    // error, so category and next steps are checked along with the texts.
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(*error, UserError::make("invalid_input", c.message, kInputSteps, c.diagnostics));
  }
}

// West of UTC the last and first days of the calendar spill into years 10000 and 0.
TEST(Resolve, RangesStayWithinFourDigitYears) {
  const calendar::Zone eastern = zone_named("America/New_York");
  const Instant now = at("2026-03-15T18:40:05.250Z");
  // New York midnight is later in UTC, so the end of 9999-12-31 falls in UTC year 10000. The first
  // days of year 1 can be written, but the two days before them cannot, so that range fails
  // through its previous window.
  for (const Filter& filter : {filter_of({}, "9999-12-31", "9999-12-31"),
                               filter_of({}, "0001-01-01", "0001-01-02"),
                               filter_of("custom", {}, "9999-12-31")}) {
    auto range = resolve(filter, eastern, now);
    ASSERT_FALSE(range.ok());
    ASSERT_NE(range.error().user_error(), nullptr);
    EXPECT_EQ(range.error().user_error()->message, "Invalid date");
  }
  // The zone's local mean time is 4:56:02 behind UTC: the local texts, written with offsets of
  // whole minutes, name the same instants as the UTC texts.
  auto range = resolve(filter_of({}, "0001-01-03", "0001-01-04"), eastern, now);
  ASSERT_TRUE(range.ok()) << range.error().full_text();
  EXPECT_EQ(calendar::utc_text(*range->from), "0001-01-03T04:56:02Z");
  // The offset is written without its two seconds, so they move into the time: 04:56:02 UTC minus
  // 4:56 gives 00:00:02 for what is local midnight. The two checks below parse the texts back to
  // show that no instant was shifted.
  EXPECT_EQ(*range->from_local, "0001-01-03T00:00:02-04:56");
  EXPECT_EQ(calendar::parse_time(*range->from_local), range->from);
  EXPECT_EQ(calendar::parse_time(*range->to_local), range->to);
  // The range covers two days, so its previous window starts two days earlier, on the first day of
  // year 1 and just inside the limit.
  EXPECT_EQ(calendar::utc_text(*range->previous_from), "0001-01-01T04:56:02Z");
}

// An alias stays as the user gave it and is not replaced by another name for the same zone. The
// week start is filled in even when no period or bound is set.
TEST(Resolve, TimezoneIsTheNameAsWritten) {
  auto range = resolve(filter_of({}), zone_named("US/Eastern"), at("2026-03-15T18:40:05Z"));
  ASSERT_TRUE(range.ok());
  EXPECT_EQ(range->timezone, "US/Eastern");
  EXPECT_EQ(range->week_start, "Monday");
}

// The widest bounds are refused as dates, without overflow on the way.
TEST(Resolve, FarBoundsDoNotOverflow) {
  // The three zones reach the limits differently: ahead of UTC the start falls into year 0, while
  // in UTC itself the start is fine and the end is the first instant of year 10000. The previous
  // window would lie almost ten thousand years further back.
  for (const char* zone_name : {"Europe/Berlin", "UTC", "Pacific/Kiritimati"}) {
    auto range = resolve(filter_of({}, "0001-01-01", "9999-12-31"), zone_named(zone_name),
                         at("2026-03-15T18:40:05Z"));
    ASSERT_FALSE(range.ok()) << zone_name;
    ASSERT_NE(range.error().user_error(), nullptr);
    EXPECT_EQ(range.error().user_error()->message, "Invalid date");
  }
}

// An empty name and one shaped like a path fail in the same way as a name that is merely unknown.
TEST(Zone, UnknownNameFails) {
  for (const char* name : {"Europe/Nowhere", "", "../../etc/passwd"}) {
    auto found = zone(name);
    ASSERT_FALSE(found.ok()) << name;
    EXPECT_EQ(found.error().message(), "failed to parse timezone");
  }
}

// With end set, a date stands for the end of its day; otherwise for its start.
struct BoundCase {
  const char* text;
  bool end;
  const char* expected;
};

TEST(Bound, DatesAreLocalDaysAndTimesAreExact) {
  const Zone berlin = zone_named("Europe/Berlin");
  // The end of a day is the next local midnight. For 28 March that is still at +01:00, 23:00 UTC;
  // for 29 March it is at +02:00, 22:00 UTC, so that day lasts 23 hours. Full timestamps give the
  // same instant whatever the end flag says. The end of 9999-12-31 is accepted here, since the
  // limit on local years shows up only in resolve.
  const BoundCase cases[] = {
      {"2026-03-07", false, "2026-03-06T23:00:00Z"},
      {"2026-03-07", true, "2026-03-07T23:00:00Z"},
      {"2026-03-07T00:00:00+05:00", false, "2026-03-06T19:00:00Z"},
      {"2026-03-07T00:00:00+05:00", true, "2026-03-06T19:00:00Z"},
      {"2026-03-28", true, "2026-03-28T23:00:00Z"},  // ends at the summer-time midnight
      {"2026-03-29", true, "2026-03-29T22:00:00Z"},  // a 23-hour day
      {"9999-12-31", true, "9999-12-31T23:00:00Z"},
  };
  for (const BoundCase& c : cases) {
    SCOPED_TRACE(c.text);
    auto result = bound(std::string(c.text), berlin, c.end);
    ASSERT_TRUE(result.ok()) << result.error().full_text();
    EXPECT_EQ(text_of(*result), c.expected);
  }
  // An absent bound is a success that holds no instant, not an error.
  auto none = bound(std::nullopt, berlin, true);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, std::nullopt);
}

// A wall-clock date plus the time since its midnight, and the instant expected for it in that
// zone.
struct LocalCase {
  const char* zone;
  date::year_month_day date;
  std::chrono::seconds time;
  const char* expected;
};

TEST(Instant, GapsMoveForwardAndRepeatsTakeTheEarlierInstant) {
  using namespace std::chrono_literals;
  using date::literals::operator""_y;
  // In a gap the time moves forward by whole minutes until it exists: 02:30 in Berlin on 29 March
  // becomes 03:00, which is 01:00 UTC, and 15 seconds are kept. On 25 October 02:30 happens twice,
  // at 00:30 and 01:30 UTC, and the earlier is taken. In Apia midnight and noon of the skipped day
  // both end at the first minute of 31 December, 10:00 UTC on the 30th.
  const LocalCase cases[] = {
      {"Europe/Berlin", 2026_y / 3 / 29, 2h + 30min, "2026-03-29T01:00:00Z"},
      {"Europe/Berlin", 2026_y / 3 / 29, 2h + 30min + 15s, "2026-03-29T01:00:15Z"},
      {"Europe/Berlin", 2026_y / 10 / 25, 2h + 30min, "2026-10-25T00:30:00Z"},
      {"Europe/Berlin", 2026_y / 10 / 25, 3h, "2026-10-25T02:00:00Z"},
      {"America/Havana", 2026_y / 3 / 8, 0h, "2026-03-08T05:00:00Z"},
      // Samoa skipped 30 December 2011 entirely: the search needs all 1,440 steps.
      {"Pacific/Apia", 2011_y / 12 / 30, 0h, "2011-12-30T10:00:00Z"},
      {"Pacific/Apia", 2011_y / 12 / 30, 12h, "2011-12-30T10:00:00Z"},
      {"Pacific/Apia", 2011_y / 12 / 29, 23h + 59min, "2011-12-30T09:59:00Z"},
      {"UTC", 2026_y / 3 / 15, 18h + 40min, "2026-03-15T18:40:00Z"},
  };
  for (const LocalCase& c : cases) {
    SCOPED_TRACE(c.expected);
    auto result = instant(LocalTime{c.date, c.time, 0}, zone_named(c.zone));
    ASSERT_TRUE(result.ok()) << result.error().full_text();
    EXPECT_EQ(utc_text(*result), c.expected);
  }
}

TEST(Instant, KeepsTheFractionAndRefusesDatesBeyondTheLibrary) {
  using date::literals::operator""_y;
  // Seventy seconds after midnight is 00:01:10; the nanoseconds are carried through apart from the
  // seconds.
  auto with_fraction =
      instant(LocalTime{2026_y / 3 / 15, std::chrono::seconds{70}, 250'000'000}, zone_named("UTC"));
  ASSERT_TRUE(with_fraction.ok());
  EXPECT_EQ(utc_text(*with_fraction), "2026-03-15T00:01:10.250Z");

  // The largest year the date library can hold is refused as invalid input like other bad dates.
  auto too_far = instant(LocalTime{date::year::max() / 12 / 31, std::chrono::seconds{0}, 0},
                         zone_named("UTC"));
  ASSERT_FALSE(too_far.ok());
  EXPECT_EQ(too_far.error().user_error()->category, "invalid_input");
}

struct ParseCase {
  const char* text;
  const char* utc;  // nullptr: refused with `error`
  const char* error;
};

TEST(ParseTime, ReadsRfc3339AndNamesWhatIsWrong) {
  // Fractions beyond nine digits are cut, not rounded. Second 60 is read as the next second, so
  // 23:59:60 becomes midnight of the following day, while 61 is out of range. An offset may carry
  // the result out of year 0, since the parser checks the written date and not the UTC one.
  // Lower-case t and z are read, but a blank between date and time is not.
  const ParseCase cases[] = {
      {"2026-03-15T18:40:05.250Z", "2026-03-15T18:40:05.250Z", nullptr},
      {"2026-03-15t18:40:05z", "2026-03-15T18:40:05Z", nullptr},
      {"2026-03-15T19:40:05.25+01:00", "2026-03-15T18:40:05.250Z", nullptr},
      {"2026-03-15T18:40:05.000001Z", "2026-03-15T18:40:05.000001Z", nullptr},
      {"2026-03-15T18:40:05.123456789123Z", "2026-03-15T18:40:05.123456789Z", nullptr},
      {"2026-03-15T00:00:00-05:30", "2026-03-15T05:30:00Z", nullptr},
      {"2024-02-29T00:00:00.000Z", "2024-02-29T00:00:00Z", nullptr},
      {"0000-01-01T00:00:00+01:00", "-0001-12-31T23:00:00Z", nullptr},
      {"2025-02-29T00:00:00.000Z", nullptr, "input is out of range"},
      {"2026-03-15T24:00:00Z", nullptr, "input is out of range"},
      {"2026-03-15T23:59:60Z", "2026-03-16T00:00:00Z", nullptr},
      {"2026-03-15T23:59:61Z", nullptr, "input is out of range"},
      {"2026-03-15 18:40:05Z", nullptr, "input contains invalid characters"},
      {"2026-03-15T18:40:05", nullptr, "premature end of input"},
      {"2026-03-15T18:40:05.Z", nullptr, "input contains invalid characters"},
      {"2026-03-15T18:40:05ZZ", nullptr, "trailing input"},
      {"2026-03-15", nullptr, "premature end of input"},
      {"2026-3-15T18:40:05Z", nullptr, "input contains invalid characters"},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.text);
    auto result = read_time(c.text);
    if (c.utc != nullptr) {
      ASSERT_TRUE(result.ok()) << result.error().full_text();
      EXPECT_EQ(utc_text(*result), c.utc);
      // parse_time has to agree with read_time on every text: the same instant on success, and an
      // empty optional where the other names an error.
      EXPECT_EQ(parse_time(c.text), *result);
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().message(), c.error);
      EXPECT_EQ(parse_time(c.text), std::nullopt);
    }
  }
}

TEST(ParseTime, OffsetsFractionsAndCase) {
  EXPECT_EQ(at("2026-10-07T08:00:00Z"), at("2026-10-07T10:30:00+02:30"));
  EXPECT_EQ(at("2026-10-07T08:00:00.5-01:00").nanos, 500'000'000u);
  EXPECT_EQ(at("2026-10-07t09:00:00.123456789123z"), at("2026-10-07T10:00:00.123456789+01:00"));
  // Instants before 1970 have negative seconds; this one marks the start of year 1, the earliest
  // year a range may use.
  EXPECT_EQ(at("0001-01-01T00:00:00Z").seconds, -62135596800);
  // Each text lacks one thing or breaks one rule. "+0200" fails for want of the colon in the
  // offset, and a point must be followed by at least one digit.
  for (const char* bad :
       {"", "2026-10-07", "2026-10-07T08:00:00", "2026-13-07T08:00:00Z", "2026-02-30T08:00:00Z",
        "2026-10-07T24:00:00Z", "2026-10-07T08:00:00+0200", "2026-10-07T08:00:00.Z",
        "2026-10-07T08:00:00Zjunk", "not a time"}) {
    EXPECT_FALSE(read_time(bad).ok()) << bad;
  }
}

// The fraction counts before anything is cut. From .9 to 1.1 is 0.2 seconds, so the result is 0
// although the seconds fields differ by one. Backwards, -1.2 becomes -1, not -2.
TEST(WholeSeconds, TruncateTowardZero) {
  EXPECT_EQ(whole_seconds_between(at("2026-10-07T08:00:00.9Z"), at("2026-10-07T08:00:02.1Z")), 1);
  EXPECT_EQ(whole_seconds_between(at("2026-10-07T08:00:02.1Z"), at("2026-10-07T08:00:00.9Z")), -1);
  EXPECT_EQ(whole_seconds_between(at("2026-10-07T08:00:00.9Z"), at("2026-10-07T08:00:01.1Z")), 0);
}

// The fraction takes the fewest groups of three digits that hold the value: none for zero, ".250"
// for 250,000,000 nanoseconds, six digits for 1,000 and nine for 7.
TEST(Texts, FractionDigitsFollowTheValue) {
  const std::pair<Instant, const char*> cases[] = {
      {{1'773'600'000, 0}, "2026-03-15T18:40:00Z"},
      {{1'773'600'000, 250'000'000}, "2026-03-15T18:40:00.250Z"},
      {{1'773'600'000, 1'000}, "2026-03-15T18:40:00.000001Z"},
      {{1'773'600'000, 7}, "2026-03-15T18:40:00.000000007Z"},
  };
  for (const auto& [instant, text] : cases) EXPECT_EQ(utc_text(instant), text);
  // Local texts write a zero offset as "+00:00", even in UTC, where utc_text writes "Z".
  EXPECT_EQ(local_text({1'773'600'000, 0}, zone_named("UTC")), "2026-03-15T18:40:00+00:00");
  EXPECT_EQ(local_text({1'773'600'000, 0}, zone_named("America/New_York")),
            "2026-03-15T14:40:00-04:00");
}

TEST(Texts, FourDigitYearFormsCutTheFraction) {
  EXPECT_EQ(stored_text({1'773'600'000, 0}), "2026-03-15T18:40:00.000Z");
  // Cut to milliseconds: rounding .999999999 up would push the text into the next second.
  // zero_offset_text below keeps the fraction instead, as 1,000 nanoseconds show.
  EXPECT_EQ(stored_text({1'773'600'000, 999'999'999}), "2026-03-15T18:40:00.999Z");
  EXPECT_EQ(zero_offset_text({1'773'600'000, 0}), "2026-03-15T18:40:00+00:00");
  EXPECT_EQ(zero_offset_text({1'773'600'000, 1'000}), "2026-03-15T18:40:00.000001+00:00");

  const Instant first = at("0000-01-01T00:00:00Z");
  const Instant last = at("9999-12-31T23:59:59.999Z");
  EXPECT_EQ(stored_text(first), "0000-01-01T00:00:00.000Z");
  EXPECT_EQ(stored_text(last), "9999-12-31T23:59:59.999Z");
  // One second outside years 0 to 9999 on either side gives no text at all, since the year would
  // no longer have four digits. These forms still allow year 0, which resolve refuses.
  for (const Instant& outside : {Instant{first.seconds - 1, 0}, Instant{last.seconds + 1, 0}}) {
    EXPECT_EQ(stored_text(outside), std::nullopt);
    EXPECT_EQ(zero_offset_text(outside), std::nullopt);
  }
}

TEST(Instant, FromASystemClockTime) {
  using namespace std::chrono;
  const system_clock::time_point time =
      date::sys_days{date::year{2026} / 3 / 15} + hours{18} + minutes{40} + microseconds{250'001};
  EXPECT_EQ(Instant::from(time), (Instant{1'773'600'000, 250'001'000}));
  // Half a second before the epoch is stored as second -1 plus 500,000,000 nanoseconds. The
  // nanoseconds stay nonnegative, and the seconds are rounded down to make up for it.
  EXPECT_EQ(Instant::from(system_clock::time_point{} - milliseconds{500}),
            (Instant{-1, 500'000'000}));
}

TEST(RangeJson, HoldsTwelveKeysWithNullForAbsentOnes) {
  auto range = resolve(filter_of({}), zone_named("UTC"), at("2026-03-15T18:40:05.250Z"));
  ASSERT_TRUE(range.ok());
  // Even a range without bounds keeps all its keys, with null for what is absent, so a reader need
  // not test whether a key exists. as_of, timezone, period and week_start are filled in any case.
  const Json expected = {
      {"as_of", "2026-03-15T18:40:05.250Z"}, {"timezone", "UTC"}, {"period", "all"},
      {"week_start", "Monday"}, {"from", nullptr}, {"to", nullptr}, {"from_local", nullptr},
      {"to_local", nullptr}, {"comparison", nullptr}, {"previous_from", nullptr},
      {"previous_to", nullptr}, {"prior_complete_to", nullptr}};
  EXPECT_EQ(to_value(*range), expected);

  auto week = resolve(filter_of("week"), zone_named("Europe/Berlin"), at("2026-03-15T18:40:05.250Z"));
  ASSERT_TRUE(week.ok());
  const Json value = to_value(*week);
  EXPECT_EQ(value["from"], "2026-03-08T23:00:00Z");
  EXPECT_EQ(value["from_local"], "2026-03-09T00:00:00+01:00");
  EXPECT_EQ(value["prior_complete_to"], "2026-03-08T23:00:00Z");
  // A range with its bounds filled in has the same twelve keys; only their values change.
  EXPECT_EQ(value.size(), 12u);
}

}  // namespace
}  // namespace vantle::calendar
