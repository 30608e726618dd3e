/*
 * Pins down the glob dialect used to match paths: which patterns compile, what they match, and
 * what the error says when they do not compile. Most rules are tables of pattern, path and
 * expected verdict, run through one parameterized test that compiles the pattern and matches the
 * whole path. Plain tests then cover compile errors, very long paths, and sets that combine
 * several patterns. A new matching rule usually needs only a new row, but rows are best added at
 * the end of a list, since their position is part of the test name.
 */
#include "core/base/glob.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace vantle::glob {
namespace {

// One table row; matches is the expected verdict for the whole path, not for a part of it.
struct Case {
  const char* pattern;
  const char* path;
  bool matches;
};

// GoogleTest finds this printer by argument-dependent lookup, so it must stay in the same
// namespace as Case. Without it, a failing row would be shown as raw bytes.
void PrintTo(const Case& c, std::ostream* out) {
  *out << '"' << c.pattern << "\" vs \"" << c.path << (c.matches ? "\": matches" : "\": differs");
}

// "7_matches_a_c_vs_a_c": the case's place in its list, then its pattern and path with every
// character that a test name cannot hold written as "_".
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  // The index keeps names unique, which GoogleTest requires. "[*?[]" against "*" and against "["
  // would otherwise both end up as the same run of underscores.
  std::string name = std::to_string(info.index) + (info.param.matches ? "_matches_" : "_differs_");
  const std::string shown = std::string(info.param.pattern) + "_vs_" + info.param.path;
  for (const char c : shown) {
    // Works byte by byte with explicit ASCII ranges, so the locale has no influence and "é"
    // becomes two underscores.
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    name += plain ? c : '_';
  }
  return name;
}

class GlobMatch : public ::testing::TestWithParam<Case> {};

TEST_P(GlobMatch, WholePath) {
  const Case& c = GetParam();
  Result<Pattern> pattern = Pattern::compile(c.pattern);
  // Stops the test here on a compile error, since the next line reads the pattern out of the
  // result.
  ASSERT_TRUE(pattern.ok()) << pattern.error().full_text();
  EXPECT_EQ(pattern->matches(c.path), c.matches) << c.pattern << " vs " << c.path;
}

// Without wildcards a pattern has to equal the path, and an empty pattern accepts just the empty
// path. In C++ source "a\\*b" is the text a\*b: the backslash matches itself and the star stays a
// wildcard, so a\xb matches and a*b does not.
INSTANTIATE_TEST_SUITE_P(
    Literals, GlobMatch,
    ::testing::Values(Case{"", "", true}, Case{"", "a", false}, Case{"abc", "abc", true},
                      Case{"abc", "abcd", false}, Case{"abc", "ab", false},
                      Case{"abc", "ABC", false},  // case-sensitive
                      Case{"a\\*b", "a\\xb", true},  // backslash is an ordinary character
                      Case{"a\\*b", "a*b", false}, Case{"{a,b}", "{a,b}", true},  // no braces
                      Case{"{a,b}", "a", false}, Case{"café", "café", true}),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    Question, GlobMatch,
    ::testing::Values(Case{"?", "a", true}, Case{"?", "", false}, Case{"?", "ab", false},
                      Case{"a?c", "a/c", true},  // "?" also matches "/"
                      Case{"?", "é", true},      // one character, two bytes
                      Case{"??", "é", false}, Case{"a?", "a\xff", true}),
    case_name);

// A star may match nothing, and it may have to grow after a first attempt. For "a*b*c" on "abcbc"
// the first "c" leaves "bc" over, so the second star must take "cb" to reach the end. The row with
// the long run of "a" has no "b" at all, a case where trying every split between the stars would
// be costly.
INSTANTIATE_TEST_SUITE_P(
    Star, GlobMatch,
    ::testing::Values(Case{"*", "", true}, Case{"*", "anything/at/all", true},
                      Case{"*.jsonl", "a.jsonl", true},
                      Case{"*.jsonl", "deep/er/a.jsonl", true},  // "*" crosses folders
                      Case{"*.jsonl", "a.json", false}, Case{"a*", "a", true},
                      Case{"a*b*c", "aXbYc", true}, Case{"a*b*c", "abcbc", true},
                      Case{"a*b*c", "acb", false},
                      Case{"*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaa", false},
                      Case{"a***b", "a/x/b", true}, Case{"*é", "xé", true},
                      Case{"*?", "é", true},
                      Case{"tmp/*", "tmp/a/b", true}, Case{"tmp/*", "tmp", false}),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    DoubleStar, GlobMatch,
    ::testing::Values(Case{"**", "", true}, Case{"**", "a/b/c", true},
                      Case{"**/node_modules/**", "node_modules/x.jsonl", true},
                      Case{"**/node_modules/**", "a/b/node_modules/c/d.jsonl", true},
                      Case{"**/node_modules/**", "node_modules", false},
                      Case{"**/node_modules/**", "a/my_node_modules/x", false},
                      Case{"**/x.jsonl", "x.jsonl", true}, Case{"**/x.jsonl", "a/b/x.jsonl", true},
                      Case{"**/x.jsonl", "ax.jsonl", false}, Case{"a/**/b", "a/b", true},
                      Case{"a/**/b", "a/x/y/b", true}, Case{"a/**/b", "a/xb", false},
                      Case{"a/**/b", "ab", false}, Case{"a/**", "a/", true},
                      Case{"a/**", "a/b/c", true}, Case{"a/**", "a", false},
                      Case{"**/**/b", "b", true}, Case{"**/**/b", "x/y/b", true},
                      Case{"a**/b", "a/b", true},  // not a whole component: plain "*"
                      Case{"a**/b", "axyz/q/b", true}, Case{"**b", "a/b", true},
                      Case{"**/a/**/a/**/b", "a/a/a/a/c/b", true},
                      Case{"**/a/**/a/**/b", "a/a/c", false},
                      Case{"/**/x", "/x", true}, Case{"/**/x", "/p/x", true}),
    case_name);

// A "]" placed first, or right after "!", is a member and does not close the set, and "-" at
// either end is literal. Ranges compare whole characters by code point, so "é" (U+00E9) lies
// between "à" (U+00E0) and "ÿ" (U+00FF). A negated set also accepts "/".
INSTANTIATE_TEST_SUITE_P(
    Sets, GlobMatch,
    ::testing::Values(Case{"[abc]", "b", true}, Case{"[abc]", "d", false},
                      Case{"[abc]", "", false}, Case{"[a-c]x", "bx", true},
                      Case{"[a-c]x", "dx", false}, Case{"[!a-c]", "d", true},
                      Case{"[!a-c]", "b", false}, Case{"[!a-c]", "/", true},
                      Case{"[/]", "/", true}, Case{"[]]", "]", true}, Case{"[!]]", "]", false},
                      Case{"[!]]", "x", true}, Case{"[a-]", "-", true}, Case{"[-a]", "-", true},
                      Case{"[a-]", "b", false}, Case{"[*?[]", "*", true},
                      Case{"[*?[]", "[", true}, Case{"[*?[]", "x", false},
                      Case{"[!ab]*", "ca", true}, Case{"[A-Z]", "a", false},
                      Case{"[à-ÿ]", "é", true}, Case{"[à-ÿ]", "e", false},
                      Case{"[!é]", "é", false}, Case{"x[0-9][0-9]", "x42", true},
                      Case{"[^a]", "^", true}),
    case_name);  // only "!" negates

// A pattern that must not compile, with the complete error message, which quotes the pattern.
struct Invalid {
  const char* pattern;
  const char* message;
};

TEST(GlobCompile, InvalidPatternsSayWhy) {
  // "[]" and "[!]" count as unclosed because their "]" is read as the first member. A range must
  // not run downwards, and its ends are reported as whole characters, as the "ÿ" row shows.
  const Invalid cases[] = {
      {"[", "unclosed character class; missing ']' in \"[\""},
      {"[]", "unclosed character class; missing ']' in \"[]\""},
      {"a[bc", "unclosed character class; missing ']' in \"a[bc\""},
      {"[!]", "unclosed character class; missing ']' in \"[!]\""},
      {"**/[a-", "unclosed character class; missing ']' in \"**/[a-\""},
      {"[z-a]", "invalid range; 'z' > 'a' in \"[z-a]\""},
      {"[!9-0]", "invalid range; '9' > '0' in \"[!9-0]\""},
      {"[ÿ-à]", "invalid range; 'ÿ' > 'à' in \"[ÿ-à]\""},
  };
  for (const Invalid& c : cases) {
    Result<Pattern> pattern = Pattern::compile(c.pattern);
    ASSERT_FALSE(pattern.ok()) << c.pattern;
    EXPECT_EQ(pattern.error().message(), c.message);
    EXPECT_EQ(pattern.error().kind(), ErrorKind::message);
  }
}

TEST(GlobCompile, ValidOddities) {
  // A "]" outside a set is an ordinary character, "[[]" is a set holding "[", and "[a-a]" is a
  // valid range of one character.
  for (const char* text : {"a]", "]", "***", "a/***/b", "[a-a]", "!", "-", "[[]", "\\"}) {
    EXPECT_TRUE(Pattern::compile(text).ok()) << text;
  }
}

TEST(GlobMatchLong, LongPathsNeedNoRecursion) {
  std::string path;
  // Builds 20000 nested folders, 40007 characters with the file name. A matcher that recursed per
  // folder or character could run out of stack here.
  for (int i = 0; i < 20000; ++i) path += "d/";
  path += "x.jsonl";
  Result<Pattern> pattern = Pattern::compile("**/d/**/*d*/x.jsonl");
  ASSERT_TRUE(pattern.ok());
  EXPECT_TRUE(pattern->matches(path));
  // One extra character at the end makes the match fail, so giving up on a long path is covered as
  // well as succeeding.
  EXPECT_FALSE(pattern->matches(path + "x"));
}

TEST(GlobSet, AnyPatternMatches) {
  Result<Set> set = Set::compile({"**/tmp/**", "*.bak"});
  ASSERT_TRUE(set.ok());
  EXPECT_TRUE(set->matches("a/tmp/x"));
  EXPECT_TRUE(set->matches("x.bak"));
  EXPECT_FALSE(set->matches("a/x.jsonl"));
  // A default-built set holds no patterns and so matches nothing, rather than everything.
  EXPECT_FALSE(Set().matches("anything"));
}

TEST(GlobSet, FirstInvalidPatternFails) {
  // Two patterns are invalid, and the error names the earlier one in the list. The valid first
  // pattern does not yield a partial set.
  Result<Set> set = Set::compile({"ok/**", "[b-a]", "["});
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(set.error().message(), "invalid range; 'b' > 'a' in \"[b-a]\"");
}

}  // namespace
}  // namespace vantle::glob
