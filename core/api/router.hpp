// The request router: every front-end request reaches an open index through `api::dispatch`.
#pragma once

#include "core/store/engine.hpp"

#include <string>
#include <string_view>

namespace vantle::api {

// Answers one front-end request: `command` with its JSON `arguments`.
Result<Json> dispatch(Engine& engine, std::string_view command, const Json& arguments);

// `dispatch`, with the result written as compact JSON text: the form the transports send.
Result<std::string> dispatch_text(Engine& engine, std::string_view command,
                                  const Json& arguments);

}  // namespace vantle::api
