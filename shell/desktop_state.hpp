// The shell's shared state, made once at start-up and kept for the life of the application:
// the monitor's wake channel, the live and the demo index each behind its own mutex, the flags
// and the pricing updater.
#pragma once

#include "core/base/error.hpp"
#include "pricing-updater/catalog_client.hpp"
#include "pricing-updater/pricing_updater.hpp"
#include "shell/platform/platform.hpp"
#include "shell/shared_index.hpp"
#include "shell/wake_channel.hpp"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vantle::shell {

// The flags are independent relaxed atomics: no other data is published through them.
struct DesktopState {
  std::shared_ptr<WakeChannel> wake = std::make_shared<WakeChannel>();
  std::shared_ptr<SharedIndex> live_index;
  std::shared_ptr<SharedIndex> demo_index;
  std::atomic<bool> paused{false};
  // Shared with the pricing thread, which may outlive every other holder.
  std::shared_ptr<std::atomic<bool>> shutdown = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<PricingUpdater> pricing_updater;
  std::atomic<bool> close_to_tray{false};
  std::atomic<bool> notifications{false};

  SharedIndex& index(bool demo) { return demo ? *demo_index : *live_index; }
  // A wake-up for the monitor; dropped when one is pending.
  void wake_monitor() { wake->send(); }
};

// What start-up made: the state, and the error of the live index's first snapshot when it failed
// (the host shows it in the recovery message).
struct Startup {
  std::shared_ptr<DesktopState> state;
  std::optional<UserError> recovery;
};

// Opens the live index "vantle.sqlite" in `data_directory` (creating the directory with mode
// 0700 first), builds the demo index and reads the desktop flags from the live index's first
// snapshot. A live index that cannot be opened or answer is held in its recovery state; only a
// demo index that cannot be built fails. `catalog` says where pricing refreshes download from.
Result<Startup> open_desktop(const std::string& data_directory,
                             catalog_client::CatalogRequest catalog = {});

inline constexpr std::string_view kRecoveryTitle = "Vantle · Index recovery";
// The text of the recovery message: message, next steps and diagnostics, a blank line apart.
std::string recovery_message(const UserError& error);

// What the pricing thread calls after each attempt that was not skipped: wakes the monitor and
// tells every window that the index was updated.
void on_pricing_refreshed(DesktopState& state, platform::Windows& windows, platform::Clock& clock);

// Starts the pricing thread on the live index with `on_pricing_refreshed` as its callback.
// `windows` and `clock` must live as long as the process.
Status start_pricing_thread(const std::shared_ptr<DesktopState>& state,
                            platform::Windows& windows, platform::Clock& clock);

}  // namespace vantle::shell
