/*
 * Prices events from stored price rows and fills an index with the built-in rows. For one event,
 * apply_price has price_row_ids turn the model and the carried version into row ids, price_row
 * fetches the row through the engine's price cache, and price_event computes the cost and adjusts
 * the warnings. An event that carries a version is priced from the history copy of that version,
 * so code that wants current rates must clear the version first. Seeding stores the absent rows
 * before it prices the waiting events again, all inside one transaction.
 */
#include "core/pricing/pricing.hpp"

#include "core/pricing/price_book.hpp"
#include "core/store/engine.hpp"
#include "core/pricing/pricing_catalog.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <set>

namespace vantle::pricing {
namespace {

// Built from two halves so that no intermediate value exceeds 2^127 - 1.
constexpr Int128 kInt128Max = ((Int128{1} << 126) - 1) + (Int128{1} << 126);
constexpr Int128 kInt128Min = -kInt128Max - 1;

constexpr std::array<std::string_view, 7> kModernOpenAi = {
    "gpt-6-sol",   "gpt-6-luna",   "gpt-6-astra",   "gpt-6.1-sol",
    "gpt-5.6-sol", "gpt-5.6-luna", "gpt-5.6-terra",
};

constexpr Int128 saturate_toward(Int128 sign_source) {
  return sign_source < 0 ? kInt128Min : kInt128Max;
}

Int128 saturating_add(Int128 a, Int128 b) {
  Int128 sum = 0;
  // Operands of opposite sign cannot overflow, so on overflow b has the sign of the true sum.
  if (__builtin_add_overflow(a, b, &sum)) return saturate_toward(b);
  return sum;
}

Int128 saturating_product(Int128 nano_rate, std::uint64_t tokens) {
  Int128 product = 0;
  // Every 64-bit count fits the signed 128-bit type, so the cast keeps its value and the rate
  // alone decides the sign.
  if (__builtin_mul_overflow(nano_rate, static_cast<Int128>(tokens), &product)) {
    return saturate_toward(nano_rate);
  }
  return product;
}

std::int64_t clamp_to_int64(Int128 value) {
  constexpr Int128 kMax = std::numeric_limits<std::int64_t>::max();
  constexpr Int128 kMin = std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(std::clamp(value, kMin, kMax));
}

bool has_prefix(const std::string& text, std::string_view prefix) {
  return std::string_view(text).starts_with(prefix);
}

void remove_exact(std::vector<std::string>& warnings, std::string_view text) {
  std::erase_if(warnings, [&](const std::string& w) { return w == text; });
}

void remove_prefixed(std::vector<std::string>& warnings, std::string_view prefix) {
  std::erase_if(warnings, [&](const std::string& w) { return has_prefix(w, prefix); });
}

// A "Pricing unavailable:" warning keeps the event unpriced on a table row. The long-context gap
// does not when the row has a tier or the model follows the long-context rule, since the rates
// for that prompt are then known.
bool blocked_by_gap(const std::vector<std::string>& warnings, bool long_context_known) {
  // One unavailable warning other than the excused gap is enough to block; an empty list does not
  // block.
  return std::any_of(warnings.begin(), warnings.end(), [&](const std::string& w) {
    if (!has_prefix(w, kUnavailablePrefix)) return false;
    return !(long_context_known && w == kLongContextGap);
  });
}

// Sets only the token count and the version, so reset_results must have cleared the cost fields
// before.
void mark_unpriced(Event& event) {
  event.usage.unpriced_tokens = event.usage.total;
  event.pricing_version = std::string(kUnpriced);
}

void reset_results(Usage& usage, std::string_view scope) {
  usage.cost = 0.0;
  usage.nano = 0;
  usage.inferred_price_tokens = 0;
  usage.unpriced_tokens = 0;
  usage.events = scope == "session-own" ? 1 : 0;
}

Rates rates_of(const PriceTier& tier) {
  return {tier.input, tier.output, tier.cache_read, tier.cache_write};
}

Rates rates_of(const Price& row, bool long_context) {
  if (!long_context) return {row.input, row.output, row.cache_read, row.cache_write};
  // A row with input 2 and output 10 charges 4 and 15 here.
  return {row.input * 2, row.output * 1.5, row.cache_read * 2, row.cache_write * 2};
}

std::string_view effective_model(const Price& row) {
  if (row.inferred && row.model == kAutoReviewModel) return kAutoReviewBorrowedModel;
  return row.model;
}

}  // namespace

std::string tier_basis(std::uint64_t above_tokens) {
  return std::string(kTierBasisPrefix) + " (> " + std::to_string(above_tokens) + " input tokens)";
}

Int128 nano_per_million(double rate) {
  if (std::isnan(rate)) return 0;
  // A rate of 1.25 becomes 1,250,000,000. Rounding removes the small error that decimal rates
  // carry as doubles, which the cast would otherwise truncate.
  const double scaled = std::round(rate * 1e9);
  constexpr double kLimit = 0x1p127;
  if (scaled >= kLimit) return kInt128Max;
  if (scaled <= -kLimit) return kInt128Min;
  return static_cast<Int128>(scaled);
}

// The division by a million comes once, after the sum, so fractions of a nano-dollar from the four
// terms add up instead of being rounded one by one. For example, 1,000 input tokens at 1.25 give
// 1.25e12, which ends as 1,250,000 nano-dollars or 0.00125 USD.
std::int64_t cost_nano(const Usage& usage, const Rates& rates) {
  const std::array<std::pair<double, std::uint64_t>, 4> terms = {{
      {rates.input, usage.input},
      {rates.output, usage.output},
      {rates.cache_read, usage.cache_read},
      {rates.cache_write, usage.cache_write},
  }};
  Int128 sum = 0;
  for (const auto& [rate, tokens] : terms) {
    sum = saturating_add(sum, saturating_product(nano_per_million(rate), tokens));
  }
  sum = saturating_add(sum, Int128{500'000});
  return clamp_to_int64(sum / 1'000'000);
}

bool modern_openai(std::string_view model) {
  return std::find(kModernOpenAi.begin(), kModernOpenAi.end(), model) != kModernOpenAi.end();
}

std::string pricing_alias(std::string_view model) {
  for (std::string_view name : claude_models()) {
    if (model == name) return std::string(name);
    if (model.size() != name.size() + 9 || !model.starts_with(name)) continue;
    const std::string_view suffix = model.substr(name.size());
    // The length test above guarantees nine characters, so reading the first one is within bounds.
    // Only digits are required after the dash; they need not form a real date.
    if (suffix[0] == '-' && std::all_of(suffix.begin() + 1, suffix.end(),
                                        [](char c) { return c >= '0' && c <= '9'; })) {
      return std::string(name);
    }
  }
  return std::string(model);
}

const PriceTier* select_tier(const std::vector<PriceTier>& tiers, std::uint64_t prompt) {
  const PriceTier* chosen = nullptr;
  for (const PriceTier& tier : tiers) {
    if (tier.above_tokens >= prompt) continue;
    // With equal thresholds the later tier wins. The pointer refers into the caller's vector and
    // stays null when no threshold lies below the prompt.
    if (chosen == nullptr || tier.above_tokens >= chosen->above_tokens) chosen = &tier;
  }
  return chosen;
}

// Output tokens are left out, because tiers and the long-context rule depend on the prompt alone.
std::uint64_t prompt_tokens(const Usage& usage) {
  return model::add_counts(model::add_counts(usage.input, usage.cache_read), usage.cache_write);
}

// A prompt of exactly 272,000 tokens keeps the base rates; 272,001 is the first to get the
// multiples. Rows with tiers, rows with a catalog version and local overrides are excluded, so
// their stored rates apply unmultiplied.
bool long_context_applies(const Price& row, bool modern, std::uint64_t prompt) {
  return row.tiers.empty() && !has_prefix(row.version, pricing_catalog::kCatalogPrefix) &&
         prompt > kLongContextThreshold && modern && !row.override_;
}

void price_event(Event& event, const Price* row) {
  reset_results(event.usage, event.scope);
  if (row == nullptr) {
    mark_unpriced(event);
    return;
  }
  const bool modern = modern_openai(effective_model(*row));
  const std::uint64_t prompt = prompt_tokens(event.usage);
  const PriceTier* tier = select_tier(row->tiers, prompt);
  const bool long_context = long_context_applies(*row, modern, prompt);
  // Holds for a modern model at any prompt size, so the gap warning is dropped from its short
  // prompts too.
  const bool long_context_known = tier != nullptr || modern;

  auto& warnings = event.warnings;
  if (!row->override_ && blocked_by_gap(warnings, long_context_known)) {
    mark_unpriced(event);
    return;
  }
  remove_exact(warnings, kLongContextBasis);
  if (long_context_known && !row->override_) {
    remove_exact(warnings, kLongContextGap);
    if (long_context) warnings.emplace_back(kLongContextBasis);
  }
  // Matched by prefix because the text includes a threshold, which may differ from that of the
  // tier chosen now.
  remove_prefixed(warnings, kTierBasisPrefix);

  Rates rates;
  if (tier != nullptr) {
    warnings.push_back(tier_basis(tier->above_tokens));
    rates = rates_of(*tier);
  } else {
    rates = rates_of(*row, long_context);
  }
  event.usage.nano = cost_nano(event.usage, rates);
  event.usage.cost = model::dollars(event.usage.nano);

  if (row->inferred) {
    event.usage.inferred_price_tokens = event.usage.total;
    // The prefix covers both the inferred and the local wording, so a change from one to the other
    // leaves a single warning.
    remove_prefixed(warnings, kAutoReviewPrefix);
    warnings.emplace_back(row->override_ ? kAutoReviewLocal : kAutoReviewInferred);
  }
  // Ties the event to this version, which is how price_row_ids later finds the matching history
  // copy.
  event.pricing_version = row->version;
}

std::string history_id(std::string_view model, std::string_view version) {
  std::string id(kHistoryPrefix);
  id.append(model).append(":").append(version);
  return id;
}

std::optional<PriceRowIds> price_row_ids(const Event& event) {
  const std::string alias = pricing_alias(event.model);
  // Without a version the current rows decide, first under the model's own id and then under its
  // alias.
  if (!event.pricing_version) return PriceRowIds{false, event.model, alias};
  const std::string& version = *event.pricing_version;
  // Returning no ids makes the event stay unpriced even if a fitting row exists by now; clearing
  // the version is what gives it another chance.
  if (version == kUnpriced) return std::nullopt;
  return PriceRowIds{true, history_id(event.model, version), history_id(alias, version)};
}

}  // namespace vantle::pricing

namespace vantle {
namespace {

// The literal must equal kUnpriced. Events without a version yield NULL here and are not selected.
constexpr std::string_view kUnpricedEventsSql =
    "SELECT model,data FROM events WHERE json_extract(data,'$.pricing_version')='unpriced'";
constexpr std::string_view kRewriteEventSql = "UPDATE events SET data=?1,nano=?2 WHERE id=?3";

using ModelSet = std::set<std::string, std::less<>>;

// The stored unpriced events whose model, or whose model's alias, is in `models`; all read
// before any is changed.
Result<std::vector<Event>> unpriced_events_of(sql::Database& db, const ModelSet& models) {
  Result<sql::Statement> query = db.prepare(kUnpricedEventsSql);
  if (!query) return std::move(query).error();
  std::vector<Event> events;
  while (true) {
    Result<bool> row = query->step();
    if (!row) return std::move(row).error();
    if (!*row) break;
    const std::string_view model = query->text(0);
    // The alias test lets a row seeded under a plain Claude name reach events stored under its
    // dated ids. Skipping comes before decoding, so an unreadable event of another model does not
    // stop the run.
    if (!models.contains(model) && !models.contains(pricing::pricing_alias(model))) continue;
    Result<Event> event = read_event(query->text(1));
    if (!event) return std::move(event).error();
    events.push_back(std::move(event).value());
  }
  return events;
}

// Prices the stored unpriced events of `models` again; the ones that stay unpriced are left
// as stored.
Status reprice_unpriced(Engine& engine, const ModelSet& models) {
  Result<std::vector<Event>> events = unpriced_events_of(engine.db(), models);
  if (!events) return std::move(events).error();
  Result<sql::Statement> rewrite = engine.db().prepare(kRewriteEventSql);
  if (!rewrite) return std::move(rewrite).error();
  for (Event& event : *events) {
    // With the unpriced mark still in place, apply_price would find no row ids and leave the event
    // unpriced.
    event.pricing_version.reset();
    if (Status priced = pricing::apply_price(engine, event); !priced) return priced;
    if (event.pricing_version == pricing::kUnpriced) continue;
    rewrite->bind(1, to_text(event)).bind(2, event.usage.nano).bind(3, event.id);
    if (Status written = rewrite->run(); !written) return written;
    // SQLite requires a statement that has been stepped to be reset before new values are bound
    // for the next event.
    rewrite->reset();
  }
  return {};
}

// Stores the built-in rows the index lacks and re-prices the events they, or a changed Claude
// table, can now price.
Status seed_missing_prices(Engine& engine) {
  // Gathers names from both sources below, so that one pass over the events serves them all and a
  // name added twice counts once.
  ModelSet reprice;
  Result<std::optional<Json>> marker = engine.get(Table::config, pricing::kClaudeMarker);
  if (!marker) return std::move(marker).error();
  // An absent marker also differs. Every Claude name is then tried again, even where its row is
  // already stored.
  if (*marker != Json(pricing::kClaudeTableVersion)) {
    for (std::string_view model : pricing::claude_models()) reprice.emplace(model);
  }
  for (const Price& row : pricing::builtin_prices()) {
    Result<std::optional<Json>> existing = engine.get(Table::prices, row.model);
    if (!existing) return std::move(existing).error();
    // A row already stored under the model is kept as it is, so seeding does not overwrite a local
    // override.
    if (existing->has_value()) continue;
    if (Status stored = pricing::store_price(engine, row); !stored) return stored;
    reprice.insert(row.model);
  }
  if (!reprice.empty()) {
    if (Status repriced = reprice_unpriced(engine, reprice); !repriced) return repriced;
  }
  // Written last, so an error in any step above returns before the marker claims that this table
  // was seeded.
  return engine.put(Table::config, pricing::kClaudeMarker, Json(pricing::kClaudeTableVersion));
}

// The decoded price row stored under `id` in `table`, or null when there is none.
Result<const Price*> price_row(Engine& engine, Table table, std::string_view id) {
  pricing::PriceCache& cache = engine.price_cache();
  auto& rows = table == Table::prices ? cache.current : cache.history;
  // An empty entry records that no row was found, which spares a second read. Either kind of entry
  // answers for the table as long as it stays in the cache.
  if (auto cached = rows.find(id); cached != rows.end()) {
    return cached->second ? &*cached->second : nullptr;
  }
  Result<std::optional<Json>> document = engine.get(table, id);
  if (!document) return std::move(document).error();
  std::optional<Price> row;
  if (document->has_value()) {
    Result<Price> decoded = read_price(**document);
    // Returns before anything is cached, so a row that does not decode is read again on the next
    // call.
    if (!decoded) return std::move(decoded).error();
    row = std::move(decoded).value();
  }
  auto stored = rows.emplace(std::string(id), std::move(row)).first;
  // The pointer borrows from the cache entry and must not be used after that entry is removed.
  return stored->second ? &*stored->second : nullptr;
}

}  // namespace

namespace pricing {

Status seed_prices(Engine& engine) {
  Result<sql::Transaction> transaction = sql::Transaction::begin(engine.db());
  if (!transaction) return std::move(transaction).error();
  // The seeding runs first and its status goes to finish, which ends the transaction accordingly.
  return sql::finish(*transaction, seed_missing_prices(engine));
}

// Success does not mean that the event got a price: with no row, price_event marks it unpriced and
// the status is still good. Only a failed lookup returns an error, and the event is then
// unchanged.
Status apply_price(Engine& engine, Event& event) {
  Result<const Price*> row =
      deciding_row(event, [&engine](bool history, std::string_view id) {
        return price_row(engine, history ? Table::config : Table::prices, id);
      });
  if (!row) return std::move(row).error();
  price_event(event, *row);
  return {};
}

// Both records hold the same document, so events priced under this version still find its rates
// after the current row is replaced. The two writes are separate, so callers need a transaction
// around them, as seed_prices has.
Status store_price(Engine& engine, const Price& price) {
  const Json document = to_value(price);
  if (Status stored = engine.put(Table::prices, price.model, document); !stored) return stored;
  return engine.put(Table::config, history_id(price.model, price.version), document);
}

}  // namespace pricing
}  // namespace vantle
