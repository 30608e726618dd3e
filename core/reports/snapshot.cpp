// The dashboard document: usage of the filtered view, its charts, budgets and the index state.
#include <algorithm>
#include <array>
#include <deque>
#include <iterator>
#include <optional>
#include <span>

#include "core/store/engine.hpp"
#include "core/ingest/engine_sources.hpp"
#include "core/pricing/price_book.hpp"
#include "core/views/view.hpp"
#include "core/reports/reports.hpp"
#include "core/views/view_cache.hpp"

namespace vantle {
namespace reports {

// The earliest and latest event times of the view.
struct Observed {
  Json from;
  Json to;
};

// Instants of a range that decide which events and sessions a window of it holds.
template <std::size_t N>
using Bounds = std::array<std::optional<calendar::Instant>, N>;
// The period's own: `from` and `to`.
using PeriodBounds = Bounds<2>;
// Its comparison windows': `previous_from`, `previous_to` and `prior_complete_to`.
using WindowBounds = Bounds<3>;

// The usage of the comparison windows, kept apart from the rest: a bound of a window that passes
// an event changes only them.
struct KeptWindows {
  WindowBounds bounds;  // when they were summed
  WindowBounds reach;   // the first event time at or after each bound
  Json previous;
  Json previous_complete;
};

// The local days of the first and last instants the range's own bounds give the daily points.
using FillDays = std::array<std::optional<std::int64_t>, 2>;

// What the index alone decides in a snapshot of one filter, and when it holds.
struct SnapshotParts {
  Filter filter;
  std::uint64_t generation = 0;  // of the view cache's tables
  std::string settings;          // the effective settings, as text
  calendar::Range shape;         // without the instants that move with the clock
  PeriodBounds bounds;           // the period's bounds when derived
  // How far each bound may move before an event time or a session's last activity lies
  // between where it was and where it is: the first of them at or after the bound.
  PeriodBounds reach;
  KeptWindows windows;
  FillDays fill_days;
  std::string local_date;        // of `as_of`
  calendar::Instant as_of;       // the instant they were derived at
  calendar::Instant horizon;     // the clock may change the parts from then on
  Observed observed;
  // What moves with the clock inside the kept keys, derived again on every call: the own events
  // that may count in the recent rate or in today's usage, in the view's order, and the last
  // activity of each listed session that is not completed.
  struct TimedUsage {
    calendar::Instant at;
    Usage usage;
  };
  std::vector<TimedUsage> recent;
  std::vector<TimedUsage> today;
  std::vector<std::optional<calendar::Instant>> listed_last;
  std::int64_t inactivity_seconds = 0;
  // The keys of the snapshot but those `add_current_keys` reads on every call (the ones that
  // hold the time, the budgets, whose windows move with the clock and which store alerts, and
  // the small tables an indexing pass rewrites), the comparison windows, kept apart, and those
  // `add_clock_keys` sums on every call. The session states in it are those of the last call.
  Json document;
  // `document` written as the members of a JSON object; empty until a call writes it again.
  std::string written;
};

namespace {

using calendar::Instant;

constexpr double kRecentMinutes = 5.0;

Json warnings() {
  return Json::array(
      {"Observed local usage may not cover all devices or account activity.",
       "API-equivalent cost is an estimate, not a subscription charge.",
       "Active time sums gaps between observed events, capping each gap at five minutes; it is "
       "not human working time."});
}

std::size_t active_sessions(const std::vector<ListedSession>& listed) {
  return static_cast<std::size_t>(std::count_if(
      listed.begin(), listed.end(), [](const ListedSession& session) { return session.active; }));
}

// The usage of the filter's events from `start` to `end` (exclusive), or null without bounds.
Result<Json> window_usage(Engine& engine, const Filter& filter, const std::optional<Instant>& start,
                          const std::optional<Instant>& end) {
  if (!start || !end) return Json(nullptr);
  if (*start == *end) return to_value(Usage{});
  Result<std::optional<Usage>> plain = views::plain_window_usage(engine, filter, *start, *end);
  if (!plain) return std::move(plain).error();
  if (*plain) return to_value(**plain);
  Filter window = filter;
  window.period.reset();
  window.from = reports::offset_text(*start);
  window.to = reports::offset_text(*end);
  Result<View> view = views::view(engine, window, RowScope::none);
  if (!view) return std::move(view).error();
  Usage sum;
  for (std::size_t i = 0; i < view->row_positions.size(); ++i) {
    const views::EventFacts& event = view->row_fact(i);
    if (event.own) event.usage.add_to(sum);
  }
  return to_value(sum);
}

// Usage by a small number (a model's, a provider's), summed in the order it is added.
class NumberedSums {
 public:
  void add(std::uint32_t number, const Usage& usage) {
    if (number >= sums_.size()) sums_.resize(number + 1);
    if (!sums_[number]) sums_[number].emplace();
    sums_[number]->add(usage);
  }
  // The sums under the keys `key_of` gives the numbers; numbers of one key are summed in order.
  template <class KeyOf>
  analytics::Rows rows(KeyOf key_of) const {
    analytics::KeyedSums keyed;
    for (std::size_t number = 0; number < sums_.size(); ++number) {
      if (sums_[number]) keyed.add(key_of(static_cast<std::uint32_t>(number)), *sums_[number]);
    }
    return keyed.rows();
  }

 private:
  std::vector<std::optional<Usage>> sums_;
};

// The providers of the view's sessions ("" when the session is unknown), numbered.
struct SessionProviders {
  std::vector<std::string_view> names;  // by provider number
  std::vector<std::uint32_t> of_session;  // by the view's session number

  explicit SessionProviders(const View& view) {
    of_session.reserve(view.row_session_ids.size());
    for (const std::string_view id : view.row_session_ids) {
      const auto found = view.sessions().find(id);
      const std::string_view provider = found == view.sessions().end()
                                            ? std::string_view()
                                            : std::string_view(found->second->provider);
      const auto known = std::find(names.begin(), names.end(), provider);
      of_session.push_back(static_cast<std::uint32_t>(known - names.begin()));
      if (known == names.end()) names.push_back(provider);
    }
  }
};

// What the snapshot sums over the view's events, gathered in one pass.
struct EventSums {
  explicit EventSums(const View& view) : session_providers(view), calendar(view.zone) {}

  SessionProviders session_providers;
  Usage total;
  Usage today;
  Usage recent;
  NumberedSums models;     // by model number
  NumberedSums providers;  // by the number of `SessionProviders`
  analytics::CalendarSums calendar;
};

// Today is the local date `today` up to `as_of`; recent is the five minutes up to `as_of`.
// The project rows take each event in the same pass.
void sum_events(const View& view, std::string_view today, EventSums& sums,
                reports::ProjectSums& projects) {
  const Instant& as_of = view.range.as_of;
  const Instant recent_from = analytics::recent_start(as_of);
  const std::optional<std::int64_t> today_number = analytics::day_number(today);
  calendar::LocalClock clock(view.zone);
  const SessionProviders& providers = sums.session_providers;
  for (std::size_t i = 0; i < view.row_positions.size(); ++i) {
    const views::EventFacts& event = view.row_fact(i);
    const Usage usage = event.usage.usage();
    const Instant& at = view.row_instant(i);
    projects.add(i);
    sums.calendar.add(usage, event.own, at);
    if (!event.own) continue;
    sums.total.add(usage);
    if (at <= as_of) {
      if (at >= recent_from) sums.recent.add(usage);
      if (today_number && clock.local_day(at) == *today_number) sums.today.add(usage);
    }
    sums.models.add(event.model, usage);
    sums.providers.add(providers.of_session[view.row_sessions[i]], usage);
  }
}

Observed observed(const analytics::CalendarSums& sums) {
  return {sums.earliest() ? Json(calendar::utc_text(*sums.earliest())) : Json(nullptr),
          sums.latest() ? Json(calendar::utc_text(*sums.latest())) : Json(nullptr)};
}

// The range with the earliest and latest event times of the view.
Json reporting(const calendar::Range& range, const Observed& times) {
  Json value = to_value(range);
  value["observed_from"] = times.from;
  value["observed_to"] = times.to;
  return value;
}

// The range as far as it does not name an instant that moves with the clock: `as_of`, the bounds
// of the period and of its comparison windows, and the local texts of the period's bounds.
calendar::Range shape_of(calendar::Range range) {
  range.as_of = {};
  range.from.reset();
  range.to.reset();
  range.from_local.reset();
  range.to_local.reset();
  range.previous_from.reset();
  range.previous_to.reset();
  range.prior_complete_to.reset();
  return range;
}

PeriodBounds period_bounds(const calendar::Range& range) { return {range.from, range.to}; }

WindowBounds window_bounds(const calendar::Range& range) {
  return {range.previous_from, range.previous_to, range.prior_complete_to};
}

// An event is in a window from its `from` on and before its `to`, and so is a session without
// events of the window by its last activity. Taking for each bound the first such instant at or
// after it, the bound may move forward up to that instant while every window holds the same
// events and lists the same sessions. Every stored event and session counts, whatever the
// filter. A comparison window only sums its events: `with_sessions` is false for its bounds.
template <std::size_t N>
Bounds<N> reach_of(const View& view, const Bounds<N>& bounds, bool with_sessions) {
  Bounds<N> reach;
  const views::ActivityIndex& activity = *view.activity;
  for (std::size_t i = 0; i < N; ++i) {
    if (!bounds[i]) continue;
    const std::optional<Instant> event = activity.first_event_from(*view.facts, *bounds[i]);
    const std::optional<Instant> last =
        with_sessions ? activity.first_last_at_from(*bounds[i]) : std::nullopt;
    reach[i] = event && last ? std::min(*event, *last) : event ? event : last;
  }
  return reach;
}

// Whether the bounds moved from `kept` to `now` without an event time or a last activity
// between where one was and where it is (`reach`, as `reach_of` found it).
template <std::size_t N>
bool nothing_crossed(const Bounds<N>& kept, const Bounds<N>& reach, const Bounds<N>& now) {
  for (std::size_t i = 0; i < N; ++i) {
    if (kept[i].has_value() != now[i].has_value()) return false;
    if (!kept[i]) continue;
    if (*now[i] < *kept[i]) return false;
    if (reach[i] && *reach[i] < *now[i]) return false;
  }
  return true;
}

FillDays fill_days(const calendar::Range& range, const calendar::Zone& zone) {
  const analytics::RangeFill fill = analytics::range_fill(range);
  calendar::LocalClock clock(zone);
  FillDays days;
  if (fill.first) days[0] = clock.local_day(*fill.first);
  if (fill.last) days[1] = clock.local_day(*fill.last);
  return days;
}

// The usage of the comparison windows of the view's range, with what tells when it holds.
Result<KeptWindows> sum_windows(Engine& engine, const Filter& filter, const View& view) {
  const calendar::Range& range = view.range;
  Result<Json> previous = window_usage(engine, filter, range.previous_from, range.previous_to);
  if (!previous) return std::move(previous).error();
  Result<Json> complete =
      window_usage(engine, filter, range.previous_from, range.prior_complete_to);
  if (!complete) return std::move(complete).error();
  const WindowBounds bounds = window_bounds(range);
  return KeptWindows{bounds, reach_of(view, bounds, false), std::move(previous).value(),
                     std::move(complete).value()};
}

// Sums the comparison windows of the view's range again when a bound passed an event since
// `kept` was summed.
Status bring_windows(Engine& engine, const Filter& filter, const View& view, KeptWindows& kept) {
  if (nothing_crossed(kept.bounds, kept.reach, window_bounds(view.range))) return {};
  Result<KeptWindows> summed = sum_windows(engine, filter, view);
  if (!summed) return std::move(summed).error();
  kept = std::move(summed).value();
  return {};
}

std::string settings_text(const Json& settings) {
  return settings.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

// The derived parts of the last few snapshots, newest first. Parts of an older generation of
// the tables are dropped, since they never hold again.
class SnapshotMemo {
 public:
  static constexpr std::size_t kKept = 4;

  SnapshotParts* find(const Filter& filter, std::uint64_t generation, const std::string& settings,
                      const calendar::Range& range, const calendar::Zone& zone) {
    forget_before(generation);
    for (auto kept = parts_.begin(); kept != parts_.end(); ++kept) {
      if (kept->filter != filter || kept->settings != settings ||
          range.as_of < kept->as_of || !(range.as_of < kept->horizon) ||
          kept->shape != shape_of(range) ||
          !nothing_crossed(kept->bounds, kept->reach, period_bounds(range)) ||
          kept->fill_days != fill_days(range, zone) ||
          kept->local_date != calendar::local_date_text(range.as_of, zone)) {
        continue;
      }
      if (kept != parts_.begin()) std::rotate(parts_.begin(), kept, kept + 1);
      return &parts_.front();
    }
    return nullptr;
  }

  // The documents of a table as last listed, while the table has not changed since.
  Result<std::vector<Json>> list(Engine& engine, Table table) {
    Result<KeptList*> kept = current_list(engine, table);
    if (!kept) return std::move(kept).error();
    return (*kept)->documents;
  }

  // The same documents written as a JSON array.
  Result<const std::string*> written_list(Engine& engine, Table table) {
    Result<KeptList*> kept = current_list(engine, table);
    if (!kept) return std::move(kept).error();
    if ((*kept)->written.empty()) (*kept)->written = model::compact_text(Json((*kept)->documents));
    return &(*kept)->written;
  }

  KeptBudgetEvents& budget_events() { return budget_events_; }

  SnapshotParts& keep(SnapshotParts part) {
    forget_before(part.generation);
    std::erase_if(parts_, [&](const SnapshotParts& kept) { return kept.filter == part.filter; });
    parts_.push_front(std::move(part));
    if (parts_.size() > kKept) parts_.pop_back();
    return parts_.front();
  }

 private:
  void forget_before(std::uint64_t generation) {
    std::erase_if(parts_,
                  [&](const SnapshotParts& kept) { return kept.generation != generation; });
  }

  struct KeptList {
    std::optional<std::uint64_t> version;
    std::vector<Json> documents;
    std::string written;  // of `documents`, once asked for
  };

  Result<KeptList*> current_list(Engine& engine, Table table) {
    Result<std::uint64_t> version = engine.table_version(table);
    if (!version) return std::move(version).error();
    KeptList& kept = lists_[static_cast<std::size_t>(table)];
    if (!kept.version || *kept.version != *version) {
      Result<std::vector<Json>> listed = engine.list(table);
      if (!listed) return std::move(listed).error();
      kept = KeptList{*version, std::move(listed).value(), {}};
    }
    return &kept;
  }

  std::deque<SnapshotParts> parts_;
  KeptBudgetEvents budget_events_;
  std::array<KeptList, static_cast<std::size_t>(Table::config) + 1> lists_;
};

void SnapshotMemoDeleter::operator()(SnapshotMemo* memo) const { delete memo; }

namespace {

// Notes in `parts` what moves with the clock, from the view the parts were derived from.
void note_clock_parts(const View& view, const std::string& today, SnapshotParts& parts) {
  const Instant& as_of = view.range.as_of;
  const Instant recent_from = analytics::recent_start(as_of);
  // A local date spans less than two days of UTC whatever the zone's offset.
  const Instant today_from =
      as_of.plus_seconds(-2 * calendar::kSecondsPerDay).value_or(recent_from);
  const std::optional<std::int64_t> today_number = analytics::day_number(today);
  calendar::LocalClock clock(view.zone);
  for (std::size_t i = 0; i < view.row_positions.size(); ++i) {
    const views::EventFacts& event = view.row_fact(i);
    if (!event.own) continue;
    const Instant& at = view.row_instant(i);
    if (at >= recent_from) parts.recent.push_back({at, event.usage.usage()});
    if (at >= today_from && today_number && clock.local_day(at) == *today_number) {
      parts.today.push_back({at, event.usage.usage()});
    }
  }
  for (const ListedSession& listed : view.listed) {
    const auto record = view.sessions().find(listed.id);
    if (record == view.sessions().end() || record->second->completed) continue;
    parts.listed_last.push_back(calendar::parse_time(record->second->last_at));
  }
}

// The keys a caller asks for: every key, or only those named.
struct KeyChoice {
  std::optional<std::span<const std::string_view>> only;
  // The limits are written apart, from the text the memo keeps of them.
  bool limits_apart = false;

  bool wants(std::string_view key) const {
    if (limits_apart && key == "limits") return false;
    return !only || std::find(only->begin(), only->end(), key) != only->end();
  }
  // The keys of a kept document this choice wants, copied.
  Json copy(const Json& document) const {
    if (!only) return document;
    Json chosen = Json::object();
    for (const std::string_view key : *only) {
      const auto found = document.find(std::string(key));
      if (found != document.end()) chosen[std::string(key)] = *found;
    }
    return chosen;
  }
  // Drops the keys of `document` this choice does not want.
  void trim(Json& document) const {
    if (!only) return;
    for (auto key = document.begin(); key != document.end();) {
      key = wants(key.key()) ? std::next(key) : document.erase(key);
    }
  }
};

// Adds the comparison windows' usage, as far as `choice` wants it.
void add_windows(const KeptWindows& windows, const KeyChoice& choice, Json& document) {
  if (choice.wants("previous")) document["previous"] = windows.previous;
  if (choice.wants("previous_complete")) document["previous_complete"] = windows.previous_complete;
}

// Adds the keys of the kept parts that move with the clock, as at `as_of`.
void add_clock_keys(const SnapshotParts& parts, const Instant& as_of, Json& document) {
  const Instant recent_from = analytics::recent_start(as_of);
  Usage recent;
  for (const SnapshotParts::TimedUsage& event : parts.recent) {
    if (event.at <= as_of && event.at >= recent_from) recent.add(event.usage);
  }
  Usage today;
  for (const SnapshotParts::TimedUsage& event : parts.today) {
    if (event.at <= as_of) today.add(event.usage);
  }
  document["today"] = to_value(today);
  document["recent_rate"] = static_cast<double>(recent.total) / kRecentMinutes;
  std::size_t active = 0;
  for (const std::optional<Instant>& last : parts.listed_last) {
    if (session_state(last, as_of, parts.inactivity_seconds) == "active") ++active;
  }
  document["active_sessions"] = active;
}

// Brings the states of the session rows of the kept document to `as_of`; false when none moved.
bool move_states(SnapshotParts& parts, const Instant& as_of) {
  bool moved = false;
  for (const char* key : {"sessions", "top_sessions"}) {
    const auto rows = parts.document.find(key);
    if (rows == parts.document.end()) continue;
    for (Json& row : *rows) {
      const std::string* state = model::string_at(row, "state");
      if (state && *state == "completed") continue;
      const std::string* last = model::string_at(row, "last_at");
      const std::string_view now = session_state(
          last ? calendar::parse_time(*last) : std::nullopt, as_of, parts.inactivity_seconds);
      if (state && *state == now) continue;
      row["state"] = now;
      moved = true;
    }
  }
  if (moved) parts.written.clear();
  return moved;
}

// The members of a JSON object as its text writes them, without the braces.
std::string members_text(const Json& object) {
  std::string text = model::compact_text(object);
  return text.size() <= 2 ? std::string() : text.substr(1, text.size() - 2);
}

// Adds the text of some members to the text of an object being written after `{`; an empty
// text adds nothing.
void append_members(std::string& object, std::string_view members) {
  if (members.empty()) return;
  if (object.size() > 1) object += ',';
  object += members;
}

// Adds the keys read on every call that `choice` wants to `document`. The budgets are evaluated
// whatever the choice, since that stores the alerts they cross.
// `generation` names the view's tables, when they are the view cache's current ones.
Status add_current_keys(Engine& engine, SnapshotMemo& memo, const View& view,
                        std::optional<std::uint64_t> generation, const Observed& times,
                        Json settings, const KeyChoice& choice, Json& document) {
  if (choice.wants("reporting")) document["reporting"] = reporting(view.range, times);
  Result<analytics::Rows> budgets =
      evaluate_budgets(engine, view, generation, memo.budget_events());
  if (!budgets) return std::move(budgets).error();
  if (choice.wants("budgets")) {
    document["budgets"] = analytics::rows_array(std::move(budgets).value());
  }
  if (choice.wants("alerts")) {
    Result<analytics::Rows> alerts = list_alerts(engine);
    if (!alerts) return std::move(alerts).error();
    document["alerts"] = analytics::rows_array(std::move(alerts).value());
  }
  if (choice.wants("sources")) {
    Result<std::vector<Json>> sources = sources::source_records(engine);
    if (!sources) return std::move(sources).error();
    document["sources"] = std::move(sources).value();
  }
  if (choice.wants("prices")) {
    Result<std::vector<Json>> prices = memo.list(engine, Table::prices);
    if (!prices) return std::move(prices).error();
    document["prices"] = std::move(prices).value();
  }
  if (choice.wants("pricing_refresh")) {
    Result<Json> pricing_refresh = pricing::pricing_refresh_status(engine);
    if (!pricing_refresh) return std::move(pricing_refresh).error();
    document["pricing_refresh"] = std::move(pricing_refresh).value();
  }
  if (choice.wants("settings")) document["settings"] = std::move(settings);
  if (choice.wants("limits")) {
    Result<std::vector<Json>> limits = memo.list(engine, Table::limits);
    if (!limits) return std::move(limits).error();
    document["limits"] = std::move(limits).value();
  }
  if (choice.wants("indexed_at")) {
    Result<std::optional<Json>> indexed_at = engine.get(Table::config, "indexed_at");
    if (!indexed_at) return std::move(indexed_at).error();
    document["indexed_at"] = indexed_at->has_value() ? **indexed_at : Json(model::now());
  }
  if (choice.wants("demo")) document["demo"] = engine.is_demo();
  if (choice.wants("warnings")) document["warnings"] = warnings();
  choice.trim(document);
  return {};
}

// How a snapshot call starts: the effective settings, and the view without rows that tells
// whether the parts kept of an earlier call answer it.
struct SnapshotStart {
  Json settings;
  std::string settings_key;
  std::uint64_t generation = 0;  // of the view cache's tables
  std::optional<View> bare;
  SnapshotParts* kept = nullptr;
};

Result<SnapshotStart> start_snapshot(Engine& engine, const Filter& filter) {
  SnapshotStart start;
  Result<Json> settings = engine.settings();
  if (!settings) return std::move(settings).error();
  start.settings = std::move(settings).value();
  start.settings_key = settings_text(start.settings);
  Result<View> bare = views::bare_view(engine, filter, start.generation);
  if (!bare) return std::move(bare).error();
  start.bare.emplace(std::move(bare).value());
  start.kept = engine.snapshot_memo().find(filter, start.generation, start.settings_key,
                                           start.bare->range, start.bare->zone);
  return start;
}

// Adds the keys of a call answered by kept parts that are not in their document: those of the
// clock, the comparison windows and those read on every call, as far as `choice` wants them.
Status add_unkept_keys(Engine& engine, const Filter& filter, SnapshotStart& start,
                       const KeyChoice& choice, Json& document) {
  SnapshotParts& kept = *start.kept;
  const View& bare = *start.bare;
  add_clock_keys(kept, bare.range.as_of, document);
  if (choice.wants("previous") || choice.wants("previous_complete")) {
    if (Status status = bring_windows(engine, filter, bare, kept.windows); !status) return status;
    add_windows(kept.windows, choice, document);
  }
  return add_current_keys(engine, engine.snapshot_memo(), bare, start.generation, kept.observed,
                          std::move(start.settings), choice, document);
}

// A snapshot derived from a full view: the parts the index alone decides, and the keys of the
// call that are not kept with them.
struct Derived {
  View view;
  SnapshotParts parts;
  Json unkept;  // the keys of the clock and the comparison windows
  bool current = false;  // the view's tables are the view cache's current ones
};

Result<Derived> derive(Engine& engine, const Filter& filter, SnapshotStart& start) {
  start.bare.reset();
  Result<View> view = views::view(engine, filter, RowScope::shown);
  if (!view) return std::move(view).error();
  const calendar::Instant& as_of = view->range.as_of;
  Result<std::vector<Json>> project_records = engine.list(Table::projects);
  if (!project_records) return std::move(project_records).error();
  ProjectSums projects(*view, std::move(project_records).value());
  EventSums sums(*view);
  const std::string today = calendar::local_date_text(as_of, view->zone);
  sum_events(*view, today, sums, projects);

  Json document = Json::object();
  document["totals"] = to_value(sums.total);
  document["daily"] = analytics::rows_array(sums.calendar.daily(view->range));
  document["models"] = analytics::rows_array(
      sums.models.rows([&](std::uint32_t model) { return view->facts->models.text(model); }));
  document["providers"] = analytics::rows_array(sums.providers.rows(
      [&](std::uint32_t provider) { return sums.session_providers.names[provider]; }));
  document["hours"] = analytics::rows_array(sums.calendar.hours());
  document["weekdays"] = analytics::rows_array(sums.calendar.weekdays());
  document["top_sessions"] = analytics::rows_array(std::move(view->top_rows));
  document["projects"] = analytics::rows_array(projects.rows());
  document["total_sessions"] = view->listed.size();
  document["sessions"] = analytics::rows_array(std::move(view->rows));

  const calendar::Range& range = view->range;
  Result<KeptWindows> windows = sum_windows(engine, filter, *view);
  if (!windows) return std::move(windows).error();
  Json unkept = Json::object();
  unkept["today"] = to_value(sums.today);
  unkept["recent_rate"] = static_cast<double>(sums.recent.total) / kRecentMinutes;
  unkept["active_sessions"] = active_sessions(view->listed);
  add_windows(*windows, KeyChoice{}, unkept);

  const bool by_state = filter.state && !filter.state->empty();
  const PeriodBounds bounds = period_bounds(range);
  SnapshotParts parts{filter,
                      start.generation,
                      start.settings_key,
                      shape_of(range),
                      bounds,
                      reach_of(*view, bounds, true),
                      std::move(windows).value(),
                      fill_days(range, view->zone),
                      today,
                      as_of,
                      clock_horizon(*view, start.settings, by_state),
                      observed(sums.calendar),
                      {},
                      {},
                      {},
                      inactivity_seconds(start.settings),
                      std::move(document),
                      {}};
  note_clock_parts(*view, today, parts);
  const bool current = engine.view_cache().generation() == start.generation;
  return Derived{std::move(view).value(), std::move(parts), std::move(unkept), current};
}

// Adds the keys read on every call to the keys of a derived snapshot that are not kept.
Status add_derived_current_keys(Engine& engine, SnapshotStart& start, const Derived& derived,
                                const Observed& observed, const KeyChoice& choice,
                                Json& document) {
  const std::optional<std::uint64_t> generation =
      derived.current ? std::optional<std::uint64_t>(start.generation) : std::nullopt;
  return add_current_keys(engine, engine.snapshot_memo(), derived.view, generation, observed,
                          std::move(start.settings), choice, document);
}

// The snapshot document of a derivation; its parts are kept when they can hold.
Result<Json> derived_document(Engine& engine, SnapshotStart& start, Derived derived,
                              const KeyChoice& choice) {
  const Observed observed = derived.parts.observed;
  Json document;
  if (derived.current) {
    document = derived.parts.document;
    engine.snapshot_memo().keep(std::move(derived.parts));
  } else {
    document = std::move(derived.parts.document);
  }
  document.update(derived.unkept);
  if (Status status = add_derived_current_keys(engine, start, derived, observed, choice, document);
      !status) {
    return std::move(status).error();
  }
  return document;
}

// The text of a snapshot answered by the kept parts `kept` and the keys `unkept` besides them.
// The kept members are written when they were not yet, and the limits come from their kept text.
Result<std::string> written_answer(Engine& engine, SnapshotParts& kept, const Json& unkept) {
  if (kept.written.empty()) kept.written = members_text(kept.document);
  Result<const std::string*> limits = engine.snapshot_memo().written_list(engine, Table::limits);
  if (!limits) return std::move(limits).error();
  const std::string unkept_members = members_text(unkept);
  std::string text;
  text.reserve(kept.written.size() + unkept_members.size() + (*limits)->size() + 16);
  text += '{';
  append_members(text, kept.written);
  append_members(text, unkept_members);
  append_members(text, "\"limits\":");
  text += **limits;
  text += '}';
  return text;
}

}  // namespace

// The snapshot document, or only its keys `keys` when they are given.
static Result<Json> snapshot_of(Engine& engine, const Filter& filter,
                                std::optional<std::span<const std::string_view>> keys);

}  // namespace reports

// The parts of an earlier snapshot of the same filter are taken again while the view cache's
// tables, the settings, the kind of range, the local date and the days the daily points span are
// the same, no bound of the period has moved past an event or a session's last activity, and the
// clock has not reached the first instant at which it alone would change them otherwise; the rest
// is read afresh. The comparison windows are kept with them while none of their bounds has moved
// past an event, and summed again alone otherwise.
Result<Json> reports::snapshot(Engine& engine, const Filter& filter) {
  return snapshot_of(engine, filter, std::nullopt);
}

Result<Json> reports::snapshot(Engine& engine, const Filter& filter,
                               std::span<const std::string_view> keys) {
  return snapshot_of(engine, filter, keys);
}

Result<Json> reports::snapshot_of(Engine& engine, const Filter& filter,
                                  std::optional<std::span<const std::string_view>> keys) {
  const KeyChoice choice{keys};
  Result<SnapshotStart> start = start_snapshot(engine, filter);
  if (!start) return std::move(start).error();
  if (start->kept == nullptr) {
    Result<Derived> derived = derive(engine, filter, *start);
    if (!derived) return std::move(derived).error();
    return derived_document(engine, *start, std::move(derived).value(), choice);
  }
  move_states(*start->kept, start->bare->range.as_of);
  Json document = choice.copy(start->kept->document);
  if (Status status = add_unkept_keys(engine, filter, *start, choice, document); !status) {
    return std::move(status).error();
  }
  return document;
}

// The kept members are written once and their text taken again while no session changes its
// state, as are the limits, the longest list, while their table is unchanged.
Result<std::string> reports::snapshot_text(Engine& engine, const Filter& filter) {
  const KeyChoice choice{std::nullopt, true};
  Result<SnapshotStart> start = start_snapshot(engine, filter);
  if (!start) return std::move(start).error();
  if (start->kept != nullptr) {
    move_states(*start->kept, start->bare->range.as_of);
    Json unkept = Json::object();
    if (Status status = add_unkept_keys(engine, filter, *start, choice, unkept); !status) {
      return std::move(status).error();
    }
    return written_answer(engine, *start->kept, unkept);
  }
  Result<Derived> derived = derive(engine, filter, *start);
  if (!derived) return std::move(derived).error();
  if (!derived->current) {
    Result<Json> document = derived_document(engine, *start, std::move(derived).value(), KeyChoice{});
    if (!document) return std::move(document).error();
    return model::compact_text(*document);
  }
  const Observed observed = derived->parts.observed;
  SnapshotParts& kept = engine.snapshot_memo().keep(std::move(derived->parts));
  Json unkept = std::move(derived->unkept);
  if (Status status = add_derived_current_keys(engine, *start, *derived, observed, choice, unkept);
      !status) {
    return std::move(status).error();
  }
  return written_answer(engine, kept, unkept);
}

reports::SnapshotMemo& Engine::snapshot_memo() {
  if (!snapshot_memo_) snapshot_memo_.reset(new reports::SnapshotMemo());
  return *snapshot_memo_;
}

}  // namespace vantle
