// The parts of the platform a host without a desktop leaves out: no tray, no notifications, and
// no login item to switch.
#pragma once

#include "shell/platform/platform.hpp"

namespace vantle::shell::platform {

class NoTray final : public Tray {
 public:
  Status set_summary(const std::string&) override { return {}; }
  Status set_pause_text(const std::string&) override { return {}; }
  Status set_tooltip(const std::string&) override { return {}; }
};

class NoNotifier final : public Notifier {
 public:
  Status show(const std::string&, const std::string&) override { return {}; }
};

class NoLoginItem final : public LoginItem {
 public:
  Result<bool> is_enabled() override { return unavailable(); }
  Status enable() override { return unavailable(); }
  Status disable() override { return unavailable(); }

 private:
  static Error unavailable() {
    return Error::message("Launch at login is managed by the desktop application");
  }
};

}  // namespace vantle::shell::platform
