/*
 * Checks the token usage model and its small helpers for providers, hashes, timestamps and JSON
 * fields. Counters::parse reads raw counts from a usage object and notes which were missing,
 * Counters::sub takes the difference of two readings, and Counters::usage() splits the result into
 * categories that do not overlap. Usage::add then sums such records, clamping at the integer
 * limits instead of wrapping. Cost follows from the integer nano sum, so a cost set on its own
 * does not survive an add.
 */
#include "core/base/model.hpp"

#include <date/date.h>
#include <gtest/gtest.h>

#include <limits>
#include <regex>

namespace vantle {
namespace {

// Integer limits used to check that sums stop at the edge instead of wrapping round.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
constexpr std::int64_t kNanoMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kNanoMin = std::numeric_limits<std::int64_t>::min();

using Names = std::vector<std::string>;

// The expected Counters are listed as input, output, cache read, reasoning, cache write and
// missing names. usage_of() below takes cache write before reasoning, so values cannot be copied
// across in the same order.
struct ParseCase {
  const char* usage_object;
  Counters expected;
};

TEST(CountersParse, ReadsCountsAndNamesMissingCategories) {
  // A value that is not a non-negative integer reads as 0 and is named in missing: 12.0, -5, "12"
  // and null all do this, as does 18446744073709551616, one above the 64-bit maximum. Cache write
  // is left out of missing. Its second key, cache_creation_input_tokens, is used only when
  // cache_write_input_tokens is absent: a null there still gives 0, and 3 wins over 7.
  const ParseCase cases[] = {
      {R"({"input_tokens":1200,"cached_input_tokens":1000,"output_tokens":300,
           "reasoning_output_tokens":50})",
       {1200, 300, 1000, 50, 0, {}}},
      {R"({"input_tokens":100,"cached_input_tokens":40,"cache_write_input_tokens":30,
           "output_tokens":10})",
       {100, 10, 40, 0, 30, {"reasoning"}}},
      {R"({"input_tokens":12.0,"output_tokens":1,"cached_input_tokens":0,
           "reasoning_output_tokens":0})",
       {0, 1, 0, 0, 0, {"input"}}},
      {R"({"input_tokens":-5,"output_tokens":1,"cached_input_tokens":0,
           "reasoning_output_tokens":0})",
       {0, 1, 0, 0, 0, {"input"}}},
      {R"({"input_tokens":"12","output_tokens":1,"cached_input_tokens":0,
           "reasoning_output_tokens":0})",
       {0, 1, 0, 0, 0, {"input"}}},
      {R"({"input_tokens":null,"output_tokens":1,"cached_input_tokens":0,
           "reasoning_output_tokens":0})",
       {0, 1, 0, 0, 0, {"input"}}},
      {R"({"input_tokens":1e2,"output_tokens":18446744073709551616,"cached_input_tokens":0,
           "reasoning_output_tokens":18446744073709551615})",
       {0, 0, 0, kMax, 0, {"input", "output"}}},
      {R"({"cache_write_input_tokens":null,"cache_creation_input_tokens":7})",
       {0, 0, 0, 0, 0, {"input", "output", "cache_read", "reasoning"}}},
      {R"({"cache_creation_input_tokens":7})",
       {0, 0, 0, 0, 7, {"input", "output", "cache_read", "reasoning"}}},
      {R"({"cache_write_input_tokens":3,"cache_creation_input_tokens":7})",
       {0, 0, 0, 0, 3, {"input", "output", "cache_read", "reasoning"}}},
      {R"([1,2,3])", {0, 0, 0, 0, 0, {"input", "output", "cache_read", "reasoning"}}},
      {R"(null)", {0, 0, 0, 0, 0, {"input", "output", "cache_read", "reasoning"}}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.usage_object);
    EXPECT_EQ(Counters::parse(Json::parse(c.usage_object)), c.expected);
  }
}

TEST(CountersParse, AcceptsSignedIntegersBuiltAsValues) {
  // Values built in C++ from int are stored as signed, whereas parsed text gives unsigned ones. A
  // non-negative signed value must be accepted too, while -1 is reported as missing.
  const Json usage = {{"input_tokens", 5}, {"output_tokens", -1}};
  const Counters counters = Counters::parse(usage);
  EXPECT_EQ(counters.input, 5u);
  EXPECT_EQ(counters.missing, (Names{"output", "cache_read", "reasoning"}));
}

// Raw counters and the exclusive split they should produce.
struct UsageCase {
  Counters counters;
  Usage expected;
};

// Fills in the token counts only. Cost, nano, events and the price-related counts keep their
// defaults, so tests that need them set them afterwards.
Usage usage_of(std::uint64_t input, std::uint64_t output, std::uint64_t cache_read,
               std::uint64_t cache_write, std::uint64_t reasoning, std::uint64_t total,
               Names unknown = {}) {
  Usage usage;
  usage.input = input;
  usage.output = output;
  usage.cache_read = cache_read;
  usage.cache_write = cache_write;
  usage.reasoning = reasoning;
  usage.total = total;
  usage.unknown_fields = std::move(unknown);
  return usage;
}

TEST(CountersUsage, SplitsInputIntoExclusiveCategories) {
  // Cache reads are taken out of input first, then cache writes, and the rest is plain input: 100
  // - 40 - 30 leaves 30. Reasoning is a part of output and is not added again, so the first row
  // totals 1200 + 300 = 1500.
  const UsageCase cases[] = {
      {{1200, 300, 1000, 50, 0, {}}, usage_of(200, 300, 1000, 0, 50, 1500)},
      {{100, 10, 40, 0, 30, {"reasoning"}}, usage_of(30, 10, 40, 30, 0, 110, {"reasoning"})},
      // Cached above input: everything is a cache read.
      {{100, 5, 150, 0, 20, {}}, usage_of(0, 5, 100, 0, 0, 105)},
      // Written above what is left after cache reads is cut to that remainder.
      {{100, 5, 60, 0, 70, {}}, usage_of(0, 5, 60, 40, 0, 105)},
      // Reasoning above output is cut to output.
      {{10, 5, 0, 9, 0, {}}, usage_of(10, 5, 0, 0, 5, 15)},
      // The total saturates.
      {{kMax, kMax, 0, 0, 0, {}}, usage_of(kMax, kMax, 0, 0, 0, kMax)},
  };
  for (const UsageCase& c : cases) {
    EXPECT_EQ(c.counters.usage(), c.expected);
  }
}

TEST(CountersSub, FloorsEachCounterAtZeroAndKeepsLaterMissing) {
  // Output goes from 25 down to 20 and cache write from 2 to 1, so both differences become 0
  // instead of wrapping to huge unsigned values. "input" was missing only in the earlier reading
  // and is dropped.
  const Counters later{10, 20, 5, 3, 1, {"reasoning"}};
  const Counters earlier{4, 25, 5, 1, 2, {"input"}};
  EXPECT_EQ(Counters::sub(later, earlier), (Counters{6, 0, 0, 2, 0, {"reasoning"}}));
}

TEST(UsageAdd, MergesUnknownFieldsOnceInOrder) {
  Usage sum;
  sum.unknown_fields = {"input"};
  Usage other;
  // "input" is already in the sum and "reasoning" appears twice here, so a single name is appended
  // after the existing one.
  other.unknown_fields = {"reasoning", "input", "reasoning"};
  sum.add(other);
  EXPECT_EQ(sum.unknown_fields, (Names{"input", "reasoning"}));
}

TEST(UsageAdd, CountersSaturate) {
  // Input, total, unpriced tokens and events pass the limit and stop at kMax, while the other
  // fields add up normally, such as 7 + 1 = 8 inferred tokens.
  Usage sum = usage_of(kMax - 1, 1, 2, 3, 4, 5);
  sum.unpriced_tokens = kMax;
  sum.inferred_price_tokens = 7;
  sum.events = kMax;
  Usage other = usage_of(5, 1, 1, 1, 1, kMax);
  other.unpriced_tokens = 1;
  other.inferred_price_tokens = 1;
  other.events = 1;
  sum.add(other);
  Usage expected = usage_of(kMax, 2, 3, 4, 5, kMax);
  expected.unpriced_tokens = kMax;
  expected.inferred_price_tokens = 8;
  expected.events = kMax;
  EXPECT_EQ(sum, expected);
}

TEST(UsageAdd, CostFollowsTheSaturatedNanoSum) {
  struct Case {
    std::int64_t sum;
    std::int64_t other;
    std::int64_t expected;
  };
  // Sums are clamped at both ends: kNanoMin + 10 plus -11 would fall one below the minimum and
  // stays at kNanoMin. In the first row 1.5 and 0.25 billion nano give a cost of 1.75.
  const Case cases[] = {
      {1'500'000'000, 250'000'000, 1'750'000'000},
      {kNanoMax - 10, 11, kNanoMax},
      {kNanoMax, kNanoMax, kNanoMax},
      {kNanoMin + 10, -11, kNanoMin},
      {-5, 3, -2},
  };
  for (const Case& c : cases) {
    Usage sum;
    sum.nano = c.sum;
    // The costs 99 and 123 do not agree with the nano values on purpose. They must vanish from the
    // result, which shows that add() derives cost from the nano sum.
    sum.cost = 99.0;
    Usage other;
    other.nano = c.other;
    other.cost = 123.0;
    sum.add(other);
    EXPECT_EQ(sum.nano, c.expected);
    EXPECT_EQ(sum.cost, static_cast<double>(c.expected) / 1e9);
  }
}

TEST(UsageAdd, UsageReadFromJsonAddsNoCost) {
  Usage sum;
  sum.nano = 2'000'000'000;
  const Result<Usage> read = read_usage(Json::parse(
      R"({"input":1,"output":0,"cache_read":0,"cache_write":0,"reasoning":0,"total":1,
          "cost":5.5,"unpriced_tokens":0,"events":1})"));
  ASSERT_TRUE(read.ok()) << read.error().message();
  // Reading keeps nano at 0 although the JSON has a cost of 5.5. The later add therefore brings in
  // the tokens but leaves the cost at 2.0, from the 2'000'000'000 nano already in the sum.
  EXPECT_EQ(read->nano, 0);
  sum.add(*read);
  EXPECT_EQ(sum.cost, 2.0);
  EXPECT_EQ(sum.input, 1u);
}

TEST(ModelProvider, ReadsOnlyTheStoredTexts) {
  for (const Provider provider : {Provider::claude, Provider::codex}) {
    Result<Provider> read = provider_from_text(provider_text(provider));
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(*read, provider);
  }
  EXPECT_EQ(provider_text(Provider::claude), "claude");
  EXPECT_EQ(provider_text(Provider::codex), "codex");
  // Matching is exact: a capital letter, a trailing space or a longer name is refused. The error
  // must quote the refused text so that it can be found in the stored data.
  for (const char* text : {"", "Claude", "claude ", "claude-code", "gemini"}) {
    SCOPED_TRACE(text);
    Result<Provider> read = provider_from_text(text);
    ASSERT_FALSE(read.ok());
    EXPECT_NE(read.error().full_text().find("\"" + std::string(text) + "\""), std::string::npos);
  }
}

// Published SHA-256 results for the empty text and "abc", which also fix the output as lowercase
// hex.
TEST(ModelHash, Sha256TestVectors) {
  EXPECT_EQ(model::hash(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(model::hash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(ModelNow, FractionIsCutToMilliseconds) {
  using namespace std::chrono;
  const auto second = date::sys_days{date::year{2026} / date::October / 4} + hours{9} + minutes{5} + seconds{12};
  EXPECT_EQ(model::time_text(second), "2026-10-04T09:05:12.000Z");
  // 7900 microseconds are 7.9 ms and give .007, because the fraction is cut, not rounded. Rounding
  // 999999 would carry into the next second and show a time that has not been reached yet.
  EXPECT_EQ(model::time_text(second + microseconds{7900}), "2026-10-04T09:05:12.007Z");
  EXPECT_EQ(model::time_text(second + microseconds{999999}), "2026-10-04T09:05:12.999Z");
}

TEST(ModelNow, MillisecondsAndZ) {
  const std::string now = model::now();
  // The clock value is unknown, so only the shape is checked. regex_match covers the whole string
  // and rejects extra digits or a different zone suffix.
  EXPECT_TRUE(std::regex_match(now, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")))
      << now;
}

TEST(ModelStrAt, OnlyNonEmptyStringMembersOfObjects) {
  // An empty string is treated like an absent key, but a single space counts as text. An array
  // gives no value even if it contains the key as an element.
  const Json object = {{"empty", ""}, {"space", " "}, {"number", 5}, {"text", "x"}};
  EXPECT_EQ(model::str_at(object, "empty"), std::nullopt);
  EXPECT_EQ(model::str_at(object, "space"), " ");
  EXPECT_EQ(model::str_at(object, "number"), std::nullopt);
  EXPECT_EQ(model::str_at(object, "text"), "x");
  EXPECT_EQ(model::str_at(object, "absent"), std::nullopt);
  EXPECT_EQ(model::str_at(Json::array({"text"}), "text"), std::nullopt);
}

TEST(ModelCountAt, OnlyNonNegativeIntegersWithoutFraction) {
  // Zero is a real count and differs from nullopt. 12.0 and 1e2 are whole numbers, but JSON
  // parsing stores them as floating point, so they are refused like negative numbers and strings.
  const Json object = Json::parse(
      R"({"zero":0,"max":18446744073709551615,"float":12.0,"exp":1e2,"neg":-1,"text":"3",
          "null":null})");
  EXPECT_EQ(model::count_at(object, "zero"), 0u);
  EXPECT_EQ(model::count_at(object, "max"), kMax);
  for (const char* key : {"float", "exp", "neg", "text", "null", "absent"}) {
    EXPECT_EQ(model::count_at(object, key), std::nullopt) << key;
  }
  // A key of digits is not taken as an array index.
  EXPECT_EQ(model::count_at(Json::array({1}), "0"), std::nullopt);
}

}  // namespace
}  // namespace vantle
