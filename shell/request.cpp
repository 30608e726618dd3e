#include "shell/request.hpp"

#include <array>
#include <string_view>

namespace vantle::shell {
namespace {

Error request_refused(std::string_view why) {
  return Error::message(argument_error("dispatch", "request", why));
}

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

using model::member;

}  // namespace

std::string argument_error(std::string_view command, std::string_view argument,
                           std::string_view why) {
  return "invalid argument `" + std::string(argument) + "` of command `" + std::string(command) +
         "`: " + std::string(why);
}

Result<Request> parse_request(const Json& value) {
  if (value.is_object()) {
    return from_fields(member(value, "command"), member(value, "args"), member(value, "demo"));
  }
  if (value.is_array()) {
    if (value.empty() || value.size() > 3) {
      return request_refused("an array request holds one to three elements");
    }
    const auto element = [&value](std::size_t index) {
      return index < value.size() ? &value[index] : nullptr;
    };
    return from_fields(element(0), element(1), element(2));
  }
  return request_refused("expected an object or an array");
}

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
