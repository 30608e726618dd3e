/*
 * Runs LocalIndex against real SQLite files in a temporary folder, through opening, retrying,
 * preserving and restoring. Most tests first put a healthy, unreadable or non-database file at the
 * index path and then open it, because what opening finds decides which requests are answered.
 * After a failed opening the object keeps its error, and index_retry or restore can bring it to a
 * working engine. Folder listings are checked around these steps, since a stray or absent recovery
 * folder is as much a failure as a wrong answer.
 */
#include "core/store/local_index.hpp"

#include "tests/core/temp_folder.hpp"
#include "tests/core/raw_sqlite.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using testing_support::read_bytes;
using testing_support::TempFolder;
using testing_support::write_bytes;

// The text lacks the header SQLite expects, so reading it as a database fails. Tests compare the
// file with this constant afterwards to show that it was not altered.
constexpr const char* kNotADatabase = "this file is not an SQLite database, only text\n";

// Runs SQL on a file through a plain connection without the engine's protections, as another
// program could.
void raw_exec(const std::string& path, const std::string& sql) {
  testing_support::raw_exec(path, sql, {{SQLITE_DBCONFIG_DEFENSIVE, 0}});
}

// Each test gets a new fixture object and so its own folder, which keeps the listings free of
// files from other tests. Nothing is placed at the index path up front; a test decides what is
// there before it calls LocalIndex::open.
class LocalIndexTest : public ::testing::Test {
 protected:
  std::string index_path() const { return folder_.file("vantle.sqlite"); }

  // A complete index file holding one project record.
  std::string make_index(const std::string& name, const std::string& project = "/work/app") {
    const std::string path = folder_.file(name);
    // The engine is a local object, so it is gone before the caller changes the file or opens it
    // again.
    Result<Engine> engine = Engine::isolated(path);
    // ASSERT returns without a value and would not compile in a function that returns a string, so
    // the test below guards the use of the engine instead.
    EXPECT_TRUE(engine.ok()) << engine.error().full_text();
    if (engine.ok()) {
      EXPECT_TRUE(engine->put(Table::projects, project, Json{{"path", project}}).ok());
    }
    return path;
  }

  // A backup as the index's own copies are: a complete index in rollback-journal mode.
  std::string make_backup(const std::string& name, const std::string& project = "/work/app") {
    const std::string path = make_index(name, project);
    // Leaving WAL mode makes SQLite fold the -wal file into the database and remove it. The backup
    // is then one self-contained file, and reading it adds no companions that would upset the
    // folder listings.
    raw_exec(path, "PRAGMA journal_mode=DELETE");
    return path;
  }

  // An index whose stored annotation does not read: it opens, but its snapshot fails.
  void make_unreadable_index() {
    make_index("vantle.sqlite");
    // A lone opening brace is not valid JSON, but it is an ordinary text value to SQLite. The file
    // therefore opens, and the failure appears only when the row is parsed.
    raw_exec(index_path(), "INSERT INTO annotations(id,data) VALUES('s1','{')");
  }

  void make_not_a_database() { write_bytes(index_path(), kNotADatabase); }

  // Lists the top level only, so the contents of a recovery folder do not appear. A set has a
  // fixed order, which lets listings from before and after a step be compared directly.
  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_.path())) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  // Matches by prefix because the number that follows is not known in advance. Two copies give two
  // entries, which is how the retry tests count them.
  std::vector<std::string> recovery_folders() const {
    std::vector<std::string> found;
    for (const std::string& name : entries()) {
      if (name.starts_with("recovery-")) found.push_back(folder_.file(name));
    }
    return found;
  }

  // Gives a null Json when the engine is unavailable, the read fails or the row is absent. A
  // caller that compares its path then gets a failed expectation and not a crash.
  static Json project(LocalIndex& index, const std::string& path) {
    Result<Engine*> engine = index.engine();
    EXPECT_TRUE(engine.ok());
    if (!engine.ok()) return Json();
    Result<std::optional<Json>> stored = (*engine)->get(Table::projects, path);
    EXPECT_TRUE(stored.ok());
    // The first star unwraps the Result and the second the optional, so both must be known to hold
    // a value.
    return stored.ok() && stored->has_value() ? **stored : Json();
  }

  // As a fixture member, the folder outlives the LocalIndex objects that test bodies hold as
  // locals.
  TempFolder folder_;
};

// --- Opening and retrying ---

TEST_F(LocalIndexTest, OpensAndProbesAHealthyIndex) {
  make_index("vantle.sqlite");
  LocalIndex index = LocalIndex::open(index_path(), true);
  EXPECT_FALSE(index.error().has_value());
  ASSERT_TRUE(index.engine().ok());
  EXPECT_EQ(index.path(), index_path());
  EXPECT_EQ(project(index, "/work/app")["path"], Json("/work/app"));
  Result<Json> snapshot = index.dispatch("snapshot", Json::object());
  EXPECT_TRUE(snapshot.ok()) << snapshot.error().full_text();
}

TEST_F(LocalIndexTest, FileThatIsNotADatabaseKeepsItsErrorAndNeverFailsOpen) {
  make_not_a_database();
  // open returns a LocalIndex and not a Result, so a failure has to be read through error().
  LocalIndex index = LocalIndex::open(index_path(), true);
  ASSERT_TRUE(index.error().has_value());
  EXPECT_EQ(index.error()->category, "index_corrupt");
  EXPECT_EQ(index.error()->message, "The local index could not be read.");
  EXPECT_TRUE(index.error()->diagnostics.starts_with("Index: " + index_path() + "\nopen_index: "))
      << index.error()->diagnostics;
  // The failed opening must leave the file byte for byte as it was, since a later recovery copies
  // it.
  EXPECT_EQ(read_bytes(index_path()), kNotADatabase);

  // Every other request answers the stored error unchanged.
  for (const char* command : {"snapshot", "rescan", "no_such_command"}) {
    // The unknown command is in the list to show that the stored error takes precedence over a
    // complaint about the name.
    Result<Json> answer = index.dispatch(command, Json::object());
    ASSERT_FALSE(answer.ok());
    // The stored diagnostics name open_index. Equality after converting under another command's
    // name shows that this context is kept and not replaced by, say, rescan.
    EXPECT_EQ(UserError::from_error(command, answer.error()), *index.error()) << command;
  }
  Result<Engine*> engine = index.engine();
  ASSERT_FALSE(engine.ok());
  EXPECT_EQ(UserError::from_error("export", engine.error()), *index.error());
}

TEST_F(LocalIndexTest, IndexWhoseStoredDataDoesNotReadFailsItsProbe) {
  make_unreadable_index();
  LocalIndex index = LocalIndex::open(index_path(), true);
  ASSERT_TRUE(index.error().has_value());
  // SQLite could open this file, yet the engine is withheld because its stored rows do not read.
  EXPECT_FALSE(index.engine().ok());
  EXPECT_EQ(index.error()->category, "index_corrupt");
  EXPECT_EQ(index.error()->message, "Stored index metadata could not be read.");
  // The path line is present when the file itself cannot be opened and absent when the probe
  // fails, so it tells the two cases apart.
  EXPECT_EQ(index.error()->diagnostics.find("Index: "), std::string::npos);
  EXPECT_TRUE(index.error()->diagnostics.starts_with("open_index: "));
}

// Goes through one failed and one successful retry. Each leaves its own copy, so the number of
// recovery folders goes from 0 to 1 to 2.
TEST_F(LocalIndexTest, RetryAfterTheIndexWasMendedPreservesTheBrokenFilesFirst) {
  make_unreadable_index();
  LocalIndex index = LocalIndex::open(index_path(), true);
  ASSERT_TRUE(index.error().has_value());
  EXPECT_TRUE(recovery_folders().empty());

  // Still broken: a copy is made and the retry fails with the new error.
  Result<Json> failed = index.dispatch("index_retry", Json::object());
  ASSERT_FALSE(failed.ok());
  // error() is read after the call, so the answer is compared with the error that the retry left
  // behind.
  EXPECT_EQ(UserError::from_error("index_retry", failed.error()), *index.error());
  EXPECT_EQ(recovery_folders().size(), 1u);

  // The unparsable row is the only annotation, so removing it mends the file. The index still
  // holds its old error until it is asked to retry.
  raw_exec(index_path(), "DELETE FROM annotations");
  Result<Json> answer = index.dispatch("index_retry", Json::object());
  ASSERT_TRUE(answer.ok()) << answer.error().full_text();
  ASSERT_EQ(recovery_folders().size(), 2u);
  // backup is null when no copy was made, and get<std::string> throws on null, so the type is
  // asserted first.
  ASSERT_TRUE((*answer)["backup"].is_string());
  const std::string folder = (*answer)["backup"].get<std::string>();
  EXPECT_EQ((*answer)["ok"], Json(true));
  EXPECT_TRUE(fs::exists(fs::path(folder) / "vantle.sqlite"));
  EXPECT_FALSE(index.error().has_value());
  EXPECT_TRUE(index.engine().ok());

  // Open now: nothing is copied and the engine stays.
  Engine* engine = *index.engine();
  EXPECT_EQ(*index.dispatch("index_retry", Json::object()),
            (Json{{"backup", nullptr}, {"ok", true}}));
  EXPECT_EQ(recovery_folders().size(), 2u);
  EXPECT_EQ(*index.engine(), engine);
}

TEST_F(LocalIndexTest, RetryOfAMissingFileMakesNoCopy) {
  make_not_a_database();
  LocalIndex index = LocalIndex::open(index_path(), true);
  ASSERT_TRUE(index.error().has_value());
  // With the file gone there is nothing to preserve, so backup is null. The retry still succeeds,
  // because opening does not need an existing file.
  fs::remove(index_path());
  Result<Json> answer = index.dispatch("index_retry", Json::object());
  ASSERT_TRUE(answer.ok()) << answer.error().full_text();
  EXPECT_EQ(*answer, (Json{{"backup", nullptr}, {"ok", true}}));
  EXPECT_TRUE(recovery_folders().empty());
  EXPECT_TRUE(index.engine().ok());
}

TEST_F(LocalIndexTest, RetryThatCannotOpenMakesNoCopyAndFails) {
  // The index's folder cannot be created under a plain file.
  write_bytes(folder_.file("plain"), "x");
  // A plain file as the parent makes the opening fail for every user, including root, which
  // missing write permission would not.
  const std::string path = folder_.file("plain/vantle.sqlite");
  LocalIndex index = LocalIndex::open(path, true);
  ASSERT_TRUE(index.error().has_value());
  EXPECT_TRUE(index.error()->diagnostics.starts_with("Index: " + path + "\n"));
  Result<Json> answer = index.dispatch("index_retry", Json::object());
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(UserError::from_error("index_retry", answer.error()), *index.error());
  EXPECT_TRUE(recovery_folders().empty());
}

// --- Preserving ---

TEST_F(LocalIndexTest, PreserveCopiesAnOpenIndexBesideItself) {
  make_index("vantle.sqlite");
  LocalIndex index = LocalIndex::open(index_path(), true);
  // The request does not need this key, and its presence must not cause a refusal.
  Result<Json> answer = index.dispatch("index_preserve", Json{{"ignored", true}});
  ASSERT_TRUE(answer.ok()) << answer.error().full_text();
  const std::string copy = (*answer)["backup"].get<std::string>();
  // For an open index backup names a single SQLite file beside the index, while for a broken one,
  // as in the next test, it names a folder.
  EXPECT_TRUE(copy.starts_with(index_path() + ".recovery-")) << copy;
  EXPECT_TRUE(copy.ends_with(".sqlite"));
  EXPECT_TRUE(fs::exists(copy));
  EXPECT_EQ((*answer)["ok"], Json(true));
}

TEST_F(LocalIndexTest, PreserveOfABrokenIndexCopiesItsFilesIntoARecoveryFolder) {
  make_not_a_database();
  LocalIndex index = LocalIndex::open(index_path(), true);
  ASSERT_TRUE(index.error().has_value());
  // Written after the failed opening, so that opening cannot have touched it. The copy must pick
  // up the files present when the request is made.
  write_bytes(index_path() + "-wal", "wal");
  Result<Json> answer = index.dispatch("index_preserve", Json::object());
  ASSERT_TRUE(answer.ok()) << answer.error().full_text();
  const fs::path folder = (*answer)["backup"].get<std::string>();
  EXPECT_EQ(folder.parent_path(), folder_.path());
  EXPECT_TRUE(folder.filename().string().starts_with("recovery-"));
  EXPECT_EQ(read_bytes((folder / "vantle.sqlite").string()), kNotADatabase);
  // These bytes are not a valid WAL, so finding them unchanged shows that companions are copied as
  // plain bytes.
  EXPECT_EQ(read_bytes((folder / "vantle.sqlite-wal").string()), "wal");
}

TEST(LocalIndexDemo, DemoWrapperIsOpenAndPreservesIntoTheTemporaryFolder) {
  Result<LocalIndex> demo = LocalIndex::demo();
  ASSERT_TRUE(demo.ok()) << demo.error().full_text();
  EXPECT_EQ(demo->path(), "");
  EXPECT_FALSE(demo->error().has_value());
  ASSERT_TRUE(demo->engine().ok());
  EXPECT_TRUE((*demo->engine())->is_demo());

  Result<Json> answer = demo->dispatch("index_preserve", Json::object());
  ASSERT_TRUE(answer.ok()) << answer.error().full_text();
  const fs::path copy = (*answer)["backup"].get<std::string>();
  EXPECT_TRUE(copy.filename().string().starts_with("vantle-recovery-")) << copy;
  EXPECT_TRUE(fs::exists(copy));
  // This copy lies outside any TempFolder, so the test has to remove it itself.
  fs::remove(copy);
}

// --- Restoring ---

TEST_F(LocalIndexTest, RestoreIsRefusedWhileTheIndexIsOpen) {
  make_index("vantle.sqlite");
  // The backup is complete, which leaves the open engine as the only reason to refuse it.
  const std::string backup = make_backup("backup.sqlite", "/work/other");
  LocalIndex index = LocalIndex::open(index_path(), true);
  ASSERT_TRUE(index.engine().ok());
  // Taken after opening, so that companion files made by the open engine are already counted.
  const std::set<std::string> before = entries();
  Result<std::string> restored = index.restore(backup);
  ASSERT_FALSE(restored.ok());
  EXPECT_EQ(restored.error().full_text(),
            "The index is already available; restore is only offered during startup recovery");
  EXPECT_EQ(entries(), before);
}

TEST_F(LocalIndexTest, RestoreRefusesBackupsThatFailTheirChecks) {
  make_not_a_database();
  // One broken index serves all the cases, so each refusal must also leave it fit for the next
  // attempt.
  LocalIndex index = LocalIndex::open(index_path(), true);
  ASSERT_TRUE(index.error().has_value());

  // When sql and bytes are both empty, as for missing.sqlite, no file is made at all.
  struct Case {
    const char* name;
    std::string sql;       // run on a complete index copy; empty: written by `bytes`
    std::string bytes;     // the whole file, when not an index
    std::string expected;  // the start of the error text
  };
  // Three cases fail while the version is read: the table is gone, the value is text, or there is
  // no row. The nulls.sqlite case stores a NULL while the column allows it, then rewrites the
  // stored definition to NOT NULL. The row now contradicts its table, which the integrity check
  // reports although the file is otherwise readable.
  const Case cases[] = {
      {"version2.sqlite", "UPDATE schema_version SET version=2", "",
       "Select a compatible Vantle backup (schema version 1)"},
      {"noprojects.sqlite", "DROP TABLE projects", "",
       "The selected backup is missing projects; the original index has been kept"},
      {"nosessions.sqlite", "DROP TABLE sessions", "",
       "The selected backup is missing sessions; the original index has been kept"},
      {"trigger.sqlite", "CREATE TRIGGER t AFTER INSERT ON config BEGIN DELETE FROM projects; END",
       "", "The selected backup holds triggers or views; the original index has been kept"},
      {"view.sqlite", "CREATE VIEW v AS SELECT * FROM projects", "",
       "The selected backup holds triggers or views; the original index has been kept"},
      {"other.sqlite", "DROP TABLE schema_version", "",
       "Select a Vantle backup; this SQLite file has no Vantle schema: "},
      {"textversion.sqlite", "UPDATE schema_version SET version='one'", "",
       "Select a Vantle backup; this SQLite file has no Vantle schema: "},
      {"emptyversion.sqlite", "DELETE FROM schema_version", "",
       "Select a Vantle backup; this SQLite file has no Vantle schema: "},
      {"nulls.sqlite",
       "CREATE TABLE t(x); INSERT INTO t VALUES(NULL); PRAGMA writable_schema=ON; "
       "UPDATE sqlite_master SET sql='CREATE TABLE t(x NOT NULL)' WHERE name='t'",
       "", "The selected backup failed its integrity check"},
      {"text.sqlite", "", kNotADatabase, "file is not a database"},
      {"missing.sqlite", "", "", "unable to open database file"},
  };
  for (const Case& c : cases) {
    const std::string backup = folder_.file(c.name);
    if (!c.sql.empty()) {
      make_backup(c.name);
      raw_exec(backup, c.sql);
    } else if (!c.bytes.empty()) {
      write_bytes(backup, c.bytes);
    }
    // Taken after the backup is written, so the backup itself is in both listings.
    const std::set<std::string> before = entries();
    Result<std::string> restored = index.restore(backup);
    ASSERT_FALSE(restored.ok()) << c.name;
    EXPECT_TRUE(restored.error().full_text().starts_with(c.expected))
        << c.name << ": " << restored.error().full_text();
    // No staged copy, no recovery folder, the index untouched.
    EXPECT_EQ(entries(), before) << c.name;
    EXPECT_EQ(read_bytes(index_path()), kNotADatabase);
    // A refused restore must not put the selected backup into service.
    EXPECT_FALSE(index.engine().ok());
  }
}

TEST_F(LocalIndexTest, RestoreReplacesTheIndexAndRetiresItsCompanions) {
  make_not_a_database();
  // This project exists only in the backup, so finding it at the end proves that the index now
  // serves the backup's data.
  const std::string backup = make_backup("backup.sqlite", "/work/restored");
  LocalIndex index = LocalIndex::open(index_path(), true);
  ASSERT_TRUE(index.error().has_value());
  // Companions left beside the broken index while no engine is open.
  write_bytes(index_path() + "-wal", "stale wal");
  // Companions like these must not stay beside the new file, because SQLite would take them as
  // belonging to the restored database.
  write_bytes(index_path() + "-journal", "stale journal");
  write_bytes(folder_.file("notified-alerts.json"), "[\"a1\"]");

  Result<std::string> restored = index.restore(backup);
  ASSERT_TRUE(restored.ok()) << restored.error().full_text();
  const fs::path folder = *restored;
  EXPECT_EQ(folder.parent_path(), folder_.path());
  EXPECT_TRUE(folder.filename().string().starts_with("recovery-"));
  EXPECT_EQ(read_bytes((folder / "vantle.sqlite").string()), kNotADatabase);
  EXPECT_EQ(read_bytes((folder / "notified-alerts.json").string()), "[\"a1\"]");
  // Companions are retired under their suffix: vantle.sqlite-wal becomes retired-wal in the
  // recovery folder.
  EXPECT_EQ(read_bytes((folder / "retired-wal").string()), "stale wal");
  EXPECT_EQ(read_bytes((folder / "retired-journal").string()), "stale journal");
  // No -shm file was written, and a suffix without a file is passed over.
  EXPECT_FALSE(fs::exists(folder / "retired-shm"));

  EXPECT_FALSE(index.error().has_value());
  EXPECT_EQ(project(index, "/work/restored")["path"], Json("/work/restored"));
  // Nothing named restore- may remain beside the index once the restore has finished, while the
  // selected backup stays where it was.
  for (const std::string& name : entries()) EXPECT_FALSE(name.starts_with("restore-")) << name;
  EXPECT_TRUE(fs::exists(backup));
}

TEST_F(LocalIndexTest, RestoreWithoutCompanionsStillReplacesTheIndex) {
  make_not_a_database();
  const std::string backup = make_backup("backup.sqlite", "/work/restored");
  LocalIndex index = LocalIndex::open(index_path(), true);
  ASSERT_TRUE(index.error().has_value());
  // Confirms the starting point: if the failed opening had left a -wal file, the absent
  // retired-wal below would no longer be the expected result.
  ASSERT_FALSE(fs::exists(index_path() + "-wal"));

  Result<std::string> restored = index.restore(backup);
  ASSERT_TRUE(restored.ok()) << restored.error().full_text();
  EXPECT_FALSE(fs::exists(fs::path(*restored) / "retired-wal"));
  EXPECT_TRUE(fs::exists(fs::path(*restored) / "vantle.sqlite"));
  EXPECT_EQ(project(index, "/work/restored")["path"], Json("/work/restored"));
  // The restored index answers requests.
  EXPECT_TRUE(index.dispatch("snapshot", Json::object()).ok());
}

}  // namespace
}  // namespace vantle
