// The page's side of the desktop window, without the window: the script that gives the page
// `window.__VANTLE_IPC__`, the reading of the messages it posts, the check of every call against
// the window and the page that made it, the reply document and the script that delivers an event.
#pragma once

#include "core/base/error.hpp"
#include "core/base/model.hpp"
#include "shell/commands.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace vantle::shell {

// The name of the script message handler the bridge posts to.
inline constexpr std::string_view kBridgeHandler = "vantle";
// The labels of the application's windows.
inline constexpr std::string_view kMainLabel = "main";
inline constexpr std::string_view kCompactLabel = "compact";

// The commands of the desktop runtime the page may call, beside the application's own eight.
inline constexpr std::string_view kDialogOpen = "plugin:dialog|open";
inline constexpr std::string_view kEventListen = "plugin:event|listen";
inline constexpr std::string_view kEventUnlisten = "plugin:event|unlisten";
inline constexpr std::string_view kWindowIsFocused = "plugin:window|is_focused";

// Run at document start in the top frame of every application page, before any page script.
extern const std::string_view kBridgeScript;

// One call of the page: `{"cmd": text, "args": object}` (args may be absent).
struct BridgeCall {
  std::string command;
  Json arguments = Json::object();
};

// Reads a posted message; a message that is not such an object, nests too deep or repeats a
// key is refused with a plain text.
Result<BridgeCall> parse_bridge_message(std::string_view text);

// "scheme://host[:port]" of an address; empty when it has no scheme and host.
std::string page_origin(std::string_view uri);

// Whether a page at `origin` in the window `label` may call `command`: only the application's
// own pages, only from its two windows; the application's eight commands and the four granted
// runtime commands, nothing else. Answers the refusal text, or none when allowed.
std::optional<std::string> refuse_call(std::string_view command, std::string_view label,
                                       std::string_view origin);

// The events a page may listen to.
bool known_event(std::string_view event);

// The JSON text of the document the page's promise settles with: {"ok": value},
// {"error": UserError} or {"refusal": text}; the bridge script resolves the first and rejects
// the others.
std::string reply_text(const CommandReply& reply);

// The script that delivers `event` with its JSON `payload` to the page's listeners. Both travel
// as ASCII-only JSON literals; a payload that is not JSON is delivered as a text.
std::string event_script(std::string_view event, const std::string& payload);

// The options of the folder or file picker the page asks for with "plugin:dialog|open".
struct OpenOptions {
  bool directory = false;
  bool multiple = false;
  // (name, extensions) pairs.
  std::vector<std::pair<std::string, std::vector<std::string>>> filters;
};
Result<OpenOptions> parse_open_options(const Json& arguments);

}  // namespace vantle::shell
