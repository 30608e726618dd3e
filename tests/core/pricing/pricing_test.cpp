/*
 * Checks how recorded token counts become a cost in nano-dollars, working upwards from plain
 * arithmetic to the engine's stored tables. The early tests call the pure functions directly: rate
 * conversion, cost sums, model aliases and tier choice, then price_event, which applies one Price
 * row to one Event and fills in its cost, version and warnings. The later tests open their own
 * memory_engine(), which arrives already seeded, and go through apply_price, store_price and
 * seed_prices, so row lookup, history copies and re-pricing of stored events are covered too.
 * Small builder functions supply rows, usages and events, and their fixed versions and scopes
 * reappear in the expected results.
 */
#include "core/pricing/pricing.hpp"

#include "core/store/engine.hpp"
#include "core/pricing/pricing_catalog.hpp"
#include "core/pricing/price_book.hpp"

#include "tests/core/memory_engine.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <limits>
#include <optional>

namespace vantle {
namespace {

using testing_support::memory_engine;

using pricing::Int128;

// cost_nano is expected to stop at these two limits when the true sum does not fit, so they appear
// as plain expected values in the tables below.
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::uint64_t kUint64Max = std::numeric_limits<std::uint64_t>::max();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// An event with this warning is expected to stay unpriced on a table row but to be priced on an
// override row. The re-pricing test also uses it to keep one stored event unpriced.
const std::string kServiceTierGap =
    "Pricing unavailable: recorded service tier priority is not in the standard snapshot";

// Returns a reference into the container that builtin_prices() hands out, so callers that keep it,
// as CostRules does, rely on that container living on.
const Price& builtin(std::string_view model) {
  for (const Price& row : pricing::builtin_prices()) {
    if (row.model == model) return row;
  }
  // A misspelt or removed model ends the test here rather than letting it run on with a wrong row.
  throw std::runtime_error("no built-in row " + std::string(model));
}

// Rates are in USD per million tokens. The row is left without tiers and without the override
// flag; as_override and with_tiers add those, and "v1" is the version the event cases then expect.
Price table_row(std::string model, double input, double output, double cache_read,
                double cache_write) {
  Price row;
  row.model = std::move(model);
  row.input = input;
  row.output = output;
  row.cache_read = cache_read;
  row.cache_write = cache_write;
  row.version = "v1";
  row.source = "test";
  row.retrieved_at = "2026-10-03T00:00:00Z";
  return row;
}

// Takes the row by value, so the built-in row passed in stays unchanged. The new version matters
// as well as the flag: the cases expect "local-1" on the priced event.
Price as_override(Price row) {
  row.override_ = true;
  row.version = "local-1";
  return row;
}

Price with_tiers(Price row, std::vector<PriceTier> tiers) {
  row.tiers = std::move(tiers);
  return row;
}

Usage tokens(std::uint64_t input, std::uint64_t output, std::uint64_t cache_read = 0,
             std::uint64_t cache_write = 0) {
  Usage usage;
  usage.input = input;
  usage.output = output;
  usage.cache_read = cache_read;
  usage.cache_write = cache_write;
  // With counts near kUint64Max this sum wraps, which is defined for unsigned integers, so the
  // helper can still build the overflow cases.
  usage.total = input + output + cache_read + cache_write;
  return usage;
}

// The default scope is the one that counts as an event of its own; OnlySessionOwnEventsCount
// passes other scopes to see the count drop to zero.
Event make_event(std::string model, Usage usage, std::vector<std::string> warnings = {},
                 std::string scope = "session-own") {
  Event event;
  event.id = "e1";
  event.model = std::move(model);
  event.usage = usage;
  event.scope = std::move(scope);
  event.warnings = std::move(warnings);
  return event;
}

// ---- Nano-dollar arithmetic ----------------------------------------------------------------

TEST(PricingArithmetic, RatesRoundHalfAwayFromZeroAndSaturate) {
  // A rate in USD per million tokens is scaled by 1e9 to whole nano-dollars per million: 0.0005
  // becomes 500,000. Keeping the per-million unit leaves the last division to cost_nano, so small
  // rates are not lost early.
  EXPECT_EQ(pricing::nano_per_million(0.0005), Int128{500'000});
  EXPECT_EQ(pricing::nano_per_million(0.000499), Int128{499'000});
  EXPECT_EQ(pricing::nano_per_million(0.175), Int128{175'000'000});
  EXPECT_EQ(pricing::nano_per_million(-0.0005), Int128{-500'000});
  // Not-a-number has no usable value and counts as a rate of zero, while an infinite rate lands on
  // the same limit as 1e300.
  EXPECT_EQ(pricing::nano_per_million(kNaN), Int128{0});
  EXPECT_GT(pricing::nano_per_million(kInf), Int128{0});
  EXPECT_EQ(pricing::nano_per_million(kInf), pricing::nano_per_million(1e300));
  EXPECT_EQ(pricing::nano_per_million(-kInf), pricing::nano_per_million(-1e300));
  // The two limits are the ends of the 128-bit range. The lowest value lies one further from zero
  // than the highest, so their sum is -1 and not 0.
  EXPECT_EQ(pricing::nano_per_million(1e300) + pricing::nano_per_million(-1e300), Int128{-1});
}

struct CostCase {
  const char* name;
  Usage usage;
  pricing::Rates rates;
  std::int64_t nano;
};

// The expected values follow from adding 500,000 to the summed products and dividing by 1,000,000.
// One token at 0.0005 gives (500,000 + 500,000) / 1,000,000 = 1, while 0.000499 gives 999,000 /
// 1,000,000 = 0. Integer division drops the fraction towards zero, so 3 tokens at -0.5 give
// -1,499,500,000 / 1,000,000 = -1,499.
TEST(PricingArithmetic, CostSumsRoundsAndClamps) {
  const Usage one_input = tokens(1, 0);
  const Usage largest = tokens(kUint64Max, kUint64Max, kUint64Max, kUint64Max);
  // The largest counts at 1e6 still fit in 128 bits and are clamped only at the end, whereas 1e300
  // has to saturate earlier. When both signs meet at their limits the sum is -1, which the
  // rounding step turns into 0. A not-a-number rate drops only its own kind: 7 output tokens at 1
  // still cost 7,000.
  const CostCase cases[] = {
      {"half a nano rounds up", one_input, {0.0005, 0, 0, 0}, 1},
      {"just under half rounds down", one_input, {0.000499, 0, 0, 0}, 0},
      {"four kinds summed",
       tokens(1'000'000, 1'000'000, 1'000'000, 1'000'000),
       {1, 2, 3, 4},
       10'000'000'000},
      {"zero tokens", tokens(0, 0), {5, 5, 5, 5}, 0},
      {"largest counts at the largest rate", largest, {1e6, 1e6, 1e6, 1e6}, kInt64Max},
      {"huge rate", tokens(1, 0), {1e300, 0, 0, 0}, kInt64Max},
      {"huge rates on every kind", largest, {1e300, 1e300, 1e300, 1e300}, kInt64Max},
      {"infinite rate", tokens(5, 0), {kInf, 0, 0, 0}, kInt64Max},
      {"negative huge rate", largest, {-1e300, -1e300, -1e300, -1e300}, kInt64Min},
      {"small negative rate truncates toward zero", tokens(3, 0), {-0.5, 0, 0, 0}, -1'499},
      {"not-a-number rate costs nothing", tokens(7, 7), {kNaN, 1, kNaN, kNaN}, 7'000},
      {"huge positive and negative meet", tokens(kUint64Max, kUint64Max), {1e300, -1e300, 0, 0}, 0},
  };
  for (const CostCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pricing::cost_nano(c.usage, c.rates), c.nano);
  }
}

// ---- Alias and model sets --------------------------------------------------------------------

TEST(PricingAlias, DatedClaudeIdsMapToTheirRow) {
  // Only a Claude id ending in a hyphen and exactly eight digits loses its suffix. Seven or nine
  // digits, an underscore, a word such as "latest", or a date on another vendor's model leave the
  // id as it was, and so does an empty id.
  const std::pair<const char*, const char*> cases[] = {
      {"claude-opus-4-1-20250805", "claude-opus-4-1"},
      {"claude-opus-4-1", "claude-opus-4-1"},
      {"claude-opus-4-1-2025080", "claude-opus-4-1-2025080"},      // seven digits
      {"claude-opus-4-1-202508051", "claude-opus-4-1-202508051"},  // nine digits
      {"claude-opus-4-1-latest", "claude-opus-4-1-latest"},
      {"claude-opus-4-1_20250805", "claude-opus-4-1_20250805"},
      {"claude-opus-4-20250514", "claude-opus-4"},
      {"claude-3-5-haiku-20241022", "claude-3-5-haiku"},
      {"gpt-5.6-sol-20250805", "gpt-5.6-sol-20250805"},
      {"", ""},
  };
  for (const auto& [model, alias] : cases) EXPECT_EQ(pricing::pricing_alias(model), alias) << model;
}

// Membership is by whole, case-sensitive name. It decides who gets the long-context multipliers,
// so a dated or upper-case variant must not slip in.
TEST(PricingAlias, ModernOpenAiSetIsExact) {
  for (const char* model : {"gpt-6-sol", "gpt-6-luna", "gpt-6-astra", "gpt-6.1-sol", "gpt-5.6-sol",
                            "gpt-5.6-luna", "gpt-5.6-terra"}) {
    EXPECT_TRUE(pricing::modern_openai(model)) << model;
  }
  for (const char* model : {"gpt-5.3-codex", "GPT-6-SOL", "gpt-6-sol-2026", "codex-auto-review"}) {
    EXPECT_FALSE(pricing::modern_openai(model)) << model;
  }
}

TEST(PricingTiers, LargestThresholdBelowThePromptLastOfEquals) {
  // The list is out of order on purpose: the choice must depend on the thresholds and not on
  // position, except between equal thresholds, where the later entry wins.
  const std::vector<PriceTier> tiers = {
      {200'000, 2, 0, 0, 0}, {128'000, 1, 0, 0, 0}, {128'000, 1.5, 0, 0, 0}};
  // A threshold has to be exceeded, not just reached. At 128,000 no tier applies and null means
  // base rates; at 200,000 the 128,000 tier still holds, and 200,001 is the first prompt to use
  // the upper one.
  EXPECT_EQ(pricing::select_tier(tiers, 128'000), nullptr);
  EXPECT_EQ(pricing::select_tier(tiers, 128'001)->input, 1.5);
  EXPECT_EQ(pricing::select_tier(tiers, 200'000)->input, 1.5);
  EXPECT_EQ(pricing::select_tier(tiers, 200'001)->input, 2);
  EXPECT_EQ(pricing::select_tier({}, 1'000'000), nullptr);
  // The prompt is input plus both cache kinds. The sum stops at the maximum instead of wrapping to
  // a small number, which would select too low a tier.
  EXPECT_EQ(pricing::prompt_tokens(tokens(kUint64Max, 0, 5, 5)), kUint64Max);
}

// ---- Pricing one event -----------------------------------------------------------------------

struct EventCase {
  const char* name;
  // Empty stands for "no price row found" and is passed to price_event as a null pointer.
  std::optional<Price> row;
  Event event;
  std::int64_t nano;
  std::string version;
  std::vector<std::string> warnings;
  // Tokens that could not be priced. The zero default fits the priced cases, so only blocked or
  // rowless cases spell it out.
  std::uint64_t unpriced = 0;
  // Tokens priced from rates borrowed from another model, or from a local rate for such a model;
  // in this table only the auto-review cases set it.
  std::uint64_t inferred = 0;
};

TEST(PricingEvent, CostRules) {
  const Price& sol = builtin("gpt-5.6-sol");  // 4 / 20 / 0.4 / 5
  const Price& codex = builtin("gpt-5.3-codex");
  const Price& review = builtin("codex-auto-review");
  // Differs from the built-in row only in its version prefix, so the case built on it shows that
  // the prefix alone switches the long-context multipliers off.
  Price catalog_sol = sol;
  catalog_sol.version = std::string(pricing_catalog::kCatalogPrefix) + "0123456789abcdef";
  const Price tiered = with_tiers(table_row("claude-x", 1, 10, 0.1, 1.25),
                                  {{128'000, 2, 20, 0.2, 2.5}, {200'000, 3, 30, 0.3, 3.75}});
  // Two tiers share a threshold but not a rate, so the cost reveals which one was taken: 4 USD for
  // a million tokens means the last.
  const Price tied =
      with_tiers(table_row("claude-x", 1, 10, 0.1, 1.25), {{100, 2, 0, 0, 0}, {100, 4, 0, 0, 0}});
  const std::string basis(pricing::kLongContextBasis);
  const std::string gap(pricing::kLongContextGap);
  const std::string inferred(pricing::kAutoReviewInferred);
  const std::string local(pricing::kAutoReviewLocal);

  // Above a 272,000-token prompt a built-in modern row charges double for input and cache and 1.5
  // times for output: 300,000 x 8 + 1,000 x 30 per million is 2.43 USD. Cache tokens count towards
  // that limit, so 1 + 200,000 + 72,000 crosses it. Override, catalog and tiered rows keep their
  // own rates. The long-context gap warning goes away once the multipliers or a tier apply; it
  // blocks an older model, while an override is priced and keeps the warning.
  const EventCase cases[] = {
      {"long-context rule",
       sol,
       make_event("gpt-5.6-sol", tokens(300'000, 1'000)),
       2'430'000'000,
       sol.version,
       {basis}},
      {"prompt of exactly 272,000 keeps base rates",
       sol,
       make_event("gpt-5.6-sol", tokens(272'000, 0)),
       1'088'000'000,
       sol.version,
       {}},
      {"prompt of 272,001 gets the multipliers",
       sol,
       make_event("gpt-5.6-sol", tokens(272'000, 0, 1)),
       2'176'000'800,
       sol.version,
       {basis}},
      {"cache tokens count toward the prompt",
       sol,
       make_event("gpt-5.6-sol", tokens(1, 0, 200'000, 72'000)),
       880'008'000,
       sol.version,
       {basis}},
      {"override row gets no multipliers",
       as_override(sol),
       make_event("gpt-5.6-sol", tokens(272'001, 0)),
       1'088'004'000,
       "local-1",
       {}},
      {"catalog row gets no multipliers",
       catalog_sol,
       make_event("gpt-5.6-sol", tokens(272'001, 0)),
       1'088'004'000,
       catalog_sol.version,
       {}},
      {"row with tiers gets no multipliers",
       with_tiers(sol, {{1'000'000, 9, 9, 9, 9}}),
       make_event("gpt-5.6-sol", tokens(272'001, 0)),
       1'088'004'000,
       sol.version,
       {}},
      {"older model keeps base rates",
       codex,
       make_event("gpt-5.3-codex", tokens(300'000, 0)),
       525'000'000,
       codex.version,
       {}},
      {"long-context gap lifted for a modern model",
       sol,
       make_event("gpt-5.6-sol", tokens(300'000, 0), {"keep", gap, basis}),
       2'400'000'000,
       sol.version,
       {"keep", basis}},
      {"long-context gap blocks an older model",
       codex,
       make_event("gpt-5.3-codex", tokens(300'000, 0), {gap}),
       0,
       "unpriced",
       {gap},
       300'000},
      {"long-context gap stays on an override",
       as_override(sol),
       make_event("gpt-5.6-sol", tokens(300'000, 0), {gap}),
       1'200'000'000,
       "local-1",
       {gap}},
      {"service tier gap blocks a table row",
       sol,
       make_event("gpt-5.6-sol", tokens(10, 0), {kServiceTierGap}),
       0,
       "unpriced",
       {kServiceTierGap},
       10},
      {"service tier gap is trusted away on an override",
       as_override(sol),
       make_event("gpt-5.6-sol", tokens(1'000'000, 0), {kServiceTierGap}),
       4'000'000'000,
       "local-1",
       {kServiceTierGap}},
      {"tier 128,000 at a prompt of 200,000",
       tiered,
       make_event("claude-x", tokens(200'000, 0)),
       400'000'000,
       "v1",
       {pricing::tier_basis(128'000)}},
      {"tier 200,000 at a prompt of 200,001",
       tiered,
       make_event("claude-x", tokens(200'001, 0)),
       600'003'000,
       "v1",
       {pricing::tier_basis(200'000)}},
      {"base rates at a prompt of 128,000",
       tiered,
       make_event("claude-x", tokens(128'000, 0)),
       128'000'000,
       "v1",
       {}},
      {"a stale tier note is replaced",
       tiered,
       make_event("claude-x", tokens(128'000, 0), {pricing::tier_basis(200'000), "other"}),
       128'000'000,
       "v1",
       {"other"}},
      {"the last of equal tiers",
       tied,
       make_event("claude-x", tokens(1'000'000, 0)),
       4'000'000'000,
       "v1",
       {pricing::tier_basis(100)}},
      {"a tier lifts the long-context gap",
       tiered,
       make_event("claude-x", tokens(300'000, 0), {gap}),
       900'000'000,
       "v1",
       {pricing::tier_basis(200'000)}},
      {"auto-review borrows luna rates and its long-context rule",
       review,
       make_event("codex-auto-review", tokens(300'000, 0)),
       120'000'000,
       review.version,
       {basis, inferred},
       0,
       300'000},
      {"auto-review override is local",
       as_override(review),
       make_event("codex-auto-review", tokens(1'000'000, 0), {inferred}),
       200'000'000,
       "local-1",
       {local},
       0,
       1'000'000},
      {"no row",
       std::nullopt,
       make_event("mystery", tokens(5, 5), {gap, "x"}),
       0,
       "unpriced",
       {gap, "x"},
       10},
      {"half a nano-dollar",
       table_row("m", 0.0005, 0, 0, 0),
       make_event("m", tokens(1, 0)),
       1,
       "v1",
       {}},
      {"less than half a nano-dollar",
       table_row("m", 0.000499, 0, 0, 0),
       make_event("m", tokens(1, 0)),
       0,
       "v1",
       {}},
      {"largest counts",
       table_row("m", 1e6, 1e6, 1e6, 1e6),
       make_event("m", tokens(kUint64Max, kUint64Max, kUint64Max, kUint64Max)),
       kInt64Max,
       "v1",
       {}},
      {"stored huge rate",
       table_row("m", 1e308, 0, 0, 0),
       make_event("m", tokens(9, 0)),
       kInt64Max,
       "v1",
       {}},
      {"stored negative rate",
       table_row("m", -1e308, 0, 0, 0),
       make_event("m", tokens(kUint64Max, 0)),
       kInt64Min,
       "v1",
       {}},
      {"stored not-a-number rate",
       table_row("m", kNaN, 1, 0, 0),
       make_event("m", tokens(9, 1)),
       1'000,
       "v1",
       {}},
  };
  for (const EventCase& c : cases) {
    SCOPED_TRACE(c.name);
    Event event = c.event;
    // Stale figures are planted first, so a field that price_event merely left alone or added to
    // would show up as 99 or more.
    event.usage.cost = 99.0;
    event.usage.nano = 99;
    event.usage.unpriced_tokens = 99;
    event.usage.inferred_price_tokens = 99;
    pricing::price_event(event, c.row ? &*c.row : nullptr);
    EXPECT_EQ(event.usage.nano, c.nano);
    // The dollar figure must come from the already rounded nano count, which makes an exact
    // comparison of doubles possible.
    EXPECT_EQ(event.usage.cost, static_cast<double>(c.nano) / 1e9);
    EXPECT_EQ(event.pricing_version, c.version);
    EXPECT_EQ(event.warnings, c.warnings);
    EXPECT_EQ(event.usage.unpriced_tokens, c.unpriced);
    EXPECT_EQ(event.usage.inferred_price_tokens, c.inferred);
    EXPECT_EQ(event.usage.events, 1u);

    // Pricing again yields the same result.
    Event again = event;
    // The version is cleared so that the comparison holds only if pricing sets it again. The
    // warnings stay in place, so a note added a second time would also make the events differ.
    again.pricing_version.reset();
    pricing::price_event(again, c.row ? &*c.row : nullptr);
    EXPECT_EQ(again, event);
  }
}

// Input costs 300,000 x 8 / 1,000,000 = 2.40 and output 1,000 x 30 / 1,000,000 = 0.03. The exact
// comparison also guards against error creeping in from summing doubles.
TEST(PricingEvent, LongContextExampleCostsTwoDollarsFortyThree) {
  Event event = make_event("gpt-5.6-sol", tokens(300'000, 1'000));
  pricing::price_event(event, &builtin("gpt-5.6-sol"));
  EXPECT_EQ(event.usage.cost, 2.43);
}

// One event is priced three times with alternating rows. Each pass has to take out the note left
// by the previous one before adding its own, so the list stays at one entry.
TEST(PricingEvent, AutoReviewNotesNeverStack) {
  Event event = make_event("codex-auto-review", tokens(10, 10));
  pricing::price_event(event, &builtin("codex-auto-review"));
  EXPECT_EQ(event.warnings, std::vector<std::string>{std::string(pricing::kAutoReviewInferred)});
  const Price local_review = as_override(builtin("codex-auto-review"));
  pricing::price_event(event, &local_review);
  EXPECT_EQ(event.warnings, std::vector<std::string>{std::string(pricing::kAutoReviewLocal)});
  pricing::price_event(event, &builtin("codex-auto-review"));
  EXPECT_EQ(event.warnings, std::vector<std::string>{std::string(pricing::kAutoReviewInferred)});
}

TEST(PricingEvent, OnlySessionOwnEventsCount) {
  for (const char* scope : {"session-own", "parent-rollup", "carry-in"}) {
    // Events of the other scopes still get a price but contribute zero to the event count.
    const std::uint64_t expected = std::string_view(scope) == "session-own" ? 1 : 0;
    Event priced = make_event("gpt-5.6-sol", tokens(1, 1), {}, scope);
    pricing::price_event(priced, &builtin("gpt-5.6-sol"));
    EXPECT_EQ(priced.usage.events, expected) << scope;
    Event unpriced = make_event("x", tokens(1, 1), {}, scope);
    // A leftover count must be overwritten even when there is no row, so the unpriced path cannot
    // simply return early.
    unpriced.usage.events = 7;
    pricing::price_event(unpriced, nullptr);
    EXPECT_EQ(unpriced.usage.events, expected) << scope;
  }
}

// ---- Built-in table --------------------------------------------------------------------------

TEST(PricingBuiltin, TableShapeAndDerivedFields) {
  // The sizes fit together: 19 Claude models, 7 modern OpenAI models, gpt-5.3-codex and
  // codex-auto-review make 28. Adding a built-in row means updating the counts here and in the
  // seeding tests.
  const auto& rows = pricing::builtin_prices();
  ASSERT_EQ(rows.size(), 28u);
  ASSERT_EQ(pricing::claude_models().size(), 19u);
  EXPECT_EQ(pricing::claude_models().front(), "claude-fable-5-1");
  EXPECT_EQ(pricing::claude_models().back(), "claude-3-5-haiku");
  std::size_t modern = 0;
  for (const Price& row : rows) {
    SCOPED_TRACE(row.model);
    EXPECT_FALSE(row.override_);
    EXPECT_TRUE(row.tiers.empty());
    // The auto-review row is the only one whose rates are taken from another model, so it alone
    // carries the inferred flag.
    EXPECT_EQ(row.inferred, row.model == "codex-auto-review");
    const bool claude = row.model.starts_with("claude-");
    EXPECT_EQ(row.retrieved_at, claude ? "2026-10-06T00:00:00Z" : "2026-10-03T00:00:00Z");
    if (claude) {
      EXPECT_EQ(row.version, "bundled-2026-10-06-claude");
    }
    if (pricing::modern_openai(row.model)) {
      ++modern;
      EXPECT_EQ(row.version, "bundled-2026-10-03-openai-v2");
    }
    EXPECT_FALSE(row.source.empty());
  }
  EXPECT_EQ(modern, 7u);
  EXPECT_EQ(builtin("gpt-5.3-codex").version, "bundled-2026-10-03");
  EXPECT_EQ(builtin("codex-auto-review").version, "inferred-2026-10-03-auto-review-luna");
  EXPECT_TRUE(builtin("codex-auto-review")
                  .source.starts_with("Auto review → GPT-5.6 Luna (documented mapping): https://"));
  const Price& haiku = builtin("claude-3-5-haiku");
  // The cache rates stand in a fixed relation to the input rate here: 0.08 is a tenth of 0.8, and
  // 1 is 1.25 times 0.8.
  EXPECT_EQ(haiku.input, 0.8);
  EXPECT_EQ(haiku.output, 4);
  EXPECT_EQ(haiku.cache_read, 0.08);
  EXPECT_EQ(haiku.cache_write, 1);
  EXPECT_EQ(builtin("gpt-6-luna").cache_write, 0.125);
}

// ---- The engine's price table ----------------------------------------------------------------

Event stored_event(std::string id, std::string model, Usage usage,
                   std::vector<std::string> warnings = {}) {
  Event event = make_event(std::move(model), usage, std::move(warnings));
  // Replaces the fixed id from make_event, so several events can be stored side by side and looked
  // up by name.
  event.id = std::move(id);
  event.session_id = "s1";
  event.timestamp = "2026-10-07T08:00:00.000Z";
  event.kind = "response-final";
  event.source_path = "/logs/a.jsonl";
  event.parser_version = "vantle/1.0";
  event.ingested_at = "2026-10-07T08:00:01.000Z";
  return event;
}

// Writes the event row as event storage does, with the event priced by the engine first.
void insert_priced(Engine& engine, Event event) {
  // A failed ASSERT_ leaves only this helper, not the calling test. That is also why the helper
  // returns void, which the macro requires.
  ASSERT_TRUE(pricing::apply_price(engine, event).ok());
  Result<sql::Statement> insert = engine.db().prepare(
      "INSERT INTO events(id,session_id,timestamp,model,scope,data,nano) "
      "VALUES(?1,?2,?3,?4,?5,?6,?7)");
  ASSERT_TRUE(insert.ok());
  // The cost is stored twice, inside the event text and in its own nano column. Both come from the
  // same priced event, so they agree at the start of a test.
  insert->bind(1, event.id)
      .bind(2, event.session_id)
      .bind(3, event.timestamp)
      .bind(4, event.model)
      .bind(5, event.scope)
      .bind(6, to_text(event))
      .bind(7, event.usage.nano);
  ASSERT_TRUE(insert->run().ok());
}

// Holds the raw text and the cost column together, so one comparison can show that re-pricing left
// a row exactly as it was.
struct StoredRow {
  std::string data;
  std::int64_t nano = 0;
  bool operator==(const StoredRow&) const = default;
};

// Uses EXPECT_ because ASSERT_ cannot return from a function with a result. The text is returned
// as an owned string and so outlives the local statement.
StoredRow stored_row(Engine& engine, const std::string& id) {
  Result<sql::Statement> query = engine.db().prepare("SELECT data,nano FROM events WHERE id=?1");
  EXPECT_TRUE(query.ok());
  query->bind(1, id);
  Result<bool> row = query->step();
  EXPECT_TRUE(row.ok() && *row) << id;
  return {std::string(query->text(0)), query->int64(1)};
}

std::optional<std::string> stored_version(Engine& engine, const std::string& id) {
  // The version is read from the stored event text, not from a column. The view refers to a
  // temporary row that lives until the end of this statement, long enough for decoding.
  Result<Event> event = read_event(std::string_view(stored_row(engine, id).data));
  EXPECT_TRUE(event.ok());
  return event->pricing_version;
}

// Meant for COUNT queries: it reads the first column of the first row and fails the test if no row
// comes back.
std::int64_t count_rows(Engine& engine, const std::string& sql) {
  Result<sql::Statement> query = engine.db().prepare(sql);
  EXPECT_TRUE(query.ok());
  Result<bool> row = query->step();
  EXPECT_TRUE(row.ok() && *row);
  return query->int64(0);
}

// All four rates are equal, and the version is built from the rate with six decimals, so 9 gives
// "local-9.000000". Different rates therefore get different history ids.
Price local_override(std::string model, double input) {
  Price row = table_row(std::move(model), input, input, input, input);
  row.override_ = true;
  row.version = "local-" + std::to_string(input);
  row.source = "Local override · USD per million tokens";
  return row;
}

struct LookupCase {
  const char* name;
  std::string model;
  // Empty asks for the current row, "unpriced" keeps the event unpriced, and another value asks
  // for the history copy of that version.
  std::optional<std::string> version;
  std::string expected_version;
  std::int64_t nano;  // for 200,000 input tokens
};

TEST(EngineApplyPrice, FindsTheRowByVersionModelAndAlias) {
  Engine engine = memory_engine();
  // This id would also shorten to claude-opus-4-1. Its rate of 1 gives 0.2 USD where the aliased
  // row would give 3 USD, so the cost shows that the exact id is tried first.
  Price dated = table_row("claude-opus-4-1-20990101", 1, 1, 1, 1);
  dated.version = "dated-own";
  ASSERT_TRUE(pricing::store_price(engine, dated).ok());
  // Change the table row of gpt-5.6-sol: events that carry the old version keep the old rates.
  ASSERT_TRUE(pricing::store_price(engine, local_override("gpt-5.6-sol", 9)).ok());

  // With 200,000 tokens the cost reveals the row used: 9 USD per million gives 1.8, the old rate
  // of 4 gives 0.8. A version with no history copy ends as unpriced rather than falling back to
  // today's rates, which would quietly change an old cost.
  const LookupCase cases[] = {
      {"own row", "gpt-5.6-sol", std::nullopt, "local-9.000000", 1'800'000'000},
      {"eight-digit date aliases", "claude-opus-4-1-20250805", std::nullopt,
       "bundled-2026-10-06-claude", 3'000'000'000},
      {"own row before the alias", "claude-opus-4-1-20990101", std::nullopt, "dated-own",
       200'000'000},
      {"seven digits do not alias", "claude-opus-4-1-2025080", std::nullopt, "unpriced", 0},
      {"unpriced stays unpriced", "gpt-5.6-sol", "unpriced", "unpriced", 0},
      {"history copy of the version", "gpt-5.6-sol", "bundled-2026-10-03-openai-v2",
       "bundled-2026-10-03-openai-v2", 800'000'000},
      {"history copy through the alias", "claude-opus-4-1-20250805", "bundled-2026-10-06-claude",
       "bundled-2026-10-06-claude", 3'000'000'000},
      {"version without a history copy", "gpt-5.6-sol", "bundled-1999", "unpriced", 0},
  };
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(c.name);
    Event event = make_event(c.model, tokens(200'000, 0));
    event.pricing_version = c.version;
    ASSERT_TRUE(pricing::apply_price(engine, event).ok());
    EXPECT_EQ(event.pricing_version, c.expected_version);
    EXPECT_EQ(event.usage.nano, c.nano);
    EXPECT_EQ(event.usage.unpriced_tokens, c.nano == 0 ? 200'000u : 0u);
  }
}

// A row that exists but cannot be decoded must not be treated as a missing one, which would mark
// the event as unpriced. The call reports a JSON error and changes nothing.
TEST(EngineApplyPrice, UnreadableRowIsAnErrorAndLeavesTheEvent) {
  Engine engine = memory_engine();
  ASSERT_TRUE(engine.put(Table::prices, "broken", Json{{"model", "broken"}}).ok());
  Event event = make_event("broken", tokens(5, 5));
  const Event before = event;
  Status status = pricing::apply_price(engine, event);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().kind(), ErrorKind::json);
  EXPECT_EQ(event, before);
}

TEST(EngineApplyPrice, LookupsFollowEveryWriteAndRollback) {
  Engine engine = memory_engine();
  // Each call prices a new event, so a changed result can only come from the lookup. 200,000
  // tokens stay below the long-context limit, which keeps the sums simple: a rate of 2 gives 0.4
  // USD.
  auto price_of = [&](std::optional<std::string> version = std::nullopt) {
    Event event = make_event("gpt-6-sol", tokens(200'000, 0));
    event.pricing_version = std::move(version);
    EXPECT_TRUE(pricing::apply_price(engine, event).ok());
    return event.usage.nano;
  };
  EXPECT_EQ(price_of(), 400'000'000);
  ASSERT_TRUE(pricing::store_price(engine, local_override("gpt-6-sol", 3)).ok());
  EXPECT_EQ(price_of(), 600'000'000);

  // A history copy replaced in place.
  const std::string history = pricing::history_id("gpt-6-sol", "bundled-2026-10-03-openai-v2");
  EXPECT_EQ(price_of("bundled-2026-10-03-openai-v2"), 400'000'000);
  Price changed = builtin("gpt-6-sol");
  changed.input = 5;
  // Written with put rather than store_price, so only the history copy changes. The id and version
  // stay the same while the rate goes from 2 to 5, and the next lookup must already see it.
  ASSERT_TRUE(engine.put(Table::config, history, to_value(changed)).ok());
  EXPECT_EQ(price_of("bundled-2026-10-03-openai-v2"), 1'000'000'000);

  // A row written and read inside a transaction that rolls back is forgotten.
  {
    // Nothing commits this transaction, so it ends with the block. The rate of 7 is visible inside
    // it, and afterwards the lookup must be back at the earlier override of 3.
    Result<sql::Transaction> transaction = sql::Transaction::begin(engine.db());
    ASSERT_TRUE(transaction.ok());
    ASSERT_TRUE(pricing::store_price(engine, local_override("gpt-6-sol", 7)).ok());
    EXPECT_EQ(price_of(), 1'400'000'000);
  }
  EXPECT_EQ(price_of(), 600'000'000);
}

TEST(EngineStorePrice, WritesTheRowAndItsHistoryCopy) {
  Engine engine = memory_engine();
  // The tier makes sure that nested data reaches both places as well, the row under its model and
  // the copy under "price:", model and version.
  Price row = with_tiers(local_override("gpt-x", 2), {{128'000, 4, 4, 4, 4}});
  ASSERT_TRUE(pricing::store_price(engine, row).ok());
  EXPECT_EQ(*engine.get(Table::prices, "gpt-x"), std::optional<Json>(to_value(row)));
  EXPECT_EQ(*engine.get(Table::config, "price:gpt-x:local-2.000000"),
            std::optional<Json>(to_value(row)));
}

// ---- Seeding ---------------------------------------------------------------------------------

TEST(EngineSeedPrices, FreshIndexHoldsTheBuiltInTable) {
  // No seeding call appears here: opening the engine has already filled the prices, their history
  // copies and the marker that names the Claude table version.
  Engine engine = memory_engine();
  EXPECT_EQ(count_rows(engine, "SELECT COUNT(*) FROM prices"), 28);
  EXPECT_EQ(count_rows(engine, "SELECT COUNT(*) FROM config WHERE id LIKE 'price:%'"), 28);
  for (const Price& row : pricing::builtin_prices()) {
    EXPECT_EQ(*engine.get(Table::prices, row.model), std::optional<Json>(to_value(row)));
    EXPECT_TRUE(
        engine.get(Table::config, pricing::history_id(row.model, row.version))->has_value());
  }
  EXPECT_EQ(*engine.get(Table::config, "claude_catalog"),
            std::optional<Json>(Json("bundled-2026-10-06-claude")));
}

TEST(EngineSeedPrices, StoredRowsAreNeverReplaced) {
  Engine engine = memory_engine();
  const Price saved = local_override("gpt-5.6-sol", 1);
  ASSERT_TRUE(pricing::store_price(engine, saved).ok());
  const std::string builtin_history =
      pricing::history_id("gpt-5.6-sol", "bundled-2026-10-03-openai-v2");
  // The placeholder is not a price at all, so any rewrite of the history copy during seeding would
  // be noticed.
  ASSERT_TRUE(engine.put(Table::config, builtin_history, Json{{"marker", "untouched"}}).ok());
  ASSERT_TRUE(engine.db().exec("DELETE FROM config WHERE id='claude_catalog'").ok());
  // One row is removed to show both halves of the rule in a single call: missing rows are added,
  // existing ones are left alone.
  ASSERT_TRUE(engine.db().exec("DELETE FROM prices WHERE id='gpt-6-sol'").ok());

  ASSERT_TRUE(pricing::seed_prices(engine).ok());
  EXPECT_EQ(*engine.get(Table::prices, "gpt-5.6-sol"), std::optional<Json>(to_value(saved)));
  EXPECT_EQ(*engine.get(Table::config, builtin_history),
            std::optional<Json>(Json{{"marker", "untouched"}}));
  EXPECT_EQ(*engine.get(Table::prices, "gpt-6-sol"),
            std::optional<Json>(to_value(builtin("gpt-6-sol"))));
}

TEST(EngineSeedPrices, CurrentTableReadsNoEventAndWritesOnlyTheMarker) {
  Engine engine = memory_engine();
  // A row that fails every read of the events table.
  ASSERT_TRUE(engine.db()
                  .exec("INSERT INTO events(id,session_id,timestamp,model,scope,data) "
                        "VALUES('x','s','t','claude-opus-4-1','session-own','{not json')")
                  .ok());
  // SQLite counts the rows changed on this connection since it was opened, so the difference is
  // what the seeding call wrote. It must be 1, the marker, even though the whole price table was
  // checked.
  const int before = sqlite3_total_changes(engine.db().handle());
  ASSERT_TRUE(pricing::seed_prices(engine).ok());
  EXPECT_EQ(sqlite3_total_changes(engine.db().handle()) - before, 1);

  // With the marker gone the Claude events are read, and the broken row fails the call.
  ASSERT_TRUE(engine.db().exec("DELETE FROM config WHERE id='claude_catalog'").ok());
  EXPECT_FALSE(pricing::seed_prices(engine).ok());
}

TEST(EngineSeedPrices, ChangedClaudeTableRepricesUnpricedEvents) {
  Engine engine = memory_engine();
  // Stored while the rows were missing, so stored unpriced.
  ASSERT_TRUE(engine.db()
                  .exec("DELETE FROM prices WHERE id IN ('claude-opus-4-1','gpt-6-luna',"
                        "'gpt-6-sol')")
                  .ok());
  // Three models have no row at this point and "dated" reaches its model through the alias, so all
  // four events are stored as unpriced; "blocked" would be unpriced even with a row.
  insert_priced(engine, stored_event("dated", "claude-opus-4-1-20250805", tokens(1'000'000, 0)));
  insert_priced(engine, stored_event("luna", "gpt-6-luna", tokens(1'000'000, 0)));
  insert_priced(
      engine, stored_event("blocked", "claude-opus-4-1", tokens(1'000'000, 0), {kServiceTierGap}));
  insert_priced(engine, stored_event("sol", "gpt-6-sol", tokens(200'000, 0)));
  for (const char* id : {"dated", "luna", "blocked", "sol"}) {
    // Confirms the starting point. An event that already had a price would make the checks after
    // seeding meaningless.
    ASSERT_EQ(stored_version(engine, id), "unpriced") << id;
  }
  // The user's own rows come back; the marker of the Claude table is gone.
  ASSERT_TRUE(pricing::store_price(engine, builtin("claude-opus-4-1")).ok());
  ASSERT_TRUE(pricing::store_price(engine, builtin("gpt-6-luna")).ok());
  // Since claude-opus-4-1 is back in the table, seeding does not add it. The missing marker is
  // what makes the Claude events be read again.
  ASSERT_TRUE(engine.db().exec("DELETE FROM config WHERE id='claude_catalog'").ok());
  const StoredRow blocked = stored_row(engine, "blocked");

  ASSERT_TRUE(pricing::seed_prices(engine).ok());
  EXPECT_EQ(stored_version(engine, "dated"), "bundled-2026-10-06-claude");
  // One million tokens at the aliased model's rate of 15 USD per million.
  EXPECT_EQ(stored_row(engine, "dated").nano, 15'000'000'000);
  EXPECT_EQ(stored_version(engine, "luna"), "unpriced");  // not a Claude id, not seeded now
  // Text and cost are both unchanged, because the service tier warning still blocks a table row
  // after the model's price has returned.
  EXPECT_EQ(stored_row(engine, "blocked"), blocked);
  EXPECT_EQ(stored_version(engine, "sol"), "bundled-2026-10-03-openai-v2");  // row re-added
  EXPECT_EQ(stored_row(engine, "sol").nano, 400'000'000);
}

TEST(EngineSeedPrices, FailureRollsBackTheWholeCall) {
  Engine engine = memory_engine();
  // The marker is left in place here, so it is the missing claude-opus-4 row that leads seeding to
  // the stored event of that model.
  ASSERT_TRUE(
      engine.db().exec("DELETE FROM prices WHERE id IN ('gpt-6-sol','claude-opus-4')").ok());
  // Without history copies the later count of zero can prove that none of those written during the
  // failed call remained.
  ASSERT_TRUE(engine.db().exec("DELETE FROM config WHERE id LIKE 'price:%'").ok());
  // Valid JSON that is no event: decoding it fails during re-pricing.
  ASSERT_TRUE(engine.db()
                  .exec("INSERT INTO events(id,session_id,timestamp,model,scope,data) VALUES("
                        "'x','s','t','claude-opus-4','session-own','{\"pricing_version\":"
                        "\"unpriced\"}')")
                  .ok());
  // The failure comes while events are re-priced, after there was already work to undo. The rows,
  // the history copies and the marker must all be as they were before the call.
  ASSERT_FALSE(pricing::seed_prices(engine).ok());
  EXPECT_FALSE(engine.get(Table::prices, "gpt-6-sol")->has_value());
  EXPECT_FALSE(engine.get(Table::prices, "claude-opus-4")->has_value());
  EXPECT_EQ(count_rows(engine, "SELECT COUNT(*) FROM config WHERE id LIKE 'price:%'"), 0);
  EXPECT_EQ(*engine.get(Table::config, "claude_catalog"),
            std::optional<Json>(Json("bundled-2026-10-06-claude")));

  // Once the row reads, the same call succeeds.
  ASSERT_TRUE(engine.db().exec("DELETE FROM events").ok());
  ASSERT_TRUE(pricing::seed_prices(engine).ok());
  EXPECT_EQ(count_rows(engine, "SELECT COUNT(*) FROM prices"), 28);
}

}  // namespace
}  // namespace vantle
