// The `desktop_settings` command: the settings that act on the desktop (launch at login, close to
// tray, notifications) are saved on the live index, around a switch of the login item that is
// undone when the save fails.
#pragma once

#include "core/base/error.hpp"
#include "core/base/model.hpp"
#include "shell/desktop_state.hpp"
#include "shell/dispatch.hpp"
#include "shell/platform/platform.hpp"

#include <mutex>
#include <optional>

namespace vantle::shell {

struct DesktopSettings {
  std::optional<bool> launch_at_login;
  std::optional<bool> close_to_tray;
  std::optional<bool> notifications;

  bool operator==(const DesktopSettings&) const = default;
};

// Reads the argument from an object (other keys ignored) or an array of exactly three elements,
// each field a boolean or null (not given). Any other value refuses the whole argument with a
// plain message that names it.
Result<DesktopSettings> parse_desktop_settings(const Json& value);

// {"settings": patch}, the patch holding exactly the given fields.
Json settings_save_arguments(const DesktopSettings& settings);

// Switches the login item (when `launch_at_login` is given), saves the given fields with
// "settings_save" on the live index, then caches the two flags. When the save fails the login item
// is put back as it was. Calls are serialised on `serial`.
Answer desktop_settings(DesktopState& state, platform::LoginItem& login_item,
                        const DesktopSettings& settings, std::mutex& serial);

}  // namespace vantle::shell
