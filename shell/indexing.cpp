#include "shell/indexing.hpp"

#include <utility>

namespace vantle::shell {
namespace {

std::string text_member(const Json& record, const char* key) {
  const auto found = record.find(key);
  return found != record.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::uint64_t count_member(const Json& record, const char* key) {
  const auto found = record.find(key);
  return found != record.end() && found->is_number_unsigned() ? found->get<std::uint64_t>() : 0;
}

// Where the index stands in the log files: the files it knows and the bytes it has read.
struct ReadPosition {
  std::int64_t files = 0;
  std::int64_t offsets = 0;

  bool operator==(const ReadPosition&) const = default;
};

Result<ReadPosition> read_position(Engine& engine) {
  Result<sql::CachedStatement> statement =
      engine.db().cached("SELECT COUNT(*), COALESCE(SUM(offset), 0) FROM files");
  if (!statement) return std::move(statement).error();
  Result<bool> row = (*statement)->step();
  if (!row) return std::move(row).error();
  if (!*row) return ReadPosition{};
  return ReadPosition{(*statement)->int64(0), (*statement)->int64(1)};
}

}  // namespace

PassReport pass_report(const std::vector<Json>& sources, bool read_something) {
  PassReport report;
  report.work_remains = read_something;
  for (const Json& record : sources) {
    if (!record.is_object()) continue;
    SourceProgress source{text_member(record, "label"), text_member(record, "path"),
                          text_member(record, "status"), count_member(record, "files")};
    if (source.status == "indexing" || source.status == "pending") report.work_remains = true;
    report.sources.push_back(std::move(source));
  }
  return report;
}

Result<PassReport> index_pass(Engine& engine, const ingest::PassLimits& limits) {
  Result<ReadPosition> before = read_position(engine);
  if (!before) return std::move(before).error();
  if (Status status = engine.reconcile_with_limits(limits); !status) {
    return std::move(status).error();
  }
  Result<ReadPosition> after = read_position(engine);
  if (!after) return std::move(after).error();
  Result<std::vector<Json>> sources = engine.source_records();
  if (!sources) return std::move(sources).error();
  return pass_report(*sources, *before != *after);
}

std::string progress_line(const SourceProgress& source) {
  std::string line = source.label + " " + source.path + ": " + source.status;
  line += ", " + std::to_string(source.files) + (source.files == 1 ? " file" : " files");
  return line;
}

Result<std::uint64_t> index_until_settled(const PassRunner& pass, const PassObserver& observer) {
  for (std::uint64_t number = 1;; ++number) {
    Result<PassReport> report = pass();
    if (!report) return std::move(report).error();
    observer(number, *report);
    if (!report->work_remains) return number;
  }
}

}  // namespace vantle::shell
