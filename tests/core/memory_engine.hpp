// An engine on a fresh in-memory index, for tests that need the schema but no files.
#pragma once

#include "core/store/engine.hpp"
#include "core/store/sqlite.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace vantle::testing_support {

inline Engine memory_engine() {
  Result<sql::Database> db = sql::Database::open(":memory:");
  EXPECT_TRUE(db.ok());
  Result<Engine> engine = Engine::init(std::move(db).value(), IndexKind::live);
  EXPECT_TRUE(engine.ok()) << engine.error().full_text();
  return std::move(engine).value();
}

}  // namespace vantle::testing_support
