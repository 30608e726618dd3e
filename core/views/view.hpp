// The result of the session view, the first step of every analytics answer.
#pragma once

#include "core/analytics/analytics.hpp"
#include "core/base/calendar.hpp"
#include "core/base/model.hpp"
#include "core/views/probed_slots.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vantle {

class Engine;

namespace views {

// Texts numbered in the order they were first seen.
class TextNumbers {
 public:
  // The text's number, given to it now when it is new.
  std::uint32_t number(std::string_view text);
  std::optional<std::uint32_t> find(std::string_view text) const;
  const std::string& text(std::uint32_t number) const { return texts_[number]; }
  std::size_t size() const { return texts_.size(); }

 private:
  // The hash of the text of a slot's number.
  struct TextHashAt {
    const std::vector<std::string>* texts;
    std::size_t operator()(std::uint32_t slot) const {
      return analytics::TextHash()((*texts)[slot - 1]);
    }
  };
  // A text's slot, or null.
  const std::uint32_t* slot_of(std::string_view text, std::size_t hash) const;

  OpenSlots<std::uint32_t> numbers_;  // each text's number plus one
  std::vector<std::string> texts_;
};

// The usage of one event as the views keep it: `Usage` without the cost, which follows from
// `nano`. As pricing leaves every real event, its event count is 0 or 1 and its unpriced and
// inferred-price tokens are 0 or its total: those three are kept as bits of a shape, and the
// other counters in 32 bits. An event of another shape, with a larger counter, or with
// categories that could not be read, keeps its counts in a block of their own.
class EventUsage {
 public:
  EventUsage() = default;
  explicit EventUsage(Usage usage);
  EventUsage(const EventUsage& other);
  EventUsage& operator=(const EventUsage& other);
  EventUsage(EventUsage&&) noexcept = default;
  EventUsage& operator=(EventUsage&&) noexcept = default;

  // Adds it into `sum` as `Usage::add` adds the usage it was made from.
  void add_to(Usage& sum) const;
  // The usage it was made from.
  Usage usage() const;
  std::uint64_t total() const;

 private:
  struct Wide {
    UsageCounts counts;
    std::vector<std::string> unknown_fields;
  };
  // The bits of `shape_`.
  enum ShapeBit : std::uint8_t { kOneEvent = 1, kUnpriced = 2, kInferredPrice = 4 };

  UsageCounts counts() const;

  // The counters last: a row that holds it may place its own small fields in the padding after
  // them (`EventFacts`).
  std::int64_t nano_ = 0;
  std::unique_ptr<Wide> wide_;
  // Input, output, cache read, cache write, reasoning and total; zeros when `wide_` holds the
  // counts.
  std::array<std::uint32_t, 6> narrow_{};
  std::uint8_t shape_ = 0;
};

struct EventFacts {
  // Its padding after the counters holds the fields below.
  [[no_unique_address]] EventUsage usage;
  std::uint32_t session = 0;  // numbers in `FactTable::sessions` and `FactTable::models`
  std::uint32_t model = 0;
  bool own = false;           // of the session's own usage
  bool carry_in = false;      // usage carried in from an earlier history
};

// A time that may not read, in the room of the instant itself.
class MaybeInstant {
 public:
  MaybeInstant() = default;
  // Implicit, as the optional it stands for.
  MaybeInstant(const std::optional<calendar::Instant>& instant)
      : instant_(instant.value_or(calendar::Instant{0, kNone})) {}

  explicit operator bool() const { return instant_.nanos != kNone; }
  // Valid only when it holds a time.
  const calendar::Instant& operator*() const { return instant_; }
  const calendar::Instant* operator->() const { return &instant_; }

 private:
  // Not a valid fraction of a second.
  static constexpr std::uint32_t kNone = 0xFFFFFFFF;

  calendar::Instant instant_{0, kNone};
};

// The events of enabled sources by position, in (timestamp, id) order: their facts, times and
// rowids, with the texts their numbers stand for.
struct FactTable {
  std::vector<EventFacts> rows;
  std::vector<MaybeInstant> instants;  // none where the time does not read
  std::vector<std::int64_t> rowids;                         // in `events`
  TextNumbers sessions;
  TextNumbers models;

  // The models of the numbers, sorted and without repeats.
  std::vector<std::string> model_names(std::span<const std::uint32_t> numbers) const;
};

// A position in a `FactTable`, as a view keeps it: like the table's session and model numbers,
// in 32 bits.
using FactPosition = std::uint32_t;

// What the views and the snapshot read of every session record and of the event times, taken
// once for each generation of the view cache's tables instead of once per call: no call then
// parses the time or hashes the id of every session again.
struct ActivityIndex {
  // By place among the session records in ascending order of their ids: the last activity (none
  // where it does not read), the session's number in the fact table (none without events there)
  // and whether it is completed.
  std::vector<std::optional<calendar::Instant>> last_at;
  std::vector<std::optional<std::uint32_t>> fact_session;
  std::vector<bool> completed;
  // By number in the fact table: whether the session has a record (only those are listed).
  std::vector<bool> recorded;
  // The last activities that read, in ascending order.
  std::vector<calendar::Instant> sorted_last_at;
  // Whether every time of the fact table reads and none is earlier than the one before it, so
  // that a time is found by halving.
  bool times_ordered = false;

  ActivityIndex(const FactTable& facts,
                const std::vector<std::shared_ptr<const SessionMeta>>& ordered_sessions);

  // The first event time at or after `at` among every event of `facts`, and the first last
  // activity at or after it; none when there is none.
  std::optional<calendar::Instant> first_event_from(const FactTable& facts,
                                                    const calendar::Instant& at) const;
  std::optional<calendar::Instant> first_last_at_from(const calendar::Instant& at) const;
};

}  // namespace views

// One listed session of a view: what counts and groups it. The texts are its record's.
struct ListedSession {
  std::string_view id;
  std::string_view project_path;
  bool active = false;
};

// The session rows of a filter with the events behind them. The facts of the events are shared
// with the engine's cache, which changes a copy of them while a view holds them.
struct View {
  // One session row per listed session, in the filter's sort order; with the scope `shown` only
  // the rows of the page that the filter's offset and limit select.
  analytics::Rows rows;
  // With the scope `shown`: the rows of the five sessions of largest total, then smallest id.
  analytics::Rows top_rows;
  // Every listed session, in the filter's sort order.
  std::vector<ListedSession> listed;
  // The filtered events of the rows' sessions, every scope, in (timestamp, id) order, as
  // positions in `facts`. `views::stored_events` reads the whole events.
  std::vector<views::FactPosition> row_positions;
  // The session of each row event, as an index into `row_session_ids`.
  std::vector<std::uint32_t> row_sessions;
  std::vector<std::string_view> row_session_ids;
  // Every stored event with an origin in an enabled source: facts, times and rowids.
  std::shared_ptr<const views::FactTable> facts;
  calendar::Range range;
  // Every stored session record by its id; never null.
  std::shared_ptr<const analytics::SessionMap> session_records;
  calendar::Zone zone;
  // What the view cache read of the sessions and the event times for the same tables; never
  // null.
  std::shared_ptr<const views::ActivityIndex> activity;
  const analytics::SessionMap& sessions() const { return *session_records; }
  // The facts of the row event `i` of `row_positions`.
  const views::EventFacts& row_fact(std::size_t i) const {
    return facts->rows[row_positions[i]];
  }
  // The time of the row event `i` (every row event's time reads).
  const calendar::Instant& row_instant(std::size_t i) const {
    return *facts->instants[row_positions[i]];
  }
  // The rowids of the row events, in order: of every session, or of the sessions in `sessions`.
  std::vector<std::int64_t> row_rowids() const;
  std::vector<std::int64_t> row_rowids(const analytics::IdSet& sessions) const;
};

// The state of a session that is not completed, given its last activity: "active" when `as_of`
// lies at or after it and less than `inactivity_seconds` later, else "idle".
std::string_view session_state(const std::optional<calendar::Instant>& last_at,
                               const calendar::Instant& as_of, std::int64_t inactivity_seconds);
// The inactivity limit of the effective settings, in seconds.
std::int64_t inactivity_seconds(const Json& settings);

// The first instant after the view's `as_of` at which the clock alone may change which sessions
// the view lists or what its shown rows hold beyond their states: a session leaving the retention
// window, a shown row whose sparkline ends at `as_of`, and with `with_states` a session turning
// active or idle (which a filter by state lists by). `settings` are the view's effective settings.
calendar::Instant clock_horizon(const View& view, const Json& settings, bool with_states);

namespace views {
class Cache;

// The session view of a filter: its rows, their events, every event of an enabled source, the
// resolved period and the session records. Decoded tables are kept between calls in the engine's
// view cache and brought up to date from the rows that changed.
Result<View> view(Engine& engine, const Filter& filter, RowScope scope = RowScope::all);
// The same view without its sessions: the range, zone, every event's facts and the session
// records, with the kept tables brought up to date; `generation` receives their
// `Cache::generation`.
Result<View> bare_view(Engine& engine, const Filter& filter, std::uint64_t& generation);
// The own usage of the events that the view of `filter` with the range from `start` to `end`
// (exclusive) holds, summed in their order, read straight from the fact table; none when the
// filter chooses sessions by more than their events' times and model (a provider, a profile, a
// project, a state, a tag, pins, bounds of usage, a search), for which only the view tells.
Result<std::optional<Usage>> plain_window_usage(Engine& engine, const Filter& filter,
                                                const calendar::Instant& start,
                                                const calendar::Instant& end);
// The whole stored events of `events` rows, in the order given (see `View::row_rowids`).
Result<std::vector<Event>> stored_events(Engine& engine, std::span<const std::int64_t> rowids);

}  // namespace views
}  // namespace vantle
