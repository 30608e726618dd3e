// The analytics helpers beneath the reports: event and row tests, usage sums, buckets and series,
// orderings, selections, chart rows and points, export cells and redaction. Pure functions; none
// keeps state or takes a lock.
#pragma once

#include "core/base/calendar.hpp"
#include "core/base/error.hpp"
#include "core/base/model.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vantle::analytics {

using calendar::Instant;
using calendar::Range;
using calendar::Zone;

// Hash of texts that also looks up string_views without building a string. Not noexcept, so
// the standard containers keep each node's hash instead of hashing again along a bucket.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const {
    return std::hash<std::string_view>{}(text);
  }
};

using IdSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;
// The view's session records by id, shared with the decoded rows they were read from.
using SessionMap = std::unordered_map<std::string, std::shared_ptr<const SessionMeta>, TextHash,
                                      std::equal_to<>>;
using BucketMap = std::map<std::string, Usage, std::less<>>;
using MinuteMap = std::map<std::int64_t, Usage>;
using RowMap = std::map<std::string, Json, std::less<>>;
using Rows = std::vector<Json>;

// The rows as one JSON array, moved rather than copied.
inline Json rows_array(Rows rows) {
  Json array = Json::array();
  for (Json& row : rows) array.push_back(std::move(row));
  return array;
}
// A selection of events: pointers into the list it was made from.
using EventRefs = std::vector<const Event*>;

// A read-only sequence of events, held either as the events themselves or as pointers to them.
class EventList {
 public:
  EventList(const std::vector<Event>& events) : events_(events.data()), size_(events.size()) {}
  EventList(std::span<const Event> events) : events_(events.data()), size_(events.size()) {}
  EventList(const EventRefs& events) : pointers_(events.data()), size_(events.size()) {}

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const Event& operator[](std::size_t i) const { return pointers_ ? *pointers_[i] : events_[i]; }

  class iterator {
   public:
    iterator(const EventList* list, std::size_t index) : list_(list), index_(index) {}
    const Event& operator*() const { return (*list_)[index_]; }
    iterator& operator++() {
      ++index_;
      return *this;
    }
    bool operator==(const iterator& other) const { return index_ == other.index_; }

   private:
    const EventList* list_;
    std::size_t index_;
  };
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, size_}; }

 private:
  const Event* events_ = nullptr;
  const Event* const* pointers_ = nullptr;
  std::size_t size_ = 0;
};

// An event whose scope is exactly "session-own"; only these are ever summed.
bool own_event(const Event& event);
// An event whose scope is "carry-in": usage carried in from an earlier history.
bool carry_in_event(const Event& event);

// ---- Usage aggregation ----------------------------------------------------------------------

// The sum of the own events, in order.
Usage total(EventList events);
// The span of the recent sum, in seconds.
inline constexpr std::int64_t kRecentSeconds = 300;

// The recent sum: own events stamped at most 300 seconds before `as_of` and not after it.
Usage total(EventList events, const Instant& as_of);
// The day's sum: own events not after `as_of` whose local date in the zone is `date` (%Y-%m-%d).
Usage total(EventList events, const Instant& as_of, const Zone& zone, std::string_view date);
// The first instant of the recent window that ends at `as_of`.
Instant recent_start(const Instant& as_of);
// Days since 1970-01-01 of a "%Y-%m-%d" date; none when the text is not one.
std::optional<std::int64_t> day_number(std::string_view date);

enum class BucketKey { model, provider, hour, weekday };

// How each event finds its bucket: by model, by its session's provider, by local hour ("%H:00")
// or by local weekday ("0 Mon" to "6 Sun").
struct BucketRule {
  BucketKey key = BucketKey::model;
  const Zone* zone = nullptr;
  const SessionMap* sessions = nullptr;

  static BucketRule model() { return {BucketKey::model}; }
  static BucketRule provider(const SessionMap& sessions) {
    return {BucketKey::provider, nullptr, &sessions};
  }
  static BucketRule hour(const Zone& zone) { return {BucketKey::hour, &zone}; }
  static BucketRule weekday(const Zone& zone) { return {BucketKey::weekday, &zone}; }
};

// One bucket row per key of the own events, in ascending key order.
Rows buckets(EventList events, const BucketRule& rule);
// The first and last instants the range's own bounds give the daily points: from `from` to the
// last instant before `to`; none where the range is open.
struct RangeFill {
  std::optional<Instant> first;
  std::optional<Instant> last;
};
RangeFill range_fill(const Range& range);
// One point per local day of the range (or of the events when the range is open).
Rows daily_buckets(EventList events, const Zone& zone, const Range& range);
// One point per minute with own events, plus zero points at the edges of gaps. With an origin
// the minutes count from it (an elapsed series); without one, from the epoch.
Rows timeline(EventList events, const Zone& zone, const std::optional<Instant>& origin);
// Usage by a text key (a model, a provider), for the few distinct keys of a view. Each key's
// usage is summed in the order it is added.
class KeyedSums {
 public:
  void add(std::string_view key, const Usage& usage);
  // One bucket row per key, in ascending key order.
  Rows rows() const;

 private:
  std::vector<std::pair<std::string, Usage>> sums_;
  std::size_t last_ = 0;  // where the previous key was found
};

// Own-event usage by local day, hour and weekday of one zone, with the span of every event's time.
class CalendarSums {
 public:
  explicit CalendarSums(const Zone& zone) : clock_(zone) {}
  CalendarSums(const CalendarSums&) = delete;
  CalendarSums& operator=(const CalendarSums&) = delete;

  // Counts the time into the span; the usage of an own event also into its day, hour and weekday.
  void add(const Event& event, const Instant& at);
  void add(const Usage& usage, bool own, const Instant& at);

  // As `daily_buckets`, `buckets` by hour and by weekday.
  Rows daily(const Range& range);
  Rows hours() const;
  Rows weekdays() const;
  const std::optional<Instant>& earliest() const { return earliest_; }
  const std::optional<Instant>& latest() const { return latest_; }

 private:
  calendar::LocalClock clock_;
  std::map<std::int64_t, Usage> days_;
  std::map<std::int64_t, Usage>::iterator last_day_ = days_.end();  // events come in time order
  std::array<std::optional<Usage>, 24> hours_;
  std::array<std::optional<Usage>, 7> weekdays_;
  std::optional<Instant> earliest_;
  std::optional<Instant> latest_;
};

// Estimated active seconds: the gaps between distinct event times, each capped at 300.
std::int64_t activity(EventList events);
// The same over the event times themselves.
std::int64_t active_seconds(std::vector<Instant> instants);
// The last ordinary component of a project path, or "Unassigned".
std::string display_path(std::string_view path);

// ---- Chart rows and points ------------------------------------------------------------------

Rows bucket_rows(const BucketMap& buckets);
RowMap keyed_rows(const Rows& rows);
Json zero_usage();
Rows row_values(const RowMap& rows);
Rows timeline_points(const MinuteMap& minutes, const std::optional<Instant>& origin,
                     const Zone& zone);
std::vector<std::int64_t> timeline_minutes(const MinuteMap& minutes);
// The instants of the readable timestamps, in event order.
std::vector<Instant> event_instants(EventList events);

// ---- Export cells and redaction -------------------------------------------------------------

// Blanks the path keys and/or the label keys of the value at any depth, in place.
void redact(Json& value, bool redact_paths, bool redact_labels);
// The quoted CSV cell of a value, guarded against formula injection.
std::string csv_cell(const Json& value);
// The cells of one CSV record joined with "," (no line end).
std::string csv_record(std::span<const Json> cells);

// ---- Event and row predicates ---------------------------------------------------------------

// Full Unicode lower-casing (root locale).
std::string lower_case(std::string_view text);

bool view_event(const Event& event, const Range& range, const IdSet& admitted,
                const Filter& filter);
// A session of `session_path` belongs to `project`: the same path, or one the stored project
// of that path lists among its aliases.
bool in_project(std::string_view session_path, std::string_view project,
                std::span<const Json> projects);
bool budget_event(const Event& event, const Instant& period_start, const Instant& now,
                  const std::optional<std::string>& project, const SessionMap& sessions,
                  std::span<const Json> projects);
// `search` is already lower-cased.
bool event_matches(const Event& event, std::string_view search);
bool related_row(const Json& row, std::string_view session_id,
                 const std::optional<std::string>& parent_id);
bool item_event(const Event& event, const Json& id);
bool exported_event(const Event& event, const IdSet& exported_ids);

// ---- Row ordering ---------------------------------------------------------------------------

// The orders a session list's `sort` names: "tokens" (or "tokens_desc"), "cost" (or
// "cost_desc"), "oldest", "name"; anything else is the most recent first, pinned before.
enum class RowOrder { recent, tokens, cost, oldest, name };
RowOrder row_order(const std::optional<std::string>& sort);
void sort_rows(Rows& rows, const std::optional<std::string>& sort);
// How many rows `top_rows` keeps: those of largest total, then smallest id.
inline constexpr std::size_t kTopRows = 5;
Rows top_rows(const Rows& rows);
Rows newest_alerts(Rows alerts);
void sort_projects(Rows& projects);
void sort_markers(Rows& markers);
std::vector<std::string> sorted_unique(std::vector<std::string> texts);

// ---- Row selection and mapping --------------------------------------------------------------

// Sources.
IdSet enabled_source_ids(std::span<const Json> sources);
std::unordered_map<std::string, std::string, TextHash, std::equal_to<>> source_labels(
    std::span<const Json> sources);
// The enabled source whose path holds `source_path` most closely, or null.
const Json* owning_source(std::span<const Json> sources, std::string_view source_path);

// Annotations by session id; fails with a JSON error on a data text that is not JSON.
struct AnnotationRow {
  std::string id;
  std::string data;
};
Result<std::unordered_map<std::string, Json, TextHash, std::equal_to<>>> annotation_map(
    std::span<const AnnotationRow> rows);

// Which events the profile admits and which labels each session carries.
struct OriginRow {
  std::string session_id;
  std::string source_id;
  std::string event_id;
};
struct Admission {
  IdSet event_ids;
  std::unordered_map<std::string, std::set<std::string>, TextHash, std::equal_to<>> labels;
};
Admission admit_origins(std::span<const OriginRow> origins,
                        const std::unordered_map<std::string, std::string, TextHash,
                                                 std::equal_to<>>& labels,
                        const std::optional<std::string>& profile);
// A session's labels, sorted and joined with " · ".
std::string joined_labels(const std::set<std::string>& labels);

// Events.
EventRefs events_in_range(EventList events, const Range& range, const IdSet& admitted,
                                   const Filter& filter);
// The models of the events, in their order.
std::vector<std::string> event_models(EventList events);
// The session's warnings, then those of each of its events.
std::vector<std::string> session_warnings(
    const SessionMeta& session, std::span<const std::vector<std::string>* const> event_warnings);
// The `id` texts of the rows.
IdSet row_ids(const Rows& rows);
// Cuts the events, in place, to those of the listed sessions.
void keep_listed_events(EventRefs& events, const IdSet& listed);
EventRefs own_events(EventList events);

// Snapshot.
// The positions [first, second) of `count` rows that a page of `offset` and `limit` shows.
std::pair<std::size_t, std::size_t> page_span(std::size_t count,
                                              std::optional<std::uint64_t> offset,
                                              std::optional<std::uint64_t> limit);
Rows page_rows(Rows rows, std::optional<std::uint64_t> offset,
               std::optional<std::uint64_t> limit);
EventRefs budget_samples(EventList events, const Instant& now);

// Detail.
EventRefs session_events(EventList events, std::string_view session_id);
std::optional<std::uint64_t> request_duration_ms(EventList events);
Rows relationships(const Rows& rows, std::string_view session_id,
                   const std::optional<std::string>& parent_id);
// The events that match the lower-cased search, newest first.
EventRefs matching_events(EventList events, std::string_view search);
// A non-negative integer JSON number; anything else is 0.
std::uint64_t event_offset(const Json& value);
EventRefs event_page(EventList matches, std::uint64_t offset);

// Compare.
// The `key` of each bucket row, null where a row has none.
Json bucket_keys(const Rows& rows);
EventRefs item_events(EventList events, const Json& id);

// Export.
Rows exported_rows(const Rows& rows, const Json& session_ids);
EventRefs exported_events(EventList events, const IdSet& exported_ids);
Rows pricing_history(std::span<const Json> config_records);

// Project rows.
EventRefs project_events(EventList events, const Rows& session_rows);

}  // namespace vantle::analytics
