/*
 * Routes requests to the live or demo index of a data directory and turns each outcome into an
 * Answer. A price refresh goes to the pricing updater, and other commands go to the chosen index's
 * dispatch. One mutex guards the opening of indexes, and each SharedIndex has its own for use, so
 * a long command on one index does not hold up the other.
 */
#include "tools/common/workspaces.hpp"

#include "tools/common/data_dir.hpp"

#include <utility>

namespace vantle::tools {
namespace {

Answer failure(std::string_view operation, const Error& error) {
  return Answer{Json(), UserError::from_error(operation, error)};
}

Answer success(Json value) { return Answer{std::move(value), std::nullopt}; }

}  // namespace

Result<Json> SharedIndex::with_engine(const Work& work) {
  std::lock_guard lock(mutex_);
  Result<Engine*> engine = index_.engine();
  // Without an engine the work is not run, and the caller gets the index's error.
  if (!engine) return std::move(engine).error();
  return work(**engine);
}

Result<Json> SharedIndex::dispatch(std::string_view command, const Json& arguments) {
  std::lock_guard lock(mutex_);
  return index_.dispatch(command, arguments);
}

Workspaces::Workspaces(std::string data_directory, catalog_client::CatalogRequest catalog)
    : data_directory_(std::move(data_directory)), pricing_updater_(std::move(catalog)) {}

Result<std::shared_ptr<SharedIndex>> Workspaces::index(bool demo) {
  // Held while opening, so two first requests at the same time cannot each build an index.
  std::lock_guard lock(open_mutex_);
  if (!demo) return open_live();
  if (!demo_) {
    Result<LocalIndex> opened = LocalIndex::demo();
    if (!opened) return std::move(opened).error();
    demo_ = std::make_shared<SharedIndex>(std::move(opened).value());
  }
  return demo_;
}

Result<std::shared_ptr<SharedIndex>> Workspaces::open_live() {
  // Expects the caller to hold the opening mutex. If the directory cannot be created nothing is
  // stored, so the next request tries again.
  if (!live_) {
    if (Status created = create_data_directory(data_directory_); !created) {
      return std::move(created).error();
    }
    live_ = std::make_shared<SharedIndex>(LocalIndex::open(index_file(data_directory_)));
  }
  return live_;
}

Answer Workspaces::run(const Request& request) {
  if (request.command == "pricing_refresh") return refresh_prices(request.demo);
  Result<std::shared_ptr<SharedIndex>> index = this->index(request.demo);
  if (!index) return failure(kOpenOperation, index.error());
  Result<Json> result = (*index)->dispatch(request.command, request.args);
  if (!result) return failure(request.command, result.error());
  return success(std::move(result).value());
}

Answer Workspaces::refresh_prices(bool demo) {
  // Refused before any index is opened, so a demo request does not create the data directory.
  if (demo) {
    return Answer{Json(), UserError::make("pricing_unavailable",
                                          "Live pricing refresh is unavailable in demo mode.",
                                          "Exit demo mode to refresh API prices.", "demo")};
  }
  Result<std::shared_ptr<SharedIndex>> live = index(false);
  if (!live) return failure(kOpenOperation, live.error());
  // The updater takes the index mutex itself, only around its index work.
  Result<Json> result = pricing_updater_.refresh(**live, true);
  if (!result) return failure("pricing_refresh", result.error());
  return success(std::move(result).value());
}

}  // namespace vantle::tools
