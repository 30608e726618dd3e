/*
 * Turns text, local dates and reporting filters into UTC instants and back, and works out a
 * report's bounds together with the earlier window it is compared with. Reading splits text into
 * numbers, checks them against the calendar and counts them into seconds since 1970 plus
 * nanoseconds; writing goes the other way, adding a zone offset where local time is wanted.
 * `resolve` picks a rolling, calendar or explicit rule from the filter's period, fills a Range,
 * checks it and adds the local texts last. Offsets for writing come through a LocalClock, which
 * remembers the last interval it looked up, so one clock should serve a run of instants.
 */
#include "core/base/calendar.hpp"

#include "core/base/settings.hpp"

#include <date/tz.h>

#include <algorithm>
#include <array>

namespace vantle::calendar {
namespace {

using std::chrono::seconds;

constexpr std::uint32_t kNanosPerSecond = 1'000'000'000;

constexpr const char* kInputNextSteps =
    "Correct the value and try again. Your previous saved values are retained.";

// Instants stay two days inside the years of the date library, so that any local date-time of
// them, in any zone, is still a valid calendar date.
constexpr std::int64_t days_of(const date::year_month_day& ymd) {
  // Counts days from 1970-01-01, which is day 0; earlier dates are negative.
  return date::sys_days(ymd).time_since_epoch().count();
}
constexpr std::int64_t kMinSeconds =
    days_of(date::year::min() / date::January / 3) * kSecondsPerDay;
constexpr std::int64_t kMaxSeconds =
    days_of(date::year::max() / date::December / 29) * kSecondsPerDay;

bool representable(std::int64_t utc_seconds) {
  return utc_seconds >= kMinSeconds && utc_seconds <= kMaxSeconds;
}

Error input_error(std::string message, std::string diagnostics = {}) {
  return Error::user(UserError::make("invalid_input", std::move(message), kInputNextSteps,
                                     std::move(diagnostics)));
}

Error out_of_range_error() { return input_error("Date is outside the supported range"); }

// A request's filter that the calendar refuses; `detail` says what in it.
Error filter_error(std::string message, std::string_view detail) {
  return input_error(std::move(message), "filter: " + std::string(detail));
}

// The reverse of `days_of`. The cast to int is enough for day counts within the years supported
// here.
date::year_month_day civil(std::int64_t days) {
  return date::year_month_day{date::sys_days{date::days{static_cast<int>(days)}}};
}

// --- Reading ---------------------------------------------------------------------------------

enum class ReadError { none, too_short, invalid, out_of_range, trailing };

const char* read_error_text(ReadError error) {
  switch (error) {
    case ReadError::too_short:
      return "premature end of input";
    case ReadError::invalid:
      return "input contains invalid characters";
    case ReadError::out_of_range:
      return "input is out of range";
    case ReadError::trailing:
      return "trailing input";
    case ReadError::none:
      break;
  }
  return "";
}

// Compares directly instead of calling std::isdigit, which depends on the locale and is undefined
// for negative char values.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A left-to-right reader over fixed-width fields.
class Scanner {
 public:
  // The view is borrowed, so the text must outlive the scanner. `pos_` never passes the end of the
  // text, which keeps the subtraction in `number` from wrapping round.
  explicit Scanner(std::string_view text) : text_(text) {}

  // Takes exactly `width` digits and moves on only when all of them are there. If the text ends
  // early, the rest decides the error: for width 4, "12" is too short but "1x" is invalid.
  ReadError number(std::size_t width, int& value) {
    if (text_.size() - pos_ < width) {
      for (std::size_t i = pos_; i < text_.size(); ++i) {
        if (!is_digit(text_[i])) return ReadError::invalid;
      }
      return ReadError::too_short;
    }
    value = 0;
    for (std::size_t i = 0; i < width; ++i) {
      const char c = text_[pos_ + i];
      if (!is_digit(c)) return ReadError::invalid;
      value = value * 10 + (c - '0');
    }
    pos_ += width;
    return ReadError::none;
  }

  // A NUL `alternative` means there is none. The explicit test for it keeps a NUL byte in the text
  // from counting as a match.
  ReadError literal(char expected, char alternative = '\0') {
    if (at_end()) return ReadError::too_short;
    const char c = text_[pos_];
    if (c != expected && (alternative == '\0' || c != alternative)) return ReadError::invalid;
    ++pos_;
    return ReadError::none;
  }

  bool at_end() const { return pos_ >= text_.size(); }
  // Has no bounds check of its own: call `at_end` first.
  char peek() const { return text_[pos_]; }
  void skip() { ++pos_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Numbers as written, not yet checked: a month of 13 or an hour of 99 gets this far and is refused
// in `to_instant`. `nanos` has to start at zero because `read_fraction` adds to it.
struct Fields {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::uint32_t nanos = 0;
  int offset_seconds = 0;
};

// Stops after the day and leaves the rest unread, so that both a plain date and the head of a
// timestamp can use it. The caller decides whether more text may follow.
ReadError read_date_fields(Scanner& in, Fields& f) {
  ReadError e;
  if ((e = in.number(4, f.year)) != ReadError::none) return e;
  if ((e = in.literal('-')) != ReadError::none) return e;
  if ((e = in.number(2, f.month)) != ReadError::none) return e;
  if ((e = in.literal('-')) != ReadError::none) return e;
  return in.number(2, f.day);
}

ReadError read_fraction(Scanner& in, Fields& f) {
  // The fraction is optional, but a dot must be followed by at least one digit.
  if (in.at_end() || in.peek() != '.') return ReadError::none;
  in.skip();
  if (in.at_end()) return ReadError::too_short;
  if (!is_digit(in.peek())) return ReadError::invalid;
  // The scale is the worth of the next digit in nanoseconds. For ".25" the 2 adds 200,000,000 and
  // the 5 adds 50,000,000. After nine digits the division leaves 0, so longer fractions are cut,
  // not rounded, and the sum stays below one second.
  std::uint32_t scale = kNanosPerSecond / 10;
  while (!in.at_end() && is_digit(in.peek())) {
    f.nanos += static_cast<std::uint32_t>(in.peek() - '0') * scale;
    scale /= 10;  // digits past the ninth add nothing
    in.skip();
  }
  return ReadError::none;
}

// An offset is required: a timestamp that ends after its seconds is too short, not taken as local
// time. "Z" leaves the offset at 0, and "-05:30" gives -(5 * 3600 + 30 * 60) = -19800.
ReadError read_offset(Scanner& in, Fields& f) {
  if (in.at_end()) return ReadError::too_short;
  const char sign = in.peek();
  if (sign == 'Z' || sign == 'z') {
    in.skip();
    return ReadError::none;
  }
  if (sign != '+' && sign != '-') return ReadError::invalid;
  in.skip();
  int hours = 0, minutes = 0;
  ReadError e;
  if ((e = in.number(2, hours)) != ReadError::none) return e;
  if ((e = in.literal(':')) != ReadError::none) return e;
  if ((e = in.number(2, minutes)) != ReadError::none) return e;
  if (hours > 23 || minutes > 59) return ReadError::out_of_range;
  f.offset_seconds = (hours * 3600 + minutes * 60) * (sign == '-' ? -1 : 1);
  return ReadError::none;
}

ReadError read_fields(std::string_view text, Fields& f) {
  Scanner in(text);
  ReadError e;
  if ((e = read_date_fields(in, f)) != ReadError::none) return e;
  if ((e = in.literal('T', 't')) != ReadError::none) return e;
  if ((e = in.number(2, f.hour)) != ReadError::none) return e;
  if ((e = in.literal(':')) != ReadError::none) return e;
  if ((e = in.number(2, f.minute)) != ReadError::none) return e;
  if ((e = in.literal(':')) != ReadError::none) return e;
  if ((e = in.number(2, f.second)) != ReadError::none) return e;
  if ((e = read_fraction(in, f)) != ReadError::none) return e;
  if ((e = read_offset(in, f)) != ReadError::none) return e;
  // Text left over after the offset, even a single space, makes the whole timestamp fail.
  return in.at_end() ? ReadError::none : ReadError::trailing;
}

// The stored form "YYYY-MM-DDTHH:MM:SS.mmmZ"; false when the text is not a valid instant in
// exactly that shape (the general reader then decides).
bool read_stored_form(std::string_view text, Instant& out) {
  const std::optional<StoredFields> f = stored_fields(text);
  if (!f) return false;
  const date::year_month_day ymd{date::year{static_cast<int>(f->year)}, date::month{f->month},
                                 date::day{f->day}};
  // A second of 60 is refused here but not lost: the general reader then takes the text and
  // accepts the leap second.
  if (!ymd.ok() || f->hour > 23 || f->minute > 59 || f->second > 59) return false;
  out.seconds = days_of(ymd) * kSecondsPerDay + f->hour * 3600 + f->minute * 60 + f->second;
  out.nanos = f->millis * 1'000'000u;
  return true;
}

ReadError to_instant(const Fields& f, Instant& out) {
  const date::year_month_day ymd{date::year{f.year}, date::month{static_cast<unsigned>(f.month)},
                                 date::day{static_cast<unsigned>(f.day)}};
  // A leap second counts as the first second of the next minute.
  if (!ymd.ok() || f.hour > 23 || f.minute > 59 || f.second > 60) return ReadError::out_of_range;
  // The written time is ahead of UTC by the offset, so the offset is subtracted: 10:00 at +02:00
  // is 08:00 UTC. A four-digit year keeps the result far inside the representable range, so no
  // range check follows.
  out.seconds = days_of(ymd) * kSecondsPerDay + f.hour * 3600 + f.minute * 60 + f.second -
                f.offset_seconds;
  out.nanos = f.nanos;
  return ReadError::none;
}

ReadError read_instant(std::string_view text, Instant& out) {
  // The fixed shape is tried first as a short cut. Its failure carries no reason; the error a
  // caller sees is that of the general reader. `out` is written only on success.
  if (read_stored_form(text, out)) return ReadError::none;
  Fields fields;
  const ReadError e = read_fields(text, fields);
  if (e != ReadError::none) return e;
  return to_instant(fields, out);
}

}  // namespace

// Checks the shape alone: length, separators and digits. A month of 99 passes, so callers must
// check the ranges themselves.
std::optional<StoredFields> stored_fields(std::string_view text) {
  if (text.size() != 24) return std::nullopt;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  if (s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':' ||
      s[19] != '.' || s[23] != 'Z') {
    return std::nullopt;
  }
  // Bad digits are collected in one flag and tested once at the end. The unsigned subtraction
  // makes a character below '0' wrap to a huge value, so `value > 9` catches both sides: '/'
  // wraps, ':' gives 10.
  unsigned bad = 0;
  auto digit = [&](std::size_t at) {
    const unsigned value = s[at] - unsigned{'0'};
    bad |= value > 9 ? 1u : 0u;
    return value;
  };
  auto two = [&](std::size_t at) { return digit(at) * 10 + digit(at + 1); };
  StoredFields f;
  f.year = two(0) * 100 + two(2);
  f.month = two(5);
  f.day = two(8);
  f.hour = two(11);
  f.minute = two(14);
  f.second = two(17);
  f.millis = digit(20) * 100 + two(21);
  if (bad != 0) return std::nullopt;
  return f;
}

namespace {

// --- Writing ---------------------------------------------------------------------------------

void append_digits(std::string& out, std::int64_t value, int width) {
  // Digits come out last first and are then copied in reverse. `value` must not be negative, so
  // callers remove the sign. The width is a minimum: 7 at width 2 gives "07", while 12345 at width
  // 4 keeps its five digits. The do-while makes zero yield one digit.
  char buffer[24];
  int length = 0;
  do {
    buffer[length++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  for (int i = length; i < width; ++i) out.push_back('0');
  while (length > 0) out.push_back(buffer[--length]);
}

void append_date(std::string& out, std::int64_t days) {
  const date::year_month_day ymd = civil(days);
  const int year = static_cast<int>(ymd.year());
  // The sign goes in front of the padding, so year -44 is written "-0044".
  if (year < 0) out.push_back('-');
  append_digits(out, year < 0 ? -year : year, 4);
  out.push_back('-');
  append_digits(out, static_cast<unsigned>(ymd.month()), 2);
  out.push_back('-');
  append_digits(out, static_cast<unsigned>(ymd.day()), 2);
}

// Expects 0 to 86399. For 3725 the hour is 1, the minute 62 % 60 = 2 and the second 5, giving
// "01:02:05".
void append_clock(std::string& out, std::int64_t second_of_day, bool with_seconds) {
  append_digits(out, second_of_day / 3600, 2);
  out.push_back(':');
  append_digits(out, second_of_day / 60 % 60, 2);
  if (!with_seconds) return;
  out.push_back(':');
  append_digits(out, second_of_day % 60, 2);
}

// Uses the shortest of three, six or nine digits that loses nothing, and writes nothing for a
// whole second: 250,000,000 gives ".250", 120,500,000 gives ".120500" and 1,500 gives
// ".000001500".
void append_fraction(std::string& out, std::uint32_t nanos) {
  if (nanos == 0) return;
  out.push_back('.');
  if (nanos % 1'000'000 == 0) {
    append_digits(out, nanos / 1'000'000, 3);
  } else if (nanos % 1'000 == 0) {
    append_digits(out, nanos / 1'000, 6);
  } else {
    append_digits(out, nanos, 9);
  }
}

// RFC 3339 writes offsets in whole minutes. A zone's offset with seconds (local mean time before
// standard zones) is cut to its minutes, and the local date-time is written with that offset, so
// that the text still names the instant exactly.
std::int64_t printable_offset(std::int64_t offset_seconds) { return offset_seconds / 60 * 60; }

// Pass the offset through `printable_offset` first: seconds are dropped here, and a raw -30 would
// come out as "-00:00". The sign is written separately so that -1800 keeps it, as "-00:30".
void append_offset(std::string& out, std::int64_t offset_seconds) {
  out.push_back(offset_seconds < 0 ? '-' : '+');
  const std::int64_t minutes = (offset_seconds < 0 ? -offset_seconds : offset_seconds) / 60;
  append_digits(out, minutes / 60, 2);
  out.push_back(':');
  append_digits(out, minutes % 60, 2);
}

// "YYYY-MM-DDTHH:MM:SS" of a count of seconds since 1970-01-01T00:00.
void append_date_time(std::string& out, std::int64_t wall_seconds) {
  // Plain division would round towards zero and break times before 1970. With `floor_div`, -1
  // falls on day -1 with 86399 seconds left, which is 1969-12-31T23:59:59.
  append_date(out, floor_div(wall_seconds, kSecondsPerDay));
  out.push_back('T');
  append_clock(out, wall_seconds - floor_div(wall_seconds, kSecondsPerDay) * kSecondsPerDay, true);
}

// The seconds of the first instant of a year, UTC.
constexpr std::int64_t new_year_second(int year) {
  return days_of(date::year{year} / date::January / 1) * kSecondsPerDay;
}

// The seconds of 0000-01-01T00:00:00Z and of the first second after 9999-12-31.
constexpr std::int64_t kFirstFourDigitSecond = new_year_second(0);
constexpr std::int64_t kEndFourDigitSecond = new_year_second(10'000);

// Year 0 is allowed here, unlike in `in_report_years`, because it still fits four digits.
bool has_four_digit_year(const Instant& instant) {
  return instant.seconds >= kFirstFourDigitSecond && instant.seconds < kEndFourDigitSecond;
}

// The seconds of 0001-01-01T00:00:00: reporting ranges stay within the years 1 to 9999.
constexpr std::int64_t kFirstReportSecond = new_year_second(1);

bool in_report_years(std::int64_t utc_seconds) {
  return utc_seconds >= kFirstReportSecond && utc_seconds < kEndFourDigitSecond;
}

// --- Periods ---------------------------------------------------------------------------------

enum class PeriodKind { rolling, calendar, explicit_bounds };

struct Period {
  PeriodKind kind;
  int days = 0;  // rolling periods only
};

// "all" and "custom" share one rule, so bounds given along with "all" still apply. The rolling and
// calendar rules do not look at the filter's own bounds.
std::optional<Period> period_of(std::string_view text) {
  if (text == "7") return Period{PeriodKind::rolling, 7};
  if (text == "30") return Period{PeriodKind::rolling, 30};
  if (text == "90") return Period{PeriodKind::rolling, 90};
  if (text == "today" || text == "week" || text == "month" || text == "year") {
    return Period{PeriodKind::calendar};
  }
  if (text == "all" || text == "custom") return Period{PeriodKind::explicit_bounds};
  return std::nullopt;
}

// Days are fixed lengths of 24 hours counted back from `as_of`, so across a clock change the local
// time of the start shifts. With 7 days and `as_of` on 31 March at 12:00 UTC, the range starts on
// 24 March at 12:00 and the earlier window on 17 March at 12:00. The two windows touch without a
// gap.
Status resolve_rolling(Range& range, int days) {
  const std::int64_t length = days * kSecondsPerDay;
  auto from = range.as_of.plus_seconds(-length);
  auto previous_from = range.as_of.plus_seconds(-2 * length);
  if (!from || !previous_from) return out_of_range_error();
  range.from = from;
  range.to = range.as_of;
  range.previous_from = previous_from;
  range.previous_to = from;
  range.comparison = std::string(kEqualDuration);
  return {};
}

struct PeriodStarts {
  date::sys_days current;
  date::sys_days previous;
};

PeriodStarts calendar_starts(std::string_view period, date::sys_days today) {
  using date::days;
  const date::year_month_day ymd{today};
  if (period == "week") {
    // The ISO encoding runs from Monday 1 to Sunday 7, so a Wednesday lies 2 days after the start
    // of its week.
    const unsigned after_monday = date::weekday{today}.iso_encoding() - 1;
    const date::sys_days start = today - days{after_monday};
    return {start, start - days{7}};
  }
  if (period == "month") {
    const date::sys_days start{ymd.year() / ymd.month() / 1};
    // The day before the first always lies in the previous month, which handles January without a
    // special case: from 2024-01-01 it steps to 2023-12-31 and then to 2023-12-01.
    const date::year_month_day before{start - days{1}};
    return {start, date::sys_days{before.year() / before.month() / 1}};
  }
  if (period == "year") {
    return {date::sys_days{ymd.year() / date::January / 1},
            date::sys_days{(ymd.year() - date::years{1}) / date::January / 1}};
  }
  return {today, today - days{1}};  // "today"
}

LocalTime local_time_of(date::sys_days day, std::int64_t second_of_day, std::uint32_t nanos) {
  return LocalTime{date::year_month_day{day}, seconds{second_of_day}, nanos};
}

Status resolve_calendar(Range& range, const Zone& zone) {
  LocalClock clock(zone);
  const std::int64_t local = clock.local_seconds(range.as_of);
  // "Today" is the day in the reporting zone, not in UTC: at 02:00 UTC on 1 May a zone at -05:00
  // is still in April, and so is its month.
  const std::int64_t today_days = floor_div(local, kSecondsPerDay);
  const std::int64_t second_of_day = local - today_days * kSecondsPerDay;
  const date::sys_days today{date::days{static_cast<int>(today_days)}};
  const PeriodStarts starts = calendar_starts(range.period, today);

  auto from = instant(local_time_of(starts.current, 0, 0), zone);
  if (!from) return std::move(from).error();
  auto previous_from = instant(local_time_of(starts.previous, 0, 0), zone);
  if (!previous_from) return std::move(previous_from).error();
  // The earlier window runs as far into its period as the current one has got. On 15 May at 10:00,
  // "month" has 14 days elapsed, so the comparison goes from 1 April to 15 April at 10:00.
  const date::days elapsed = today - starts.current;
  auto progress =
      instant(local_time_of(starts.previous + elapsed, second_of_day, range.as_of.nanos), zone);
  if (!progress) return std::move(progress).error();

  range.from = *from;
  range.to = range.as_of;
  range.previous_from = *previous_from;
  // A shorter previous period can be overrun: on 31 March 2023, 30 days after 1 February is 3
  // March. The cap at `from` keeps the earlier window out of the current one.
  range.previous_to = std::min(*progress, *from);
  range.prior_complete_to = *from;
  range.comparison = std::string(kCalendarProgress);
  return {};
}

// The instant `from - (to - from)`.
std::optional<Instant> window_start(const Instant& from, const Instant& to) {
  // Both parts are worked out separately and then carried. From 10.2 s to 15.7 s gives 5 s and
  // -300,000,000 ns, which becomes 4.7 s. The nanoseconds are signed 64-bit here because the
  // difference can be negative.
  std::int64_t seconds_part = 2 * from.seconds - to.seconds;
  std::int64_t nanos_part = 2 * static_cast<std::int64_t>(from.nanos) - to.nanos;
  while (nanos_part < 0) {
    nanos_part += kNanosPerSecond;
    --seconds_part;
  }
  while (nanos_part >= kNanosPerSecond) {
    nanos_part -= kNanosPerSecond;
    ++seconds_part;
  }
  if (!representable(seconds_part)) return std::nullopt;
  return Instant{seconds_part, static_cast<std::uint32_t>(nanos_part)};
}

Status resolve_explicit(Range& range, const Filter& filter, const Zone& zone) {
  // A plain date as the upper bound means that whole day, so `bound` returns the start of the next
  // one; as the lower bound it means the start of the day itself.
  auto from = bound(filter.from, zone, false);
  if (!from) return std::move(from).error();
  auto to = bound(filter.to, zone, true);
  if (!to) return std::move(to).error();
  range.from = *from;
  range.to = *to;
  // Without a start there is no length to measure, so no comparison is made and a missing end
  // stays open. With a start, a missing end becomes `as_of`.
  if (!range.from) return {};
  if (!range.to) range.to = range.as_of;
  // Reversed or equal bounds get no earlier window; `check_order` refuses them afterwards.
  if (*range.from < *range.to) {
    auto previous_from = window_start(*range.from, *range.to);
    if (!previous_from) return out_of_range_error();
    range.previous_from = previous_from;
    range.previous_to = range.from;
    range.comparison = std::string(kEqualDuration);
  }
  return {};
}

Status check_order(const Range& range, PeriodKind kind) {
  if (!range.from || !range.to) return {};
  // A calendar period may be empty: exactly at local midnight "today" starts and ends at the same
  // instant. For the other kinds equal bounds are an error.
  if (*range.from > *range.to || (*range.from == *range.to && kind != PeriodKind::calendar)) {
    return filter_error("Date range must end after it starts",
                        "from " + utc_text(*range.from) + " is not before to " +
                            utc_text(*range.to));
  }
  return {};
}

// Every instant of the range, and the local date-times of its bounds, lie in the years 1 to
// 9999, so that each is written with four year digits.
Status check_years(const Range& range, const Zone& zone) {
  LocalClock clock(zone);
  const std::pair<const char*, const std::optional<Instant>*> instants[] = {
      {"from", &range.from},
      {"to", &range.to},
      {"previous_from", &range.previous_from},
      {"previous_to", &range.previous_to},
      {"prior_complete_to", &range.prior_complete_to},
  };
  for (const auto& [name, value] : instants) {
    if (!*value) continue;
    const std::int64_t utc = (*value)->seconds;
    // Only `from` and `to` are also written as local text, so only they need the local check. The
    // pointers are compared, not the values, since two bounds may hold equal instants.
    const bool bound = value == &range.from || value == &range.to;
    // Uses the offset `local_text` will print. For example, 9999-12-31T23:30:00Z passes in UTC but
    // falls in the year 10000 at +01:00.
    const bool local_ok = !bound || in_report_years(utc + printable_offset(clock.offset_at(utc)));
    if (!in_report_years(utc) || !local_ok) {
      return filter_error("Invalid date",
                          std::string(name) + " falls outside the years 1 to 9999");
    }
  }
  return {};
}

Json instant_value(const std::optional<Instant>& value) {
  return value ? Json(utc_text(*value)) : Json(nullptr);
}

Json text_value(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace

// --- Instants and zones ----------------------------------------------------------------------

Instant Instant::from(std::chrono::system_clock::time_point time) {
  // Rounding down keeps the fraction between zero and one second even before 1970: a quarter of a
  // second before the epoch becomes second -1 with 750,000,000 nanoseconds.
  const auto whole = std::chrono::floor<std::chrono::seconds>(time);
  const auto fraction = std::chrono::duration_cast<std::chrono::nanoseconds>(time - whole);
  return Instant{whole.time_since_epoch().count(), static_cast<std::uint32_t>(fraction.count())};
}

std::optional<Instant> Instant::plus_seconds(std::int64_t delta) const {
  // The limit is moved by `delta` instead of adding to `seconds`, so the test itself cannot
  // overflow for a large step.
  if (delta > 0 ? seconds > kMaxSeconds - delta : seconds < kMinSeconds - delta) {
    return std::nullopt;
  }
  return Instant{seconds + delta, nanos};
}

std::int64_t floor_div(std::int64_t value, std::int64_t divisor) {
  std::int64_t quotient = value / divisor;
  // C++ division rounds towards zero, so an inexact quotient with operands of different sign is
  // lowered by one: -1 / 86400 is 0 and becomes -1. The divisor must not be zero.
  if ((value % divisor != 0) && ((value < 0) != (divisor < 0))) --quotient;
  return quotient;
}

// Rounds towards zero in both directions. From 10.9 s to 12.1 s the seconds differ by 2, but the
// smaller later fraction lowers that to 1; swapped, -2 is raised to -1.
std::int64_t whole_seconds_between(const Instant& earlier, const Instant& later) {
  std::int64_t whole = later.seconds - earlier.seconds;
  if (whole > 0 && later.nanos < earlier.nanos) --whole;
  if (whole < 0 && later.nanos > earlier.nanos) ++whole;
  return whole;
}

Result<Zone> zone(std::string_view name) {
  Result<const date::time_zone*> rules = model::find_zone(name);
  // The name is kept as the caller wrote it, and that spelling is what a Range reports as its
  // timezone.
  if (!rules) return std::move(rules).context("failed to parse timezone").error();
  return Zone(std::string(name), *rules);
}

std::int64_t LocalClock::offset_at(std::int64_t utc_seconds) {
  // The cached offset holds from `begin_` up to but not including `end_`. A miss overwrites all
  // three fields, so threads must not share a clock without a lock.
  if (utc_seconds >= begin_ && utc_seconds < end_) return offset_;
  const date::sys_info info = rules_->get_info(date::sys_seconds{seconds{utc_seconds}});
  begin_ = info.begin.time_since_epoch().count();
  end_ = info.end.time_since_epoch().count();
  offset_ = info.offset.count();
  return offset_;
}

std::int64_t LocalClock::local_day(const Instant& instant) {
  return floor_div(local_seconds(instant), kSecondsPerDay);
}

std::int64_t LocalClock::second_of_day(const Instant& instant) {
  const std::int64_t local = local_seconds(instant);
  return local - floor_div(local, kSecondsPerDay) * kSecondsPerDay;
}

// --- Texts -----------------------------------------------------------------------------------

std::optional<Instant> parse_time(std::string_view text) {
  Instant result;
  if (read_instant(text, result) != ReadError::none) return std::nullopt;
  return result;
}

// Reads as `parse_time` does but keeps the reason for a failure, which `bound` passes on in its
// diagnostics.
Result<Instant> read_time(std::string_view text) {
  Instant result;
  const ReadError error = read_instant(text, result);
  if (error != ReadError::none) return Error::message(read_error_text(error));
  return result;
}

std::optional<date::year_month_day> parse_date(std::string_view text) {
  Scanner in(text);
  Fields fields;
  // The whole text must be a date. A timestamp is refused here, which is how `bound` tells the two
  // forms apart.
  if (read_date_fields(in, fields) != ReadError::none || !in.at_end()) return std::nullopt;
  const date::year_month_day ymd{date::year{fields.year},
                                 date::month{static_cast<unsigned>(fields.month)},
                                 date::day{static_cast<unsigned>(fields.day)}};
  // Catches dates with valid digits that do not exist, such as 2023-02-29.
  if (!ymd.ok()) return std::nullopt;
  return ymd;
}

// The length varies, because the fraction appears only when it is not zero. Use `stored_text`
// where a fixed shape is needed.
std::string utc_text(const Instant& instant) {
  std::string out;
  out.reserve(32);
  append_date_time(out, instant.seconds);
  append_fraction(out, instant.nanos);
  out.push_back('Z');
  return out;
}

// Writes three fraction digits even for a whole second, so each text has the 24 characters
// `stored_fields` expects, and sorting the texts sorts the instants by millisecond. Years that
// need a sign or a fifth digit give nullopt, since they would break both.
std::optional<std::string> stored_text(const Instant& instant) {
  if (!has_four_digit_year(instant)) return std::nullopt;
  std::string out;
  out.reserve(24);
  append_date_time(out, instant.seconds);
  out.push_back('.');
  // Finer digits are cut: 999,999,999 ns gives 999, where rounding would give 1000 and a fourth
  // digit.
  append_digits(out, instant.nanos / 1'000'000, 3);
  out.push_back('Z');
  return out;
}

std::optional<std::string> zero_offset_text(const Instant& instant) {
  if (!has_four_digit_year(instant)) return std::nullopt;
  std::string out;
  out.reserve(36);
  append_date_time(out, instant.seconds);
  append_fraction(out, instant.nanos);
  append_offset(out, 0);
  return out;
}

std::string local_text(const Instant& instant, const Zone& zone) {
  LocalClock clock(zone);
  return local_text(instant, clock);
}

std::string local_text(const Instant& instant, LocalClock& clock) {
  // The same shortened offset is added to the time and printed. With -17762 seconds both use
  // -17760, "-04:56", so the text still reads back as the same instant.
  const std::int64_t offset = printable_offset(clock.offset_at(instant.seconds));
  std::string out;
  out.reserve(40);
  append_date_time(out, instant.seconds + offset);
  append_fraction(out, instant.nanos);
  append_offset(out, offset);
  return out;
}

std::string minute_text(const Instant& instant, LocalClock& clock) {
  const std::int64_t offset = printable_offset(clock.offset_at(instant.seconds));
  const std::int64_t wall = instant.seconds + offset;
  const std::int64_t days = floor_div(wall, kSecondsPerDay);
  std::string out;
  out.reserve(24);
  append_date(out, days);
  out.push_back(' ');
  // Seconds are dropped, not rounded, so 14:05:59 shows as 14:05.
  append_clock(out, wall - days * kSecondsPerDay, false);
  out.push_back(' ');
  append_offset(out, offset);
  return out;
}

std::string local_date_text(const Instant& instant, const Zone& zone) {
  LocalClock clock(zone);
  std::string out;
  append_date(out, clock.local_day(instant));
  return out;
}

std::string date_text(const date::year_month_day& ymd) {
  std::string out;
  append_date(out, days_of(ymd));
  return out;
}

// --- Resolution ------------------------------------------------------------------------------

Result<Instant> instant(const LocalTime& local, const Zone& zone) {
  // Refuses times outside one day, 24:00 included, so the date and the time cannot disagree about
  // the day.
  if (!local.date.ok() || local.time.count() < 0 || local.time.count() >= kSecondsPerDay ||
      local.nanos >= kNanosPerSecond) {
    return input_error("Invalid date");
  }
  const std::int64_t base = days_of(local.date) * kSecondsPerDay + local.time.count();
  constexpr int kMinuteSteps = 1'440;
  // A local time skipped by a clock change moves forward in whole minutes to the first one that
  // exists: 02:30 in a gap from 02:00 to 03:00 becomes 03:00. The last step is a full 24 hours on,
  // so midnight of a day the zone skips entirely still reaches the next midnight.
  for (int step = 0; step <= kMinuteSteps; ++step) {
    const std::int64_t candidate = base + std::int64_t{step} * 60;
    if (!representable(candidate)) return out_of_range_error();
    const date::local_info info = zone.rules()->get_info(date::local_seconds{seconds{candidate}});
    if (info.result == date::local_info::nonexistent) continue;
    std::int64_t offset = info.first.offset.count();
    if (info.result == date::local_info::ambiguous) {
      // A time that occurs twice takes the larger offset, and so the earlier instant: 02:30 at
      // either +02:00 or +01:00 becomes 00:30 UTC, not 01:30.
      offset = std::max(offset, static_cast<std::int64_t>(info.second.offset.count()));
    }
    return Instant{candidate - offset, local.nanos};
  }
  return Error::message("Unsupported timezone transition");
}

Result<std::optional<Instant>> bound(const std::optional<std::string>& text, const Zone& zone,
                                     bool end) {
  // A missing bound is a success with an empty value: open on that side, not an error.
  if (!text) return std::optional<Instant>{};
  if (const auto day = parse_date(*text)) {
    date::sys_days start{*day};
    if (end) {
      // Ranges end before their upper bound, so "2024-03-31" as an end turns into midnight at the
      // start of 1 April. Stepping by calendar day, not by 24 hours, stays right when a clock
      // change makes the day shorter or longer.
      start += date::days{1};
      if (!date::year_month_day{start}.ok() || days_of(date::year_month_day{start}) * kSecondsPerDay >
                                                   kMaxSeconds) {
        return filter_error("Invalid date", "the day after " + *text + " has no date");
      }
    }
    auto result = instant(LocalTime{date::year_month_day{start}, seconds{0}, 0}, zone);
    if (!result) return std::move(result).error();
    return std::optional<Instant>{*result};
  }
  // A timestamp brings its own offset, so neither `zone` nor `end` affects it: it is the exact
  // bound.
  auto result = read_time(*text);
  if (!result) {
    return filter_error("Use ISO timestamps or YYYY-MM-DD dates", result.error().message());
  }
  return std::optional<Instant>{*result};
}

Result<Range> resolve(const Filter& filter, const Zone& zone, const Instant& now) {
  Range range;
  // The clock is not read again: every bound that depends on the present comes from this one
  // instant, so they agree with each other.
  range.as_of = now;
  range.timezone = zone.name();
  if (filter.period) {
    range.period = *filter.period;
  } else {
    // Without a named period, a single bound is enough for "custom"; with none the range is "all".
    range.period = (filter.from || filter.to) ? "custom" : "all";
  }
  const std::optional<Period> period = period_of(range.period);
  if (!period) {
    return filter_error("Unsupported reporting period",
                        "period \"" + range.period +
                            "\" is not one of 7, 30, 90, today, week, month, year, all, custom");
  }

  Status resolved;
  switch (period->kind) {
    case PeriodKind::rolling:
      resolved = resolve_rolling(range, period->days);
      break;
    case PeriodKind::calendar:
      resolved = resolve_calendar(range, zone);
      break;
    case PeriodKind::explicit_bounds:
      resolved = resolve_explicit(range, filter, zone);
      break;
  }
  if (!resolved) return std::move(resolved).error();
  // The checks come before the local texts are written, so those texts are made only from ordered
  // bounds with four-digit local years.
  if (Status order = check_order(range, period->kind); !order) return std::move(order).error();
  if (Status years = check_years(range, zone); !years) return std::move(years).error();

  if (range.from) range.from_local = local_text(*range.from, zone);
  if (range.to) range.to_local = local_text(*range.to, zone);
  return range;
}

}  // namespace vantle::calendar

namespace vantle {

Json to_value(const calendar::Range& range) {
  Json value = Json::object();
  value["as_of"] = calendar::utc_text(range.as_of);
  value["timezone"] = range.timezone;
  value["period"] = range.period;
  value["week_start"] = range.week_start;
  // Unset bounds and texts are written as null instead of being left out, so the object has the
  // same keys for each period.
  value["from"] = calendar::instant_value(range.from);
  value["to"] = calendar::instant_value(range.to);
  value["from_local"] = calendar::text_value(range.from_local);
  value["to_local"] = calendar::text_value(range.to_local);
  value["comparison"] = calendar::text_value(range.comparison);
  value["previous_from"] = calendar::instant_value(range.previous_from);
  value["previous_to"] = calendar::instant_value(range.previous_to);
  value["prior_complete_to"] = calendar::instant_value(range.prior_complete_to);
  return value;
}

}  // namespace vantle
