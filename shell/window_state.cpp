/*
 * Converts window geometry to and from a JSON object keyed by label. Loading drops what it cannot
 * use, entry by entry, while saving hands the complete text to atomic_export and returns its
 * status.
 */
#include "shell/window_state.hpp"

#include "core/base/model.hpp"
#include "shell/native_commands.hpp"

#include <fstream>
#include <sstream>

namespace vantle::shell {
namespace {

std::optional<int> read_int(const Json& entry, const char* key) {
  const auto value = entry.find(key);
  if (value == entry.end() || !value->is_number_integer()) return std::nullopt;
  const auto number = value->get<long long>();
  // The bound is checked on the wide value before narrowing to int: 1000000 passes, 1000001 counts
  // as absent.
  if (number < -1'000'000 || number > 1'000'000) return std::nullopt;
  return static_cast<int>(number);
}

}  // namespace

WindowStates load_window_states(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return {};
  std::stringstream text;
  text << file.rdbuf();
  // With exceptions off, malformed text gives a discarded value, which the object test below turns
  // into an empty result.
  const Json document = Json::parse(text.str(), nullptr, false);
  WindowStates states;
  if (!document.is_object()) return states;
  for (const auto& [label, entry] : document.items()) {
    if (!entry.is_object()) continue;
    const std::optional<int> width = read_int(entry, "width");
    const std::optional<int> height = read_int(entry, "height");
    // A usable size is required, but a bad x or y only leaves that coordinate empty.
    if (!width || !height || *width <= 0 || *height <= 0) continue;
    const auto maximized = entry.find("maximized");
    states[label] = WindowGeometry{
        *width, *height, read_int(entry, "x"), read_int(entry, "y"),
        maximized != entry.end() && maximized->is_boolean() && maximized->get<bool>()};
  }
  return states;
}

Status save_window_states(const std::string& path, const WindowStates& states) {
  Json document = Json::object();
  for (const auto& [label, geometry] : states) {
    Json entry{
        {"width", geometry.width}, {"height", geometry.height}, {"maximized", geometry.maximized}};
    // An unset coordinate is left out, so loading gives back an empty optional.
    if (geometry.x) entry["x"] = *geometry.x;
    if (geometry.y) entry["y"] = *geometry.y;
    document[label] = std::move(entry);
  }
  return atomic_export(path, document.dump(2) + "\n");
}

}  // namespace vantle::shell
