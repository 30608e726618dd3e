// UTF-8 decoding shared by the path and pattern code.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantle::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes the character that starts at `pos` and moves `pos` past it. A sequence that is not
// valid UTF-8 decodes as U+FFFD and `pos` moves past its maximal invalid part (at least one
// byte), as in the Unicode "substitution of maximal subparts" practice.
char32_t next(std::string_view text, std::size_t& pos);

// `bytes` as text: every invalid sequence replaced by U+FFFD.
std::string lossy(std::string_view bytes);

// Appends the UTF-8 form of `code_point`.
void append(std::string& out, char32_t code_point);

}  // namespace vantle::utf8
