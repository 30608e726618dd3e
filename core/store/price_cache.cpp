/*
 * Ties a cache of decoded prices to a database connection, so that a rollback there empties both
 * maps.
 */
#include "core/store/price_cache.hpp"

namespace vantle::pricing {

std::unique_ptr<PriceCache> PriceCache::watching(sql::Database& db) {
  auto cache = std::make_unique<PriceCache>();
  db.on_rollback([watched = cache.get()] { watched->clear(); });
  return cache;
}

void PriceCache::clear() {
  current.clear();
  history.clear();
}

}  // namespace vantle::pricing
