// The source records of an open index: saving, removing and listing them, and which of them the
// engine may read.
#pragma once

#include "core/store/engine.hpp"
#include "core/ingest/sources.hpp"

#include <optional>
#include <string>
#include <vector>

namespace vantle::sources {

// Validates and stores one source record; `PathCheck::skipped` switches off the file-system
// check.
// Runs no indexing pass.
Status save_source(Engine& engine, const Json& document, PathCheck path_check);
// The `source_save` request up to its indexing pass: checks the arguments, copies the index
// before an existing source changes its path, provider or exclusions, then stores the record
// and the copy's path together. Returns that path, or none when no copy was needed.
Result<std::optional<std::string>> source_save(Engine& engine, const Json& arguments);
// The `source_remove` request: forgets the source `id` and its bookmark; its files, events and
// other records stay.
Status source_remove(Engine& engine, const Json& arguments);
// Whether the engine may read the source of `record` (its `id` and `path`).
bool source_authorized(const Engine& engine, const Json& record);
// The paths of the enabled, authorized sources in id order; empty when the table cannot be read.
std::vector<std::string> watch_roots(Engine& engine);
// Every source record in id order.
Result<std::vector<Json>> source_records(Engine& engine);

}  // namespace vantle::sources
