// Pieces shared by the report builders.
#include "core/reports/reports.hpp"

namespace vantle::reports {
namespace {

// Reads the filter of a request and turns a failed read into an `invalid_input` user error, which
// carries the same next steps wherever it is raised; also writes instants with a numeric offset.
constexpr const char* kInputNextSteps =
    "Correct the value and try again. Your previous saved values are retained.";

}  // namespace

Error invalid_input(std::string message, std::string diagnostics) {
  return Error::user(UserError::make("invalid_input", std::move(message), kInputNextSteps,
                                     std::move(diagnostics)));
}

Result<Filter> filter_argument(const Json& arguments) {
  if (!arguments.is_object()) return Filter{};
  const auto sent = arguments.find("filter");
  if (sent == arguments.end()) return Filter{};
  Result<Filter> filter = read_filter(*sent);
  if (!filter) {
    const Error& error = filter.error();
    return invalid_input(error.message(), "filter: " + error.full_text());
  }
  return filter;
}

std::string offset_text(const calendar::Instant& instant) {
  std::string text = calendar::utc_text(instant);
  // Relies on the UTC text ending in "Z": 07:00:00Z becomes 07:00:00+00:00, the same instant.
  text.pop_back();  // the "Z"
  text += "+00:00";
  return text;
}

}  // namespace vantle::reports
