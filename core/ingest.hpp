// What file ingestion and the indexing pass hand back, and the bounds of a pass.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vantle::ingest {

// Lines read from one file in one pass.
inline constexpr std::uint64_t kBatchLines = 1'000;

// Category of diagnostics about stored index data that could not be read.
inline constexpr std::string_view kUnreadableCategory = "index_corrupt";

// The outcome of one batch of one file.
struct FileResult {
  std::uint64_t recognized = 0;
  std::uint64_t ignored = 0;
  std::uint64_t warnings = 0;
  bool pending = false;                 // lines remain after this batch
  std::optional<std::string> activity;  // the session's `last_at`, when known

  bool operator==(const FileResult&) const = default;
};

// The bounds of one indexing pass.
struct PassLimits {
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  std::chrono::nanoseconds budget = std::chrono::milliseconds(750);
  std::uint64_t entry_limit = 100'000;  // walk entries per source
  std::uint64_t file_limit = 50'000;    // candidate files per source
  Clock clock = [] { return std::chrono::steady_clock::now(); };
};

}  // namespace vantle::ingest
