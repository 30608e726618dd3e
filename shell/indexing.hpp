// Indexing passes as the monitor and the tools run them, and whether a pass left work for the
// next one.
#pragma once

#include "core/store/engine.hpp"
#include "core/base/error.hpp"
#include "core/ingest/ingest.hpp"
#include "core/base/model.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vantle::shell {

// One source as a pass left it.
struct SourceProgress {
  std::string label;
  std::string path;
  std::string status;
  std::uint64_t files = 0;
  std::uint64_t warnings = 0;     // warnings of the events read from it
  std::uint64_t diagnostics = 0;  // files or folders it could not read, or limits it met
};

struct PassReport {
  std::vector<SourceProgress> sources;
  // The next pass may find more to read: a source is still "indexing", or still "pending"
  // because the pass ran out of time before it, or the pass read something. The last case
  // matters because a source with warnings reads "partial" while its lines remain.
  bool work_remains = false;
};

// Reads the source records' progress after a pass, ordered by label and path; `read_something`
// tells whether the pass moved through any log file.
PassReport pass_report(const std::vector<Json>& sources, bool read_something = false);

// One bounded indexing pass on the open engine, then the sources' progress.
Result<PassReport> index_pass(Engine& engine, const ingest::PassLimits& limits = {});

// "Claude Code /home/me/.claude/projects: indexing, 120 files"; a "partial" source says why:
// "read, with 3 warnings" or "partly read, 2 diagnostics".
std::string progress_line(const SourceProgress& source);

using PassRunner = std::function<Result<PassReport>()>;
using PassObserver = std::function<void(std::uint64_t number, const PassReport& report)>;

// Runs passes back to back until one leaves no work; tells `observer` after each pass. Returns
// the number of passes run.
Result<std::uint64_t> index_until_settled(const PassRunner& pass, const PassObserver& observer);

}  // namespace vantle::shell
