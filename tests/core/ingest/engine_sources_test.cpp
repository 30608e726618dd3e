/*
 * Exercises saving, removing and listing log sources against a real index in a temporary folder.
 * save_source validates and writes a record; source_save does so too, but first copies the index
 * when an existing source changes its path or exclusions, and returns the path of that copy. The
 * tests follow a save through the places it touches: the record in sources, the rows in files, the
 * config entries and the copies on disk. Refusals are checked for leaving these as they were.
 * Sandboxed and demo indexes are covered where their rules differ.
 */
#include "core/store/engine.hpp"
#include "core/ingest/sources.hpp"
#include "core/ingest/engine_sources.hpp"

#include "tests/core/temp_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using testing_support::read_bytes;
using testing_support::TempFolder;
using testing_support::write_bytes;

// Compared in full with the error of each save that the sandbox refuses.
constexpr const char* kAccessMessage =
    "Choose this source with the native folder or JSONL picker to grant access.";

// An index without default sources, in its own folder, with a "logs" folder beside it.
class SourceIndex : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so the tests may use engine without
  // checking it first.
  void SetUp() override {
    fs::create_directory(folder.path() / "logs");
    fs::create_directory(folder.path() / "other");
    Result<Engine> opened = Engine::isolated(index_path());
    ASSERT_TRUE(opened.ok()) << opened.error().full_text();
    engine.emplace(std::move(opened).value());
  }

  std::string index_path() const { return folder.file("vantle.sqlite"); }
  std::string logs() const { return folder.file("logs"); }
  std::string other() const { return folder.file("other"); }

  // Gives a null Json when there is no such record, which lets a test check removal with is_null.
  // A failed read also gives null but marks the test as failed, so the two cases are not confused.
  Json stored(const std::string& id) {
    Result<std::optional<Json>> record = engine->get(Table::sources, id);
    EXPECT_TRUE(record.ok());
    return record.ok() && record->has_value() ? **record : Json();
  }

  void add_file_row(const std::string& source_id, const std::string& path) {
    Result<sql::Statement> insert = engine->db().prepare(
        "INSERT INTO files(path,source_id,offset,line,length,fingerprint,state) "
        "VALUES(?1,?2,10,2,10,'f','{}')");
    ASSERT_TRUE(insert.ok());
    insert->bind(1, path).bind(2, source_id);
    ASSERT_TRUE(insert->run().ok());
  }

  std::int64_t file_rows(const std::string& source_id) {
    Result<sql::Statement> count =
        engine->db().prepare("SELECT COUNT(*) FROM files WHERE source_id=?1");
    EXPECT_TRUE(count.ok());
    // COUNT gives one row even when nothing matches, so step has a row to return and the result is
    // 0 for an unknown source.
    count->bind(1, source_id);
    EXPECT_TRUE(*count->step());
    return count->int64(0);
  }

  std::vector<std::string> copies_beside_index() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder.path())) {
      const std::string name = entry.path().filename().string();
      // The dot at the end of the prefix leaves out the index itself and SQLite's companion files,
      // whose names go on with a hyphen. Copies go on with .before-source-change-, so they are
      // listed.
      if (name.rfind("vantle.sqlite.", 0) == 0) names.push_back(name);
    }
    return names;
  }

  // Uses save_source, which reports no backup; tests about copies call source_save directly. A
  // failed assertion here ends this helper but not the calling test.
  void save_ok(const Json& arguments) {
    Status saved = sources::save_source(*engine, arguments, sources::PathCheck::on_disk);
    ASSERT_TRUE(saved.ok()) << saved.error().full_text();
  }

  // Members are destroyed in reverse order, so the engine is gone before the folder that holds its
  // database file.
  TempFolder folder;
  // Optional because an engine comes from a factory that can fail, and because the sandbox test
  // closes this one and puts another in its place.
  std::optional<Engine> engine;
};

TEST_F(SourceIndex, NewSourceIsStoredComplete) {
  // selection_id and files come from the caller but must not reach the record: comparing the whole
  // record catches an extra key, and files is 0, not 9.
  save_ok({{"provider", "claude"}, {"path", logs()}, {"selection_id", "x"}, {"files", 9}});
  // Without an id in the arguments, the id is a hash of the provider and the resolved path. Saving
  // the same folder again therefore finds the same record.
  const std::string id = model::hash("claude:" + fs::canonical(logs()).string());
  const Json expected = {{"id", id},
                         {"provider", "claude"},
                         {"label", "claude"},
                         {"path", fs::canonical(logs()).string()},
                         {"enabled", true},
                         {"exclusions", Json::array()},
                         {"status", "pending"},
                         {"message", nullptr},
                         {"files", 0},
                         {"recognized", 0},
                         {"ignored", 0},
                         {"warnings", 0},
                         {"last_read", nullptr},
                         {"last_activity", nullptr}};
  EXPECT_EQ(stored(id), expected);
}

TEST_F(SourceIndex, RefusedSaveWritesNothing) {
  Status refused = sources::save_source(
      *engine, {{"provider", "claude"}, {"path", logs()}, {"id", "s"}, {"exclusions", {"[a"}}},
      sources::PathCheck::on_disk);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "Invalid exclusion glob");
  // The provider and path are fine, so the unclosed bracket is what fails. The empty table shows
  // that the globs are checked before the record is written.
  EXPECT_TRUE(sources::source_records(*engine)->empty());
}

TEST_F(SourceIndex, LinkAndRealPathAreOneSource) {
  // The link resolves to the path of logs, so both saves produce the same id and the second
  // replaces the first, label included.
  fs::create_directory_symlink(logs(), folder.path() / "link");
  save_ok({{"provider", "codex"}, {"path", folder.file("link")}, {"label", "Via link"}});
  save_ok({{"provider", "codex"}, {"path", logs()}, {"label", "Real"}});
  Result<std::vector<Json>> records = sources::source_records(*engine);
  ASSERT_TRUE(records.ok());
  ASSERT_EQ(records->size(), 1u);
  EXPECT_EQ((*records)[0]["label"], "Real");
}

TEST_F(SourceIndex, LabelOnlyKeepsProgressAndFiles) {
  save_ok({{"provider", "claude"}, {"path", logs()}, {"id", "s"}, {"label", "Work"}});
  // Progress is written into the record directly, because a save does not take files from its
  // arguments.
  Json progressed = stored("s");
  progressed["files"] = 4;
  progressed["last_read"] = "2026-01-02T03:04:05.000Z";
  ASSERT_TRUE(engine->put(Table::sources, "s", progressed).ok());
  add_file_row("s", logs() + "/a.jsonl");

  // Provider and path are unchanged, so the count, the time of the last read and the files row
  // survive.
  save_ok({{"provider", "claude"}, {"path", logs()}, {"id", "s"}});
  EXPECT_EQ(stored("s")["files"], 4);
  EXPECT_EQ(stored("s")["last_read"], "2026-01-02T03:04:05.000Z");
  EXPECT_EQ(stored("s")["label"], "claude");  // no label: the provider text, over "Work"
  EXPECT_EQ(file_rows("s"), 1);

  // Positions recorded for files in the old folder mean nothing in the new one. The same id at
  // another path thus starts with a count of 0, no last read and no files rows.
  save_ok({{"provider", "claude"}, {"path", other()}, {"id", "s"}});
  EXPECT_EQ(stored("s")["files"], 0);
  EXPECT_TRUE(stored("s")["last_read"].is_null());
  EXPECT_EQ(file_rows("s"), 0);
}

TEST_F(SourceIndex, ReAddingARemovedSourceReadsItAgain) {
  save_ok({{"provider", "claude"}, {"path", logs()}, {"id", "s"}});
  add_file_row("s", logs() + "/a.jsonl");
  // Same path under a different source: deleting rows by path instead of source id would remove
  // this one too.
  add_file_row("other-source", logs() + "/a.jsonl");
  ASSERT_TRUE(engine->put(Table::config, "bookmark:s", Json("bookmark")).ok());

  ASSERT_TRUE(sources::source_remove(*engine, {{"id", "s"}}).ok());
  EXPECT_TRUE(stored("s").is_null());
  EXPECT_FALSE(engine->get(Table::config, "bookmark:s")->has_value());
  EXPECT_EQ(file_rows("s"), 1);  // removing keeps the files rows

  // The record is gone, so this counts as a new source and clears the rows left over from before.
  // If they stayed, a.jsonl would still be marked as read up to offset 10.
  save_ok({{"provider", "claude"}, {"path", logs()}, {"id", "s"}});
  EXPECT_EQ(file_rows("s"), 0);
  EXPECT_EQ(file_rows("other-source"), 1);
}

TEST_F(SourceIndex, RemoveNeedsAnIdAndForgivesAnUnknownOne) {
  // An id of blanks is treated as missing, whereas an unknown id is no error, so removing a source
  // twice is harmless.
  Status missing = sources::source_remove(*engine, {{"id", "  "}});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "Missing id");
  EXPECT_TRUE(sources::source_remove(*engine, {{"id", "nothing"}}).ok());
}

TEST_F(SourceIndex, StoredBackupPathIsCopiedAtEverySave) {
  // The config entry exists before the source does. A save looks it up by source id and copies it
  // into the record as recovery_backup, so rewriting the record does not lose the path.
  ASSERT_TRUE(engine->put(Table::config, "source_backup:s", Json("/backups/b.sqlite")).ok());
  save_ok({{"provider", "claude"}, {"path", logs()}, {"id", "s"}});
  EXPECT_EQ(stored("s")["recovery_backup"], "/backups/b.sqlite");
}

TEST_F(SourceIndex, WatchRootsListsEnabledTextPathsInIdOrder) {
  const Json records[] = {
      {{"id", "b"}, {"enabled", true}, {"path", "/b"}},
      {{"id", "a"}, {"enabled", true}, {"path", "/a"}},
      {{"id", "c"}, {"enabled", false}, {"path", "/c"}},
      {{"id", "d"}, {"enabled", "true"}, {"path", "/d"}},
      {{"id", "e"}, {"enabled", true}, {"path", 5}},
      {{"id", "f"}, {"enabled", true}},
  };
  for (const Json& record : records) {
    // put skips the checks of a save, which is how malformed records get in. a and b qualify; c is
    // off, d has the text "true" instead of a boolean, e has a number as path and f has no path. b
    // is stored before a to show that the result is sorted by id.
    ASSERT_TRUE(engine->put(Table::sources, record["id"].get<std::string>(), record).ok());
  }
  EXPECT_EQ(sources::watch_roots(*engine), (std::vector<std::string>{"/a", "/b"}));
  Result<std::vector<Json>> listed = sources::source_records(*engine);
  ASSERT_TRUE(listed.ok());
  // Listing does no such filtering: the malformed and disabled records are returned as well, again
  // in id order.
  ASSERT_EQ(listed->size(), 6u);
  EXPECT_EQ((*listed)[0]["id"], "a");
  EXPECT_TRUE(sources::source_authorized(*engine, {{"id", 1}}));  // no grant map: every source
}

TEST_F(SourceIndex, WatchRootsIsEmptyWhenTheTableCannotBeRead) {
  // watch_roots returns a plain list and has no way to report an error, so a failed read looks
  // like no roots. A caller that must tell the two apart needs source_records.
  ASSERT_TRUE(engine->db().exec("DROP TABLE sources").ok());
  EXPECT_TRUE(sources::watch_roots(*engine).empty());
  EXPECT_FALSE(sources::source_records(*engine).ok());
}

TEST_F(SourceIndex, SandboxWithoutGrantsRefusesEnabledSources) {
  // Closes the first engine before the same index file is opened again in sandboxed mode.
  engine.reset();
  Result<Engine> sandboxed = Engine::sandboxed(index_path());
  ASSERT_TRUE(sandboxed.ok()) << sandboxed.error().full_text();
  engine.emplace(std::move(sandboxed).value());

  Status refused = sources::save_source(*engine, {{"provider", "claude"}, {"path", logs()}},
                                        sources::PathCheck::on_disk);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), kAccessMessage);

  const std::string path = fs::canonical(logs()).string();
  // Stored directly, since a save would be refused here. This gives an enabled source without a
  // grant, which must neither be watched nor count as authorized.
  ASSERT_TRUE(engine->put(Table::sources, "s",
                          {{"id", "s"}, {"provider", "claude"}, {"path", path}, {"enabled", true}})
                  .ok());
  EXPECT_TRUE(sources::watch_roots(*engine).empty());
  EXPECT_FALSE(sources::source_authorized(*engine, {{"id", "s"}, {"path", path}}));

  // Turning the source off at its stored path needs no access; turning it on again does.
  save_ok({{"provider", "claude"}, {"path", logs()}, {"id", "s"}, {"enabled", false}});
  EXPECT_EQ(stored("s")["status"], "disabled");
  // enabled is left out and taken as true, not as the stored false. A caller who wants a source to
  // stay off has to say so at each save.
  Status on = sources::save_source(*engine, {{"provider", "claude"}, {"path", logs()}, {"id", "s"}},
                                   sources::PathCheck::on_disk);
  ASSERT_FALSE(on.ok());
  EXPECT_EQ(on.error().message(), kAccessMessage);
  // Turning it off at another path is a change of location: access is checked.
  Status moved = sources::save_source(
      *engine, {{"provider", "claude"}, {"path", other()}, {"id", "s"}, {"enabled", false}},
      sources::PathCheck::on_disk);
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error().message(), kAccessMessage);
}

TEST_F(SourceIndex, SourceSaveBacksUpOnlyARealChange) {
  // The result has three outcomes: an error, a save without a copy, or a save with the path of the
  // copy.
  Result<std::optional<std::string>> first =
      sources::source_save(*engine, {{"provider", "claude"}, {"path", logs()}, {"id", "s"}});
  ASSERT_TRUE(first.ok()) << first.error().full_text();
  EXPECT_FALSE(first->has_value());  // a new source needs no copy

  Result<std::optional<std::string>> relabel = sources::source_save(
      *engine, {{"provider", "claude"}, {"path", logs()}, {"id", "s"}, {"label", "Home"}});
  ASSERT_TRUE(relabel.ok());
  EXPECT_FALSE(relabel->has_value());
  // A label is not part of what gets read, so changing it leaves no copy.
  EXPECT_TRUE(copies_beside_index().empty());

  add_file_row("s", logs() + "/a.jsonl");
  Result<std::optional<std::string>> moved =
      sources::source_save(*engine, {{"provider", "claude"}, {"path", other()}, {"id", "s"}});
  ASSERT_TRUE(moved.ok()) << moved.error().full_text();
  ASSERT_TRUE(moved->has_value());
  const std::string backup = **moved;
  // The copy lies beside the index and its name starts with the full index path, which is why
  // copies_beside_index can find it.
  const std::string prefix = index_path() + ".before-source-change-";
  EXPECT_EQ(backup.rfind(prefix, 0), 0u);
  EXPECT_EQ(backup.substr(backup.size() - 7), ".sqlite");
  EXPECT_TRUE(fs::is_regular_file(backup));
  EXPECT_EQ(copies_beside_index().size(), 1u);  // no temporary file left behind
  // The path of the copy is kept in two places, the config entry and the record, and both must
  // agree with the returned value.
  EXPECT_EQ(*engine->get(Table::config, "source_backup:s"), std::optional<Json>(Json(backup)));
  EXPECT_EQ(stored("s")["recovery_backup"], backup);
  EXPECT_EQ(stored("s")["path"], fs::canonical(other()).string());
  EXPECT_EQ(file_rows("s"), 0);

  // The copy holds the index as it was before the change.
  Result<sql::Database> copy = sql::Database::open(backup);
  ASSERT_TRUE(copy.ok());
  Result<sql::Statement> path = copy->prepare("SELECT data FROM sources WHERE id='s'");
  // Runs step only if prepare succeeded, because && stops at the first false operand.
  ASSERT_TRUE(path.ok() && *path->step());
  EXPECT_EQ(Json::parse(path->text(0))["path"], fs::canonical(logs()).string());
}

TEST_F(SourceIndex, SourceSaveChecksBeforeItCopies) {
  ASSERT_TRUE(
      sources::source_save(*engine, {{"provider", "claude"}, {"path", logs()}, {"id", "s"}}).ok());
  const Json before = stored("s");

  // A refused save makes no copy and records no backup.
  const Json refused[] = {
      {{"provider", "claude"}, {"path", other()}, {"id", "s"}, {"exclusions", {"[z-a]"}}},
      {{"provider", "claude "}, {"path", other()}, {"id", "s"}},
      {{"provider", "claude"}, {"path", "other"}, {"id", "s"}},
  };
  // Each row also moves the source to another path, so a copy would be due if it got that far. The
  // rows fail for a reversed range in the glob, a trailing space in the provider and a relative
  // path.
  for (const Json& arguments : refused) {
    EXPECT_FALSE(sources::source_save(*engine, arguments).ok()) << arguments.dump();
  }
  EXPECT_TRUE(copies_beside_index().empty());
  EXPECT_FALSE(engine->get(Table::config, "source_backup:s")->has_value());
  // Comparing the whole record also rules out a partly applied change, such as a new path with the
  // old exclusions.
  EXPECT_EQ(stored("s"), before);
}

TEST_F(SourceIndex, UnreadableReplacementIsRefusedWithoutACopy) {
  ASSERT_TRUE(
      sources::source_save(*engine, {{"provider", "claude"}, {"path", logs()}, {"id", "s"}}).ok());
  const Json before = stored("s");
  // Nothing creates this folder, so the path is well formed but cannot be read.
  const std::string missing = folder.file("gone");
  Result<std::optional<std::string>> refused =
      sources::source_save(*engine, {{"provider", "claude"}, {"path", missing}, {"id", "s"}});
  ASSERT_FALSE(refused.ok());
  const UserError* user = refused.error().user_error();
  // Stops the test here if the error carries no user error, since the next check dereferences the
  // pointer.
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(*user, UserError::make("access_unavailable", "The replacement source cannot be read.",
                                   "Reconnect or reselect an accessible source and retry. Your "
                                   "existing source, history and notes are retained.",
                                   missing));
  // The path is tested before the copy is made, so a refusal leaves no copy behind.
  EXPECT_TRUE(copies_beside_index().empty());
  EXPECT_EQ(stored("s"), before);

  // A new source at a missing path needs no copy and is saved as given.
  Result<std::optional<std::string>> added =
      sources::source_save(*engine, {{"provider", "codex"}, {"path", missing}, {"id", "t"}});
  ASSERT_TRUE(added.ok()) << added.error().full_text();
  // There is nothing on disk to resolve, so the path is stored as text. A missing folder is
  // refused for a replacement but not for a new source, which has no earlier state to lose.
  EXPECT_EQ(stored("t")["path"], missing);
}

TEST_F(SourceIndex, ExclusionChangeIsBackedUp) {
  ASSERT_TRUE(
      sources::source_save(*engine, {{"provider", "claude"}, {"path", logs()}, {"id", "s"}}).ok());
  // The first save named no exclusions and stored an empty list, so passing an empty list now
  // compares equal.
  Result<std::optional<std::string>> kept = sources::source_save(
      *engine,
      {{"provider", "claude"}, {"path", logs()}, {"id", "s"}, {"exclusions", Json::array()}});
  ASSERT_TRUE(kept.ok());
  EXPECT_FALSE(kept->has_value());  // the same exclusions are no change
  // The path stays the same, so the added glob alone is what calls for the copy.
  Result<std::optional<std::string>> changed = sources::source_save(
      *engine,
      {{"provider", "claude"}, {"path", logs()}, {"id", "s"}, {"exclusions", {"**/tmp/**"}}});
  ASSERT_TRUE(changed.ok()) << changed.error().full_text();
  EXPECT_TRUE(changed->has_value());
  EXPECT_EQ(stored("s")["exclusions"], Json({"**/tmp/**"}));
}

TEST(DemoSources, ReplacementIsNotCheckedOnTheDemoIndex) {
  Result<Engine> demo = Engine::demo();
  ASSERT_TRUE(demo.ok()) << demo.error().full_text();
  // Puts in an enabled source to be replaced; without it the next save would be a new source and
  // make no copy.
  ASSERT_TRUE(
      demo->put(Table::sources, "s",
                {{"id", "s"}, {"provider", "claude"}, {"path", "/demo/a"}, {"enabled", true}})
          .ok());
  Result<std::optional<std::string>> moved = sources::source_save(
      *demo, {{"provider", "claude"}, {"path", "/no/such/demo/path"}, {"id", "s"}});
  // The new path does not exist, which an isolated index refuses with access_unavailable. The demo
  // index accepts it but still makes the copy.
  ASSERT_TRUE(moved.ok()) << moved.error().full_text();
  ASSERT_TRUE(moved->has_value());
  // The name starts with vantle-before-source-change- here, not with the path of an index file as
  // in the fixture's tests.
  EXPECT_EQ(fs::path(**moved).filename().string().rfind("vantle-before-source-change-", 0), 0u);
  EXPECT_TRUE(fs::is_regular_file(**moved));
  // This test has no TempFolder, so it deletes the copy itself.
  fs::remove(**moved);
}

}  // namespace
}  // namespace vantle
