// Events predicted on the reading threads: priced as the engine prices them, and stored only
// when the store's own result is the same.
#include "core/store/engine.hpp"
#include "core/ingest/ingest.hpp"
#include "core/ingest/ingest_batch.hpp"
#include "core/ingest/ingest_store.hpp"
#include "core/pricing/pricing.hpp"
#include "core/pricing/price_book.hpp"
#include "tests/core/temp_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using testing_support::TempFolder;
using testing_support::write_bytes;

Result<Engine> open_index(const std::string& path) { return Engine::isolated(path); }

// Input and output share one rate, so the price of an event depends on its token counts and not on
// how they are split.
Price price(std::string model, double input, std::string version) {
  Price row;
  row.model = std::move(model);
  row.input = input;
  row.output = input;
  row.version = std::move(version);
  row.source = "test";
  row.retrieved_at = "2026-01-01T00:00:00.000Z";
  return row;
}

// The counts add up, 1'000'000 and 20 making 1'000'020. Without a pricing_version the event is
// priced as new; with one, the cases below ask for the price of that version.
Event usage_event(std::string model, std::optional<std::string> pricing_version = std::nullopt) {
  Event e;
  e.id = "e1";
  e.session_id = "s1";
  e.timestamp = "2026-03-01T10:00:00.000Z";
  e.model = std::move(model);
  e.scope = "session-own";
  e.kind = "response-final";
  e.usage.input = 1'000'000;
  e.usage.output = 20;
  e.usage.total = 1'000'020;
  e.source_path = "/logs/a.jsonl";
  e.parser_version = "vantle/1.0";
  e.pricing_version = std::move(pricing_version);
  e.ingested_at = "2026-03-01T00:00:00.000Z";
  return e;
}

// One Claude response line.
std::string response(const std::string& message, const std::string& model, bool final,
                     int output, const std::string& time, const std::string& session = "s1") {
  // The line is put together as text so that it passes through the real parser. Only a final
  // record carries a stop_reason; records with the same message id are readings of one response.
  return R"({"type":"assistant","sessionId":")" + session + R"(","timestamp":")" + time +
         R"(","message":{"id":")" + message + R"(","role":"assistant","model":")" + model +
         R"(",)" + (final ? R"("stop_reason":"end_turn",)" : "") +
         R"("usage":{"input_tokens":10,"output_tokens":)" + std::to_string(output) +
         R"(,"cache_read_input_tokens":0,"cache_creation_input_tokens":0}}})" + "\n";
}

// Starts with one current price, "m-a" in version "va", and an older version of it kept as a
// history entry in the config table. The tests compare what a price book makes of an event with
// what the engine makes of it.
class PredictionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<Engine> opened = open_index(folder_.file("index.sqlite"));
    ASSERT_TRUE(opened.ok()) << opened.error().full_text();
    engine_.emplace(std::move(opened).value());
    ASSERT_TRUE(pricing::store_price(engine(), price("m-a", 1.0, "va")).ok());
    // A history copy of an older version of the same model.
    ASSERT_TRUE(engine().put(Table::config, pricing::history_id("m-a", "v-old"),
                             to_value(price("m-a", 7.0, "v-old")))
                    .ok());
  }

  Engine& engine() { return *engine_; }

  // Call it after the price rows a test needs are in place. If loading fails, the failure is
  // recorded and an empty book is returned.
  ingest::PriceBook book() {
    Result<ingest::PriceBook> loaded = ingest::PriceBook::load(engine());
    EXPECT_TRUE(loaded.ok());
    return loaded.ok() ? std::move(loaded).value() : ingest::PriceBook();
  }

  std::string stored_text(const std::string& id) {
    Result<sql::Statement> select = engine().db().prepare("SELECT data FROM events WHERE id=?1");
    select->bind(1, id);
    EXPECT_TRUE(select->step().value()) << id;
    return std::string(select->text(0));
  }

  TempFolder folder_;
  std::optional<Engine> engine_;
};

TEST_F(PredictionTest, TheBookPricesAsTheEngineDoes) {
  struct Case {
    const char* name;
    Event event;
  };
  // The cases take different ways to a price: a current row, a model name with a date added, no
  // row at all, a named version that is also the current one, and the version that stands for no
  // price.
  const std::vector<Case> cases = {
      {"own row", usage_event("m-a")},
      {"dated name of a built-in model", usage_event("claude-opus-4-6-20260101")},
      {"no row", usage_event("mystery-model")},
      {"history copy of the current version", usage_event("m-a", "va")},
      {"history copy of a built-in model's version",
       usage_event("claude-opus-4-6", std::string(pricing::kClaudeTableVersion))},
      {"unpriced version", usage_event("m-a", std::string(pricing::kUnpriced))},
  };
  const ingest::PriceBook prices = book();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both ways of pricing write into the event they are given, so each gets its own copy of the
    // case.
    Event by_engine = c.event;
    ASSERT_TRUE(pricing::apply_price(engine(), by_engine).ok());
    Event by_book = c.event;
    ASSERT_TRUE(prices.price(by_book));
    // Compared as text because text is what the index stores; a difference in how a number is
    // written would count.
    EXPECT_EQ(to_text(by_book), to_text(by_engine));
  }
}

TEST_F(PredictionTest, TheBookRefusesWhereARowDoesNotRead) {
  // The row is written directly, past store_price, to get a document that is not JSON.
  ASSERT_TRUE(engine().db().exec("INSERT INTO prices(id,data) VALUES('m-bad','{not json')").ok());
  const ingest::PriceBook prices = book();
  for (const char* model : {"m-bad", "claude-opus-4-6"}) {
    SCOPED_TRACE(model);
    Event event = usage_event(model);
    Event engine_copy = event;
    // The engine sets the expected answer, so the test states only that the two agree: the book
    // refuses exactly where the engine fails.
    const bool engine_prices = pricing::apply_price(engine(), engine_copy).ok();
    const Event before = event;
    EXPECT_EQ(prices.price(event), engine_prices);
    if (!engine_prices) {
      // A refused event must come back unchanged, without half a price in it.
      EXPECT_EQ(event, before);
    }
  }
  // A version outside the book is taken as absent, unlike the engine: such a prediction is
  // never stored (see below).
  Event old = usage_event("m-a", "v-old");
  // SetUp did store "v-old" in the history, yet the book answers with the unpriced version.
  ASSERT_TRUE(prices.price(old));
  EXPECT_EQ(old.pricing_version, pricing::kUnpriced);
}

TEST_F(PredictionTest, AStoreTakesAPredictedTextOnlyForAnEqualEvent) {
  Event priced = usage_event("m-a");
  ASSERT_TRUE(pricing::apply_price(engine(), priced).ok());
  struct Case {
    const char* name;
    Event predicted;
    bool taken;
  };
  Event other_count = priced;
  // Changed after pricing, so the prediction differs from the real result in this one count and
  // keeps the old cost.
  other_count.usage.output += 1;
  Event negative_zero = usage_event("mystery-model");
  ASSERT_TRUE(pricing::apply_price(engine(), negative_zero).ok());
  // The copy is taken before the sign is changed, so it remains the correct prediction for the
  // last case.
  Event unpriced = negative_zero;
  // Minus zero equals zero in a floating-point comparison but is written differently as text. A
  // check by == alone would accept this prediction and store the wrong text.
  negative_zero.usage.cost = -0.0;
  const std::vector<std::pair<Event, Case>> cases = {
      {usage_event("m-a"), {"equal", priced, true}},
      {usage_event("m-a"), {"one count differs", other_count, false}},
      {usage_event("mystery-model"), {"a zero cost of the other sign", negative_zero, false}},
      {usage_event("mystery-model"), {"equal, unpriced", unpriced, true}},
  };
  for (const auto& [reading, c] : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a first arrival. All readings share the id "e1", and a row left over from
    // the case before would be merged with the new one.
    ASSERT_TRUE(engine().db().exec("DELETE FROM events").ok());
    ingest::PreparedEvents prepared;
    // The prepared text is deliberately not what the event would be written as. Finding it in the
    // table proves that the prediction was taken; finding the normal text proves that it was
    // turned down.
    prepared.emplace(reading.id, ingest::PreparedEvent{c.predicted, "{\"marked\":true}"});
    // The store is handed a pointer to the predictions, so they are declared before it and outlive
    // it.
    ingest::Store store(engine(), ingest::Store::Writes::deferred, &prepared);
    Event copy = reading;
    ASSERT_TRUE(store.insert_event(copy, "src", "/logs/a.jsonl").ok());
    // Writes are deferred, so the row can be read back only after the flush.
    ASSERT_TRUE(store.flush().ok());
    Event written = reading;
    ASSERT_TRUE(pricing::apply_price(engine(), written).ok());
    EXPECT_EQ(stored_text(reading.id), c.taken ? "{\"marked\":true}" : to_text(written));
  }
}

TEST_F(PredictionTest, PredictionsOfAFreshFileAreWhatIsStored) {
  // Snapshots and the final record of one response, a model changed between them, a model
  // without a price.
  const std::string path = fs::canonical(folder_.path()).string() + "/a.jsonl";
  write_bytes(path, response("m1", "claude-opus-4-6", false, 5, "2026-03-01T10:00:00Z") +
                        response("m1", "claude-opus-4-6", false, 9, "2026-03-01T10:00:01Z") +
                        response("m1", "claude-opus-4-6", true, 12, "2026-03-01T10:00:02Z") +
                        response("m2", "claude-opus-4-6", false, 3, "2026-03-01T10:01:00Z") +
                        response("m2", "claude-sonnet-4-6", true, 4, "2026-03-01T10:01:01Z") +
                        response("m3", "mystery-model", true, 4, "2026-03-01T10:02:00Z"));
  const Json source = {{"id", "src"}, {"provider", "claude"}, {"label", "Claude Code"}};
  // The three steps of a batch run one by one here: planning looks at the database, reading gets
  // only the request and the price book, and storing writes to the engine.
  Result<ingest::BatchRequest> request = ingest::plan_batch(engine().db(), source, path);
  ASSERT_TRUE(request.ok());
  const ingest::PriceBook prices = book();
  Result<ingest::ReadBatch> batch = ingest::read_batch(*request, &prices);
  ASSERT_TRUE(batch.ok()) << batch.error().full_text();
  // Six lines but three responses: m1 has three records, m2 two and m3 one. There is one
  // prediction per response, not one per line.
  ASSERT_EQ(batch->prepared.size(), 3u);
  // A copy is kept, so the comparison does not depend on what storing does with the batch.
  const ingest::PreparedEvents prepared = batch->prepared;
  ASSERT_TRUE(ingest::store_batch(engine(), *request, *batch).ok());
  for (const auto& [id, event] : prepared) {
    SCOPED_TRACE(event.event.model);
    EXPECT_EQ(stored_text(id), event.text);
  }
}

// The rows of every table the indexing writes, in key order, with the times of reading blanked.
std::vector<std::string> index_rows(Engine& engine) {
  static const std::regex kReadTime("\"ingested_at\":\"[^\"]*\"");
  std::vector<std::string> rows;
  // Each query joins its columns into one text per row and sorts by key, so two indexes compare
  // equal whatever order their rows were written in.
  for (const char* query :
       {"SELECT id||'|'||session_id||'|'||timestamp||'|'||model||'|'||scope||'|'||nano||'|'||data "
        "FROM events ORDER BY id",
        "SELECT event_id||'|'||path||'|'||source_id FROM origins ORDER BY 1",
        "SELECT path||'|'||offset||'|'||line||'|'||length||'|'||fingerprint||'|'||state FROM files "
        "ORDER BY path",
        "SELECT id||'|'||data FROM sessions ORDER BY id",
        "SELECT id||'|'||session_id||'|'||data FROM markers ORDER BY id",
        "SELECT id||'|'||data FROM limits ORDER BY id"}) {
    Result<sql::Statement> select = engine.db().prepare(query);
    EXPECT_TRUE(select.ok()) << query;
    if (!select) continue;
    while (select->step().value()) {
      // The time of indexing differs between two runs by nature. It is replaced by a fixed letter,
      // which leaves every other difference visible.
      rows.push_back(std::regex_replace(std::string(select->text(0)), kReadTime, "T"));
    }
  }
  return rows;
}

TEST(PredictedIndexing, ReadingAheadStoresWhatReadingEachFileAtItsTurnStores) {
  TempFolder folder;
  const fs::path logs = fs::canonical(folder.path());
  // Without options, fs::copy makes the target folder and copies the files directly inside it, but
  // not those of deeper folders.
  for (const char* provider : {"claude", "codex"}) {
    fs::copy(fs::path(VANTLE_TEST_FIXTURES) / provider, logs / provider);
  }
  // A resumed copy of the session (its events are stored already when it is read), responses
  // whose model changes or has no price, and a subagent's copy of one.
  const std::string resumed =
      testing_support::read_bytes((logs / "claude/3f2a-session.jsonl").string());
  // The names set the reading order. 3f2b sorts after the 3f2a session it repeats, 3f2c comes
  // next, and the agent file follows them because digits sort before letters.
  write_bytes((logs / "claude/3f2b-resumed.jsonl").string(),
              resumed + response("msg_1", "claude-opus-4-6", true, 99, "2026-03-01T09:00:00Z") +
                  response("m5", "claude-opus-4-6", false, 1, "2026-03-01T09:01:00Z", "s2") +
                  response("m5", "claude-opus-4-6-20260101", true, 2, "2026-03-01T09:01:01Z",
                           "s2") +
                  response("m6", "mystery-model", true, 2, "2026-03-01T09:02:00Z", "s2"));
  write_bytes((logs / "claude/agent-a7.jsonl").string(),
              response("m5", "claude-opus-4-6", true, 3, "2026-03-01T09:01:05Z", "s2"));
  // A later file's reading of a stored response under another model: unlike a first reading,
  // it is marked as corrected.
  write_bytes((logs / "claude/3f2c-later.jsonl").string(),
              response("m6", "claude-sonnet-4-6", true, 5, "2026-03-01T09:02:30Z", "s3"));

  std::vector<std::vector<std::string>> indexes;
  // Zero reading threads gives the reference index, three the one to compare. Each run gets its
  // own index file, placed beside the log folders and not in them, so it is never listed as a log.
  for (std::size_t threads : {0, 3}) {
    SCOPED_TRACE(threads);
    Result<Engine> engine =
        open_index(folder.file("index-" + std::to_string(threads) + ".sqlite"));
    ASSERT_TRUE(engine.ok()) << engine.error().full_text();
    for (const char* provider : {"claude", "codex"}) {
      std::vector<std::string> paths;
      for (const auto& entry : fs::directory_iterator(logs / provider)) {
        paths.push_back(entry.path().string());
      }
      // The order of a folder listing is unspecified, while the result depends on which file is
      // read first. Sorting gives both runs the same order.
      std::sort(paths.begin(), paths.end());
      const Json source = {{"id", std::string(provider) + "-src"},
                           {"provider", provider},
                           {"label", provider}};
      ingest::ReadAhead ahead(*engine, source, paths, threads);
      for (std::size_t index = 0; index < paths.size(); ++index) {
        Result<ingest::FileResult> result = ahead.ingest(index);
        ASSERT_TRUE(result.ok()) << paths[index] << ": " << result.error().full_text();
      }
    }
    indexes.push_back(index_rows(*engine));
  }
  // Guards against a comparison of two nearly empty indexes, which would pass without showing
  // anything.
  ASSERT_GT(indexes[0].size(), 20u);
  EXPECT_EQ(indexes[1], indexes[0]);
}

}  // namespace
}  // namespace vantle
