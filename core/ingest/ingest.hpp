// Taking log files into an open index: storing events and sessions, reading a file's next batch,
// the source diagnostics and the indexing pass; what they hand back, and the bounds of a pass.
#pragma once

#include "core/store/engine.hpp"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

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

// Threads that read and parse upcoming files while the pass stores the current one: the cores
// left beside the pass's own thread, at most three.
inline std::size_t default_reading_threads() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores <= 2 ? 1 : std::min<std::size_t>(cores - 1, 3);
}

// The bounds of one indexing pass.
struct PassLimits {
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  std::chrono::nanoseconds budget = std::chrono::milliseconds(750);
  std::uint64_t entry_limit = 100'000;  // walk entries per source
  std::uint64_t file_limit = 50'000;    // candidate files per source
  // 0: every file is read at its turn, on the pass's thread.
  std::size_t reading_threads = default_reading_threads();
  Clock clock = [] { return std::chrono::steady_clock::now(); };
  // Source folders (as the source records name them) below which nothing changed since the
  // engine's previous pass began, as a watcher of their whole trees saw it: their last walk is
  // taken again instead of listing every folder and asking `stat` for every file.
  std::set<std::string> quiet_paths;
};

// Stores one event with the merge rules for a stored copy of the same id, prices it and links
// it to the file `path` of source `source_id`. Runs inside the caller's transaction.
Status insert_event(Engine& engine, Event event, std::string_view source_id, std::string_view path);
// Merges one session reading into the stored session record of the same id.
Status merge_session(Engine& engine, const SessionMeta& session);
// Reads the next batch of lines of one log file of `source` (its `id`, `provider`, `label`) in
// one transaction. A failure of the file system is an ErrorKind::io error.
Result<FileResult> ingest_file(Engine& engine, const Json& source, const std::string& path);
// Adds an entry to the source's diagnostics list, unless an equal one is listed; keeps 12.
Status source_diagnostic(Engine& engine, std::string_view source_id, std::string_view path,
                         std::uint64_t line, std::string_view category, std::string_view message);
// One bounded indexing pass over every source, then retention and `indexed_at`.
Status reconcile(Engine& engine);
// The same pass with other bounds and another clock (tests, the monitor's passes).
Status reconcile(Engine& engine, const PassLimits& limits);

}  // namespace vantle::ingest
