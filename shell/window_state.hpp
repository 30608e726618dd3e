// The size, position and maximised state of each window, kept between runs in one file of the
// data directory, keyed by the window's label.
#pragma once

#include "core/base/error.hpp"

#include <map>
#include <optional>
#include <string>

namespace vantle::shell {

inline constexpr std::string_view kWindowStateFileName = ".window-state.json";

struct WindowGeometry {
  int width = 0;
  int height = 0;
  std::optional<int> x;
  std::optional<int> y;
  bool maximized = false;

  bool operator==(const WindowGeometry&) const = default;
};

using WindowStates = std::map<std::string, WindowGeometry>;

// The states in the file; a missing or unreadable file, or an unreadable entry, gives nothing
// for it (the window then opens at its own size).
WindowStates load_window_states(const std::string& path);

// Replaces the file in one step.
Status save_window_states(const std::string& path, const WindowStates& states);

}  // namespace vantle::shell
