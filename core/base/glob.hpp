// Glob patterns for the exclusions of a source.
//
// The language: "?" matches any one character, "*" any run of characters ("/" included), "**"
// standing as a whole path component any run of whole folders (so "**/x" matches "x" and "a/b/x",
// and "a/**/b" matches "a/b"), "[...]" one character of a set that may hold ranges such as "a-z",
// and "[!...]" one character outside such a set. A "]" right after "[" or "[!" belongs to the set,
// and a "-" first or last in a set stands for itself. Every other character, "\" and "{" included,
// stands for itself; wrap a special character in brackets ("[*]") to match it literally.
// Matching is case-sensitive and works on characters, not bytes. An unclosed "[" and a range whose
// end comes before its start are errors.
#pragma once

#include "core/base/error.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::glob {

class Pattern {
 public:
  static Result<Pattern> compile(std::string_view text);

  // Whether the whole of `path` matches. Allocates nothing and never recurses.
  bool matches(std::string_view path) const;

  const std::string& text() const { return text_; }

 private:
  enum class Op : std::uint8_t {
    literal,      // the bytes literals_[begin, end)
    any_char,     // "?"
    any_run,      // "*"
    any_folders,  // "**/": nothing, or a run that ends with "/"
    in_set,       // "[...]": ranges_[begin, end)
    not_in_set,   // "[!...]"
  };
  struct Token {
    Op op;
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
  };
  struct Range {
    char32_t low;
    char32_t high;
  };

  Pattern() = default;

  void add_literal_byte(char byte);
  void add_wildcard(Op op);
  Status add_set(std::string_view text, std::size_t& pos);
  bool step(const Token& token, std::string_view path, std::size_t& pos) const;
  bool in_ranges(const Token& token, char32_t character) const;

  std::string text_;
  std::vector<Token> tokens_;
  std::string literals_;
  std::vector<Range> ranges_;
};

// Several patterns; a path matches the set when it matches any of them.
class Set {
 public:
  Set() = default;
  // Fails with the first pattern's error.
  static Result<Set> compile(const std::vector<std::string>& patterns);

  bool matches(std::string_view path) const;
  bool empty() const { return patterns_.empty(); }

 private:
  std::vector<Pattern> patterns_;
};

}  // namespace vantle::glob
