// Re-pricing the stored events and local price overrides.
#include "core/pricing/price_book.hpp"

#include "core/pricing/pricing.hpp"
#include "core/store/engine.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vantle::pricing {
namespace {

constexpr std::string_view kOverrideSource = "Local override \u00b7 USD per million tokens";
constexpr double kHighestRate = 1'000'000.0;
// Events re-priced per page: each page is read completely before any of it is written back.
constexpr std::int64_t kRepricePage = 1'000;

// --- Re-pricing ---

struct StoredEvent {
  std::int64_t rowid = 0;
  std::string data;
};

// The next page of events after `after_rowid`, in rowid order.
Result<std::vector<StoredEvent>> event_page(sql::Database& db, std::int64_t after_rowid) {
  Result<sql::CachedStatement> select =
      db.cached("SELECT rowid,data FROM events WHERE rowid>?1 ORDER BY rowid LIMIT ?2");
  if (!select) return std::move(select).error();
  (*select)->bind(1, after_rowid).bind(2, kRepricePage);
  std::vector<StoredEvent> page;
  while (true) {
    Result<bool> row = (*select)->step();
    if (!row) return std::move(row).error();
    if (!*row) return page;
    page.push_back(StoredEvent{(*select)->int64(0), std::string((*select)->text(1))});
  }
}

Status write_priced(sql::Database& db, const Event& event) {
  Result<sql::CachedStatement> update = db.cached("UPDATE events SET data=?1,nano=?2 WHERE id=?3");
  if (!update) return std::move(update).error();
  (*update)->bind(1, to_text(event)).bind(2, event.usage.nano).bind(3, event.id);
  return (*update)->run();
}

// --- Local price overrides ---

// The rate under `key`: a finite number from 0 to 1,000,000 US dollars per million tokens.
Result<double> override_rate(const Json& arguments, std::string_view key) {
  const Json* value = model::member(arguments, key);
  if (value != nullptr && value->is_number()) {
    const double rate = value->get<double>();
    if (std::isfinite(rate) && rate >= 0.0 && rate <= kHighestRate) return rate;
  }
  return Error::message(std::string(key) +
                        " must be a finite nonnegative price per million tokens, at most "
                        "1,000,000 USD");
}

Result<Price> override_price(const Json& arguments) {
  Result<std::string> model = required(arguments, "model");
  if (!model) return std::move(model).error();
  std::array<double, 4> rates{};
  constexpr std::array<std::string_view, 4> kKeys = {"input", "output", "cache_read",
                                                     "cache_write"};
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    Result<double> rate = override_rate(arguments, kKeys[i]);
    if (!rate) return std::move(rate).error();
    rates[i] = *rate;
  }
  const std::string now = model::now();
  Price price;
  price.model = std::move(model).value();
  price.input = rates[0];
  price.output = rates[1];
  price.cache_read = rates[2];
  price.cache_write = rates[3];
  price.version =
      "override-" + now + "-" + model::hash(model::compact_text(arguments)).substr(0, 8);
  price.source = std::string(kOverrideSource);
  price.retrieved_at = now;
  price.override_ = true;
  price.inferred = price.model == pricing::kAutoReviewModel;
  return price;
}

}  // namespace

// Pages of events are read and checked before they are written back; an event that does not
// read rolls the whole transaction back, so a re-price is all or nothing.
Result<Json> reprice(Engine& engine) {
  sql::Database& db = engine.db();
  Result<sql::Transaction> transaction = sql::Transaction::begin(db);
  if (!transaction) return std::move(transaction).error();
  Status priced = [&engine, &db]() -> Status {
    std::int64_t after = 0;
    while (true) {
      Result<std::vector<StoredEvent>> page = event_page(db, after);
      if (!page) return std::move(page).error();
      if (page->empty()) return {};
      for (const StoredEvent& stored : *page) {
        Result<Event> event = read_event(stored.data);
        if (!event) return std::move(event).error();
        event->pricing_version.reset();
        if (Status applied = apply_price(engine, *event); !applied) return applied;
        if (Status written = write_priced(db, *event); !written) return written;
      }
      after = page->back().rowid;
    }
  }();
  if (Status finished = sql::finish(*transaction, std::move(priced)); !finished) {
    return std::move(finished).error();
  }
  return model::ok_answer();
}

// The price row and its history copy are written together or not at all.
Result<Json> pricing_save(Engine& engine, const Json& arguments) {
  Result<Price> price = override_price(arguments);
  if (!price) return std::move(price).error();
  Result<sql::Transaction> transaction = sql::Transaction::begin(engine.db());
  if (!transaction) return std::move(transaction).error();
  if (Status stored = sql::finish(*transaction, store_price(engine, *price)); !stored) {
    return std::move(stored).error();
  }
  return model::ok_answer();
}

}  // namespace vantle::pricing
