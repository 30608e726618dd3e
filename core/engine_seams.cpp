// Engine operations whose bodies belong to modules that are not built yet.
#include "core/engine.hpp"

namespace vantle {

// Filled by the source module.
Status Engine::save_source(const Json& /*document*/, bool /*skip_check*/) { return {}; }

// Filled by the pricing module.
Status Engine::seed_prices() { return {}; }

// Filled by the demo data module.
Status Engine::populate_demo() { return {}; }

}  // namespace vantle
