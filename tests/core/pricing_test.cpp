/*
 * Checks how token counts become a cost in nano-dollars, from the conversion of a single rate up
 * to the pricing of a whole event. Small builders make rows, usages and events, and tables of
 * cases pass them to the pricing functions with the expected result beside each. Rates are dollars
 * per million tokens, so a rate of 1 costs 1,000 nano-dollars per token. Pricing changes the event
 * in place, and its cost, version, warnings and token counters are compared afterwards. The event
 * cases take many of their rows from the built-in table, so a changed built-in rate changes their
 * expected numbers too.
 */
#include "core/pricing.hpp"

#include "core/pricing_catalog.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

namespace vantle {
namespace {

using pricing::Int128;

// The two ends at which a cost stops growing: a sum beyond 64 bits is expected to land exactly
// here instead of wrapping.
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::uint64_t kUint64Max = std::numeric_limits<std::uint64_t>::max();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Written out in full, unlike the notes taken from pricing constants, so the service tier cases
// depend on price_event recognising this text.
const std::string kServiceTierGap =
    "Pricing unavailable: recorded service tier priority is not in the standard snapshot";

// The reference points into the table behind builtin_prices(), so callers copy the row before they
// change it. A missing model throws, which fails the test at once with the model's name.
const Price& builtin(std::string_view model) {
  for (const Price& row : pricing::builtin_prices()) {
    if (row.model == model) return row;
  }
  throw std::runtime_error("no built-in row " + std::string(model));
}

// Sets every rate by hand and leaves the override flag and the tiers at their defaults. The
// version "v1" is what cases expect back when such a row priced the event.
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

// Works on a copy, so a built-in row passed in stays as it was. The new version lets a case tell
// that the local row was the one used.
Price as_override(Price row) {
  row.override_ = true;
  row.version = "local-1";
  return row;
}

// Keeps the tiers in the order given, which matters when two of them share a threshold.
Price with_tiers(Price row, std::vector<PriceTier> tiers) {
  row.tiers = std::move(tiers);
  return row;
}

// The total is a plain unsigned sum, so four counts of kUint64Max wrap to 2^64 - 4. Cases that
// expect unpriced or inferred tokens use small counts, where the total is the true sum.
Usage tokens(std::uint64_t input, std::uint64_t output, std::uint64_t cache_read = 0,
             std::uint64_t cache_write = 0) {
  Usage usage;
  usage.input = input;
  usage.output = output;
  usage.cache_read = cache_read;
  usage.cache_write = cache_write;
  usage.total = input + output + cache_read + cache_write;
  return usage;
}

// The default scope is the one that counts as an event of its own; the other scopes are tried in
// OnlySessionOwnEventsCount.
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
  // A converted rate is the nano-dollar price of a million tokens: 0.0005 dollars times 10^9 is
  // 500,000. One token at that rate costs half a nano-dollar, which is why 0.0005 and 0.000499
  // return in the rounding cases.
  EXPECT_EQ(pricing::nano_per_million(0.0005), Int128{500'000});
  EXPECT_EQ(pricing::nano_per_million(0.000499), Int128{499'000});
  EXPECT_EQ(pricing::nano_per_million(0.175), Int128{175'000'000});
  EXPECT_EQ(pricing::nano_per_million(-0.0005), Int128{-500'000});
  // A rate that is not a number becomes zero, while infinite and huge rates stop at the same
  // limit, since converting them to an integer directly would be undefined.
  EXPECT_EQ(pricing::nano_per_million(kNaN), Int128{0});
  EXPECT_GT(pricing::nano_per_million(kInf), Int128{0});
  EXPECT_EQ(pricing::nano_per_million(kInf), pricing::nano_per_million(1e300));
  EXPECT_EQ(pricing::nano_per_million(-kInf), pricing::nano_per_million(-1e300));
  // The sum of -1 shows that the lower limit lies one step further from zero than the upper one,
  // as the two ends of a signed integer do.
  EXPECT_EQ(pricing::nano_per_million(1e300) + pricing::nano_per_million(-1e300), Int128{-1});
}

// One usage and one set of rates, in the order input, output, cache read, cache write, with the
// cost expected from them.
struct CostCase {
  const char* name;
  Usage usage;
  pricing::Rates rates;
  std::int64_t nano;
};

TEST(PricingArithmetic, CostSumsRoundsAndClamps) {
  const Usage one_input = tokens(1, 0);
  const Usage largest = tokens(kUint64Max, kUint64Max, kUint64Max, kUint64Max);
  // The small results fit one formula: add count times rate for the four kinds, add 500,000, then
  // divide by 1,000,000 and drop the fraction. At 0.0005 that is 1,000,000 / 1,000,000 = 1, and at
  // 0.000499 it is 999,000 / 1,000,000 = 0. Three tokens at -0.5 give -1,500,000,000 + 500,000, or
  // -1,499.5 after the division, which truncates to -1,499. Rounding happens once on the sum, not
  // per kind.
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
  // A date is cut off when it is a hyphen and exactly eight digits at the end of a Claude id.
  // Anything else comes back unchanged, including a GPT id with such a date and the empty string.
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

TEST(PricingAlias, ModernOpenAiSetIsExact) {
  // The same seven names are counted in the built-in table by TableShapeAndDerivedFields, so a
  // model added to this set also changes the count there.
  for (const char* model : {"gpt-6-sol", "gpt-6-luna", "gpt-6-astra", "gpt-6.1-sol", "gpt-5.6-sol",
                            "gpt-5.6-luna", "gpt-5.6-terra"}) {
    EXPECT_TRUE(pricing::modern_openai(model)) << model;
  }
  // A prefix match would accept "gpt-6-sol-2026" and a match without regard to case would accept
  // "GPT-6-SOL"; both must fail.
  for (const char* model : {"gpt-5.3-codex", "GPT-6-SOL", "gpt-6-sol-2026", "codex-auto-review"}) {
    EXPECT_FALSE(pricing::modern_openai(model)) << model;
  }
}

TEST(PricingTiers, LargestThresholdBelowThePromptLastOfEquals) {
  // Unsorted on purpose and with one threshold twice, so a search that stops at the first match or
  // relies on sorted input gives a wrong rate.
  const std::vector<PriceTier> tiers = {
      {200'000, 2, 0, 0, 0}, {128'000, 1, 0, 0, 0}, {128'000, 1.5, 0, 0, 0}};
  // A tier starts one token above its threshold: 128,000 still has no tier, and 200,000 still uses
  // the 128,000 one.
  EXPECT_EQ(pricing::select_tier(tiers, 128'000), nullptr);
  EXPECT_EQ(pricing::select_tier(tiers, 128'001)->input, 1.5);
  EXPECT_EQ(pricing::select_tier(tiers, 200'000)->input, 1.5);
  EXPECT_EQ(pricing::select_tier(tiers, 200'001)->input, 2);
  EXPECT_EQ(pricing::select_tier({}, 1'000'000), nullptr);
  // The prompt sum stops at the largest count. Wrapping would turn this prompt into 9 tokens and
  // select no tier at all.
  EXPECT_EQ(pricing::prompt_tokens(tokens(kUint64Max, 0, 5, 5)), kUint64Max);
}

// ---- Pricing one event -----------------------------------------------------------------------

struct EventCase {
  const char* name;
  // Empty means that no row was found, which reaches price_event as a null pointer.
  std::optional<Price> row;
  Event event;
  std::int64_t nano;
  std::string version;
  std::vector<std::string> warnings;
  // The event's whole token total when it could not be priced, otherwise zero.
  std::uint64_t unpriced = 0;
  // The token total again when the rates were borrowed from another model or set locally for
  // auto-review; the event still has a cost then.
  std::uint64_t inferred = 0;
};

TEST(PricingEvent, CostRules) {
  // Above a prompt of 272,000 tokens this row's input and cache rates double and its output rate
  // grows by half. For 300,000 input and 1,000 output tokens that is 300,000 x 8,000 + 1,000 x
  // 30,000 = 2,430,000,000 nano-dollars.
  const Price& sol = builtin("gpt-5.6-sol");  // 4 / 20 / 0.4 / 5
  const Price& codex = builtin("gpt-5.3-codex");
  // Its input rate is 0.2 dollars, so 300,000 tokens at the doubled rate cost 300,000 x 400 =
  // 120,000,000 nano-dollars.
  const Price& review = builtin("codex-auto-review");
  // Differs from the built-in row in its version alone. The prefix is therefore what must keep the
  // long-context multipliers off a catalog row.
  Price catalog_sol = sol;
  catalog_sol.version = std::string(pricing_catalog::kCatalogPrefix) + "0123456789abcdef";
  // The tier rates replace the base rates for the whole prompt, not just for the tokens above the
  // threshold: 200,001 tokens cost 200,001 x 3,000 = 600,003,000 nano-dollars.
  const Price tiered = with_tiers(table_row("claude-x", 1, 10, 0.1, 1.25),
                                  {{128'000, 2, 20, 0.2, 2.5}, {200'000, 3, 30, 0.3, 3.75}});
  // With equal thresholds the later entry wins, so a million input tokens cost 4 dollars and not
  // 2.
  const Price tied =
      with_tiers(table_row("claude-x", 1, 10, 0.1, 1.25), {{100, 2, 0, 0, 0}, {100, 4, 0, 0, 0}});
  // Added when the multipliers were applied. An event that already carries it must end with one
  // copy, placed after the unrelated warnings.
  const std::string basis(pricing::kLongContextBasis);
  // Blocks pricing on the older model, but is removed once the built-in rule for a modern model or
  // a matching tier supplies the long-context rates. On an override it stays as a note while the
  // base rates apply.
  const std::string gap(pricing::kLongContextGap);
  const std::string inferred(pricing::kAutoReviewInferred);
  const std::string local(pricing::kAutoReviewLocal);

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
    // Stale values in each result field, so a path that forgets to write one of them, zero
    // included, fails the comparison.
    event.usage.cost = 99.0;
    event.usage.nano = 99;
    event.usage.unpriced_tokens = 99;
    event.usage.inferred_price_tokens = 99;
    pricing::price_event(event, c.row ? &*c.row : nullptr);
    EXPECT_EQ(event.usage.nano, c.nano);
    // Both sides do the same division, so exact equality of doubles is a fair check.
    EXPECT_EQ(event.usage.cost, static_cast<double>(c.nano) / 1e9);
    EXPECT_EQ(event.pricing_version, c.version);
    EXPECT_EQ(event.warnings, c.warnings);
    EXPECT_EQ(event.usage.unpriced_tokens, c.unpriced);
    EXPECT_EQ(event.usage.inferred_price_tokens, c.inferred);
    // Each case uses the default scope, so even an event without a price counts once.
    EXPECT_EQ(event.usage.events, 1u);

    // Pricing again yields the same result.
    Event again = event;
    // Cleared so that the equality below also proves the version is written again. The second run
    // starts with the warnings of the first, which shows that basis and tier notes are replaced
    // and not added twice.
    again.pricing_version.reset();
    pricing::price_event(again, c.row ? &*c.row : nullptr);
    EXPECT_EQ(again, event);
  }
}

TEST(PricingEvent, LongContextExampleCostsTwoDollarsFortyThree) {
  Event event = make_event("gpt-5.6-sol", tokens(300'000, 1'000));
  pricing::price_event(event, &builtin("gpt-5.6-sol"));
  // Exact comparison works because the cost is a whole number of nano-dollars divided once:
  // 2,430,000,000 / 1e9 rounds to the same double as the literal.
  EXPECT_EQ(event.usage.cost, 2.43);
}

TEST(PricingEvent, AutoReviewNotesNeverStack) {
  // One event is priced three times, with the built-in row, a local one and the built-in row
  // again. Each run must take away the other kind of note before it adds its own.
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
    const std::uint64_t expected = std::string_view(scope) == "session-own" ? 1 : 0;
    Event priced = make_event("gpt-5.6-sol", tokens(1, 1), {}, scope);
    pricing::price_event(priced, &builtin("gpt-5.6-sol"));
    EXPECT_EQ(priced.usage.events, expected) << scope;
    Event unpriced = make_event("x", tokens(1, 1), {}, scope);
    // A wrong count set beforehand shows that the path without a row writes this field too, both
    // for 1 and for 0.
    unpriced.usage.events = 7;
    pricing::price_event(unpriced, nullptr);
    EXPECT_EQ(unpriced.usage.events, expected) << scope;
  }
}

// ---- Built-in table --------------------------------------------------------------------------

TEST(PricingBuiltin, TableShapeAndDerivedFields) {
  const auto& rows = pricing::builtin_prices();
  // The sizes are asserted, not just expected, because front() and back() on an empty list would
  // be undefined. The 28 rows fit 19 Claude models, seven modern OpenAI ones, gpt-5.3-codex and
  // codex-auto-review.
  ASSERT_EQ(rows.size(), 28u);
  ASSERT_EQ(pricing::claude_models().size(), 19u);
  EXPECT_EQ(pricing::claude_models().front(), "claude-fable-5-1");
  EXPECT_EQ(pricing::claude_models().back(), "claude-3-5-haiku");
  std::size_t modern = 0;
  for (const Price& row : rows) {
    SCOPED_TRACE(row.model);
    EXPECT_FALSE(row.override_);
    EXPECT_TRUE(row.tiers.empty());
    EXPECT_EQ(row.inferred, row.model == "codex-auto-review");
    const bool claude = row.model.starts_with("claude-");
    // The two groups of rows carry different retrieval times, so refreshing one group means
    // changing just its half of this check.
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
  // Counts rows, so a modern model that loses its row is noticed here although modern_openai still
  // accepts its name.
  EXPECT_EQ(modern, 7u);
  EXPECT_EQ(builtin("gpt-5.3-codex").version, "bundled-2026-10-03");
  EXPECT_EQ(builtin("codex-auto-review").version, "inferred-2026-10-03-auto-review-luna");
  EXPECT_TRUE(builtin("codex-auto-review")
                  .source.starts_with("Auto review → GPT-5.6 Luna (documented mapping): https://"));
  // The cache rates follow from the input rate: a read costs a tenth of 0.8 and a write 1.25 times
  // 0.8. They are compared exactly, so the table must hold the same doubles as these literals.
  const Price& haiku = builtin("claude-3-5-haiku");
  EXPECT_EQ(haiku.input, 0.8);
  EXPECT_EQ(haiku.output, 4);
  EXPECT_EQ(haiku.cache_read, 0.08);
  EXPECT_EQ(haiku.cache_write, 1);
  EXPECT_EQ(builtin("gpt-6-luna").cache_write, 0.125);
}

}  // namespace
}  // namespace vantle
