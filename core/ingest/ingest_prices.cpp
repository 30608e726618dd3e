// Price rows for pricing events on the reading threads.
#include "core/ingest/ingest_batch.hpp"
#include "core/pricing/pricing.hpp"

#include <utility>

namespace vantle::ingest {
namespace {

constexpr std::string_view kListCurrent = "SELECT id FROM prices";

// The row under `id` of `table`, read as the engine reads it for pricing: none when absent, an
// empty row when it does not read.
std::optional<std::optional<Price>> read_row(Engine& engine, Table table, std::string_view id) {
  // The two layers of the result keep apart what one could not: the outer none means no row is
  // stored, an inner none means a row is stored but does not read. A failed `get` counts as the
  // second case.
  Result<std::optional<Json>> document = engine.get(table, id);
  if (document && !document->has_value()) return std::nullopt;
  std::optional<Price> price;
  if (document) {
    Result<Price> decoded = read_price(**document);
    if (decoded) price = std::move(decoded).value();
  }
  return price;
}

}  // namespace

Result<PriceBook> PriceBook::load(Engine& engine) {
  std::vector<std::string> ids;
  {
    // The ids are gathered first, and the listing statement ends with this block, before
    // `read_row` queries the engine again.
    Result<sql::Statement> list = engine.db().prepare(kListCurrent);
    if (!list) return std::move(list).error();
    while (true) {
      Result<bool> row = list->step();
      if (!row) return std::move(row).error();
      if (!*row) break;
      ids.emplace_back(list->text(0));
    }
  }
  PriceBook book;
  for (std::string& id : ids) {
    std::optional<std::optional<Price>> current = read_row(engine, Table::prices, id);
    if (!current) continue;
    if (const std::optional<Price>& price = *current) {
      std::string history = pricing::history_id(id, price->version);
      // A missing copy gets no entry, so `find` later answers null for it; a copy that does not
      // read gets an empty entry, so `find` answers with an error.
      if (std::optional<std::optional<Price>> copy = read_row(engine, Table::config, history)) {
        book.history_.insert_or_assign(std::move(history), std::move(*copy));
      }
    }
    // Comes last because `price` above refers into `current`, and `id` is still needed to build
    // the history key.
    book.current_.insert_or_assign(std::move(id), std::move(*current));
  }
  return book;
}

Result<const Price*> PriceBook::find(const Rows& rows, std::string_view id) {
  const auto found = rows.find(id);
  if (found == rows.end()) return static_cast<const Price*>(nullptr);
  if (!found->second) return Error::message("The stored price row " + std::string(id) +
                                            " does not read");
  return &*found->second;
}

bool PriceBook::price(Event& event) const {
  // `deciding_row` picks the row and calls back for each lookup, telling which map to use. An
  // unreadable row ends here, before `price_event` can change the event.
  Result<const Price*> row =
      pricing::deciding_row(event, [this](bool history, std::string_view id) {
        return find(history ? history_ : current_, id);
      });
  if (!row) return false;
  pricing::price_event(event, *row);
  return true;
}

}  // namespace vantle::ingest
