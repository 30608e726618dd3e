/*
 * Wraps ICU's UTF-8 macros for decoding, encoding and trimming. ICU counts offsets in signed
 * 32-bit integers, so the validity check and the trimming first confirm that the text's size
 * survives the conversion, while decoding one character works on a short window. Lossy conversion
 * alternates decoding and encoding, and the blank test rests on trimming.
 */
#include "core/base/unicode_text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace vantle::text {
namespace {

constexpr std::size_t kMaxSequence = 4;

const std::uint8_t* bytes(std::string_view text) {
  return reinterpret_cast<const std::uint8_t*>(text.data());
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  const std::uint8_t* s = bytes(text);
  const auto length = static_cast<std::int32_t>(text.size());
  if (text.size() != static_cast<std::size_t>(length)) return false;
  std::int32_t i = 0;
  while (i < length) {
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

// `pos` must be below text.size(): the macro reads the byte at its offset before it looks at the
// length. lossy_utf8 keeps to this through its loop condition.
char32_t next_code_point(std::string_view text, std::size_t& pos) {
  // One character takes at most four bytes, so the window keeps the offsets small.
  const std::string_view window = text.substr(pos, kMaxSequence);
  const std::uint8_t* s = bytes(window);
  const auto length = static_cast<std::int32_t>(window.size());
  std::int32_t i = 0;
  UChar32 c = 0;
  U8_NEXT_OR_FFFD(s, i, length, c);
  pos += static_cast<std::size_t>(i);
  return static_cast<char32_t>(c);
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) append_utf8(out, next_code_point(bytes, pos));
  return out;
}

void append_utf8(std::string& out, char32_t code_point) {
  std::uint8_t encoded[kMaxSequence];
  std::int32_t length = 0;
  // The macro does not check its input, so `code_point` must be a valid one, at most 0x10FFFF;
  // four bytes then suffice.
  U8_APPEND_UNSAFE(encoded, length, code_point);
  out.append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length));
}

std::string_view trim_white_space(std::string_view text) {
  const std::uint8_t* s = bytes(text);
  const auto length = static_cast<std::int32_t>(text.size());
  if (text.size() != static_cast<std::size_t>(length)) return text;

  std::int32_t begin = 0;
  while (begin < length) {
    std::int32_t next = begin;
    UChar32 c = 0;
    // `next` moves ahead of `begin`, so the character that ends the loop stays in the result.
    U8_NEXT(s, next, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  std::int32_t end = length;
  while (end > begin) {
    std::int32_t previous = end;
    UChar32 c = 0;
    // `begin` bounds the backward step, which keeps it out of the part already trimmed.
    U8_PREV(s, begin, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

}  // namespace vantle::text
