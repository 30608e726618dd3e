// A small price catalog in the public catalog's shape: one OpenAI and one Anthropic model.
#pragma once

namespace vantle::testing_support {

inline constexpr const char* kCatalog = R"({
  "openai": {"models": {
    "gpt-9": {"modalities": {"output": ["text"]},
              "cost": {"input": 1, "output": 2, "cache_read": 0.1, "cache_write": 0}}}},
  "anthropic": {"models": {
    "claude-test-9": {"modalities": {"output": ["text"]},
                      "cost": {"input": 3, "output": 15, "cache_read": 0.3, "cache_write": 3.75}}}}
})";

}  // namespace vantle::testing_support
