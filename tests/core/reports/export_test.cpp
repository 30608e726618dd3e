/*
 * Checks the export of sessions and events as a JSON document or a CSV table. The fixture stores
 * prices, a project, two sessions and their events; run() calls build_export with a size limit,
 * answer() unwraps the result, and document() and csv() set the format and parse the content. The
 * tests compare both formats for content, choice of sessions, redaction, errors and the size
 * limit. Rows and totals are checked against the fixture's own figures, so its events and prices
 * have to change together with the expectations.
 */
#include <gtest/gtest.h>

#include "core/reports/reports.hpp"
#include "core/pricing/price_book.hpp"
#include "tests/core/views/view_fixtures.hpp"

namespace vantle {
namespace {

using testing_support::Index;
using testing_support::make_event;
using testing_support::make_session;
using testing_support::ids_of;

using Texts = std::vector<std::string>;

// Splits at each CRLF and returns the lines without it. In "a\r\nb\r\n" the ends are found at 1
// and 4, so start goes from 0 to 3 to 6, the size of the text; a last line without its CRLF would
// leave start short of the size and fail the check. A CRLF inside a quoted cell would split that
// row too.
Texts lines_of(const std::string& csv) {
  Texts lines;
  std::size_t start = 0;
  for (std::size_t end; (end = csv.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(csv.substr(start, end - start));
  }
  EXPECT_EQ(start, csv.size()) << "the table ends with a line end";
  return lines;
}

// Used both to store a price and to build the expected history cell, so equal arguments have to
// give equal rows; the retrieval time is fixed for that reason.
Price price(const std::string& model, const std::string& version, double input) {
  Price row;
  row.model = model;
  row.input = input;
  row.output = input * 2;
  row.version = version;
  row.source = "test";
  row.retrieved_at = "2026-03-01T00:00:00+00:00";
  return row;
}

// The 21 columns in the order in which CsvCells spells out the row values. The header is expected
// without quotes, unlike the cells below it.
constexpr const char* kHeader =
    "session_id,timestamp_utc,model,input_tokens_uncached,output_tokens_including_reasoning,"
    "cache_read_tokens,cache_write_tokens,reasoning_tokens_subset,total_tokens,known_cost_usd,"
    "unpriced_tokens,scope,pricing_version,source_path,timezone,coverage,filters_json,"
    "pricing_history_json,unknown_categories_json,inferred_price_tokens,reporting_range_json";

// Session "s" with three own events (one model whose name starts a formula, two priced from
// two versions of model "m"), a rollup and an opening balance; session "t" of another project.
class ExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    index_.setting("timezone", "UTC");
    index_.source("a", "Claude Code", "/logs/a");
    // Both the prices and their history records are cleared before the three prices are stored;
    // rows left over would change the counts of 2 and 4 in TheJsonDocument.
    index_.run("DELETE FROM prices");
    index_.run("DELETE FROM config WHERE id LIKE 'price:%'");
    for (const Price& row : {price("m", "v1", 1.0), price("n", "v1", 3.0), price("m", "v2", 2.0)}) {
      ASSERT_TRUE(pricing::store_price(index_.engine(), row).ok());
    }
    // Its model and version are present but null. The history still includes the record, since
    // having the keys is enough.
    index_.put(Table::config, "odd", Json{{"model", nullptr}, {"version", nullptr}});
    index_.put(Table::projects, "/work/api",
               Json{{"path", "/work/api"}, {"name", "API"}, {"aliases", {"/old/api"}}});

    index_.session(make_session("s", "/work/api", "2026-03-15T10:05:00.000Z"));
    index_.session(make_session("t", "/work/web", "2026-03-15T11:00:00.000Z"));
    // A spreadsheet would read a cell that begins with an equals sign as a formula; CsvCells
    // expects an apostrophe in front of it.
    index_.event(make_event("e1", "s", "2026-03-15T10:00:00.000Z", 5, "session-own", "=cmd"));
    Event second = make_event("e2", "s", "2026-03-15T10:01:00.000Z", 10, "session-own", "m");
    second.pricing_version = "v1";
    // The cost is given in billionths of a dollar: 2,500,000,000 comes out as 2.5.
    index_.event(second, "a", 2'500'000'000);
    Event third = make_event("e3", "s", "2026-03-15T10:02:00.000Z", 20, "session-own", "m");
    third.pricing_version = "v2";
    index_.event(third);
    index_.event(make_event("rollup", "s", "2026-03-15T10:03:00.000Z", 500, "parent-rollup", "m"));
    index_.event(make_event("carry", "s", "2026-03-15T09:00:00.000Z", 7000, "carry-in", "m"));
    index_.event(make_event("t1", "t", "2026-03-15T11:00:00.000Z", 100, "session-own", "x"));
  }

  Result<Json> run(Json arguments, std::size_t limit = reports::kExportLimitBytes) {
    return reports::build_export(index_.engine(), arguments, limit);
  }

  Json answer(Json arguments) {
    Result<Json> built = run(std::move(arguments));
    EXPECT_TRUE(built.ok()) << built.error().full_text();
    return built.ok() ? *built : Json::object();
  }

  // The arguments are taken by value, so setting the format here leaves the caller's object as it
  // was and one object can serve both document() and csv().
  Json document(Json arguments) {
    arguments["format"] = "json";
    return Json::parse(answer(std::move(arguments))["content"].get<std::string>());
  }

  Texts csv(Json arguments) {
    arguments["format"] = "csv";
    return lines_of(answer(std::move(arguments))["content"].get<std::string>());
  }

  Index index_;
};

TEST_F(ExportTest, TheJsonDocument) {
  // The entry point that takes no limit; the other tests go through build_export, where the limit
  // is a parameter.
  Result<Json> built = reports::export_report(index_.engine(), {{"format", "json"}});
  ASSERT_TRUE(built.ok()) << built.error().full_text();
  const std::string content = (*built)["content"].get<std::string>();
  const Json doc = Json::parse(content);
  // Written exactly as a whole pretty-printed dump.
  EXPECT_EQ(content, doc.dump(2));

  Texts keys;
  for (const auto& item : doc.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (Texts{"coverage", "events", "exported_at", "filters", "pricing",
                         "pricing_history", "projects", "reporting", "schema_version", "sessions",
                         "timezone", "totals", "units"}));
  EXPECT_EQ(doc["schema_version"], 1);
  EXPECT_EQ(ids_of(doc["events"]), (Texts{"e1", "e2", "e3", "t1"}));
  // 5 + 10 + 20 + 100 over both sessions, without the rollup of 500 and the opening balance of
  // 7000.
  EXPECT_EQ(doc["totals"]["total"], 135);
  EXPECT_EQ(doc["totals"]["cost"], 2.5);
  EXPECT_EQ(ids_of(doc["sessions"]).size(), 2u);
  ASSERT_EQ(doc["projects"].size(), 2u);
  // One price for each of the models m and n, although m was stored in two versions.
  EXPECT_EQ(doc["pricing"].size(), 2u);
  // The whole history, and every configuration record with a model and a version.
  EXPECT_EQ(doc["pricing_history"].size(), 4u);
  EXPECT_EQ(doc["filters"], to_value(Filter{}));
  EXPECT_EQ(doc["reporting"]["period"], "all");
  EXPECT_FALSE(doc["reporting"].contains("observed_from"));
  EXPECT_EQ(doc["timezone"], "UTC");
  EXPECT_EQ(doc["units"],
            (Json{{"cost", "USD API-equivalent estimate"}, {"tokens", "integer tokens"}}));
  EXPECT_EQ(doc["coverage"],
            "Local observed records; carry-in and parent rollups excluded from totals; not "
            "complete account usage.");
  const std::string exported_at = doc["exported_at"].get<std::string>();
  // Date, T, time with milliseconds and Z take 24 characters, as in 2026-03-15T10:00:00.000Z. The
  // first ten are the date used in the file name.
  ASSERT_EQ(exported_at.size(), 24u);
  EXPECT_EQ((*built)["filename"], "vantle-" + exported_at.substr(0, 10) + ".json");
  EXPECT_EQ((*built)["mime"], "application/json");

  // An export of nothing is written the same way.
  const std::string nothing =
      answer({{"format", "json"}, {"session_ids", Json::array()}})["content"];
  EXPECT_EQ(nothing, Json::parse(nothing).dump(2));
}

TEST_F(ExportTest, CsvCells) {
  const Json built = answer({{"format", "csv"}, {"session_ids", {"s"}}});
  EXPECT_EQ(built["mime"], "text/csv");
  // "vantle-" and the ten characters of the date come to 17.
  EXPECT_EQ(built["filename"].get<std::string>().substr(17), ".csv");
  const Texts lines = lines_of(built["content"].get<std::string>());
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], kHeader);

  // The last cell holds the reporting range, read at the time of the export.
  std::vector<std::string> rows;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    // Finds the comma and the opening quote of the last cell. The cell's text starts 2 further on,
    // and the length drops 3 characters: comma, opening quote and closing quote. For x,"{}" the
    // comma is at 1 and the size is 6, so 6 - 1 - 3 = 2 characters remain, {}.
    const std::size_t last_cell = lines[i].rfind(R"(,"{""as_of"")");
    ASSERT_NE(last_cell, std::string::npos) << lines[i];
    std::string reporting = lines[i].substr(last_cell + 2, lines[i].size() - last_cell - 3);
    // Turns each doubled quote back into one. The step past the quote just kept matters where
    // pairs touch: an empty JSON text is written as four quotes and has to become two, but without
    // the step the run would shrink to a single quote.
    for (std::size_t at = 0; (at = reporting.find("\"\"", at)) != std::string::npos; ++at) {
      reporting.erase(at, 1);
    }
    const Json range = Json::parse(reporting);
    EXPECT_EQ(range["period"], "all");
    EXPECT_EQ(range.size(), 12u);
    rows.push_back(lines[i].substr(0, last_cell));
  }

  // The cells from the time zone to the filter are the same in each row, as they describe the
  // export and not the event.
  const std::string common =
      R"("UTC","Local observed records; carry-in and parent rollups excluded from totals; not )"
      R"(complete account usage.",)" +
      analytics::csv_cell(to_value(Filter{})) + ",";
  const Json v1 = to_value(price("m", "v1", 1.0));
  const Json v2 = to_value(price("m", "v2", 2.0));
  // The event e1 names no pricing version, so its version cell is blank and its history is an
  // empty list.
  EXPECT_EQ(rows[0], R"("s","2026-03-15T10:00:00.000Z","'=cmd","5","0","0","0","0","5","0.0",)"
                     R"("0","session-own","","/logs/a/s.jsonl",)" +
                         common + R"("[]","[]","0")");
  // Each row carries the history of its own model and version only.
  EXPECT_EQ(rows[1], R"("s","2026-03-15T10:01:00.000Z","m","10","0","0","0","0","10","2.5",)"
                     R"("0","session-own","v1","/logs/a/s.jsonl",)" +
                         common + analytics::csv_cell(Json::array({v1})) + R"(,"[]","0")");
  // The third event was priced from v2, so its row has that record and not v1, although both
  // belong to model m.
  EXPECT_NE(lines[3].find(analytics::csv_cell(Json::array({v2}))), std::string::npos);
  EXPECT_EQ(lines[3].find(analytics::csv_cell(Json::array({v1}))), std::string::npos);
}

TEST_F(ExportTest, ExportedSessionsAndEvents) {
  struct Case {
    Json session_ids;  // null: absent
    Texts sessions;
    Texts events;
  };
  // Without session_ids, or with a value that is not a list, both sessions are exported. An empty
  // list is a choice of nothing, and so is a list without a single text. Unknown ids are passed
  // over.
  const std::vector<Case> cases = {
      {nullptr, {"s", "t"}, {"e1", "e2", "e3", "t1"}},
      {"abc", {"s", "t"}, {"e1", "e2", "e3", "t1"}},
      {Json::array(), {}, {}},
      {{5}, {}, {}},
      {{"t", "nobody"}, {"t"}, {"t1"}},
  };
  for (const Case& c : cases) {
    Json arguments = Json::object();
    if (!c.session_ids.is_null()) arguments["session_ids"] = c.session_ids;
    const Json doc = document(arguments);
    Texts sessions = ids_of(doc["sessions"]);
    // Sorted because the order of the sessions is not part of this check; the events are compared
    // in the order they come.
    std::sort(sessions.begin(), sessions.end());
    EXPECT_EQ(sessions, c.sessions) << c.session_ids.dump();
    EXPECT_EQ(ids_of(doc["events"]), c.events) << c.session_ids.dump();
    // One line for each event and one for the header, which is there even when no event is
    // exported.
    EXPECT_EQ(csv(arguments).size(), c.events.size() + 1) << c.session_ids.dump();
    if (c.events.empty()) {
      EXPECT_EQ(doc["totals"], to_value(Usage{}));
    }
  }
  // A session the filter leaves out is not exported even when named.
  Filter other_model;
  other_model.model = "m";
  // The event of t has model x, so the filter for m removes the session before its id can select
  // it.
  const Json doc = document({{"filter", to_value(other_model)}, {"session_ids", {"t"}}});
  EXPECT_EQ(doc["sessions"], Json::array());
  EXPECT_EQ(doc["projects"], Json::array());
}

TEST_F(ExportTest, Redaction) {
  // Both fields are filled, so that the filters written into the export hold something to redact.
  Filter filter;
  filter.search = "api";
  filter.project = "/work/api";
  struct Case {
    Json paths;
    Json labels;
    bool redacts_paths;
    bool redacts_labels;
  };
  // The two flags work independently, and each takes effect for a true boolean alone: the text
  // "true" and the number 1 redact nothing.
  const std::vector<Case> cases = {
      {false, false, false, false}, {true, false, true, false}, {false, true, false, true},
      {true, true, true, true},     {"true", 1, false, false},
  };
  for (const Case& c : cases) {
    const Json arguments{{"filter", to_value(filter)},
                         {"session_ids", {"s"}},
                         {"redact_paths", c.paths},
                         {"redact_labels", c.labels}};
    const std::string name = c.paths.dump() + "/" + c.labels.dump();
    const Json doc = document(arguments);
    const Json& session = doc["sessions"][0];
    const Json& project = doc["projects"][0];
    // Comparing the outcome with the flag checks both directions: the value has to be hidden when
    // asked for and has to stay readable otherwise.
    EXPECT_EQ(doc["events"][0]["source_path"] == "[redacted]", c.redacts_paths) << name;
    EXPECT_EQ(project["aliases"] == Json::array(), c.redacts_paths) << name;
    EXPECT_EQ(project["path"] == "[redacted]", c.redacts_paths) << name;
    EXPECT_EQ(session["project_path"] == "[redacted]", c.redacts_paths) << name;
    EXPECT_EQ(session["name"] == "[redacted]", c.redacts_labels) << name;
    EXPECT_EQ(project["name"] == "[redacted]", c.redacts_labels) << name;
    EXPECT_EQ(doc["filters"]["search"] == "[redacted]", c.redacts_labels) << name;
    // The project in the filter is hidden by either flag, while the search text follows the labels
    // alone.
    EXPECT_EQ(doc["filters"]["project"] == "[redacted]", c.redacts_paths || c.redacts_labels)
        << name;
    // The table shows the same values as the document.
    const Texts lines = csv(arguments);
    ASSERT_EQ(lines.size(), 4u) << name;
    // The source path is the cell right before the time zone, so this pair of cells shows that the
    // path itself was replaced.
    EXPECT_EQ(lines[1].find(R"("[redacted]","UTC")") != std::string::npos, c.redacts_paths) << name;
  }
}

TEST_F(ExportTest, FormatsAndErrors) {
  struct Case {
    Json arguments;
    std::string message;
  };
  // A format that is absent, blank or not a text counts as missing. Other texts have to match
  // exactly: capitals or a leading space are refused just like an unknown format.
  const std::vector<Case> cases = {
      {Json::object(), "Missing format"},
      {{{"format", "  "}}, "Missing format"},
      {{{"format", 5}}, "Missing format"},
      {{{"format", "JSON"}}, "Choose CSV or JSON export"},
      {{{"format", " csv"}}, "Choose CSV or JSON export"},
      {{{"format", "xml"}}, "Choose CSV or JSON export"},
      // The document's own errors come before the format's.
      {{{"format", "xml"}, {"filter", {{"period", "fortnight"}}}}, "Unsupported reporting period"},
  };
  for (const Case& c : cases) {
    Result<Json> built = run(c.arguments);
    ASSERT_FALSE(built.ok()) << c.arguments.dump();
    const UserError error = UserError::from_error("export", built.error());
    EXPECT_EQ(error.category, "invalid_input") << c.arguments.dump();
    EXPECT_EQ(error.message, c.message) << c.arguments.dump();
  }
  for (const Json& filter : {Json(nullptr), Json::array({1})}) {
    Result<Json> built = run({{"format", "json"}, {"filter", filter}});
    ASSERT_FALSE(built.ok()) << filter.dump();
    ASSERT_NE(built.error().user_error(), nullptr);
    EXPECT_EQ(built.error().user_error()->category, "invalid_input");
  }
}

TEST_F(ExportTest, ContentStopsAtTheSizeLimit) {
  for (const char* format : {"json", "csv"}) {
    const Json arguments{{"format", format}};
    // The content includes the time of the export, so two runs can differ in their text and are
    // compared by size. This relies on the size staying the same from run to run.
    const std::size_t size = answer(arguments)["content"].get<std::string>().size();
    Result<Json> fits = run(arguments, size);
    ASSERT_TRUE(fits.ok()) << format << ": " << fits.error().full_text();
    EXPECT_EQ((*fits)["content"].get<std::string>().size(), size) << format;
    // Content of exactly the limit still passes, and one byte less fails the whole export instead
    // of cutting it short. Limits of 10 and 0 are too small even for the CSV header.
    for (std::size_t limit : {size - 1, std::size_t{10}, std::size_t{0}}) {
      Result<Json> over = run(arguments, limit);
      ASSERT_FALSE(over.ok()) << format << " " << limit;
      const UserError error = UserError::from_error("export", over.error());
      // The text names 64 MB whatever limit was passed in.
      EXPECT_EQ(error.message,
                "This export exceeds the 64 MB desktop limit. Select a smaller date range.");
    }
  }
}

}  // namespace
}  // namespace vantle
