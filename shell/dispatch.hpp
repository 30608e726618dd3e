// The road of one engine request of the front-end to the live or the demo index.
#pragma once

#include "core/base/error.hpp"
#include "core/base/model.hpp"
#include "pricing-updater/pricing_updater.hpp"
#include "shell/request.hpp"
#include "shell/shared_index.hpp"

#include <optional>
#include <string>

namespace vantle::shell {

// The answer to one request: the engine's JSON result, or the UserError of its failure.
struct Answer {
  Json value;
  std::optional<UserError> error;

  bool ok() const { return !error.has_value(); }
  static Answer success(Json value) { return Answer{std::move(value), std::nullopt}; }
  static Answer failure(UserError error) { return Answer{Json(), std::move(error)}; }
};

// The error of a command whose worker failed before it could answer.
UserError worker_failed_error(const std::string& failure);

// Runs one request on `index`, which the request's `demo` flag chose: "pricing_refresh" goes to
// the pricing updater as a forced refresh (refused in demo mode) without taking the index mutex;
// every other command runs under the mutex through `LocalIndex::dispatch`. Failures are described
// under the request's command name. An exception of the engine passes on (and poisons the lock).
Answer run_request(SharedIndex& index, PricingUpdater& updater, const Request& request);

}  // namespace vantle::shell
