// What the pricing updater needs of the shared live index: short, exclusive use of its engine.
#pragma once

#include "core/store/engine.hpp"
#include "core/base/error.hpp"
#include "core/base/model.hpp"

#include <functional>

namespace vantle {

// The mutex-guarded holder of the live index. The shell's mutex-guarded `LocalIndex` implements
// it: `with_engine` takes the index mutex (waiting), asks `LocalIndex::engine` for the open
// engine and runs the work while the mutex is held.
class IndexAccess {
 public:
  using Work = std::function<Result<Json>(Engine& engine)>;

  virtual ~IndexAccess() = default;

  // Runs `work` on the open engine while holding the index mutex and returns its result. When no
  // engine is open, returns the index's error without running `work`.
  virtual Result<Json> with_engine(const Work& work) = 0;
};

}  // namespace vantle
