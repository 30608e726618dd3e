// What the record tests share: the text of a record that failed to read.
#pragma once

#include "core/base/error.hpp"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace vantle::record_test
