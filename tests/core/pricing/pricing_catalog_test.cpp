/*
 * Tests the path of a price catalog from its JSON document to the rows of the index.
 * catalog_prices turns the document into Price rows or refuses it as a whole, and the import
 * writes those rows with their history copies and a refresh record. That record feeds the due
 * rule, which decides when the next refresh may run. The cases edit a fresh copy of one small
 * accepted catalog, so each result follows from a single change. The engine tests compare stored
 * documents before and after a call, which makes the order of reads and writes matter.
 */
#include "core/pricing/pricing_catalog.hpp"

#include "core/store/engine.hpp"
#include "core/pricing/pricing.hpp"
#include "core/pricing/price_book.hpp"

#include "tests/core/memory_engine.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace vantle {
namespace {

using testing_support::memory_engine;

using pricing_catalog::catalog_prices;

// Written with a numeric offset instead of a Z; the rows and the refresh record must keep this
// text exactly as given.
constexpr const char* kRetrievedAt = "2026-10-07T08:00:00+00:00";

// A small catalog in the shape the service publishes.
Json accepted_catalog() {
  // Three models should become rows: gpt-5.6-sol, o9-mini and claude-opus-9. The others are there
  // to be left out: the embedding model, models with image or audio output, one without a
  // cache_write rate, an Anthropic id that is not a Claude model, and a third provider. The tiers
  // of gpt-5.6-sol stand out of order and repeat a threshold on purpose, to exercise the sorting.
  return Json::parse(R"({
    "openai": {"id": "openai", "models": {
      "gpt-5.6-sol": {"modalities": {"input": ["text", "image"], "output": ["text"]},
                      "cost": {"input": 4, "output": 20, "cache_read": 0.4, "cache_write": 5,
                               "tiers": [
                                 {"tier": {"type": "context", "size": 400000},
                                  "input": 8, "output": 30, "cache_read": 0.8, "cache_write": 10},
                                 {"tier": {"type": "context", "size": 272000},
                                  "input": 6, "output": 25, "cache_read": 0.6, "cache_write": 7.5},
                                 {"tier": {"type": "context", "size": 272000},
                                  "input": 7, "output": 26, "cache_read": 0.7, "cache_write": 8}]}},
      "o9-mini": {"modalities": {"output": ["text"]},
                  "cost": {"input": 1.1, "output": 4.4, "cache_read": 0.55, "cache_write": 0}},
      "text-embedding-9": {"modalities": {"output": ["text"]},
                           "cost": {"input": 0.1, "output": 0, "cache_read": 0, "cache_write": 0}},
      "gpt-image-9": {"modalities": {"output": ["image"]},
                      "cost": {"input": 5, "output": 40, "cache_read": 1, "cache_write": 0}},
      "gpt-9-voice": {"modalities": {"output": ["text", "audio"]},
                      "cost": {"input": 5, "output": 40, "cache_read": 1, "cache_write": 0}},
      "gpt-9-partial": {"modalities": {"output": ["text"]},
                        "cost": {"input": 5, "output": 40, "cache_read": 1}}
    }},
    "anthropic": {"models": {
      "claude-opus-9": {"modalities": {"output": ["text"]},
                        "cost": {"input": 15, "output": 75, "cache_read": 1.5, "cache_write": 18.75,
                                 "context_over_200k": {"input": 30, "output": 112.5,
                                                       "cache_read": 3, "cache_write": 37.5}}},
      "anthropic-internal": {"modalities": {"output": ["text"]},
                             "cost": {"input": 1, "output": 1, "cache_read": 1, "cache_write": 1}}
    }},
    "mistral": {"models": {}}
  })");
}

TEST(PricingCatalog, AcceptedDocumentBecomesRows) {
  auto rows = catalog_prices(accepted_catalog(), kRetrievedAt);
  ASSERT_TRUE(rows.ok()) << rows.error().full_text();
  // Skipped models raise no error, so the count is what shows that they were left out. It must
  // hold before the rows are indexed below.
  ASSERT_EQ(rows->size(), 3u);
  // The openai rows come first, although anthropic sorts before it by name. Later tests rely on
  // these positions too.
  const Price& sol = (*rows)[0];
  const Price& o9 = (*rows)[1];
  const Price& opus = (*rows)[2];
  EXPECT_EQ(sol.model, "gpt-5.6-sol");
  EXPECT_EQ(o9.model, "o9-mini");
  EXPECT_EQ(opus.model, "claude-opus-9");

  EXPECT_EQ(sol.input, 4);
  EXPECT_EQ(sol.cache_read, 0.4);
  EXPECT_EQ(sol.source, "models.dev catalog · openai · https://models.dev/api.json");
  EXPECT_EQ(opus.source, "models.dev catalog · anthropic · https://models.dev/api.json");
  EXPECT_EQ(sol.retrieved_at, kRetrievedAt);
  // Catalog rows are neither overrides nor inferred, and the import relies on the override flag to
  // tell local prices apart.
  EXPECT_FALSE(sol.override_);
  EXPECT_FALSE(sol.inferred);

  // Sorted by threshold; equal thresholds keep their catalog order.
  ASSERT_EQ(sol.tiers.size(), 3u);
  // The two tiers at 272000 differ in their rates, which is what makes their relative order
  // visible.
  EXPECT_EQ(sol.tiers[0], (PriceTier{272'000, 6, 25, 0.6, 7.5}));
  EXPECT_EQ(sol.tiers[1], (PriceTier{272'000, 7, 26, 0.7, 8}));
  EXPECT_EQ(sol.tiers[2], (PriceTier{400'000, 8, 30, 0.8, 10}));
  ASSERT_EQ(opus.tiers.size(), 1u);
  // The older context_over_200k object becomes an ordinary tier with a threshold of 200000.
  EXPECT_EQ(opus.tiers[0], (PriceTier{200'000, 30, 112.5, 3, 37.5}));
  EXPECT_TRUE(o9.tiers.empty());

  // The version hashes the id, the compact cost object with sorted keys, and the source.
  const std::string cost = R"({"cache_read":0.55,"cache_write":0,"input":1.1,"output":4.4})";
  // Only the first 16 characters of the hash are kept. Numbers stay in their written form, so a
  // cache_write of 0 is hashed as 0 and not as 0.0.
  EXPECT_EQ(o9.version,
            "models-dev-" + model::hash("o9-mini:" + cost + ":" + o9.source).substr(0, 16));
}

TEST(PricingCatalog, VersionsAreStableAndFollowTheCostObject) {
  auto first = catalog_prices(accepted_catalog(), kRetrievedAt);
  // Only the retrieval time differs from the first call; it must not reach the version, or each
  // refresh would look like a price change.
  auto later = catalog_prices(accepted_catalog(), "2026-10-08T08:00:00+00:00");
  Json changed = accepted_catalog();
  // A small rate change, from 18.75 to 18.7, is enough for a new version.
  changed["anthropic"]["models"]["claude-opus-9"]["cost"]["cache_write"] = 18.7;
  // This key sets no price, but the whole cost object is hashed, so the version moves all the
  // same.
  changed["openai"]["models"]["o9-mini"]["cost"]["note"] = "new key in the cost object";
  auto moved = catalog_prices(changed, kRetrievedAt);
  ASSERT_TRUE(first.ok() && later.ok() && moved.ok());
  for (std::size_t i = 0; i < first->size(); ++i) {
    EXPECT_EQ((*first)[i].version, (*later)[i].version);
    // The prefix has 11 characters, so a version is 27 long.
    EXPECT_EQ((*first)[i].version.size(), std::string("models-dev-").size() + 16);
  }
  // The first row was not edited, so changes to other models must leave its version alone.
  EXPECT_EQ((*first)[0].version, (*moved)[0].version);
  EXPECT_NE((*first)[1].version, (*moved)[1].version);
  EXPECT_NE((*first)[2].version, (*moved)[2].version);
}

// One way to spoil the accepted catalog. The change edits a copy in place, and the message must
// match the full error text.
struct Refusal {
  const char* name;
  std::function<void(Json&)> change;
  // A borrowed pointer: text built at run time has to outlive the case that refers to it.
  const char* message;
};

// Returns a reference into the catalog, so an edit through it changes the document itself.
Json& sol_cost(Json& catalog) { return catalog["openai"]["models"]["gpt-5.6-sol"]["cost"]; }
Json& opus_cost(Json& catalog) { return catalog["anthropic"]["models"]["claude-opus-9"]["cost"]; }

TEST(PricingCatalog, RefusalsRejectTheWholeDocument) {
  const char* kRate = "Catalog {} must be a nonnegative USD rate per million tokens";
  // Copies the template and puts the key where the braces stand, so that "cache_write" gives
  // "Catalog cache_write must be ...".
  auto rate_message = [&](const char* key) {
    std::string text = kRate;
    return text.replace(text.find("{}"), 2, key);
  };
  // These three strings are named because the cases hold their c_str() pointers; a temporary would
  // be gone before the loop reads it.
  const std::string cache_write = rate_message("cache_write");
  const std::string input = rate_message("input");
  const std::string output = rate_message("output");
  // A document that is not an object is reported as missing openai models, so that provider is
  // checked first. A model without a rate is merely skipped, as gpt-9-partial shows, but a rate
  // that is null, text, negative or above 1000000 refuses everything. Inside a tier even a missing
  // rate refuses. Thresholds must be positive integers in type as well as value, so 200000.0 fails
  // because it parses as a floating-point number.
  const Refusal cases[] = {
      {"anthropic missing", [](Json& c) { c.erase("anthropic"); },
       "Catalog is missing anthropic models"},
      {"openai models of another type", [](Json& c) { c["openai"]["models"] = Json::array(); },
       "Catalog is missing openai models"},
      {"not an object", [](Json& c) { c = Json::array(); }, "Catalog is missing openai models"},
      {"only non-text openai models",
       [](Json& c) {
         // Both usable openai models lose their text output. Those that remain were never
         // accepted, so the provider ends up without any price.
         for (const char* id : {"gpt-5.6-sol", "o9-mini"}) {
           c["openai"]["models"][id]["modalities"]["output"] = {"image"};
         }
       },
       "Catalog has no complete openai token prices"},
      {"no claude ids", [](Json& c) { c["anthropic"]["models"].erase("claude-opus-9"); },
       "Catalog has no complete anthropic token prices"},
      {"null rate", [](Json& c) { opus_cost(c)["cache_write"] = nullptr; }, cache_write.c_str()},
      {"text rate", [](Json& c) { sol_cost(c)["output"] = "20"; }, output.c_str()},
      {"rate above a million", [](Json& c) { sol_cost(c)["input"] = 1'000'000.5; }, input.c_str()},
      {"negative rate", [](Json& c) { sol_cost(c)["input"] = -0.01; }, input.c_str()},
      {"tier rate", [](Json& c) { sol_cost(c)["tiers"][1]["output"] = -1; }, output.c_str()},
      {"legacy tier rate", [](Json& c) { opus_cost(c)["context_over_200k"].erase("input"); },
       input.c_str()},
      {"tiers not an array", [](Json& c) { sol_cost(c)["tiers"] = Json::object(); },
       "Catalog tiers must be an array"},
      {"batch tier", [](Json& c) { sol_cost(c)["tiers"][0]["tier"]["type"] = "batch"; },
       "Unsupported catalog price tier"},
      {"tier without a type", [](Json& c) { sol_cost(c)["tiers"][0].erase("tier"); },
       "Unsupported catalog price tier"},
      {"fractional threshold", [](Json& c) { sol_cost(c)["tiers"][0]["tier"]["size"] = 200000.5; },
       "Invalid context tier threshold"},
      {"whole threshold written with a fraction",
       [](Json& c) { sol_cost(c)["tiers"][0]["tier"]["size"] = Json::parse("200000.0"); },
       "Invalid context tier threshold"},
      {"zero threshold", [](Json& c) { sol_cost(c)["tiers"][0]["tier"]["size"] = 0; },
       "Invalid context tier threshold"},
      {"negative threshold", [](Json& c) { sol_cost(c)["tiers"][0]["tier"]["size"] = -1; },
       "Invalid context tier threshold"},
      {"text threshold", [](Json& c) { sol_cost(c)["tiers"][0]["tier"]["size"] = "1"; },
       "Invalid context tier threshold"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh catalog, so edits do not pile up.
    Json catalog = accepted_catalog();
    c.change(catalog);
    auto rows = catalog_prices(catalog, kRetrievedAt);
    ASSERT_FALSE(rows.ok());
    EXPECT_EQ(rows.error().full_text(), c.message);
  }
}

TEST(PricingCatalog, AcceptedEdges) {
  Json catalog = accepted_catalog();
  // The upper limit is inclusive: 1000000 is accepted, where 1000000.5 was refused.
  sol_cost(catalog)["input"] = 1'000'000;
  // The largest unsigned 64-bit value. The threshold must come through without passing through a
  // double, which could not hold it exactly.
  sol_cost(catalog)["tiers"][0]["tier"]["size"] = Json::parse("18446744073709551615");
  opus_cost(catalog)["tiers"] = Json::array();  // an empty list wins over context_over_200k
  auto rows = catalog_prices(catalog, kRetrievedAt);
  ASSERT_TRUE(rows.ok()) << rows.error().full_text();
  EXPECT_EQ((*rows)[0].input, 1'000'000);
  // This tier was listed first in the catalog; its threshold now sorts it last.
  EXPECT_EQ((*rows)[0].tiers.back().above_tokens, 18446744073709551615u);
  EXPECT_TRUE((*rows)[2].tiers.empty());

  Json both = accepted_catalog();
  // Gives gpt-5.6-sol both forms of tier at once.
  sol_cost(both)["context_over_200k"] = opus_cost(both)["context_over_200k"];
  auto with_both = catalog_prices(both, kRetrievedAt);
  ASSERT_TRUE(with_both.ok());
  // The tiers array wins again: the count stays at 3 and the older object adds no fourth.
  EXPECT_EQ((*with_both)[0].tiers.size(), 3u);
}

// ---- Times and the due rule ------------------------------------------------------------------

calendar::Instant at(const char* text) {
  // An unreadable text fails the test, but the function still has to return something, hence the
  // default instant.
  auto parsed = calendar::parse_time(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(calendar::Instant{});
}

// A refresh record and whether a refresh is due at the fixed time of the test.
struct DueCase {
  const char* name;
  Json status;
  bool due;
};

TEST(PricingCatalogDue, DailyAfterSuccessHourlyAfterFailure) {
  const auto now = at("2026-10-07T12:00:00Z");
  // Starts from the default record and replaces only the two times, so the remaining keys keep
  // their usual form.
  auto status = [](Json success, Json attempt) {
    Json record = pricing_catalog::default_refresh_status();
    record["last_success"] = std::move(success);
    record["last_attempt"] = std::move(attempt);
    return record;
  };
  // A refresh is due when the last success is absent or at least 24 hours old and the last attempt
  // is absent or at least 60 minutes old. Fractions count: a success at 12:00:00.5 the day before
  // is 23:59:59.5 old, so it is not yet due. A time in the future has a negative age and blocks
  // the refresh. An unreadable time counts as absent, but a recent readable attempt still holds
  // the refresh back.
  const DueCase cases[] = {
      {"nothing recorded", pricing_catalog::default_refresh_status(), true},
      {"no record at all", Json(), true},
      {"success 23h59m ago", status("2026-10-06T12:01:00Z", "2026-10-06T12:01:00Z"), false},
      {"success a second short of a day", status("2026-10-06T12:00:00.5Z", nullptr), false},
      {"success 24h ago", status("2026-10-06T12:00:00Z", "2026-10-06T12:00:00Z"), true},
      {"success 24h ago, failure 30m ago", status("2026-10-06T12:00:00Z", "2026-10-07T11:30:00Z"),
       false},
      {"success 24h ago, failure 60m ago", status("2026-10-06T12:00:00Z", "2026-10-07T11:00:00Z"),
       true},
      {"failure 59m59.5s ago", status(nullptr, "2026-10-07T11:00:00.5Z"), false},
      {"failure in the future", status(nullptr, "2026-10-08T11:00:00Z"), false},
      {"success in the future", status("2030-01-01T00:00:00Z", nullptr), false},
      {"unreadable times", status("yesterday", 5), true},
      {"unreadable success, recent attempt", status("yesterday", "2026-10-07T11:59:00+00:00"),
       false},
  };
  for (const DueCase& c : cases) {
    EXPECT_EQ(pricing_catalog::refresh_due(c.status, now), c.due) << c.name;
  }
}

// ---- Import into the index -------------------------------------------------------------------

std::int64_t history_count(Engine& engine) {
  // Counts the history copies of prices, which live in the config table under ids that start with
  // price: and so sit beside unrelated settings.
  Result<sql::Statement> query =
      engine.db().prepare("SELECT COUNT(*) FROM config WHERE id LIKE 'price:%'");
  EXPECT_TRUE(query.ok());
  // The statement must step onto its row before the column is read. COUNT gives one row even when
  // nothing matches.
  EXPECT_TRUE(query->step().ok());
  return query->int64(0);
}

// Reads one document and returns a null value when the id is absent, so a comparison with Json()
// tests for absence.
Json stored(Engine& engine, Table table, const std::string& id) {
  Result<std::optional<Json>> document = engine.get(table, id);
  EXPECT_TRUE(document.ok());
  return document->value_or(Json());
}

TEST(EngineImportCatalog, WritesRowsHistoryAndRefreshRecord) {
  Engine engine = memory_engine();
  // A new engine already holds history for its built-in prices, so later counts are taken relative
  // to this one.
  const std::int64_t builtin_history = history_count(engine);
  Result<Json> imported = pricing::import_pricing_catalog(engine, accepted_catalog(), kRetrievedAt);
  ASSERT_TRUE(imported.ok()) << imported.error().full_text();
  EXPECT_EQ(*imported, (Json{{"ok", true}, {"updated_models", 3}}));

  auto rows = catalog_prices(accepted_catalog(), kRetrievedAt);
  ASSERT_TRUE(rows.ok());
  // Each row is stored twice: under its model as the current price, and under model and version as
  // history. Both copies must be equal.
  for (const Price& row : *rows) {
    EXPECT_EQ(stored(engine, Table::prices, row.model), to_value(row));
    EXPECT_EQ(stored(engine, Table::config, pricing::history_id(row.model, row.version)),
              to_value(row));
  }
  // One history copy for each of the three new versions; replacing a current price removes none.
  EXPECT_EQ(history_count(engine), builtin_history + 3);
  // The built-in row of gpt-5.6-sol was replaced; its history copy stays.
  EXPECT_NE(stored(engine, Table::config,
                   pricing::history_id("gpt-5.6-sol", "bundled-2026-10-03-openai-v2")),
            Json());
  // Success and attempt carry the same time, and the error is null after a successful import.
  EXPECT_EQ(stored(engine, Table::config, "pricing_refresh"), (Json{{"error", nullptr},
                                                                    {"last_attempt", kRetrievedAt},
                                                                    {"last_success", kRetrievedAt},
                                                                    {"updated_models", 3}}));

  // The same catalog again: same versions, nothing counted, no new history.
  Result<Json> again =
      pricing::import_pricing_catalog(engine, accepted_catalog(), "2026-10-08T08:00:00Z");
  ASSERT_TRUE(again.ok());
  // Only rows whose version changed are counted, and the new retrieval time does not change one.
  EXPECT_EQ(*again, (Json{{"ok", true}, {"updated_models", 0}}));
  EXPECT_EQ(history_count(engine), builtin_history + 3);
  EXPECT_EQ(stored(engine, Table::prices, "o9-mini")["version"], (*rows)[1].version);
  // The row is still rewritten with the later time, although it was not counted as updated.
  EXPECT_EQ(stored(engine, Table::prices, "o9-mini")["retrieved_at"], "2026-10-08T08:00:00Z");
}

TEST(EngineImportCatalog, LocalOverridesAreKept) {
  Engine engine = memory_engine();
  Price local;
  local.model = "o9-mini";
  // Chained assignment gives all four rates the value 2, which differs from each catalog rate of
  // this model, so an overwrite would be noticed.
  local.input = local.output = local.cache_read = local.cache_write = 2;
  local.version = "local-o9";
  local.source = "Local override · USD per million tokens";
  local.retrieved_at = "2026-10-01T00:00:00Z";
  local.override_ = true;
  ASSERT_TRUE(pricing::store_price(engine, local).ok());
  // Taken after the local price is stored, so whatever that call adds to the history is left out
  // of the difference.
  const std::int64_t before = history_count(engine);

  Result<Json> imported = pricing::import_pricing_catalog(engine, accepted_catalog(), kRetrievedAt);
  ASSERT_TRUE(imported.ok());
  // Three rows arrive and one is held back by the override, which leaves two.
  EXPECT_EQ((*imported)["updated_models"], 2);
  EXPECT_EQ(stored(engine, Table::prices, "o9-mini"), to_value(local));
  // The skipped catalog row gets no history copy either.
  EXPECT_EQ(history_count(engine), before + 2);
}

TEST(EngineImportCatalog, RefusalsChangeNothing) {
  Engine engine = memory_engine();
  // Leaves a refresh record with an error and no success, so that a refused import which touched
  // it would show.
  ASSERT_TRUE(pricing::record_pricing_failure(engine, "2026-10-07T07:00:00+00:00", "offline").ok());
  const Json refresh_before = stored(engine, Table::config, "pricing_refresh");
  // The built-in price of a model that the catalog would replace.
  const Json sol_before = stored(engine, Table::prices, "gpt-5.6-sol");

  Json missing = accepted_catalog();
  missing.erase("anthropic");
  Result<Json> refused = pricing::import_pricing_catalog(engine, missing, kRetrievedAt);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().full_text(), "Catalog is missing anthropic models");

  // The catalog is fine here; only the retrieval time is in a form that cannot be read.
  Result<Json> bad_time = pricing::import_pricing_catalog(engine, accepted_catalog(), "07/10/2026");
  ASSERT_FALSE(bad_time.ok());
  EXPECT_EQ(bad_time.error().message(), "Invalid catalog retrieval time");
  // The short message names the problem, while the full text carries more detail and therefore
  // differs.
  EXPECT_NE(bad_time.error().full_text(), "Invalid catalog retrieval time");

  // A stored row that does not read fails the import half-way: the rows written before it roll
  // back with the refresh record.
  ASSERT_TRUE(engine.db().exec("INSERT INTO prices(id,data) VALUES('claude-opus-9','{')").ok());
  // The broken row belongs to the third catalog model, so both openai rows come before it. The
  // import has to read the stored row first, and its lone brace does not parse.
  Result<Json> failed = pricing::import_pricing_catalog(engine, accepted_catalog(), kRetrievedAt);
  ASSERT_FALSE(failed.ok());
  // The error keeps its JSON kind, which tells this failure from the catalog refusals above.
  EXPECT_EQ(failed.error().kind(), ErrorKind::json);

  EXPECT_EQ(stored(engine, Table::prices, "gpt-5.6-sol"), sol_before);
  // No stored price for o9-mini may remain: the failed import would have been the first to write
  // one.
  EXPECT_FALSE(engine.get(Table::prices, "o9-mini")->has_value());
  // Still the record of the earlier failure: neither the refusals nor the rolled-back import leave
  // a trace in it.
  EXPECT_EQ(stored(engine, Table::config, "pricing_refresh"), refresh_before);
}

TEST(EngineImportCatalog, DemoIndexRefuses) {
  Result<Engine> demo = Engine::demo();
  ASSERT_TRUE(demo.ok());
  Result<Json> refused = pricing::import_pricing_catalog(*demo, accepted_catalog(), kRetrievedAt);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().full_text(), "Live pricing refresh is unavailable in demo mode");
  // Asking whether a refresh is due is not an error in demo mode; the answer is simply no, even
  // though refreshing itself is refused.
  Result<bool> due = pricing::pricing_refresh_due(*demo, std::chrono::system_clock::now());
  ASSERT_TRUE(due.ok());
  EXPECT_FALSE(*due);
}

TEST(EngineRefreshRecord, StatusFailureAndDueCheck) {
  Engine engine = memory_engine();
  // Read once and reused, so the checks below do not shift while the test runs.
  const auto now = std::chrono::system_clock::now();
  // An index without a stored record reports the default one, and the next check treats that as
  // due.
  EXPECT_EQ(*pricing::pricing_refresh_status(engine), pricing_catalog::default_refresh_status());
  EXPECT_TRUE(*pricing::pricing_refresh_due(engine, now));

  // Cut down to whole seconds, so the recorded time is never later than now. Its age is under a
  // second at now and at least 24 hours at now plus 24 hours, which puts the two checks on either
  // side of the daily limit.
  const std::string attempted =
      date::format("%FT%TZ", std::chrono::floor<std::chrono::seconds>(now));
  ASSERT_TRUE(pricing::import_pricing_catalog(engine, accepted_catalog(), attempted).ok());
  EXPECT_FALSE(*pricing::pricing_refresh_due(engine, now));
  EXPECT_TRUE(*pricing::pricing_refresh_due(engine, now + std::chrono::hours(24)));

  ASSERT_TRUE(pricing::record_pricing_failure(engine, "2026-10-09T00:00:00+00:00",
                                              "Catalog request returned 503")
                  .ok());
  // A failure replaces the error and the time of the last attempt. The last success and its count
  // stay, since the prices from that import are still in use.
  EXPECT_EQ(*pricing::pricing_refresh_status(engine),
            (Json{{"error", "Catalog request returned 503"},
                  {"last_attempt", "2026-10-09T00:00:00+00:00"},
                  {"last_success", attempted},
                  {"updated_models", 3}}));

  // Automatic refresh switched off: never due.
  ASSERT_TRUE(engine.settings_save(Json{{"settings", {{"pricing_auto_refresh", false}}}}).ok());
  EXPECT_FALSE(*pricing::pricing_refresh_due(engine, now + std::chrono::hours(48)));
}

}  // namespace
}  // namespace vantle
