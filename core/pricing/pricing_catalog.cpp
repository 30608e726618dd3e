/*
 * Turns a catalog JSON document into price rows, stores them through the engine, and decides when
 * the next automatic refresh may run. An import checks the retrieval time and reads the entire
 * document before it opens a transaction, so a refused catalog writes nothing. Inside the
 * transaction it writes the price rows, their history copies and then the refresh record. That
 * record is the shared state: imports and recorded failures write it, and the due check reads it
 * back.
 */
#include "core/pricing/pricing_catalog.hpp"

#include "core/pricing/price_book.hpp"
#include "core/store/engine.hpp"
#include "core/pricing/pricing.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace vantle::pricing_catalog {
namespace {

// The order matters: read_rates stores rate i at index i and hands the four to PriceTier by
// position, so moving a key here would swap prices.
constexpr std::array<std::string_view, 4> kRateKeys = {"input", "output", "cache_read",
                                                       "cache_write"};
// Threshold for the older tier form, which carries rates but is read without any size of its own.
constexpr std::uint64_t kLegacyTierThreshold = 200'000;

// The key selects the top-level catalog entry and also appears in each row's source text; takes
// decides by id which of that entry's models are considered.
struct Provider {
  std::string_view key;
  bool (*takes)(std::string_view id);
};

// Rows come out in this order. Each provider listed must yield at least one row, so adding an
// entry also makes it required for an import to succeed.
constexpr std::array<Provider, 2> kProviders = {{
    {"openai", [](std::string_view id) { return id.starts_with("gpt-") || id.starts_with("o"); }},
    {"anthropic", [](std::string_view id) { return id.starts_with("claude-"); }},
}};

Error refuse(std::string text) { return Error::message(std::move(text)); }

// A rate: a finite JSON number from 0 to 1,000,000 dollars per million tokens.
Result<double> read_rate(const Json& holder, std::string_view key) {
  // A holder that is not an object yields end() and so gets the same refusal as a missing key.
  const auto it = holder.is_object() ? holder.find(key) : holder.end();
  if (it != holder.end() && it->is_number()) {
    const double rate = it->get<double>();
    // Both bounds are inclusive: 0 and 1,000,000 pass, while -0.01 is refused.
    if (std::isfinite(rate) && rate >= 0.0 && rate <= kMaxRate) return rate;
  }
  return refuse("Catalog " + std::string(key) +
                " must be a nonnegative USD rate per million tokens");
}

// Stops at the first bad rate, so a tier is built from four valid rates or not at all.
Result<PriceTier> read_rates(const Json& holder, std::uint64_t above_tokens) {
  std::array<double, 4> rates{};
  for (std::size_t i = 0; i < kRateKeys.size(); ++i) {
    auto rate = read_rate(holder, kRateKeys[i]);
    if (!rate) return std::move(rate).error();
    rates[i] = *rate;
  }
  return PriceTier{above_tokens, rates[0], rates[1], rates[2], rates[3]};
}

}  // namespace

namespace {

// An integer from 1 up, as the reader holds a number written without fraction or sign.
std::optional<std::uint64_t> read_threshold(const Json* size) {
  if (size == nullptr) return std::nullopt;
  // The unsigned test comes first because is_number_integer is true for unsigned values too;
  // reading those as int64 would lose the upper half of the range. 200000 is accepted, while 0 and
  // the floating-point 200000.0 give no threshold.
  if (size->is_number_unsigned()) {
    const auto value = size->get<std::uint64_t>();
    if (value >= 1) return value;
  } else if (size->is_number_integer()) {
    const auto value = size->get<std::int64_t>();
    if (value >= 1) return static_cast<std::uint64_t>(value);
  }
  return std::nullopt;
}

// Kind and size sit under "tier", the rates beside it: {"tier": {"type": "context", "size":
// 200000}, "input": 3, ...} becomes a tier with above_tokens 200000.
Result<PriceTier> read_tier(const Json& element) {
  const Json* tier = member(element, "tier");
  const Json* type = tier == nullptr ? nullptr : member(*tier, "type");
  // An unknown kind of tier is an error, not a skip; it travels up through catalog_row and refuses
  // the whole document.
  if (type == nullptr || *type != "context") return refuse("Unsupported catalog price tier");
  const auto above = read_threshold(member(*tier, "size"));
  if (!above) return refuse("Invalid context tier threshold");
  return read_rates(element, *above);
}

Result<std::vector<PriceTier>> read_tiers(const Json& cost) {
  std::vector<PriceTier> tiers;
  // A present "tiers" key wins even when its array is empty, and the older key is then ignored.
  // With neither key the result is an empty list, which is valid.
  if (const Json* list = member(cost, "tiers")) {
    if (!list->is_array()) return refuse("Catalog tiers must be an array");
    for (const Json& element : *list) {
      auto tier = read_tier(element);
      if (!tier) return std::move(tier).error();
      tiers.push_back(*tier);
    }
  } else if (const Json* legacy = member(cost, "context_over_200k")) {
    auto tier = read_rates(*legacy, kLegacyTierThreshold);
    if (!tier) return std::move(tier).error();
    tiers.push_back(*tier);
  }
  // Tiers leave in ascending threshold order whatever the catalog's order, for example 500000,
  // 200000 becomes 200000, 500000. Equal thresholds are both kept, in catalog order.
  std::stable_sort(tiers.begin(), tiers.end(), [](const PriceTier& a, const PriceTier& b) {
    return a.above_tokens < b.above_tokens;
  });
  return tiers;
}

// A model the catalog prices for text: one output modality, "text", and all four rates named.
bool complete_text_model(const Json& model) {
  const Json* modalities = member(model, "modalities");
  const Json* output = modalities == nullptr ? nullptr : member(*modalities, "output");
  // The size test must precede the [0] access, which is undefined on an empty const array.
  if (output == nullptr || !output->is_array() || output->size() != 1 || (*output)[0] != "text") {
    return false;
  }
  const Json* cost = member(model, "cost");
  // Only presence is tested. A model lacking "cache_read" is skipped quietly, but one with
  // "cache_read": null passes here and then makes read_rate refuse the catalog.
  return cost != nullptr && std::all_of(kRateKeys.begin(), kRateKeys.end(),
                                        [&](auto key) { return member(*cost, key) != nullptr; });
}

std::string row_source(std::string_view provider) {
  std::string source(kCatalogName);
  source.append(" catalog · ").append(provider).append(" · ").append(kCatalogAddress);
  return source;
}

// The version depends on id, cost and source but not on the retrieval time, so fetching unchanged
// prices again gives the same version. Rewording row_source changes the hashed text of every row.
std::string row_version(const std::string& id, const Json& cost, const std::string& source) {
  const std::string cost_text = model::compact_text(cost);
  std::string version(kCatalogPrefix);
  version.append(model::hash(id + ":" + cost_text + ":" + source).substr(0, 16));
  return version;
}

Result<Price> catalog_row(const std::string& id, const Json& cost, std::string_view provider,
                          std::string_view retrieved_at) {
  auto tiers = read_tiers(cost);
  if (!tiers) return std::move(tiers).error();
  // The base rates sit directly in the cost object. The 0 only fills the tier's threshold, which
  // is not copied to the row.
  auto base = read_rates(cost, 0);
  if (!base) return std::move(base).error();
  Price row;
  row.model = id;
  row.input = base->input;
  row.output = base->output;
  row.cache_read = base->cache_read;
  row.cache_write = base->cache_write;
  row.source = row_source(provider);
  // The source must be built first because it is part of the hashed text.
  row.version = row_version(id, cost, row.source);
  row.retrieved_at = std::string(retrieved_at);
  row.tiers = std::move(*tiers);
  return row;
}

Status append_provider_rows(const Json& catalog, const Provider& provider,
                            std::string_view retrieved_at, std::vector<Price>& rows) {
  const Json* entry = member(catalog, provider.key);
  const Json* models = entry == nullptr ? nullptr : member(*entry, "models");
  if (models == nullptr || !models->is_object()) {
    return refuse("Catalog is missing " + std::string(provider.key) + " models");
  }
  // The rows may already hold an earlier provider's prices, so the check after the loop compares
  // with this count instead of testing for empty.
  const std::size_t before = rows.size();
  for (const auto& [id, model] : models->items()) {
    if (!provider.takes(id) || !complete_text_model(model)) continue;
    // The lookup of "cost" cannot fail here, since complete_text_model has just found it.
    auto row = catalog_row(id, model.at("cost"), provider.key, retrieved_at);
    if (!row) return std::move(row).error();
    rows.push_back(std::move(*row));
  }
  if (rows.size() == before) {
    return refuse("Catalog has no complete " + std::string(provider.key) + " token prices");
  }
  return {};
}

}  // namespace

// All or nothing: if the second provider fails, the rows already gathered for the first are
// dropped with the local vector.
Result<std::vector<Price>> catalog_prices(const Json& catalog, std::string_view retrieved_at) {
  std::vector<Price> rows;
  for (const Provider& provider : kProviders) {
    Status status = append_provider_rows(catalog, provider, retrieved_at, rows);
    if (!status) return std::move(status).error();
  }
  return rows;
}

Json default_refresh_status() {
  return Json{{"error", nullptr},
              {"last_attempt", nullptr},
              {"last_success", nullptr},
              {"updated_models", 0}};
}

namespace {

// Whole seconds from the stored time to now, when the record holds a readable time.
std::optional<std::chrono::seconds> seconds_since(const Json& status, std::string_view key,
                                                  const calendar::Instant& now) {
  const Json* value = member(status, key);
  // A missing, null or unreadable time counts as no time, not as an error.
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const auto at = calendar::parse_time(value->get_ref<const std::string&>());
  if (!at) return std::nullopt;
  return std::chrono::seconds{calendar::whole_seconds_between(*at, now)};
}

}  // namespace

bool refresh_due(const Json& status, const calendar::Instant& now) {
  // Two waits apply in turn. With a success 90,000 seconds ago and an attempt 1,800 seconds ago
  // the first wait is over but the second is not; at 3,600 seconds since the attempt a refresh is
  // due. With neither time stored it is due at once.
  if (const auto since_success = seconds_since(status, "last_success", now)) {
    if (*since_success < kRefreshAfterSuccess) return false;
  }
  const auto since_attempt = seconds_since(status, "last_attempt", now);
  return !since_attempt || *since_attempt >= kRetryAfterFailure;
}

}  // namespace vantle::pricing_catalog

namespace vantle {
namespace {

bool is_local_override(const Json& document) {
  const Json* flag = pricing_catalog::member(document, "override");
  // Only the JSON value true protects a row; the string "true" or the number 1 does not.
  return flag != nullptr && *flag == true;
}

bool has_version(const Json& document, const std::string& version) {
  const Json* stored = pricing_catalog::member(document, "version");
  return stored != nullptr && *stored == version;
}

// Writes the catalog rows that replace no local override; counts the rows whose version is new.
Result<std::uint64_t> store_catalog_rows(Engine& engine, const std::vector<Price>& rows) {
  std::uint64_t updated = 0;
  for (const Price& row : rows) {
    Result<std::optional<Json>> existing = engine.get(Table::prices, row.model);
    if (!existing) return std::move(existing).error();
    // An overridden model is passed over entirely: no count, no price write and no history copy.
    if (existing->has_value() && is_local_override(**existing)) continue;
    if (!existing->has_value() || !has_version(**existing, row.version)) ++updated;
    const Json document = to_value(row);
    if (Status stored = engine.put(Table::prices, row.model, document); !stored) {
      return std::move(stored).error();
    }
    const std::string history = pricing::history_id(row.model, row.version);
    Result<std::optional<Json>> copy = engine.get(Table::config, history);
    if (!copy) return std::move(copy).error();
    // The first history copy of a version stays as written, with its original retrieval time,
    // while the price row above is rewritten on every import.
    if (copy->has_value()) continue;
    if (Status stored = engine.put(Table::config, history, document); !stored) {
      return std::move(stored).error();
    }
  }
  return updated;
}

// The count leaves through a reference because the returned Status is what sql::finish needs.
Status import_rows(Engine& engine, const std::vector<Price>& rows, std::string_view retrieved_at,
                   std::uint64_t& updated) {
  Result<std::uint64_t> stored = store_catalog_rows(engine, rows);
  if (!stored) return std::move(stored).error();
  updated = *stored;
  const Json status = {{"error", nullptr},
                       {"last_attempt", retrieved_at},
                       {"last_success", retrieved_at},
                       {"updated_models", updated}};
  return engine.put(Table::config, pricing_catalog::kRefreshRecord, status);
}

}  // namespace

namespace pricing {

Result<Json> import_pricing_catalog(Engine& engine, const Json& catalog,
                                    std::string_view retrieved_at) {
  if (engine.is_demo()) return Error::message("Live pricing refresh is unavailable in demo mode");
  // Checked up front because this text is stored in every row and in the refresh record, where
  // seconds_since must be able to parse it later.
  if (auto time = calendar::read_time(retrieved_at); !time) {
    return std::move(time).error().context("Invalid catalog retrieval time");
  }
  Result<std::vector<Price>> rows = pricing_catalog::catalog_prices(catalog, retrieved_at);
  if (!rows) return std::move(rows).error();

  Result<sql::Transaction> transaction = sql::Transaction::begin(engine.db());
  if (!transaction) return std::move(transaction).error();
  std::uint64_t updated = 0;
  Status imported = import_rows(engine, *rows, retrieved_at, updated);
  // The count is reported only after finish succeeds with both the transaction and the import's
  // outcome.
  if (Status finished = sql::finish(*transaction, std::move(imported)); !finished) {
    return std::move(finished).error();
  }
  return Json{{"ok", true}, {"updated_models", updated}};
}

Result<Json> pricing_refresh_status(Engine& engine) {
  Result<std::optional<Json>> stored = engine.get(Table::config, pricing_catalog::kRefreshRecord);
  if (!stored) return std::move(stored).error();
  if (!stored->has_value()) return pricing_catalog::default_refresh_status();
  return std::move(**stored);
}

Result<bool> pricing_refresh_due(Engine& engine, std::chrono::system_clock::time_point now) {
  if (engine.is_demo()) return false;
  Result<Json> current = engine.settings();
  if (!current) return std::move(current).error();
  const Json* automatic = pricing_catalog::member(*current, "pricing_auto_refresh");
  // A missing setting, or any value but true, means automatic refresh is off.
  if (automatic == nullptr || *automatic != true) return false;
  Result<Json> status = pricing_refresh_status(engine);
  if (!status) return std::move(status).error();
  return pricing_catalog::refresh_due(*status, calendar::Instant::from(now));
}

Status record_pricing_failure(Engine& engine, std::string_view attempted_at,
                              std::string_view error) {
  Result<Json> status = pricing_refresh_status(engine);
  if (!status) return std::move(status).error();
  // Starting from the stored record keeps last_success and updated_models, so a failure does not
  // erase the last good import. A stored value that is no object is replaced by the defaults,
  // since setting a key on an array or string would throw.
  Json record =
      status->is_object() ? std::move(*status) : pricing_catalog::default_refresh_status();
  record["last_attempt"] = attempted_at;
  record["error"] = error;
  return engine.put(Table::config, pricing_catalog::kRefreshRecord, record);
}

}  // namespace pricing
}  // namespace vantle
