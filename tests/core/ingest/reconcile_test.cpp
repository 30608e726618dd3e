/*
 * Runs ingestion passes over real log folders and an on-disk SQLite index, then checks what each
 * pass stored. A test writes JSONL text, registers its folder as a source, runs one or more passes
 * and reads the outcome back from source records, config entries and row counts. Whatever one pass
 * hands to the next through the index, such as turn cursors and read positions, can be set
 * directly by a test to steer the following pass. Pass limits decide how far a pass gets: a still
 * clock lets it go on, and a zero budget ends it after its first step.
 */
#include "core/store/engine.hpp"
#include "core/ingest/sources.hpp"
#include "core/ingest/ingest.hpp"
#include "core/ingest/source_walk.hpp"
#include "core/ingest/engine_sources.hpp"
#include "tests/core/ingest/ingest_test_support.hpp"
#include "tests/core/parse/parser_test_support.hpp"
#include "tests/core/temp_folder.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vantle {
namespace {

using testing_support::TempFolder;
using testing_support::write_bytes;
using namespace ingest_test;
namespace fs = std::filesystem;

// Also the signal by which the step-by-step test below knows that lines remain unread, so the text
// must match the stored message exactly.
constexpr const char* kPendingMessage =
    "Indexing in bounded batches; remaining complete records will be read on the next pass.";
constexpr const char* kWarningsMessage =
    "Some records could not be indexed. Inspect the file and line diagnostics below; correct the "
    "source JSONL, then rebuild to re-read skipped records. Original logs and indexed notes are "
    "kept.";

// A pass whose clock stands still, so the budget never runs out however slow the machine is.
ingest::PassLimits unhurried() {
  // The other limits keep their defaults, so a pass can still stop at a batch size. The start time
  // is captured by value because the clock outlives this function.
  ingest::PassLimits limits;
  const auto start = std::chrono::steady_clock::now();
  limits.clock = [start] { return start; };
  return limits;
}

ingest::PassLimits one_step() {
  ingest::PassLimits limits;
  // A spent budget does not make the pass idle: it still takes one file of one source before
  // stopping. Tests use this to move the cursors by exactly one place per pass.
  limits.budget = std::chrono::nanoseconds(0);
  return limits;
}

class ReconcileTest : public ::testing::Test {
 public:
  // Every call starts over in a folder and index of its own.
  void SetUp() override {
    // The path is made canonical because tests compare stored cursors and diagnostic paths as text
    // with paths built from root_. The counter gives the framework's own call "case1" and each
    // explicit call in a test loop the next folder.
    root_ = fs::canonical(folder_.path()).string() + "/case" + std::to_string(++cases_);
    fs::create_directories(root_);
    // Drops the previous case's engine before another is opened. If opening fails, engine_ stays
    // empty and no helper may be used.
    engine_.reset();
    Result<Engine> opened = Engine::isolated(root_ + "/index.sqlite");
    ASSERT_TRUE(opened.ok()) << opened.error().full_text();
    engine_.emplace(std::move(opened).value());
  }

  // Requires a SetUp that succeeded; the optional is dereferenced unchecked.
  Engine& engine() { return *engine_; }

  // A folder below the test folder, created with its parents.
  std::string folder(const std::string& relative) {
    const std::string path = root_ + "/" + relative;
    fs::create_directories(path);
    return path;
  }

  void save(const std::string& id, const std::string& path, Json extra = Json::object(),
            sources::PathCheck path_check = sources::PathCheck::on_disk) {
    Json request = {{"id", id}, {"provider", "claude"}, {"path", path}};
    // Keys in `extra` replace the defaults, so {"provider", "codex"} turns the request into a
    // Codex source. Saving an id that exists changes that source, which tests use to switch
    // exclusions or `enabled`.
    request.update(extra);
    Status saved = sources::save_source(engine(), request, path_check);
    ASSERT_TRUE(saved.ok()) << saved.error().full_text();
  }

  void pass(const ingest::PassLimits& limits = unhurried()) {
    Status status = ingest::reconcile(engine(), limits);
    ASSERT_TRUE(status.ok()) << status.error().full_text();
  }

  // A record that is absent counts as a test failure here, unlike in config(), where a missing
  // entry is a legitimate answer and comes back as null.
  Json source(const std::string& id) {
    Result<std::optional<Json>> record = engine().get(Table::sources, id);
    EXPECT_TRUE(record.ok() && record->has_value()) << id;
    return record.ok() && record->has_value() ? **record : Json();
  }

  Json config(const std::string& id) {
    Result<std::optional<Json>> record = engine().get(Table::config, id);
    EXPECT_TRUE(record.ok());
    return record.ok() && record->has_value() ? **record : Json();
  }

  // Reads the first column of the first row, so the query has to yield a row. COUNT(*) does so
  // even for an empty table.
  std::int64_t count(const std::string& query) {
    Result<sql::Statement> statement = engine().db().prepare(query);
    EXPECT_TRUE(statement.ok()) << query;
    EXPECT_TRUE(statement->step().value());
    return statement->int64(0);
  }

  // Declared before engine_, and members are destroyed in reverse order, so the index is closed
  // before its folder object goes away.
  TempFolder folder_;
  int cases_ = 0;
  std::string root_;
  std::optional<Engine> engine_;
};

TEST_F(ReconcileTest, AHealthySourceRecordsItsCountsAndTimes) {
  const std::string logs = folder("logs");
  // Three usage records and one user line without usage: the first three are recognized, and the
  // last is ignored without becoming a warning.
  write_bytes(logs + "/a.jsonl", claude_lines(0, 3) + R"({"type":"user"})" + "\n");
  save("src", logs);
  pass();

  const Json record = source("src");
  EXPECT_EQ(record["status"], "healthy");
  EXPECT_EQ(record["message"], nullptr);
  EXPECT_EQ(record["files"], 1);
  EXPECT_EQ(record["recognized"], 3);
  EXPECT_EQ(record["ignored"], 1);
  EXPECT_EQ(record["warnings"], 0);
  // The log says 08:00:07Z; stored times carry milliseconds, which keeps them the same length and
  // so comparable as text.
  EXPECT_EQ(record["last_activity"], "2026-03-01T08:00:07.000Z");
  EXPECT_TRUE(record["last_read"].is_string());
  EXPECT_EQ(record["diagnostics"], Json::array());
  EXPECT_TRUE(config("indexed_at").is_string());
  EXPECT_EQ(config("reconcile_source_cursor"), "src");
  EXPECT_EQ(config("reconcile_file_cursor:src"), logs + "/a.jsonl");

  // Counters are running totals.
  append_bytes(logs + "/a.jsonl", claude_line(7));
  pass();
  // 3 from the first pass plus the appended one. Reading the file again from its start would have
  // added all four and given 7.
  EXPECT_EQ(source("src")["recognized"], 4);
}

TEST_F(ReconcileTest, AFailedBatchEndsThePassAndKeepsTheBatchesBeforeIt) {
  // The failing batch of b.jsonl writes its first event before its second is refused; nothing of
  // it may stay, whether the files are read ahead or at their turn, and in the passes after the
  // first failure too.
  for (const std::size_t reading_threads : {std::size_t{0}, std::size_t{2}}) {
    SCOPED_TRACE(reading_threads);
    // Gives each thread count a fresh index; otherwise the second round would find the files
    // already read.
    SetUp();
    const std::string logs = folder("logs");
    write_bytes(logs + "/a.jsonl", claude_lines(0, 3));
    write_bytes(logs + "/b.jsonl", claude_line(10) + claude_line(11, "refused"));
    write_bytes(logs + "/c.jsonl", claude_line(20, "s2"));
    save("src", logs);
    // RAISE(ABORT) undoes only the refused insert and leaves the transaction open. The event
    // inserted just before it disappears only if the pass itself rolls the batch back.
    ASSERT_TRUE(engine()
                    .db()
                    .exec("CREATE TRIGGER refuse BEFORE INSERT ON events WHEN NEW.session_id "
                          "LIKE '%refused%' BEGIN SELECT RAISE(ABORT,'refused'); END")
                    .ok());
    ingest::PassLimits limits = unhurried();
    limits.reading_threads = reading_threads;
    // The second pass begins after the cursor, with c.jsonl.
    for (const std::int64_t stored : {3, 4}) {
      SCOPED_TRACE(stored);
      Status failed = ingest::reconcile(engine(), limits);
      ASSERT_FALSE(failed.ok());
      EXPECT_EQ(failed.error().kind(), ErrorKind::sqlite);
      // The pass is over: its work is committed and nothing is left open.
      EXPECT_NE(sqlite3_get_autocommit(engine().db().handle()), 0);
      EXPECT_EQ(count("SELECT COUNT(*) FROM events"), stored);
      EXPECT_EQ(count("SELECT COUNT(*) FROM origins"), stored);
      EXPECT_EQ(count("SELECT COUNT(*) FROM files WHERE path LIKE '%/a.jsonl'"), 1);
      // Without a files row no read position is kept for b.jsonl, so its first record is not lost
      // when the file is tried again.
      EXPECT_EQ(count("SELECT COUNT(*) FROM files WHERE path LIKE '%/b.jsonl'"), 0);
      // The cursor moves onto the failing file too. Were it left on a.jsonl, b.jsonl would come
      // first in each later pass and c.jsonl would never be reached.
      EXPECT_EQ(config("reconcile_file_cursor:src"), logs + "/b.jsonl");
    }

    ASSERT_TRUE(engine().db().exec("DROP TRIGGER refuse").ok());
    limits.clock = unhurried().clock;
    ASSERT_TRUE(ingest::reconcile(engine(), limits).ok());
    // 3 from a.jsonl, 2 from b.jsonl now that nothing refuses them, and 1 from c.jsonl.
    EXPECT_EQ(count("SELECT COUNT(*) FROM events"), 6);
    EXPECT_EQ(source("src")["status"], "healthy");
  }
}

TEST_F(ReconcileTest, ADemoEngineIsLeftAlone) {
  Result<Engine> demo = Engine::demo();
  ASSERT_TRUE(demo.ok());
  const std::optional<Json> seeded_at = *demo->get(Table::config, "indexed_at");
  ASSERT_TRUE(ingest::reconcile(*demo).ok());
  // A pass that did its work would have written a new time here, so the unchanged value shows that
  // the demo data was not touched.
  EXPECT_EQ(*demo->get(Table::config, "indexed_at"), seeded_at);
}

TEST_F(ReconcileTest, StatusesAndMessages) {
  struct Case {
    const char* name;
    // A function rather than a path, because SetUp moves root_ for each case and the folder must
    // be created below the new one.
    std::function<std::string(ReconcileTest&)> make;  // the source path
    ingest::PassLimits limits;
    const char* status;
    Json message;
  };
  ingest::PassLimits few_entries;
  few_entries.entry_limit = 4;
  ingest::PassLimits few_files;
  // One less than the three JSONL files of the folder built below, so the source cannot be covered
  // in full.
  few_files.file_limit = 2;
  auto three_files = [](ReconcileTest& t) {
    const std::string path = t.folder("three");
    for (const char* name : {"a.jsonl", "b.jsonl", "c.jsonl"}) {
      write_bytes(path + "/" + name, claude_line(1));
    }
    return path;
  };
  const Case cases[] = {
      {"empty",
       [](ReconcileTest& t) {
         const std::string path = t.folder("empty");
         // The content is a valid usage record, yet the source counts as empty: within a folder
         // the extension decides, not the content.
         write_bytes(path + "/notes.txt", claude_line(1));
         return path;
       },
       {}, "empty", nullptr},
      {"unsupported",
       [](ReconcileTest& t) {
         const std::string path = t.folder("unsupported");
         // Well-formed JSON that holds no known record gives no warning. A file was found but
         // nothing in it was recognized, which separates "unsupported" from "empty".
         write_bytes(path + "/a.jsonl", "{\"type\":\"note\"}\n");
         return path;
       },
       {}, "unsupported", nullptr},
      {"missing", [](ReconcileTest& t) { return t.root_ + "/nowhere"; }, {}, "missing",
       "Folder or file is unavailable. Reconnect it or choose another path."},
      {"warnings",
       [](ReconcileTest& t) {
         const std::string path = t.folder("warned");
         // A line that is not JSON is a warning, and with a good record beside it the source
         // becomes "partial" rather than "unsupported".
         write_bytes(path + "/a.jsonl", "{oops\n" + claude_line(1));
         return path;
       },
       {}, "partial", kWarningsMessage},
      {"entry limit", three_files, few_entries, "partial",
       "Traversal reached the 4-entry safety limit, including directories and unsupported files; "
       "some paths may be unread. Choose narrower source roots or exclude unrelated directories "
       "for full coverage."},
      {"file limit", three_files, few_files, "partial",
       "Traversal reached the 2-JSONL-file safety limit; choose narrower source roots for full "
       "coverage."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    save("src", c.make(*this));
    pass(c.limits);
    const Json record = source("src");
    EXPECT_EQ(record["status"], c.status);
    EXPECT_EQ(record["message"], c.message);
  }
}

TEST_F(ReconcileTest, DisabledAndUnavailableSourcesAreNotRead) {
  const std::string logs = folder("logs");
  write_bytes(logs + "/a.jsonl", claude_line(1));
  save("off", logs, {{"enabled", false}});
  Json record = source("off");
  record["message"] = "kept";
  // Written straight to the table so that the marker text is in place before the pass. A pass that
  // refreshed disabled sources would overwrite it.
  ASSERT_TRUE(engine().put(Table::sources, "off", record).ok());
  pass();
  EXPECT_EQ(source("off")["status"], "disabled");
  EXPECT_EQ(source("off")["message"], "kept");
  EXPECT_EQ(count("SELECT COUNT(*) FROM files"), 0);

  save("off", logs, {{"enabled", true}});
  pass();
  EXPECT_EQ(source("off")["status"], "healthy");

  Result<Engine> sandboxed = Engine::sandboxed(root_ + "/sandboxed.sqlite");
  ASSERT_TRUE(sandboxed.ok());
  Json unauthorized = {{"id", "s"},       {"provider", "claude"}, {"path", logs},
                       {"enabled", true}, {"status", "pending"},  {"message", nullptr}};
  // Stored with put() instead of being saved as a source, so the record comes without granted
  // access. The folder exists and is readable, yet the status must be "unavailable" and not
  // "missing".
  ASSERT_TRUE(sandboxed->put(Table::sources, "s", unauthorized).ok());
  ASSERT_TRUE(ingest::reconcile(*sandboxed).ok());
  const Json refused = *sandboxed->get(Table::sources, "s").value();
  EXPECT_EQ(refused["status"], "unavailable");
  EXPECT_EQ(refused["message"],
            "Access is unavailable. Choose this folder or JSONL file again in Configure source to "
            "grant read-only access.");
}

TEST_F(ReconcileTest, PassesTakeTurnsOverTheSources) {
  for (const char* id : {"A", "B", "C"}) {
    const std::string path = folder(id);
    write_bytes(path + "/a.jsonl", claude_line(1, id));
    save(id, path);
  }
  // With a zero budget each pass serves one source and leaves its id in the cursor. The next pass
  // takes the following id, and after C the order wraps round to A.
  for (const char* expected : {"A", "B", "C", "A"}) {
    pass(one_step());
    EXPECT_EQ(config("reconcile_source_cursor"), expected);
  }
  EXPECT_EQ(source("B")["status"], "healthy");
  EXPECT_EQ(source("C")["status"], "healthy");

  // A complete pass ends with C, so the next one begins with A again.
  ASSERT_TRUE(engine().put(Table::config, "reconcile_source_cursor", Json("C")).ok());
  pass();
  EXPECT_EQ(config("reconcile_source_cursor"), "C");
  pass(one_step());
  EXPECT_EQ(config("reconcile_source_cursor"), "A");

  // A cursor naming a source that is gone: the next greater id comes first.
  ASSERT_TRUE(engine().put(Table::config, "reconcile_source_cursor", Json("B2")).ok());
  // "B2" sorts after "B" and before "C", so C is next although no source has the cursor's id.
  pass(one_step());
  EXPECT_EQ(config("reconcile_source_cursor"), "C");
  // A cursor that is not a string counts as no cursor, and the turn begins again with the first
  // source.
  ASSERT_TRUE(engine().put(Table::config, "reconcile_source_cursor", Json(7)).ok());
  pass(one_step());
  EXPECT_EQ(config("reconcile_source_cursor"), "A");
}

TEST_F(ReconcileTest, FilesTakeTurnsAndLargeFilesAreReadInBatches) {
  const std::string logs = folder("logs");
  write_bytes(logs + "/a.jsonl", claude_lines(0, 2500));
  // Numbering starts at 10000 so that no response id repeats one of the ids 0 to 2499 in a.jsonl.
  write_bytes(logs + "/b.jsonl", claude_lines(10000, 12500));
  save("src", logs);

  // The clock stands still in these passes, so it is batch size and not time that splits the 5000
  // records: 2000, then 2000, then the last 1000. The message turns null only when nothing is left
  // to read.
  for (auto [recognized, status] :
       {std::pair{2000, "indexing"}, {4000, "indexing"}, {5000, "healthy"}}) {
    pass();
    const Json record = source("src");
    EXPECT_EQ(record["recognized"], recognized);
    EXPECT_EQ(record["status"], status);
    EXPECT_EQ(record["message"], recognized < 5000 ? Json(kPendingMessage) : Json());
  }

  // With no time left after the first file, one file is begun per pass, in turn.
  const std::string more = folder("more");
  for (const char* name : {"a.jsonl", "b.jsonl", "c.jsonl"}) {
    write_bytes(more + "/" + name, claude_line(1, name));
  }
  save("more", more);
  // Puts "more" next in turn: "src" is the last id, so the order wraps round to "more".
  ASSERT_TRUE(engine().put(Table::config, "reconcile_source_cursor", Json("src")).ok());
  for (const char* expected : {"a.jsonl", "b.jsonl", "c.jsonl", "a.jsonl"}) {
    pass(one_step());
    EXPECT_EQ(config("reconcile_file_cursor:more"), more + "/" + expected);
    // The pass left the cursor on "more", which would make "src" next. Setting it back keeps the
    // turn on this source, so only its file cursor advances.
    ASSERT_TRUE(engine().put(Table::config, "reconcile_source_cursor", Json("src")).ok());
  }
  // A pass that the budget stopped in the file loop leaves lines to read.
  EXPECT_EQ(source("more")["status"], "indexing");
  pass();
  EXPECT_EQ(source("more")["status"], "healthy");
  EXPECT_EQ(source("more")["recognized"], 3);
}

TEST_F(ReconcileTest, OnlyJsonlFilesFoundByTheWalkAreRead) {
  const std::string logs = folder("logs");
  folder("logs/sub/deep");
  folder("logs/skipped");
  // A directory despite its name; it must be neither read as a file nor counted as one.
  folder("logs/x.jsonl");
  write_bytes(logs + "/a.jsonl", claude_line(1));
  write_bytes(logs + "/sub/deep/b.jsonl", claude_line(2));
  // The extension is matched with regard to case, so this one is passed over.
  write_bytes(logs + "/CAPS.JSONL", claude_line(3));
  // A name that is only a dot and letters has no extension in std::filesystem terms, so this file
  // is not a JSONL file.
  write_bytes(logs + "/.jsonl", claude_line(4));
  write_bytes(logs + "/skipped/c.jsonl", claude_line(5));
  write_bytes(logs + "/sub/skip-me.jsonl", claude_line(6));
  fs::create_symlink(logs + "/a.jsonl", logs + "/link.jsonl");
  save("src", logs, {{"exclusions", {"skipped", "**/skip-*.jsonl"}}});
  pass();
  // What remains is a.jsonl and sub/deep/b.jsonl. The link is not followed, which also keeps
  // a.jsonl from being counted twice.
  EXPECT_EQ(source("src")["files"], 2);
  EXPECT_EQ(source("src")["recognized"], 2);

  // A source that names one file reads it whatever its extension.
  write_bytes(root_ + "/single.log", claude_line(9));
  save("one", root_ + "/single.log", Json::object(), sources::PathCheck::skipped);
  pass();
  EXPECT_EQ(source("one")["files"], 1);
  EXPECT_EQ(source("one")["recognized"], 1);
}

TEST_F(ReconcileTest, AnExcludedFolderIsNotEnteredNorCounted) {
  const std::string logs = folder("logs");
  folder("logs/big");
  // Ten entries, twice the limit set below, so entering this folder is enough to cut the walk
  // short.
  for (int i = 0; i < 10; ++i) write_bytes(logs + "/big/" + std::to_string(i) + ".txt", "");
  write_bytes(logs + "/a.jsonl", claude_line(1));
  ingest::PassLimits limits;
  limits.entry_limit = 5;

  save("src", logs, {{"exclusions", {"big"}}});
  pass(limits);
  EXPECT_EQ(source("src")["status"], "healthy");

  // An empty list replaces the stored exclusions. The walk now enters the folder, reaches the
  // limit and can no longer vouch for full coverage.
  save("src", logs, {{"exclusions", Json::array()}});
  pass(limits);
  EXPECT_EQ(source("src")["status"], "partial");
}

TEST_F(ReconcileTest, AFileThatVanishesLeavesADiagnosticAndTheRestIsRead) {
  const std::string logs = folder("logs");
  write_bytes(logs + "/a.jsonl", claude_line(1));
  write_bytes(logs + "/b.jsonl", claude_line(2));
  write_bytes(logs + "/c.jsonl", claude_line(3));
  save("src", logs);

  // The budget is checked before the second file: remove it just then. Files are read at their
  // turn, not ahead.
  int calls = 0;
  ingest::PassLimits limits;
  limits.reading_threads = 0;
  // By its second reading the walk has already listed b.jsonl, so the file is found but cannot be
  // opened. The trick depends on how often the pass reads its clock: an added reading would move
  // the removal to another moment. The returned time never changes, so the budget is not spent.
  limits.clock = [&] {
    if (++calls == 2) fs::remove(logs + "/b.jsonl");
    return std::chrono::steady_clock::time_point{};
  };
  pass(limits);
  const Json record = source("src");
  EXPECT_EQ(record["status"], "partial");
  EXPECT_EQ(record["message"], "1 file or folder reads failed; check access permissions.");
  EXPECT_EQ(record["warnings"], 1);
  EXPECT_EQ(record["recognized"], 2);
  const Json expected = Json::array({{{"category", "access_unavailable"},
                                      {"line", 0},
                                      {"message",
                                       "Read failed. Check permissions, reconnect the volume, or "
                                       "reselect this source."},
                                      {"path", logs + "/b.jsonl"}}});
  EXPECT_EQ(record["diagnostics"], expected);
}

TEST_F(ReconcileTest, AFileNameThatIsNotUtf8IsSkippedWithADiagnostic) {
  const std::string logs = folder("logs");
  // The byte 0xFF occurs nowhere in valid UTF-8, so this name cannot be stored as text unchanged.
  write_bytes(logs + "/bad\xff.jsonl", claude_line(1));
  write_bytes(logs + "/good.jsonl", claude_line(2));
  save("src", logs);
  pass();
  const Json record = source("src");
  EXPECT_EQ(record["status"], "partial");
  EXPECT_EQ(record["message"], "1 file or folder reads failed; check access permissions.");
  EXPECT_EQ(record["recognized"], 1);
  // Counts the files the walk found, readable or not, while the files table further down holds a
  // row only for the one that was read.
  EXPECT_EQ(record["files"], 2);
  ASSERT_EQ(record["diagnostics"].size(), 1u);
  // The bad byte is shown as U+FFFD, whose UTF-8 bytes are EF BF BD, because JSON text has to be
  // valid UTF-8.
  EXPECT_EQ(record["diagnostics"][0]["path"], logs + "/bad\xEF\xBF\xBD.jsonl");
  EXPECT_EQ(record["diagnostics"][0]["category"], "access_unavailable");
  EXPECT_EQ(count("SELECT COUNT(*) FROM files"), 1);
}

TEST_F(ReconcileTest, UnreadableStoredSourceDataIsConfinedToItsSource) {
  const std::string logs = folder("logs");
  write_bytes(logs + "/a.jsonl", claude_line(1));
  const std::string other = folder("other");
  write_bytes(other + "/a.jsonl", claude_line(2));
  save("bad", logs);
  save("diag", other);

  // An exclusion that is no glob: the source is not read, the others are.
  Json record = source("bad");
  record["exclusions"] = {"[abc"};
  ASSERT_TRUE(engine().put(Table::sources, "bad", record).ok());
  // A diagnostics list that does not read: replaced.
  ASSERT_TRUE(engine()
                  .db()
                  .exec("INSERT INTO config(id,data) VALUES('diagnostics:diag','not json')")
                  .ok());
  pass();
  // The second pass shows that the outcome is stable: the damaged list is reported once and then
  // replaced, so there is still one diagnostic and one warning rather than two.
  pass();

  const Json bad = source("bad");
  EXPECT_EQ(bad["status"], "partial");
  EXPECT_EQ(bad["recognized"], 0);
  ASSERT_EQ(bad["diagnostics"].size(), 1u);
  EXPECT_EQ(bad["diagnostics"][0]["category"], "invalid_input");
  // The fault lies in the source's settings and not in a file, so the diagnostic names the
  // source's own path.
  EXPECT_EQ(bad["diagnostics"][0]["path"], logs);

  const Json diag = source("diag");
  EXPECT_EQ(diag["status"], "partial");
  EXPECT_EQ(diag["recognized"], 1);
  EXPECT_EQ(diag["warnings"], 1);
  ASSERT_EQ(diag["diagnostics"].size(), 1u);
  EXPECT_EQ(diag["diagnostics"][0]["category"], "index_corrupt");
  EXPECT_TRUE(config("indexed_at").is_string());
}

TEST_F(ReconcileTest, ASourceOfAnUnknownProviderIsNotReadAndTheOthersAre) {
  const std::string logs = folder("logs");
  write_bytes(logs + "/a.jsonl", claude_line(1));
  const std::string other = folder("other");
  write_bytes(other + "/a.jsonl", claude_line(2));
  save("unknown", logs);
  save("known", other);
  // Its lines are Claude Code's, yet nothing says they are: none of them is read.
  Json record = source("unknown");
  // Changed in the stored record directly, after a normal save with a known provider.
  record["provider"] = "gemini";
  ASSERT_TRUE(engine().put(Table::sources, "unknown", record).ok());
  pass();

  const Json unknown = source("unknown");
  EXPECT_EQ(unknown["status"], "partial");
  EXPECT_EQ(unknown["provider"], "gemini");
  EXPECT_EQ(unknown["recognized"], 0);
  ASSERT_EQ(unknown["diagnostics"].size(), 1u);
  EXPECT_EQ(unknown["diagnostics"][0]["category"], "invalid_input");
  EXPECT_NE(unknown["diagnostics"][0]["message"].get<std::string>().find("\"gemini\""),
            std::string::npos);
  EXPECT_EQ(source("known")["status"], "healthy");
  EXPECT_EQ(count("SELECT COUNT(*) FROM events"), 1);
}

TEST_F(ReconcileTest, RetentionRunsAtTheEndOfEveryPass) {
  auto days_ago = [](int days) {
    // Ages are counted back from the present because retention measures them against the current
    // time; fixed dates would drift across the limit.
    return model::time_text(std::chrono::system_clock::now() - std::chrono::hours(24 * days));
  };
  struct Case {
    Json retention;
    bool old_kept;
  };
  // The 400-day-old event tells the cases apart. 30 days expires it and 36500 keeps it; 0, 40000
  // and a string are not accepted as settings, and the fallback used in their place expires it
  // too. The 10-day-old event survives in all five.
  for (const Case& c : {Case{30, false}, Case{36500, true}, Case{0, false}, Case{40000, false},
                        Case{"x", false}}) {
    SCOPED_TRACE(c.retention.dump());
    SetUp();
    Result<Json> settings = engine().settings();
    (*settings)["retention_days"] = c.retention;
    ASSERT_TRUE(engine().put(Table::config, "settings", *settings).ok());
    const std::string first = folder("first");
    const std::string second = folder("second");
    write_bytes(first + "/a.jsonl",
                claude_line(1, "s1", days_ago(400)) + claude_line(2, "s1", days_ago(10)));
    write_bytes(second + "/a.jsonl", claude_line(3, "s2", days_ago(400)));
    save("a", first);
    save("b", second);

    // The budget stops the pass after the first source; retention still runs.
    pass(one_step());
    EXPECT_EQ(source("b")["status"], "pending");
    // Source a holds one old and one recent event, hence 2 or 1. The old event of source b is
    // never read in this pass and cannot add to either count.
    EXPECT_EQ(count("SELECT COUNT(*) FROM events"), c.old_kept ? 2 : 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM origins"), c.old_kept ? 2 : 1);
  }
}

// Retention deletes the origins of the events it expires with them, and no other.
TEST_F(ReconcileTest, RetentionDeletesTheOriginsOfTheEventsItExpires) {
  const std::string logs = folder("logs");
  write_bytes(logs + "/a.jsonl", claude_line(1));
  save("src", logs);
  pass();
  // One event with two origins, dated far beyond the retention limit, so the test can see that
  // both rows go and not just the first.
  ASSERT_TRUE(engine()
                  .db()
                  .exec("INSERT INTO events(id,session_id,timestamp,model,scope,data) VALUES"
                        "('old','s','2000-01-01T00:00:00.000Z','m','session-own','{}');"
                        "INSERT INTO origins(event_id,path,source_id) VALUES"
                        "('old','/x','src'),('old','/y','src')")
                  .ok());
  pass();
  EXPECT_EQ(count("SELECT COUNT(*) FROM events"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM origins WHERE event_id='old'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM origins"), 1);
}

TEST_F(ReconcileTest, ARemovedSourceSavedAgainIsReadAgain) {
  const std::string logs = folder("logs");
  write_bytes(logs + "/a.jsonl", claude_lines(0, 5));
  save("src", logs);
  pass();
  EXPECT_EQ(source("src")["recognized"], 5);

  ASSERT_TRUE(sources::source_remove(engine(), Json{{"id", "src"}}).ok());
  // A pass between removal and saving, so the index gets the chance to settle without the source
  // before the id returns.
  pass();
  save("src", logs);
  pass();
  // 5 shows both that the files were read from the start and that the old totals were dropped:
  // resuming at the old position would give 0, and keeping the old total 10.
  EXPECT_EQ(source("src")["recognized"], 5);
  EXPECT_EQ(source("src")["status"], "healthy");
  EXPECT_EQ(count("SELECT COUNT(*) FROM events"), 5);
  EXPECT_EQ(count("SELECT COUNT(*) FROM origins"), 5);
}

// A fixture log repeated until it holds at least `lines` lines.
std::vector<std::string> repeated_fixture(const std::string& relative, std::size_t lines) {
  // Whole copies are appended, so the result can run past `lines`. The fixture must have at least
  // one line, or the loop would not end.
  const std::vector<std::string> once = parser_test::fixture_lines(relative);
  std::vector<std::string> repeated;
  while (repeated.size() < lines) repeated.insert(repeated.end(), once.begin(), once.end());
  return repeated;
}

// Adds no separator, so each line has to bring its own newline. A count beyond the end simply
// takes all lines.
std::string joined(const std::vector<std::string>& lines, std::size_t count) {
  std::string text;
  for (std::size_t n = 0; n < count && n < lines.size(); ++n) text += lines[n];
  return text;
}

// What the index holds about the logs, without the times at which it was indexed.
std::vector<std::string> indexed_rows(Engine& engine) {
  // Each query folds a row into a single text and orders the rows, so two indexes compare equal
  // whatever order they were filled in. The ingestion time is cut from the event data because it
  // differs from run to run.
  static constexpr const char* kQueries[] = {
      "SELECT id||'|'||session_id||'|'||timestamp||'|'||model||'|'||scope||'|'||nano||'|'||"
      "json_remove(data,'$.ingested_at') FROM events ORDER BY id",
      "SELECT event_id||'|'||path||'|'||source_id FROM origins ORDER BY 1",
      "SELECT id||'|'||data FROM sessions ORDER BY id",
      "SELECT id||'|'||data FROM markers ORDER BY id",
      "SELECT id||'|'||data FROM limits ORDER BY id",
      "SELECT path||'|'||offset||'|'||line||'|'||length||'|'||fingerprint||'|'||state "
      "FROM files ORDER BY 1",
  };
  std::vector<std::string> rows;
  for (const char* query : kQueries) {
    Result<sql::Statement> statement = engine.db().prepare(query);
    EXPECT_TRUE(statement.ok()) << query;
    if (!statement) continue;
    for (Result<bool> row = statement->step(); row.ok() && *row; row = statement->step()) {
      rows.emplace_back(statement->text(0));
    }
    // Marks the end of each table, so that a row missing from one and present in the next cannot
    // go unnoticed.
    rows.emplace_back("--");
  }
  return rows;
}

TEST_F(ReconcileTest, ReadingInStepsGivesTheIndexOfOneFreshRead) {
  const std::vector<std::string> claude = repeated_fixture("claude/3f2a-session.jsonl", 2600);
  const std::vector<std::string> codex =
      repeated_fixture("codex/rollout-2026-03-01T10-00-00-th-a.jsonl", 2600);
  const std::string claude_logs = folder("claude");
  const std::string codex_logs = folder("codex");
  // Each call writes a longer beginning of the same text, which to the index looks like a log that
  // was appended to.
  const auto write_logs = [&](std::size_t lines) {
    write_bytes(claude_logs + "/s.jsonl", joined(claude, lines));
    write_bytes(codex_logs + "/rollout.jsonl", joined(codex, lines));
  };
  // 2600 lines per file may need several passes. The limit of ten turns a source that never
  // finishes into a test failure instead of an endless loop.
  const auto settle = [&] {
    for (int n = 0; n < 10; ++n) {
      pass();
      // A source with warnings reads "partial" while lines remain; the message tells.
      if (source("a")["message"] != kPendingMessage && source("b")["message"] != kPendingMessage) {
        return;
      }
    }
    ADD_FAILURE() << "indexing did not settle";
  };

  write_logs(claude.size());
  save("a", claude_logs);
  save("b", codex_logs, {{"provider", "codex"}});
  settle();
  const std::vector<std::string> fresh = indexed_rows(engine());
  // Guards the comparison at the end: two nearly empty indexes would be equal without proving
  // anything.
  ASSERT_GT(count("SELECT COUNT(*) FROM events"), 50);

  // A second index follows the same logs while they grow, a few lines or a file per pass.
  Result<Engine> second = Engine::isolated(root_ + "/second.sqlite");
  ASSERT_TRUE(second.ok());
  // Replaces the engine behind all the fixture's helpers, so from here on save, pass and count
  // work on the second index.
  engine_.emplace(std::move(second).value());
  write_logs(0);
  save("a", claude_logs);
  save("b", codex_logs, {{"provider", "codex"}});
  // Two passes per length because a zero budget serves one source at a time and there are two. The
  // lengths stop partway through the logs, so parser state has to be carried from one pass to the
  // next.
  for (std::size_t lines : {std::size_t{3}, std::size_t{700}, std::size_t{1900}}) {
    write_logs(lines);
    pass(one_step());
    pass(one_step());
  }
  write_logs(claude.size());
  settle();
  // The compared rows include offsets, fingerprints and parser state as well as events, so the
  // stepwise index must also be able to resume exactly as the fresh one would.
  EXPECT_EQ(indexed_rows(engine()), fresh);
}

// A pass told that nothing changed below a source's folder takes the source's last walk: a file
// added without telling it is not seen. The walk holds only while every pass since it is told so.
TEST_F(ReconcileTest, AQuietSourceTakesItsLastWalkWhileEveryPassSinceSaysSo) {
  std::vector<std::string> paths;
  for (const char* id : {"A", "B"}) {
    paths.push_back(folder(id));
    write_bytes(paths.back() + "/a.jsonl", claude_line(paths.size() == 1 ? 1 : 2, id));
    save(id, paths.back());
  }
  ingest::PassLimits quiet = unhurried();
  quiet.quiet_paths = {paths[0], paths[1]};
  const auto events = [&] { return count("SELECT COUNT(*) FROM events"); };
  pass();
  pass();  // finds the files read to their end
  ASSERT_EQ(events(), 2);

  // A new file below A and a line appended to B's file, which no one told the pass about.
  write_bytes(paths[0] + "/b.jsonl", claude_line(3, "A"));
  append_bytes(paths[1] + "/a.jsonl", claude_line(4, "B"));
  pass(quiet);
  // Neither change is seen, not even the line added to a known file, since the remembered walk had
  // found that file read to its end.
  EXPECT_EQ(events(), 2);
  pass();
  // The pass without quiet paths walks both folders again and picks up the two records: 2 + 2.
  EXPECT_EQ(events(), 4);

  // A pass that does not reach B, and is not told that B is quiet, drops B's walk.
  write_bytes(paths[1] + "/b.jsonl", claude_line(5, "B"));
  // With the cursor on B the next turn is A's, and the zero budget ends the pass before B.
  ASSERT_TRUE(engine().put(Table::config, "reconcile_source_cursor", Json("B")).ok());
  pass(one_step());
  ASSERT_EQ(config("reconcile_source_cursor"), "A");
  pass(quiet);
  // B is called quiet again but has no walk left to reuse, so it is walked afresh and its new file
  // is found.
  EXPECT_EQ(events(), 5);

  // Other exclusions are another walk, quiet or not.
  write_bytes(folder("A/more") + "/c.jsonl", claude_line(6, "A"));
  pass(quiet);
  EXPECT_EQ(events(), 5);
  // The pattern matches no file here; the changed list alone makes the remembered walk unusable,
  // and the file in A/more is found at last.
  save("A", paths[0], Json{{"exclusions", Json::array({"nothing/**"})}});
  pass(quiet);
  EXPECT_EQ(events(), 6);
}

TEST(SourceWalk, CountsFailuresAndOrdersPathsByComponent) {
  const glob::Set none;
  const ingest::WalkResult missing = ingest::walk("/nonexistent/vantle", none, 100, 100);
  // A root that cannot be read is counted as one failure in the result, with no candidates, rather
  // than ending the walk with an error.
  EXPECT_EQ(missing.read_failures, 1u);
  EXPECT_TRUE(missing.candidates.empty());

  // Plain text order would put "a-b" first, because '-' sorts before '/'. Compared by component,
  // "a" is a prefix of "a-b" and comes first, so a folder's files stay together.
  EXPECT_TRUE(ingest::component_less("/r/a/b.jsonl", "/r/a-b/c.jsonl"));
  EXPECT_FALSE(ingest::component_less("/r/a-b/c.jsonl", "/r/a/b.jsonl"));
  EXPECT_TRUE(ingest::component_less("/r/a", "/r/a/b"));
  // A doubled slash adds no component. Neither path is less than the other, so they rank as equal.
  EXPECT_FALSE(ingest::component_less("/r//a", "/r/a"));
  EXPECT_FALSE(ingest::component_less("/r/a", "/r//a"));
}

}  // namespace
}  // namespace vantle

namespace vantle {
namespace {

// One stored event document that does not read: the passes go on reading new lines of every
// file, its own file included, and the row is replaced when its file is read again.
TEST_F(ReconcileTest, AnUnreadableEventRowNeverStopsThePasses) {
  const std::string logs = folder("logs");
  write_bytes(logs + "/a.jsonl", claude_lines(0, 2));
  write_bytes(logs + "/b.jsonl", claude_line(5, "s2"));
  save("src", logs);
  pass();
  // A lone brace is JSON cut short, so this document fails to parse whenever a pass loads it.
  ASSERT_TRUE(engine().db().exec("UPDATE events SET data='{' WHERE rowid=1").ok());

  append_bytes(logs + "/b.jsonl", claude_line(6, "s2"));
  pass();
  // 2 from a.jsonl and 2 from b.jsonl: the damaged row still counts as a row, and the line
  // appended to the other file got in.
  EXPECT_EQ(count("SELECT COUNT(*) FROM events"), 4);
  append_bytes(logs + "/a.jsonl", claude_line(2));
  pass();
  EXPECT_EQ(count("SELECT COUNT(*) FROM events"), 5);
  EXPECT_EQ(source("src")["status"], "healthy");
}

}  // namespace
}  // namespace vantle
