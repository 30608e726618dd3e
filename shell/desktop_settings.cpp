/*
 * Parses the desktop settings argument and applies it to the login item, the live index and the
 * in-memory flags, in that order. A field that was not given travels as an empty optional from the
 * parser to the patch and the flags, and each step leaves it alone. A failure stops the later
 * steps, so the flags change only after a successful save.
 */
#include "shell/desktop_settings.hpp"

#include "shell/request.hpp"

#include <array>
#include <exception>
#include <string>
#include <utility>

namespace vantle::shell {
namespace {

constexpr const char* kOperation = "desktop_settings";
constexpr const char* kRestoreNextSteps =
    " Check Vantle in macOS Login Items; its previous system preference could not be restored.";

Error settings_refused(std::string_view why) {
  return Error::message(argument_error("desktop_settings", "settings", why));
}

// Has three outcomes: an empty optional for a missing key or null, a value for a boolean, and an
// error for anything else. Numbers and strings such as 1 or "true" are refused, not converted.
Result<std::optional<bool>> optional_flag(const Json* value, std::string_view key) {
  if (value == nullptr || value->is_null()) return std::optional<bool>();
  if (!value->is_boolean()) return settings_refused("`" + std::string(key) + "` must be a boolean or null");
  return std::optional<bool>(value->get<bool>());
}

// Values are matched by position, so `kKeys`, the callers' field order and the member order of
// `DesktopSettings` must agree. The first bad field ends the reading, and only that one is
// reported.
Result<DesktopSettings> from_fields(const std::array<const Json*, 3>& fields) {
  static constexpr std::array<std::string_view, 3> kKeys = {"launch_at_login", "close_to_tray",
                                                            "notifications"};
  std::array<std::optional<bool>, 3> flags;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    Result<std::optional<bool>> flag = optional_flag(fields[i], kKeys[i]);
    if (!flag) return std::move(flag).error();
    flags[i] = *flag;
  }
  return DesktopSettings{flags[0], flags[1], flags[2]};
}

using model::member;

Status switch_login_item(platform::LoginItem& login_item, bool enabled) {
  return enabled ? login_item.enable() : login_item.disable();
}

// The save on the live index; a crash of the save is a failure of its own.
Answer save(DesktopState& state, const DesktopSettings& settings) {
  // An exception from the engine becomes a failed answer here, so that the caller still gets to
  // put the login item back.
  try {
    std::optional<Result<Json>> saved = state.live_index->with_index([&settings](LocalIndex& index) {
      return index.dispatch("settings_save", settings_save_arguments(settings));
    });
    // The outer optional is empty when the index lock is poisoned; the inner result carries the
    // engine's own failure.
    if (!saved) return Answer::failure(poisoned_index_error());
    if (!*saved) return Answer::failure(UserError::from_error("settings_save", saved->error()));
    return Answer::success(Json{{"ok", true}});
  } catch (const std::exception& crash) {
    return Answer::failure(UserError::native(kOperation, crash.what()));
  }
}

// Launch at login has no flag here: its current state is asked of the login item whenever it is
// needed.
void cache_flags(DesktopState& state, const DesktopSettings& settings) {
  if (settings.close_to_tray) {
    state.close_to_tray.store(*settings.close_to_tray, std::memory_order_relaxed);
  }
  if (settings.notifications) {
    state.notifications.store(*settings.notifications, std::memory_order_relaxed);
  }
}

}  // namespace

Result<DesktopSettings> parse_desktop_settings(const Json& value) {
  if (value.is_object()) {
    return from_fields({member(value, "launch_at_login"), member(value, "close_to_tray"),
                        member(value, "notifications")});
  }
  if (value.is_array()) {
    if (value.size() != 3) return settings_refused("an array holds exactly three elements");
    // The order is launch at login, close to tray, notifications: [true, null, false] turns the
    // first on, leaves the second as it is and turns the third off.
    return from_fields({&value[0], &value[1], &value[2]});
  }
  return settings_refused("expected an object or an array");
}

// With only `close_to_tray` set to false this gives {"settings": {"close_to_tray": false}}. Absent
// fields are left out, not written as null.
Json settings_save_arguments(const DesktopSettings& settings) {
  Json patch = Json::object();
  if (settings.launch_at_login) patch["launch_at_login"] = *settings.launch_at_login;
  if (settings.close_to_tray) patch["close_to_tray"] = *settings.close_to_tray;
  if (settings.notifications) patch["notifications"] = *settings.notifications;
  return Json{{"settings", std::move(patch)}};
}

Answer desktop_settings(DesktopState& state, platform::LoginItem& login_item,
                        const DesktopSettings& settings, std::mutex& serial) {
  // Held from reading the old login state until after the restore; otherwise one call's restore
  // could undo a switch made by another in between.
  std::lock_guard serialised(serial);
  // Stays empty when launch at login is not given, and then a failed save restores nothing.
  std::optional<bool> previous;
  if (settings.launch_at_login) {
    Result<bool> enabled = login_item.is_enabled();
    if (!enabled) return Answer::failure(UserError::native(kOperation, enabled.error().full_text()));
    previous = *enabled;
    // A failed switch ends the call before anything is saved.
    if (Status switched = switch_login_item(login_item, *settings.launch_at_login); !switched) {
      return Answer::failure(UserError::native(
          kOperation, "Could not change launch at login: " + switched.error().full_text()));
    }
  }

  Answer answer = save(state, settings);
  if (answer.ok()) {
    cache_flags(state, settings);
    return answer;
  }
  // If the item was off, the call asked for on and the save failed, this disables it again.
  if (previous) {
    if (Status restored = switch_login_item(login_item, *previous); !restored) {
      // The save's failure stays the answer; a failed restore only adds to its text. `error` is
      // set here because the answer is not ok.
      answer.error->next_steps += kRestoreNextSteps;
      answer.error->diagnostics += "\nLogin Items restore: " + restored.error().full_text();
    }
  }
  return answer;
}

}  // namespace vantle::shell
