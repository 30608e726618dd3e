/*
 * Builds the shell's shared state at start-up and ties the pricing thread to it. The data
 * directory comes first, then the two indexes and the updater, and last one snapshot of the live
 * index, which both sets the desktop flags and supplies the recovery error. Once the pricing
 * thread runs, its results come back through `on_pricing_refreshed`, which signals the monitor and
 * the windows.
 */
#include "shell/desktop_state.hpp"

#include "shell/data_dir.hpp"
#include "shell/status_events.hpp"

#include <utility>

namespace vantle::shell {
namespace {

// True only when `settings` holds `key` as the JSON boolean true.
bool flag_in(const Json& snapshot, const char* key) {
  const auto settings = snapshot.find("settings");
  if (settings == snapshot.end() || !settings->is_object()) return false;
  const auto value = settings->find(key);
  return value != settings->end() && value->is_boolean() && value->get<bool>();
}

}  // namespace

Result<Startup> open_desktop(const std::string& data_directory,
                             catalog_client::CatalogRequest catalog) {
  // A directory that cannot be made leaves the live index in its recovery state, which says why.
  (void)create_data_directory(data_directory);
  // Shared from the start, because the pricing callback keeps its own reference to the state.
  auto state = std::make_shared<DesktopState>();
  state->live_index = std::make_shared<SharedIndex>(LocalIndex::open(index_file(data_directory)));
  Result<LocalIndex> demo = LocalIndex::demo();
  if (!demo) return std::move(demo).error();
  state->demo_index = std::make_shared<SharedIndex>(std::move(demo).value());
  state->pricing_updater = std::make_shared<PricingUpdater>(std::move(catalog));

  Startup startup;
  std::optional<Result<Json>> first = state->live_index->with_index(
      [](LocalIndex& index) { return index.dispatch("snapshot", Json::object()); });
  // Stays an empty object when the snapshot fails, so both flags then read as false.
  Json snapshot = Json::object();
  if (first && *first) {
    snapshot = std::move(**first);
  } else if (first) {
    startup.recovery = UserError::from_error("open_index", first->error());
  }
  state->close_to_tray = flag_in(snapshot, "close_to_tray");
  state->notifications = flag_in(snapshot, "notifications");
  startup.state = std::move(state);
  return startup;
}

std::string recovery_message(const UserError& error) {
  return error.message + "\n\n" + error.next_steps + "\n\n" + error.diagnostics;
}

void on_pricing_refreshed(DesktopState& state, platform::Windows& windows,
                          platform::Clock& clock) {
  state.wake_monitor();
  emit_status(windows, clock, state.paused.load(std::memory_order_relaxed));
}

Status start_pricing_thread(const std::shared_ptr<DesktopState>& state,
                            platform::Windows& windows, platform::Clock& clock) {
  // The callback shares ownership of the state but holds `windows` and `clock` by plain reference,
  // hence their longer lifetime rule. It ignores the result, so a failed refresh also wakes the
  // monitor and updates the windows.
  auto on_result = [state, &windows, &clock](const Result<Json>&) {
    on_pricing_refreshed(*state, windows, clock);
  };
  return PricingUpdater::start(state->pricing_updater, state->live_index, state->shutdown,
                               std::move(on_result));
}

}  // namespace vantle::shell
