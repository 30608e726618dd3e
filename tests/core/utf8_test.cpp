/*
 * Feeds valid, truncated, overlong, surrogate and out-of-range byte strings to lossy and checks
 * that valid text is unchanged while each maximal invalid part becomes one U+FFFD.
 */
#include "core/utf8.hpp"

#include <gtest/gtest.h>

namespace vantle::utf8 {
namespace {

TEST(Utf8Lossy, ReplacesEachMaximalInvalidPart) {
  // A hex escape takes in the hex digits after it, so literals are split before a letter such as
  // b.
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
  for (const auto& c : cases) EXPECT_EQ(lossy(c.in), c.out);
}

}  // namespace
}  // namespace vantle::utf8
