// Pieces shared by the report builders: snapshot, session detail, compare and export.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/engine.hpp"
#include "core/views/view.hpp"

namespace vantle::reports {

// The largest export content the desktop shell saves: 64 MiB.
inline constexpr std::size_t kExportLimitBytes = 64u * 1024u * 1024u;
inline constexpr std::string_view kExportTooLarge =
    "This export exceeds the 64 MB desktop limit. Select a smaller date range.";

// A UserError of category "invalid_input" as the root cause.
Error invalid_input(std::string message, std::string diagnostics = {});

// The request's `filter` argument: absent is the empty filter; a value that does not read as a
// filter (null included) is the user's invalid input, with the reader's error as diagnostics.
Result<Filter> filter_argument(const Json& arguments);

// "2026-03-01T07:00:00.5+00:00": UTC with the numeric offset and only the fraction needed.
std::string offset_text(const calendar::Instant& instant);

// The export answer, refusing content longer than `limit_bytes` as soon as it grows past it.
Result<Json> build_export(Engine& engine, const Json& arguments, std::size_t limit_bytes);

// The project rows of a view, summed in steps so that a pass of the caller's over the view's
// events can feed them: the groups come from the view's rows, then each event by its position.
class ProjectSums {
 public:
  ProjectSums(const View& view, std::vector<Json> projects);
  ProjectSums(const ProjectSums&) = delete;
  ProjectSums& operator=(const ProjectSums&) = delete;

  void add(std::size_t position) {
    Group* group = group_of_number_[view_.row_sessions[position]];
    if (group != nullptr) add_to(*group, position);
  }
  // One row per group, the largest usage first.
  analytics::Rows rows() const;

 private:
  struct Group {
    std::size_t sessions = 0;
    Usage usage;                           // of the own events
    std::vector<std::uint32_t> models;     // distinct numbers, of every event
    std::vector<std::uint64_t> sparkline;  // tokens per local day, the last one today
  };

  void add_to(Group& group, std::size_t position);

  const View& view_;
  std::vector<Json> projects_;
  calendar::LocalClock clock_;
  std::int64_t today_;
  std::map<std::string, Group, std::less<>> groups_;
  std::vector<Group*> group_of_number_;  // by session number; null for a session without a row
};

// The events of budget periods as a snapshot last found them, from each period's start on and of
// the budget's project, kept while the view cache's tables keep their generation: the next
// snapshot only leaves out those after its own instant.
struct KeptBudgetEvents {
  std::uint64_t generation = 0;
  std::map<std::string, std::vector<std::size_t>, std::less<>> positions;  // by start and project
};

// One row per project of the view's sessions, largest usage first.
Result<analytics::Rows> project_views(Engine& engine, const View& view);
// One row per stored budget with its use since its period start; stores the alerts that the
// use crosses for the first time in a period.
Result<analytics::Rows> evaluate_budgets(Engine& engine, const View& view);
// The stored budget alerts, newest first, at most 100.
Result<analytics::Rows> list_alerts(Engine& engine);

// The dashboard document of the filter; stores the budget alerts it finds.
Result<Json> snapshot(Engine& engine, const Filter& filter);
// The keys `keys` of that document alone, as `snapshot` answers them, without copying the
// rest: what the tray and the alerts read after each indexing pass.
Result<Json> snapshot(Engine& engine, const Filter& filter,
                      std::span<const std::string_view> keys);
// `snapshot`, written as compact JSON text, the form the front-end receives: the members that
// only the index decides are written once and their text taken again while it holds.
Result<std::string> snapshot_text(Engine& engine, const Filter& filter);
// The session inspector's document of session `id`; `arguments` carry the event search and page.
Result<Json> detail(Engine& engine, std::string_view id, const Filter& filter,
                    const Json& arguments);
// The `compare` request: two date ranges or up to four sessions side by side.
Result<Json> compare(Engine& engine, const Json& arguments);
// The `export` request: {content, filename, mime} of a JSON or CSV export.
Result<Json> export_report(Engine& engine, const Json& arguments);

// `evaluate_budgets`, taking the events of each budget period from `kept` while the view's
// tables are those of `generation`; without a generation nothing is kept.
Result<analytics::Rows> evaluate_budgets(Engine& engine, const View& view,
                                         std::optional<std::uint64_t> generation,
                                         KeptBudgetEvents& kept);

}  // namespace vantle::reports
