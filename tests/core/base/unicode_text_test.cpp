/*
 * Checks replacement of malformed UTF-8, decoding and encoding of code points, and trimming of
 * Unicode white space. Two tests run tables of byte strings and check a yes-or-no function against
 * the same rows; the third decodes and encodes in one loop.
 */
#include "core/base/unicode_text.hpp"

#include <gtest/gtest.h>

namespace vantle::text {
namespace {

TEST(Utf8Lossy, ReplacesEachMaximalInvalidPart) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain/path", "plain/path"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"a\xff" "b", "a\xef\xbf\xbd" "b"},
      {"\xe2\x82", "\xef\xbf\xbd"},                       // truncated sequence: one replacement
      {"\xe2\x82x", "\xef\xbf\xbdx"},
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate: three
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},           // overlong
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // above U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy_utf8(c.in), c.out);
    // Valid text is exactly the text that reads back unchanged.
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
  }
}

TEST(Utf8Decode, CodePointsAndTheirEncoding) {
  const std::string text = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xff";
  std::size_t pos = 0;
  std::string encoded;
  for (char32_t expected : {U'a', U'\u00e9', U'\u20ac', U'\U0001F600', kReplacementCharacter}) {
    // Moves pos past the bytes it read, here 1, 2, 3, 4 and 1, so pos ends at 11, the text's
    // length. An invalid byte must also advance it, or a caller's loop would never end.
    const char32_t code_point = next_code_point(text, pos);
    EXPECT_EQ(code_point, expected);
    append_utf8(encoded, code_point);
  }
  EXPECT_EQ(pos, text.size());
  // The lone \xff returns as the three-byte replacement character, so this differs from the input.
  EXPECT_EQ(encoded, "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xef\xbf\xbd");
}

TEST(WhiteSpace, TrimsUnicodeWhiteSpaceUpToInvalidBytes) {
  const struct {
    std::string in;
    std::string trimmed;
  } cases[] = {
      {"  name\t\n", "name"},
      {"\xc2\xa0name\xe3\x80\x80", "name"},  // no-break space, ideographic space
      {"a b", "a b"},
      {" \xff ", "\xff"},
      {"\xe2\x80\x8b" "x", "\xe2\x80\x8b" "x"},  // zero-width space is not white space
      {" \t ", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_white_space(c.in), c.trimmed) << c.in;
    // Blank means that trimming leaves nothing, which includes empty text.
    EXPECT_EQ(is_blank(c.in), c.trimmed.empty()) << c.in;
  }
}

}  // namespace
}  // namespace vantle::text
