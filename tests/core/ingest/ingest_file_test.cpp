/*
 * Drives the ingestion of a single log file against a real index and checks the tables afterwards.
 * Each call reads one batch from the offset stored for the file, so a test writes or changes the
 * file, ingests it, and looks at the returned counts, the stored position and the rows. The cases
 * cover batch limits, unfinished and overlong lines, rewritten files, failed writes and damaged
 * rows. Calls within a test build on each other through the index, so their order matters.
 */
#include "core/store/engine.hpp"
#include "core/ingest/ingest.hpp"
#include "core/parse/log_file.hpp"
#include "core/parse/parser.hpp"
#include "tests/core/ingest/ingest_test_support.hpp"
#include "tests/core/temp_folder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vantle {
namespace {

using testing_support::TempFolder;
using testing_support::write_bytes;
using namespace ingest_test;

class IngestTest : public ::testing::Test {
 protected:
  void SetUp() override { open_index("first"); }

  // A new index and log folder named `name`.
  void open_index(const std::string& name) {
    // The engine is dropped before the next one is opened, so a test that calls this in a loop
    // holds one index at a time. On a failed open it stays empty, and engine() must not be used.
    engine_.reset();
    Result<Engine> opened = Engine::isolated(folder_.file(name + ".sqlite"));
    ASSERT_TRUE(opened.ok()) << opened.error().full_text();
    engine_.emplace(std::move(opened).value());
    // The canonical folder makes the test's path strings equal to the stored ones, which
    // position() and the queries on origins compare as plain text.
    logs_ = std::filesystem::canonical(folder_.path()).string() + "/" + name;
    std::filesystem::create_directories(logs_);
  }

  Engine& engine() { return *engine_; }
  std::string log(const std::string& name) { return logs_ + "/" + name; }

  // A failure is recorded but does not stop the test; the caller then gets an empty result. Tests
  // that expect an error call ingest_file directly.
  ingest::FileResult ingest(const std::string& path, const Json& source = claude_source()) {
    Result<ingest::FileResult> result = ingest::ingest_file(engine(), source, path);
    EXPECT_TRUE(result.ok()) << result.error().full_text();
    return result.ok() ? *result : ingest::FileResult{};
  }

  static Json claude_source() {
    return Json{{"id", "src"}, {"provider", "claude"}, {"label", "Claude Code"}};
  }

  std::int64_t count(const std::string& query) {
    Result<sql::Statement> statement = engine().db().prepare(query);
    EXPECT_TRUE(statement.ok()) << query;
    EXPECT_TRUE(statement->step().value());
    return statement->int64(0);
  }

  // offset and line of the file's row.
  std::pair<std::int64_t, std::int64_t> position(const std::string& path) {
    Result<sql::Statement> statement =
        engine().db().prepare("SELECT offset,line FROM files WHERE path=?1");
    statement->bind(1, path);
    EXPECT_TRUE(statement->step().value()) << path;
    return {statement->int64(0), statement->int64(1)};
  }

  Json diagnostics(const std::string& source_id = "src") {
    // Diagnostics are one JSON array per source, kept in the config table under the source's id.
    // No entry yet reads as an empty array, so callers need not tell the two apart.
    Result<std::optional<Json>> list = engine().get(Table::config, "diagnostics:" + source_id);
    EXPECT_TRUE(list.ok());
    return list.ok() && list->has_value() ? **list : Json::array();
  }

  TempFolder folder_;
  std::optional<Engine> engine_;
  std::string logs_;
};

TEST_F(IngestTest, ReadsAtMostOneThousandLinesPerBatch) {
  const std::string path = log("a.jsonl");
  write_bytes(path, claude_lines(0, 2500));

  // 2500 lines take three calls: 1000, 1000 and 500. The result is pending as long as lines are
  // left, so only the last batch reports false.
  for (auto [recognized, pending] : {std::pair{1000, true}, {1000, true}, {500, false}}) {
    const ingest::FileResult result = ingest(path);
    EXPECT_EQ(result.recognized, static_cast<std::uint64_t>(recognized));
    EXPECT_EQ(result.warnings, 0u);
    EXPECT_EQ(result.pending, pending);
    EXPECT_EQ(result.activity, "2026-03-01T08:00:07.000Z");
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM events"), 2500);
  EXPECT_EQ(count("SELECT COUNT(*) FROM origins"), 2500);
  EXPECT_EQ(position(path).second, 2500);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 1);

  // Nothing new: nothing read, nothing pending, no activity.
  EXPECT_EQ(ingest(path), ingest::FileResult{});
}

TEST_F(IngestTest, AnIncompleteLastLineWaitsForItsNewline) {
  const std::string path = log("a.jsonl");
  std::string partial = claude_line(2);
  partial.pop_back();
  // The file ends 40 bytes into its second line, with no newline.
  write_bytes(path, claude_line(1) + partial.substr(0, 40));
  EXPECT_EQ(ingest(path).recognized, 1u);
  // The position stops right after the first newline. The 40 bytes are not counted, so the next
  // call reads the second line from its beginning.
  EXPECT_EQ(position(path), (std::pair<std::int64_t, std::int64_t>{claude_line(1).size(), 1}));

  append_bytes(path, partial.substr(40) + "\n");
  const ingest::FileResult result = ingest(path);
  EXPECT_EQ(result.recognized, 1u);
  EXPECT_EQ(result.warnings, 0u);  // appending is not a rewrite
  EXPECT_EQ(count("SELECT COUNT(*) FROM events"), 2);
  EXPECT_EQ(position(path).second, 2);
}

TEST_F(IngestTest, MalformedAndOverlongLinesCountWarnings) {
  const std::string path = log("a.jsonl");
  std::string longest = R"({"type":"note","pad":")";
  // The limit includes the newline: one byte is taken off for it and two for the closing quote and
  // brace, which makes this the longest line still accepted.
  longest += std::string(ingest::kMaxLineBytes - 1 - longest.size() - 2, 'p') + "\"}";
  ASSERT_EQ(longest.size() + 1, ingest::kMaxLineBytes);
  // With its newline this line is one byte over the limit.
  const std::string too_long = std::string(ingest::kMaxLineBytes, 'x');
  write_bytes(path, claude_line(1) + "\n" + "{broken\n" + longest + "\n" + too_long + "\n" +
                        claude_line(2));

  const ingest::FileResult result = ingest(path);
  EXPECT_EQ(result.recognized, 2u);
  EXPECT_EQ(result.ignored, 1u);   // the longest line parses as an unknown record
  EXPECT_EQ(result.warnings, 3u);  // the empty line, the broken one, the over-long one
  // All six lines move the position on, whether they were recognized, ignored or warned about.
  // Otherwise a bad line would be read again at each call.
  EXPECT_EQ(position(path).second, 6);
  // Only the empty line and the broken one leave an entry. The overlong line, number 5, is counted
  // as a warning but not listed.
  const Json expected = Json::array({
      {{"category", "malformed_jsonl"}, {"line", 2}, {"message", parser::kMalformedMessage},
       {"path", path}},
      {{"category", "malformed_jsonl"}, {"line", 3}, {"message", parser::kMalformedMessage},
       {"path", path}},
  });
  EXPECT_EQ(diagnostics(), expected);
}

TEST_F(IngestTest, AnOverlongLastLineWithoutNewlineIsTriedAgain) {
  const std::string path = log("a.jsonl");
  write_bytes(path, claude_line(1) + std::string(ingest::kMaxLineBytes + 5, 'x'));
  const ingest::FileResult result = ingest(path);
  EXPECT_EQ(result.recognized, 1u);
  EXPECT_EQ(result.warnings, 0u);
  EXPECT_EQ(position(path).second, 1);

  append_bytes(path, "\n" + claude_line(2));
  const ingest::FileResult next = ingest(path);
  EXPECT_EQ(next.recognized, 1u);
  EXPECT_EQ(next.warnings, 1u);
  EXPECT_EQ(position(path).second, 3);
}

// Four ways to change a file that was already read. In each the old links of the file must go, the
// new content must be read from the start with one warning, and what another file has stored must
// stay.
TEST_F(IngestTest, ARewrittenFileIsWithdrawnAndReadAgain) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path, const std::string& content)> change;
  };
  const std::string content = claude_lines(0, 40);
  // Flips the first letter of a uuid, which no identity uses.
  auto flip = [](const std::string& path, std::string text, std::size_t at) {
    // One letter is swapped for another, so the file keeps its length and only its bytes can show
    // the change.
    text[at] = 'v';
    write_bytes(path, text);
  };
  const Case cases[] = {
      {"truncated", [](const std::string& path,
                       const std::string& text) { write_bytes(path, text.substr(0, 500)); }},
      {"replaced", [](const std::string& path, const std::string& text) {
         // The same bytes arrive as a new file renamed over the old one, so neither length nor
         // content differs.
         write_bytes(path + ".new", text);
         std::filesystem::rename(path + ".new", path);
       }},
      {"head changed",
       [&](const std::string& path, const std::string& text) {
         // The search finds the opening quote; one further is the letter u. Record u2 lies near
         // the start of the 40 lines, u38 in the next case near their end.
         flip(path, text, text.find("\"u2\"") + 1);
       }},
      {"tail changed",
       [&](const std::string& path, const std::string& text) {
         flip(path, text, text.find("\"u38\"") + 1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open_index(c.name);
    const std::string path = log("a.jsonl");
    const std::string other = log("b.jsonl");
    write_bytes(path, content);
    write_bytes(other, claude_line(0));  // shares the event of line 1
    ingest(path);
    ingest(other);
    // 41 lines were read, but the one in b.jsonl is the same event as the first of a.jsonl, so
    // there are 40 rows.
    ASSERT_EQ(count("SELECT COUNT(*) FROM events"), 40);

    c.change(path, content);
    const ingest::FileResult result = ingest(path);
    EXPECT_EQ(result.warnings, 1u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM origins WHERE path='" + other + "'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM origins WHERE path='" + path + "'"),
              static_cast<std::int64_t>(result.recognized));
    // The shared event is held by b.jsonl, so at least one row remains even if nothing of the
    // changed file were recognized. Otherwise it is the first of the lines read again and adds
    // nothing to the count.
    EXPECT_EQ(count("SELECT COUNT(*) FROM events"),
              std::max<std::int64_t>(static_cast<std::int64_t>(result.recognized), 1));
    EXPECT_EQ(position(path).second, static_cast<std::int64_t>(result.recognized));
  }
}

TEST_F(IngestTest, AppendedLinesContinueWithTheStoredState) {
  const std::string path = log("a.jsonl");
  write_bytes(path, claude_lines(0, 3));
  ingest(path);
  append_bytes(path, claude_lines(3, 5));
  const ingest::FileResult result = ingest(path);
  EXPECT_EQ(result.recognized, 2u);
  EXPECT_EQ(result.warnings, 0u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM events"), 5);
  EXPECT_EQ(count("SELECT COUNT(*) FROM origins"), 5);
  EXPECT_EQ(position(path).second, 5);
}

TEST_F(IngestTest, AFailedBatchRollsBackAndKeepsTheOffset) {
  const std::string path = log("a.jsonl");
  write_bytes(path, claude_lines(0, 3));
  ingest(path);
  // Kept to show that the failed batch leaves both offset and line as they were.
  const auto before = position(path);

  append_bytes(path, claude_lines(3, 6));
  // The trigger makes the database refuse each new event, so the batch fails while it is being
  // written, after the lines were read.
  ASSERT_TRUE(engine()
                  .db()
                  .exec("CREATE TRIGGER refuse BEFORE INSERT ON events "
                        "BEGIN SELECT RAISE(ABORT,'refused'); END")
                  .ok());
  Result<ingest::FileResult> failed = ingest::ingest_file(engine(), claude_source(), path);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind(), ErrorKind::sqlite);
  EXPECT_EQ(position(path), before);
  EXPECT_EQ(count("SELECT COUNT(*) FROM events"), 3);

  ASSERT_TRUE(engine().db().exec("DROP TRIGGER refuse").ok());
  // With the trigger gone the same three lines are read again. Had the offset moved in the failed
  // batch, they would be lost.
  EXPECT_EQ(ingest(path).recognized, 3u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM events"), 6);
}

TEST_F(IngestTest, FileSystemFailuresAreInputOutputErrors) {
  const std::string fifo = log("pipe.jsonl");
  // A plain open of a pipe for reading waits until somebody writes to it. Nobody does here, so a
  // reader that opened it that way would hang the test instead of returning the error.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A pipe, a path with no file and a folder must all end in the same kind of error.
  for (const std::string& path : {fifo, log("missing.jsonl"), logs_}) {
    Result<ingest::FileResult> result = ingest::ingest_file(engine(), claude_source(), path);
    ASSERT_FALSE(result.ok()) << path;
    EXPECT_EQ(result.error().kind(), ErrorKind::io) << path;
  }
}

TEST_F(IngestTest, UnreadableStoredRowsAreConfinedToTheirFile) {
  const std::string path = log("a.jsonl");
  write_bytes(path, claude_lines(0, 3));
  ingest(path);

  // A parser state that does not read: the file is read again from its start.
  ASSERT_TRUE(engine().db().exec("UPDATE files SET state='{\"session\":1}'").ok());
  // An event document that does not read: replaced by its new reading.
  ASSERT_TRUE(engine().db().exec("UPDATE events SET data='[]' WHERE rowid=1").ok());
  append_bytes(path, claude_line(3));
  const ingest::FileResult result = ingest(path);
  // Three old lines and the appended one: the reset started again at offset zero.
  EXPECT_EQ(result.recognized, 4u);
  EXPECT_EQ(result.warnings, 1u);  // the reset; the event was withdrawn with it
  EXPECT_EQ(count("SELECT COUNT(*) FROM events WHERE data='[]'"), 0);
  const Json list = diagnostics();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["category"], "index_corrupt");
  EXPECT_EQ(list[0]["line"], 0);

  // An event row linked to another file survives the reset and is replaced when read.
  const std::string other = log("b.jsonl");
  write_bytes(other, claude_line(9));
  ingest(other);
  // Only the event linked to b.jsonl is damaged. Reading a.jsonl does not withdraw it, so its
  // damage is met when the same event arrives from there.
  ASSERT_TRUE(engine().db().exec("UPDATE events SET data='{}' WHERE id IN "
                                 "(SELECT event_id FROM origins WHERE path LIKE '%b.jsonl')")
                  .ok());
  append_bytes(path, claude_line(9));
  const ingest::FileResult replaced = ingest(path);
  EXPECT_EQ(replaced.warnings, 1u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM events WHERE data='{}'"), 0);
  // The line appended last is the fifth of a.jsonl, and the warning names that place, not the line
  // in b.jsonl.
  EXPECT_EQ(diagnostics().back()["line"], 5);
}

TEST_F(IngestTest, CodexLimitsAreStoredUnderTheSourceLabel) {
  const std::string path = log("rollout.jsonl");
  std::filesystem::copy_file(
      std::string(VANTLE_TEST_FIXTURES) + "/codex/rollout-2026-03-01T10-00-00-th-a.jsonl", path);
  const Json source = {{"id", "cx"}, {"provider", "codex"}, {"label", "Codex"}};
  const ingest::FileResult result = ingest(path, source);
  EXPECT_GT(result.recognized, 0u);

  const std::string scope = "Codex / reported / primary / observed in th-a";
  // The row's key is a hash of the source id and the scope, while the scope itself begins with the
  // source's label. A change to the label therefore leads to another key.
  Result<std::optional<Json>> limit = engine().get(Table::limits, model::hash("cx:" + scope));
  ASSERT_TRUE(limit.ok() && limit->has_value());
  EXPECT_EQ((**limit)["scope"], scope);
  EXPECT_GT(count("SELECT COUNT(*) FROM events"), 0);
}

TEST_F(IngestTest, MarkersAreStoredOncePerSession) {
  const std::string path = log("s.jsonl");
  std::filesystem::copy_file(std::string(VANTLE_TEST_FIXTURES) + "/claude/3f2a-session.jsonl",
                             path);
  ingest(path);
  const std::int64_t markers = count("SELECT COUNT(*) FROM markers");
  EXPECT_GT(markers, 0);
  // Without its row the file counts as new and is read from the start, while the markers of the
  // first reading are still there to collide with.
  ASSERT_TRUE(engine().db().exec("DELETE FROM files").ok());
  ingest(path);
  EXPECT_EQ(count("SELECT COUNT(*) FROM markers"), markers);
}

TEST_F(IngestTest, SourceDiagnosticsKeepTwelveDistinctEntries) {
  auto add = [&](std::uint64_t line) {
    ASSERT_TRUE(ingest::source_diagnostic(engine(), "src", "/logs/a.jsonl", line, "c", "m").ok());
  };
  add(1);
  add(1);
  EXPECT_EQ(diagnostics().size(), 1u);
  for (std::uint64_t line = 2; line <= 13; ++line) add(line);
  const Json list = diagnostics();
  ASSERT_EQ(list.size(), 12u);
  EXPECT_EQ(list.front()["line"], 2);
  EXPECT_EQ(list.back()["line"], 13);

  // An object where the array should be is refused with an error and not silently replaced.
  ASSERT_TRUE(engine().put(Table::config, "diagnostics:src", Json::object()).ok());
  Status refused = ingest::source_diagnostic(engine(), "src", "/logs/a.jsonl", 1, "c", "m");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "Stored source diagnostics are invalid");
}

}  // namespace
}  // namespace vantle
