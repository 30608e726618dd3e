// The shared record types of the engine and the small functions every module leans on.
#pragma once

#include "core/base/error.hpp"

#include <nlohmann/json.hpp>

#include <concepts>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vantle {

using Json = nlohmann::json;

// One member of a closed set and the name it is stored under.
template <class Enum>
struct Named {
  Enum value;
  std::string_view name;
};

// The name of `value` in `names`, a table that lists every member of its set once.
template <class Enum, std::size_t N>
constexpr std::string_view name_in(const Named<Enum> (&names)[N], Enum value) {
  for (const Named<Enum>& entry : names) {
    if (entry.value == value) return entry.name;
  }
  return {};
}

// The member of `names` stored as `name`; none for any other text.
template <class Enum, std::size_t N>
constexpr std::optional<Enum> value_in(const Named<Enum> (&names)[N], std::string_view name) {
  for (const Named<Enum>& entry : names) {
    if (entry.name == name) return entry.value;
  }
  return std::nullopt;
}

// The assistants whose logs the index reads.
enum class Provider { claude, codex };

// "claude" or "codex": a provider as sources, sessions and session ids store it.
std::string_view provider_text(Provider provider);
// The provider stored as `text`; for any other text an error that names it.
Result<Provider> provider_from_text(std::string_view text);

// How a log line's usage became an event; stored as its name in the event's `kind`.
enum class EventKind {
  response_final,         // a Claude Code response that ended
  response_snapshot,      // a Claude Code response read before it ended
  response_record,        // a Codex response item with its own usage
  request_delta,          // a Codex request: the difference of its cumulative counters
  cumulative_difference,  // a Codex cumulative count, less the one before it
  historical_carry_in,    // what a Codex file's first count carried from before it
  compaction_response,    // a Codex response held back until its compaction was known
};

// The stored name of a kind: "response-final", "request-delta", ...
std::string_view event_kind_name(EventKind kind);
// The kind stored as `name`; none for any other text.
std::optional<EventKind> event_kind_named(std::string_view name);

// The counters of a usage and `nano`, its exact cost in nano-dollars: what sums field by field.
struct UsageCounts {
  std::uint64_t input = 0;
  std::uint64_t output = 0;
  std::uint64_t cache_read = 0;
  std::uint64_t cache_write = 0;
  std::uint64_t reasoning = 0;
  std::uint64_t total = 0;
  std::uint64_t unpriced_tokens = 0;
  std::uint64_t inferred_price_tokens = 0;
  std::uint64_t events = 0;
  std::int64_t nano = 0;

  bool operator==(const UsageCounts&) const = default;
};

// Token and cost totals. `nano` is not part of the JSON form.
struct Usage : UsageCounts {
  double cost = 0.0;
  std::vector<std::string> unknown_fields;

  // Adds `other` into this sum: counters saturate, `nano` saturates as signed 64-bit, and
  // `cost` is derived from the summed `nano`.
  void add(const Usage& other);
  // The two halves of `add`: the categories of `names` not listed yet, and the counts.
  void add_unknown_fields(std::span<const std::string> names);
  void add_counts(const UsageCounts& other);

  bool operator==(const Usage&) const = default;
};

// Raw token counters of one usage object of a log record.
struct Counters {
  std::uint64_t input = 0;
  std::uint64_t output = 0;
  std::uint64_t cached = 0;
  std::uint64_t reasoning = 0;
  std::uint64_t written = 0;
  std::vector<std::string> missing;

  // Reads `input_tokens`, `output_tokens`, `cached_input_tokens` and `reasoning_output_tokens`
  // (a count, else 0 with "input", "output", "cache_read" or "reasoning" in `missing`) and
  // `written` from `cache_write_input_tokens`, or from `cache_creation_input_tokens` when the
  // former key is absent. Never fails.
  static Counters parse(const Json& usage_object);
  // Later minus earlier, each counter floored at 0; `missing` is copied from `later`.
  static Counters sub(const Counters& later, const Counters& earlier);
  // The exclusive categories: cache reads and writes are taken out of `input`, `reasoning` is
  // cut to `output`, `total` saturates, `unknown_fields` copies `missing`; no cost.
  Usage usage() const;

  bool operator==(const Counters&) const = default;
};

// One priced usage record.
struct Event {
  std::string id;
  std::string session_id;
  std::string timestamp;
  std::string model;
  Usage usage;
  std::string scope;
  std::string kind;
  std::optional<std::string> request_id;
  std::optional<std::string> turn_id;
  std::string source_path;
  std::uint64_t source_line = 0;
  std::string parser_version;
  std::optional<std::string> pricing_version;
  bool reported = false;
  std::vector<std::string> warnings;
  std::optional<std::uint64_t> duration_ms;
  std::string ingested_at;

  bool operator==(const Event&) const = default;
};

// A response's event held back by the Codex parser until it is settled.
struct PendingResponse {
  Event event;
  std::optional<Counters> total;
  Counters raw;

  bool operator==(const PendingResponse&) const = default;
};

// What the index knows of one session.
struct SessionMeta {
  std::string id;
  std::string provider;
  std::string raw_id;
  std::optional<std::string> parent_id;
  std::string project_path;
  std::string first_at;
  std::string last_at;
  std::string source_path;
  bool completed = false;
  std::vector<std::string> warnings;
  std::optional<std::uint64_t> context_used;
  std::optional<std::uint64_t> context_capacity;
  std::optional<std::string> context_at;

  bool operator==(const SessionMeta&) const = default;
};

// A map ordered by key that also remembers the order in which its keys were inserted, so a
// capped collection can evict its oldest entry.
template <class T>
class InsertionMap {
 public:
  using Map = std::map<std::string, T, std::less<>>;

  const Map& entries() const { return entries_; }
  const std::vector<std::string>& insertion_order() const { return order_; }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  bool contains(std::string_view key) const { return entries_.find(key) != entries_.end(); }

  const T* find(std::string_view key) const {
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : &it->second;
  }
  T* find(std::string_view key) {
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : &it->second;
  }

  // Inserts or replaces; a replaced key keeps its place in the insertion order.
  void set(std::string key, T value) {
    auto it = entries_.find(key);
    if (it != entries_.end()) {
      it->second = std::move(value);
      return;
    }
    order_.push_back(key);
    entries_.emplace(std::move(key), std::move(value));
  }

  bool erase(std::string_view key) {
    auto it = entries_.find(key);
    if (it == entries_.end()) return false;
    entries_.erase(it);
    std::erase(order_, key);
    return true;
  }

  // Drops the oldest entries until at most `limit` remain.
  void evict_oldest_beyond(std::size_t limit) {
    if (entries_.size() <= limit) return;
    const std::size_t excess = entries_.size() - limit;
    for (std::size_t i = 0; i < excess; ++i) entries_.erase(order_[i]);
    order_.erase(order_.begin(), order_.begin() + static_cast<std::ptrdiff_t>(excess));
  }

  void clear() {
    entries_.clear();
    order_.clear();
  }

  // Restores a stored map. `order` lists the keys oldest first; keys it lacks are appended in
  // key order and names that are not keys are ignored.
  void restore(Map entries, const std::vector<std::string>& order) {
    entries_ = std::move(entries);
    order_.clear();
    std::set<std::string_view> placed;
    for (const std::string& key : order) {
      if (entries_.count(key) && placed.insert(key).second) order_.push_back(key);
    }
    for (const auto& [key, value] : entries_) {
      if (!placed.count(key)) order_.push_back(key);
    }
  }

  bool operator==(const InsertionMap& other) const {
    return entries_ == other.entries_ && order_ == other.order_;
  }

 private:
  Map entries_;
  std::vector<std::string> order_;
};

// What the parsers remember about one log file between lines and between passes.
struct ParseState {
  SessionMeta session;
  std::string model;
  std::optional<std::string> turn;
  std::optional<Counters> counters;
  bool start_seen = false;
  std::uint64_t sequence = 0;
  std::optional<std::string> inherited_before;
  std::uint64_t generation = 0;
  std::optional<std::uint64_t> inherited_ordinal;
  std::optional<std::string> service_tier;
  InsertionMap<PendingResponse> pending_responses;
  std::optional<std::string> last_response;
  std::set<std::string, std::less<>> emitted_responses;
  std::set<std::string, std::less<>> compacted_responses;
  std::optional<Counters> last_emitted_counter;
  InsertionMap<Counters> request_baselines;
  InsertionMap<std::string> request_event_ids;

  bool operator==(const ParseState&) const = default;
};

// The rates that apply above a prompt size.
struct PriceTier {
  std::uint64_t above_tokens = 0;
  double input = 0.0;
  double output = 0.0;
  double cache_read = 0.0;
  double cache_write = 0.0;

  bool operator==(const PriceTier&) const = default;
};

// One row of the price table; rates in US dollars per million tokens.
struct Price {
  std::string model;
  double input = 0.0;
  double output = 0.0;
  double cache_read = 0.0;
  double cache_write = 0.0;
  std::string version;
  std::string source;
  std::string retrieved_at;
  bool override_ = false;  // JSON key "override"
  bool inferred = false;
  std::vector<PriceTier> tiers;

  bool operator==(const Price&) const = default;
};

// The view filter of a request.
struct Filter {
  std::optional<std::string> period;
  std::optional<std::string> search;
  std::optional<std::string> provider;
  std::optional<std::string> profile;
  std::optional<std::string> project;
  std::optional<std::string> model;
  std::optional<std::string> state;
  std::optional<std::string> from;
  std::optional<std::string> to;
  std::optional<std::string> tag;
  std::optional<std::uint64_t> min_tokens;
  std::optional<std::uint64_t> max_tokens;
  std::optional<double> min_cost;
  std::optional<double> max_cost;
  std::optional<bool> pinned;
  std::optional<std::string> sort;
  std::optional<std::uint64_t> offset;
  std::optional<std::uint64_t> limit;

  bool operator==(const Filter&) const = default;
};

// Which session rows a view builds: every listed session's, only those a dashboard shows (the
// page of the filter's offset and limit, and the top rows), or none, for a caller that reads only
// the listed sessions and their events.
enum class RowScope { all, shown, none };

namespace model {

// The answer of a request that has nothing to tell but that it succeeded.
inline Json ok_answer() { return Json{{"ok", true}}; }

// A budget's rolling window in minutes: five hours unless it says otherwise, a year at most.
inline constexpr std::int64_t kFiveHourWindowMinutes = 300;
inline constexpr std::int64_t kLongestWindowMinutes = 525'600;

inline constexpr std::string_view kParserVersion = "vantle/1.0";

// SHA-256 of the text's bytes as 64 lower-case hexadecimal digits.
std::string hash(std::string_view text);
// The current UTC time as "YYYY-MM-DDTHH:MM:SS.mmmZ" (fraction truncated).
std::string now();
// `time` in the form of `now` (written by `calendar::stored_text`); empty outside the years 0000
// to 9999.
std::string time_text(std::chrono::system_clock::time_point time);
// The member under `key` when `value` is an object that has one; null otherwise.
const Json* member(const Json& value, std::string_view key);
// The string under `key` when `value` is an object and the member is a string, even empty.
const std::string* string_at(const Json& value, std::string_view key);
// A copy of `string_at`'s string, or `fallback` when there is none.
std::string text_or(const Json& value, std::string_view key, std::string_view fallback = {});
// The member under `key` when `value` is an object and the member is a non-empty string.
std::optional<std::string> str_at(const Json& value, std::string_view key);
// The member under `key` when `value` is an object and the member is a JSON integer from 0 to
// 18446744073709551615 (written without fraction or exponent).
std::optional<std::uint64_t> count_at(const Json& value, std::string_view key);
// Compact JSON text of `value`; bytes of its strings that are not UTF-8 are written as U+FFFD.
std::string compact_text(const Json& value);
// `a + b`, saturating at the largest count.
std::uint64_t add_counts(std::uint64_t a, std::uint64_t b);
// The cost in dollars of `nano` nano-dollars.
inline double dollars(std::int64_t nano) { return static_cast<double>(nano) / 1'000'000'000.0; }

}  // namespace model

// JSON forms of the records.
//
// `to_value` builds a JSON value (keys sorted at every level); `to_text` writes compact text that
// keeps the field order of the record (maps and sets in key order). Every field is written, an
// absent optional value as null; `Usage::nano` is never written. Exceptions: a `Price` leaves out
// `tiers` when the list is empty, and a cost that is not a finite number is written as null.
// The `ParseState` text ends with one more field, "insertion_order": an object whose members
// "pending_responses", "request_baselines" and "request_event_ids" list the keys of those maps
// oldest first, so eviction by age survives a reload.
//
// Readers accept the object form (unknown keys skipped, keys matched exactly) and the array of
// the values in field order, and return their failure as an ErrorKind::json error with one of
// the texts "missing field `x`", "duplicate field `x`", "invalid type: <found>, expected <what>",
// "invalid value: integer `-1`, expected u64" or "invalid length N, expected struct X with M
// elements". Unsigned fields take only JSON integers from 0 to 18446744073709551615 written
// without fraction or exponent; floating-point fields take any number. Text readers also refuse a
// key given twice in any object and nesting deeper than 256 levels; readers of JSON values cannot
// see duplicate keys. Reading a `Usage` leaves `nano` at 0. Required and defaulted fields:
//   Usage:  `inferred_price_tokens` (0) and `unknown_fields` (empty) may be absent; array 10-11.
//   Counters:  `written` (0) and `missing` (empty) may be absent; array 4-6.
//   Event:  `request_id`, `turn_id`, `pricing_version`, `duration_ms` absent or null are none;
//           absent `ingested_at` is model::now(); array 16-17.
//   PendingResponse:  `total` absent or null is none; array 3.
//   SessionMeta:  `parent_id` and the three `context_*` absent or null are none; array 13.
//   ParseState:  `session`, `model`, `start_seen`, `sequence`, `generation` are required (the
//           first missing in that order is named); absent collections read as empty, null ones
//           fail; without "insertion_order" the maps' order is their key order; array 17-18.
//   Price:  `inferred` (false) and `tiers` (empty) may be absent; array 9-11.
//   PriceTier:  all five required.  Filter:  every field absent or null is none; array 18.
Json to_value(const Usage& usage);
Json to_value(const Counters& counters);
Json to_value(const Event& event);
Json to_value(const PendingResponse& pending);
Json to_value(const SessionMeta& session);
Json to_value(const Price& price);
Json to_value(const PriceTier& tier);
Json to_value(const Filter& filter);

std::string to_text(const Usage& usage);
std::string to_text(const Counters& counters);
std::string to_text(const Event& event);
std::string to_text(const PendingResponse& pending);
std::string to_text(const SessionMeta& session);
std::string to_text(const ParseState& state);

Result<Usage> read_usage(const Json& value);
Result<Usage> read_usage(std::string_view text);
Result<Counters> read_counters(const Json& value);
Result<Counters> read_counters(std::string_view text);
Result<Event> read_event(const Json& value);
Result<Event> read_event(std::string_view text);
Result<PendingResponse> read_pending_response(const Json& value);
Result<PendingResponse> read_pending_response(std::string_view text);
Result<SessionMeta> read_session(const Json& value);
Result<SessionMeta> read_session(std::string_view text);
Result<ParseState> read_parse_state(std::string_view text);
Result<Price> read_price(const Json& value);
Result<Price> read_price(std::string_view text);
Result<PriceTier> read_price_tier(const Json& value);
Result<Filter> read_filter(const Json& value);
Result<Filter> read_filter(std::string_view text);

// A std::string or a string literal passed to a reader is JSON text, not a JSON string value
// (without these, such a call would be ambiguous between the two overloads above).
template <class Text>
concept JsonText = std::convertible_to<const Text&, std::string_view> &&
                   !std::same_as<std::remove_cvref_t<Text>, Json>;

template <JsonText Text>
Result<Usage> read_usage(const Text& text) {
  return read_usage(std::string_view(text));
}
template <JsonText Text>
Result<Counters> read_counters(const Text& text) {
  return read_counters(std::string_view(text));
}
template <JsonText Text>
Result<Event> read_event(const Text& text) {
  return read_event(std::string_view(text));
}
template <JsonText Text>
Result<PendingResponse> read_pending_response(const Text& text) {
  return read_pending_response(std::string_view(text));
}
template <JsonText Text>
Result<SessionMeta> read_session(const Text& text) {
  return read_session(std::string_view(text));
}
template <JsonText Text>
Result<Price> read_price(const Text& text) {
  return read_price(std::string_view(text));
}
template <JsonText Text>
Result<Filter> read_filter(const Text& text) {
  return read_filter(std::string_view(text));
}

}  // namespace vantle
