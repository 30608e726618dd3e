// Price rows for pricing events on the reading threads.
#include "core/ingest_batch.hpp"
#include "core/pricing.hpp"

#include <utility>

namespace vantle::ingest {

Result<PriceBook> PriceBook::load(Engine& engine) {
  std::vector<std::string> ids;
  {
    Result<sql::Statement> list = engine.db().prepare("SELECT id FROM prices");
    if (!list) return std::move(list).error();
    while (true) {
      Result<bool> row = list->step();
      if (!row) return std::move(row).error();
      if (!*row) break;
      ids.emplace_back(list->text(0));
    }
  }
  // Each row is read as the engine reads it for pricing, by its id as text.
  PriceBook book;
  // The list statement has gone out of scope by now, so no cursor on the table stays open during
  // these reads.
  for (std::string& id : ids) {
    Result<std::optional<Json>> document = engine.get(Table::prices, id);
    // A row that is gone since the listing is left out, as if it had never been listed.
    if (document && !document->has_value()) continue;
    std::optional<Price> price;
    if (document) {
      Result<Price> decoded = read_price(**document);
      if (decoded) price = std::move(decoded).value();
    }
    // A row that fails to read or decode is kept with an empty price, so `row_for` can tell it
    // from a missing one.
    book.rows_.insert_or_assign(std::move(id), std::move(price));
  }
  return book;
}

// Three outcomes: no value when the row exists but has no usable price, a null pointer when there
// is no row, else a pointer into this book. The model's own row decides even when unusable; the
// alias is tried only without one.
std::optional<const Price*> PriceBook::row_for(std::string_view model) const {
  if (auto own = rows_.find(model); own != rows_.end()) {
    if (!own->second) return std::nullopt;
    return &*own->second;
  }
  const std::string alias = pricing::pricing_alias(model);
  if (alias == model) return static_cast<const Price*>(nullptr);
  auto aliased = rows_.find(alias);
  if (aliased == rows_.end()) return static_cast<const Price*>(nullptr);
  if (!aliased->second) return std::nullopt;
  return &*aliased->second;
}

}  // namespace vantle::ingest
