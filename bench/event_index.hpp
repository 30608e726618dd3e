// A generated index of usage events for the view benchmarks: thousands of sessions over a few
// dozen projects, both providers, several models, subagents and a year of timestamps, written
// straight through the engine's store (no logs are parsed).
#pragma once

#include "core/store/engine.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace vantle::bench {

struct EventIndexOptions {
  std::string path;                    // the index file, created
  std::uint64_t events = 100'000;      // stored events, the large session included
  std::uint64_t seed = 1;
  std::uint64_t large_session = 0;     // events of one long session (0: none)
};

struct EventIndexStats {
  std::uint64_t events = 0;
  std::uint64_t sessions = 0;
  std::string large_session_id;  // the long session's id, when there is one
};

// Writes the index; the error's text when it cannot.
std::optional<std::string> build_event_index(const EventIndexOptions& options,
                                             EventIndexStats& stats);

// The index a benchmark measures: `options.path` when it names one (built there unless the file
// exists), else a new index in a new temporary folder named after `prefix`, which `folder`
// receives so the caller can remove it. Either way it then holds three budgets (a monthly cost,
// a project's daily cost, five hours of tokens). Prints what a build made; the error's text on
// failure.
std::optional<std::string> prepare_event_index(EventIndexOptions& options, const char* prefix,
                                               std::string& folder);

// The id of the session with the most events, read back from an index; empty when none.
std::string largest_session(Engine& engine);

// Peak resident memory of the process (ru_maxrss) and the current one (/proc/self/statm), MB.
double peak_resident_mb();
double current_resident_mb();

}  // namespace vantle::bench
