/*
 * Reads a catalog JSON document into validated price rows, imports them through the engine, and
 * works out from stored timestamps whether a new automatic refresh is due. It also has its own
 * timestamp parser and second-counting arithmetic, on which both the import check and the due
 * check rest. An import parses everything first, then writes prices, history copies and the
 * refresh record in one transaction. A failed refresh updates only the attempt time and error in
 * that same record, which the due check later reads.
 */
#include "core/pricing_catalog.hpp"

#include "core/engine.hpp"
#include "core/pricing.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace vantle::pricing_catalog {
namespace {

// Serves both as the list of required keys and as the positional order of PriceTier's rates, so
// the order here must match the order in read_rates.
constexpr std::array<std::string_view, 4> kRateKeys = {"input", "output", "cache_read",
                                                       "cache_write"};
constexpr std::uint64_t kLegacyTierThreshold = 200'000;

// The lambdas in the table below capture nothing, so they convert to this plain function pointer
// and the table can be constexpr.
struct Provider {
  std::string_view key;
  bool (*takes)(std::string_view id);
};

constexpr std::array<Provider, 2> kProviders = {{
    {"openai", [](std::string_view id) { return id.starts_with("gpt-") || id.starts_with("o"); }},
    {"anthropic", [](std::string_view id) { return id.starts_with("claude-"); }},
}};

Error refuse(std::string text) { return Error::message(std::move(text)); }

// A rate: a finite JSON number from 0 to 1,000,000 dollars per million tokens.
Result<double> read_rate(const Json& holder, std::string_view key) {
  // The object test and the end() fallback bring a wrong holder and a missing key to one refusal
  // that names the key.
  const auto it = holder.is_object() ? holder.find(key) : holder.end();
  if (it != holder.end() && it->is_number()) {
    const double rate = it->get<double>();
    if (std::isfinite(rate) && rate >= 0.0 && rate <= kMaxRate) return rate;
  }
  return refuse("Catalog " + std::string(key) +
                " must be a nonnegative USD rate per million tokens");
}

// The threshold is passed through unchecked: callers give 0 for base rates, the legacy constant,
// or a value from read_threshold that is at least 1.
Result<PriceTier> read_rates(const Json& holder, std::uint64_t above_tokens) {
  std::array<double, 4> rates{};
  for (std::size_t i = 0; i < kRateKeys.size(); ++i) {
    auto rate = read_rate(holder, kRateKeys[i]);
    if (!rate) return std::move(rate).error();
    rates[i] = *rate;
  }
  return PriceTier{above_tokens, rates[0], rates[1], rates[2], rates[3]};
}

}  // namespace

// The pointer refers into the given value, so it must not outlive or survive changes to it. A key
// holding JSON null still gives a non-null pointer; null means only that the key is absent or the
// value is no object.
const Json* member(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

namespace {

// An integer from 1 up, as the reader holds a number written without fraction or sign.
std::optional<std::uint64_t> read_threshold(const Json* size) {
  if (size == nullptr) return std::nullopt;
  if (size->is_number_unsigned()) {
    const auto value = size->get<std::uint64_t>();
    if (value >= 1) return value;
  } else if (size->is_number_integer()) {
    const auto value = size->get<std::int64_t>();
    if (value >= 1) return static_cast<std::uint64_t>(value);
  }
  return std::nullopt;
}

Result<PriceTier> read_tier(const Json& element) {
  const Json* tier = member(element, "tier");
  const Json* type = tier == nullptr ? nullptr : member(*tier, "type");
  // A "type" that is not a string simply compares unequal and is refused like an unknown kind.
  if (type == nullptr || *type != "context") return refuse("Unsupported catalog price tier");
  const auto above = read_threshold(member(*tier, "size"));
  if (!above) return refuse("Invalid context tier threshold");
  return read_rates(element, *above);
}

Result<std::vector<PriceTier>> read_tiers(const Json& cost) {
  std::vector<PriceTier> tiers;
  // The list form takes precedence over the legacy key. A "tiers" value of null counts as present
  // and is refused as not being an array.
  if (const Json* list = member(cost, "tiers")) {
    if (!list->is_array()) return refuse("Catalog tiers must be an array");
    for (const Json& element : *list) {
      auto tier = read_tier(element);
      if (!tier) return std::move(tier).error();
      tiers.push_back(*tier);
    }
  } else if (const Json* legacy = member(cost, "context_over_200k")) {
    auto tier = read_rates(*legacy, kLegacyTierThreshold);
    if (!tier) return std::move(tier).error();
    tiers.push_back(*tier);
  }
  // Sorting makes the stored order independent of the catalog's; the stable sort keeps entries
  // with equal thresholds in their catalog order.
  std::stable_sort(tiers.begin(), tiers.end(), [](const PriceTier& a, const PriceTier& b) {
    return a.above_tokens < b.above_tokens;
  });
  return tiers;
}

// A model the catalog prices for text: one output modality, "text", and all four rates named.
bool complete_text_model(const Json& model) {
  const Json* modalities = member(model, "modalities");
  const Json* output = modalities == nullptr ? nullptr : member(*modalities, "output");
  // Each test guards the next: the array must exist and hold exactly one element before that
  // element is read. A model that outputs text and audio is therefore left out.
  if (output == nullptr || !output->is_array() || output->size() != 1 || (*output)[0] != "text") {
    return false;
  }
  const Json* cost = member(model, "cost");
  return cost != nullptr && std::all_of(kRateKeys.begin(), kRateKeys.end(),
                                        [&](auto key) { return member(*cost, key) != nullptr; });
}

std::string row_source(std::string_view provider) {
  std::string source(kCatalogName);
  source.append(" catalog · ").append(provider).append(" · ").append(kCatalogAddress);
  return source;
}

std::string row_version(const std::string& id, const Json& cost, const std::string& source) {
  // With the replace handler, invalid UTF-8 in the cost becomes a replacement character instead of
  // making dump throw. The -1 asks for compact text without line breaks.
  const std::string cost_text = cost.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::string version(kCatalogPrefix);
  // The hash covers the entire cost object, so a change to a tier, or to a cost field that no row
  // uses, also gives a new version. Only the first 16 characters of the hash follow the prefix.
  version.append(model::hash(id + ":" + cost_text + ":" + source).substr(0, 16));
  return version;
}

Result<Price> catalog_row(const std::string& id, const Json& cost, std::string_view provider,
                          std::string_view retrieved_at) {
  // Tiers are read before the base rates, so a model with faults in both reports the tier error.
  auto tiers = read_tiers(cost);
  if (!tiers) return std::move(tiers).error();
  auto base = read_rates(cost, 0);
  if (!base) return std::move(base).error();
  Price row;
  row.model = id;
  row.input = base->input;
  row.output = base->output;
  row.cache_read = base->cache_read;
  row.cache_write = base->cache_write;
  row.source = row_source(provider);
  row.version = row_version(id, cost, row.source);
  row.retrieved_at = std::string(retrieved_at);
  row.tiers = std::move(*tiers);
  return row;
}

Status append_provider_rows(const Json& catalog, const Provider& provider,
                            std::string_view retrieved_at, std::vector<Price>& rows) {
  const Json* entry = member(catalog, provider.key);
  const Json* models = entry == nullptr ? nullptr : member(*entry, "models");
  if (models == nullptr || !models->is_object()) {
    return refuse("Catalog is missing " + std::string(provider.key) + " models");
  }
  const std::size_t before = rows.size();
  for (const auto& [id, model] : models->items()) {
    // Models of other families or without full text prices are skipped, but once a model passes
    // both tests, a bad rate or tier in it fails the whole catalog.
    if (!provider.takes(id) || !complete_text_model(model)) continue;
    auto row = catalog_row(id, model.at("cost"), provider.key, retrieved_at);
    if (!row) return std::move(row).error();
    rows.push_back(std::move(*row));
  }
  // Measures this provider's own contribution, as the vector is shared between providers.
  if (rows.size() == before) {
    return refuse("Catalog has no complete " + std::string(provider.key) + " token prices");
  }
  return {};
}

// Reads `digits` decimal digits at `pos`.
std::optional<int> read_digits(std::string_view text, std::size_t pos, std::size_t digits) {
  // This bounds check lets parse_time read all its fields before it has checked the text's length;
  // a short text just gives no value.
  if (pos + digits > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = pos; i < pos + digits; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    // Leading zeros need no special care: "07" goes 0, then 0 * 10 + 7 = 7.
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

bool separator_at(std::string_view text, std::size_t pos, char expected) {
  return pos < text.size() && text[pos] == expected;
}

}  // namespace

Result<std::vector<Price>> catalog_prices(const Json& catalog, std::string_view retrieved_at) {
  std::vector<Price> rows;
  for (const Provider& provider : kProviders) {
    Status status = append_provider_rows(catalog, provider, retrieved_at, rows);
    if (!status) return std::move(status).error();
  }
  return rows;
}

// Reads fixed-position date and time fields, then an optional fraction, then a required zone, and
// returns UTC seconds with the fraction apart. The position moves forward through the tail and
// must end exactly at the end of the text.
Result<Instant> parse_time(std::string_view text) {
  using namespace std::chrono;
  const auto invalid = [] { return Error::message("input contains invalid characters"); };
  // YYYY-MM-DDTHH:MM:SS
  const auto year = read_digits(text, 0, 4);
  const auto month = read_digits(text, 5, 2);
  const auto day = read_digits(text, 8, 2);
  const auto hour = read_digits(text, 11, 2);
  const auto minute = read_digits(text, 14, 2);
  const auto second = read_digits(text, 17, 2);
  // Nineteen characters of date and time plus at least one for the zone. The test must come before
  // the separator checks, because text[10] is read there without a bounds check.
  if (text.size() < 20) return Error::message("premature end of input");
  if (!year || !month || !day || !hour || !minute || !second || !separator_at(text, 4, '-') ||
      !separator_at(text, 7, '-') || (text[10] != 'T' && text[10] != 't' && text[10] != ' ') ||
      !separator_at(text, 13, ':') || !separator_at(text, 16, ':')) {
    return invalid();
  }
  const date::year_month_day ymd{date::year{*year}, date::month{static_cast<unsigned>(*month)},
                                 date::day{static_cast<unsigned>(*day)}};
  // The calendar check refuses dates such as 30 February. Second 60 is let through for leap
  // seconds, and the sum below carries it: 23:59:60 becomes 00:00:00 of the next day.
  if (!ymd.ok() || *hour > 23 || *minute > 59 || *second > 60) {
    return Error::message("input is out of range");
  }
  std::size_t pos = 19;
  nanoseconds fraction{0};
  if (separator_at(text, pos, '.')) {
    ++pos;
    const std::size_t start = pos;
    // The first digit counts tenths of a second in nanoseconds: ".25" adds 2 * 100,000,000 and 5 *
    // 10,000,000, giving 250,000,000. After nine digits the scale is 0, so further digits are
    // consumed but add nothing.
    std::int64_t scale = 100'000'000;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      fraction += nanoseconds{(text[pos] - '0') * scale};
      scale /= 10;
      ++pos;
    }
    // A dot must be followed by at least one digit.
    if (pos == start) return invalid();
  }
  minutes offset{0};
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    // The offset has the form +HH:MM, counted from the sign: hours at 1, colon at 3, minutes at 4,
    // six characters in all.
    const auto offset_hours = read_digits(text, pos + 1, 2);
    const auto offset_minutes = read_digits(text, pos + 4, 2);
    if (!offset_hours || !offset_minutes || !separator_at(text, pos + 3, ':')) return invalid();
    if (*offset_hours > 23 || *offset_minutes > 59) return Error::message("input is out of range");
    offset = hours{*offset_hours} + minutes{*offset_minutes};
    // The sign applies to hours and minutes together, so -05:30 is -330 minutes.
    if (text[pos] == '-') offset = -offset;
    pos += 6;
  } else {
    // A time without a zone is refused, not taken as UTC: text that ends here is too short, and
    // another character here is invalid.
    return pos < text.size() ? invalid() : Error::message("premature end of input");
  }
  if (pos != text.size()) return Error::message("trailing input");
  const date::sys_seconds local =
      date::sys_days{ymd} + hours{*hour} + minutes{*minute} + seconds{*second};
  // Subtracting the offset gives UTC: 12:00 at +02:00 becomes 10:00. Offsets are whole minutes, so
  // the fraction is unaffected.
  return Instant{local - offset, fraction};
}

// Null times read as absent in seconds_since, so an index that has never refreshed is due at once.
Json default_refresh_status() {
  return Json{{"error", nullptr},
              {"last_attempt", nullptr},
              {"last_success", nullptr},
              {"updated_models", 0}};
}

namespace {

// Whole seconds from the stored time to now, when the record holds a readable time.
std::optional<std::chrono::seconds> seconds_since(const Json& status, std::string_view key,
                                                  const Instant& now) {
  const Json* value = member(status, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  auto at = parse_time(value->get_ref<const std::string&>());
  // A parse error is dropped here: an unreadable stored time is treated like a missing one.
  if (!at) return std::nullopt;
  return whole_seconds_between(*at, now);
}

}  // namespace

Instant Instant::from(std::chrono::system_clock::time_point time) {
  // Rounding down, not toward zero, keeps the fraction nonnegative even before 1970, as
  // parse_time's are: -0.25 seconds becomes -1 second plus 750,000,000 nanoseconds.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
  return {date::sys_seconds{seconds},
          std::chrono::duration_cast<std::chrono::nanoseconds>(time - seconds)};
}

// Rounds the difference toward zero. From 10.9 to 12.1 the seconds differ by 2 and the fractions
// by -0.8, so the result is 1; the reverse gives -2 and +0.8, so -1. If the whole seconds are
// equal the result is 0.
std::chrono::seconds whole_seconds_between(const Instant& earlier, const Instant& later) {
  std::chrono::seconds whole = later.seconds - earlier.seconds;
  const std::chrono::nanoseconds part = later.fraction - earlier.fraction;
  if (whole.count() > 0 && part.count() < 0) --whole;
  if (whole.count() < 0 && part.count() > 0) ++whole;
  return whole;
}

// The daily wait after a success is tested first; past it, or with no readable success, the hourly
// wait since the last attempt decides. Both limits are inclusive, so exactly 86,400 and 3,600
// seconds are enough.
bool refresh_due(const Json& status, const Instant& now) {
  if (const auto since_success = seconds_since(status, "last_success", now)) {
    if (*since_success < kRefreshAfterSuccess) return false;
  }
  const auto since_attempt = seconds_since(status, "last_attempt", now);
  return !since_attempt || *since_attempt >= kRetryAfterFailure;
}

}  // namespace vantle::pricing_catalog

namespace vantle {
namespace {

bool is_local_override(const Json& document) {
  const Json* flag = pricing_catalog::member(document, "override");
  return flag != nullptr && *flag == true;
}

// A stored row without a version counts as different, so replacing it adds to the updated count.
bool has_version(const Json& document, const std::string& version) {
  const Json* stored = pricing_catalog::member(document, "version");
  return stored != nullptr && *stored == version;
}

// Writes the catalog rows that replace no local override; counts the rows whose version is new.
Result<std::uint64_t> store_catalog_rows(Engine& engine, const std::vector<Price>& rows) {
  std::uint64_t updated = 0;
  for (const Price& row : rows) {
    Result<std::optional<Json>> existing = engine.get(Table::prices, row.model);
    if (!existing) return std::move(existing).error();
    // Must come before the count and both writes, or an import would replace a price marked as a
    // local override.
    if (existing->has_value() && is_local_override(**existing)) continue;
    // Counts new models and changed versions only; a row with an unchanged version is still
    // written below, which refreshes its retrieval time.
    if (!existing->has_value() || !has_version(**existing, row.version)) ++updated;
    const Json document = to_value(row);
    if (Status stored = engine.put(Table::prices, row.model, document); !stored) {
      return std::move(stored).error();
    }
    const std::string history = pricing::history_id(row.model, row.version);
    Result<std::optional<Json>> copy = engine.get(Table::config, history);
    if (!copy) return std::move(copy).error();
    // History is written once per model and version, so a repeated import leaves the earlier copy
    // alone.
    if (copy->has_value()) continue;
    if (Status stored = engine.put(Table::config, history, document); !stored) {
      return std::move(stored).error();
    }
  }
  return updated;
}

Status import_rows(Engine& engine, const std::vector<Price>& rows, std::string_view retrieved_at,
                   std::uint64_t& updated) {
  Result<std::uint64_t> stored = store_catalog_rows(engine, rows);
  if (!stored) return std::move(stored).error();
  updated = *stored;
  // Clearing the error and setting both times alike marks a success. Being written last inside the
  // caller's transaction, the record is reached only when all rows were stored.
  const Json status = {{"error", nullptr},
                       {"last_attempt", retrieved_at},
                       {"last_success", retrieved_at},
                       {"updated_models", updated}};
  return engine.put(Table::config, pricing_catalog::kRefreshRecord, status);
}

}  // namespace

Result<Json> Engine::import_pricing_catalog(const Json& catalog, std::string_view retrieved_at) {
  if (demo_) return Error::message("Live pricing refresh is unavailable in demo mode");
  if (auto time = pricing_catalog::parse_time(retrieved_at); !time) {
    return std::move(time).error().context("Invalid catalog retrieval time");
  }
  // Reading the catalog before the transaction begins keeps a refused document from touching the
  // database.
  Result<std::vector<Price>> rows = pricing_catalog::catalog_prices(catalog, retrieved_at);
  if (!rows) return std::move(rows).error();

  Result<sql::Transaction> transaction = sql::Transaction::begin(db_);
  if (!transaction) return std::move(transaction).error();
  std::uint64_t updated = 0;
  Status imported = import_rows(*this, *rows, retrieved_at, updated);
  // The import's status is handed to finish instead of being returned directly, so the transaction
  // is ended on the failure path as well.
  if (Status finished = sql::finish(*transaction, std::move(imported)); !finished) {
    return std::move(finished).error();
  }
  return Json{{"ok", true}, {"updated_models", updated}};
}

// The defaults are returned when no record exists, but they are not stored.
Result<Json> Engine::pricing_refresh_status() {
  Result<std::optional<Json>> stored = get(Table::config, pricing_catalog::kRefreshRecord);
  if (!stored) return std::move(stored).error();
  if (!stored->has_value()) return pricing_catalog::default_refresh_status();
  return std::move(**stored);
}

// The demo and setting checks come first, so the refresh record is read only when automatic
// refresh is on.
Result<bool> Engine::pricing_refresh_due(std::chrono::system_clock::time_point now) {
  if (demo_) return false;
  Result<Json> current = settings();
  if (!current) return std::move(current).error();
  const Json* automatic = pricing_catalog::member(*current, "pricing_auto_refresh");
  if (automatic == nullptr || *automatic != true) return false;
  Result<Json> status = pricing_refresh_status();
  if (!status) return std::move(status).error();
  return pricing_catalog::refresh_due(*status, pricing_catalog::Instant::from(now));
}

// Leaves last_success as it was, so a failure neither restarts the daily wait nor hides the last
// good import; the new last_attempt starts the hourly wait.
Status Engine::record_pricing_failure(std::string_view attempted_at, std::string_view error) {
  Result<Json> status = pricing_refresh_status();
  if (!status) return std::move(status).error();
  Json record =
      status->is_object() ? std::move(*status) : pricing_catalog::default_refresh_status();
  record["last_attempt"] = attempted_at;
  record["error"] = error;
  return put(Table::config, pricing_catalog::kRefreshRecord, record);
}

}  // namespace vantle
