# Precompiled headers. Nearly every source of the project includes nlohmann-json through the
# engine's model and error headers, and parsing it dominates a translation unit's front end; each
# target precompiles it once with the standard headers the sources use most.
set(VANTLE_COMMON_HEADERS
  <nlohmann/json.hpp>
  <algorithm> <array> <chrono> <cstdint> <functional> <map> <memory> <optional> <set>
  <string> <string_view> <utility> <vector>)

function(vantle_precompile target)
  if(VANTLE_PRECOMPILED_HEADERS)
    target_precompile_headers(${target} PRIVATE ${VANTLE_COMMON_HEADERS} ${ARGN})
  endif()
endfunction()

# Tests also share GoogleTest's headers.
function(vantle_precompile_test target)
  vantle_precompile(${target} <gtest/gtest.h> ${ARGN})
endfunction()
