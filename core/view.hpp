// The result of the session view, the first step of every analytics answer.
#pragma once

#include "core/analytics.hpp"
#include "core/calendar.hpp"
#include "core/model.hpp"

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace vantle {

class Engine;

// The session rows of a filter with the events behind them. The event lists point into storage
// that the view shares with the engine's cache; they stay valid as long as the view lives.
struct View {
  // One session row per matching session, in the filter's sort order.
  analytics::Rows rows;
  // The filtered events of the rows' sessions, every scope, in (timestamp, id) order.
  analytics::EventRefs row_events;
  // The time of each event of `row_events`, by position (every one of them reads).
  std::vector<calendar::Instant> row_instants;
  // The session of each event of `row_events`, by position, as an index into `row_session_ids`.
  std::vector<std::uint32_t> row_sessions;
  std::vector<std::string_view> row_session_ids;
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
