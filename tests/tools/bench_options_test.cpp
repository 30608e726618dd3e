/*
 * Checks the command-line reader of the benchmarks by passing it one option of each kind and
 * comparing the values or the error text. Options write straight into the fields of a `Read`, and
 * an empty error means that all words were accepted. Each test goes through `read`, which supplies
 * the program's name and starts from fresh defaults.
 */
#include "bench/options.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vantle::bench {
namespace {

// The defaults differ from the values the first test passes, so an option that was not stored
// shows up.
struct Read {
  std::uint64_t size = 7;
  std::uint64_t seed = 1;
  std::uint64_t events = 9;
  int repeat = 5;
  double share = 0.3;
  std::string index;
  bool keep = false;
};

// Reads `words` (after the program's name) into a fresh `Read`; `error` receives the error.
Read read(std::vector<const char*> words, std::optional<std::string>& error) {
  Read values;
  // The reader gets the words as a `main` would, with the program's name in front.
  words.insert(words.begin(), "bench");
  error = read_options(static_cast<int>(words.size()), words.data(),
                       {size_option("--size", values.size), number_option("--seed", values.seed),
                        count_option("--events", values.events),
                        number_option("--repeat", values.repeat, 1, 100),
                        fraction_option("--share", values.share),
                        text_option("--index", values.index), switch_option("--keep", values.keep)});
  return values;
}

TEST(BenchOptions, ReadsEveryKindInAnyOrder) {
  std::optional<std::string> error;
  // The seed is the largest 64-bit value and 100 is the upper limit of `--repeat`, so both limits
  // are included. Suffixes may be lower case and differ in base: 2m as a size is 2 × 1,048,576
  // bytes, while 100k as a count is 100,000.
  const Read values = read({"--keep", "--seed", "18446744073709551615", "--size", "2m", "--events",
                            "100k", "--repeat", "100", "--share", "0.25", "--index", "/tmp/i"},
                           error);
  ASSERT_EQ(error, std::nullopt);
  EXPECT_TRUE(values.keep);
  EXPECT_EQ(values.seed, 18446744073709551615ULL);
  EXPECT_EQ(values.size, 2u << 20);
  EXPECT_EQ(values.events, 100'000u);
  EXPECT_EQ(values.repeat, 100);
  EXPECT_EQ(values.share, 0.25);
  EXPECT_EQ(values.index, "/tmp/i");

  // No words at all is valid. The same `error` is passed again and must come back empty.
  const Read defaults = read({}, error);
  EXPECT_EQ(error, std::nullopt);
  EXPECT_EQ(defaults.seed, 1u);
  EXPECT_FALSE(defaults.keep);
}

TEST(BenchOptions, BadValuesAreErrorsThatNameTheOption) {
  struct Case {
    std::vector<const char*> words;
    const char* error;
  };
  // Numbers must fill the whole word, so a trailing letter, a sign or a leading space is refused.
  // 18446744073709551616 is one above the largest value, and 99999999999G overflows 64 bits once
  // multiplied; both are errors and do not wrap around. `nan` needs its own row because
  // comparisons with it are false.
  const Case cases[] = {
      {{"--seed", "12x"}, "--seed: '12x' is not a whole number from 0 to 18446744073709551615"},
      {{"--seed", "-1"}, "--seed: '-1' is not a whole number from 0 to 18446744073709551615"},
      {{"--seed", " 1"}, "--seed: ' 1' is not a whole number from 0 to 18446744073709551615"},
      {{"--seed", "18446744073709551616"},
       "--seed: '18446744073709551616' is not a whole number from 0 to 18446744073709551615"},
      {{"--seed", ""}, "--seed: '' is not a whole number from 0 to 18446744073709551615"},
      {{"--repeat", "0"}, "--repeat: '0' is not a whole number from 1 to 100"},
      {{"--repeat", "101"}, "--repeat: '101' is not a whole number from 1 to 100"},
      {{"--size", "1T"}, "--size: '1T' is not a size such as 500K, 64M or 1G"},
      {{"--size", "99999999999G"}, "--size: '99999999999G' is not a size such as 500K, 64M or 1G"},
      {{"--events", "0"}, "--events: '0' is not a count such as 5000, 100k or 1M"},
      {{"--share", "1.5"}, "--share: '1.5' is not a fraction from 0 to 1"},
      {{"--share", "nan"}, "--share: 'nan' is not a fraction from 0 to 1"},
      {{"--seed"}, "--seed needs a value"},
      {{"--sead", "1"}, "unknown option '--sead'"},
      {{"1"}, "unknown option '1'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    std::optional<std::string> error;
    (void)read(c.words, error);
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
}  // namespace vantle::bench
