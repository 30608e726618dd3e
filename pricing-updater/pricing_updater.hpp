// Keeps the price table current from the public model-price catalog.
#pragma once

#include "core/base/error.hpp"
#include "core/base/model.hpp"
#include "pricing-updater/catalog_client.hpp"
#include "pricing-updater/index_access.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace vantle {

// The name of the pricing thread (Linux allows 15 bytes).
inline constexpr std::string_view kPricingThreadName = "vantle-pricing";
// The pause of the pricing thread after each attempt.
inline constexpr std::chrono::milliseconds kPricingPause{60'000};

inline constexpr std::string_view kRefreshRunning = "A pricing refresh is already running";
inline constexpr std::string_view kRefreshFailed = "API prices could not be refreshed.";
inline constexpr std::string_view kRefreshFailedNextSteps =
    "Check your internet connection and retry in Settings → Pricing. Saved prices are retained; "
    "automatic refresh retries in an hour.";

// One updater is shared by the pricing thread and the shell's `pricing_refresh` request. Its
// refresh lock lets one refresh run at a time; it guards no data.
class PricingUpdater {
 public:
  using Callback = std::function<void(const Result<Json>& result)>;

  explicit PricingUpdater(catalog_client::CatalogRequest request = {});

  PricingUpdater(const PricingUpdater&) = delete;
  PricingUpdater& operator=(const PricingUpdater&) = delete;

  // Whether a refresh downloads only when one is due, or in any case (the user asked for it).
  enum class When { due, now };

  // Downloads the catalog and imports it into the index, unless `when` is `due` and no refresh
  // is due. Answers {"ok": true, "skipped": true} when skipped and the import's result on success.
  // A refresh while another one runs fails at once; a failed download or import is recorded in
  // the index and fails with a "pricing_unavailable" UserError. The index mutex is held only
  // around the due check and around the import or the failure record, never during the download.
  Result<Json> refresh(IndexAccess& index, When when);

  // Starts the detached pricing thread: until `shutdown` is set it asks for an unforced refresh,
  // hands every result that is not a skip to `on_result`, then pauses for `pause`. The first
  // attempt is made at once. Fails with the system's error when the thread cannot be started.
  static Status start(std::shared_ptr<PricingUpdater> updater, std::shared_ptr<IndexAccess> index,
                      std::shared_ptr<const std::atomic<bool>> shutdown, Callback on_result,
                      std::chrono::milliseconds pause = kPricingPause);

 private:
  std::mutex refresh_lock_;
  const catalog_client::CatalogRequest request_;
};

// The time of a refresh attempt: RFC 3339 in UTC with the offset "+00:00" and the fraction of
// the second in 0, 3, 6 or 9 digits, the fewest that hold it exactly.
std::string attempt_time(std::chrono::system_clock::time_point time);

}  // namespace vantle
