// Pieces shared by the report builders: snapshot, session detail, compare and export.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/engine.hpp"

namespace vantle::reports {

// The largest export content the desktop shell saves: 64 MiB.
inline constexpr std::size_t kExportLimitBytes = 64u * 1024u * 1024u;
inline constexpr std::string_view kExportTooLarge =
    "This export exceeds the 64 MB desktop limit. Select a smaller date range.";

// A UserError of category "invalid_input" as the root cause.
Error invalid_input(std::string message, std::string diagnostics = {});

// The request's `filter` argument: absent is the empty filter; a value that does not read as a
// filter (null included) is the user's invalid input, with the reader's error as diagnostics.
Result<Filter> filter_argument(const Json& arguments);

// "2026-03-01T07:00:00.5+00:00": UTC with the numeric offset and only the fraction needed.
std::string offset_text(const calendar::Instant& instant);

// The export answer, refusing content longer than `limit_bytes` as soon as it grows past it.
Result<Json> build_export(Engine& engine, const Json& arguments, std::size_t limit_bytes);

}  // namespace vantle::reports
