/*
 * Translates between the page's script and the native side. A posted message becomes a command
 * with an argument object, is checked by origin, window and name, and is answered with a document
 * that settles the page's promise. Events travel the other way, as script text that calls the
 * delivery function installed by the bridge script. The permitted names are fixed lists, so a new
 * command or event has to be added here as well as where it is handled.
 */
#include "shell/bridge.hpp"

#include "core/base/record_json.hpp"
#include "shell/frontend_assets.hpp"

#include <array>
#include <utility>

namespace vantle::shell {
namespace {

// These are the same eight names that `CommandSurface::invoke` routes; the two lists have to
// change together.
constexpr std::array<std::string_view, 8> kOwnCommands{
    "compact",       "desktop_settings", "dispatch",    "monitoring",
    "restore_index", "reveal_path",      "save_export", "select_source"};
constexpr std::array<std::string_view, 4> kGrantedCommands{kDialogOpen, kEventListen,
                                                           kEventUnlisten, kWindowIsFocused};
constexpr std::array<std::string_view, 3> kEvents{"index-updated", "index-error", "navigate"};

template <std::size_t N>
bool holds(const std::array<std::string_view, N>& list, std::string_view item) {
  for (std::string_view entry : list) {
    if (entry == item) return true;
  }
  return false;
}

std::string ascii_json(const Json& value) {
  return value.dump(-1, ' ', true, Json::error_handler_t::replace);
}

}  // namespace

// A second run returns early, since redefining the locked properties would throw. `settle` throws
// for errors and refusals, which rejects the promise. A listener is stored only after the native
// side accepts the listen call, and its remover sends unlisten only the first time, when the entry
// is still in the set. `deliver` walks a copy, so callbacks may add or remove listeners, and one
// that throws does not stop the rest.
const std::string_view kBridgeScript = R"js((() => {
  "use strict";
  if (window.__VANTLE_IPC__ !== undefined) return;
  const handler = window.webkit.messageHandlers.vantle;
  const listeners = new Map();
  const settle = (answer) => {
    if (answer !== null && typeof answer === "object") {
      if ("ok" in answer) return answer.ok;
      if ("error" in answer) throw answer.error;
      if ("refusal" in answer) throw answer.refusal;
    }
    throw "The desktop application answered unreadably.";
  };
  const invoke = (cmd, args) =>
    Promise.resolve()
      .then(() => handler.postMessage(JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args })))
      .then(settle);
  const listen = (event, callback) =>
    invoke("plugin:event|listen", { event }).then(() => {
      const entry = { event: String(event), callback };
      let set = listeners.get(entry.event);
      if (set === undefined) listeners.set(entry.event, (set = new Set()));
      set.add(entry);
      return () => {
        if (set.delete(entry)) invoke("plugin:event|unlisten", { event }).catch(() => {});
      };
    });
  const deliver = (event, payload) => {
    const set = listeners.get(event);
    if (set === undefined) return;
    for (const entry of Array.from(set)) {
      try { entry.callback(payload); } catch (failure) { console.error(failure); }
    }
  };
  const bridge = Object.freeze({ invoke, listen });
  Object.defineProperty(window, "__VANTLE_IPC__", { value: bridge, writable: false, configurable: false });
  Object.defineProperty(window, "__VANTLE_DELIVER__", { value: deliver, writable: false, configurable: false });
})();)js";

Result<BridgeCall> parse_bridge_message(std::string_view text) {
  Result<Json> parsed = record_json::parse(text);
  if (!parsed) return Error::message("Malformed bridge message: " + parsed.error().message());
  const Json& message = *parsed;
  if (!message.is_object()) return Error::message("Malformed bridge message: expected an object");
  const auto command = message.find("cmd");
  if (command == message.end() || !command->is_string()) {
    return Error::message("Malformed bridge message: `cmd` must be a string");
  }
  // Absent `args` leaves the empty object in place, but an explicit null is refused below because
  // it is not an object.
  BridgeCall call{command->get<std::string>(), Json::object()};
  if (const auto arguments = message.find("args"); arguments != message.end()) {
    if (!arguments->is_object()) {
      return Error::message("Malformed bridge message: `args` must be an object");
    }
    call.arguments = *arguments;
  }
  return call;
}

std::string page_origin(std::string_view uri) {
  const std::size_t scheme_end = uri.find("://");
  // An address such as "about:blank" has no "://" and gives an empty origin, as does one with
  // nothing before it.
  if (scheme_end == std::string_view::npos || scheme_end == 0) return {};
  const std::size_t host_start = scheme_end + 3;
  const std::size_t host_end = uri.find_first_of("/?#", host_start);
  const std::string_view authority =
      uri.substr(host_start, host_end == std::string_view::npos ? uri.npos : host_end - host_start);
  // Text before an "@" is user information, not the host, so such an address gets no origin at
  // all.
  if (authority.empty() || authority.find('@') != std::string_view::npos) return {};
  return std::string(uri.substr(0, host_start)) + std::string(authority);
}

std::optional<std::string> refuse_call(std::string_view command, std::string_view label,
                                       std::string_view origin) {
  // The origin is compared byte for byte, so a different port or letter case counts as another
  // page. This comes first, so a foreign page gets the same answer whether or not the command
  // exists.
  if (origin != kAppOrigin) {
    return "Command " + std::string(command) + " is not allowed from this page.";
  }
  if (label != kMainLabel && label != kCompactLabel) {
    return "Command " + std::string(command) + " is not allowed from this window.";
  }
  if (holds(kOwnCommands, command) || holds(kGrantedCommands, command)) return std::nullopt;
  return "Command " + std::string(command) + " is not allowed.";
}

bool known_event(std::string_view event) { return holds(kEvents, event); }

std::string reply_text(const CommandReply& reply) {
  // A refusal takes precedence over an error, and only a reply with neither is a success.
  if (reply.refusal) return ascii_json(Json{{"refusal", *reply.refusal}});
  if (reply.error) return ascii_json(Json{{"error", reply.error->to_json()}});
  // The result is already JSON text and is spliced in unparsed, so it has to be one complete JSON
  // value.
  return "{\"ok\":" + reply.json + "}";
}

std::string event_script(std::string_view event, const std::string& payload) {
  // The payload {"a":1} arrives as an object, while the bare word hello fails to parse and arrives
  // as the text "hello".
  Json value = Json::parse(payload, nullptr, false);
  if (value.is_discarded()) value = payload;
  // The leading test makes the script do nothing in a page where the bridge is not installed.
  return "window.__VANTLE_DELIVER__ && window.__VANTLE_DELIVER__(" +
         ascii_json(Json(std::string(event))) + ", " + ascii_json(value) + ");";
}

Result<OpenOptions> parse_open_options(const Json& arguments) {
  OpenOptions options;
  const auto found = arguments.find("options");
  if (found == arguments.end() || found->is_null()) return options;
  if (!found->is_object())
    return Error::message(argument_error(kDialogOpen, "options", "expected an object"));
  const Json& given = *found;
  // Each key is paired with the field it sets, so both flags share one check. An absent or null
  // flag keeps its default of false.
  for (auto [key, flag] :
       {std::pair{"directory", &options.directory}, std::pair{"multiple", &options.multiple}}) {
    const auto value = given.find(key);
    if (value == given.end() || value->is_null()) continue;
    if (!value->is_boolean())
      return Error::message(argument_error(kDialogOpen, key, "expected a boolean"));
    *flag = value->get<bool>();
  }
  const auto filters = given.find("filters");
  if (filters == given.end() || filters->is_null()) return options;
  if (!filters->is_array())
    return Error::message(argument_error(kDialogOpen, "filters", "expected an array"));
  for (const Json& filter : *filters) {
    // `find` on a value that is not an object returns its end, so both lookups may precede the
    // type check below.
    const auto name = filter.find("name");
    const auto extensions = filter.find("extensions");
    if (!filter.is_object() || name == filter.end() || !name->is_string() ||
        extensions == filter.end() || !extensions->is_array()) {
      // One malformed filter fails the whole call; the filters read before it are not returned.
      return Error::message(argument_error(kDialogOpen, "filters", "expected {name, extensions}"));
    }
    std::vector<std::string> patterns;
    for (const Json& extension : *extensions) {
      if (!extension.is_string())
        return Error::message(argument_error(kDialogOpen, "filters", "expected text extensions"));
      patterns.push_back(extension.get<std::string>());
    }
    options.filters.emplace_back(name->get<std::string>(), std::move(patterns));
  }
  return options;
}

}  // namespace vantle::shell
