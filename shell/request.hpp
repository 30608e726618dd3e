// One engine request of the front-end, as the shell's `dispatch` command receives it.
#pragma once

#include "core/base/error.hpp"
#include "core/base/model.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace vantle::shell {

struct Request {
  std::string command;
  Json args = Json::object();  // an explicit null stays null
  bool demo = false;

  bool operator==(const Request&) const = default;
};

// The refusal of a command's argument: "invalid argument `request` of command `dispatch`: why".
std::string argument_error(std::string_view command, std::string_view argument,
                           std::string_view why);

// The deepest nesting of arrays and objects a request document may have.
inline constexpr std::size_t kMaxRequestDepth = 256;

// Parses the JSON text of a request document. A text nested deeper than kMaxRequestDepth is
// refused before it is parsed, with an `invalid_input` UserError, so nothing ever walks or copies
// it; a text that is not JSON fails with a plain message.
Result<Json> parse_request_json(std::string_view text);

// `parse_request_json`, then `parse_request`: the one reading of a request's text on every road
// into the engine.
Result<Request> read_request(std::string_view text);

// Reads a request from an object {command, args, demo} (other keys ignored) or from an array of
// one to three elements in that order. A `command` that is not text or a `demo` that is not a
// boolean is refused; the error is a plain message that names the argument.
Result<Request> parse_request(const Json& value);

// Whether a successful request may have changed the live index: every live request except the
// read-only "snapshot", "session", "compare" and "export". Demo requests never do.
bool wakes_monitor(const Request& request);

}  // namespace vantle::shell
