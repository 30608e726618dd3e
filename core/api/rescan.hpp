// The `rescan` request: an indexing pass, or a rebuild of the index from the logs.
#pragma once

#include "core/store/engine.hpp"

namespace vantle::api {

// One indexing pass, or with `rebuild` true a backup, a reset of every file's read position
// and source status, and a pass. Answers {"backup": path or null, "ok": true}.
Result<Json> rescan(Engine& engine, const Json& arguments);

}  // namespace vantle::api
