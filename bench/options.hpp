// The command-line options of the benchmarks: "--name value" pairs and "--name" switches, each
// read into its own variable, with numbers checked whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace vantle::bench {

// One option: its name with the dashes, and how its value is read. `read` answers an error text
// when the value does not do; a switch (`takes_value` false) is read with an empty value.
struct Option {
  std::string_view name;
  bool takes_value = true;
  std::function<std::optional<std::string>(const std::string& value)> read;
};

// Reads `argv[1..]` against `options`, in any order; a later value of an option wins. Answers
// the first error: an unknown option, a missing value or a value its option does not read.
std::optional<std::string> read_options(int argc, const char* const* argv,
                                        std::initializer_list<Option> options);

// `read_options`, its error written to standard error after `program` and a colon: false then.
bool accept_options(std::string_view program, int argc, const char* const* argv,
                    std::initializer_list<Option> options);

// A whole decimal number from `lowest` to `highest`, every character a digit.
std::optional<std::uint64_t> parse_number(std::string_view text, std::uint64_t lowest = 0,
                                          std::uint64_t highest = UINT64_MAX);

// The options of the usual kinds.
Option switch_option(std::string_view name, bool& target);
Option text_option(std::string_view name, std::string& target);
Option path_option(std::string_view name, std::filesystem::path& target);
Option number_option(std::string_view name, std::uint64_t& target, std::uint64_t lowest = 0,
                     std::uint64_t highest = UINT64_MAX);
// `lowest` is 0 or more.
Option number_option(std::string_view name, int& target, int lowest, int highest);
// "64K", "2M", "1G": powers of 1024 (`parse_size`).
Option size_option(std::string_view name, std::uint64_t& target);
// "100k", "1M": powers of 1000 (`parse_count`), at least 1.
Option count_option(std::string_view name, std::uint64_t& target);
// A decimal fraction from 0 to 1.
Option fraction_option(std::string_view name, double& target);

}  // namespace vantle::bench
