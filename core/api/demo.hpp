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
