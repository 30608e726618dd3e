// The demonstration dataset: projects, sources, budgets, sessions and events placed around one
// reading of the clock.
#pragma once

#include "core/store/engine.hpp"

#include <chrono>

namespace vantle::demo {

// Fills the index with the dataset as it looks at `now`. The first seeding writes everything;
// a later one keeps the sources, projects, budgets and annotations already stored and generates
// the sessions and events again.
Status populate(Engine& engine, std::chrono::system_clock::time_point now);

}  // namespace vantle::demo

namespace vantle::api {

// Fills the index with the demonstration dataset as it looks now.
Status populate_demo(Engine& engine);
// Stores the budget `record` under `id` unless the demonstration data was seeded before.
Status demo_metadata(Engine& engine, std::string_view id, const Json& record);

}  // namespace vantle::api
