// The decoded price rows an engine keeps beside its connection.
#pragma once

#include "core/base/model.hpp"
#include "core/store/sqlite.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vantle::pricing {

// The id of a row's history copy in `config`: "price:{model}:{version}".
inline constexpr std::string_view kHistoryPrefix = "price:";

// Decoded price rows of one engine: the table's rows by model and the history copies by id. An
// entry without a price remembers that no row is stored. Emptied by every write of a price and
// by every rollback on the connection, so it never holds what the index does not.
struct PriceCache {
  std::map<std::string, std::optional<Price>, std::less<>> current;
  std::map<std::string, std::optional<Price>, std::less<>> history;

  // A cache that empties itself whenever a transaction on `db` rolls back. It must outlive the
  // connection.
  static std::unique_ptr<PriceCache> watching(sql::Database& db);
  void clear();
};

}  // namespace vantle::pricing
