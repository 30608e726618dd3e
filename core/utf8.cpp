/*
 * Decodes UTF-8 one code point at a time and encodes it again, with `kReplacement` standing in for
 * ill-formed input. `lossy` drives the two steps until the bytes run out; it ends because `next`
 * moves `pos` by at least one byte whatever it finds. `next` reads `text[pos]` at once, so `pos`
 * must lie inside the text.
 */
#include "core/utf8.hpp"

namespace vantle::utf8 {
namespace {

bool in(unsigned char byte, unsigned char low, unsigned char high) {
  return byte >= low && byte <= high;
}

// The allowed range of the second byte after a lead byte; later bytes are always 80..BF.
void second_byte_range(unsigned char lead, unsigned char& low, unsigned char& high) {
  low = 0x80;
  high = 0xBF;
  // The narrowed ranges shut out overlong forms (E0, F0), surrogates (ED) and values above 10FFFF
  // (F4).
  if (lead == 0xE0) low = 0xA0;
  if (lead == 0xED) high = 0x9F;
  if (lead == 0xF0) low = 0x90;
  if (lead == 0xF4) high = 0x8F;
}

int sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  // C0 and C1 could only begin overlong forms, so they get 0, like the continuation bytes 80..BF
  // and the bytes F5..FF.
  if (in(lead, 0xC2, 0xDF)) return 2;
  if (in(lead, 0xE0, 0xEF)) return 3;
  if (in(lead, 0xF0, 0xF4)) return 4;
  return 0;
}

}  // namespace

char32_t next(std::string_view text, std::size_t& pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  const int length = sequence_length(lead);
  if (length == 1) {
    ++pos;
    return lead;
  }
  if (length == 0) {
    ++pos;
    return kReplacement;
  }
  // The mask keeps the payload of the lead byte: for E2 82 AC it is 0F, giving 2, which the later
  // bytes turn into 82 and then 20AC.
  char32_t code_point = lead & (0xFF >> (length + 1));
  unsigned char low = 0;
  unsigned char high = 0;
  second_byte_range(lead, low, high);
  std::size_t at = pos + 1;
  for (int i = 1; i < length; ++i, ++at) {
    if (at >= text.size() || !in(static_cast<unsigned char>(text[at]), low, high)) {
      // The byte that did not fit is left for the next call: E2 82 41 yields one replacement and
      // then 41.
      pos = at;
      return kReplacement;
    }
    code_point = (code_point << 6) | (static_cast<unsigned char>(text[at]) & 0x3F);
    low = 0x80;
    high = 0xBF;
  }
  pos = at;
  return code_point;
}

void append(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    // 20AC splits into 2, 02 and 2C, written as E2 82 AC.
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

std::string lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    append(out, next(bytes, pos));
  }
  return out;
}

}  // namespace vantle::utf8
