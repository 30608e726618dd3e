// The price table's rules: which rates price an event, and what the event costs in nano-dollars.
#pragma once

#include "core/base/model.hpp"
#include "core/store/price_cache.hpp"
#include "core/store/sqlite.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::pricing {

// Signed 128-bit integer for the cost sum.
__extension__ typedef __int128 Int128;

// The version of an event that no row priced. Never the version of a row.
inline constexpr std::string_view kUnpriced = "unpriced";

// Pricing warnings. The first two and the last family are written and removed here; the
// "Pricing unavailable:" family comes from the parsers.
inline constexpr std::string_view kLongContextBasis =
    "Pricing basis: long-context request (>272K input); 2x input/cache and 1.5x output rates";
inline constexpr std::string_view kLongContextGap =
    "Pricing unavailable: long-context tier requires a verified rate override";
inline constexpr std::string_view kAutoReviewInferred =
    "Pricing basis: auto-review model inferred as GPT-5.6 Luna from OpenAI's 2026-10-03 rate "
    "card; historical routing is not recorded";
inline constexpr std::string_view kAutoReviewLocal =
    "Pricing basis: auto-review uses local custom rates; actual backend model is not recorded";
inline constexpr std::string_view kUnavailablePrefix = "Pricing unavailable:";
inline constexpr std::string_view kTierBasisPrefix = "Pricing basis: catalog context tier";
inline constexpr std::string_view kAutoReviewPrefix = "Pricing basis: auto-review";

// "Pricing basis: catalog context tier (> {above} input tokens)".
std::string tier_basis(std::uint64_t above_tokens);

// Long-context rule of the modern OpenAI models: a prompt above this many tokens is charged
// twice the input and cache rates and one and a half times the output rate.
inline constexpr std::uint64_t kLongContextThreshold = 272'000;

// The built-in auto-review row borrows the rates of this model.
inline constexpr std::string_view kAutoReviewModel = "codex-auto-review";
inline constexpr std::string_view kAutoReviewBorrowedModel = "gpt-5.6-luna";

// The four token rates, in US dollars per million tokens.
struct Rates {
  double input = 0.0;
  double output = 0.0;
  double cache_read = 0.0;
  double cache_write = 0.0;
};

// A rate in whole nano-dollars per million tokens, rounded half away from zero. Values beyond
// the 128-bit range become its nearest limit; not-a-number becomes 0.
Int128 nano_per_million(double rate);

// The cost of the usage's four token counts at the rates, in nano-dollars: the products are
// summed in 128 bits without overflow, rounded to whole nano-dollars and clamped to 64 bits.
std::int64_t cost_nano(const Usage& usage, const Rates& rates);

// Whether the model follows the long-context rule.
bool modern_openai(std::string_view model);

// The price-row name of a model: a built-in Claude name, or that name followed by "-" and an
// eight-digit date, maps to the name; any other id maps to itself.
std::string pricing_alias(std::string_view model);

// The tier that applies to a prompt: the largest threshold below it, the last of equals.
const PriceTier* select_tier(const std::vector<PriceTier>& tiers, std::uint64_t prompt);

// Input, cache-read and cache-write tokens, saturating.
std::uint64_t prompt_tokens(const Usage& usage);

// Whether the long-context multipliers apply to a prompt on this row.
bool long_context_applies(const Price& row, bool modern, std::uint64_t prompt);

// Prices the event from the row, or marks it unpriced when there is no row. Sets the cost,
// counts and version and keeps the pricing warnings consistent with the rates used.
void price_event(Event& event, const Price* row);

// The built-in table, in seeding order.
const std::vector<Price>& builtin_prices();

// The Claude rows of the built-in table, in table order.
std::span<const std::string_view> claude_models();

// The version of the built-in Claude rows, also the seeding marker's value.
inline constexpr std::string_view kClaudeTableVersion = "bundled-2026-10-06-claude";
// The `config` record that remembers the Claude table last seeded.
inline constexpr std::string_view kClaudeMarker = "claude_catalog";

// The id of a row's history copy in `config`: "price:{model}:{version}" (see kHistoryPrefix).
std::string history_id(std::string_view model, std::string_view version);

// Where the row that prices an event is: among the history copies in `config` (an event priced
// before keeps its version) or the current rows of `prices`, under `id`, or under `alias_id` when
// no row has `id` and the two differ.
struct PriceRowIds {
  bool history = false;
  std::string id;
  std::string alias_id;
};
// None for an event marked unpriced, which stays so.
std::optional<PriceRowIds> price_row_ids(const Event& event);

// The row that prices `event`: null for an event marked unpriced or when no row is stored under
// either of its ids. `read_row(history, id)` reads one row of the history copies or of the
// current rows: null when none is stored there, an error when the stored row does not read.
template <class ReadRow>
Result<const Price*> deciding_row(const Event& event, ReadRow&& read_row) {
  const std::optional<PriceRowIds> ids = price_row_ids(event);
  if (!ids) return static_cast<const Price*>(nullptr);
  Result<const Price*> own = read_row(ids->history, std::string_view(ids->id));
  if (own && !*own && ids->alias_id != ids->id) {
    own = read_row(ids->history, std::string_view(ids->alias_id));
  }
  return own;
}

}  // namespace vantle::pricing
