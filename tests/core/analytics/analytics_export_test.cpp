/*
 * Pins down two parts of the export: how a JSON value becomes a quoted CSV cell, and which keys
 * redact blanks out for each of its two flags. The redaction tests change a fresh copy of one
 * shared document in place, then check both what was replaced and what had to survive.
 */
#include "core/analytics/analytics.hpp"

#include <gtest/gtest.h>

namespace vantle::analytics {
namespace {

struct CellCase {
  Json value;
  const char* inside;  // what stands between the enclosing quotes
};

TEST(CsvCell, QuotesEveryCellAndGuardsFormulas) {
  // A cell gets a leading apostrophe when its first character after white space is =, +, - or @,
  // so even the number -3 becomes '-3. A leading tab or line break is enough by itself, while
  // "x=1" and plain spaces stay as they are.
  const CellCase cases[] = {
      {nullptr, ""},
      {"", ""},
      {"plain", "plain"},
      {"a\"b", "a\"\"b"},
      {42, "42"},
      {true, "true"},
      {-3, "'-3"},
      {-0.5, "'-0.5"},
      {1.0, "1.0"},
      {0.25, "0.25"},
      {"=SUM(A1)", "'=SUM(A1)"},
      {"   +1", "'   +1"},
      {"@x", "'@x"},
      {"\tabc", "'\tabc"},
      {"\r\nabc", "'\r\nabc"},
      {"\nabc", "'\nabc"},
      {" abc", " abc"},
      {"x=1", "x=1"},
      {"\xc2\xa0-1", "'\xc2\xa0-1"},          // no-break space is white space
      {"\xe3\x80\x80=1", "'\xe3\x80\x80=1"},  // ideographic space
      {"   ", "   "},
      {Json{{"a", "x"}}, "{\"\"a\"\":\"\"x\"\"}"},
      {Json::array({1, "a"}), "[1,\"\"a\"\"]"},
  };
  for (const CellCase& c : cases) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(csv_cell(c.value), "\"" + std::string(c.inside) + "\"");
  }
}

TEST(CsvCell, RecordJoinsCellsWithCommas) {
  const std::vector<Json> cells = {"a", nullptr, 3};
  // A null still takes its place as an empty quoted cell, so later columns do not shift.
  EXPECT_EQ(csv_record(cells), "\"a\",\"\",\"3\"");
}

// "Name" beside "name" shows that keys match by exact case, and the numeric marker path shows that
// the value's type does not matter.
Json export_document() {
  return Json::parse(R"({
    "sessions": [{"name": "Mine", "Name": "Kept", "project": "api", "project_path": "/w/api",
                  "source_path": "/logs/a.jsonl", "tags": ["x"], "notes": "n", "profile": "p",
                  "usage": {"total": 5}}],
    "events": [{"source_path": "/logs/a.jsonl", "model": "m"}],
    "projects": [{"path": "/w/api", "aliases": ["/w/old"], "name": "API", "color": "#fff"}],
    "filter": {"search": "s", "tag": "t", "project": {"path": "/w/api", "name": "inner"}},
    "markers": [{"label": "L", "path": 7}]
  })");
}

TEST(Redact, PathKeysOnly) {
  Json document = export_document();
  redact(document, true, false);
  EXPECT_EQ(document["sessions"][0]["source_path"], "[redacted]");
  EXPECT_EQ(document["sessions"][0]["project_path"], "[redacted]");
  EXPECT_EQ(document["sessions"][0]["project"], "[redacted]");
  EXPECT_EQ(document["sessions"][0]["name"], "Mine");
  EXPECT_EQ(document["sessions"][0]["tags"], Json::array({"x"}));
  EXPECT_EQ(document["events"][0]["source_path"], "[redacted]");
  // A matched array is emptied rather than replaced by the text, so it remains an array for
  // readers.
  EXPECT_EQ(document["projects"][0]["aliases"], Json::array());
  EXPECT_EQ(document["projects"][0]["path"], "[redacted]");
  // A matched object becomes the text; nothing inside it is visited.
  EXPECT_EQ(document["filter"]["project"], "[redacted]");
  EXPECT_EQ(document["markers"][0]["path"], "[redacted]");
  EXPECT_EQ(document["markers"][0]["label"], "L");
}

TEST(Redact, LabelKeysOnly) {
  Json document = export_document();
  redact(document, false, true);
  const Json& session = document["sessions"][0];
  EXPECT_EQ(session["tags"], Json::array());
  // "project" is covered by both flags, since it is redacted in the path test as well.
  for (const char* key : {"name", "notes", "profile", "project"}) {
    EXPECT_EQ(session[key], "[redacted]") << key;
  }
  EXPECT_EQ(session["Name"], "Kept");
  EXPECT_EQ(session["source_path"], "/logs/a.jsonl");
  EXPECT_EQ(document["filter"]["search"], "[redacted]");
  EXPECT_EQ(document["filter"]["tag"], "[redacted]");
  EXPECT_EQ(document["filter"]["project"], "[redacted]");
  EXPECT_EQ(document["markers"][0]["label"], "[redacted]");
  // Paths and aliases must survive when only labels are redacted.
  EXPECT_EQ(document["projects"][0]["path"], "/w/api");
  EXPECT_EQ(document["projects"][0]["aliases"], Json::array({"/w/old"}));
}

TEST(Redact, BothFlagsOffChangeNothing) {
  Json document = export_document();
  redact(document, false, false);
  EXPECT_EQ(document, export_document());

  // Redaction goes by key, so a bare text at the top is untouched even when it spells a key's
  // name.
  Json scalar = "path";
  redact(scalar, true, true);
  EXPECT_EQ(scalar, "path");
}

}  // namespace
}  // namespace vantle::analytics
