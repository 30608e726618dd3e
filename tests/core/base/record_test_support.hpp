// What the record tests share: the text of a record that failed to read.
#pragma once

#include "core/base/error.hpp"
#include "core/base/model.hpp"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>

namespace vantle::record_test {

// One rule of a record's fields: the record with `key` set to the JSON text `value` (or removed
// when null) reads, or fails with `error`.
struct FieldCase {
  const char* key;
  const char* value;  // null removes the key
  const char* error;  // null when the read succeeds
};

// The JSON error of a failed read, or "(read)" when the record read.
template <class T>
std::string error_text(const Result<T>& result) {
  if (result.ok()) return "(read)";
  EXPECT_EQ(result.error().kind(), ErrorKind::json) << result.error().message();
  return result.error().message();
}

// `text`, a JSON object, with `key` set to the JSON text `value`, or removed when it is null.
inline std::string edited(std::string_view text, const std::string& key,
                          const char* value = nullptr) {
  Json document = Json::parse(text);
  if (value == nullptr) {
    document.erase(key);
  } else {
    document[key] = Json::parse(value);
  }
  return document.dump();
}

// Runs the field rules of one record: each case edits the record's JSON `text` and reads it
// with `read`. A case without an error must read, and `on_read` checks what it read; any other
// case fails with its error.
template <class Read, class OnRead>
void check_field_rules(std::string_view text, std::span<const FieldCase> cases, Read read,
                       OnRead on_read) {
  for (const FieldCase& c : cases) {
    const std::string input = edited(text, c.key, c.value);
    SCOPED_TRACE(input);
    const auto result = read(input);
    if (c.error == nullptr) {
      ASSERT_TRUE(result.ok()) << result.error().message();
      on_read(*result);
    } else {
      EXPECT_EQ(error_text(result), c.error);
    }
  }
}

}  // namespace vantle::record_test
