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
  // The keys of the snapshot but those `add_current_keys` reads on every call: the ones that
  // hold the time, the budgets (their windows move with the clock, and they store alerts) and
  // the small tables an indexing pass rewrites, and the comparison windows, kept apart.
  Json document;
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
    Result<std::uint64_t> version = engine.table_version(table);
    if (!version) return std::move(version).error();
    KeptList& kept = lists_[static_cast<std::size_t>(table)];
    if (!kept.version || *kept.version != *version) {
      Result<std::vector<Json>> listed = engine.list(table);
      if (!listed) return listed;
      kept = KeptList{*version, std::move(listed).value()};
    }
    return kept.documents;
  }

  KeptBudgetEvents& budget_events() { return budget_events_; }

  void keep(SnapshotParts part) {
    forget_before(part.generation);
    std::erase_if(parts_, [&](const SnapshotParts& kept) { return kept.filter == part.filter; });
    parts_.push_front(std::move(part));
    if (parts_.size() > kKept) parts_.pop_back();
  }

 private:
  void forget_before(std::uint64_t generation) {
    std::erase_if(parts_,
                  [&](const SnapshotParts& kept) { return kept.generation != generation; });
  }

  struct KeptList {
    std::optional<std::uint64_t> version;
    std::vector<Json> documents;
  };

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

  bool wants(std::string_view key) const {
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

// Brings the keys of kept parts that move with the clock to `as_of`.
void move_to(const SnapshotParts& parts, const Instant& as_of, Json& document) {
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
  for (const char* key : {"sessions", "top_sessions"}) {
    const auto rows = document.find(key);
    if (rows == document.end()) continue;
    for (Json& row : *rows) {
      const std::string* state = model::string_at(row, "state");
      if (state && *state == "completed") continue;
      const std::string* last = model::string_at(row, "last_at");
      row["state"] = session_state(last ? calendar::parse_time(*last) : std::nullopt, as_of,
                                   parts.inactivity_seconds);
    }
  }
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
  const reports::KeyChoice choice{keys};
  Result<Json> current_settings = engine.settings();
  if (!current_settings) return std::move(current_settings).error();
  const std::string settings_key = reports::settings_text(*current_settings);

  std::uint64_t generation = 0;
  {
    Result<View> bare = views::bare_view(engine, filter, generation);
    if (!bare) return std::move(bare).error();
    if (reports::SnapshotParts* kept = engine.snapshot_memo().find(
            filter, generation, settings_key, bare->range, bare->zone)) {
      Json document = choice.copy(kept->document);
      reports::move_to(*kept, bare->range.as_of, document);
      if (choice.wants("previous") || choice.wants("previous_complete")) {
        if (Status status = reports::bring_windows(engine, filter, *bare, kept->windows);
            !status) {
          return std::move(status).error();
        }
        reports::add_windows(kept->windows, choice, document);
      }
      if (Status status =
              reports::add_current_keys(engine, engine.snapshot_memo(), *bare, generation,
                                        kept->observed, std::move(current_settings).value(),
                                        choice, document);
          !status) {
        return std::move(status).error();
      }
      return document;
    }
  }

  Result<View> view = views::view(engine, filter, RowScope::shown);
  if (!view) return std::move(view).error();
  const calendar::Instant& as_of = view->range.as_of;
  Result<std::vector<Json>> project_records = engine.list(Table::projects);
  if (!project_records) return std::move(project_records).error();
  reports::ProjectSums projects(*view, std::move(project_records).value());
  reports::EventSums sums(*view);
  const std::string today = calendar::local_date_text(as_of, view->zone);
  reports::sum_events(*view, today, sums, projects);

  Json document = Json::object();
  document["today"] = to_value(sums.today);
  document["recent_rate"] = static_cast<double>(sums.recent.total) / reports::kRecentMinutes;
  document["totals"] = to_value(sums.total);
  document["daily"] = analytics::rows_array(sums.calendar.daily(view->range));
  document["models"] = analytics::rows_array(
      sums.models.rows([&](std::uint32_t model) { return view->facts->models.text(model); }));
  document["providers"] = analytics::rows_array(sums.providers.rows(
      [&](std::uint32_t provider) { return sums.session_providers.names[provider]; }));
  document["hours"] = analytics::rows_array(sums.calendar.hours());
  document["weekdays"] = analytics::rows_array(sums.calendar.weekdays());

  const calendar::Range& range = view->range;
  Result<reports::KeptWindows> windows = reports::sum_windows(engine, filter, *view);
  if (!windows) return std::move(windows).error();

  const bool by_state = filter.state && !filter.state->empty();
  const reports::PeriodBounds bounds = reports::period_bounds(range);
  reports::SnapshotParts parts{filter,
                               generation,
                               settings_key,
                               reports::shape_of(range),
                               bounds,
                               reports::reach_of(*view, bounds, true),
                               *windows,
                               reports::fill_days(range, view->zone),
                               today,
                               as_of,
                               clock_horizon(*view, *current_settings, by_state),
                               reports::observed(sums.calendar),
                               {},
                               {},
                               {},
                               inactivity_seconds(*current_settings),
                               Json()};
  reports::note_clock_parts(*view, today, parts);
  document["top_sessions"] = analytics::rows_array(std::move(view->top_rows));
  document["projects"] = analytics::rows_array(projects.rows());
  document["total_sessions"] = view->listed.size();
  document["active_sessions"] = reports::active_sessions(view->listed);
  document["sessions"] = analytics::rows_array(std::move(view->rows));

  const reports::Observed observed = parts.observed;
  const bool current = engine.view_cache().generation() == generation;
  if (current) {
    parts.document = document;
    engine.snapshot_memo().keep(std::move(parts));
  }
  reports::add_windows(*windows, choice, document);
  if (Status status = reports::add_current_keys(
          engine, engine.snapshot_memo(), *view,
          current ? std::optional<std::uint64_t>(generation) : std::nullopt, observed,
          std::move(current_settings).value(), choice, document);
      !status) {
    return std::move(status).error();
  }
  return document;
}

reports::SnapshotMemo& Engine::snapshot_memo() {
  if (!snapshot_memo_) snapshot_memo_.reset(new reports::SnapshotMemo());
  return *snapshot_memo_;
}

}  // namespace vantle
