/*
 * Exercises the index engine from opening to stored records, then argument checking and the choice
 * of source folders. The opening tests work on files in temporary folders: a helper creates or
 * alters a file, the engine opens it, and the test then inspects the rows, the bytes and the
 * upgrade copies left beside it. Raw edits happen while no engine holds the file, so every setup
 * closes its engine before touching it through plain SQLite. Record tests use the in-memory
 * demonstration engine instead and need no folder. The last two tests are tables of inputs and
 * expected results that touch no index.
 */
#include "core/store/engine.hpp"

#include "core/base/settings.hpp"
#include "tests/core/temp_folder.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <vector>

namespace vantle {
namespace {

using testing_support::read_bytes;
using testing_support::TempFolder;
using testing_support::write_bytes;

// The revision as the raw column text of its config row. Documents are stored as JSON, so the
// quotation marks belong to the value. The half-built index in SchemaBatchIsAllOrNothing spells
// out the same text inside its SQL, so both must change together.
constexpr const char* kRevisionText = "\"2026-10-04-recovery-v1\"";

// Collects the first column of every row as stored text, without the JSON parsing that Engine::get
// applies, so tests can compare exactly what is on disk. Problems are recorded as non-fatal
// failures, because a fatal assertion cannot be used in a function that returns a value.
std::vector<std::string> strings_of(sql::Database& db, const std::string& query) {
  std::vector<std::string> values;
  Result<sql::Statement> statement = db.prepare(query);
  EXPECT_TRUE(statement.ok()) << statement.error().full_text();
  // A query that failed to prepare has no statement to step, so the empty list is returned.
  if (!statement) return values;
  while (true) {
    Result<bool> row = statement->step();
    EXPECT_TRUE(row.ok());
    // A step yields true for a row and false at the end. An error must also leave the loop, or a
    // persistently failing query would never finish.
    if (!row || !*row) break;
    values.emplace_back(statement->text(0));
  }
  return values;
}

// Runs SQL on a file through a plain connection, outside the engine.
void run_raw(const std::string& path, const char* sql) {
  // A fatal assertion here returns from this helper only; the calling test carries on.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // Stays null when the SQL succeeds. SQLite allocates the text on failure, so it has to go back
  // through sqlite3_free, which accepts null.
  char* message = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &message), SQLITE_OK)
      << (message ? message : "");
  sqlite3_free(message);
  // Closing matters to the byte comparisons: when the last connection to a WAL database closes,
  // SQLite copies the log into the main file, so a later read_bytes sees the edit.
  sqlite3_close(db);
}

// Names, not full paths, of the upgrade copies directly inside the folder. The iteration order is
// unspecified, so callers look at the count or at a single copy.
std::vector<std::string> upgrade_copies(const TempFolder& folder) {
  std::vector<std::string> copies;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    const std::string name = entry.path().filename().string();
    if (name.find(".before-upgrade-") != std::string::npos) copies.push_back(name);
  }
  return copies;
}

// Hands the engine to the caller. A test that discards the result destroys the engine at the end
// of that statement, which is how `{ open_ok(path); }` creates or upgrades an index and leaves the
// file free for raw edits.
Engine open_ok(const std::string& path) {
  Result<Engine> engine = Engine::open(path);
  EXPECT_TRUE(engine.ok()) << engine.error().full_text();
  return std::move(engine).value();
}

// Converts the failure into the form shown to users, so tests can compare category, message, next
// steps and diagnostics. If the open unexpectedly succeeds there is no error to read, and a
// default value is returned for the caller's comparisons to reject.
UserError open_refusal(const std::string& path) {
  Result<Engine> engine = Engine::open(path);
  EXPECT_FALSE(engine.ok());
  if (engine) return {};
  return UserError::from_error("open_index", engine.error());
}

TEST(EngineOpen, FreshIndexHasTheWholeSchema) {
  TempFolder folder;
  // Neither parent folder exists yet, so this open also has to create them.
  const std::string path = folder.file("nested/data/index.sqlite");
  Engine engine = open_ok(path);
  sql::Database& db = engine.db();

  EXPECT_EQ(strings_of(db, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"),
            (std::vector<std::string>{"alerts", "annotations", "budgets", "config", "events",
                                      "files", "limits", "markers", "origins", "prices",
                                      "projects", "schema_version", "sessions", "sources"}));
  // SQLite creates its own sqlite_autoindex_ entries for keys such as a TEXT primary key. They are
  // filtered out to leave the indexes that the schema names.
  EXPECT_EQ(strings_of(db, "SELECT name FROM sqlite_master WHERE type='index' AND "
                           "name NOT LIKE 'sqlite_autoindex_%' ORDER BY name"),
            (std::vector<std::string>{"events_model", "events_session", "events_time",
                                      "origins_source"}));
  EXPECT_EQ(strings_of(db, "SELECT version FROM schema_version"),
            std::vector<std::string>{"1"});
  EXPECT_EQ(strings_of(db, "SELECT data FROM config WHERE id='index_revision'"),
            std::vector<std::string>{kRevisionText});
  EXPECT_EQ(strings_of(db, "SELECT data FROM config WHERE id='discovered'"),
            std::vector<std::string>{"true"});
  // The WAL mode is recorded in the file, but the busy timeout belongs to one connection. Both are
  // therefore asked through the engine's own connection; the timeout is in milliseconds.
  EXPECT_EQ(strings_of(db, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  EXPECT_EQ(strings_of(db, "PRAGMA busy_timeout"), std::vector<std::string>{"5000"});

  Result<std::optional<Json>> settings = engine.get(Table::config, "settings");
  // Two layers are checked: the result says whether the read worked, the optional inside it
  // whether the row exists. Hence the double dereference below.
  ASSERT_TRUE(settings.ok());
  ASSERT_TRUE(settings->has_value());
  EXPECT_EQ(**settings, model::settings_default());
  EXPECT_FALSE(engine.is_demo());
  // No grants at all is different from an empty set of grants, which a sandboxed engine reports.
  EXPECT_FALSE(engine.grants().has_value());
  EXPECT_TRUE(upgrade_copies(folder).empty());
}

// A new index file gets large pages; a file that already has pages keeps them.
TEST(EngineOpen, PageSizeOfNewAndExistingFiles) {
  struct Case {
    const char* name;
    const char* before;  // SQL run on the file before the engine opens it, if any
    const char* page_size;
  };
  // SQLite fixes the page size once the first page is written. The second case creates a table to
  // force that at 4096, and WAL mode then keeps the size from being changed even by a VACUUM.
  const Case cases[] = {
      {"new", nullptr, "16384"},
      {"existing", "PRAGMA page_size=4096; PRAGMA journal_mode=WAL; CREATE TABLE t(x);", "4096"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const std::string path = folder.file("index.sqlite");
    if (c.before) {
      run_raw(path, c.before);
      // The table must go again, because the engine refuses a file that has tables but no
      // schema_version. Dropping it leaves the file's pages, and so its page size, in place.
      run_raw(path, "DROP TABLE t");
    }
    {
      Engine engine = open_ok(path);
      EXPECT_EQ(strings_of(engine.db(), "PRAGMA page_size"), std::vector<std::string>{c.page_size});
    }
    // A second open shows that the size is held by the file and was not just a setting of the
    // first connection.
    Engine reopened = open_ok(path);
    EXPECT_EQ(strings_of(reopened.db(), "PRAGMA page_size"),
              std::vector<std::string>{c.page_size});
  }
}

TEST(EngineOpen, ReopeningKeepsEditedSettingsAndMakesNoCopy) {
  TempFolder folder;
  const std::string path = folder.file("index.sqlite");
  {
    Engine engine = open_ok(path);
    // The new document lacks the other default settings on purpose. Finding exactly this one key
    // after reopening shows that defaults neither replace an existing row nor get merged into it.
    ASSERT_TRUE(engine.put(Table::config, "settings", Json{{"theme", "light"}}).ok());
  }
  Engine engine = open_ok(path);
  Result<std::optional<Json>> settings = engine.get(Table::config, "settings");
  ASSERT_TRUE(settings.ok());
  EXPECT_EQ(**settings, (Json{{"theme", "light"}}));
  EXPECT_EQ(strings_of(engine.db(), "SELECT version FROM schema_version"),
            std::vector<std::string>{"1"});
  EXPECT_TRUE(upgrade_copies(folder).empty());
}

// A stored revision that differs from the current one, or is absent, triggers a copy of the index
// and then the upgrade. Each case opens the file three times: to create it, to upgrade it, and to
// show that a current index is not copied again.
TEST(EngineOpen, OtherRevisionGetsExactlyOneCopyBeforeUpgrade) {
  struct Case {
    const char* name;
    const char* change;
  };
  const Case cases[] = {
      {"missing revision", "DELETE FROM config WHERE id='index_revision'"},
      {"older revision", "UPDATE config SET data='\"2025-01-01-v0\"' WHERE id='index_revision'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const std::string path = folder.file("index.sqlite");
    { open_ok(path); }
    run_raw(path, c.change);
    namespace fs = std::filesystem;
    // Mode 0640 differs from common creation modes such as 0600 and 0644, so equal permissions
    // below show that the copy took them from the index.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    { open_ok(path); }
    const std::vector<std::string> copies = upgrade_copies(folder);
    // Fatal, because front() on an empty list is undefined.
    ASSERT_EQ(copies.size(), 1u);
    const std::string& copy = copies.front();
    EXPECT_EQ(fs::status(folder.file(copy)).permissions(), fs::status(path).permissions());
    EXPECT_TRUE(copy.starts_with("index.sqlite.before-upgrade-"));
    EXPECT_TRUE(copy.ends_with(".sqlite"));
    // The digits are what remains between the fixed parts. For
    // index.sqlite.before-upgrade-123.sqlite the prefix is 28 characters and the ending 7, so of
    // 38 characters substr(28, 3) gives 123.
    const std::size_t prefix = std::string("index.sqlite.before-upgrade-").size();
    const std::string nanos =
        copy.substr(prefix, copy.size() - prefix - std::string(".sqlite").size());
    // Checked separately, since find_first_not_of also returns npos for an empty string.
    EXPECT_FALSE(nanos.empty());
    EXPECT_EQ(nanos.find_first_not_of("0123456789"), std::string::npos) << nanos;

    // The copy holds the index as it was before the upgrade.
    Result<sql::Database> saved = sql::Database::open(folder.file(copy));
    ASSERT_TRUE(saved.ok());
    const auto old_revision =
        strings_of(*saved, "SELECT data FROM config WHERE id='index_revision'");
    // Compared by inequality to serve both cases: the copy yields no row when the revision was
    // deleted and the older text when it was changed.
    EXPECT_NE(old_revision, std::vector<std::string>{kRevisionText});

    Engine engine = open_ok(path);
    EXPECT_EQ(strings_of(engine.db(), "SELECT data FROM config WHERE id='index_revision'"),
              std::vector<std::string>{kRevisionText});
    EXPECT_EQ(upgrade_copies(folder).size(), 1u);
  }
}

TEST(EngineOpen, FailedCopyStopsTheUpgradeAndLeavesTheIndexUnchanged) {
  TempFolder folder;
  // Long enough that the copy's file name exceeds the file-system limit.
  const std::string path = folder.file(std::string(230, 'n') + ".sqlite");
  { open_ok(path); }
  run_raw(path, "DELETE FROM config WHERE id='index_revision'");
  // Taken after the raw edit, so the later comparison also shows that the missing revision row was
  // not written back.
  const std::string before = read_bytes(path);

  Result<Engine> engine = Engine::open(path);
  ASSERT_FALSE(engine.ok());
  EXPECT_EQ(engine.error().message(),
            "Could not preserve the index before opening; no upgrade was applied");
  // The copy's temporary sibling cannot be created under so long a name.
  EXPECT_EQ(engine.error().kind(), ErrorKind::io);
  EXPECT_EQ(read_bytes(path), before);
  EXPECT_TRUE(upgrade_copies(folder).empty());
}

// Each case builds a file that must be refused for a different reason, then checks the whole
// message shown to the user. The file is compared byte for byte, which is strict: merely switching
// a plain database to WAL mode would already change its header.
TEST(EngineOpen, RefusesFilesThatAreNotOurIndexAndLeavesThemUnchanged) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    const char* category;
    const char* message;
    const char* next_steps;
    const char* diagnostics;  // null: checked only to be non-empty
  };
  const char* kCorruptSteps =
      "Preserve a recovery copy, then restore a known-good backup. Your original index and notes "
      "are kept; Vantle will not rebuild automatically.";
  const Case cases[] = {
      {"foreign schema", [](const std::string& path) { run_raw(path, "CREATE TABLE mine(x)"); },
       "index_corrupt", "This file has no Vantle index schema.",
       "Preserve a recovery copy and select a known-good Vantle backup. This file has been kept.",
       "schema_version is missing"},
      {"schema version 2",
       [](const std::string& path) {
         { open_ok(path); }
         // The index is genuine apart from this number, so the refusal can only come from the
         // version check.
         run_raw(path, "UPDATE schema_version SET version=2");
       },
       "index_unavailable", "This index uses an unsupported schema version.",
       "Open it with a compatible Vantle version. Preserve a recovery copy before restoring a "
       "backup.",
       "Schema version: 2"},
      {"not a database",
       [](const std::string& path) {
         // The content lacks the header that begins every SQLite file, so SQLite rejects it as
         // soon as it reads it.
         write_bytes(path, std::string(8192, 'x').append("\nnot a database at all\n"));
       },
       "index_corrupt", "The local index could not be read.", kCorruptSteps, nullptr},
      {"failed integrity check",
       [](const std::string& path) {
         // A NULL stored in a column declared NOT NULL afterwards.
         run_raw(path,
                 "CREATE TABLE t(a); INSERT INTO t VALUES(NULL); PRAGMA writable_schema=ON; "
                 "UPDATE sqlite_master SET sql='CREATE TABLE t(a NOT NULL)' WHERE name='t';");
       },
       "index_corrupt", "The local index failed its integrity check.",
       "Preserve a recovery copy and restore a known-good backup. The original is kept.", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const std::string path = folder.file("index.sqlite");
    c.make(path);
    const std::string before = read_bytes(path);

    UserError refusal = open_refusal(path);
    EXPECT_EQ(refusal.category, c.category);
    EXPECT_EQ(refusal.message, c.message);
    EXPECT_EQ(refusal.next_steps, c.next_steps);
    // A null expectation cannot be compared as text. It marks the cases whose diagnostics are only
    // required to say something.
    if (c.diagnostics) {
      EXPECT_EQ(refusal.diagnostics, c.diagnostics);
    } else {
      EXPECT_FALSE(refusal.diagnostics.empty());
    }
    EXPECT_EQ(read_bytes(path), before);
    EXPECT_TRUE(upgrade_copies(folder).empty());
  }
}

TEST(EngineOpen, SchemaBatchIsAllOrNothing) {
  TempFolder folder;
  const std::string path = folder.file("index.sqlite");
  // A current index that lacks most tables and holds a table under an index's name, so the
  // batch fails part way through.
  run_raw(path,
          "CREATE TABLE schema_version(version INTEGER NOT NULL); INSERT INTO schema_version "
          "VALUES(1); CREATE TABLE config(id TEXT PRIMARY KEY, data TEXT NOT NULL); INSERT INTO "
          "config VALUES('index_revision','\"2026-10-04-recovery-v1\"'); CREATE TABLE "
          "events_time(x);");
  // The version and revision rows are current, so the open passes the refusals and the copy step
  // and reaches the schema batch. SQLite keeps tables and indexes in one namespace, so creating
  // the index events_time fails against the table of that name.
  Result<Engine> engine = Engine::open(path);
  ASSERT_FALSE(engine.ok());
  EXPECT_EQ(engine.error().kind(), ErrorKind::sqlite);

  // Opened as a plain database, since the engine would run the batch again.
  Result<sql::Database> db = sql::Database::open(path);
  ASSERT_TRUE(db.ok());
  // The list is unfiltered, so it includes the automatic index for config's TEXT primary key. Any
  // further name would be a table left behind by the failed batch.
  EXPECT_EQ(strings_of(*db, "SELECT name FROM sqlite_master ORDER BY name"),
            (std::vector<std::string>{"config", "events_time", "schema_version",
                                      "sqlite_autoindex_config_1"}));
  EXPECT_TRUE(upgrade_copies(folder).empty());
}

TEST(EngineOpen, IntegrityFailureCarriesTheCheckText) {
  TempFolder folder;
  const std::string path = folder.file("index.sqlite");
  // Editing sqlite_master changes the declaration without checking the stored row, which leaves a
  // NULL that breaks it. The file also lacks schema_version, yet the integrity failure is
  // reported, so that check comes before the schema check.
  run_raw(path,
          "CREATE TABLE t(a); INSERT INTO t VALUES(NULL); PRAGMA writable_schema=ON; "
          "UPDATE sqlite_master SET sql='CREATE TABLE t(a NOT NULL)' WHERE name='t';");
  UserError refusal = open_refusal(path);
  EXPECT_EQ(refusal.next_steps,
            "Preserve a recovery copy and restore a known-good backup. The original is kept.");
  EXPECT_EQ(refusal.diagnostics, "NULL value in t.a");
}

TEST(EngineOpen, FolderAndPathFailures) {
  TempFolder folder;
  // A regular file stands where the next open needs a folder, so the failure comes from the file
  // system and not from SQLite.
  write_bytes(folder.file("plain"), "x");
  Result<Engine> blocked = Engine::open(folder.file("plain/index.sqlite"));
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().kind(), ErrorKind::io);

  // The explicit length keeps the NUL inside the string; built from the bare literal it would end
  // after the first letter. SQLite takes C strings and would likewise stop there, naming another
  // file, so such a path must be refused.
  Result<Engine> nul = Engine::open(folder.file(std::string("a\0b", 3)));
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(nul.error().kind(), ErrorKind::sqlite);

  // The isolated opener creates no folders.
  Result<Engine> isolated = Engine::isolated(folder.file("missing/index.sqlite"));
  // With the folder absent, SQLite itself fails to create the file, hence a different error kind
  // from the blocked folder above.
  ASSERT_FALSE(isolated.ok());
  EXPECT_EQ(isolated.error().kind(), ErrorKind::sqlite);
}

TEST(EngineOpen, SettingsRowThatIsNotJsonFailsTheOpen) {
  TempFolder folder;
  const std::string path = folder.file("index.sqlite");
  { open_ok(path); }
  // Written with raw SQL because put accepts only a Json value, which cannot hold broken text. The
  // revision is still current, so no upgrade is involved.
  run_raw(path, "UPDATE config SET data='{broken' WHERE id='settings'");
  Result<Engine> engine = Engine::open(path);
  ASSERT_FALSE(engine.ok());
  EXPECT_EQ(engine.error().kind(), ErrorKind::json);
}

// Three openers use the same file in turn, and the order matters: open writes the discovered row,
// so it has to come last, after the other two have been shown to leave it absent.
TEST(EngineOpen, SandboxedAndIsolatedNeverDiscover) {
  TempFolder folder;
  const std::string path = folder.file("sandbox/index.sqlite");
  {
    Result<Engine> sandboxed = Engine::sandboxed(path);
    ASSERT_TRUE(sandboxed.ok()) << sandboxed.error().full_text();
    // Present but empty: the sandboxed engine carries a set of grants and starts with none in it.
    ASSERT_TRUE(sandboxed->grants().has_value());
    EXPECT_TRUE(sandboxed->grants()->empty());
    Result<std::optional<Json>> discovered = sandboxed->get(Table::config, "discovered");
    ASSERT_TRUE(discovered.ok());
    EXPECT_FALSE(discovered->has_value());
  }
  {
    Result<Engine> isolated = Engine::isolated(path);
    ASSERT_TRUE(isolated.ok());
    EXPECT_FALSE(isolated->grants().has_value());
    EXPECT_FALSE(isolated->get(Table::config, "discovered")->has_value());
  }
  Engine opened = open_ok(path);
  Result<std::optional<Json>> discovered = opened.get(Table::config, "discovered");
  ASSERT_TRUE(discovered.ok());
  EXPECT_EQ(*discovered, std::optional<Json>(Json(true)));
}

TEST(EngineDemo, InMemoryWithoutCopyOrDiscovery) {
  Result<Engine> engine = Engine::demo();
  ASSERT_TRUE(engine.ok()) << engine.error().full_text();
  EXPECT_TRUE(engine->is_demo());
  // SQLite reports an empty file name for a database held in memory.
  EXPECT_EQ(engine->db().file_name(), "");
  EXPECT_FALSE(engine->get(Table::config, "discovered")->has_value());
  EXPECT_TRUE(engine->get(Table::config, "settings")->has_value());
  // get returns parsed JSON, so the comparison uses the bare revision constant and not the quoted
  // text that raw queries return.
  EXPECT_EQ(*engine->get(Table::config, "index_revision"),
            std::optional<Json>(Json(kIndexRevision)));
}

TEST(EngineRecords, GetPutListOnEveryTable) {
  Result<Engine> engine = Engine::demo();
  ASSERT_TRUE(engine.ok());
  for (Table table : {Table::sources, Table::sessions, Table::annotations, Table::projects,
                      Table::budgets, Table::alerts, Table::limits, Table::prices}) {
    SCOPED_TRACE(std::string(table_name(table)));
    // Emptied first of the built-in prices and the demonstration data.
    ASSERT_TRUE(engine->db().exec("DELETE FROM " + std::string(table_name(table))).ok());
    // An absent id is a successful read with no value, not an error.
    Result<std::optional<Json>> missing = engine->get(table, "b");
    ASSERT_TRUE(missing.ok());
    EXPECT_FALSE(missing->has_value());

    ASSERT_TRUE(engine->put(table, "b", Json{{"v", 1}}).ok());
    ASSERT_TRUE(engine->put(table, "a", Json{{"v", 2}}).ok());
    ASSERT_TRUE(engine->put(table, "B", Json::array({3})).ok());
    ASSERT_TRUE(engine->put(table, "b", Json{{"v", 4}}).ok());  // replaces

    EXPECT_EQ(*engine->get(table, "b"), std::optional<Json>(Json{{"v", 4}}));
    Result<std::vector<Json>> listed = engine->list(table);
    ASSERT_TRUE(listed.ok());
    // Rows come back in byte order of their ids, not in order of insertion: B (0x42), a (0x61), b
    // (0x62). The second put of b replaced the first, so there are three documents and the last
    // holds 4.
    EXPECT_EQ(*listed, (std::vector<Json>{Json::array({3}), Json{{"v", 2}}, Json{{"v", 4}}}));
  }
}

TEST(EngineRecords, DocumentsAreStoredAsCompactSortedText) {
  Result<Engine> engine = Engine::demo();
  ASSERT_TRUE(engine.ok());
  // Keys are given out of order, with spaces and an escaped character. The stored text must have
  // sorted keys, no spaces, and the character as its two UTF-8 bytes C3 A9 instead of the escape.
  Json document = Json::parse(R"({"z": [1, 2], "a": {"y": null, "b": "t\u00e9"}})");
  ASSERT_TRUE(engine->put(Table::projects, "p", document).ok());
  EXPECT_EQ(strings_of(engine->db(), "SELECT data FROM projects WHERE id='p'"),
            std::vector<std::string>{"{\"a\":{\"b\":\"t\xc3\xa9\",\"y\":null},\"z\":[1,2]}"});

  // Invalid UTF-8 in a document is replaced, never thrown.
  ASSERT_TRUE(engine->put(Table::projects, "q", Json(std::string("bad \xff"))).ok());
  // The single byte FF comes back as EF BF BD, the UTF-8 form of the replacement character U+FFFD.
  EXPECT_EQ(*engine->get(Table::projects, "q"),
            std::optional<Json>(Json("bad \xef\xbf\xbd")));
}

TEST(EngineRecords, RowThatIsNotJsonFailsGetAndList) {
  Result<Engine> engine = Engine::demo();
  ASSERT_TRUE(engine.ok());
  ASSERT_TRUE(engine->put(Table::budgets, "good", Json(1)).ok());
  ASSERT_TRUE(engine->db().exec("INSERT INTO budgets VALUES('bad','{not json')").ok());
  // One bad row does not affect reading another by id, but it fails the whole list below; list
  // does not skip it and return the rest.
  EXPECT_TRUE(engine->get(Table::budgets, "good").ok());

  Result<std::optional<Json>> bad = engine->get(Table::budgets, "bad");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind(), ErrorKind::json);
  Result<std::vector<Json>> listed = engine->list(Table::budgets);
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(listed.error().kind(), ErrorKind::json);
}

// Blankness is judged on trimmed text, but the value returned is the original, surrounding spaces
// included. Anything that is not a string under that key, in an object, counts as missing.
TEST(Required, ReturnsTheTextUnchangedOrFailsWithMissing) {
  struct Case {
    Json arguments;
    std::optional<std::string> value;
  };
  // The escaped bytes are Unicode spaces: C2 A0 is U+00A0, E2 80 A8 is U+2028 and E3 80 80 is
  // U+3000. Around a letter they are kept; alone they make the value missing. A number is not
  // converted, and an array that contains the key's name is not an object with that key.
  const Case cases[] = {
      {Json{{"id", "  x "}}, "  x "},
      {Json{{"id", "x"}}, "x"},
      {Json{{"id", "\xc2\xa0y\xe3\x80\x80"}}, "\xc2\xa0y\xe3\x80\x80"},
      {Json{{"id", "   "}}, std::nullopt},
      {Json{{"id", ""}}, std::nullopt},
      {Json{{"id", "\t\n\xc2\xa0\xe2\x80\xa8\xe3\x80\x80"}}, std::nullopt},  // Unicode spaces
      {Json{{"id", 5}}, std::nullopt},
      {Json{{"id", nullptr}}, std::nullopt},
      {Json::object(), std::nullopt},
      {Json::array({"id"}), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.dump());
    Result<std::string> value = required(c.arguments, "id");
    if (c.value) {
      ASSERT_TRUE(value.ok());
      EXPECT_EQ(*value, *c.value);
    } else {
      ASSERT_FALSE(value.ok());
      EXPECT_EQ(value.error().message(), "Missing id");
      // The text must also survive the conversion for users, so they see which argument is
      // missing.
      EXPECT_EQ(UserError::from_error("annotate", value.error()).message, "Missing id");
    }
  }
}

// The environment is passed in as a value, so the cases neither depend on the real variables nor
// change them.
TEST(DefaultSourceRoots, FollowsTheEnvironment) {
  using Roots = std::vector<SourceRoot>;
  auto claude = [](std::string path) { return SourceRoot{"claude", std::move(path)}; };
  auto codex = [](std::string path) { return SourceRoot{"codex", std::move(path)}; };
  struct Case {
    const char* name;
    SourceEnvironment environment;
    Roots roots;
  };
  // The byte FF never occurs in UTF-8. The text is used twice below with different results: as the
  // home it yields no roots, as the claude variable it falls back to the home folders.
  const std::string not_utf8 = "/h\xff";
  // Each environment lists the home, the claude variable and the codex variable. A variable that
  // is set replaces its home folders, even when every part is blank. Parts are split at commas,
  // trimmed, and dropped if empty or relative: " /a , ,/b " gives /a/projects and /b/projects.
  // Each codex home adds sessions and then archived_sessions, and claude roots precede codex
  // roots.
  const Case cases[] = {
      {"home only",
       {"/Users/u", std::nullopt, std::nullopt},
       {claude("/Users/u/.claude/projects"), claude("/Users/u/.config/claude/projects"),
        codex("/Users/u/.codex/sessions"), codex("/Users/u/.codex/archived_sessions")}},
      {"home with trailing slash",
       {"/home/u/", std::nullopt, std::nullopt},
       {claude("/home/u/.claude/projects"), claude("/home/u/.config/claude/projects"),
        codex("/home/u/.codex/sessions"), codex("/home/u/.codex/archived_sessions")}},
      {"claude parts trimmed, blank parts skipped",
       {"/h", " /a , ,/b ", std::nullopt},
       {claude("/a/projects"), claude("/b/projects"), codex("/h/.codex/sessions"),
        codex("/h/.codex/archived_sessions")}},
      {"claude variable of blanks adds no root",
       {"/h", " , ", std::nullopt},
       {codex("/h/.codex/sessions"), codex("/h/.codex/archived_sessions")}},
      {"claude parts trimmed of Unicode spaces",
       {"/h", "\xc2\xa0/c\xe3\x80\x80", "/x"},
       {claude("/c/projects"), codex("/x/sessions"), codex("/x/archived_sessions")}},
      {"codex homes in order",
       {"/h", "", "/x,/y"},
       {codex("/x/sessions"), codex("/x/archived_sessions"), codex("/y/sessions"),
        codex("/y/archived_sessions")}},
      {"empty codex part skipped",
       {"/h", "", "/x, ,/y,"},
       {codex("/x/sessions"), codex("/x/archived_sessions"), codex("/y/sessions"),
        codex("/y/archived_sessions")}},
      {"empty codex variable skipped", {"/h", "", ""}, {}},
      {"relative parts skipped", {"/h", "rel,/a", "./x"}, {claude("/a/projects")}},
      {"empty home skipped", {"", std::nullopt, std::nullopt}, {}},
      {"unset home skipped", {std::nullopt, std::nullopt, std::nullopt}, {}},
      {"home that is not UTF-8 skipped", {not_utf8, std::nullopt, "/x"},
       {codex("/x/sessions"), codex("/x/archived_sessions")}},
      {"claude variable that is not UTF-8 counts as unset",
       {"/h", not_utf8, "/x"},
       {claude("/h/.claude/projects"), claude("/h/.config/claude/projects"),
        codex("/x/sessions"), codex("/x/archived_sessions")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Roots roots = default_source_roots(c.environment);
    // Fatal, because the loop indexes both lists by the same position. Order is part of the
    // expected result.
    ASSERT_EQ(roots.size(), c.roots.size());
    for (std::size_t i = 0; i < roots.size(); ++i) {
      EXPECT_EQ(roots[i].provider, c.roots[i].provider) << i;
      EXPECT_EQ(roots[i].path, c.roots[i].path) << i;
    }
  }
}

}  // namespace
}  // namespace vantle
