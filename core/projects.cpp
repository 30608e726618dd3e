// Project views: the sessions of a view grouped by project, with the project's own settings.
#include "core/engine.hpp"
#include "core/view_cache.hpp"

#include <algorithm>
#include <map>
#include <string_view>
#include <unordered_map>

namespace vantle {
namespace {

constexpr std::size_t kSparklineDays = 30;
constexpr const char* kDefaultColor = "#d2a56d";

using model::member;
using views::text_at;

bool lists_alias(const Json& record, std::string_view path) {
  if (!record.is_object()) return false;
  const auto aliases = record.find("aliases");
  if (aliases == record.end() || !aliases->is_array()) return false;
  for (const Json& alias : *aliases) {
    if (alias.is_string() && alias.get_ref<const std::string&>() == path) return true;
  }
  return false;
}

// The group a session row belongs to: the path of the first project record that is its project
// or lists it as an alias, else the row's own project path.
std::string group_key(const Json& row, const std::vector<Json>& projects) {
  const std::string* stored = text_at(row, "project_path");
  const std::string project_path = stored ? *stored : std::string();
  for (const Json& record : projects) {
    const std::string* path = text_at(record, "path");
    if ((path != nullptr && *path == project_path) || lists_alias(record, project_path)) {
      return path != nullptr ? *path : project_path;
    }
  }
  return project_path;
}

const Json* record_of(const std::string& key, const std::vector<Json>& projects) {
  for (const Json& record : projects) {
    const std::string* path = text_at(record, "path");
    if (path != nullptr && *path == key) return &record;
  }
  return nullptr;
}

// What a project row sums over the events of its sessions.
struct Group {
  std::size_t sessions = 0;
  Usage usage;                          // of the own events
  std::vector<std::string_view> models;  // distinct, of every event
  // Tokens per local day over the 30 days that end with the local date of `as_of`.
  std::vector<std::uint64_t> sparkline = std::vector<std::uint64_t>(kSparklineDays, 0);

  void add(const Event& event, std::int64_t days_ago) {
    if (analytics::own_event(event)) usage.add(event.usage);
    if (models.empty() || models.back() != event.model) {
      if (std::find(models.begin(), models.end(), event.model) == models.end()) {
        models.push_back(event.model);
      }
    }
    if (days_ago < 0 || days_ago >= static_cast<std::int64_t>(kSparklineDays)) return;
    std::uint64_t& bucket = sparkline[kSparklineDays - 1 - static_cast<std::size_t>(days_ago)];
    bucket = model::add_counts(bucket, event.usage.total);
  }
};

std::vector<std::string> sorted_models(const Group& group) {
  return analytics::sorted_unique(std::vector<std::string>(group.models.begin(), group.models.end()));
}

Json project_row(const std::string& key, const Json* record, const Group& group) {
  const std::string* name = record ? text_at(*record, "name") : nullptr;
  const std::string* color = record ? text_at(*record, "color") : nullptr;
  const std::string* notes = record ? text_at(*record, "notes") : nullptr;
  const Json* favorite = record ? member(*record, "favorite") : nullptr;
  const bool favored = favorite && favorite->is_boolean() && favorite->get<bool>();
  // Without a record an empty list; with one, its aliases as stored (null when it has none).
  const Json* stored_aliases = record ? member(*record, "aliases") : nullptr;
  Json aliases = record ? (stored_aliases ? *stored_aliases : Json(nullptr)) : Json::array();

  Json row = Json::object();
  row["path"] = key;
  row["name"] = name && !name->empty() ? *name : analytics::display_path(key);
  row["color"] = color ? *color : std::string(kDefaultColor);
  row["notes"] = notes ? *notes : std::string();
  row["favorite"] = favored;
  row["aliases"] = std::move(aliases);
  row["usage"] = to_value(group.usage);
  row["sessions"] = group.sessions;
  row["models"] = sorted_models(group);
  row["sparkline"] = group.sparkline;
  return row;
}

}  // namespace

Result<analytics::Rows> Engine::project_views(const View& view) {
  Result<std::vector<Json>> projects = list(Table::projects);
  if (!projects) return std::move(projects).error();

  std::map<std::string, Group, std::less<>> groups;
  std::unordered_map<std::string_view, Group*> group_of_session;
  for (const Json& row : view.rows) {
    Group& group = groups[group_key(row, *projects)];
    ++group.sessions;
    if (const std::string* id = text_at(row, "id")) group_of_session.emplace(*id, &group);
  }
  // The group of each session of the events, by number; null when the session has no row.
  std::vector<Group*> group_of_number;
  group_of_number.reserve(view.row_session_ids.size());
  for (const std::string_view id : view.row_session_ids) {
    const auto found = group_of_session.find(id);
    group_of_number.push_back(found == group_of_session.end() ? nullptr : found->second);
  }
  // One pass over the events, each to the group of its session, in event order.
  calendar::LocalClock clock(view.zone);
  const std::int64_t today = clock.local_day(view.range.as_of);
  for (std::size_t i = 0; i < view.row_events.size(); ++i) {
    Group* group = group_of_number[view.row_sessions[i]];
    if (group == nullptr) continue;
    group->add(*view.row_events[i], today - clock.local_day(view.row_instants[i]));
  }

  analytics::Rows rows;
  for (const auto& [key, group] : groups) {
    rows.push_back(project_row(key, record_of(key, *projects), group));
  }
  analytics::sort_projects(rows);
  return rows;
}

}  // namespace vantle
