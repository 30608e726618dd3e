/*
 * Builds the JSON payloads of the status events and switches the monitor's pause flag, announcing
 * each switch to the windows.
 */
#include "shell/status_events.hpp"

#include "pricing-updater/pricing_updater.hpp"

namespace vantle::shell {

std::string index_updated_payload(std::chrono::system_clock::time_point at, bool paused) {
  return Json{{"at", attempt_time(at)}, {"paused", paused}}.dump();
}

std::string index_error_payload(const std::string& diagnostics) {
  return UserError::make("index_unavailable", "Background indexing could not continue.",
                         "Retry the scan in Sources, check source diagnostics and disk access, "
                         "or restart Vantle to open index recovery.",
                         diagnostics)
      .to_ordered_text();
}

void emit_status(platform::Windows& windows, platform::Clock& clock, bool paused) {
  (void)windows.emit(kIndexUpdated, index_updated_payload(clock.now(), paused));
}

Json monitoring(DesktopState& state, platform::Windows& windows, platform::Clock& clock,
                std::optional<bool> paused) {
  // Without a value this is a plain query: nothing is woken or emitted. The flag is stored before
  // the wake-up, so that the monitor is not roused ahead of the change; setting the same value
  // again still wakes and emits.
  if (paused) {
    state.paused.store(*paused, std::memory_order_relaxed);
    state.wake_monitor();
    emit_status(windows, clock, *paused);
  }
  return Json{{"paused", state.paused.load(std::memory_order_relaxed)}};
}

}  // namespace vantle::shell
