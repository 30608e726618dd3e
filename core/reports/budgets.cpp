// Budgets: each budget's use since its period start, its projection, and the alerts it raises.
#include "core/store/engine.hpp"
#include "core/reports/reports.hpp"
#include "core/views/view.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vantle {
namespace {

using calendar::Instant;

// The length used for period "5h", in seconds: 5 * 3600. The stored window_minutes plays no part
// in that case.
constexpr std::int64_t kFiveHourSeconds = 18'000;
using model::kLongestWindowMinutes;
// The span projection looks back over, and also the divisor that turns the usage found there into
// a rate per minute.
constexpr std::int64_t kSampleMinutes = 30;
// Ten minutes: when the last sample is this old or older, projection gives no time, so a budget
// that has gone quiet shows none.
constexpr std::int64_t kFreshSampleSeconds = 600;
// With fewer events than this in the sample span, projection returns null, because one or two
// events say little about a steady rate.
constexpr std::size_t kLeastSamples = 3;
constexpr double kDefaultAmount = 1;
constexpr double kDefaultThreshold = 80;

// A stored budget read with the defaults of its members.
struct Budget {
  Json id;  // null when absent
  std::string name = "Budget";
  double amount = kDefaultAmount;
  // False means the budget is measured in cost; see measured().
  bool tokens = false;
  std::string period = "month";
  // Counts for period "window" alone; "5h" has its own constant, and the calendar periods do not
  // use it.
  std::int64_t window_minutes = model::kFiveHourWindowMinutes;
  // Empty means the events of all projects count.
  std::optional<std::string> project;
  // A percentage of amount: with amount 50 and threshold 80, the alert is due once 40 is used.
  double threshold = kDefaultThreshold;

  // A rolling period ends now and slides with the clock. Periods other than these two start on a
  // calendar date, and that difference decides both how the start is found and how alerts are kept
  // apart.
  bool rolling() const { return period == "5h" || period == "window"; }
  std::int64_t window_seconds() const {
    return period == "5h" ? kFiveHourSeconds : window_minutes * 60;
  }
};

using model::member;

// A member that is absent or not a number gives no value, which lets the caller put its own
// default in place.
std::optional<double> number_at(const Json& value, std::string_view key) {
  const Json* found = member(value, key);
  if (!found || !found->is_number()) return std::nullopt;
  return found->get<double>();
}

// Never fails: a member that is missing or of the wrong type keeps its default, so one badly
// stored budget does not stop the evaluation of the others. An amount of 0 is kept as it is, and
// evaluate_budget_rows handles the quotient that follows from it.
Budget read_budget(const Json& stored) {
  Budget budget;
  if (const Json* id = member(stored, "id")) budget.id = *id;
  if (const Json* name = member(stored, "name"); name && name->is_string()) {
    budget.name = name->get<std::string>();
  }
  budget.amount = number_at(stored, "amount").value_or(kDefaultAmount);
  const Json* unit = member(stored, "unit");
  // The exact string "tokens" selects tokens; other values, a missing unit included, mean cost.
  budget.tokens = unit && unit->is_string() && unit->get_ref<const std::string&>() == "tokens";
  if (const Json* period = member(stored, "period"); period && period->is_string()) {
    budget.period = period->get<std::string>();
  }
  if (const Json* window = member(stored, "window_minutes")) {
    // The unsigned case must come first, since the JSON library also reports unsigned numbers as
    // integers. Taking the minimum before the cast keeps a value above the signed 64-bit range
    // from turning negative.
    if (window->is_number_unsigned()) {
      budget.window_minutes = static_cast<std::int64_t>(
          std::min<std::uint64_t>(window->get<std::uint64_t>(), kLongestWindowMinutes));
    } else if (window->is_number_integer()) {
      budget.window_minutes = window->get<std::int64_t>();
    }
    // Zero and negative windows become 1 minute: -5 reads as 1. The lower bound matters to
    // period_key, which divides by the window's length.
    budget.window_minutes =
        std::clamp<std::int64_t>(budget.window_minutes, 1, kLongestWindowMinutes);
  }
  // An empty project name is read as no project, so the budget then covers all events instead of
  // looking for a project without a name.
  if (const Json* project = member(stored, "project");
      project && project->is_string() && !project->get_ref<const std::string&>().empty()) {
    budget.project = project->get<std::string>();
  }
  budget.threshold = number_at(stored, "threshold").value_or(kDefaultThreshold);
  return budget;
}

// When the subtraction leaves the representable range, the earliest instant stands in, so a window
// that is too long simply reaches back over everything.
Instant earlier(const Instant& now, std::int64_t seconds) {
  return now.plus_seconds(-seconds).value_or(Instant{std::numeric_limits<std::int64_t>::min(), 0});
}

// "2026-03-01T07:00:00+00:00": UTC with the numeric offset and only the fraction needed.
std::string offset_text(const Instant& instant) {
  return calendar::zero_offset_text(instant).value_or(calendar::utc_text(instant));
}

// The instant the budget's period began.
Result<Instant> period_start(const Budget& budget, const Instant& now, const calendar::Zone& zone) {
  // The start moves with each call, so two evaluations a second apart have different starts. This
  // is why period_key does not build a rolling key from it.
  if (budget.rolling()) return earlier(now, budget.window_seconds());
  std::string date = calendar::local_date_text(now, zone);
  // Any period other than "day" and the rolling ones is treated as a month, unknown words
  // included. The local date is cut back to the first of its month: 2026-03-17 gives "2026-03-01".
  // The date is the local one because near midnight the UTC date can fall in another day or month.
  if (budget.period != "day") {
    calendar::LocalClock clock(zone);
    const date::year_month_day local{date::sys_days{date::days{clock.local_day(now)}}};
    char first[32];
    std::snprintf(first, sizeof first, "%d-%02u-01", static_cast<int>(local.year()),
                  static_cast<unsigned>(local.month()));
    date = first;
  }
  // Two different failures are possible: the date cannot be turned into a bound, or the bound
  // comes back empty. Both end the evaluation with an error.
  Result<std::optional<Instant>> start = calendar::bound(date, zone, false);
  if (!start) return std::move(start).error();
  if (!start->has_value()) return Error::message("The budget period has no start");
  return **start;
}

double measured(const Usage& usage, bool tokens) {
  return tokens ? static_cast<double>(usage.total) : usage.cost;
}

// Whether the used usage is known in full: token budgets tolerate missing reasoning counts.
bool complete(const Usage& usage, bool tokens) {
  if (tokens) {
    return std::all_of(usage.unknown_fields.begin(), usage.unknown_fields.end(),
                       [](const std::string& name) { return name == "reasoning"; });
  }
  // A cost is complete when no tokens lack a price and no field is unknown; here a missing
  // reasoning count does matter.
  return usage.unpriced_tokens == 0 && usage.unknown_fields.empty();
}

// A budget's events: their positions in the view's facts, in order.
struct BudgetEvents {
  const views::FactTable& table;
  std::vector<std::size_t> positions;

  Usage usage() const {
    Usage sum;
    for (const std::size_t i : positions) table.rows[i].usage.add_to(sum);
    return sum;
  }
};

// The view's own events from `start` on whose time reads, of the budget's project when it names
// one, in the table's order.
std::vector<std::size_t> period_events(const View& view, const Instant& start,
                                       const std::optional<std::string>& project,
                                       std::span<const Json> projects) {
  const views::FactTable& table = *view.facts;
  std::vector<std::size_t> positions;
  // By session number: whether the session belongs to the project, once known.
  std::vector<std::optional<bool>> in_project(project ? table.sessions.size() : 0);
  for (std::size_t i = 0; i < table.rows.size(); ++i) {
    const views::EventFacts& facts = table.rows[i];
    const views::MaybeInstant& at = table.instants[i];
    // The order matters: the time must be known to be present before it is compared. An event
    // exactly at the start counts.
    if (!facts.own || !at || *at < start) continue;
    if (project) {
      std::optional<bool>& known = in_project[facts.session];
      if (!known) {
        const auto session = view.sessions().find(table.sessions.text(facts.session));
        // A session without metadata cannot be matched to a project, so its events are left out of
        // a project budget.
        known = session != view.sessions().end() &&
                analytics::in_project(session->second->project_path, *project, projects);
      }
      if (!*known) continue;
    }
    positions.push_back(i);
  }
  return positions;
}

// The events of `positions` up to `now`.
BudgetEvents budget_events(const View& view, const std::vector<std::size_t>& positions,
                           const Instant& now) {
  // The upper limit is applied here, not in period_events, so that a kept list of positions stays
  // usable while now moves on. The positions passed in were already checked for a readable time,
  // which the dereference below relies on.
  BudgetEvents events{*view.facts, {}};
  events.positions.reserve(positions.size());
  for (const std::size_t i : positions) {
    if (!(*view.facts->instants[i] > now)) events.positions.push_back(i);
  }
  return events;
}

// When the threshold will be reached at the rate of the last 30 minutes, if it will be soon.
Json projection(const Budget& budget, const Usage& used_usage, double used,
                const BudgetEvents& events, const Instant& now) {
  // Usage that is not fully known would make both the rate and the remaining distance too small,
  // so no time is given.
  if (!complete(used_usage, budget.tokens)) return nullptr;
  const Instant sampled_from = earlier(now, kSampleMinutes * 60);
  BudgetEvents samples{events.table, {}};
  for (const std::size_t i : events.positions) {
    if (*events.table.instants[i] >= sampled_from) samples.positions.push_back(i);
  }
  if (samples.positions.size() < kLeastSamples) return nullptr;
  // The last position in table order serves as the newest sample. The count check above guarantees
  // that there is one.
  const Instant& last = *events.table.instants[samples.positions.back()];
  if (!(last > earlier(now, kFreshSampleSeconds))) return nullptr;
  // The divisor is the full 30 minutes, not the time between the first and last sample: events
  // worth 600 tokens give 20 a minute even if they all fell within five minutes.
  const double rate =
      measured(samples.usage(), budget.tokens) / static_cast<double>(kSampleMinutes);
  // With amount 1000 and threshold 80 the target is 800. At 500 used and 20 a minute, 300 remain,
  // which is 15 minutes, so the answer is now plus 900 seconds.
  const double target = budget.amount * budget.threshold / 100;
  // Written as negations so that NaN is refused too. A target already reached has no projection,
  // as the alert covers that case.
  if (!(rate > 0) || !(target > used)) return nullptr;
  const double minutes = (target - used) / rate;
  // Also keeps the value finite and bounded before it is cast to whole seconds.
  if (!std::isfinite(minutes) || !(minutes < static_cast<double>(kLongestWindowMinutes))) {
    return nullptr;
  }
  const auto seconds = static_cast<std::int64_t>(std::trunc(minutes * 60));
  const auto at = now.plus_seconds(seconds);
  return at ? Json(offset_text(*at)) : Json(nullptr);
}

// The threshold in the shortest form that reads back the same, without ".0" when whole.
std::string threshold_text(double threshold) {
  // The 1e15 limit keeps the cast within the 64-bit range. 80.0 gives "80" and 82.5 gives "82.5";
  // the text is part of the alert's id, so a change of format would let stored alerts be raised
  // again.
  if (std::trunc(threshold) == threshold && std::fabs(threshold) < 1e15) {
    return std::to_string(static_cast<std::int64_t>(threshold));
  }
  return Json(threshold).dump();
}

// Names the period an alert belongs to. A calendar period is named by its start, which stays the
// same until the next one begins. A rolling window has no fixed start, so the clock is cut into
// slots of the window's length: with 18000 seconds, 36000 to 53999 is slot 2 and 54000 opens slot
// 3.
std::string period_key(const Budget& budget, const Instant& start, const Instant& now) {
  if (!budget.rolling()) return offset_text(start);
  return "rolling:" + std::to_string(now.seconds / budget.window_seconds());
}

std::string alert_message(const Budget& budget, double percentage) {
  char rounded[64];
  std::snprintf(rounded, sizeof rounded, "%.0f", percentage);
  return budget.name + " reached " + rounded + "% of its local budget";
}

// Closes the gap between two slots of period_key: an alert at 53999 and a check at 54000 have
// different slots, hence different ids, though one second lies between them. Alerts without an
// owner or a readable time are passed over.
bool recently_alerted(const std::vector<Json>& alerts, const Budget& budget, const Instant& now) {
  const Instant window_start = earlier(now, budget.window_seconds());
  for (const Json& alert : alerts) {
    const Json* owner = member(alert, "budget_id");
    const Json* at = member(alert, "at");
    if (!owner || *owner != budget.id || !at || !at->is_string()) continue;
    const auto time = calendar::parse_time(at->get_ref<const std::string&>());
    if (time && *time > window_start) return true;
  }
  return false;
}

// Stores the budget's alert for this period and threshold unless it is already stored (or, for a
// rolling window, unless the budget alerted within the last window).
Status raise_alert(Engine& engine, const Budget& budget, const Instant& start, const Instant& now,
                   double percentage) {
  // The threshold is part of the id, so changing it lets the budget alert again within the same
  // period. The replace handler keeps invalid UTF-8 in the budget id from throwing.
  const std::string id =
      model::hash(budget.id.dump(-1, ' ', false, Json::error_handler_t::replace) + ":" +
                  period_key(budget, start, now) + ":" + threshold_text(budget.threshold));
  if (budget.rolling()) {
    Result<std::vector<Json>> alerts = engine.list(Table::alerts);
    if (!alerts) return std::move(alerts).error();
    if (recently_alerted(*alerts, budget, now)) return {};
  }
  Result<std::optional<Json>> stored = engine.get(Table::alerts, id);
  if (!stored) return std::move(stored).error();
  // The stored alert is left as it was, so it keeps the time and percentage of the first crossing.
  if (stored->has_value()) return {};
  return engine.put(Table::alerts, id,
                    Json{{"at", model::now()},
                         {"budget_id", budget.id},
                         {"id", id},
                         {"message", alert_message(budget, percentage)}});
}

// One row per budget; the events of a period are taken from `kept` when it holds them.
Result<analytics::Rows> evaluate_budget_rows(Engine& engine, const View& view,
                                 reports::KeptBudgetEvents* kept) {
  // Read once so that all budgets are evaluated against the same moment.
  const Instant now = Instant::from(engine.now());
  Result<std::vector<Json>> budgets = engine.list(Table::budgets);
  if (!budgets) return std::move(budgets).error();

  analytics::Rows rows;
  for (const Json& stored : *budgets) {
    const Budget budget = read_budget(stored);
    Result<Instant> start = period_start(budget, now, view.zone);
    if (!start) return std::move(start).error();
    Result<std::vector<Json>> projects = engine.list(Table::projects);
    if (!projects) return std::move(projects).error();

    std::vector<std::size_t> found;
    // Points at the local list or at the one in kept, so the rest of the loop need not know which
    // it is.
    const std::vector<std::size_t>* positions = &found;
    if (kept) {
      // Budgets with the same start and project share one list, even when their amounts or units
      // differ. The zero byte separates the two parts; a project is never empty here, so a key
      // with a project cannot equal one without.
      std::string key = offset_text(*start);
      if (budget.project) key.append(1, '\0').append(*budget.project);
      auto known = kept->positions.find(key);
      if (known == kept->positions.end()) {
        known = kept->positions
                    .emplace(std::move(key),
                             period_events(view, *start, budget.project, *projects))
                    .first;
      }
      positions = &known->second;
    } else {
      found = period_events(view, *start, budget.project, *projects);
    }
    const BudgetEvents events = budget_events(view, *positions, now);
    const Usage used_usage = events.usage();
    const double used = measured(used_usage, budget.tokens);
    // An amount of 0 gives infinity or NaN, which JSON cannot hold: the row then carries null, and
    // the check below raises no alert.
    const double percentage = used * 100 / budget.amount;

    // The row begins as a copy of the stored budget, so members this code does not know are passed
    // on; the computed members replace stored ones of the same name.
    Json row = stored.is_object() ? stored : Json::object();
    row["used"] = used;
    row["percentage"] = std::isfinite(percentage) ? Json(percentage) : Json(nullptr);
    row["unpriced_tokens"] = used_usage.unpriced_tokens;
    row["unknown_fields"] = used_usage.unknown_fields;
    row["projected_at"] = projection(budget, used_usage, used, events, now);
    row["sample_minutes"] = kSampleMinutes;

    if (std::isfinite(percentage) && percentage >= budget.threshold) {
      // An alert that cannot be stored fails the whole evaluation, and no rows are returned.
      if (Status raised = raise_alert(engine, budget, *start, now, percentage); !raised) {
        return std::move(raised).error();
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

Result<analytics::Rows> reports::evaluate_budgets(Engine& engine, const View& view) {
  return evaluate_budget_rows(engine, view, nullptr);
}

Result<analytics::Rows> reports::evaluate_budgets(Engine& engine, const View& view,
                                                  std::optional<std::uint64_t> generation,
                                                  KeptBudgetEvents& kept) {
  // Without a generation there is no telling whether kept positions still fit the view, so they
  // are neither used nor changed.
  if (!generation) return evaluate_budget_rows(engine, view, nullptr);
  // Kept positions are row indexes into the view's fact table, so they hold for one generation
  // only. On a new number they are dropped before use; otherwise they would point at other events
  // or past the table's end.
  if (kept.generation != *generation) kept = KeptBudgetEvents{*generation, {}};
  return evaluate_budget_rows(engine, view, &kept);
}

Result<analytics::Rows> reports::list_alerts(Engine& engine) {
  Result<std::vector<Json>> alerts = engine.list(Table::alerts);
  if (!alerts) return std::move(alerts).error();
  return analytics::newest_alerts(std::move(alerts).value());
}

}  // namespace vantle
