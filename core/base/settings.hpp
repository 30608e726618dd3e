// The user's settings: defaults, the detected time zone and time-zone lookup.
#pragma once

#include "core/base/error.hpp"
#include "core/base/model.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace date {
class time_zone;
}

namespace vantle::model {

// How long events are kept when the settings do not say.
inline constexpr std::int64_t kDefaultRetentionDays = 365;

// Where the local time zone's name is looked for, in order.
struct TimezoneSources {
  std::optional<std::string> tz_variable;          // TZ
  std::string localtime_link = "/etc/localtime";  // a symbolic link into a zoneinfo folder
  std::string timezone_file = "/etc/timezone";    // a file holding the zone name
};

// The zone of the time-zone database named exactly `name`.
Result<const date::time_zone*> find_zone(std::string_view name);

// The IANA name of the local time zone found through `sources`, or "UTC" when none is found or
// the name is unknown to the time-zone database.
std::string detect_timezone(const TimezoneSources& sources);
// The local time zone of this system (from TZ, /etc/localtime, /etc/timezone), else "UTC".
std::string detected_timezone();

// The twelve default settings, with the detected time zone.
Json settings_default();

// The error of a settings record, or of a `settings` argument, that is not an object.
inline constexpr const char* kSettingsNotAnObject = "Settings must be an object";
// Checks a complete settings object; the first broken rule is the error.
Status validate_settings(const Json& settings);

}  // namespace vantle::model
