// The session view: which sessions a filter lists, one row each, in the filter's order.
#include "core/base/calendar.hpp"
#include "core/store/engine.hpp"
#include "core/views/view.hpp"
#include "core/base/settings.hpp"
#include "core/base/unicode_text.hpp"
#include "core/views/view_cache.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <numeric>

namespace vantle {
namespace {

using calendar::Instant;
using model::string_at;

// Ten minutes, used when the setting is missing or is not an integer.
constexpr std::int64_t kDefaultInactivitySeconds = 600;
using calendar::kSecondsPerDay;
using model::kDefaultRetentionDays;
// Twenty buckets of 180 seconds make a sparkline cover 3600 seconds.
constexpr std::size_t kSparklineBuckets = 20;
constexpr std::int64_t kSparklineBucketSeconds = 180;

// The own events of one session in the view, as positions in the shared rows and their facts.
struct SessionSlice {
  std::vector<views::FactPosition> positions;  // every one's time reads
  Usage usage;  // of the events, in their order
};
// The own events of the view by session, each session numbered in the order of its first event.
struct SessionEvents {
  std::vector<SessionSlice> slices;  // by number
  // By the session's number in the fact table: its number here, or `kNone`.
  std::vector<std::uint32_t> by_fact_session;
  // Also marks a session not met yet while `group_by_session` hands out the numbers.
  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

  // Turns a session's number in the whole fact table into its number in this view. Empty when
  // there is no fact number, when it lies beyond the list, or when the session has no events in
  // the view.
  std::optional<std::uint32_t> number_of_fact(std::optional<std::uint32_t> fact_session) const {
    if (!fact_session || *fact_session >= by_fact_session.size()) return std::nullopt;
    const std::uint32_t number = by_fact_session[*fact_session];
    return number == kNone ? std::nullopt : std::optional<std::uint32_t>(number);
  }
};

// The settings the view reads, with their fallbacks.
struct ViewSettings {
  std::string timezone = "UTC";
  std::int64_t inactivity_seconds = kDefaultInactivitySeconds;
  std::int64_t retention_seconds = kDefaultRetentionDays * kSecondsPerDay;
};

// A JSON integer as a signed 64-bit number, saturated.
std::optional<std::int64_t> integer_setting(const Json& settings, std::string_view key) {
  const auto it = settings.find(key);
  if (it == settings.end()) return std::nullopt;
  // Asked before the signed case, because `is_number_integer` is true for unsigned numbers too and
  // a value above the signed maximum must be capped, not wrapped to a negative one.
  if (it->is_number_unsigned()) {
    const auto value = it->get<std::uint64_t>();
    return static_cast<std::int64_t>(
        std::min<std::uint64_t>(value, std::numeric_limits<std::int64_t>::max()));
  }
  // Fractions, texts and other kinds count as missing, so the caller keeps its fallback.
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return std::nullopt;
}

// The factor must be positive. Dividing the limit instead of multiplying the value finds an
// overflow before it happens: with factor 60 the largest value multiplied is 153722867280912930,
// and one more gives the maximum.
std::int64_t saturating_product(std::int64_t value, std::int64_t factor) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  if (value > kMax / factor) return kMax;
  if (value < kMin / factor) return kMin;
  return value * factor;
}

ViewSettings read_view_settings(const Json& settings) {
  ViewSettings read;
  if (auto zone = settings.find("timezone"); zone != settings.end() && zone->is_string()) {
    read.timezone = zone->get<std::string>();
  }
  // Each setting is read on its own, so one that does not read leaves the others as stored.
  if (auto minutes = integer_setting(settings, "inactivity_minutes")) {
    read.inactivity_seconds = saturating_product(*minutes, 60);
  }
  if (auto days = integer_setting(settings, "retention_days")) {
    read.retention_seconds = saturating_product(*days, kSecondsPerDay);
  }
  return read;
}

// The reporting zone; a stored zone that no longer resolves is read as UTC.
Result<calendar::Zone> reporting_zone(const std::string& name) {
  Result<calendar::Zone> zone = calendar::zone(name);
  if (zone) return zone;
  // Only a failure to resolve UTC itself reaches the caller as an error.
  return calendar::zone("UTC");
}

// What a view's filter resolves to under the stored settings: the settings the view reads, the
// reporting zone and the period.
struct ResolvedPeriod {
  ViewSettings settings;
  calendar::Zone zone;
  calendar::Range range;
};

// The calendar's errors are already the user's invalid input.
Result<ResolvedPeriod> resolve_period(const Json& stored_settings, const Filter& filter,
                                      const Instant& now) {
  // The zone comes from the settings and the range needs the zone, hence the order. The settings
  // are moved into the result last, after their timezone has been used.
  ViewSettings settings = read_view_settings(stored_settings);
  Result<calendar::Zone> zone = reporting_zone(settings.timezone);
  if (!zone) return std::move(zone).error();
  Result<calendar::Range> range = calendar::resolve(filter, *zone, now);
  if (!range) return std::move(range).error();
  return ResolvedPeriod{std::move(settings), std::move(zone).value(), std::move(range).value()};
}

bool present(const std::optional<std::string>& criterion) {
  // An empty text counts as no criterion, so it leaves no session out.
  return criterion && !criterion->empty();
}

bool holds_text(const Json& list, std::string_view text) {
  // Stored tags and aliases may have any JSON shape: something other than an array holds no text,
  // and items that are not strings are passed over. The comparison is exact, case included.
  if (!list.is_array()) return false;
  return std::any_of(list.begin(), list.end(), [&](const Json& item) {
    return item.is_string() && item.get_ref<const std::string&>() == text;
  });
}

// The first `count` characters of a UTF-8 text (fewer when it is shorter).
std::string first_characters(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t taken = 0; end < text.size() && taken < count; ++taken) {
    // Takes a lead byte and then its continuation bytes (10xxxxxx), so that no character is cut in
    // two. For "é1" and a count of 1, the bytes C3 A9 are taken and 31 is left.
    ++end;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  }
  return std::string(text.substr(0, end));
}

bool within(const Instant& instant, const calendar::Range& range) {
  // The start belongs to the range and the end does not, so an instant on the border of two
  // adjoining ranges falls in just one. A missing bound is open.
  return (!range.from || instant >= *range.from) && (!range.to || instant < *range.to);
}

// Everything one call of the view works with.
struct ViewInputs {
  // Apart from the grouped events these are references, so the filter, the resolved period and the
  // cache's data must stay in place for as long as a builder uses them.
  const Filter& filter;
  const calendar::Range& range;
  const ViewSettings& settings;
  const views::Derived& shared;
  const views::LabelSets& origin_labels;
  const views::AnnotationMap& annotations;
  const std::vector<Json>& sources;
  const std::vector<Json>& projects;
  SessionEvents period_events;
};

// What the filter and the orders read of one session's row.
struct RowHead {
  // Keeps references to both arguments; neither may be a temporary.
  RowHead(const SessionMeta& session, const Json& notes) : record(session), annotation(notes) {}

  const SessionMeta& record;
  const Json& annotation;
  std::set<std::string> labels;  // read only when the filter names a profile or a search
  std::string project_path;  // of the session's project record, else its own
  std::string project_name;
  std::string name;
  std::string state;
  bool pinned = false;
  Json tags;
  Usage usage;
};

// Makes a row in two stages. `head` gathers what filtering and sorting need, `passes` tests it,
// and `row` works out the rest, such as descendants, sparkline and warnings, only for the heads
// that are to be shown.
class RowBuilder {
 public:
  explicit RowBuilder(ViewInputs& in) : in_(in) {}

  // What the filter and the orders read of a candidate session's row; null when the session
  // has no events in the view and the filter's model, or its period, leaves it out.
  // `last_at` is the record's last activity as it reads, `number` the session's number among
  // the view's sessions when it has events in the view.
  std::optional<RowHead> head(const SessionMeta& record, const std::optional<Instant>& last_at,
                              std::optional<std::uint32_t> number) const;
  bool passes(const RowHead& head) const;
  // The whole row.
  Json row(const RowHead& head) const;

 private:
  // Finds a slice by session id, through the id's number in the fact table. A session without
  // events in the view gets the shared empty slice, so callers need no test for it.
  const SessionSlice& period_events(std::string_view session_id) const {
    static const SessionSlice kNone;
    const std::optional<std::uint32_t> number =
        in_.period_events.number_of_fact(in_.shared.facts->sessions.find(session_id));
    return number ? in_.period_events.slices[*number] : kNone;
  }
  std::set<std::string> label_set(std::string_view session_id) const;
  std::string source_label(const SessionMeta& record, const std::set<std::string>& labels) const;
  const Json* project_record(const std::string& project_path) const;
  std::string state(const SessionMeta& record, const std::optional<Instant>& last_at) const;

  std::vector<std::string> descendants(const std::string& id) const;
  Json sparkline(const SessionMeta& record, const SessionSlice& slice) const;
  std::vector<std::string> models(const SessionSlice& slice) const;

  ViewInputs& in_;
};

std::set<std::string> RowBuilder::label_set(std::string_view session_id) const {
  std::set<std::string> labels;
  // The set starts as a copy of the labels from the origins and gains those from the files; a
  // label in both appears once.
  if (const auto* found = in_.origin_labels.find(session_id)) labels = *found;
  if (const auto* found = in_.shared.file_labels.find(session_id)) {
    labels.insert(found->begin(), found->end());
  }
  return labels;
}

std::string RowBuilder::source_label(const SessionMeta& record,
                                     const std::set<std::string>& labels) const {
  // The first of these that applies: the profile filtered by, if the session has it; all its
  // labels joined; the label of the source that owns its path; a fixed text.
  if (in_.filter.profile && labels.count(*in_.filter.profile)) return *in_.filter.profile;
  if (!labels.empty()) return analytics::joined_labels(labels);
  const Json* owner = analytics::owning_source(in_.sources, record.source_path);
  const std::string* label = owner ? string_at(*owner, "label") : nullptr;
  return label ? *label : std::string("Imported");
}

const Json* RowBuilder::project_record(const std::string& project_path) const {
  // Path and aliases of one project are tried before the next project, so an earlier project's
  // alias wins over a later project's own path. Null means no project claims the path.
  for (const Json& project : in_.projects) {
    const std::string* path = string_at(project, "path");
    if (path != nullptr && *path == project_path) return &project;
    if (project.is_object()) {
      const auto aliases = project.find("aliases");
      if (aliases != project.end() && holds_text(*aliases, project_path)) return &project;
    }
  }
  return nullptr;
}

std::string RowBuilder::state(const SessionMeta& record,
                              const std::optional<Instant>& last_at) const {
  // Completion outranks the clock: a completed session is not shown as active however recent its
  // last activity.
  if (record.completed) return "completed";
  return std::string(session_state(last_at, in_.range.as_of, in_.settings.inactivity_seconds));
}

bool RowBuilder::passes(const RowHead& head) const {
  const Filter& filter = in_.filter;
  const SessionMeta& record = head.record;
  // The criteria are joined by "and": the first that fails leaves the session out. Unset ones and
  // empty texts are passed over.
  if (present(filter.provider) && *filter.provider != record.provider) return false;
  if (present(filter.profile) && !head.labels.count(*filter.profile)) return false;
  // Either path will do, the one of the project record or the session's own, so a session filed
  // under an alias is found by both.
  if (present(filter.project) && *filter.project != head.project_path &&
      *filter.project != record.project_path) {
    return false;
  }
  if (present(filter.state) && *filter.state != head.state) return false;
  if (present(filter.tag) && !holds_text(head.tags, *filter.tag)) return false;
  if (filter.pinned && *filter.pinned != head.pinned) return false;
  // The limits on tokens and cost are inclusive: a session with exactly `min_tokens` or
  // `max_tokens` stays.
  if (filter.min_tokens && head.usage.total < *filter.min_tokens) return false;
  if (filter.max_tokens && head.usage.total > *filter.max_tokens) return false;
  if (filter.min_cost && head.usage.cost < *filter.min_cost) return false;
  if (filter.max_cost && head.usage.cost > *filter.max_cost) return false;
  if (present(filter.search)) {
    const auto notes = head.annotation.find("notes");
    // The fields are joined by spaces into one text, so a search can also match across the border
    // between two neighbouring fields. `head` has read the labels, since a search is set. Both
    // sides are put in lower case before they are compared.
    const std::string searched =
        record.id + ' ' + head.name + ' ' + record.project_path + ' ' + head.project_name + ' ' +
        source_label(record, head.labels) + ' ' + record.provider + ' ' +
        model::compact_text(notes != head.annotation.end() ? *notes : Json(nullptr)) + ' ' +
        model::compact_text(head.tags);
    if (analytics::lower_case(searched).find(analytics::lower_case(*filter.search)) ==
        std::string::npos) {
      return false;
    }
  }
  return true;
}

// Depth first through the children; each descendant once, never the session itself.
std::vector<std::string> RowBuilder::descendants(const std::string& id) const {
  std::vector<std::string> found;
  // Seeded with the session itself, so a cycle that leads back to it neither lists it nor runs
  // forever. The views point into `id` and the children map; views into `found` could dangle when
  // that vector grows.
  std::unordered_set<std::string_view> seen{id};
  std::vector<std::string_view> stack{id};
  while (!stack.empty()) {
    const std::string_view parent = stack.back();
    stack.pop_back();
    const auto children = in_.shared.children.find(parent);
    if (children == in_.shared.children.end()) continue;
    // Pushed last to first, so that the first child is taken off the stack next. For children A
    // and B, `found` gets B, then A, and then the descendants of A before those of B.
    for (auto child = children->second.rbegin(); child != children->second.rend(); ++child) {
      if (!seen.insert(*child).second) continue;
      found.push_back(*child);
      stack.push_back(*child);
    }
  }
  return found;
}

Json RowBuilder::sparkline(const SessionMeta& record, const SessionSlice& slice) const {
  std::vector<std::uint64_t> buckets(kSparklineBuckets, 0);
  // The last bucket ends at the session's last activity, or at the view's own time when that does
  // not read. `clock_horizon` relies on this fallback.
  const Instant end = calendar::parse_time(record.last_at).value_or(in_.range.as_of);
  constexpr auto kSpan = static_cast<std::int64_t>(kSparklineBuckets) * kSparklineBucketSeconds;
  const views::FactTable& facts = *in_.shared.facts;
  for (const std::size_t position : slice.positions) {
    const std::int64_t d = calendar::whole_seconds_between(*facts.instants[position], end);
    // Events after the end, or an hour and more before it, are left out. The buckets run from old
    // to new: 0 to 179 seconds before the end fall in bucket 19, 180 in bucket 18 and 3599 in
    // bucket 0.
    if (d < 0 || d >= kSpan) continue;
    auto& bucket =
        buckets[kSparklineBuckets - 1 - static_cast<std::size_t>(d / kSparklineBucketSeconds)];
    bucket = model::add_counts(bucket, facts.rows[position].usage.total());
  }
  return Json(buckets);
}

// The distinct models of the slice's events, in ascending order.
std::vector<std::string> RowBuilder::models(const SessionSlice& slice) const {
  const views::FactTable& facts = *in_.shared.facts;
  std::vector<std::uint32_t> seen;
  for (const std::size_t position : slice.positions) {
    const std::uint32_t model = facts.rows[position].model;
    // Compares the numbers the fact table gives to models, not their names. A run of events with
    // the same model is settled by this test without a search.
    if (!seen.empty() && seen.back() == model) continue;
    if (std::find(seen.begin(), seen.end(), model) == seen.end()) seen.push_back(model);
  }
  return in_.shared.facts->model_names(seen);
}

std::optional<RowHead> RowBuilder::head(const SessionMeta& record,
                                        const std::optional<Instant>& last_at,
                                        std::optional<std::uint32_t> number) const {
  static const SessionSlice kNone;
  const SessionSlice& slice = number ? in_.period_events.slices[*number] : kNone;
  // A session with own events in the view needs no further test here. One without has nothing to
  // show for a model, and in a bounded period it must at least have its last activity inside. With
  // neither bound it stays, even if that activity does not read.
  if (slice.positions.empty()) {
    if (present(in_.filter.model)) return std::nullopt;
    if (in_.range.from || in_.range.to) {
      if (!last_at || !within(*last_at, in_.range)) return std::nullopt;
    }
  }
  // Static, because the head keeps a reference to its annotation after this call returns.
  static const Json kNoAnnotation = Json::object();
  const auto annotated = in_.annotations.find(std::string_view(record.id));
  RowHead head(record, annotated == in_.annotations.end() ? kNoAnnotation : annotated->second);
  // Only the filter reads them here; a row takes them again.
  if (present(in_.filter.profile) || present(in_.filter.search)) head.labels = label_set(record.id);
  // The record may be missing, or lack a path or a name; each falls back to the session's own path
  // on its own.
  const Json* project = project_record(record.project_path);
  const std::string* record_path = project ? string_at(*project, "path") : nullptr;
  head.project_path = record_path ? *record_path : record.project_path;
  const std::string* stored_name = project ? string_at(*project, "name") : nullptr;
  head.project_name = stored_name && !text::is_blank(*stored_name)
                          ? *stored_name
                          : analytics::display_path(record.project_path);
  const std::string* alias = string_at(head.annotation, "alias");
  // Without an alias, the project "demo" and the raw id "0123456789ab" give "demo · 01234567".
  head.name = alias && !alias->empty()
                  ? *alias
                  : head.project_name + " \u00b7 " + first_characters(record.raw_id, 8);
  head.state = state(record, last_at);
  const auto pinned = head.annotation.find("pinned");
  // The kind is tested before the value is taken, as `get<bool>` throws on another kind. Only a
  // stored `true` pins a session.
  head.pinned = pinned != head.annotation.end() && pinned->is_boolean() && pinned->get<bool>();
  const auto tags = head.annotation.find("tags");
  // Copied as stored, whatever its kind; `holds_text` copes with tags that are not a list.
  head.tags = tags != head.annotation.end() ? *tags : Json::array();
  // The usage of own events within the view, not of the session's whole life.
  head.usage = slice.usage;
  return head;
}

// Fills the fields the head already has and then those worked out per shown row. Called after
// filtering, so it does not test the filter again.
Json RowBuilder::row(const RowHead& head) const {
  const SessionMeta& record = head.record;
  Json row = Json::object();
  row["id"] = record.id;
  row["parent_id"] = record.parent_id ? Json(*record.parent_id) : Json(nullptr);
  row["name"] = head.name;
  row["project"] = head.project_name;
  row["project_path"] = record.project_path;
  row["provider"] = record.provider;
  // The labels are gathered anew, because the head holds them only under a profile or search
  // filter.
  row["profile"] = source_label(record, label_set(record.id));
  row["state"] = head.state;
  row["first_at"] = record.first_at;
  row["last_at"] = record.last_at;
  row["usage"] = to_value(head.usage);
  row["pinned"] = head.pinned;
  row["tags"] = head.tags;
  // Notes that are not a text are shown as empty, though `passes` searches them in their compact
  // JSON form.
  const std::string* notes = string_at(head.annotation, "notes");
  row["notes"] = notes ? *notes : std::string();

  const SessionSlice& slice = period_events(record.id);
  row["models"] = models(slice);
  // Adds the usage of the descendants to the session's own, over the same period, model and
  // profile. Descendants count even when the filter does not list them, as the slices cover all
  // sessions with events in the view.
  Usage combined = head.usage;
  const std::vector<std::string> family = descendants(record.id);
  for (const std::string& descendant : family)
    combined.add(period_events(descendant).usage);
  row["combined_usage"] = to_value(combined);
  // Counts descendants at every depth, including those without events in the view.
  row["subagents"] = family.size();
  const auto first = calendar::parse_time(record.first_at);
  const auto last = calendar::parse_time(record.last_at);
  // Zero when either end does not read, and also when the last activity lies before the first.
  row["elapsed_seconds"] =
      first && last ? std::max<std::int64_t>(0, calendar::whole_seconds_between(*first, *last)) : 0;
  row["sparkline"] = sparkline(record, slice);
  row["source_path"] = record.source_path;
  const views::FactTable& facts = *in_.shared.facts;
  std::vector<Instant> instants;
  std::vector<const std::vector<std::string>*> event_warnings;
  instants.reserve(slice.positions.size());
  event_warnings.reserve(slice.positions.size());
  // One position serves both the fact table and the shared rows. The warnings are gathered as
  // pointers into those rows, so no list of them is copied here.
  for (const std::size_t position : slice.positions) {
    instants.push_back(*facts.instants[position]);
    event_warnings.push_back(&in_.shared.all_rows[position]->warnings());
  }
  row["active_seconds"] = analytics::active_seconds(std::move(instants));
  row["warnings"] = analytics::sorted_unique(analytics::session_warnings(record, event_warnings));
  return row;
}

// The listed sessions by position, in the order the filter's `sort` names; sessions that
// compare equal keep their positions' order.
std::vector<std::size_t> listed_order(const std::vector<RowHead>& heads,
                                      const std::optional<std::string>& sort) {
  // Sorts positions rather than heads, so `heads` stays in id order and the top sessions can be
  // picked from it as well.
  std::vector<std::size_t> order(heads.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  const auto by = [&](auto before) {
    // Stable, because several of the orders leave ties: two sessions with 500 tokens each stay in
    // id order, the order in which `listed_heads` made them.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return before(heads[a], heads[b]);
    });
  };
  switch (analytics::row_order(sort)) {
    case analytics::RowOrder::tokens:
      by([](const RowHead& a, const RowHead& b) { return a.usage.total > b.usage.total; });
      break;
    case analytics::RowOrder::cost:
      by([](const RowHead& a, const RowHead& b) { return a.usage.cost > b.usage.cost; });
      break;
    case analytics::RowOrder::oldest:
      by([](const RowHead& a, const RowHead& b) { return a.record.first_at < b.record.first_at; });
      break;
    case analytics::RowOrder::name:
      by([](const RowHead& a, const RowHead& b) { return a.name < b.name; });
      break;
    case analytics::RowOrder::recent:
      by([](const RowHead& a, const RowHead& b) {
        // Only this order puts pinned sessions first; within each of the two groups the latest
        // activity leads.
        if (a.pinned != b.pinned) return a.pinned;
        return a.record.last_at > b.record.last_at;
      });
      break;
  }
  return order;
}

// The positions of the top sessions: largest total, then smallest id, as `top_rows` picks.
std::vector<std::size_t> top_sessions(const std::vector<RowHead>& heads) {
  std::vector<std::size_t> order(heads.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  const auto end =
      order.begin() + static_cast<std::ptrdiff_t>(std::min(analytics::kTopRows, order.size()));
  // Sorts no more than the top needs. A partial sort is not stable, so the comparison itself
  // breaks ties, first by id and then by position.
  std::partial_sort(order.begin(), end, order.end(), [&](std::size_t a, std::size_t b) {
    const RowHead& x = heads[a];
    const RowHead& y = heads[b];
    if (x.usage.total != y.usage.total) return x.usage.total > y.usage.total;
    if (x.record.id != y.record.id) return x.record.id < y.record.id;
    return a < b;
  });
  order.erase(end, order.end());
  return order;
}

// Whether the view lists a session: one with events of enabled sources, or one known from the
// indexed files of labelled sources whose last activity lies within the retention window.
// `activity` holds the session's place among the records in id order, `place`.
bool candidate(const views::Derived& shared, const views::ActivityIndex& activity,
               std::size_t place, const Instant& cutoff) {
  // The fact table numbers the session of every event it holds.
  if (activity.fact_session[place]) return true;
  // Without events, a session needs a label from an indexed file and a last activity that reads.
  if (!shared.file_labels.contains(shared.ordered_sessions[place]->id)) return false;
  const std::optional<Instant>& last = activity.last_at[place];
  // The cutoff itself still counts. `clock_horizon` must draw the same line, or a kept view would
  // outlast the session's place in it.
  return last && *last >= cutoff;
}

// The row heads of the sessions the filter lists, in id order. Marks the listed sessions'
// numbers in `listed`.
std::vector<RowHead> listed_heads(const RowBuilder& builder, const views::Derived& shared,
                                  const views::ActivityIndex& activity,
                                  const SessionEvents& period_events, const Instant& cutoff,
                                  std::vector<bool>& listed) {
  std::vector<RowHead> heads;
  // Grown by doubling, the heads would peak at thrice.
  heads.reserve(shared.ordered_sessions.size());
  for (std::size_t place = 0; place < shared.ordered_sessions.size(); ++place) {
    if (!candidate(shared, activity, place, cutoff)) continue;
    // `fact_session` numbers sessions across the whole table, while `number` counts only those
    // with events in this view; `slices` and `listed` go by the latter.
    const std::optional<std::uint32_t> number =
        period_events.number_of_fact(activity.fact_session[place]);
    std::optional<RowHead> head = builder.head(*shared.ordered_sessions[place],
                                               activity.last_at[place], number);
    if (!head || !builder.passes(*head)) continue;
    heads.push_back(std::move(*head));
    // A session listed without events has no number and so nothing to mark. `listed` must already
    // have a flag for each number.
    if (number) listed[*number] = true;
  }
  return heads;
}

// The listed sessions in order, with the rows the scope asks for.
struct ListedRows {
  analytics::Rows rows;
  analytics::Rows top_rows;
  std::vector<ListedSession> sessions;
};

ListedRows rows_in_scope(const RowBuilder& builder, const std::vector<RowHead>& heads,
                         const std::vector<std::size_t>& order, const Filter& filter,
                         RowScope scope) {
  ListedRows listed;
  listed.sessions.reserve(order.size());
  // The scope limits only the rows: the list of sessions covers all that passed the filter, in
  // their order.
  for (const std::size_t i : order) {
    const RowHead& head = heads[i];
    listed.sessions.push_back({head.record.id, head.record.project_path, head.state == "active"});
  }
  if (scope == RowScope::none) return listed;
  if (scope == RowScope::all) {
    // This scope leaves `top_rows` empty, as the full list already holds them.
    for (const std::size_t i : order) listed.rows.push_back(builder.row(heads[i]));
    return listed;
  }
  // The page is cut from the sorted order, but the top sessions come from all heads, so they do
  // not change from page to page.
  const auto [begin, end] = analytics::page_span(order.size(), filter.offset, filter.limit);
  for (std::size_t k = begin; k < end; ++k) listed.rows.push_back(builder.row(heads[order[k]]));
  for (const std::size_t i : top_sessions(heads)) listed.top_rows.push_back(builder.row(heads[i]));
  return listed;
}

// The admitted events within the range, of the filter's model if it names one, in order, with
// their sessions.
struct ViewEvents {
  std::vector<views::FactPosition> positions;  // in the shared rows and their facts
  std::vector<std::uint32_t> sessions;  // the number of each event's session
  std::vector<std::string_view> session_ids;  // by number
};

// The part of `admitted` whose times may lie within the range: all of it, unless the times are
// in order and can be halved.
std::span<const views::FactPosition> admitted_span(const views::FactTable& facts,
                                                   const views::ActivityIndex& activity,
                                                   const std::vector<views::FactPosition>& admitted,
                                                   const calendar::Range& range) {
  std::span<const views::FactPosition> span(admitted);
  // Halving needs each time to read and none to lie before the one in front of it. Otherwise the
  // whole list is returned, and for this reason the callers still test each event with `within`.
  if (!activity.times_ordered) return span;
  const auto time_of = [&](views::FactPosition position) -> const Instant& {
    return *facts.instants[position];
  };
  auto begin = span.begin();
  auto end = span.end();
  if (range.from) {
    // Halves to the first event not before the start, which relies on the admitted positions being
    // in ascending order. With times 10, 20, 30 and 40 and a range from 20 to 40, the span holds
    // 20 and 30.
    begin = std::partition_point(begin, end, [&](views::FactPosition position) {
      return time_of(position) < *range.from;
    });
  }
  if (range.to) {
    // Searches on from the start already found, so a range that ends before it starts gives an
    // empty span.
    end = std::partition_point(begin, end, [&](views::FactPosition position) {
      return time_of(position) < *range.to;
    });
  }
  return {begin, end};
}

ViewEvents events_in_view(const views::Derived& shared, const views::ActivityIndex& activity,
                          const std::vector<views::FactPosition>& all_admitted,
                          const calendar::Range& range, const Filter& filter) {
  const views::FactTable& facts = *shared.facts;
  const std::span<const views::FactPosition> admitted =
      admitted_span(facts, activity, all_admitted, range);
  std::optional<std::uint32_t> model;
  ViewEvents found;
  if (filter.model && !filter.model->empty()) {
    // The name is turned into its number once, and the loop then compares numbers.
    model = facts.models.find(*filter.model);
    if (!model) return found;  // no event has it
  }
  // At most every admitted event; the pages a narrow range leaves untouched cost nothing.
  found.positions.reserve(admitted.size());
  for (const views::FactPosition position : admitted) {
    const Instant& instant = *facts.instants[position];
    // Still needed, since the span is not narrowed when the times are out of order.
    if (!within(instant, range)) continue;
    const views::EventFacts& event = facts.rows[position];
    if (model && event.model != *model) continue;
    found.positions.push_back(position);
  }
  return found;
}

// Numbers the sessions of the events in the order of their first event and gathers the own
// events of each.
SessionEvents group_by_session(ViewEvents& found, const views::Derived& shared) {
  const views::FactTable& facts = *shared.facts;
  constexpr std::uint32_t kUnseen = SessionEvents::kNone;
  SessionEvents grouped;
  std::vector<std::uint32_t>& number_of = grouped.by_fact_session;
  // One entry for each session of the whole table, so a number is found by index, without hashing
  // the id.
  number_of.assign(facts.sessions.size(), kUnseen);
  found.sessions.reserve(found.positions.size());
  for (std::size_t i = 0; i < found.positions.size(); ++i) {
    const views::EventFacts& event = facts.rows[found.positions[i]];
    std::uint32_t& number = number_of[event.session];
    if (number == kUnseen) {
      number = static_cast<std::uint32_t>(found.session_ids.size());
      // The id is a view of text the fact table keeps, so that table must outlive the ids.
      found.session_ids.push_back(facts.sessions.text(event.session));
      // Added together with the number, even if this event is not an own one, so that `slices` has
      // an entry for each number handed out. Events of sessions B, A, B give B number 0 and A
      // number 1.
      grouped.slices.emplace_back();
    }
    found.sessions.push_back(number);
    // Events that are not own ones stay in the view's list with their session, but enter neither
    // its slice nor its usage.
    if (!event.own) continue;
    SessionSlice& slice = grouped.slices[number];
    slice.positions.push_back(found.positions[i]);
    event.usage.add_to(slice.usage);
  }
  return grouped;
}

// Cuts the events and their sessions, in place, to those of the listed sessions (by
// session number).
void keep_listed(ViewEvents& found, const std::vector<bool>& listed_number) {
  // `kept` does not run ahead of `i`, so no entry is overwritten before it is read. The numbers
  // stay as they are: with session 1 unlisted, sessions 0, 1, 0, 2 become 0, 0, 2, and the list of
  // ids keeps its entry for 1.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < found.positions.size(); ++i) {
    if (!listed_number[found.sessions[i]]) continue;
    found.positions[kept] = found.positions[i];
    found.sessions[kept] = found.sessions[i];
    ++kept;
  }
  found.positions.resize(kept);
  found.sessions.resize(kept);
}

}  // namespace

Engine::Engine(Engine&&) noexcept = default;
Engine& Engine::operator=(Engine&&) noexcept = default;
Engine::~Engine() = default;

void Engine::touch() {
  // A cache that has not been made yet has nothing to mark.
  if (view_cache_) view_cache_->touch();
  settled_files_->forget_all();
  table_versions_->touch();
}

views::Cache& Engine::view_cache() {
  // Made on the first call and reused after that, so an engine that shows no view does without
  // one.
  if (!view_cache_) view_cache_ = views::Cache::watching(db_);
  return *view_cache_;
}

// Gives a view with its period, facts and activity but with no rows, sessions or events. It
// resolves the filter's period and applies none of its other criteria.
Result<View> views::bare_view(Engine& engine, const Filter& filter, std::uint64_t& generation) {
  Result<Json> stored_settings = engine.settings();
  if (!stored_settings) return std::move(stored_settings).error();
  Result<ResolvedPeriod> period =
      resolve_period(*stored_settings, filter, Instant::from(engine.now()));
  if (!period) return std::move(period).error();
  Cache& cache = engine.view_cache();
  Result<const Derived*> current = cache.current(engine);
  if (!current) return std::move(current).error();
  // Read after `current`, so that the number goes with the data fetched there.
  generation = cache.generation();
  // The values follow the order of the fields of `View`; the six empty ones are the rows, top
  // rows, sessions, and the events' positions, session numbers and session ids.
  View bare{{},
            {},
            {},
            {},
            {},
            {},
            (*current)->facts,
            std::move(period->range),
            (*current)->sessions,
            std::move(period->zone),
            cache.activity()};
  return bare;
}

// Finds the events within the period, groups them by session, tests each session's head against
// the filter, and cuts the events to the listed sessions. Only then does it sort the heads and
// build the rows the scope asks for. An error from the settings, the period or the cache ends it
// early.
Result<View> views::view(Engine& engine, const Filter& filter, RowScope scope) {
  Result<Json> stored_settings = engine.settings();
  if (!stored_settings) return std::move(stored_settings).error();
  Result<ResolvedPeriod> period =
      resolve_period(*stored_settings, filter, Instant::from(engine.now()));
  if (!period) return std::move(period).error();
  // These two refer into `period`, whose range is moved out only in the return below, after the
  // rows have been built.
  const ViewSettings& view_settings = period->settings;
  const calendar::Range& range = period->range;

  Cache& cache = engine.view_cache();
  Result<const Derived*> current = cache.current(engine);
  if (!current) return std::move(current).error();
  const Derived& shared = **current;
  const LabelSets& origin_labels = cache.origin_labels();

  std::shared_ptr<const ActivityIndex> activity = cache.activity();
  ViewEvents filtered =
      events_in_view(shared, *activity, cache.admitted(filter.profile), range, filter);
  // Comes before the heads, which take their usage from the slices.
  SessionEvents period_events = group_by_session(filtered, shared);
  ViewInputs inputs{filter,
                    range,
                    view_settings,
                    shared,
                    origin_labels,
                    cache.annotations(),
                    cache.sources(),
                    cache.projects(),
                    std::move(period_events)};

  // When the subtraction gives no instant, the cutoff is the earliest one, and no last activity
  // that reads is too old.
  const Instant cutoff = range.as_of.plus_seconds(-view_settings.retention_seconds)
                             .value_or(Instant{std::numeric_limits<std::int64_t>::min(), 0});
  const RowBuilder builder(inputs);
  // One flag per session with events in the view, all unset at first.
  std::vector<bool> listed(filtered.session_ids.size());
  const std::vector<RowHead> heads =
      listed_heads(builder, shared, *activity, inputs.period_events, cutoff, listed);
  // Cuts only the flat lists of events. The slices in `inputs` stay whole, as the rows built below
  // need those of unlisted descendants.
  keep_listed(filtered, listed);
  const std::vector<std::size_t> order = listed_order(heads, filter.sort);
  ListedRows listed_rows = rows_in_scope(builder, heads, order, filter, scope);

  return View{std::move(listed_rows.rows),
              std::move(listed_rows.top_rows),
              std::move(listed_rows.sessions),
              std::move(filtered.positions),
              std::move(filtered.sessions),
              std::move(filtered.session_ids),
              shared.facts,
              std::move(period->range),
              shared.sessions,
              std::move(period->zone),
              std::move(activity)};
}

namespace {

// Whether the filter lists every session that has events in the view's range (of its model),
// whatever else its record or its annotation say.
bool lists_by_events_alone(const Filter& filter) {
  // The model is left out on purpose of this test, since `plain_window_usage` checks it for each
  // event. A criterion counts once it is set, whatever its value: `pinned` set to false or a
  // minimum of 0 is enough to say no.
  return !present(filter.provider) && !present(filter.profile) && !present(filter.project) &&
         !present(filter.state) && !present(filter.tag) && !present(filter.search) &&
         !filter.pinned && !filter.min_tokens && !filter.max_tokens && !filter.min_cost &&
         !filter.max_cost;
}

}  // namespace

// Sums the usage between two instants without building heads or rows. An empty optional is not a
// sum of zero: it means the filter needs the facts of each session, which this short way does not
// read. The filter's own period is not used.
Result<std::optional<Usage>> views::plain_window_usage(Engine& engine, const Filter& filter,
                                                       const Instant& start, const Instant& end) {
  if (!lists_by_events_alone(filter)) return std::optional<Usage>();
  Cache& cache = engine.view_cache();
  Result<const Derived*> current = cache.current(engine);
  if (!current) return std::move(current).error();
  const FactTable& facts = *(*current)->facts;
  const std::shared_ptr<const ActivityIndex> activity = cache.activity();
  std::optional<std::uint32_t> model;
  if (present(filter.model)) {
    model = facts.models.find(*filter.model);
    if (!model) return std::optional<Usage>(Usage{});  // no event has it
  }
  calendar::Range range;
  range.from = start;
  range.to = end;
  Usage sum;
  for (const FactPosition position :
       admitted_span(facts, *activity, cache.admitted(std::nullopt), range)) {
    if (!within(*facts.instants[position], range)) continue;
    const EventFacts& event = facts.rows[position];
    // The view makes its heads from session records, so events of a session without a record must
    // not count here either, or this sum would differ from that of the listed sessions.
    if (!event.own || !activity->recorded[event.session]) continue;
    if (model && event.model != *model) continue;
    event.usage.add_to(sum);
  }
  return std::optional<Usage>(sum);
}

namespace {

// The earlier of `horizon` and `at`, when there is an `at`.
void bring_forward(Instant& horizon, const std::optional<Instant>& at) {
  if (at && *at < horizon) horizon = *at;
}

}  // namespace

views::ActivityIndex::ActivityIndex(
    const FactTable& facts, const std::vector<std::shared_ptr<const SessionMeta>>& ordered_sessions) {
  // The first three lists run parallel to the records, so one place reads the same session in
  // each. `sorted_last_at` holds just the times that read and has no tie to places.
  last_at.reserve(ordered_sessions.size());
  fact_session.reserve(ordered_sessions.size());
  completed.reserve(ordered_sessions.size());
  for (const std::shared_ptr<const SessionMeta>& record : ordered_sessions) {
    last_at.push_back(calendar::parse_time(record->last_at));
    fact_session.push_back(facts.sessions.find(record->id));
    completed.push_back(record->completed);
    if (last_at.back()) sorted_last_at.push_back(*last_at.back());
  }
  // Indexed by the session's number in the fact table, not by place. It stays false for a session
  // that has events but no record.
  recorded.assign(facts.sessions.size(), false);
  for (const std::optional<std::uint32_t>& number : fact_session) {
    if (number) recorded[*number] = true;
  }
  std::sort(sorted_last_at.begin(), sorted_last_at.end());
  times_ordered = true;
  // Stops at the first time that does not read or lies before its neighbour, so the one before it
  // can be read without a test. Equal times are in order: 5, 5, 7 passes, 5, 4 does not. An empty
  // table counts as ordered.
  for (std::size_t i = 0; i < facts.instants.size() && times_ordered; ++i) {
    const MaybeInstant& at = facts.instants[i];
    times_ordered = at && (i == 0 || !(*at < *facts.instants[i - 1]));
  }
}

std::optional<Instant> views::ActivityIndex::first_event_from(const FactTable& facts,
                                                             const Instant& at) const {
  // Ordered times all read, so the halving may dereference each. An event exactly at `at` counts.
  if (times_ordered) {
    const auto found = std::partition_point(facts.instants.begin(), facts.instants.end(),
                                            [&](const MaybeInstant& time) { return *time < at; });
    if (found == facts.instants.end()) return std::nullopt;
    return **found;
  }
  // Out of order, each time must be looked at; those that do not read are passed over.
  std::optional<Instant> first;
  for (const MaybeInstant& time : facts.instants) {
    if (time && at <= *time && (!first || *time < *first)) first = *time;
  }
  return first;
}

std::optional<Instant> views::ActivityIndex::first_last_at_from(const Instant& at) const {
  // A last activity exactly at `at` is found too.
  const auto found = std::lower_bound(sorted_last_at.begin(), sorted_last_at.end(), at);
  if (found == sorted_last_at.end()) return std::nullopt;
  return *found;
}

std::string_view session_state(const std::optional<Instant>& last_at, const Instant& as_of,
                               std::int64_t inactivity_seconds) {
  if (!last_at) return "idle";
  // Compared exactly: "at least 0 and less than the limit".
  if (as_of < *last_at) return "idle";
  // With a limit of 600 seconds, activity at second 1000 reads as active from 1000 up to, but not
  // at, 1600. A limit of zero or less leaves no active time, and one whose end cannot be
  // represented reads as idle.
  const auto limit = last_at->plus_seconds(inactivity_seconds);
  return limit && as_of < *limit ? "active" : "idle";
}

std::int64_t inactivity_seconds(const Json& settings) {
  return read_view_settings(settings).inactivity_seconds;
}

// Gives the earliest time, from the view's own on, at which the clock alone may move a session to
// another state or out of the retention window. It goes through all recorded sessions, not just
// the listed ones, because a change of state can also bring one into a filtered view.
Instant clock_horizon(const View& view, const Json& settings, bool with_states) {
  const ViewSettings read = read_view_settings(settings);
  const Instant& as_of = view.range.as_of;
  // Starts at the latest instant, which is also the answer when no session has a change ahead.
  Instant horizon{std::numeric_limits<std::int64_t>::max(), 0};
  const views::ActivityIndex& activity = *view.activity;
  for (std::size_t place = 0; place < activity.last_at.size(); ++place) {
    const std::optional<Instant>& last = activity.last_at[place];
    if (!last) continue;
    // The state of a completed session does not depend on the clock.
    if (with_states && !activity.completed[place]) {
      if (as_of < *last) bring_forward(horizon, last);  // turns active
      // Follows `session_state`: for activity at second 1000, a limit of 600 and a view made at
      // 1100, the state turns at 1600. Times already past bring nothing forward.
      const std::optional<Instant> idle_at = last->plus_seconds(read.inactivity_seconds);
      if (idle_at && as_of < *idle_at) bring_forward(horizon, idle_at);
    }
    const std::optional<Instant> retired_at = last->plus_seconds(read.retention_seconds);
    // Equality counts, as `candidate` still lists a session that lies exactly at the cutoff. The
    // horizon is then the view's own time, since the session drops out right after it.
    if (retired_at && as_of <= *retired_at) bring_forward(horizon, retired_at);
  }
  // A shown row whose last activity does not read ends its sparkline at `as_of`.
  for (const analytics::Rows* rows : {&view.rows, &view.top_rows}) {
    for (const Json& row : *rows) {
      const std::string* last = model::string_at(row, "last_at");
      // Such a row may differ at any later time, so this outweighs whatever the sessions gave.
      if (!last || !calendar::parse_time(*last)) return as_of;
    }
  }
  return horizon;
}

Result<std::vector<Event>> views::stored_events(Engine& engine,
                                               std::span<const std::int64_t> rowids) {
  return read_whole_events(engine.db(), rowids);
}

std::vector<std::int64_t> View::row_rowids() const {
  std::vector<std::int64_t> rowids;
  rowids.reserve(row_positions.size());
  // Keeps the order of the view's events, one rowid for each.
  for (const std::size_t position : row_positions) rowids.push_back(facts->rowids[position]);
  return rowids;
}

std::vector<std::int64_t> View::row_rowids(const analytics::IdSet& sessions) const {
  // Looks each session id up once and then tests the events by session number, so the set is not
  // searched again for each event.
  std::vector<bool> wanted(row_session_ids.size());
  for (std::size_t number = 0; number < row_session_ids.size(); ++number) {
    wanted[number] = sessions.find(row_session_ids[number]) != sessions.end();
  }
  std::vector<std::int64_t> rowids;
  for (std::size_t i = 0; i < row_positions.size(); ++i) {
    // The rowids come in the view's order; ids in `sessions` that have no events in the view add
    // nothing.
    if (wanted[row_sessions[i]]) rowids.push_back(facts->rowids[row_positions[i]]);
  }
  return rowids;
}

}  // namespace vantle
