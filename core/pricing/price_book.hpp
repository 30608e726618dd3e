// The price book of an open index: seeding, pricing events from the stored rows, local overrides,
// catalog imports and the state of the automatic catalog refresh.
#pragma once

#include "core/base/error.hpp"
#include "core/base/model.hpp"
#include "core/store/engine.hpp"

#include <chrono>
#include <string_view>

namespace vantle::pricing {

// Adds the missing built-in prices and re-prices unpriced events. One transaction. Every index
// the engine opens or creates is seeded with it.
Status seed_prices(Engine& engine);
// Prices the event from the current table, or from the history copy of the version it carries.
Status apply_price(Engine& engine, Event& event);
// Stores a price row under its model and its history copy under its version.
Status store_price(Engine& engine, const Price& price);

// The `reprice` request: re-prices every stored event with the current price table, in one
// transaction.
Result<Json> reprice(Engine& engine);
// The `pricing_save` request: stores a local price override of one model. Answers {"ok": true}.
Result<Json> pricing_save(Engine& engine, const Json& arguments);

// Imports the catalog's rows, keeping local overrides. One transaction. Answers
// {"ok": true, "updated_models": n}.
Result<Json> import_pricing_catalog(Engine& engine, const Json& catalog,
                                    std::string_view retrieved_at);
// Whether an automatic catalog refresh is due at `now`.
Result<bool> pricing_refresh_due(Engine& engine, std::chrono::system_clock::time_point now);
// The refresh record, or its default when none is stored.
Result<Json> pricing_refresh_status(Engine& engine);
// Records a failed refresh attempt.
Status record_pricing_failure(Engine& engine, std::string_view attempted_at,
                              std::string_view error);

}  // namespace vantle::pricing
