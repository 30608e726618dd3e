/*
 * Turns command-line words into typed variables. Each factory builds an Option whose reader holds
 * a reference to the caller's variable, and the reading loop matches words to options by name and
 * runs those readers in argument order. A reader checks the text first and assigns only when it
 * passes, so a refused value leaves its variable as it was. Errors travel back as text, gaining
 * the option's name on the way and the program's name when printed.
 */
#include "bench/options.hpp"

#include "bench/history.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <utility>

namespace vantle::bench {
namespace {

std::string not_read(const std::string& value, std::string_view what) {
  return "'" + value + "' is not " + std::string(what);
}

}  // namespace

// Variables set before the first error keep their new values, so a caller should stop on an error
// instead of using a half-read set.
std::optional<std::string> read_options(int argc, const char* const* argv,
                                        std::initializer_list<Option> options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view name = argv[i];
    const Option* option = nullptr;
    for (const Option& known : options) {
      // No break here: if two options share a name, the last one listed is used.
      if (known.name == name) option = &known;
    }
    if (option == nullptr) return "unknown option '" + std::string(name) + "'";
    std::string value;
    if (option->takes_value) {
      if (i + 1 >= argc) return std::string(name) + " needs a value";
      // Consumes the next word whatever it looks like: in "--index --seed", "--seed" becomes the
      // value of "--index" and is not matched as an option.
      value = argv[++i];
    }
    if (std::optional<std::string> error = option->read(value)) {
      return std::string(name) + ": " + *error;
    }
  }
  return std::nullopt;
}

bool accept_options(std::string_view program, int argc, const char* const* argv,
                    std::initializer_list<Option> options) {
  const std::optional<std::string> error = read_options(argc, argv, options);
  if (error) {
    // A string_view need not end in a null character, so its length is passed as the precision.
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(program.size()), program.data(),
                 error->c_str());
  }
  return !error;
}

std::optional<std::uint64_t> parse_number(std::string_view text, std::uint64_t lowest,
                                          std::uint64_t highest) {
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // from_chars takes no leading space or sign for an unsigned number and reports overflow as an
  // error. It stops quietly at the first non-digit, so "12x" parses as 12 and is refused only
  // because stop is not the end.
  if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
  if (value < lowest || value > highest) return std::nullopt;
  return value;
}

// The reader keeps a reference, here and in the factories below, so the target must outlive the
// Option; the name is likewise only viewed.
Option switch_option(std::string_view name, bool& target) {
  return {name, false, [&target](const std::string&) -> std::optional<std::string> {
            target = true;
            return std::nullopt;
          }};
}

Option text_option(std::string_view name, std::string& target) {
  return {name, true, [&target](const std::string& value) -> std::optional<std::string> {
            target = value;
            return std::nullopt;
          }};
}

Option path_option(std::string_view name, std::filesystem::path& target) {
  return {name, true, [&target](const std::string& value) -> std::optional<std::string> {
            target = value;
            return std::nullopt;
          }};
}

Option number_option(std::string_view name, std::uint64_t& target, std::uint64_t lowest,
                     std::uint64_t highest) {
  return {name, true,
          [&target, lowest, highest](const std::string& value) -> std::optional<std::string> {
            const std::optional<std::uint64_t> number = parse_number(value, lowest, highest);
            if (!number) {
              return not_read(value, "a whole number from " + std::to_string(lowest) + " to " +
                                         std::to_string(highest));
            }
            target = *number;
            return std::nullopt;
          }};
}

Option number_option(std::string_view name, int& target, int lowest, int highest) {
  return {name, true,
          [&target, lowest, highest](const std::string& value) -> std::optional<std::string> {
            // Both bounds must be non-negative, since a negative one would turn into a huge
            // unsigned number. The result is at most highest, so it fits when cast back to int.
            const std::optional<std::uint64_t> number = parse_number(
                value, static_cast<std::uint64_t>(lowest), static_cast<std::uint64_t>(highest));
            if (!number) {
              return not_read(value, "a whole number from " + std::to_string(lowest) + " to " +
                                         std::to_string(highest));
            }
            target = static_cast<int>(*number);
            return std::nullopt;
          }};
}

Option size_option(std::string_view name, std::uint64_t& target) {
  return {name, true, [&target](const std::string& value) -> std::optional<std::string> {
            const std::optional<std::uint64_t> size = parse_size(value);
            if (!size) return not_read(value, "a size such as 500K, 64M or 1G");
            target = *size;
            return std::nullopt;
          }};
}

Option count_option(std::string_view name, std::uint64_t& target) {
  return {name, true, [&target](const std::string& value) -> std::optional<std::string> {
            const std::optional<std::uint64_t> count = parse_count(value);
            // Zero reads as a number but is refused here, so a count that is accepted is at least
            // 1.
            if (!count || *count == 0) return not_read(value, "a count such as 5000, 100k or 1M");
            target = *count;
            return std::nullopt;
          }};
}

Option fraction_option(std::string_view name, double& target) {
  return {name, true, [&target](const std::string& value) -> std::optional<std::string> {
            double fraction = 0.0;
            const char* end = value.data() + value.size();
            const auto [stop, error] = std::from_chars(value.data(), end, fraction);
            // from_chars also reads "nan" and "inf". NaN compares false with both bounds and would
            // slip past them, hence the isfinite test; "0.3" passes, while "30%" stops early and
            // is refused.
            if (value.empty() || error != std::errc() || stop != end || !std::isfinite(fraction) ||
                fraction < 0.0 || fraction > 1.0) {
              return not_read(value, "a fraction from 0 to 1");
            }
            target = fraction;
            return std::nullopt;
          }};
}

}  // namespace vantle::bench
