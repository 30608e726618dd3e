// Project views: the sessions of a view grouped by project, with the project's own settings.
#include "core/store/engine.hpp"
#include "core/views/view.hpp"
#include "core/reports/reports.hpp"
#include "core/views/view_cache.hpp"

#include <algorithm>
#include <map>
#include <string_view>
#include <unordered_map>

namespace vantle {
namespace {

// Groups the listed sessions of a view by project and sums their events into one row per project.
// The `ProjectSums` constructor must see all sessions first: it creates the groups and maps each
// session number to its group. `add` then takes events by position, and `rows` joins the sums with
// the stored project records. A stored project without a listed session gets no row.
constexpr std::size_t kSparklineDays = 30;
constexpr const char* kDefaultColor = "#d2a56d";

using model::member;
using model::string_at;

bool lists_alias(const Json& record, std::string_view path) {
  if (!record.is_object()) return false;
  const auto aliases = record.find("aliases");
  if (aliases == record.end() || !aliases->is_array()) return false;
  for (const Json& alias : *aliases) {
    if (alias.is_string() && alias.get_ref<const std::string&>() == path) return true;
  }
  return false;
}

// The group a session belongs to: the path of the first project record that is its project or
// lists it as an alias, else the session's own project path.
std::string group_key(std::string_view project_path, const std::vector<Json>& projects) {
  // The order of the records decides: an earlier alias wins over a later record with that very
  // path. With a record "/a" that lists "/b", a session in "/b" is grouped under "/a". A matching
  // record without a path ends the search with the session's own path.
  for (const Json& record : projects) {
    const std::string* path = string_at(record, "path");
    if ((path != nullptr && *path == project_path) || lists_alias(record, project_path)) {
      return path != nullptr ? *path : std::string(project_path);
    }
  }
  return std::string(project_path);
}

// The pointer refers into `projects`; null means that no record has this path and the row takes
// its defaults.
const Json* record_of(const std::string& key, const std::vector<Json>& projects) {
  for (const Json& record : projects) {
    const std::string* path = string_at(record, "path");
    if (path != nullptr && *path == key) return &record;
  }
  return nullptr;
}

template <class Group>
Json project_row(const std::string& key, const Json* record, const Group& group,
                 std::vector<std::string> models) {
  const std::string* name = record ? string_at(*record, "name") : nullptr;
  const std::string* color = record ? string_at(*record, "color") : nullptr;
  const std::string* notes = record ? string_at(*record, "notes") : nullptr;
  const Json* favorite = record ? member(*record, "favorite") : nullptr;
  const bool favored = favorite && favorite->is_boolean() && favorite->get<bool>();
  // Without a record an empty list; with one, its aliases as stored (null when it has none).
  const Json* stored_aliases = record ? member(*record, "aliases") : nullptr;
  Json aliases = record ? (stored_aliases ? *stored_aliases : Json(nullptr)) : Json::array();

  Json row = Json::object();
  row["path"] = key;
  // An empty stored name counts as none and gives way to the display form of the path.
  row["name"] = name && !name->empty() ? *name : analytics::display_path(key);
  row["color"] = color ? *color : std::string(kDefaultColor);
  row["notes"] = notes ? *notes : std::string();
  row["favorite"] = favored;
  row["aliases"] = std::move(aliases);
  row["usage"] = to_value(group.usage);
  row["sessions"] = group.sessions;
  row["models"] = std::move(models);
  row["sparkline"] = group.sparkline;
  return row;
}

}  // namespace

namespace reports {

ProjectSums::ProjectSums(const View& view, std::vector<Json> projects)
    : view_(view), projects_(std::move(projects)), clock_(view.zone) {
  today_ = clock_.local_day(view.range.as_of);
  // Groups are held by pointer here and in `group_of_number_`, which works because a std::map does
  // not move its elements when others are inserted.
  std::unordered_map<std::string_view, Group*> group_of_session;
  for (const ListedSession& session : view.listed) {
    Group& group = groups_[group_key(session.project_path, projects_)];
    // Gives each group its 30 buckets with its first session; `add_to` indexes them without
    // checking the size.
    if (group.sparkline.empty()) group.sparkline.assign(kSparklineDays, 0);
    ++group.sessions;
    group_of_session.emplace(session.id, &group);
  }
  group_of_number_.reserve(view.row_session_ids.size());
  for (const std::string_view id : view.row_session_ids) {
    const auto found = group_of_session.find(id);
    group_of_number_.push_back(found == group_of_session.end() ? nullptr : found->second);
  }
}

void ProjectSums::add_to(Group& group, std::size_t position) {
  const views::EventFacts& event = view_.row_fact(position);
  // Only own events count towards the usage, while the models and the sparkline below take the
  // others too.
  if (event.own) event.usage.add_to(group.usage);
  // Comparing with the last model first spares the search for runs of one model; the list keeps
  // the order of first appearance.
  if (group.models.empty() || group.models.back() != event.model) {
    if (std::find(group.models.begin(), group.models.end(), event.model) == group.models.end()) {
      group.models.push_back(event.model);
    }
  }
  // Both days come from the same local clock, so this counts calendar days and not spans of 24
  // hours.
  const std::int64_t days_ago = today_ - clock_.local_day(view_.row_instant(position));
  if (days_ago < 0 || days_ago >= static_cast<std::int64_t>(kSparklineDays)) return;
  // Today goes to index 29 and 29 days ago to index 0; day 30 and days after today have already
  // returned.
  std::uint64_t& bucket = group.sparkline[kSparklineDays - 1 - static_cast<std::size_t>(days_ago)];
  bucket = model::add_counts(bucket, event.usage.total());
}

analytics::Rows ProjectSums::rows() const {
  analytics::Rows rows;
  for (const auto& [key, group] : groups_) {
    rows.push_back(project_row(key, record_of(key, projects_), group,
                               view_.facts->model_names(group.models)));
  }
  analytics::sort_projects(rows);
  return rows;
}

}  // namespace reports

Result<analytics::Rows> reports::project_views(Engine& engine, const View& view) {
  Result<std::vector<Json>> projects = engine.list(Table::projects);
  if (!projects) return std::move(projects).error();
  // `sums` keeps a reference to `view`, which must outlive it.
  reports::ProjectSums sums(view, std::move(projects).value());
  for (std::size_t i = 0; i < view.row_positions.size(); ++i) sums.add(i);
  return sums.rows();
}

}  // namespace vantle
