/*
 * Keeps an index current by repeating a cycle of indexing and snapshot until shutdown is
 * requested. `monitor_loop` owns the watcher and the timing, and `monitor_cycle` does the work and
 * tells it whether to hurry. Both flags and the wake channel live in the shared `MonitorState`, so
 * another thread that sets a flag should also wake the loop to have it noticed before the wait
 * runs out.
 */
#include "tools/preview/monitor.hpp"

#include "tools/common/indexing.hpp"

#include <thread>

namespace vantle::tools {

Result<bool> monitor_cycle(SharedIndex& live, SourceWatcher* watcher) {
  return live.with_index([watcher](LocalIndex& index) -> Result<bool> {
    Result<Engine*> engine = index.engine();
    if (!engine) return std::move(engine).error();
    Result<PassReport> pass = index_pass(**engine);
    if (!pass) return std::move(pass).error();
    if (watcher != nullptr) watcher->watch_roots((*engine)->watch_roots());
    // The snapshot also records new budget alerts.
    Result<Json> snapshot = index.dispatch("snapshot", Json::object());
    if (!snapshot) return std::move(snapshot).error();
    return pass->work_remains;
  });
}

void monitor_loop(SharedIndex& live, MonitorState& state,
                  const std::function<void(const std::string&)>& report_failure) {
  // A failure is reported once, not again on every cycle that repeats it.
  std::string last_failure;
  Result<std::unique_ptr<SourceWatcher>> watcher = SourceWatcher::create(state.wake);
  SourceWatcher* watching = watcher ? watcher->get() : nullptr;
  while (!state.shutdown.load(std::memory_order_relaxed)) {
    bool work_remains = false;
    if (!state.paused.load(std::memory_order_relaxed)) {
      Result<bool> cycle = monitor_cycle(live, watching);
      if (cycle) {
        work_remains = *cycle;
        last_failure.clear();
      } else if (std::string text = cycle.error().full_text(); text != last_failure) {
        report_failure(text);
        last_failure = std::move(text);
      }
    }
    // Remaining work skips the wait altogether, because `wait_for` is then not evaluated.
    const bool woken = work_remains || state.wake.wait_for(kMonitorWait);
    if (woken && !state.shutdown.load(std::memory_order_relaxed)) {
      std::this_thread::sleep_for(kWakePause);
    }
    // Drained after the pause, so a burst of changes during it leads to one cycle instead of
    // several.
    state.wake.drain();
  }
}

}  // namespace vantle::tools
