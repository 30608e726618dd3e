// The settings record of the index: stored values laid over the defaults.
#include "core/base/settings.hpp"
#include "core/store/engine.hpp"

namespace vantle {

Result<Json> Engine::settings() {
  Json merged = model::settings_default();
  Result<std::optional<Json>> stored = get(Table::config, "settings");
  if (!stored) return std::move(stored).error();
  if (!stored->has_value()) return merged;
  const Json& record = **stored;
  if (!record.is_object()) return Error::message(model::kSettingsNotAnObject);
  // Stored values replace defaults key by key at the top level, so a stored object displaces the
  // whole default object under its key. A stored key that the defaults lack is kept.
  for (const auto& [key, value] : record.items()) merged[key] = value;
  return merged;
}

Result<Json> Engine::settings_save(const Json& arguments) {
  Result<Json> current = settings();
  if (!current) return current;
  const Json* given = arguments.is_object() ? model::member(arguments, "settings") : nullptr;
  if (!given || !given->is_object()) return Error::message(model::kSettingsNotAnObject);
  Json& merged = *current;
  for (const auto& [key, value] : given->items()) {
    auto slot = merged.find(key);
    // Keys that the merged record does not hold are skipped without an error.
    if (slot != merged.end()) *slot = value;
  }
  // The record is checked as a whole before the write, so a rejected change leaves the stored one
  // as it was. The write includes the defaults, and those keys then stop following
  // `settings_default`.
  if (Status status = model::validate_settings(merged); !status) return std::move(status).error();
  if (Status status = put(Table::config, "settings", merged); !status) {
    return std::move(status).error();
  }
  return Json{{"ok", true}};
}

}  // namespace vantle
