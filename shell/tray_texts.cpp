/*
 * Reads a few figures out of a snapshot's JSON and turns them into short tray strings. Wrongly
 * typed or absent figures become zero on the way in, so the text functions deal with plain
 * numbers. The summary and the tooltip share cost_text for their ending, so new wording there
 * shows in both.
 */
#include "shell/tray_texts.hpp"

#include <cmath>
#include <cstdio>

namespace vantle::shell {
namespace {

using model::member;

std::uint64_t whole_number(const Json* value) {
  if (value == nullptr) return 0;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer()) return 0;  // negative
  if (!value->is_number_float()) return 0;
  const double number = value->get<double>();
  // The negated comparison also turns NaN away. The upper bound is 2^64, the first double too
  // large for the cast, so 1500.0 gives 1500 and 2.5 gives 0.
  if (!(number >= 0.0) || number != std::floor(number) ||
      number >= 18446744073709551616.0) {
    return 0;
  }
  return static_cast<std::uint64_t>(number);
}

double number(const Json* value) {
  return value != nullptr && value->is_number() ? value->get<double>() : 0.0;
}

// Two decimals, rounded to the nearest (ties to even) on the exact value of `amount`.
std::string dollars(double amount) {
  char text[64];
  std::snprintf(text, sizeof text, "$%.2f", amount);
  return text;
}

}  // namespace

TodayFigures TodayFigures::from_snapshot(const Json& snapshot) {
  const Json* today = member(snapshot, "today");
  const Json none;
  const Json& usage = today != nullptr ? *today : none;
  return TodayFigures{whole_number(member(snapshot, "active_sessions")),
                      whole_number(member(usage, "total")),
                      whole_number(member(usage, "unpriced_tokens")),
                      number(member(usage, "cost"))};
}

std::string cost_text(double cost, std::uint64_t unpriced) {
  if (unpriced == 0) return dollars(cost) + " API estimate";
  // The unpriced count is tested first, so a zero cost with nothing unpriced still reads "$0.00
  // API estimate".
  if (cost == 0.0) return std::to_string(unpriced) + " unpriced tokens";
  return dollars(cost) + " known + " + std::to_string(unpriced) + " unpriced tokens";
}

std::string summary_text(const TodayFigures& today) {
  return std::to_string(today.active) + " active · " + std::to_string(today.total) +
         " tokens today · " + cost_text(today.cost, today.unpriced);
}

std::string tooltip_text(const TodayFigures& today) {
  return "Vantle · " + std::to_string(today.active) +
         " active · Today: " + cost_text(today.cost, today.unpriced);
}

std::string_view pause_item_text(bool paused) {
  return paused ? kResumeMonitoring : kPauseMonitoring;
}

}  // namespace vantle::shell
