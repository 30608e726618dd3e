// The lossy UTF-8 reading under its former name; the UTF-8 helpers live in core/unicode_text.hpp.
#pragma once

#include "core/unicode_text.hpp"

namespace vantle::utf8 {

inline std::string lossy(std::string_view bytes) { return text::lossy_utf8(bytes); }

}  // namespace vantle::utf8
