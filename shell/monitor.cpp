/*
 * Runs the background loop that keeps the index, the tray and the alerts current. A cycle that is
 * not paused makes a pass and a snapshot inside `with_index`, then publishes the figures and
 * flags, announces unseen alerts and emits a status event; a failed pass emits an error instead.
 * The watcher callback reaches the loop through two shared objects, the `changed_` flag and the
 * wake channel. The flag decides whether a pass may skip walking roots that stayed quiet, while
 * the channel cuts short the wait between cycles.
 */
#include "shell/monitor.hpp"

#include "core/ingest/engine_sources.hpp"
#include "shell/heap.hpp"
#include "shell/indexing.hpp"
#include "shell/status_events.hpp"
#include "shell/tray_texts.hpp"

#include "core/reports/reports.hpp"

#include <pthread.h>
#include <sys/vfs.h>

#include <algorithm>
#include <array>
#include <exception>
#include <optional>
#include <system_error>
#include <utility>

namespace vantle::shell {
namespace {

namespace fs = std::filesystem;

// The keys of the snapshot the tray, the desktop flags and the alerts read.
constexpr std::array<std::string_view, 4> kMonitorKeys = {"today", "active_sessions", "settings",
                                                          "alerts"};

bool paused(const DesktopState& state) { return state.paused.load(std::memory_order_relaxed); }

// Stores the snapshot's setting `key` in `flag` when it is a JSON boolean.
void cache_flag(const Json& settings, const char* key, std::atomic<bool>& flag) {
  const auto value = settings.find(key);
  if (value != settings.end() && value->is_boolean()) {
    flag.store(value->get<bool>(), std::memory_order_relaxed);
  }
}

std::string alert_body(const Json& alert) {
  const auto message = alert.find("message");
  if (message != alert.end() && message->is_string()) return message->get<std::string>();
  return std::string(kAlertFallbackBody);
}

}  // namespace

// A ".jsonl" name is accepted without touching the disk, so a deleted log wakes the monitor too. A
// path that cannot be examined counts as no folder.
bool wakes_monitor_for(const fs::path& path) {
  if (path.extension() == ".jsonl") return true;
  std::error_code error;
  return fs::is_directory(path, error);
}

void source_change_handler(const std::vector<std::string>& paths, WakeChannel& wake) {
  for (const std::string& path : paths) {
    if (wakes_monitor_for(path)) {
      wake.send();
      return;
    }
  }
}

// The result holds just the roots with a live watch. A root whose `watch` failed, or whose watch
// was lost and not renewed, is missing from it, so the next call tries it again; without a watcher
// the set is empty.
std::set<std::string> watch_changed_roots(platform::FileWatcher* watcher,
                                          const std::set<std::string>& watched,
                                          const std::vector<std::string>& roots) {
  std::set<std::string> wanted;
  for (const std::string& root : roots) {
    std::error_code error;
    const fs::path canonical = fs::canonical(root, error);
    if (!error) wanted.insert(canonical.string());
  }
  if (watcher == nullptr) return {};

  std::set<std::string> kept;
  for (const std::string& path : watched) {
    if (!wanted.contains(path)) {
      watcher->unwatch(path);
    } else if (watcher->watching(path)) {
      kept.insert(path);
    }
  }
  for (const std::string& path : wanted) {
    if (!kept.contains(path) && watcher->watch(path)) kept.insert(path);
  }
  return kept;
}

std::vector<std::string> quiet_roots(const platform::FileWatcher* watcher,
                                     const std::set<std::string>& watched,
                                     const std::vector<std::string>& roots) {
  std::vector<std::string> quiet;
  if (watcher == nullptr) return quiet;
  for (const std::string& root : roots) {
    std::error_code error;
    const std::string canonical = fs::canonical(root, error).string();
    if (error || !watched.contains(canonical) || !watcher->watching(canonical)) continue;
    if (watches_see_all_changes(canonical)) quiet.push_back(root);
  }
  return quiet;
}

bool watches_see_all_changes(const std::string& folder) {
  // From <linux/magic.h>, and the user-space file systems' own.
  constexpr std::array<unsigned long, 11> kRemoteKinds = {
      0x6969,      // NFS
      0x517B,      // SMB
      0xFF534D42,  // CIFS
      0xFE534D42,  // SMB2
      0x65735546,  // FUSE
      0x01021997,  // 9P
      0x00C36400,  // Ceph
      0x5346414F,  // AFS
      0x6B414653,  // kAFS
      0x73757245,  // Coda
      0x564C,      // NCP
  };
  struct statfs info {};
  // A folder that cannot be examined is treated like a remote one, which costs a walk rather than
  // a missed change.
  if (::statfs(folder.c_str(), &info) != 0) return false;
  const auto kind = static_cast<unsigned long>(info.f_type);
  return std::find(kRemoteKinds.begin(), kRemoteKinds.end(), kind) == kRemoteKinds.end();
}

struct Monitor::PassResult {
  std::optional<std::string> failure;
  Json snapshot;
  bool work_remains = false;
};

Monitor::Monitor(std::shared_ptr<DesktopState> state, MonitorPlatform platform,
                 std::string history_path)
    : state_(std::move(state)), platform_(platform), history_path_(std::move(history_path)) {
  if (platform_.watchers != nullptr) {
    std::shared_ptr<WakeChannel> wake = state_->wake;
    std::shared_ptr<std::atomic<bool>> changed = changed_;
    // The callback holds shared pointers instead of `this`, so it does not depend on the monitor's
    // lifetime. If no watcher can be made, `watcher_` stays null and no root counts as quiet.
    auto made = platform_.watchers->create(
        [wake, changed](const std::vector<std::string>& paths) {
          // Set for every report, even one that wakes nobody, and before the wake-up, so that the
          // cycle it starts finds the flag.
          changed->store(true);
          source_change_handler(paths, *wake);
        });
    if (made) watcher_ = std::move(made).value();
  }
  history_ = notification_history(history_path_);
}

Monitor::PassResult Monitor::locked_pass() {
  auto pass = [this](LocalIndex& index) -> PassResult {
    Result<Engine*> engine = index.engine();
    if (!engine) return {engine.error().full_text(), {}, false};
    Result<PassReport> report = watched_pass(**engine);
    if (!report) return {report.error().full_text(), {}, false};
    Result<Json> snapshot = reports::snapshot(**engine, Filter{}, kMonitorKeys);
    // The pages the pass and the requests since the last cycle read stay cached up to 64 MiB
    // otherwise, all day; the heap returned after the cycle then holds them no more.
    (*engine)->db().release_cache_memory();
    if (!snapshot) return {snapshot.error().full_text(), {}, false};
    return {std::nullopt, std::move(snapshot).value(), report->work_remains};
  };
  // A standard exception thrown during the pass becomes a failure text here, so it is reported to
  // the windows and the loop goes on.
  try {
    std::optional<PassResult> result = state_->live_index->with_index(pass);
    if (!result) return {std::string(kPoisonedMonitorText), {}, false};
    return std::move(*result);
  } catch (const std::exception& crash) {
    return {crash.what(), {}, false};
  }
}

// A pass that takes the last walk of the roots below which the watcher saw no change, after the
// watches are brought in line with the roots: a change after that is reported, and the pass sees
// one made before.
Result<PassReport> Monitor::watched_pass(Engine& engine) {
  // Cleared before the roots are read: a change reported during the pass sets it again and makes
  // the next pass walk.
  const bool changed = changed_->exchange(false);
  const std::vector<std::string> roots = sources::watch_roots(engine);
  ingest::PassLimits limits;
  // With a limit of 20, the counter values 0 to 19 allow twenty quiet passes in a row; at 20 the
  // roots are walked and the counter returns to 0.
  if (!changed && quiet_passes_ < kQuietPassesBetweenWalks) {
    // Must come before `watch_changed_roots`: `watched_` still holds the previous cycle's set
    // here, so a root whose watch starts only now is walked.
    for (std::string& root : quiet_roots(watcher_.get(), watched_, roots)) {
      limits.quiet_paths.insert(std::move(root));
    }
  }
  quiet_passes_ = limits.quiet_paths.empty() ? 0 : quiet_passes_ + 1;
  watched_ = watch_changed_roots(watcher_.get(), watched_, roots);
  Result<PassReport> report = index_pass(engine, limits);
  // The flag was already consumed, so a failed pass puts it back; otherwise the next one could
  // skip changes that were not read.
  if (!report) changed_->store(true);
  return report;
}

Monitor::Next Monitor::cycle() {
  const bool paused_now = paused(*state_);
  (void)platform_.tray.set_pause_text(std::string(pause_item_text(paused_now)));
  if (paused_now) return Next::wait;

  PassResult pass = locked_pass();
  if (pass.failure) {
    (void)platform_.windows.emit(kIndexError, index_error_payload(*pass.failure));
    return Next::wait;
  }
  // Publishing comes first because `announce_alerts` reads the notifications flag that `publish`
  // caches from this same snapshot.
  publish(pass.snapshot);
  announce_alerts(pass.snapshot);
  emit_status(platform_.windows, platform_.clock, paused(*state_));
  first_ = false;
  return pass.work_remains ? Next::pause : Next::wait;
}

void Monitor::publish(const Json& snapshot) {
  const TodayFigures today = TodayFigures::from_snapshot(snapshot);
  (void)platform_.tray.set_summary(summary_text(today));
  (void)platform_.tray.set_tooltip(tooltip_text(today));
  const auto settings = snapshot.find("settings");
  if (settings != snapshot.end() && settings->is_object()) {
    cache_flag(*settings, "close_to_tray", state_->close_to_tray);
    cache_flag(*settings, "notifications", state_->notifications);
  }
}

void Monitor::announce_alerts(const Json& snapshot) {
  const auto alerts = snapshot.find("alerts");
  if (alerts == snapshot.end() || !alerts->is_array()) return;
  bool changed = false;
  for (const Json& alert : *alerts) {
    const auto id = alert.is_object() ? alert.find("id") : alert.end();
    if (!alert.is_object() || id == alert.end() || !id->is_string()) continue;
    // The id is recorded even when nothing is shown. Alerts present in the first successful cycle,
    // or found while notifications are off, therefore stay silent later as well.
    if (!history_.insert(id->get<std::string>()).second) continue;
    changed = true;
    if (!first_ && state_->notifications.load(std::memory_order_relaxed)) {
      (void)platform_.notifier.show(std::string(kAlertTitle), alert_body(alert));
    }
  }
  if (changed) persist_notification_history(history_path_, history_);
}

void Monitor::wait(Next next) {
  const bool woken = next == Next::pause ||
                     platform_.clock.wait_for_wake(*state_->wake, kMonitorWait);
  // The 150 ms gather a burst of changes into one cycle, and draining afterwards drops the
  // wake-ups sent meanwhile, whose changes the coming pass can read. A plain timeout skips the
  // pause.
  if (woken) platform_.clock.sleep_for(kWakePause);
  state_->wake->drain();
}

void Monitor::run() {
  // Tested between cycles only, so a shutdown during the wait is noticed after up to 3 seconds
  // unless a wake-up is sent too.
  while (!state_->shutdown->load(std::memory_order_relaxed)) {
    const Next next = cycle();
    // What requests answered since the last cycle freed goes back to the system.
    return_free_heap();
    wait(next);
  }
  watcher_.reset();
}

Result<std::thread> start_monitor(std::shared_ptr<DesktopState> state, MonitorPlatform platform,
                                  std::string history_path) {
  try {
    return std::thread([state = std::move(state), platform,
                        history_path = std::move(history_path)]() mutable {
      // Linux allows 15 characters plus the terminator in a thread name, and this one has 14; a
      // longer name would be refused.
      pthread_setname_np(pthread_self(), std::string(kMonitorThreadName).c_str());
      Monitor monitor(std::move(state), platform, std::move(history_path));
      monitor.run();
    });
  } catch (const std::system_error& error) {
    return Error::from_errno("could not start index worker", error.code().value());
  }
}

}  // namespace vantle::shell
