/*
 * Turns the token counts of one event into a cost in nano-dollars and records which rates led to
 * it. price_event drives the work: it clears the earlier results, picks the rates from a context
 * tier, the long-context multiples or the row itself, has cost_nano sum them in 128 bits, and
 * brings the pricing warnings in line. The functions share no changing state; results go into the
 * event or are returned. An event without usable rates ends with zero cost and its whole total
 * counted as unpriced.
 */
#include "core/pricing.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "core/pricing_catalog.hpp"

namespace vantle::pricing {
namespace {

// Adds 2^126 - 1 and 2^126, because forming 2^127 first would overflow the signed type.
constexpr Int128 kInt128Max = ((Int128{1} << 126) - 1) + (Int128{1} << 126);
constexpr Int128 kInt128Min = -kInt128Max - 1;
constexpr std::uint64_t kUint64Max = std::numeric_limits<std::uint64_t>::max();

constexpr std::array<std::string_view, 7> kModernOpenAi = {
    "gpt-6-sol",   "gpt-6-luna",   "gpt-6-astra",   "gpt-6.1-sol",
    "gpt-5.6-sol", "gpt-5.6-luna", "gpt-5.6-terra",
};

constexpr Int128 saturate_toward(Int128 sign_source) {
  return sign_source < 0 ? kInt128Min : kInt128Max;
}

Int128 saturating_add(Int128 a, Int128 b) {
  Int128 sum = 0;
  // A sum overflows only when both operands have the same sign, so the sign of b alone tells which
  // limit to return.
  if (__builtin_add_overflow(a, b, &sum)) return saturate_toward(b);
  return sum;
}

Int128 saturating_product(Int128 nano_rate, std::uint64_t tokens) {
  Int128 product = 0;
  // The token count is never negative, so an overflowing product has the sign of the rate.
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

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // Compares a with the room left above b, since a + b itself would wrap around.
  return a > kUint64Max - b ? kUint64Max : a + b;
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
  return std::any_of(warnings.begin(), warnings.end(), [&](const std::string& w) {
    if (!has_prefix(w, kUnavailablePrefix)) return false;
    return !(long_context_known && w == kLongContextGap);
  });
}

void mark_unpriced(Event& event) {
  event.usage.unpriced_tokens = event.usage.total;
  event.pricing_version = std::string(kUnpriced);
}

void reset_results(Usage& usage, std::string_view scope) {
  usage.cost = 0.0;
  usage.nano = 0;
  usage.inferred_price_tokens = 0;
  usage.unpriced_tokens = 0;
  // Only an event of the session-own scope counts as one; other scopes get 0.
  usage.events = scope == "session-own" ? 1 : 0;
}

Rates rates_of(const PriceTier& tier) {
  return {tier.input, tier.output, tier.cache_read, tier.cache_write};
}

Rates rates_of(const Price& row, bool long_context) {
  if (!long_context) return {row.input, row.output, row.cache_read, row.cache_write};
  return {row.input * 2, row.output * 1.5, row.cache_read * 2, row.cache_write * 2};
}

// An inferred auto-review row is judged by the model whose rates it borrows. The view may point
// into the row, so it must not outlive it.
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
  const double scaled = std::round(rate * 1e9);
  // 2^127 is exact as a double while the largest Int128 is not, and casting a double outside the
  // range is undefined. Both ends, infinities included, are therefore caught before the cast.
  constexpr double kLimit = 0x1p127;
  if (scaled >= kLimit) return kInt128Max;
  if (scaled <= -kLimit) return kInt128Min;
  return static_cast<Int128>(scaled);
}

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
  // Adding half the divisor makes the truncating division round: 1,499,999 gives 1 and 1,500,000
  // gives 2.
  sum = saturating_add(sum, Int128{500'000});
  return clamp_to_int64(sum / 1'000'000);
}

bool modern_openai(std::string_view model) {
  return std::find(kModernOpenAi.begin(), kModernOpenAi.end(), model) != kModernOpenAi.end();
}

std::string pricing_alias(std::string_view model) {
  for (std::string_view name : claude_models()) {
    if (model == name) return std::string(name);
    // Nine more characters leave room for a dash and eight digits, so a name followed by -20260101
    // maps to the name, while one followed by -latest does not.
    if (model.size() != name.size() + 9 || !model.starts_with(name)) continue;
    const std::string_view suffix = model.substr(name.size());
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
    // A threshold is not part of its own tier: 200 is skipped for a prompt of 200 and matches one
    // of 201. The tiers need no order, as the largest match is kept.
    if (tier.above_tokens >= prompt) continue;
    if (chosen == nullptr || tier.above_tokens >= chosen->above_tokens) chosen = &tier;
  }
  return chosen;
}

std::uint64_t prompt_tokens(const Usage& usage) {
  return saturating_add(saturating_add(usage.input, usage.cache_read), usage.cache_write);
}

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
  const bool long_context_known = tier != nullptr || modern;

  auto& warnings = event.warnings;
  // A local override is priced despite such warnings. For other rows the event keeps its warnings
  // as they are, and its cost stays at the zero set above.
  if (!row->override_ && blocked_by_gap(warnings, long_context_known)) {
    mark_unpriced(event);
    return;
  }
  // The basis warning of an earlier pricing goes first, so pricing the event again neither repeats
  // it nor leaves it standing for other rates.
  remove_exact(warnings, kLongContextBasis);
  if (long_context_known && !row->override_) {
    remove_exact(warnings, kLongContextGap);
    if (long_context) warnings.emplace_back(kLongContextBasis);
  }
  remove_prefixed(warnings, kTierBasisPrefix);

  Rates rates;
  if (tier != nullptr) {
    warnings.push_back(tier_basis(tier->above_tokens));
    rates = rates_of(*tier);
  } else {
    rates = rates_of(*row, long_context);
  }
  event.usage.nano = cost_nano(event.usage, rates);
  // Derived from the rounded integer, so both cost fields describe the same amount.
  event.usage.cost = static_cast<double>(event.usage.nano) / 1e9;

  if (row->inferred) {
    event.usage.inferred_price_tokens = event.usage.total;
    remove_prefixed(warnings, kAutoReviewPrefix);
    warnings.emplace_back(row->override_ ? kAutoReviewLocal : kAutoReviewInferred);
  }
  event.pricing_version = row->version;
}

std::string history_id(std::string_view model, std::string_view version) {
  std::string id = "price:";
  id.append(model).append(":").append(version);
  return id;
}

}  // namespace vantle::pricing
