// A LocalIndex behind its own mutex: the one way the monitor, the pricing thread and the commands
// reach an index. A holder that fails by an exception leaves the lock poisoned for good, so work
// that might have left the index half-changed is never followed by more work on it.
#pragma once

#include "core/base/error.hpp"
#include "core/store/local_index.hpp"
#include "core/base/model.hpp"
#include "pricing-updater/index_access.hpp"

#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace vantle::shell {

// The error of a request on an index whose lock is poisoned.
UserError poisoned_index_error();

class SharedIndex final : public IndexAccess {
 public:
  explicit SharedIndex(LocalIndex index) : index_(std::move(index)) {}

  SharedIndex(const SharedIndex&) = delete;
  SharedIndex& operator=(const SharedIndex&) = delete;

  // Runs `use` on the index while holding the mutex and returns what it returns, or none when the
  // lock is poisoned. An exception thrown by `use` poisons the lock and passes on.
  template <class Use>
  auto with_index(Use&& use) -> std::optional<std::invoke_result_t<Use, LocalIndex&>> {
    std::lock_guard lock(mutex_);
    if (poisoned_) return std::nullopt;
    try {
      return use(index_);
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

  // The pricing updater's access: the open engine under the mutex. A poisoned lock answers the
  // poisoned-index UserError.
  Result<Json> with_engine(const Work& work) override;

  bool poisoned() const {
    std::lock_guard lock(mutex_);
    return poisoned_;
  }

 private:
  mutable std::mutex mutex_;
  bool poisoned_ = false;
  LocalIndex index_;
};

}  // namespace vantle::shell
