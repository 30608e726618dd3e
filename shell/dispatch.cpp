/*
 * Carries one front-end request to the pricing updater or to an index and turns the outcome into
 * an `Answer`. Index commands run inside `with_index`, whose result separates a poisoned lock from
 * an engine error and from a success. Exceptions are not caught here, so the caller must turn them
 * into an answer.
 */
#include "shell/dispatch.hpp"

#include <utility>

namespace vantle::shell {
namespace {

Answer refresh_prices(SharedIndex& live, PricingUpdater& updater, bool demo) {
  // Refused before the updater is touched. This relies on the caller having chosen the index by
  // the same `demo` flag.
  if (demo) {
    return Answer::failure(UserError::make("pricing_unavailable",
                                           "Live pricing refresh is unavailable in demo mode.",
                                           "Exit demo mode to refresh API prices.", "demo"));
  }
  // The updater takes the index mutex itself, only around its index work.
  Result<Json> result = updater.refresh(live, PricingUpdater::When::now);
  if (!result) return Answer::failure(UserError::from_error("pricing_refresh", result.error()));
  return Answer::success(std::move(result).value());
}

}  // namespace

UserError worker_failed_error(const std::string& failure) {
  return UserError::make("index_unavailable", "The index worker stopped.",
                         "Retry the operation or restart Vantle.", failure);
}

Answer run_request(SharedIndex& index, PricingUpdater& updater, const Request& request) {
  if (request.command == "pricing_refresh") return refresh_prices(index, updater, request.demo);
  std::optional<Result<std::string>> result = index.with_index([&request](LocalIndex& local) {
    return local.dispatch_text(request.command, request.args);
  });
  if (!result) return Answer::failure(poisoned_index_error());
  if (!*result) return Answer::failure(UserError::from_error(request.command, result->error()));
  // The engine's result is already JSON text here, so it is moved into the answer without being
  // serialised again.
  return Answer::written(std::move(**result));
}

}  // namespace vantle::shell
