// The result of the session view, the first step of every analytics answer.
#pragma once

#include "core/analytics.hpp"
#include "core/calendar.hpp"
#include "core/model.hpp"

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
  std::unordered_map<std::string, std::uint32_t, analytics::TextHash, std::equal_to<>> numbers_;
  std::vector<std::string> texts_;
};

// What the views sum of one event, kept apart from the decoded event so that a pass over many
// events reads one small, contiguous table.
struct EventFacts {
  Usage usage;
  std::uint32_t session = 0;  // numbers in `FactTable::sessions` and `FactTable::models`
  std::uint32_t model = 0;
  bool own = false;           // of the session's own usage
};

// The facts and times of a view's `all_events` by position, with the texts their numbers
// stand for.
struct FactTable {
  std::vector<EventFacts> rows;
  std::vector<std::optional<calendar::Instant>> instants;  // none where the time does not read
  TextNumbers sessions;
  TextNumbers models;

  // Appends an event's facts and time.
  void add(const Event& event);
  // The models of the numbers, sorted and without repeats.
  std::vector<std::string> model_names(std::span<const std::uint32_t> numbers) const;
  // The facts of an event, numbering its session and model when they are new.
  EventFacts facts_of(const Event& event);
};

}  // namespace views

// Which session rows a view builds: every listed session's, or only those a dashboard shows
// (the page of the filter's offset and limit, and the top rows).
enum class RowScope { all, shown };

// One listed session of a view: what counts and groups it. The texts are its record's.
struct ListedSession {
  std::string_view id;
  std::string_view project_path;
  bool active = false;
};

// The session rows of a filter with the events behind them. The event lists point into storage
// that the view shares with the engine's cache; they stay valid as long as the view lives.
struct View {
  // One session row per listed session, in the filter's sort order; with the scope `shown` only
  // the rows of the page that the filter's offset and limit select.
  analytics::Rows rows;
  // With the scope `shown`: the rows of the five sessions of largest total, then smallest id.
  analytics::Rows top_rows;
  // Every listed session, in the filter's sort order.
  std::vector<ListedSession> listed;
  // The filtered events of the rows' sessions, every scope, in (timestamp, id) order.
  analytics::EventRefs row_events;
  // The time of each event of `row_events`, by position (every one of them reads).
  std::vector<calendar::Instant> row_instants;
  // The session of each event of `row_events`, by position, as an index into `row_session_ids`.
  std::vector<std::uint32_t> row_sessions;
  std::vector<std::string_view> row_session_ids;
  // The facts of each event of `row_events`, by position.
  std::vector<const views::EventFacts*> row_facts;
  // The facts and times of `all_events` by position, with the texts of their numbers.
  std::shared_ptr<const views::FactTable> facts;
  // Every stored event with an origin in an enabled source, in (timestamp, id) order.
  analytics::EventRefs all_events;
  calendar::Range range;
  // Every stored session record by its id; never null.
  std::shared_ptr<const analytics::SessionMap> session_records;
  calendar::Zone zone;
  // Owns the events the lists point to.
  std::shared_ptr<const void> storage;

  const analytics::SessionMap& sessions() const { return *session_records; }
};

namespace views {

class Cache;

// Deletes a cache through its complete type, so that the engine's header needs only its name.
struct CacheDeleter {
  void operator()(Cache* cache) const;
};

}  // namespace views
}  // namespace vantle
