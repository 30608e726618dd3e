/*
 * Finds the local time zone and checks a settings object rule by rule. Detection tries its sources
 * in turn, takes the first name found and looks it up in the time-zone database, falling back to
 * UTC when the lookup fails; the result feeds the default settings. Validation runs small checks
 * that each return a status, stops at the first failure and passes its message up, so the order of
 * the checks decides which error is reported.
 */
#include "core/base/settings.hpp"

#include "core/base/unicode_text.hpp"

#include <date/tz.h>

#include <cmath>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>

namespace vantle {
namespace model {
namespace {

// The zone name of a path below a "zoneinfo" folder: the components after that folder.
std::optional<std::string> zone_name_of_path(const std::filesystem::path& path) {
  std::filesystem::path name;
  bool below_zoneinfo = false;
  // For /usr/share/zoneinfo/America/Chicago the loop skips the components up to zoneinfo and joins
  // the rest into America/Chicago.
  for (const auto& component : path) {
    if (below_zoneinfo) {
      name /= component;
    } else if (component == "zoneinfo") {
      below_zoneinfo = true;
    }
  }
  if (name.empty()) return std::nullopt;
  return name.string();
}

// TZ holds a zone name or a zoneinfo path, either may follow a ':'.
std::optional<std::string> zone_name_of_variable(std::string_view value) {
  if (value.starts_with(':')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  if (value.starts_with('/')) return zone_name_of_path(std::filesystem::path(value));
  return std::string(value);
}

std::optional<std::string> zone_name_of_link(const std::string& link) {
  std::error_code error;
  // Only the link's own text is read, so a relative target works too:
  // ../usr/share/zoneinfo/Europe/Berlin gives Europe/Berlin. A plain file in place of the link
  // sets `error` and yields no name.
  const std::filesystem::path target = std::filesystem::read_symlink(link, error);
  if (error) return std::nullopt;
  return zone_name_of_path(target);
}

// Takes the first line only, trimmed; a missing file or a blank first line yields no name.
std::optional<std::string> zone_name_of_file(const std::string& file) {
  std::ifstream input(file);
  std::string line;
  if (!input || !std::getline(input, line)) return std::nullopt;
  const std::string_view name = text::trim_white_space(line);
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

// A TZ that yields no name, such as an empty one, falls through to the link. A TZ that names an
// unknown zone does not: its name is returned here and detect_timezone turns it into UTC.
std::optional<std::string> local_zone_name(const TimezoneSources& sources) {
  if (sources.tz_variable) {
    if (auto name = zone_name_of_variable(*sources.tz_variable)) return name;
  }
  if (auto name = zone_name_of_link(sources.localtime_link)) return name;
  return zone_name_of_file(sources.timezone_file);
}

}  // namespace

Result<const date::time_zone*> find_zone(std::string_view name) {
  try {
    // locate_zone throws for a name it does not know; the exception becomes an error result, which
    // callers test instead of catching.
    return date::locate_zone(name);
  } catch (const std::exception& error) {
    return Error::message(error.what());
  }
}

std::string detect_timezone(const TimezoneSources& sources) {
  std::optional<std::string> name = local_zone_name(sources);
  if (!name || !find_zone(*name)) return "UTC";
  return *name;
}

std::string detected_timezone() {
  TimezoneSources sources;
  // getenv returns null for an unset variable, and a string must not be built from null.
  if (const char* tz = std::getenv("TZ")) sources.tz_variable = tz;
  return detect_timezone(sources);
}

// These values have to pass validate_settings: 10 lies within 1 to 1440 minutes, for example, and
// null is accepted for the subscription.
Json settings_default() {
  return Json{{"theme", "dark"},
              {"density", "comfortable"},
              {"timezone", detected_timezone()},
              {"inactivity_minutes", 10},
              {"close_to_tray", true},
              {"launch_at_login", false},
              {"notifications", false},
              {"retention_days", kDefaultRetentionDays},
              {"redact_paths", false},
              {"redact_labels", false},
              {"monthly_subscription", nullptr},
              {"pricing_auto_refresh", true}};
}

}  // namespace model

namespace {

using model::member;

// The text of `key` when it is a string that holds more than white space.
const std::string* present_text(const Json& settings, std::string_view key) {
  const std::string* text = model::string_at(settings, key);
  return text == nullptr || text::is_blank(*text) ? nullptr : text;
}

Error missing(std::string_view key) { return Error::message("Missing " + std::string(key)); }

Status check_timezone(const Json& settings) {
  const std::string* zone = present_text(settings, "timezone");
  if (!zone) return missing("timezone");
  Result<const date::time_zone*> found = model::find_zone(*zone);
  if (!found) {
    return std::move(found).context("Use an IANA timezone such as America/Chicago or UTC").error();
  }
  return {};
}

// An absent, blank or non-string value is reported as missing; other text outside the list gives
// `invalid`. The comparison is exact, so Dark does not match dark.
Status check_choice(const Json& settings, std::string_view key,
                    std::initializer_list<std::string_view> choices, const char* invalid) {
  const std::string* value = present_text(settings, key);
  if (!value) return missing(key);
  for (std::string_view choice : choices) {
    if (*value == choice) return {};
  }
  return Error::message(invalid);
}

// A JSON integer that is not negative; fractions and floating-point numbers do not count.
std::optional<std::uint64_t> whole_number(const Json* value) {
  if (!value) return std::nullopt;
  // Unsigned is tested first because a value of 2^63 or more would turn negative when read as
  // signed. The signed branch serves integers built from literals, such as the 10 in
  // settings_default.
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  }
  return std::nullopt;
}

// With `highest` at 1440, both 1 and 1440 pass and 0 or 1441 is out of range, while -5, 10.5 or an
// absent value gets the `not_whole` message.
Status check_range(const Json& settings, std::string_view key, std::uint64_t highest,
                   const char* not_whole, const char* out_of_range) {
  const std::optional<std::uint64_t> number = whole_number(member(settings, key));
  if (!number) return Error::message(not_whole);
  if (*number < 1 || *number > highest) return Error::message(out_of_range);
  return {};
}

Status check_flags(const Json& settings) {
  for (std::string_view key : {"close_to_tray", "launch_at_login", "notifications", "redact_paths",
                               "redact_labels", "pricing_auto_refresh"}) {
    const Json* value = member(settings, key);
    if (!value || !value->is_boolean()) {
      return Error::message(std::string(key) + " must be a boolean");
    }
  }
  return {};
}

// Absent or null passes, as do 0 and fractions such as 9.99; -1 and text such as "20" are refused.
Status check_subscription(const Json& settings) {
  const Json* value = member(settings, "monthly_subscription");
  if (!value || value->is_null()) return {};
  if (value->is_number()) {
    const double amount = value->get<double>();
    if (std::isfinite(amount) && amount >= 0.0) return {};
  }
  return Error::message("Subscription amount must be nonnegative");
}

}  // namespace

namespace model {

Status validate_settings(const Json& settings) {
  if (Status status = check_timezone(settings); !status) return status;
  if (Status status = check_choice(settings, "theme", {"dark", "light", "system"},
                                   "Invalid theme");
      !status) {
    return status;
  }
  if (Status status = check_choice(settings, "density", {"comfortable", "compact"},
                                   "Invalid density");
      !status) {
    return status;
  }
  if (Status status = check_range(settings, "inactivity_minutes", 1440,
                                  "Inactivity must be whole minutes",
                                  "Inactivity must be 1\u20131440 minutes");
      !status) {
    return status;
  }
  if (Status status = check_range(settings, "retention_days", 36500,
                                  "Retention must be whole days",
                                  "Retention must be 1\u201336500 days");
      !status) {
    return status;
  }
  if (Status status = check_flags(settings); !status) return status;
  return check_subscription(settings);
}

}  // namespace model

}  // namespace vantle
