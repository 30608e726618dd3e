// What the record tests share: the text of a record that failed to read.
#pragma once

#include "core/error.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vantle::record_test {

// The JSON error of a failed read, or "(read)" when the record read.
template <class T>
std::string error_text(const Result<T>& result) {
  if (result.ok()) return "(read)";
  EXPECT_EQ(result.error().kind(), ErrorKind::json) << result.error().message();
  return result.error().message();
}

}  // namespace vantle::record_test
