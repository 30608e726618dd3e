/*
 * Runs engine work through with_index and turns a poisoned lock into an error value.
 */
#include "shell/shared_index.hpp"

namespace vantle::shell {

UserError poisoned_index_error() {
  return UserError::make("index_unavailable", "The index worker stopped.",
                         "Restart Vantle and retry.", "Index mutex was poisoned");
}

Result<Json> SharedIndex::with_engine(const Work& work) {
  std::optional<Result<Json>> result = with_index([&work](LocalIndex& index) -> Result<Json> {
    // Failing to open the engine is returned, not thrown, so it leaves the lock unpoisoned.
    Result<Engine*> engine = index.engine();
    if (!engine) return std::move(engine).error();
    return work(**engine);
  });
  if (!result) return Error::user(poisoned_index_error());
  return std::move(*result);
}

}  // namespace vantle::shell
