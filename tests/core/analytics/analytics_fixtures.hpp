// Small builders shared by the analytics tests.
#pragma once

#include "core/analytics/analytics.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vantle::analytics::testing {

// Input and total both get `tokens`, so the two agree, and the default scope makes the event one
// of the session's own.
inline Event make_event(std::string id, std::string timestamp, std::uint64_t tokens,
                        std::string scope = "session-own", std::string session = "s1",
                        std::string model = "claude-sonnet-4-6") {
  Event event;
  event.id = std::move(id);
  event.session_id = std::move(session);
  event.timestamp = std::move(timestamp);
  event.model = std::move(model);
  event.scope = std::move(scope);
  event.kind = "response";
  event.usage.input = tokens;
  event.usage.total = tokens;
  event.usage.events = 1;
  return event;
}

inline Zone zone_named(const char* name) {
  auto found = calendar::zone(name);
  EXPECT_TRUE(found.ok()) << name;
  // Moves the zone out of the local result, so the caller owns it.
  return std::move(found).value();
}

inline Instant at(const char* text) {
  auto instant = calendar::parse_time(text);
  // EXPECT is used because ASSERT needs a function returning void; an unreadable text fails the
  // test but still yields a default Instant.
  EXPECT_TRUE(instant.has_value()) << text;
  return instant.value_or(Instant{});
}

// The `key` texts of rows, in order.
inline std::vector<std::string> keys_of(const Rows& rows) {
  std::vector<std::string> keys;
  for (const Json& row : rows) keys.push_back(row.value("key", std::string("<none>")));
  return keys;
}

// The `usage.total`, or `total`, of rows, in order.
inline std::vector<std::uint64_t> totals_of(const Rows& rows) {
  std::vector<std::uint64_t> totals;
  for (const Json& row : rows) {
    // Accepts both shapes: rows that nest their figures under "usage" and rows that are the
    // figures themselves.
    const Json& usage = row.contains("usage") ? row["usage"] : row;
    totals.push_back(usage.value("total", std::uint64_t{0}));
  }
  return totals;
}

}  // namespace vantle::analytics::testing
