// Project views: the sessions of a view grouped by project, with the project's own settings.
#include "core/engine.hpp"
#include "core/view_cache.hpp"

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

// Tokens per local day over the 30 days that end with the local date of `as_of`.
Json sparkline(const analytics::EventRefs& events, const View& view) {
  std::vector<std::uint64_t> buckets(kSparklineDays, 0);
  calendar::LocalClock clock(view.zone);
  const std::int64_t today = clock.local_day(view.range.as_of);
  for (const Event* event : events) {
    const auto time = calendar::parse_time(event->timestamp);
    if (!time) continue;
    const std::int64_t days = today - clock.local_day(*time);
    if (days < 0 || days >= static_cast<std::int64_t>(kSparklineDays)) continue;
    std::uint64_t& bucket = buckets[kSparklineDays - 1 - static_cast<std::size_t>(days)];
    bucket = model::add_counts(bucket, event->usage.total);
  }
  return Json(buckets);
}

Json project_row(const std::string& key, const Json* record, const analytics::Rows& rows,
                 const analytics::EventRefs& events, const View& view) {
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
  row["usage"] = to_value(analytics::total(events));
  row["sessions"] = rows.size();
  row["models"] = analytics::sorted_unique(analytics::event_models(events));
  row["sparkline"] = sparkline(events, view);
  return row;
}

}  // namespace

Result<analytics::Rows> Engine::project_views(const View& view) {
  Result<std::vector<Json>> projects = list(Table::projects);
  if (!projects) return std::move(projects).error();

  struct Group {
    analytics::Rows rows;
    analytics::EventRefs events;
  };
  std::map<std::string, Group, std::less<>> groups;
  std::unordered_map<std::string_view, analytics::EventRefs*> events_of_session;
  for (const Json& row : view.rows) {
    Group& group = groups[group_key(row, *projects)];
    group.rows.push_back(row);
    if (const std::string* id = text_at(row, "id")) events_of_session.emplace(*id, &group.events);
  }
  // One pass over the events, each to the group of its session, in event order.
  for (const Event* event : view.row_events) {
    const auto found = events_of_session.find(event->session_id);
    if (found != events_of_session.end()) found->second->push_back(event);
  }

  analytics::Rows rows;
  for (const auto& [key, group] : groups) {
    rows.push_back(project_row(key, record_of(key, *projects), group.rows, group.events, view));
  }
  analytics::sort_projects(rows);
  return rows;
}

}  // namespace vantle
