// The result of an answer or a command reply, read back from the JSON text the transports send.
#pragma once

#include "core/base/model.hpp"

#include <string>

namespace vantle::shell::testing {

// The result document; a discarded value when the text is not JSON (a failure has none).
template <class Reply>
Json result_of(const Reply& reply) {
  return Json::parse(reply.json, nullptr, false);
}

}  // namespace vantle::shell::testing
