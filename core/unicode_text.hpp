// Unicode-aware tests on UTF-8 text.
#pragma once

#include <string_view>

namespace vantle::text {

// True when `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);
// `text` without the Unicode white space (the White_Space property) at either end. Trimming
// stops at a byte sequence that is not UTF-8.
std::string_view trim_white_space(std::string_view text);
// True when `text` is empty or only Unicode white space.
bool is_blank(std::string_view text);

}  // namespace vantle::text
