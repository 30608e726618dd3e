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

// The answer to one request: the engine's result written as compact JSON text, the form every
// transport sends, or the UserError of its failure.
struct Answer {
  std::string json;  // empty on failure
  std::optional<UserError> error;

  bool ok() const { return !error.has_value(); }
  static Answer success(const Json& value) { return written(model::compact_text(value)); }
  static Answer written(std::string json) { return Answer{std::move(json), std::nullopt}; }
  static Answer failure(UserError error) { return Answer{std::string(), std::move(error)}; }
};

// The error of a command whose worker failed before it could answer.
UserError worker_failed_error(const std::string& failure);

// Runs one request on `index`, which the request's `demo` flag chose: "pricing_refresh" goes to
// the pricing updater as a forced refresh (refused in demo mode) without taking the index mutex;
// every other command runs under the mutex through `LocalIndex::dispatch`. Failures are described
// under the request's command name. An exception of the engine passes on (and poisons the lock).
Answer run_request(SharedIndex& index, PricingUpdater& updater, const Request& request);

}  // namespace vantle::shell
