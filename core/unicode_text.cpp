/*
 * Walks UTF-8 with ICU's macros, whose offsets are 32-bit here: longer text fails validation and
 * comes back untrimmed. Trimming returns a view into the caller's bytes, so the result lives no
 * longer than they do.
 */
#include "core/unicode_text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace vantle::text {
namespace {

const std::uint8_t* bytes(std::string_view text) {
  return reinterpret_cast<const std::uint8_t*>(text.data());
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  const std::uint8_t* s = bytes(text);
  const auto length = static_cast<std::int32_t>(text.size());
  // A size of 4294967301 narrows to 5; without this test only five bytes would be checked.
  if (text.size() != static_cast<std::size_t>(length)) return false;
  std::int32_t i = 0;
  while (i < length) {
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

std::string_view trim_white_space(std::string_view text) {
  const std::uint8_t* s = bytes(text);
  const auto length = static_cast<std::int32_t>(text.size());
  if (text.size() != static_cast<std::size_t>(length)) return text;

  std::int32_t begin = 0;
  while (begin < length) {
    std::int32_t next = begin;
    UChar32 c = 0;
    U8_NEXT(s, next, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    // `next` has already passed the character, so `begin` follows only once that character is
    // known to be white space.
    begin = next;
  }
  std::int32_t end = length;
  // Stopping at `begin` leaves an all-white text as an empty view instead of walking back over
  // what was trimmed.
  while (end > begin) {
    std::int32_t previous = end;
    UChar32 c = 0;
    U8_PREV(s, begin, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

}  // namespace vantle::text
