// The texts the monitor writes into the tray from a snapshot.
#pragma once

#include "core/base/model.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace vantle::shell {

inline constexpr std::string_view kPauseMonitoring = "Pause monitoring";
inline constexpr std::string_view kResumeMonitoring = "Resume monitoring";

// The day's figures the tray shows, read from a snapshot: counts that are missing, negative,
// fractional or not numbers read as 0, and so does a cost that is not a number.
struct TodayFigures {
  std::uint64_t active = 0;
  std::uint64_t total = 0;
  std::uint64_t unpriced = 0;
  double cost = 0.0;

  static TodayFigures from_snapshot(const Json& snapshot);
};

// "$1.23 API estimate", "500 unpriced tokens" or "$0.50 known + 500 unpriced tokens".
std::string cost_text(double cost, std::uint64_t unpriced);
// "2 active · 1500 tokens today · $1.23 API estimate".
std::string summary_text(const TodayFigures& today);
// "Vantle · 2 active · Today: $1.23 API estimate".
std::string tooltip_text(const TodayFigures& today);
std::string_view pause_item_text(bool paused);

}  // namespace vantle::shell
