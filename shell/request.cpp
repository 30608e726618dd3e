/*
 * Turns the text of a request into a Request and tells which requests should wake the monitor.
 * Text passes the nesting check, then the JSON parser, then parse_request, which maps both the
 * object and the array form onto the same three pointers for from_fields. Each stage returns its
 * error at once, so later stages see only input that passed the earlier ones.
 */
#include "shell/request.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

namespace vantle::shell {
namespace {

Error request_refused(std::string_view why) {
  return Error::message(argument_error("dispatch", "request", why));
}

// A null pointer means that the field is absent, which differs from a JSON null: absent `args`
// keeps the empty object, and a null `demo` is refused as not boolean.
Result<Request> from_fields(const Json* command, const Json* args, const Json* demo) {
  Request request;
  if (command == nullptr) return request_refused("missing field `command`");
  if (!command->is_string()) return request_refused("`command` must be a string");
  request.command = command->get<std::string>();
  if (args != nullptr) request.args = *args;
  if (demo != nullptr) {
    if (!demo->is_boolean()) return request_refused("`demo` must be a boolean");
    request.demo = demo->get<bool>();
  }
  return request;
}

// The deepest nesting of arrays and objects in a JSON text, counted without parsing it; strings
// are skipped. Stops counting past `limit`.
std::size_t nesting_depth(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool in_string = false;
  // Leaves the loop at limit + 1, so a result above `limit` says only that the text is too deep.
  // {"a":[1]} gives 2.
  for (std::size_t i = 0; i < text.size() && deepest <= limit; ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Skips the escaped character, so that \" does not end the string.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // The guard below keeps a stray closing bracket from wrapping the unsigned depth; the parser
      // is left to reject such text.
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

Error too_deep() {
  return Error::user(UserError::make(
      "invalid_input", "The request is nested too deeply.",
      "Send a request whose arrays and objects are nested at most 256 levels deep.",
      "dispatch: the request nests arrays and objects deeper than " +
          std::to_string(kMaxRequestDepth) + " levels"));
}

using model::member;

}  // namespace

std::string argument_error(std::string_view command, std::string_view argument,
                           std::string_view why) {
  return "invalid argument `" + std::string(argument) + "` of command `" + std::string(command) +
         "`: " + std::string(why);
}

Result<Json> parse_request_json(std::string_view text) {
  if (nesting_depth(text, kMaxRequestDepth) > kMaxRequestDepth) return too_deep();
  try {
    return Json::parse(text);
  } catch (const Json::exception& error) {
    return Error::json(std::string("The request is not valid JSON: ") + error.what());
  }
}

Result<Request> read_request(std::string_view text) {
  Result<Json> value = parse_request_json(text);
  if (!value) return std::move(value).error();
  return parse_request(*value);
}

Result<Request> parse_request(const Json& value) {
  if (value.is_object()) {
    return from_fields(member(value, "command"), member(value, "args"), member(value, "demo"));
  }
  if (value.is_array()) {
    if (value.empty() || value.size() > 3) {
      return request_refused("an array request holds one to three elements");
    }
    // Gives a pointer into `value`, or null past the end, so ["snapshot"] reads like an object
    // holding only `command`.
    const auto element = [&value](std::size_t index) {
      return index < value.size() ? &value[index] : nullptr;
    };
    return from_fields(element(0), element(1), element(2));
  }
  return request_refused("expected an object or an array");
}

// Commands outside the list count as changing the index, so a new read-only command wakes the
// monitor until it is listed here.
bool wakes_monitor(const Request& request) {
  static constexpr std::array<std::string_view, 4> kReadOnly = {"snapshot", "session", "compare",
                                                                "export"};
  if (request.demo) return false;
  for (std::string_view command : kReadOnly) {
    if (request.command == command) return false;
  }
  return true;
}

}  // namespace vantle::shell
