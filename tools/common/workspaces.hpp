// The live and the demo index of one data directory, each behind its own mutex, and the one
// road by which a request reaches them.
#pragma once

#include "core/error.hpp"
#include "core/local_index.hpp"
#include "core/model.hpp"
#include "pricing-updater/index_access.hpp"
#include "pricing-updater/pricing_updater.hpp"
#include "tools/common/request.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vantle::tools {

// A LocalIndex behind its mutex. Every use of the index, and of the engine it hands out,
// happens while the mutex is held; so it is also the pricing updater's access to the index.
class SharedIndex final : public IndexAccess {
 public:
  explicit SharedIndex(LocalIndex index) : index_(std::move(index)) {}

  SharedIndex(const SharedIndex&) = delete;
  SharedIndex& operator=(const SharedIndex&) = delete;

  Result<Json> with_engine(const Work& work) override;
  Result<Json> dispatch(std::string_view command, const Json& arguments);

  // Runs `use` on the index while holding the mutex and returns what it returns.
  template <class Use>
  auto with_index(Use&& use) {
    std::lock_guard lock(mutex_);
    return use(index_);
  }

 private:
  std::mutex mutex_;
  LocalIndex index_;
};

// The answer to one request: the engine's JSON result, or the UserError of its failure.
struct Answer {
  Json value;
  std::optional<UserError> error;

  bool ok() const { return !error.has_value(); }
};

// The operation name under which failures to open an index are described.
inline constexpr std::string_view kOpenOperation = "open_index";

// The two indexes of a data directory and the pricing updater. Each index is opened on its
// first use, so a tool that needs only one never builds the other.
class Workspaces {
 public:
  // `catalog` says where a pricing refresh downloads the catalog from (tests use a loopback one).
  explicit Workspaces(std::string data_directory, catalog_client::CatalogRequest catalog = {});

  Workspaces(const Workspaces&) = delete;
  Workspaces& operator=(const Workspaces&) = delete;

  const std::string& data_directory() const { return data_directory_; }

  // The live index "vantle.sqlite" in the data directory (the directory is created with mode
  // 0700 first; an index that cannot be opened is held in its recovery state), or the demo index.
  Result<std::shared_ptr<SharedIndex>> index(bool demo);

  // Runs one request: "pricing_refresh" goes to the pricing updater as a forced refresh of the
  // live index (refused in demo mode); every other command to the chosen index's dispatch.
  Answer run(const Request& request);

 private:
  Result<std::shared_ptr<SharedIndex>> open_live();
  Answer refresh_prices(bool demo);

  const std::string data_directory_;
  std::mutex open_mutex_;
  std::shared_ptr<SharedIndex> live_;
  std::shared_ptr<SharedIndex> demo_;
  PricingUpdater pricing_updater_;
};

}  // namespace vantle::tools
