// Strict UTF-8 decoding over ICU's macros.
#pragma once

#include <unicode/utf8.h>

#include <cstdint>
#include <string_view>

namespace vantle::utf8 {

// Decodes the code point at `offset` and moves past it; a negative result marks an ill-formed
// sequence (surrogates and overlong forms included).
inline std::int32_t next(std::string_view text, std::int32_t& offset) {
  const auto length = static_cast<std::int32_t>(text.size());
  UChar32 c;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wconversion"
  U8_NEXT(text.data(), offset, length, c);
#pragma GCC diagnostic pop
  return c;
}

// True when the whole text is well-formed UTF-8.
inline bool valid(std::string_view text) {
  std::int32_t offset = 0;
  while (offset < static_cast<std::int32_t>(text.size())) {
    if (next(text, offset) < 0) return false;
  }
  return true;
}

}  // namespace vantle::utf8
