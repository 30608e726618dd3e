// Engine operations whose bodies belong to modules that are not built yet.
#include "core/engine.hpp"

namespace vantle {

// Filled by the demo data module.
Status Engine::populate_demo() { return {}; }

}  // namespace vantle
