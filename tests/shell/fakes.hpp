// Fakes of the platform interface that record what the shell asked of them.
#pragma once

#include "shell/platform/platform.hpp"
#include "shell/wake_channel.hpp"

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vantle::shell::testing {

// Owns its strings, because emit receives the event name as a view that may not outlive the call.
struct EmittedEvent {
  std::string name;
  std::string payload;
};

// The lock lets one thread emit while another takes the events. It does not cover a test's write
// to failing, so set that before other threads emit.
class FakeWindows final : public platform::Windows {
 public:
  Status emit(std::string_view event, const std::string& payload) override {
    std::lock_guard lock(mutex_);
    // Recorded before the failure check, so a refused event still shows up in take().
    events_.push_back({std::string(event), payload});
    if (failing) return Error::message("no window");
    return {};
  }
  std::vector<EmittedEvent> take() {
    std::lock_guard lock(mutex_);
    // Leaves the list empty, so each event is returned once.
    return std::exchange(events_, {});
  }
  bool failing = false;

 private:
  std::mutex mutex_;
  std::vector<EmittedEvent> events_;
};

// Keeps only the latest text of each field, and stores it even when failing makes the call return
// an error.
class FakeTray final : public platform::Tray {
 public:
  Status set_summary(const std::string& text) override { return record(summary, text); }
  Status set_pause_text(const std::string& text) override { return record(pause, text); }
  Status set_tooltip(const std::string& text) override { return record(tooltip, text); }

  std::string summary;
  std::string pause;
  std::string tooltip;
  bool failing = false;

 private:
  Status record(std::string& field, const std::string& text) {
    field = text;
    if (failing) return Error::message("no tray");
    return {};
  }
};

class FakeNotifier final : public platform::Notifier {
 public:
  Status show(const std::string& title, const std::string& body) override {
    // The attempt is logged whether or not it then fails.
    shown.emplace_back(title, body);
    if (failing) return Error::message("no notification service");
    return {};
  }
  std::vector<std::pair<std::string, std::string>> shown;
  bool failing = false;
};

// A login item whose answers are scripted; it logs every call.
class FakeLoginItem final : public platform::LoginItem {
 public:
  Result<bool> is_enabled() override {
    calls.push_back("is_enabled");
    // Unlike change_errors, this error is not used up: it answers each query until the test clears
    // it.
    if (query_error) return Error::message(*query_error);
    return enabled;
  }
  Status enable() override { return change("enable", true); }
  Status disable() override { return change("disable", false); }

  bool enabled = false;
  std::optional<std::string> query_error;
  // Errors of the next calls to enable or disable, in order; an empty text succeeds.
  std::deque<std::string> change_errors;
  std::vector<std::string> calls;

 private:
  // Takes one scripted error per call, and succeeds once the list is empty. With {"", "denied"}
  // the first call changes enabled, while the second fails and leaves it as it was.
  Status change(const char* name, bool value) {
    calls.push_back(name);
    if (!change_errors.empty()) {
      std::string error = std::move(change_errors.front());
      change_errors.pop_front();
      if (!error.empty()) return Error::message(error);
    }
    enabled = value;
    return {};
  }
};

// A clock that never waits: it logs each sleep and wait, and a wait answers whether a wake-up was
// pending at that moment.
class FakeClock final : public platform::Clock {
 public:
  // Time stands still unless the test sets it; sleeps and waits do not advance it.
  std::chrono::system_clock::time_point now() override { return time; }
  void sleep_for(std::chrono::milliseconds duration) override {
    log.push_back("sleep " + std::to_string(duration.count()));
  }
  bool wait_for_wake(WakeChannel& channel, std::chrono::milliseconds timeout) override {
    // A zero timeout only polls the channel; the requested timeout goes to the log, as in "wait
    // 500 woken".
    const bool woken = channel.wait_for(std::chrono::milliseconds(0));
    log.push_back("wait " + std::to_string(timeout.count()) + (woken ? " woken" : ""));
    // Runs after the answer is fixed, so a wake-up sent from this hook is not reported by the
    // current wait.
    if (on_wait) on_wait();
    return woken;
  }

  std::chrono::system_clock::time_point time{};
  std::vector<std::string> log;
  std::function<void()> on_wait;
};

class FakeWatcher final : public platform::FileWatcher {
 public:
  explicit FakeWatcher(Callback on_change) : callback(std::move(on_change)) {}
  Status watch(const std::string& root) override {
    log.push_back("watch " + root);
    // A refused root is logged but never enters watched, so watching() stays false for it.
    if (refused.contains(root)) return Error::message("refused");
    watched.insert(root);
    return {};
  }
  void unwatch(const std::string& root) override {
    // Logged even for a root that was not watched, where the erase does nothing.
    log.push_back("unwatch " + root);
    watched.erase(root);
  }
  bool watching(const std::string& root) const override { return watched.contains(root); }

  // Public so that a test can call it to play a file change.
  Callback callback;
  std::set<std::string> watched;
  std::set<std::string> refused;
  std::vector<std::string> log;
};

class FakeWatcherFactory final : public platform::WatcherFactory {
 public:
  Result<std::unique_ptr<platform::FileWatcher>> create(
      platform::FileWatcher::Callback callback) override {
    if (failing) return Error::message("no watcher");
    auto watcher = std::make_unique<FakeWatcher>(std::move(callback));
    // Taken before the move below, which empties watcher. The caller owns the object, so last is
    // valid only as long as the caller keeps it. A failing create leaves last unchanged.
    last = watcher.get();
    return std::unique_ptr<platform::FileWatcher>(std::move(watcher));
  }
  FakeWatcher* last = nullptr;
  bool failing = false;
};

}  // namespace vantle::shell::testing
