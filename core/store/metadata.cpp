// The requests that edit the user's own records: session annotations, projects and budgets.
#include "core/store/engine.hpp"

#include <cmath>
#include <cstdint>
#include <optional>

namespace vantle {
namespace {

using model::kFiveHourWindowMinutes;
using model::kLongestWindowMinutes;
constexpr const char* kDefaultProjectColor = "#d2a56d";

using model::member;

// Runs before annotate merges or writes anything, so one key of the wrong type refuses the whole
// request and the stored annotation stays as it was. A key that member does not find passes,
// because annotate then keeps its stored value.
Status check_annotation_keys(const Json& arguments) {
  for (const char* key : {"alias", "notes"}) {
    const Json* value = member(arguments, key);
    if (value != nullptr && !value->is_string()) {
      return Error::message(std::string(key) + " must be text");
    }
  }
  if (const Json* tags = member(arguments, "tags"); tags != nullptr) {
    bool all_text = tags->is_array();
    // A value that is not an array is swapped for an empty one, so the loop does nothing and
    // all_text stays false. An empty array passes, while ["a", 3] fails at the 3.
    for (const Json& tag : all_text ? *tags : Json::array()) all_text = all_text && tag.is_string();
    if (!all_text) return Error::message("Tags must be an array of text labels");
  }
  if (const Json* pinned = member(arguments, "pinned");
      pinned != nullptr && !pinned->is_boolean()) {
    return Error::message("Pinned must be a boolean");
  }
  return {};
}

// The complete set of keys a project starts with. project_save lays the sent keys over it, so a
// first save that sends only a name still stores a color, empty notes and an empty alias list.
Json default_project(const std::string& path) {
  return Json{{"path", path}, {"name", nullptr},   {"color", kDefaultProjectColor},
              {"notes", ""},  {"favorite", false}, {"aliases", Json::array()}};
}

// The budget's amount: a finite JSON number above zero.
Result<double> budget_amount(const Json& arguments) {
  const Json* amount = member(arguments, "amount");
  if (amount != nullptr && amount->is_number()) {
    const double value = amount->get<double>();
    // Infinity is greater than zero, so the sign test alone would let it through.
    if (std::isfinite(value) && value > 0) return value;
  }
  return Error::message("Budget amount must be positive");
}

// The bounds are inclusive and fractions are allowed: 1, 80.5 and 100 pass, 0.5 and 100.5 do not.
// NaN needs no test of its own, since it fails both comparisons.
Result<double> budget_threshold(const Json& arguments) {
  const Json* threshold = member(arguments, "threshold");
  if (threshold != nullptr && threshold->is_number()) {
    const double value = threshold->get<double>();
    if (value >= 1 && value <= 100) return value;
  }
  return Error::message("Alert threshold must be 1\u2013100 percent");
}

// Compares exactly, so "USD" does not match "usd". When required fails, its own error is returned
// in place of the message about units and periods.
Result<std::string> one_of(const Json& arguments, std::string_view key,
                           std::initializer_list<std::string_view> accepted) {
  Result<std::string> value = required(arguments, key);
  if (!value) return value;
  for (std::string_view candidate : accepted) {
    if (*value == candidate) return value;
  }
  return Error::message("Unsupported budget unit or period");
}

// The window in minutes of a period: the sent whole number for "window", 300 for "5h".
Result<std::optional<std::uint64_t>> budget_window(const Json& arguments,
                                                   const std::string& period) {
  if (period == "5h") return std::optional<std::uint64_t>(kFiveHourWindowMinutes);
  // Calendar periods such as "day" and "month" have no length in minutes; the empty value ends up
  // as null in the saved budget. Minutes sent along with them are ignored, as they are for "5h".
  if (period != "window") return std::optional<std::uint64_t>();
  const Json* minutes = member(arguments, "window_minutes");
  // Integers only: a fraction such as 90.5, or 90.0, is not a whole number of minutes here.
  if (minutes != nullptr && minutes->is_number_integer()) {
    // The sign is read before the conversion to unsigned, which would turn -5 into a huge number.
    // Here -5 becomes 0 and fails the lower bound, while 1440 passes through unchanged.
    const bool negative = !minutes->is_number_unsigned() && minutes->get<std::int64_t>() < 0;
    const std::uint64_t value = negative ? 0 : minutes->get<std::uint64_t>();
    if (value >= 1 && value <= kLongestWindowMinutes) return std::optional<std::uint64_t>(value);
  }
  return Error::message("Custom budget window must be 1\u2013525600 whole minutes");
}

// The sent text id unchanged, else a new one made of the current time and the name.
std::string budget_id(const Json& arguments) {
  // An id that is not text, such as the number 7, counts as not sent, and the budget gets a new
  // id.
  if (const Json* id = member(arguments, "id"); id != nullptr && id->is_string()) {
    return id->get<std::string>();
  }
  Result<std::string> name = required(arguments, "name");
  return model::hash(model::now() + ":" + (name ? *name : std::string("Budget")));
}

}  // namespace

// Merges the sent keys into the session's annotation. The session must still be in the index, and
// each check comes before the single write at the end, so an early return leaves the stored
// annotation untouched.
Result<Json> Engine::annotate(const Json& arguments) {
  Result<std::string> id = required(arguments, "id");
  if (!id) return std::move(id).error();
  Result<std::optional<Json>> session = get(Table::sessions, *id);
  if (!session) return std::move(session).error();
  // Two levels are tested: the outer result fails when the read failed, the inner optional is
  // empty when the read worked but found no such session.
  if (!session->has_value()) return Error::message("Session is no longer indexed");

  Result<std::optional<Json>> stored = get(Table::annotations, *id);
  if (!stored) return std::move(stored).error();
  if (Status checked = check_annotation_keys(arguments); !checked)
    return std::move(checked).error();

  // A stored annotation that is not an object cannot take keys; it is replaced.
  Json annotation = stored->has_value() && (*stored)->is_object() ? **stored : Json::object();
  // Copies just these four keys, so unknown keys in the request are dropped and known keys that
  // were not sent keep their stored value.
  for (const char* key : {"alias", "notes", "tags", "pinned"}) {
    if (const Json* value = member(arguments, key)) annotation[key] = *value;
  }
  if (Status saved = put(Table::annotations, *id, annotation); !saved) {
    return std::move(saved).error();
  }
  return model::ok_answer();
}

// Reads, merges and writes back one project, keyed by its path. The first save of a path starts
// from default_project, a later one from the stored record.
Result<Json> Engine::project_save(const Json& arguments) {
  Result<std::string> path = required(arguments, "path");
  if (!path) return std::move(path).error();
  Result<std::optional<Json>> stored = get(Table::projects, *path);
  if (!stored) return std::move(stored).error();

  // A stored record that is not an object cannot take keys; it starts over from the default.
  Json project = stored->has_value() && (*stored)->is_object() ? **stored : default_project(*path);
  for (const char* key : {"name", "color", "notes", "favorite", "aliases"}) {
    if (const Json* value = member(arguments, key)) project[key] = *value;
  }
  if (Status saved = put(Table::projects, *path, project); !saved) return std::move(saved).error();
  return model::ok_answer();
}

// Builds the whole budget from the request and does not read a stored one, so an optional key left
// out, such as project, is saved as null rather than kept. The checks run in a fixed order and the
// first failure is the one reported.
Result<Json> Engine::budget_save(const Json& arguments) {
  Result<double> amount = budget_amount(arguments);
  if (!amount) return std::move(amount).error();
  Result<double> threshold = budget_threshold(arguments);
  if (!threshold) return std::move(threshold).error();
  Result<std::string> unit = one_of(arguments, "unit", {"usd", "tokens"});
  if (!unit) return std::move(unit).error();
  Result<std::string> period = one_of(arguments, "period", {"day", "5h", "month", "window"});
  if (!period) return std::move(period).error();
  Result<std::optional<std::uint64_t>> window = budget_window(arguments, *period);
  if (!window) return std::move(window).error();
  const std::string id = budget_id(arguments);
  Result<std::string> name = required(arguments, "name");
  if (!name) return std::move(name).error();

  const Json* project = member(arguments, "project");
  const Json budget{{"id", id},
                    {"name", *name},
                    {"amount", *amount},
                    {"unit", *unit},
                    {"period", *period},
                    {"window_minutes", *window ? Json(**window) : Json(nullptr)},
                    {"threshold", *threshold},
                    {"project", project != nullptr ? *project : Json(nullptr)}};
  if (Status saved = put(Table::budgets, id, budget); !saved) return std::move(saved).error();
  return model::ok_answer();
}

// An id without a row also gets the ok answer, because a DELETE that matches nothing is a success
// in SQLite.
Result<Json> Engine::budget_remove(const Json& arguments) {
  Result<std::string> id = required(arguments, "id");
  if (!id) return std::move(id).error();
  Result<sql::CachedStatement> statement = db_.cached("DELETE FROM budgets WHERE id=?1");
  if (!statement) return std::move(statement).error();
  (*statement)->bind(1, *id);
  if (Status removed = (*statement)->run(); !removed) return std::move(removed).error();
  return model::ok_answer();
}

}  // namespace vantle
