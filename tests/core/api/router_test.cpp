/*
 * Sends command names and JSON arguments through api::dispatch and checks both the answer and what
 * is left in the index. The RouterTest fixture opens an index in its own temporary folder before
 * each test; its helpers dispatch a command, expect success or failure, and read records and row
 * counts straight from the engine, so stored state is checked apart from the reply. RepriceTest
 * adds events and prices on top of that fixture, while the tests that need a filled index open the
 * demo engine themselves. Several failure tests plant rows first and look again afterwards,
 * because a refused request must leave them as they were.
 */
#include "core/api/router.hpp"
#include "core/store/engine.hpp"
#include "core/ingest/sources.hpp"
#include "core/ingest/engine_sources.hpp"
#include "core/ingest/ingest.hpp"
#include "core/pricing/price_book.hpp"

#include "tests/core/ingest/ingest_test_support.hpp"
#include "tests/core/temp_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using testing_support::TempFolder;

// Starts with a blank because the tests put the name of the refused rate in front, as in "input" +
// kRateMessage.
constexpr const char* kRateMessage =
    " must be a finite nonnegative price per million tokens, at most 1,000,000 USD";

// The whole answer of commands with nothing more to report. Rescan and source_save also carry a
// "backup" key, so their answers are compared with a literal of their own.
Json ok_answer() { return Json{{"ok", true}}; }

// An index without default sources in its own folder, with a "logs" folder beside it.
class RouterTest : public ::testing::Test {
 protected:
  // Each test gets a new folder and a new index. A fatal failure here keeps the test body from
  // running, which is what lets engine() dereference the optional without a check.
  void SetUp() override {
    fs::create_directory(folder_.path() / "logs");
    Result<Engine> opened = Engine::isolated(index_path());
    ASSERT_TRUE(opened.ok()) << opened.error().full_text();
    engine_.emplace(std::move(opened).value());
  }

  Engine& engine() { return *engine_; }
  std::string index_path() const { return folder_.file("vantle.sqlite"); }
  std::string logs() const { return folder_.file("logs"); }

  Result<Json> dispatch(std::string_view command, const Json& arguments) {
    return api::dispatch(engine(), command, arguments);
  }

  // Expects success and hands back the answer. On failure it returns a null Json instead of
  // dereferencing the failed result, so a comparison in the caller fails too. The error text is
  // read only when the expectation fails, since gtest evaluates the streamed part only then.
  Json ok(std::string_view command, const Json& arguments) {
    Result<Json> answer = dispatch(command, arguments);
    EXPECT_TRUE(answer.ok()) << command << ": " << answer.error().full_text();
    return answer.ok() ? *answer : Json();
  }

  // The counterpart of ok(): expects a refusal and returns its full text. An unexpected success
  // gives an empty string, which matches none of the expected messages.
  std::string failure(std::string_view command, const Json& arguments) {
    Result<Json> answer = dispatch(command, arguments);
    EXPECT_FALSE(answer.ok()) << command;
    return answer.ok() ? std::string() : answer.error().full_text();
  }

  // Stores a source without checking its path, so a test can register a folder that does not
  // exist. The rebuild tests depend on this for their missing folders.
  void add_source(const std::string& id, const std::string& path, bool enabled) {
    const Json source{{"id", id}, {"provider", "claude"}, {"path", path}, {"enabled", enabled}};
    Status saved = sources::save_source(engine(), source, sources::PathCheck::skipped);
    ASSERT_TRUE(saved.ok()) << saved.error().full_text();
  }

  // Plants a read position by hand: ten bytes and two lines into a file of length 10. The file
  // itself need not exist, so a test can tell whether a command keeps or deletes the row without
  // any log being read.
  void add_file_row(const std::string& source_id, const std::string& path) {
    Result<sql::Statement> insert = engine().db().prepare(
        "INSERT INTO files(path,source_id,offset,line,length,fingerprint,state) "
        "VALUES(?1,?2,10,2,10,'f','{}')");
    ASSERT_TRUE(insert.ok());
    insert->bind(1, path).bind(2, source_id);
    ASSERT_TRUE(insert->run().ok());
  }

  // Gives the first column of the first row, so the query has to return at least one row. A COUNT
  // does so even over an empty table; the lookup in RepriceTest::nano needs an event that exists.
  std::int64_t count(const std::string& query) {
    Result<sql::Statement> statement = engine().db().prepare(query);
    EXPECT_TRUE(statement.ok());
    Result<bool> row = statement->step();
    EXPECT_TRUE(row.ok() && *row);
    return statement->int64(0);
  }

  // A record that is not there comes back as a null Json, so is_null() on the result is the test
  // for absence. A read that fails also gives null, but is reported by the expectation first.
  Json stored(Table table, const std::string& id) {
    Result<std::optional<Json>> record = engine().get(table, id);
    EXPECT_TRUE(record.ok());
    return record.ok() && record->has_value() ? **record : Json();
  }

  // Copies of the index made beside it.
  std::vector<std::string> copies() const {
    std::vector<std::string> names;
    // Directory order is unspecified, so callers take copies()[0] only after asserting that there
    // is exactly one copy.
    for (const auto& entry : fs::directory_iterator(folder_.path())) {
      const std::string name = entry.path().filename().string();
      if (name.find(".before-") != std::string::npos) names.push_back(name);
    }
    return names;
  }

  // Members are destroyed in reverse order of declaration, so the engine goes before the folder
  // that holds its index file. Keep this order.
  TempFolder folder_;
  std::optional<Engine> engine_;
};

// Names are compared as they stand: a capital letter, a trailing blank, an underscore form or an
// empty name is refused, and the message repeats the name unchanged, trailing blank included.
TEST_F(RouterTest, CommandsMatchExactly) {
  for (const char* command : {"Snapshot", "snapshot ", "index_retry", "pricing_refresh", ""}) {
    EXPECT_EQ(failure(command, Json::object()), std::string("Unsupported command: ") + command);
  }
}

// Blank text, a missing key, a number in place of text and null arguments all end in the same
// "Missing ..." message. The last case also leaves out cache_write, which is refused by itself in
// PricingSaveChecksEachRate, so getting "Missing model" shows that the model is checked before
// that rate.
TEST_F(RouterTest, RequiredTextArguments) {
  struct Case {
    const char* command;
    Json arguments;
    const char* message;
  };
  const Case cases[] = {
      {"session", Json{{"id", "  "}}, "Missing id"},
      {"session", Json::object(), "Missing id"},
      {"source_remove", Json{{"id", 7}}, "Missing id"},
      {"source_remove", Json(nullptr), "Missing id"},
      {"pricing_save", Json{{"model", "\t"}, {"input", 1}}, "Missing model"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure(c.command, c.arguments), c.message) << c.command << " " << c.arguments;
  }
}

// A present filter must be readable: null, a bare string, a negative offset and a numeric period
// are each refused, by both commands. The id is supplied so that "session" cannot stop at "Missing
// id" before it reaches the filter.
TEST_F(RouterTest, FilterThatDoesNotReadIsTheUsersInputError) {
  const Json filters[] = {Json(nullptr), Json("recent"), Json{{"offset", -1}},
                          Json{{"period", 30}}};
  for (const Json& filter : filters) {
    for (const char* command : {"snapshot", "session"}) {
      Result<Json> answer = dispatch(command, Json{{"id", "s1"}, {"filter", filter}});
      ASSERT_FALSE(answer.ok()) << command << " " << filter;
      const UserError error = UserError::from_error(command, answer.error());
      EXPECT_EQ(error.category, "invalid_input");
      // The expected texts come from read_filter itself, so rewording its errors does not break
      // this test. What is fixed here is that the message passes through unchanged and that the
      // diagnostics put "filter: " before the full text.
      const Error reader = read_filter(filter).error();
      EXPECT_EQ(error.message, reader.message());
      EXPECT_EQ(error.diagnostics, "filter: " + reader.full_text());
    }
  }
}

// Runs the reading commands against the demo index and looks for signs that the arguments took
// effect: a filter lowers the session count, the id finds its session, and two ids give two
// compared items.
TEST(RouterReports, ReadingRequestsPassTheirArgumentsThrough) {
  Result<Engine> demo = Engine::demo();
  ASSERT_TRUE(demo.ok());
  Result<Json> everything = api::dispatch(*demo, "snapshot", Json::object());
  ASSERT_TRUE(everything.ok()) << everything.error().full_text();
  EXPECT_EQ((*everything)["total_sessions"], Json(130));
  Result<Json> claude =
      api::dispatch(*demo, "snapshot", Json{{"filter", {{"provider", "claude"}}}});
  ASSERT_TRUE(claude.ok());
  // Fewer than the 130 sessions of the unfiltered snapshot, so the provider filter was applied and
  // not dropped.
  EXPECT_LT((*claude)["total_sessions"], Json(130));

  Result<Json> detail = api::dispatch(*demo, "session", Json{{"id", "claude:demo-00-0"}});
  ASSERT_TRUE(detail.ok()) << detail.error().full_text();
  // A session the filter leaves out: the answer is the detail's own error.
  Result<Json> excluded = api::dispatch(*demo,
      "session", Json{{"id", "claude:demo-00-0"}, {"filter", {{"provider", "codex"}}}});
  // The same id was found just above without a filter, so the refusal can only come from the added
  // provider "codex".
  ASSERT_FALSE(excluded.ok());
  EXPECT_EQ(UserError::from_error("session", excluded.error()).message,
            "Session is unavailable under the current filters");

  // The inner list holds two plain strings, so the JSON library builds an array from it. The
  // filters above use one more pair of braces around key and value, which makes an object.
  Result<Json> compared =
      api::dispatch(*demo, "compare", Json{{"ids", {"claude:demo-00-0", "codex:demo-00-1"}}});
  ASSERT_TRUE(compared.ok()) << compared.error().full_text();
  EXPECT_EQ((*compared)["items"].size(), 2u);
  Result<Json> exported = api::dispatch(*demo, "export", Json{{"format", "csv"}});
  ASSERT_TRUE(exported.ok()) << exported.error().full_text();
  EXPECT_TRUE(exported->contains("content"));
}

// Each saving command is followed by a direct read of the table it should have written: projects
// keyed by path, budgets by id, and config under the fixed id "settings". Annotating a session
// that is not in the index is refused.
TEST_F(RouterTest, MetadataAndSettingsRequestsReachTheirOwners) {
  EXPECT_EQ(failure("annotate", Json{{"id", "nowhere"}, {"pinned", true}}),
            "Session is no longer indexed");
  EXPECT_EQ(ok("project_save", Json{{"path", "/work/app"}, {"name", "App"}}), ok_answer());
  EXPECT_EQ(stored(Table::projects, "/work/app")["name"], Json("App"));
  EXPECT_EQ(ok("budget_save", Json{{"id", "b"},
                                   {"name", "B"},
                                   {"amount", 5},
                                   {"unit", "usd"},
                                   {"period", "day"},
                                   {"threshold", 50}}),
            ok_answer());
  EXPECT_FALSE(stored(Table::budgets, "b").is_null());
  EXPECT_EQ(ok("budget_remove", Json{{"id", "b"}}), ok_answer());
  EXPECT_TRUE(stored(Table::budgets, "b").is_null());
  EXPECT_EQ(ok("settings_save", Json{{"settings", {{"theme", "light"}}}}), ok_answer());
  EXPECT_EQ(stored(Table::config, "settings")["theme"], Json("light"));
}

// The log line is written before the save, so the pass that runs inside the request has one event
// to find. A first save answers a null backup; saving the same id with another path answers the
// path of a copy.
TEST_F(RouterTest, SourceSaveStoresRunsAPassAndAnswersItsBackup) {
  ingest_test::append_bytes(logs() + "/a.jsonl", ingest_test::claude_line(1));
  const Json source{{"id", "mine"}, {"provider", "claude"}, {"path", logs()}};
  EXPECT_EQ(ok("source_save", source), (Json{{"backup", nullptr}, {"ok", true}}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM events"), 1);  // the pass ran inside the request
  // The record no longer says "pending" once the request returns, so a caller does not have to
  // wait for a later pass.
  EXPECT_NE(stored(Table::sources, "mine")["status"], Json("pending"));

  fs::create_directory(folder_.path() / "moved");
  Json moved = source;
  moved["path"] = folder_.file("moved");
  const Json answer = ok("source_save", moved);
  ASSERT_TRUE(answer["backup"].is_string());
  // The answer holds a full path, usable as it is, and the copy is already on disk when the
  // request returns.
  EXPECT_TRUE(fs::exists(answer["backup"].get<std::string>()));
  EXPECT_EQ(answer["ok"], Json(true));
}

// Removal deletes the source record and its config entry "bookmark:gone", but the planted files
// row stays, so the count is still 1. Removing an id that was never saved also answers ok, so the
// command can be repeated.
TEST_F(RouterTest, SourceRemoveForgetsTheRecordAndItsBookmarkOnly) {
  add_source("gone", logs(), true);
  add_file_row("gone", logs() + "/a.jsonl");
  ASSERT_TRUE(engine().put(Table::config, "bookmark:gone", Json("grant")).ok());
  EXPECT_EQ(ok("source_remove", Json{{"id", "gone"}}), ok_answer());
  EXPECT_TRUE(stored(Table::sources, "gone").is_null());
  EXPECT_TRUE(stored(Table::config, "bookmark:gone").is_null());
  EXPECT_EQ(count("SELECT COUNT(*) FROM files WHERE source_id='gone'"), 1);
  EXPECT_EQ(ok("source_remove", Json{{"id", "never-saved"}}), ok_answer());
}

// The text "true", the number 1, false, a missing key and null arguments each run a plain rescan.
// Both signs of a rebuild have to be absent: the answer's backup is null, and after all five
// requests no copy lies beside the index.
TEST_F(RouterTest, OnlyTheJsonValueTrueAsksForARebuild) {
  add_source("s", logs(), true);
  add_file_row("s", logs() + "/a.jsonl");
  const Json arguments[] = {Json::object(), Json{{"rebuild", "true"}}, Json{{"rebuild", 1}},
                            Json{{"rebuild", false}}, Json(nullptr)};
  for (const Json& given : arguments) {
    EXPECT_EQ(ok("rescan", given), (Json{{"backup", nullptr}, {"ok", true}})) << given;
  }
  EXPECT_TRUE(copies().empty());
}

// Both sources point at folders that do not exist, but only the enabled one blocks the rebuild:
// the diagnostics name "missing" and not "also-missing". The copy is made before the refusal and
// is kept, while the files row and the stored diagnostics survive.
TEST_F(RouterTest, RebuildRefusesAnEnabledSourceThatCannotBeRead) {
  const std::string missing = folder_.file("missing");
  add_source("off", folder_.file("also-missing"), false);
  add_source("lost", missing, true);
  add_file_row("lost", missing + "/a.jsonl");
  ASSERT_TRUE(engine().put(Table::config, "diagnostics:lost", Json::array({"kept"})).ok());

  Result<Json> answer = dispatch("rescan", Json{{"rebuild", true}});
  ASSERT_FALSE(answer.ok());
  const UserError error = UserError::from_error("rescan", answer.error());
  EXPECT_EQ(error.category, "access_unavailable");
  EXPECT_EQ(error.message, "A source cannot be read; rebuild was not started.");
  EXPECT_EQ(error.next_steps,
            "Reconnect or reselect the source in Sources and retry. Existing history and local "
            "metadata are retained.");
  // Fatal on purpose: the next line indexes copies()[0], which needs an element to be there.
  ASSERT_EQ(copies().size(), 1u);
  EXPECT_EQ(error.diagnostics, "Source: " + missing + "\nBackup: " + folder_.file(copies()[0]));
  EXPECT_EQ(count("SELECT COUNT(*) FROM files"), 1);
  EXPECT_FALSE(stored(Table::config, "diagnostics:lost").is_null());
}

// One source is enabled with an empty folder, the other disabled with a missing one. The rebuild
// has to drop the read positions of both, clear the stored diagnostics and reset the source
// records, and the missing folder of the disabled source must not stop it.
TEST_F(RouterTest, RebuildForgetsReadPositionsAndResetsSources) {
  add_source("off", folder_.file("missing"), false);
  add_source("on", logs(), true);
  add_file_row("on", logs() + "/a.jsonl");
  add_file_row("off", folder_.file("missing") + "/b.jsonl");
  // Starts from the stored record so that its other fields stay valid, then sets counters and
  // dates to values a reset has to change: 9 must become 0 and the two dates must become null.
  Json counted = stored(Table::sources, "off");
  for (const char* key : {"files", "recognized", "ignored", "warnings"}) counted[key] = 9;
  counted["last_read"] = "2026-01-01T00:00:00+00:00";
  counted["last_activity"] = "2026-01-01T00:00:00+00:00";
  ASSERT_TRUE(engine().put(Table::sources, "off", counted).ok());
  ASSERT_TRUE(engine().put(Table::config, "diagnostics:on", Json::array({"old"})).ok());
  // Shares the word "diagnostics" but not the colon. It has to survive, so the rebuild must match
  // the prefix "diagnostics:" and nothing shorter.
  ASSERT_TRUE(engine().put(Table::config, "diagnostics_note", Json("unrelated")).ok());

  const Json answer = ok("rescan", Json{{"rebuild", true}});
  ASSERT_EQ(copies().size(), 1u);
  EXPECT_EQ(answer, (Json{{"backup", folder_.file(copies()[0])}, {"ok", true}}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM files"), 0);  // the empty folder gives no new rows
  EXPECT_TRUE(stored(Table::config, "diagnostics:on").is_null());
  EXPECT_FALSE(stored(Table::config, "diagnostics_note").is_null());

  // The pass skips a disabled source, so it still shows the reset.
  const Json off = stored(Table::sources, "off");
  for (const char* key : {"files", "recognized", "ignored", "warnings"}) {
    EXPECT_EQ(off[key], Json(0)) << key;
  }
  EXPECT_TRUE(off["last_read"].is_null());
  EXPECT_TRUE(off["last_activity"].is_null());
}

// Damages the demo index in three ways: it deletes one session's events, plants a files row and
// plants a diagnostics record. After the rebuild the 18 events are back, both planted rows are
// gone and the session count is 130.
TEST(RouterDemo, RebuildOfTheDemoIndexRefillsItWithoutCheckingSources) {
  Result<Engine> demo = Engine::demo();
  ASSERT_TRUE(demo.ok()) << demo.error().full_text();
  ASSERT_TRUE(demo->db().exec("DELETE FROM events WHERE session_id='claude:demo-00-0'").ok());
  ASSERT_TRUE(demo->db()
                  .exec("INSERT INTO files(path,source_id,offset,line,length,fingerprint,"
                        "state) VALUES('/demo/claude/x.jsonl','claude',1,1,1,'f','{}')")
                  .ok());
  ASSERT_TRUE(demo->put(Table::config, "diagnostics:claude", Json::array({"x"})).ok());

  Result<Json> answer = api::dispatch(*demo, "rescan", Json{{"rebuild", true}});
  ASSERT_TRUE(answer.ok()) << answer.error().full_text();
  const std::string backup = (*answer)["backup"].get<std::string>();
  // The demo copy has a dash before "before", where RouterTest::copies() looks for ".before-", so
  // that helper would not find it.
  EXPECT_TRUE(fs::path(backup).filename().string().starts_with("vantle-before-rebuild-"));
  EXPECT_TRUE(fs::exists(backup));
  // No TempFolder holds this copy, so the test deletes it itself. A failed assertion above this
  // line leaves the file behind.
  fs::remove(backup);

  auto count = [&](const char* query) {
    Result<sql::Statement> statement = demo->db().prepare(query);
    EXPECT_TRUE(statement.ok() && *statement->step());
    return statement->int64(0);
  };
  EXPECT_EQ(count("SELECT COUNT(*) FROM files"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM config WHERE id LIKE 'diagnostics:%'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM events WHERE session_id='claude:demo-00-0'"), 18);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 130);
}

// --- Re-pricing ---

class RepriceTest : public RouterTest {
 protected:
  // The version is built from the rate, so a test can work out the expected one again:
  // price("m-a", 2.0) has version "v2.000000". The rates other than input keep the defaults of
  // Price.
  static Price price(const std::string& model, double input) {
    Price row;
    row.model = model;
    row.input = input;
    row.version = "v" + std::to_string(input);
    row.source = "test";
    row.retrieved_at = "2026-01-01T00:00:00.000Z";
    return row;
  }

  // One million input tokens make the cost in USD equal to the input rate: at 1.0 per million the
  // event costs 1 USD, stored as 1,000,000,000 in nano. The events differ only in id and model,
  // and the price already stored is applied on insertion.
  void insert(const std::string& id, const std::string& model) {
    Event event;
    event.id = id;
    event.session_id = "s";
    event.timestamp = "2026-03-01T08:00:00.000Z";
    event.model = model;
    event.usage.input = 1'000'000;
    event.usage.total = 1'000'000;
    event.scope = "session-own";
    event.kind = "response-final";
    event.source_path = "/logs/a.jsonl";
    Status stored = ingest::insert_event(engine(), event, "src", "/logs/a.jsonl");
    ASSERT_TRUE(stored.ok()) << stored.error().full_text();
  }

  // Takes a picture of the events as text, with id, data and nano in each row. Ordering by id
  // makes two pictures comparable with ==, whatever order the rows are stored in.
  std::vector<std::string> event_rows() {
    std::vector<std::string> rows;
    Result<sql::Statement> select =
        engine().db().prepare("SELECT id,data,nano FROM events ORDER BY id");
    EXPECT_TRUE(select.ok());
    while (*select->step()) {
      rows.push_back(std::string(select->text(0)) + "|" + std::string(select->text(1)) + "|" +
                     std::to_string(select->int64(2)));
    }
    return rows;
  }

  // Reads the event back from its JSON text and not from the nano column, so a test can check that
  // both were rewritten. The result of read_event is passed on for the caller to check.
  Result<Event> stored_event(const std::string& id) {
    Result<sql::Statement> select = engine().db().prepare("SELECT data FROM events WHERE id=?1");
    EXPECT_TRUE(select.ok());
    select->bind(1, id);
    EXPECT_TRUE(*select->step());
    return read_event(select->text(0));
  }

  // The id is pasted into the SQL text, so it must not contain a quote. The ids used here are "e1"
  // to "e3".
  std::int64_t nano(const std::string& id) {
    return count("SELECT nano FROM events WHERE id='" + id + "'");
  }
};

TEST_F(RepriceTest, EmptyIndexAnswersOk) { EXPECT_EQ(ok("reprice", Json()), ok_answer()); }

// Two prices change after the events are stored: m-a goes from 1 to 2 USD, and m-none, which had
// no price on insertion, gets 3 USD. Re-pricing has to reach every event and update the nano
// column as well as the cost and version inside the JSON text.
TEST_F(RepriceTest, PricesEveryEventWithTheCurrentTable) {
  ASSERT_TRUE(pricing::store_price(engine(), price("m-a", 1.0)).ok());
  insert("e1", "m-a");
  insert("e2", "m-a");
  insert("e3", "m-none");
  ASSERT_EQ(nano("e1"), 1'000'000'000);

  ASSERT_TRUE(pricing::store_price(engine(), price("m-a", 2.0)).ok());
  ASSERT_TRUE(pricing::store_price(engine(), price("m-none", 3.0)).ok());
  EXPECT_EQ(ok("reprice", Json::object()), ok_answer());
  EXPECT_EQ(nano("e1"), 2'000'000'000);
  EXPECT_EQ(nano("e2"), 2'000'000'000);
  EXPECT_EQ(nano("e3"), 3'000'000'000);
  Result<Event> repriced = stored_event("e1");
  ASSERT_TRUE(repriced.ok());
  EXPECT_EQ(repriced->pricing_version, price("m-a", 2.0).version);
  EXPECT_DOUBLE_EQ(repriced->usage.cost, 2.0);
}

// The data of e2 is cut off in the middle, so it cannot be read. The new price would lift e1 to
// 5,000,000,000 nano; equal pictures before and after show that it was not rewritten either. The
// first picture is taken after the damage, so the broken text is part of both.
TEST_F(RepriceTest, OneUnreadableEventChangesNothing) {
  ASSERT_TRUE(pricing::store_price(engine(), price("m-a", 1.0)).ok());
  insert("e1", "m-a");
  insert("e2", "m-a");
  ASSERT_TRUE(engine().db().exec("UPDATE events SET data='{\"id\":' WHERE id='e2'").ok());
  ASSERT_TRUE(pricing::store_price(engine(), price("m-a", 5.0)).ok());
  const std::vector<std::string> before = event_rows();
  EXPECT_FALSE(dispatch("reprice", Json::object()).ok());
  EXPECT_EQ(event_rows(), before);
}

TEST(RepriceDemo, ReadsInPagesAndRollsBackEveryPage) {
  // The demonstration index holds more events than one page.
  Result<Engine> demo = Engine::demo();
  ASSERT_TRUE(demo.ok());
  // Returns the summed cost and the number of events of one model from a single query, so one
  // comparison covers both.
  auto sonnet_nano = [&] {
    Result<sql::Statement> sum =
        demo->db().prepare("SELECT SUM(nano),COUNT(*) FROM events WHERE model='claude-sonnet-4-6'");
    EXPECT_TRUE(sum.ok() && *sum->step());
    return std::pair(sum->int64(0), sum->int64(1));
  };
  const auto before = sonnet_nano();
  // Without events of this model the comparisons below would hold trivially.
  ASSERT_GT(before.second, 0);
  Result<std::optional<Json>> row = demo->get(Table::prices, "claude-sonnet-4-6");
  ASSERT_TRUE(row.ok() && row->has_value());
  Result<Price> doubled = read_price(**row);
  ASSERT_TRUE(doubled.ok());
  // All four rates are doubled, because an event can mix input, output and cache tokens and costs
  // twice as much only if each part does.
  for (double* rate :
       {&doubled->input, &doubled->output, &doubled->cache_read, &doubled->cache_write}) {
    *rate *= 2;
  }
  doubled->version = "doubled";
  ASSERT_TRUE(pricing::store_price(*demo, *doubled).ok());

  // The last row read fails: the pages already written are rolled back.
  ASSERT_TRUE(demo->db()
                  .exec("UPDATE events SET data='[' WHERE rowid=(SELECT MAX(rowid) FROM events)")
                  .ok());
  EXPECT_FALSE(api::dispatch(*demo, "reprice", Json::object()).ok());
  EXPECT_EQ(sonnet_nano(), before);

  // The broken event is removed so that the second run can finish. The sum is taken again because
  // the deleted row may have belonged to this model, which would make the earlier figure too high.
  ASSERT_TRUE(demo->db().exec("DELETE FROM events WHERE data='['").ok());
  const auto kept = sonnet_nano();
  Result<Json> answer = api::dispatch(*demo, "reprice", Json::object());
  ASSERT_TRUE(answer.ok()) << answer.error().full_text();
  // Compares integers exactly, so an event that was skipped or rounded differently would show.
  EXPECT_EQ(sonnet_nano().first, 2 * kept.first);
}

// --- Local price overrides ---

Json override_arguments(const Json& changes) {
  // A complete and valid set of arguments, over which the changes are laid key by key. A null
  // change is stored as null and does not remove the key, so the test for an absent rate has to
  // call erase.
  Json arguments{{"model", "gpt-test"},
                 {"input", 1},
                 {"output", 2},
                 {"cache_read", 0.5},
                 {"cache_write", 0.25}};
  for (const auto& [key, value] : changes.items()) arguments[key] = value;
  return arguments;
}

TEST_F(RouterTest, PricingSaveChecksEachRate) {
  struct Case {
    Json changes;
    std::string error;  // empty: saved
  };
  // Both ends of the range are allowed: 0 and 1,000,000 are saved, while -0.01 and 1,000,000.5 are
  // refused. Text, null and true do not count as numbers, even "2". With input and output both
  // wrong, the message names input.
  const Case cases[] = {
      {Json{{"input", 1'000'000}}, ""},
      {Json{{"input", 0}}, ""},
      {Json{{"cache_write", 999'999.5}}, ""},
      {Json{{"input", 1'000'000.5}}, std::string("input") + kRateMessage},
      {Json{{"input", -0.01}}, std::string("input") + kRateMessage},
      {Json{{"output", "2"}}, std::string("output") + kRateMessage},
      {Json{{"cache_read", nullptr}}, std::string("cache_read") + kRateMessage},
      {Json{{"cache_write", true}}, std::string("cache_write") + kRateMessage},
      {Json{{"input", -1}, {"output", -1}}, std::string("input") + kRateMessage},
  };
  for (const Case& c : cases) {
    Result<Json> answer = dispatch("pricing_save", override_arguments(c.changes));
    if (c.error.empty()) {
      EXPECT_TRUE(answer.ok()) << c.changes;
    } else {
      ASSERT_FALSE(answer.ok()) << c.changes;
      EXPECT_EQ(answer.error().full_text(), c.error);
    }
  }
  // An absent rate gets the same message as a null one; it does not default to zero.
  Json missing = override_arguments(Json::object());
  missing.erase("cache_write");
  EXPECT_EQ(failure("pricing_save", missing), std::string("cache_write") + kRateMessage);
}

TEST_F(RouterTest, PricingSaveStoresAnOverrideAndItsHistoryCopy) {
  // This model name differs from the next one only by its leading blank. The two are saved as
  // separate rows, and only the exact name is marked as inferred.
  const Json arguments = override_arguments(Json{{"model", " codex-auto-review"}});
  EXPECT_EQ(ok("pricing_save", arguments), ok_answer());
  // Stored as sent: the model text keeps its leading blank, so the row is not inferred.
  Result<Price> row = read_price(stored(Table::prices, " codex-auto-review"));
  ASSERT_TRUE(row.ok());
  EXPECT_FALSE(row->inferred);

  const Json auto_review = override_arguments(Json{{"model", "codex-auto-review"}});
  EXPECT_EQ(ok("pricing_save", auto_review), ok_answer());
  Result<Price> saved = read_price(stored(Table::prices, "codex-auto-review"));
  ASSERT_TRUE(saved.ok());
  EXPECT_TRUE(saved->inferred);
  EXPECT_TRUE(saved->override_);
  EXPECT_EQ(saved->source, "Local override \u00b7 USD per million tokens");
  EXPECT_DOUBLE_EQ(saved->input, 1.0);
  EXPECT_DOUBLE_EQ(saved->cache_write, 0.25);
  EXPECT_TRUE(saved->tiers.empty());
  // "override-" + the time of the save + "-" + eight digits of the arguments' digest.
  const std::string digest =
      model::hash(auto_review.dump(-1, ' ', false, Json::error_handler_t::replace)).substr(0, 8);
  // The time always takes 24 characters, so the version has 9 + 24 + 1 + 8 = 42. The check comes
  // before the comparison because it does not depend on when the save ran.
  ASSERT_EQ(saved->version.size(), std::string("override-2026-01-01T00:00:00.000Z-").size() + 8);
  EXPECT_EQ(saved->version, "override-" + saved->retrieved_at + "-" + digest);
  // The history copy lives in config under "price:", the model and the version, and equals the
  // current row. Because the version is in the key, a later save with another version does not
  // overwrite it.
  EXPECT_EQ(stored(Table::config, "price:codex-auto-review:" + saved->version), to_value(*saved));
}

// Only the last eight characters, the digest part, are compared. The time inside the version can
// differ between saves, so comparing whole versions would say nothing about the arguments.
TEST_F(RouterTest, PricingSaveVersionFollowsTheArguments) {
  const Json first = override_arguments(Json::object());
  const Json second = override_arguments(Json{{"cache_read", 0.75}});
  ASSERT_TRUE(dispatch("pricing_save", first).ok());
  const std::string version_first = read_price(stored(Table::prices, "gpt-test"))->version;
  ASSERT_TRUE(dispatch("pricing_save", second).ok());
  const std::string version_second = read_price(stored(Table::prices, "gpt-test"))->version;
  EXPECT_NE(version_first.substr(version_first.size() - 8),
            version_second.substr(version_second.size() - 8));
  // Same arguments, same digest: within one millisecond the versions are equal.
  ASSERT_TRUE(dispatch("pricing_save", first).ok());
  const std::string version_again = read_price(stored(Table::prices, "gpt-test"))->version;
  EXPECT_EQ(version_first.substr(version_first.size() - 8),
            version_again.substr(version_again.size() - 8));
}

// The trigger refuses only config rows whose id starts with "price:", so nothing stops the write
// to the prices table itself. Finding the old row with input 1, not 9, shows that both writes
// succeed or fail together.
TEST_F(RouterTest, PricingSaveWritesBothRecordsOrNeither) {
  ASSERT_TRUE(dispatch("pricing_save", override_arguments(Json::object())).ok());
  const Json before = stored(Table::prices, "gpt-test");
  // A history copy that cannot be written makes the whole save fail.
  ASSERT_TRUE(engine()
                  .db()
                  .exec("CREATE TRIGGER refuse_history BEFORE INSERT ON config "
                        "WHEN NEW.id LIKE 'price:%' BEGIN SELECT RAISE(ABORT,'refused'); END")
                  .ok());
  EXPECT_FALSE(dispatch("pricing_save", override_arguments(Json{{"input", 9}})).ok());
  EXPECT_EQ(stored(Table::prices, "gpt-test"), before);
}

}  // namespace
}  // namespace vantle
