// Usage sums, buckets and series, and the chart rows and points they become.
#include "core/analytics/analytics.hpp"
#include "core/base/calendar.hpp"

#include "core/base/unicode_text.hpp"

#include <algorithm>
#include <array>
#include <limits>

namespace vantle::analytics {
namespace {

using calendar::kSecondsPerDay;
// Sums usage by model, provider, local day, hour, weekday or minute and turns the sums into JSON
// rows that charts can plot. Events pass through a scope test and, where time matters, a timestamp
// parse; what survives is collected in KeyedSums, CalendarSums or a minute map, and the row
// builders add key, label and sometimes x. Usage is counted for own events only, though other
// scopes can still widen the span of the daily rows. CalendarSums must receive its events before
// its rows are asked for, since the daily fill depends on the earliest and latest instants seen.
constexpr std::int64_t kMillisPerDay = 86'400'000;
constexpr std::int64_t kMillisPerMinute = 60'000;
// Longest pause between two instants, in seconds, that still counts in full as activity.
constexpr std::int64_t kActiveGapCap = 300;

// The leading digit makes text order equal week order. Index 0 is Monday, as the weekday computed
// in CalendarSums::add expects.
constexpr std::array<std::string_view, 7> kWeekdays = {"0 Mon", "1 Tue", "2 Wed", "3 Thu",
                                                       "4 Fri", "5 Sat", "6 Sun"};

// Stays within 0 to divisor - 1 for negative values too: floor_mod(-1, 7) is -1 + 7 = 6, where the
// % operator would give -1.
std::int64_t floor_mod(std::int64_t value, std::int64_t divisor) {
  return value - calendar::floor_div(value, divisor) * divisor;
}

// Takes days counted from 1 January 1970, the same count day_number returns.
std::string day_text(std::int64_t days) {
  return calendar::date_text(
      date::year_month_day{date::sys_days{date::days{static_cast<int>(days)}}});
}

std::array<std::string_view, 24> hour_keys() {
  // Static because the returned views point into these strings; with a local array they would
  // dangle as soon as the function returned.
  static const std::array<std::string, 24> texts = [] {
    std::array<std::string, 24> result;
    for (int hour = 0; hour < 24; ++hour) {
      result[static_cast<std::size_t>(hour)] = {static_cast<char>('0' + hour / 10),
                                                static_cast<char>('0' + hour % 10), ':', '0',
                                                '0'};
    }
    return result;
  }();
  std::array<std::string_view, 24> keys;
  for (std::size_t i = 0; i < 24; ++i) keys[i] = texts[i];
  return keys;
}

// Borrows from the seconds when nanos is 0, so 10 s and 0 ns becomes 9 s and 999,999,999 ns.
calendar::Instant one_nanosecond_before(const calendar::Instant& instant) {
  if (instant.nanos > 0) return {instant.seconds, instant.nanos - 1};
  return {instant.seconds - 1, 999'999'999};
}

// The first and last instants of the daily fill, when both exist.
std::optional<std::pair<calendar::Instant, calendar::Instant>> fill_span(
    const Range& range, const std::optional<calendar::Instant>& earliest,
    const std::optional<calendar::Instant>& latest) {
  // Each end falls back on its own: a range with only a start runs from there to the latest event.
  // Without a range end and without events there is nothing to fill.
  const RangeFill bounds = range_fill(range);
  const std::optional<calendar::Instant> first = bounds.first ? bounds.first : earliest;
  const std::optional<calendar::Instant> last = bounds.last ? bounds.last : latest;
  if (!first || !last) return std::nullopt;
  return std::make_pair(*first, *last);
}

// One bucket row per slot that occurs, keyed by the slot's text.
template <std::size_t N>
Rows slot_rows(const std::array<std::optional<Usage>, N>& slots,
               const std::array<std::string_view, N>& keys) {
  BucketMap buckets;
  for (std::size_t i = 0; i < N; ++i) {
    if (slots[i]) buckets.emplace(std::string(keys[i]), *slots[i]);
  }
  return bucket_rows(buckets);
}

// Pads to five digits so that text order follows time order for minutes 0 to 99,999: 75 becomes
// "00075m". The sign stands outside the padding, as in "-00075m".
std::string padded_minutes(std::int64_t minute) {
  std::string digits = std::to_string(minute < 0 ? -minute : minute);
  std::string text = minute < 0 ? "-" : "";
  if (digits.size() < 5) text.append(5 - digits.size(), '0');
  text += digits;
  text += 'm';
  return text;
}


}  // namespace

// The end of a range is exclusive, so the last instant to fill lies one nanosecond before it; a
// range ending at midnight therefore adds no row for the next day. When both ends are equal the
// instant itself is used, since stepping back would put the last before the first. Open ends stay
// empty.
RangeFill range_fill(const Range& range) {
  RangeFill fill{range.from, std::nullopt};
  if (range.to) {
    fill.last =
        (range.from && *range.from == *range.to) ? *range.to : one_nanosecond_before(*range.to);
  }
  return fill;
}

bool own_event(const Event& event) { return event.scope == "session-own"; }

bool carry_in_event(const Event& event) { return event.scope == "carry-in"; }

// Needs no timestamp, so own events with an unreadable time still count here, unlike in the two
// overloads below.
Usage total(EventList events) {
  Usage sum;
  for (const Event& event : events) {
    if (own_event(event)) sum.add(event.usage);
  }
  return sum;
}

// Both ends of the window are included: an event exactly kRecentSeconds before as_of still counts.
Usage total(EventList events, const Instant& as_of) {
  const Instant earliest = recent_start(as_of);
  Usage sum;
  for (const Event& event : events) {
    if (!own_event(event)) continue;
    const auto instant = calendar::parse_time(event.timestamp);
    if (instant && *instant <= as_of && *instant >= earliest) sum.add(event.usage);
  }
  return sum;
}

// The date is a local one in zone, so an instant is converted before its day is compared. Events
// later than as_of are left out even when they fall on that date.
Usage total(EventList events, const Instant& as_of, const Zone& zone, std::string_view date) {
  Usage sum;
  const auto wanted = day_number(date);
  if (!wanted) return sum;  // no local date is written like that
  calendar::LocalClock clock(zone);
  for (const Event& event : events) {
    if (!own_event(event)) continue;
    const auto instant = calendar::parse_time(event.timestamp);
    if (instant && *instant <= as_of && clock.local_day(*instant) == *wanted) sum.add(event.usage);
  }
  return sum;
}

// Falls back to the smallest second when the subtraction has no result, which leaves the window
// open at its start.
Instant recent_start(const Instant& as_of) {
  return as_of.plus_seconds(-kRecentSeconds)
      .value_or(Instant{std::numeric_limits<std::int64_t>::min()});
}

// Days since 1 January 1970, so 2 January 1970 is 1; empty when the text is not a date.
std::optional<std::int64_t> day_number(std::string_view date) {
  const auto day = calendar::parse_date(date);
  if (!day) return std::nullopt;
  return date::sys_days(*day).time_since_epoch().count();
}

// The hour and weekday keys need rule.zone to be set. Any key other than those two and model is
// treated as the provider and needs rule.sessions.
Rows buckets(EventList events, const BucketRule& rule) {
  if (rule.key == BucketKey::hour || rule.key == BucketKey::weekday) {
    CalendarSums sums(*rule.zone);
    for (const Event& event : events) {
      if (!own_event(event)) continue;
      if (const auto instant = calendar::parse_time(event.timestamp)) sums.add(event, *instant);
    }
    return rule.key == BucketKey::hour ? sums.hours() : sums.weekdays();
  }
  KeyedSums sums;
  for (const Event& event : events) {
    if (!own_event(event)) continue;
    if (rule.key == BucketKey::model) {
      sums.add(event.model, event.usage);
      continue;
    }
    // An event whose session is unknown is summed under an empty key instead of being dropped, so
    // the rows still add up to the total.
    const auto session = rule.sessions->find(std::string_view(event.session_id));
    sums.add(session == rule.sessions->end() ? std::string_view() : session->second->provider,
             event.usage);
  }
  return sums.rows();
}

Rows daily_buckets(EventList events, const Zone& zone, const Range& range) {
  CalendarSums sums(zone);
  // Scope is not tested here as it is in buckets: events of other scopes must reach CalendarSums
  // because they extend the filled span, and CalendarSums itself leaves out their usage.
  for (const Event& event : events) {
    if (const auto instant = calendar::parse_time(event.timestamp)) sums.add(event, *instant);
  }
  return sums.daily(range);
}

// last_ remembers the entry used last, so a run of events with the same key skips the linear
// search. The bounds test comes first because sums_ is empty at the start.
void KeyedSums::add(std::string_view key, const Usage& usage) {
  if (last_ >= sums_.size() || sums_[last_].first != key) {
    const auto found = std::find_if(sums_.begin(), sums_.end(),
                                    [key](const auto& sum) { return sum.first == key; });
    // When the key is not found this equals the old size, which is exactly the position of the
    // entry appended next.
    last_ = static_cast<std::size_t>(found - sums_.begin());
    if (last_ == sums_.size()) sums_.emplace_back(std::string(key), Usage{});
  }
  sums_[last_].second.add(usage);
}

Rows KeyedSums::rows() const {
  BucketMap buckets;
  for (const auto& [key, usage] : sums_) buckets.emplace(key, usage);
  return bucket_rows(buckets);
}

void CalendarSums::add(const Event& event, const Instant& at) {
  add(event.usage, own_event(event), at);
}

void CalendarSums::add(const Usage& usage, bool own, const Instant& at) {
  // The span is widened before the scope test, so events that are not own still decide which days
  // get a row.
  if (!earliest_ || at < *earliest_) earliest_ = at;
  if (!latest_ || at > *latest_) latest_ = at;
  if (!own) return;
  const std::int64_t local = clock_.local_seconds(at);
  // Rounding down keeps times before 1970 right. Local second -1 gives day -1, hour (-1 + 86,400)
  // / 3600 = 23 and weekday floor_mod(2, 7) = 2, a Wednesday.
  const std::int64_t day = calendar::floor_div(local, kSecondsPerDay);
  // Events of the same day in a row reuse the entry found last. try_emplace returns an existing
  // day's entry without resetting its sum.
  if (last_day_ == days_.end() || last_day_->first != day) {
    last_day_ = days_.try_emplace(day).first;
  }
  last_day_->second.add(usage);
  const auto hour = static_cast<std::size_t>((local - day * kSecondsPerDay) / 3600);
  // 1970-01-01 was a Thursday, 3 days after a Monday.
  const auto weekday = static_cast<std::size_t>(floor_mod(day + 3, 7));
  // A slot is created on its first use, so hours and weekdays without usage stay empty and
  // slot_rows leaves them out.
  for (std::optional<Usage>* slot : {&hours_[hour], &weekdays_[weekday]}) {
    if (!*slot) slot->emplace();
    (*slot)->add(usage);
  }
}

Rows CalendarSums::daily(const Range& range) {
  BucketMap by_date;
  for (const auto& [day, usage] : days_) by_date.emplace(day_text(day), usage);
  RowMap points = keyed_rows(bucket_rows(by_date));

  // Both ends are turned into local days and the loop includes the last one. Only missing days
  // receive a zero row, so sums already present are kept, even outside the span.
  if (const auto span = fill_span(range, earliest_, latest_)) {
    const std::int64_t last = clock_.local_day(span->second);
    for (std::int64_t day = clock_.local_day(span->first); day <= last; ++day) {
      const std::string key = day_text(day);
      if (points.find(key) == points.end()) points.emplace(key, zero_usage());
    }
  }
  // The zero rows added above have no key or label yet, so both are set for all points here.
  for (auto& [key, point] : points) {
    const auto day = day_number(key);
    point["key"] = key;
    point["label"] = key;
    // Milliseconds of the date's midnight counted as UTC, whatever the zone: day 1 gives
    // 86,400,000.
    if (day) point["x"] = *day * kMillisPerDay;
  }
  return row_values(points);
}

Rows CalendarSums::hours() const { return slot_rows(hours_, hour_keys()); }

Rows CalendarSums::weekdays() const { return slot_rows(weekdays_, kWeekdays); }

Rows timeline(EventList events, const Zone& zone, const std::optional<Instant>& origin) {
  MinuteMap minutes;
  for (const Event& event : events) {
    if (!own_event(event)) continue;
    const auto instant = calendar::parse_time(event.timestamp);
    if (!instant) continue;
    // With an origin, minutes count from it and earlier events fall into minute 0; 150 seconds
    // after the origin is minute 2. Without one, they are minutes since 1970, rounded down.
    const std::int64_t minute =
        origin ? std::max<std::int64_t>(0, calendar::whole_seconds_between(*origin, *instant)) / 60
               : calendar::floor_div(instant->seconds, 60);
    minutes[minute].add(event.usage);
  }
  // The minutes are copied first because the loop inserts into the map, and the added zero points
  // must not be taken for neighbours. The gap test relies on ascending order.
  const std::vector<std::int64_t> present = timeline_minutes(minutes);
  for (std::size_t i = 1; i < present.size(); ++i) {
    const std::int64_t a = present[i - 1], b = present[i];
    // Places a zero just inside each end of a gap, so a plotted line drops to zero instead of
    // sloping across it. Minutes 3 and 10 gain 4 and 9; for 3 and 5 both insertions name minute 4
    // and the second does nothing.
    if (b - a < 2) continue;
    minutes.try_emplace(a + 1);
    minutes.try_emplace(b - 1);
  }
  return timeline_points(minutes, origin, zone);
}

std::int64_t activity(EventList events) { return active_seconds(event_instants(events)); }

std::int64_t active_seconds(std::vector<Instant> instants) {
  // Sorting is needed twice over: std::unique removes only adjacent repeats, and the gaps below
  // must not be negative.
  std::sort(instants.begin(), instants.end());
  instants.erase(std::unique(instants.begin(), instants.end()), instants.end());
  std::int64_t active = 0;
  for (std::size_t i = 1; i < instants.size(); ++i) {
    // Instants at 0, 60 and 1000 seconds give 60 + 300 = 360. Fewer than two distinct instants
    // give 0.
    active += std::min(kActiveGapCap, calendar::whole_seconds_between(instants[i - 1], instants[i]));
  }
  return active;
}

// Returns the last component that names something, skipping trailing slashes and "." parts:
// "/work/app/./" gives "app". A last component of ".." is not resolved and yields "Unassigned", as
// do invalid UTF-8 and a path with nothing left.
std::string display_path(std::string_view path) {
  constexpr std::string_view kUnassigned = "Unassigned";
  std::size_t end = path.size();
  while (true) {
    while (end > 0 && path[end - 1] == '/') --end;
    if (end == 0) return std::string(kUnassigned);
    // end is above 0 here, so end - 1 cannot wrap around.
    const std::size_t slash = path.rfind('/', end - 1);
    const std::size_t begin = slash == std::string_view::npos ? 0 : slash + 1;
    const std::string_view component = path.substr(begin, end - begin);
    if (component == ".") {
      end = begin;
      continue;
    }
    if (component == "..") return std::string(kUnassigned);
    if (!text::is_valid_utf8(component)) return std::string(kUnassigned);
    return std::string(component);
  }
}

// ---- Chart rows and points ------------------------------------------------------------------

Rows bucket_rows(const BucketMap& buckets) {
  Rows rows;
  rows.reserve(buckets.size());
  for (const auto& [key, usage] : buckets) {
    Json row = to_value(usage);
    row["key"] = key;
    row["label"] = key;
    rows.push_back(std::move(row));
  }
  return rows;
}

// Rows without a text key are left out, and a later row replaces an earlier one with the same key.
RowMap keyed_rows(const Rows& rows) {
  RowMap map;
  for (const Json& row : rows) {
    if (const auto key = row.find("key"); key != row.end() && key->is_string()) {
      map.insert_or_assign(key->get<std::string>(), row);
    }
  }
  return map;
}

Json zero_usage() { return to_value(Usage{}); }

Rows row_values(const RowMap& rows) {
  Rows values;
  values.reserve(rows.size());
  for (const auto& [key, row] : rows) values.push_back(row);
  return values;
}

Rows timeline_points(const MinuteMap& minutes, const std::optional<Instant>& origin,
                     const Zone& zone) {
  calendar::LocalClock clock(zone);
  Rows points;
  points.reserve(minutes.size());
  for (const auto& [minute, usage] : minutes) {
    Json point = to_value(usage);
    const std::string text = origin ? padded_minutes(minute) : calendar::minute_text(Instant{minute * 60, 0}, clock);
    point["key"] = text;
    point["label"] = text;
    // In milliseconds, measured from the origin when there is one and from 1970 otherwise; minute
    // 2 gives 120,000.
    point["x"] = minute * kMillisPerMinute;
    points.push_back(std::move(point));
  }
  return points;
}

std::vector<std::int64_t> timeline_minutes(const MinuteMap& minutes) {
  std::vector<std::int64_t> present;
  present.reserve(minutes.size());
  for (const auto& entry : minutes) present.push_back(entry.first);
  return present;
}

// Takes events of all scopes but skips unreadable timestamps, so positions here need not match
// positions in events.
std::vector<Instant> event_instants(EventList events) {
  std::vector<Instant> instants;
  instants.reserve(events.size());
  for (const Event& event : events) {
    if (const auto instant = calendar::parse_time(event.timestamp)) instants.push_back(*instant);
  }
  return instants;
}

}  // namespace vantle::analytics
