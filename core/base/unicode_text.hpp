// UTF-8 text: decoding with replacement, encoding, and Unicode-aware tests.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantle::text {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// True when `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// Decodes the character that starts at `pos` and moves `pos` past it. A sequence that is not
// valid UTF-8 decodes as U+FFFD and `pos` moves past its maximal invalid part (at least one
// byte), as in the Unicode "substitution of maximal subparts" practice.
char32_t next_code_point(std::string_view text, std::size_t& pos);

// `bytes` as text: every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Appends the UTF-8 form of `code_point`.
void append_utf8(std::string& out, char32_t code_point);

// `text` without the Unicode white space (the White_Space property) at either end. Trimming
// stops at a byte sequence that is not UTF-8.
std::string_view trim_white_space(std::string_view text);
// True when `text` is empty or only Unicode white space.
bool is_blank(std::string_view text);

}  // namespace vantle::text
