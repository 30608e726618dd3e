// The selections and mappings of the reports: which sources, events and rows each one keeps.
#include "core/analytics/analytics.hpp"

#include "core/ingest/sources.hpp"

#include <algorithm>
#include <exception>
#include <limits>

namespace vantle::analytics {
namespace {

// Narrows the inputs of reports by filtering, reversing, joining or paging them. Event selections
// hand back pointers to the events they were given, so those events must outlive the result and
// stay where they are; row selections hand back copies. For sources, the labels keyed by source id
// decide which origins count, and the origins in turn decide which event ids are admitted. The
// remaining functions stand alone and share no state, so they can be called in whatever order a
// report needs.
constexpr std::uint64_t kDefaultPageSize = 500;
// Fixed size of an event page; callers of event_page choose only the offset.
constexpr std::uint64_t kEventPageSize = 200;
constexpr std::int64_t kSampleSeconds = 1'800;

// Enabled only when `enabled` is the JSON value true.
bool enabled(const Json& record) {
  if (!record.is_object()) return false;
  const auto it = record.find("enabled");
  return it != record.end() && it->is_boolean() && it->get<bool>();
}

// True when `base` is a leading part of `path`, whole component by whole component.
bool leads(std::string_view base, std::string_view path) {
  const auto base_parts = sources::path_components(base);
  const auto path_parts = sources::path_components(path);
  // The size test must come first: std::equal reads as many components from path_parts as
  // base_parts has. Comparing components means "/a/b" leads "/a/b/c" but not "/a/bc".
  return base_parts.size() <= path_parts.size() &&
         std::equal(base_parts.begin(), base_parts.end(), path_parts.begin());
}

// Accepts integers from zero up and leaves out untouched otherwise. The unsigned case is tried
// first because values above the signed 64-bit maximum would not survive the signed read below.
// Negative numbers, text and floating-point values such as 2.0 are refused.
bool integer_value(const Json& value, std::uint64_t& out) {
  if (value.is_number_unsigned()) {
    out = value.get<std::uint64_t>();
    return true;
  }
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    out = static_cast<std::uint64_t>(value.get<std::int64_t>());
    return true;
  }
  return false;
}

// Keeps the order of events and stores addresses, so the result borrows from the caller's events.
template <class Keep>
EventRefs select(EventList events, Keep keep) {
  EventRefs kept;
  for (const Event& event : events) {
    if (keep(event)) kept.push_back(&event);
  }
  return kept;
}

}  // namespace

// ---- Sources and origins --------------------------------------------------------------------

IdSet enabled_source_ids(std::span<const Json> sources) {
  IdSet ids;
  for (const Json& record : sources) {
    const std::string* id = model::string_at(record, "id");
    if (id != nullptr && enabled(record)) ids.insert(*id);
  }
  return ids;
}

// When two enabled records share an id, the later label wins. An enabled source without a text
// label gets no entry, which makes admit_origins drop its origins just as it does for a disabled
// source.
std::unordered_map<std::string, std::string, TextHash, std::equal_to<>> source_labels(
    std::span<const Json> sources) {
  std::unordered_map<std::string, std::string, TextHash, std::equal_to<>> labels;
  for (const Json& record : sources) {
    const std::string* id = model::string_at(record, "id");
    const std::string* label = model::string_at(record, "label");
    if (id != nullptr && label != nullptr && enabled(record)) labels.insert_or_assign(*id, *label);
  }
  return labels;
}

// Picks the enabled source with the longest path that leads source_path, or null when none does.
// For "/logs/app/x.jsonl", "/logs/app" (9 characters) beats "/logs" (5). The pointer refers into
// sources and is valid only as long as they are.
const Json* owning_source(std::span<const Json> sources, std::string_view source_path) {
  const Json* owner = nullptr;
  std::size_t owner_length = 0;
  for (const Json& record : sources) {
    const std::string* path = model::string_at(record, "path");
    if (path == nullptr || !enabled(record) || !leads(*path, source_path)) continue;
    // With >= the later of two equally long paths wins.
    if (owner == nullptr || path->size() >= owner_length) {
      owner = &record;
      owner_length = path->size();
    }
  }
  return owner;
}

// One row that does not parse fails the whole map, and the error names that row's id. For a
// repeated id the later row replaces the earlier one.
Result<std::unordered_map<std::string, Json, TextHash, std::equal_to<>>> annotation_map(
    std::span<const AnnotationRow> rows) {
  std::unordered_map<std::string, Json, TextHash, std::equal_to<>> annotations;
  for (const AnnotationRow& row : rows) {
    try {
      annotations.insert_or_assign(row.id, Json::parse(row.data));
    } catch (const std::exception& error) {
      return Error::json(error.what()).context("annotation " + row.id);
    }
  }
  return annotations;
}

// The profile is compared with the source's label, not with its id. A missing or empty profile
// admits the events of all labelled sources.
Admission admit_origins(std::span<const OriginRow> origins,
                        const std::unordered_map<std::string, std::string, TextHash,
                                                 std::equal_to<>>& labels,
                        const std::optional<std::string>& profile) {
  Admission admission;
  const bool any_profile = !profile || profile->empty();
  for (const OriginRow& origin : origins) {
    const auto label = labels.find(std::string_view(origin.source_id));
    if (label == labels.end()) continue;
    // Recorded before the profile test, so a session shows all its source labels even when the
    // chosen profile admits only some of its events.
    admission.labels[origin.session_id].insert(label->second);
    if (any_profile || label->second == *profile) admission.event_ids.insert(origin.event_id);
  }
  return admission;
}

// The set supplies sorted, distinct labels, so the text does not depend on the order in which
// origins were read.
std::string joined_labels(const std::set<std::string>& labels) {
  std::string joined;
  for (const std::string& label : labels) {
    if (!joined.empty()) joined += " \u00b7 ";
    joined += label;
  }
  return joined;
}

// ---- Events of a view -----------------------------------------------------------------------

EventRefs events_in_range(EventList events, const Range& range, const IdSet& admitted,
                          const Filter& filter) {
  return select(events, [&](const Event& event) {
    return view_event(event, range, admitted, filter);
  });
}

// One entry per event, repeats included, so position i belongs to event i.
std::vector<std::string> event_models(EventList events) {
  std::vector<std::string> models;
  models.reserve(events.size());
  for (const Event& event : events) models.push_back(event.model);
  return models;
}

// The session's own warnings come first, then the event lists in the order given, without removing
// repeats. The pointers in event_warnings must not be null.
std::vector<std::string> session_warnings(
    const SessionMeta& session, std::span<const std::vector<std::string>* const> event_warnings) {
  std::vector<std::string> warnings = session.warnings;
  for (const std::vector<std::string>* each : event_warnings) {
    warnings.insert(warnings.end(), each->begin(), each->end());
  }
  return warnings;
}

IdSet row_ids(const Rows& rows) {
  IdSet ids;
  for (const Json& row : rows) {
    if (const std::string* id = model::string_at(row, "id")) ids.insert(*id);
  }
  return ids;
}

void keep_listed_events(EventRefs& events, const IdSet& listed) {
  std::erase_if(events, [&listed](const Event* event) {
    return listed.find(std::string_view(event->session_id)) == listed.end();
  });
}

EventRefs own_events(EventList events) { return select(events, own_event); }

// ---- Snapshot -------------------------------------------------------------------------------

std::pair<std::size_t, std::size_t> page_span(std::size_t count,
                                              std::optional<std::uint64_t> offset,
                                              std::optional<std::uint64_t> limit) {
  // The result is a half-open span of positions. A limit of 0 becomes 1 and one above 500 becomes
  // 500. With count 1200, offset 1000 and limit 900, size is 500 and the span is 1000 to 1200.
  const std::uint64_t skip = offset.value_or(0);
  const std::uint64_t size = std::clamp<std::uint64_t>(limit.value_or(kDefaultPageSize), 1,
                                                       kDefaultPageSize);
  // Leaving here for an offset past the end gives an empty span and also keeps a huge offset from
  // overflowing the addition below.
  if (skip >= count) return {count, count};
  const std::uint64_t end = std::min<std::uint64_t>(count, skip + size);
  return {static_cast<std::size_t>(skip), static_cast<std::size_t>(end)};
}

Rows page_rows(Rows rows, std::optional<std::uint64_t> offset,
               std::optional<std::uint64_t> limit) {
  const auto [begin, end] = page_span(rows.size(), offset, limit);
  // The tail is cut before the head, because erasing the head first would shift the rows and make
  // end point at the wrong one.
  rows.resize(end);
  rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(begin));
  return rows;
}

// Keeps events from the last 1800 seconds, the earliest instant included. There is no upper bound,
// so events later than now are kept too; those whose timestamp does not parse are dropped.
EventRefs budget_samples(EventList events, const Instant& now) {
  // If the subtraction has no result, the smallest second stands in and no parsed event is too
  // old.
  const Instant earliest = now.plus_seconds(-kSampleSeconds)
                               .value_or(Instant{std::numeric_limits<std::int64_t>::min()});
  return select(events, [&](const Event& event) {
    const auto instant = calendar::parse_time(event.timestamp);
    return instant && *instant >= earliest;
  });
}

// ---- Detail ---------------------------------------------------------------------------------

EventRefs session_events(EventList events, std::string_view session_id) {
  return select(events, [&](const Event& event) {
    return own_event(event) && event.session_id == session_id;
  });
}

// Empty when no event carries a duration, which callers can tell apart from a measured sum of
// zero.
std::optional<std::uint64_t> request_duration_ms(EventList events) {
  std::optional<std::uint64_t> sum;
  for (const Event& event : events) {
    if (!event.duration_ms) continue;
    sum = model::add_counts(sum.value_or(0), *event.duration_ms);
  }
  return sum;
}

Rows relationships(const Rows& rows, std::string_view session_id,
                   const std::optional<std::string>& parent_id) {
  Rows related;
  for (const Json& row : rows) {
    if (related_row(row, session_id, parent_id)) related.push_back(row);
  }
  return related;
}

EventRefs matching_events(EventList events, std::string_view search) {
  EventRefs matches;
  // Walks backwards so the matches come out in reverse order of events. The index is unsigned, so
  // the loop counts from size down to 1 and reads i - 1 instead of testing for a value below zero.
  for (std::size_t i = events.size(); i > 0; --i) {
    const Event& event = events[i - 1];
    if (event_matches(event, search)) matches.push_back(&event);
  }
  return matches;
}

// A value that is not a non-negative integer means offset 0, the first page.
std::uint64_t event_offset(const Json& value) {
  std::uint64_t offset = 0;
  return integer_value(value, offset) ? offset : 0;
}

EventRefs event_page(EventList matches, std::uint64_t offset) {
  EventRefs page;
  // The counter stays 64 bits wide until it has been checked against the size, so an offset beyond
  // the matches gives an empty page and the cast loses nothing.
  for (std::uint64_t i = offset; i < matches.size() && page.size() < kEventPageSize; ++i) {
    page.push_back(&matches[static_cast<std::size_t>(i)]);
  }
  return page;
}

// ---- Compare --------------------------------------------------------------------------------

Json bucket_keys(const Rows& rows) {
  // Each row yields one entry, null when it has no key, so positions in the result match positions
  // in rows.
  Json keys = Json::array();
  for (const Json& row : rows) {
    const auto key = row.is_object() ? row.find("key") : row.end();
    keys.push_back(row.is_object() && key != row.end() ? *key : Json(nullptr));
  }
  return keys;
}

EventRefs item_events(EventList events, const Json& id) {
  return select(events, [&](const Event& event) { return item_event(event, id); });
}

// ---- Export ---------------------------------------------------------------------------------

Rows exported_rows(const Rows& rows, const Json& session_ids) {
  // Anything but an array, null included, means no restriction, while an empty array exports
  // nothing.
  if (!session_ids.is_array()) return rows;
  Rows exported;
  for (const Json& row : rows) {
    if (!row.is_object()) continue;
    const auto id = row.find("id");
    if (id == row.end()) continue;
    // Ids are compared as JSON values, so the number 7 does not match the text "7". The result
    // follows the order of rows, not that of session_ids.
    if (std::find(session_ids.begin(), session_ids.end(), *id) != session_ids.end()) {
      exported.push_back(row);
    }
  }
  return exported;
}

EventRefs exported_events(EventList events, const IdSet& exported_ids) {
  return select(events,
                [&](const Event& event) { return exported_event(event, exported_ids); });
}

Rows pricing_history(std::span<const Json> config_records) {
  Rows history;
  for (const Json& record : config_records) {
    // A record counts as pricing when both fields are present; their values are not checked.
    if (record.is_object() && record.contains("model") && record.contains("version")) {
      history.push_back(record);
    }
  }
  return history;
}

// ---- Project rows ---------------------------------------------------------------------------

EventRefs project_events(EventList events, const Rows& session_rows) {
  // Collected once, so each event costs one lookup. Events of all scopes pass if their session is
  // listed.
  const IdSet ids = row_ids(session_rows);
  return select(events, [&](const Event& event) {
    return ids.find(std::string_view(event.session_id)) != ids.end();
  });
}

}  // namespace vantle::analytics
