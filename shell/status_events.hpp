// The events the front-end listens to, and the `monitoring` operation that pauses and resumes
// the monitor.
#pragma once

#include "core/base/model.hpp"
#include "shell/desktop_state.hpp"
#include "shell/platform/platform.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace vantle::shell {

inline constexpr std::string_view kIndexUpdated = "index-updated";
inline constexpr std::string_view kIndexError = "index-error";

// {"at": the current UTC time, "paused"}.
std::string index_updated_payload(std::chrono::system_clock::time_point at, bool paused);
// The "index_unavailable" UserError of a failed background pass, keys in declared order.
std::string index_error_payload(const std::string& diagnostics);

// Sends "index-updated" with the current time and `paused` to every window; a failure is ignored.
void emit_status(platform::Windows& windows, platform::Clock& clock, bool paused);

// Pauses or resumes the monitor when `paused` is given (storing it, waking the monitor, then
// emitting "index-updated"), and answers {"paused"} with the flag as it is afterwards.
Json monitoring(DesktopState& state, platform::Windows& windows, platform::Clock& clock,
                std::optional<bool> paused);

}  // namespace vantle::shell
