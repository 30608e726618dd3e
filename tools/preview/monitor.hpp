// The headless monitor cycle of the preview service: an indexing pass and a snapshot of the live
// index, then a wait of up to 3 seconds or until a wake-up. Changes below the sources' roots wake
// it through inotify watches.
#pragma once

#include "core/error.hpp"
#include "tools/common/workspaces.hpp"
#include "tools/preview/source_watcher.hpp"
#include "tools/preview/wake_channel.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace vantle::tools {

inline constexpr std::chrono::milliseconds kMonitorWait{3'000};
inline constexpr std::chrono::milliseconds kWakePause{150};

// One cycle on the live index under its mutex: the open engine, one bounded indexing pass, the
// watches brought in line with the enabled sources' roots (when there is a watcher), then the
// snapshot. Answers whether a source still has work left for the next cycle.
Result<bool> monitor_cycle(SharedIndex& live, SourceWatcher* watcher = nullptr);

struct MonitorState {
  WakeChannel wake;
  std::atomic<bool> paused{false};
  std::atomic<bool> shutdown{false};
};

// Runs cycles until `state.shutdown` is set. A paused monitor only waits. When a cycle leaves
// work, the next one starts after the short pause instead of the full wait. Without an inotify
// instance the loop runs unwatched, on the full wait and the requests' wake-ups alone.
// `report_failure` receives the text of a failed cycle, unless the cycle before failed with the
// same text.
void monitor_loop(SharedIndex& live, MonitorState& state,
                  const std::function<void(const std::string&)>& report_failure);

}  // namespace vantle::tools
