// Reporting periods in the user's time zone: UTC instants, local date-times, the resolved range.
#pragma once

#include "core/base/error.hpp"
#include "core/base/model.hpp"

#include <date/date.h>

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace date {
class time_zone;
}

namespace vantle::calendar {

// A UTC instant with nanosecond precision over every year the date library represents.
struct Instant {
  std::int64_t seconds = 0;  // since 1970-01-01T00:00:00Z
  std::uint32_t nanos = 0;   // 0 to 999,999,999

  // The instant of a system clock time, the fraction cut to whole nanoseconds.
  static Instant from(std::chrono::system_clock::time_point time);

  // Fails (nullopt) when the result falls outside the representable years.
  std::optional<Instant> plus_seconds(std::int64_t delta) const;

  friend auto operator<=>(const Instant&, const Instant&) = default;
  friend bool operator==(const Instant&, const Instant&) = default;
};

// `value / divisor` rounded toward negative infinity, so that times before 1970 fall into the
// right day or minute.
std::int64_t floor_div(std::int64_t value, std::int64_t divisor);

// Whole seconds from `earlier` to `later`, the fraction cut toward zero.
std::int64_t whole_seconds_between(const Instant& earlier, const Instant& later);

// An IANA zone, known by the name it was looked up with (a link keeps its own name).
class Zone {
 public:
  const std::string& name() const { return name_; }
  const date::time_zone* rules() const { return rules_; }

 private:
  friend Result<Zone> zone(std::string_view name);
  Zone(std::string name, const date::time_zone* rules) : name_(std::move(name)), rules_(rules) {}

  std::string name_;
  const date::time_zone* rules_;
};

// Looks a zone up in the system's time-zone database; "failed to parse timezone" when unknown.
Result<Zone> zone(std::string_view name);

// The offsets of one zone, remembering the last rule period so that a run of nearby instants
// costs one lookup.
class LocalClock {
 public:
  explicit LocalClock(const Zone& zone) : rules_(zone.rules()) {}

  // Seconds east of UTC at the instant.
  std::int64_t offset_at(std::int64_t utc_seconds);
  // Seconds since 1970-01-01T00:00 of the local wall clock.
  std::int64_t local_seconds(const Instant& instant) {
    return instant.seconds + offset_at(instant.seconds);
  }
  // Days since 1970-01-01 of the local date.
  std::int64_t local_day(const Instant& instant);
  // Seconds since local midnight, 0 to 86,399.
  std::int64_t second_of_day(const Instant& instant);

 private:
  const date::time_zone* rules_;
  std::int64_t begin_ = 1;  // the cached period [begin_, end_); empty at first
  std::int64_t end_ = 0;
  std::int64_t offset_ = 0;
};

// A local date-time of a zone: a calendar date, the time of day and its fraction.
struct LocalTime {
  date::year_month_day date;
  std::chrono::seconds time{0};  // since local midnight, 0 to 86,399
  std::uint32_t nanos = 0;
};

// The numbers of a text shaped as times are stored, "YYYY-MM-DDTHH:MM:SS.mmmZ" with a digit at
// each digit place; none for any other text. Not yet checked as a date and a time of day.
struct StoredFields {
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millis = 0;
};
std::optional<StoredFields> stored_fields(std::string_view text);

// Reads an RFC 3339 date-time with its own offset ("YYYY-MM-DDTHH:MM:SS[.f](Z|±HH:MM)"); "T"
// and "Z" may be lower-case, and a leap second ":60" reads as the first second of the next
// minute. The stored "YYYY-MM-DDTHH:MM:SS.mmmZ" form takes a fixed-format fast path.
std::optional<Instant> parse_time(std::string_view text);
// The same reading, with the reader's error text on failure (a plain message error).
Result<Instant> read_time(std::string_view text);
// Reads exactly "YYYY-MM-DD" as a valid calendar date.
std::optional<date::year_month_day> parse_date(std::string_view text);

// "2026-03-15T18:40:05.250Z": the fraction only when not 0, in 3, 6 or 9 digits.
std::string utc_text(const Instant& instant);
// "2026-03-15T18:40:05.250Z" with exactly three fraction digits, cut, not rounded: the stored
// form of times. None outside the years 0000 to 9999.
std::optional<std::string> stored_text(const Instant& instant);
// "2026-03-15T18:40:05.250+00:00": UTC with a zero offset, the fraction as in `utc_text`. None
// outside the years 0000 to 9999.
std::optional<std::string> zero_offset_text(const Instant& instant);
// "2026-03-15T19:40:05.250+01:00": the local date-time with the zone's offset, never "Z".
std::string local_text(const Instant& instant, const Zone& zone);
std::string local_text(const Instant& instant, LocalClock& clock);
// "2026-03-15 19:40 +01:00": the local minute with the zone's offset.
std::string minute_text(const Instant& instant, LocalClock& clock);
// The local date of the instant in the zone, written "%Y-%m-%d".
std::string local_date_text(const Instant& instant, const Zone& zone);
// "%Y-%m-%d" of a date.
std::string date_text(const date::year_month_day& date);

// The resolved reporting range of a request.
struct Range {
  Instant as_of;
  std::string timezone;
  std::string period;
  std::string week_start = "Monday";
  std::optional<Instant> from;  // inclusive
  std::optional<Instant> to;    // exclusive
  std::optional<std::string> from_local;
  std::optional<std::string> to_local;
  std::optional<std::string> comparison;
  std::optional<Instant> previous_from;
  std::optional<Instant> previous_to;
  std::optional<Instant> prior_complete_to;

  bool operator==(const Range&) const = default;
};

inline constexpr std::int64_t kSecondsPerDay = 86'400;

inline constexpr std::string_view kEqualDuration = "Previous equal elapsed duration";
inline constexpr std::string_view kCalendarProgress =
    "Prior calendar period to the same civil progress (capped at its end)";

// Resolves the filter's `period`, `from` and `to` in the zone at `now`.
Result<Range> resolve(const Filter& filter, const Zone& zone, const Instant& now);
// A filter bound: a YYYY-MM-DD date as a local midnight (the next one for an end bound) or an
// RFC 3339 instant; no text gives no bound.
Result<std::optional<Instant>> bound(const std::optional<std::string>& text, const Zone& zone,
                                     bool end);
// The instant of a local date-time; a time the zone skips moves to the first minute step that
// exists, a repeated one takes the earlier instant.
Result<Instant> instant(const LocalTime& local, const Zone& zone);

}  // namespace vantle::calendar

namespace vantle {

// The JSON form of a range: the twelve fields, absent ones as null.
Json to_value(const calendar::Range& range);

}  // namespace vantle
