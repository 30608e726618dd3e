/*
 * Runs bounded reconcile passes over the log sources and tells whether another one is needed.
 * `index_pass` compares the engine's count of written file rows before and after a pass, then
 * hands the source records to `pass_report`, which turns them into sorted progress entries and
 * decides whether work remains. `index_until_settled` repeats a pass given as a callback until
 * that answer is no, and `progress_line` words one entry for display.
 */
#include "shell/indexing.hpp"

#include "core/ingest/engine_sources.hpp"
#include "core/ingest/ingest.hpp"
#include "core/ingest/sources.hpp"

#include <algorithm>
#include <tuple>
#include <utility>

namespace vantle::shell {
namespace {

std::uint64_t count_member(const Json& record, const char* key) {
  return model::count_at(record, key).value_or(0);
}

std::uint64_t diagnostic_count(const Json& record) {
  const auto found = record.find("diagnostics");
  return found != record.end() && found->is_array() ? found->size() : 0;
}

std::string counted(std::uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// What a source's status means, in words a reader of the progress needs.
std::string status_text(const SourceProgress& source) {
  // Only the partial status is reworded. Warnings win over diagnostics: 3 warnings and 2
  // diagnostics give "read, with 3 warnings", and the diagnostics go unmentioned.
  if (sources::status_named(source.status) != sources::SourceStatus::partial) return source.status;
  if (source.warnings > 0) return "read, with " + counted(source.warnings, "warning", "warnings");
  return "partly read, " + counted(source.diagnostics, "diagnostic", "diagnostics");
}

}  // namespace

PassReport pass_report(const std::vector<Json>& sources, bool read_something) {
  PassReport report;
  report.work_remains = read_something;
  for (const Json& record : sources) {
    if (!record.is_object()) continue;
    SourceProgress source{model::text_or(record, "label"), model::text_or(record, "path"),
                          model::text_or(record, "status"), count_member(record, "files"),
                          count_member(record, "warnings"), diagnostic_count(record)};
    const std::optional<sources::SourceStatus> status = sources::status_named(source.status);
    // One such source is enough to ask for another pass, even when `read_something` is false; no
    // later record resets the flag.
    if (status == sources::SourceStatus::indexing || status == sources::SourceStatus::pending) {
      report.work_remains = true;
    }
    report.sources.push_back(std::move(source));
  }
  std::stable_sort(report.sources.begin(), report.sources.end(),
                   [](const SourceProgress& a, const SourceProgress& b) {
                     return std::tie(a.label, a.path) < std::tie(b.label, b.path);
                   });
  return report;
}

Result<PassReport> index_pass(Engine& engine, const ingest::PassLimits& limits) {
  // A pass that stored a file batch rewrote that file's row.
  const std::uint64_t rows_before = engine.settled_files().rows_written();
  if (Status status = ingest::reconcile(engine, limits); !status) {
    return std::move(status).error();
  }
  const bool read_something = engine.settled_files().rows_written() != rows_before;
  Result<std::vector<Json>> sources = sources::source_records(engine);
  if (!sources) return std::move(sources).error();
  return pass_report(*sources, read_something);
}

std::string progress_line(const SourceProgress& source) {
  return source.label + " " + source.path + ": " + status_text(source) + ", " +
         counted(source.files, "file", "files");
}

// The loop has no upper bound: it relies on a pass reporting no work in the end. A failed pass
// ends it before `observer` hears of that pass. If passes 1 and 2 leave work and pass 3 does not,
// the result is 3.
Result<std::uint64_t> index_until_settled(const PassRunner& pass, const PassObserver& observer) {
  for (std::uint64_t number = 1;; ++number) {
    Result<PassReport> report = pass();
    if (!report) return std::move(report).error();
    observer(number, *report);
    if (!report->work_remains) return number;
  }
}

}  // namespace vantle::shell
