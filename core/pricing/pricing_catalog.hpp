// The public model-price catalog: where it lives, and how its document becomes price rows.
#pragma once

#include "core/base/calendar.hpp"
#include "core/base/error.hpp"
#include "core/base/model.hpp"

#include <chrono>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vantle::pricing_catalog {

// The catalog service. The three values go together: the address is fetched and named in every
// row's source, the name is shown in the source, and the prefix starts every catalog version.
inline constexpr std::string_view kCatalogAddress = "https://models.dev/api.json";
inline constexpr std::string_view kCatalogName = "models.dev";
inline constexpr std::string_view kCatalogPrefix = "models-dev-";

// Upper bound of a rate in US dollars per million tokens, accepted from the catalog.
inline constexpr double kMaxRate = 1'000'000.0;

// The `config` record that keeps the state of the last refresh.
inline constexpr std::string_view kRefreshRecord = "pricing_refresh";

// An automatic refresh runs once a day after a success and at most once an hour after a failure.
inline constexpr std::chrono::seconds kRefreshAfterSuccess{86'400};
inline constexpr std::chrono::seconds kRetryAfterFailure{3'600};

// The catalog's rows for the two providers it is read for, or the reason the whole document is
// refused. `retrieved_at` is copied into every row unchanged.
Result<std::vector<Price>> catalog_prices(const Json& catalog, std::string_view retrieved_at);

// The member of an object under `key`; null when `value` is no object or lacks the key.
using model::member;

// The refresh record an index without one reads as.
Json default_refresh_status();

// Whether an automatic refresh is due at `now`, given the stored refresh record.
bool refresh_due(const Json& status, const calendar::Instant& now);

}  // namespace vantle::pricing_catalog
