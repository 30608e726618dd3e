// Generated log histories for the benchmarks: Claude Code projects and Codex rollouts of any
// size, the same bytes for the same seed and end day.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantle::bench {

// SplitMix64: small, fast and the same on every platform.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}

  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // A number in [0, n); n > 0.
  std::uint64_t below(std::uint64_t n) { return next() % n; }
  // A number in [low, high].
  std::uint64_t between(std::uint64_t low, std::uint64_t high) {
    return low + below(high - low + 1);
  }
  bool chance(double p) { return static_cast<double>(next() >> 11) * 0x1p-53 < p; }
  // Mostly small, now and then large: low * 2^k with k geometric.
  std::uint64_t heavy(std::uint64_t low, std::uint64_t high) {
    std::uint64_t value = between(low, low * 2);
    while (value < high && chance(0.45)) value *= 2;
    return std::min(value, high);
  }

 private:
  std::uint64_t state_;
};

struct HistoryOptions {
  std::filesystem::path root;      // receives claude/projects/... and codex/sessions/...
  std::uint64_t bytes = 0;         // stop once this many bytes are written
  std::uint64_t seed = 1;
  double codex_share = 0.3;        // part of the bytes written as Codex rollouts
  std::int64_t end_day = 0;        // the last day of the history, in days since 1970-01-01
  std::uint32_t history_days = 300;  // the history spans this many days before `end_day`
};

struct HistoryStats {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t lines = 0;
  std::uint64_t usage_lines = 0;  // lines that carry token counts
};

// Writes the history; an error message when a file cannot be written.
std::optional<std::string> generate_history(const HistoryOptions& options, HistoryStats& stats);

// Typical single lines of each provider, for parser benchmarks.
struct SampleLine {
  std::string name;
  std::string provider;  // "claude" or "codex"
  std::string text;      // with its newline
};
std::vector<SampleLine> sample_lines(std::uint64_t seed);

// Days since 1970-01-01 of the current UTC date.
std::int64_t today();
// "YYYY-MM-DD" as days since 1970-01-01; none when it does not read.
std::optional<std::int64_t> parse_day(const std::string& text);
// "123", "64K", "2M", "1G" (powers of 1024); none when it does not read.
std::optional<std::uint64_t> parse_size(const std::string& text);
// "1000", "100k", "1M" (powers of 1000); none when it does not read.
std::optional<std::uint64_t> parse_count(const std::string& text);

// Milliseconds from `start` to now.
inline double millis_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace vantle::bench
