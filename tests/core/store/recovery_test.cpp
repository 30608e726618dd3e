/*
 * Tests recovery copies at two levels. The first group calls the path and file functions directly
 * on plain bytes, covering names, the copying of an index with its companions, and publishing
 * through a temporary file. The second group calls Engine::preserve on an open engine and then
 * looks into the copy as a database. Listings of the folder show exactly which files a call made,
 * so an extra or leftover file fails a test as surely as a missing one.
 */
#include "core/store/recovery.hpp"

#include "core/store/engine.hpp"
#include "tests/core/temp_folder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace vantle::recovery {
namespace {

namespace fs = std::filesystem;

using testing_support::TempFolder;

void write_file(const fs::path& path, const std::string& text) {
  testing_support::write_bytes(path.string(), text);
}

std::string read_file(const fs::path& path) { return testing_support::read_bytes(path.string()); }

// Directory iteration has no fixed order, so the names are sorted to allow comparison with a
// written list.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(CopyNames, FollowOneRule) {
  EXPECT_EQ(copy_path("/d/vantle.sqlite", "before-rebuild", 42),
            "/d/vantle.sqlite.before-rebuild-42.sqlite");
  EXPECT_EQ(copy_path("/d/vantle.sqlite", "before-source-change", 0),
            "/d/vantle.sqlite.before-source-change-0.sqlite");
  // The .sqlite ending is replaced and not extended, so an index copy and its alert history share
  // everything before their endings.
  EXPECT_EQ(alert_history_copy_path("/d/vantle.sqlite.before-rebuild-42.sqlite"),
            "/d/vantle.sqlite.before-rebuild-42.notifications.json");
  EXPECT_EQ(recovery_folder_name(1234567890123456789), "recovery-1234567890123456789");
  const fs::path demo(temporary_copy_path("recovery", 7));
  EXPECT_EQ(demo.filename(), "vantle-recovery-7.sqlite");
  // Compares normal forms, so a doubled slash or a dot part in the configured temporary folder
  // makes no difference.
  EXPECT_EQ(demo.parent_path().lexically_normal(), fs::temp_directory_path().lexically_normal());
  // Proves the unit: a present-day Unix time in microseconds is about a thousand times smaller and
  // would fail.
  EXPECT_GT(now_nanos(), 1'600'000'000'000'000'000);
}

TEST(CopyNames, FolderAndNameOfAPath) {
  // A doubled or trailing slash is ignored, so a//b/ gives a and b, where std::filesystem would
  // report an empty file name. A path ending in two dots has a folder but no name, and the root
  // and the empty path have neither.
  const struct {
    const char* path;
    std::optional<std::string> folder;
    std::optional<std::string> name;
  } cases[] = {
      {"/d/vantle.sqlite", "/d", "vantle.sqlite"},
      {"/vantle.sqlite", "/", "vantle.sqlite"},
      {"vantle.sqlite", ".", "vantle.sqlite"},  // an empty parent is the current folder
      {"a//b/", "a", "b"},
      {"/d/..", "/d", std::nullopt},
      {"/", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parent_folder(c.path), c.folder) << c.path;
    EXPECT_EQ(file_name(c.path), c.name) << c.path;
  }
  EXPECT_EQ(alert_history_path("/d/vantle.sqlite"), "/d/notified-alerts.json");
  EXPECT_EQ(alert_history_path("vantle.sqlite"), "./notified-alerts.json");
}

TEST(PreserveFiles, CopiesOnlyTheIndexItsCompanionsAndTheAlertHistory) {
  TempFolder temp;
  const fs::path index = temp.path() / "vantle.sqlite";
  write_file(index, "index bytes\n");
  // The length is given because the text holds a zero byte: 3 + 1 + 5 = 9. Without it the string
  // would end after "wal", and a copy cut short at the zero would go unnoticed.
  write_file(temp.path() / "vantle.sqlite-wal", std::string("wal\0bytes", 9));
  // This file and the next two resemble the wanted ones in the start or end of their names, so
  // copying by a loose match would bring them along.
  write_file(temp.path() / "vantle.sqlite.before-rebuild-1.sqlite", "old backup");
  write_file(temp.path() / "other.sqlite", "other");
  write_file(temp.path() / "notified-alerts.tmp", "tmp");
  write_file(temp.path() / "notified-alerts.json", "{\"a\":1}");
  fs::create_directory(temp.path() / "vantle.sqlite-shm");  // a folder, not a companion

  Result<std::string> folder = preserve_files(index.string());
  ASSERT_TRUE(folder.ok()) << folder.error().full_text();
  const fs::path made(*folder);
  EXPECT_EQ(made.parent_path(), temp.path());
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(made.filename().string().rfind("recovery-", 0), 0u);
  EXPECT_EQ(names_in(made), (std::vector<std::string>{"notified-alerts.json", "vantle.sqlite",
                                                      "vantle.sqlite-wal"}));
  EXPECT_EQ(read_file(made / "vantle.sqlite"), "index bytes\n");
  EXPECT_EQ(read_file(made / "vantle.sqlite-wal"), std::string("wal\0bytes", 9));
  EXPECT_EQ(read_file(made / "notified-alerts.json"), "{\"a\":1}");
  EXPECT_EQ(read_file(index), "index bytes\n");  // the original stays
}

TEST(PreserveFiles, MissingIndexStillMakesTheFolder) {
  TempFolder temp;
  // A journal without its index is still copied, and the missing index is not an error.
  write_file(temp.path() / "vantle.sqlite-journal", "journal");
  Result<std::string> folder = preserve_files((temp.path() / "vantle.sqlite").string());
  ASSERT_TRUE(folder.ok()) << folder.error().full_text();
  EXPECT_EQ(names_in(*folder), std::vector<std::string>{"vantle.sqlite-journal"});

  TempFolder empty;
  Result<std::string> bare = preserve_files((empty.path() / "vantle.sqlite").string());
  ASSERT_TRUE(bare.ok());
  // With nothing to copy, the call still succeeds and returns the new, empty folder.
  EXPECT_TRUE(names_in(*bare).empty());
}

TEST(PreserveFiles, FollowsALinkToARegularFile) {
  TempFolder temp;
  write_file(temp.path() / "real.db", "linked content");
  fs::create_symlink(temp.path() / "real.db", temp.path() / "vantle.sqlite");
  // This link has no file behind it. It must be skipped without failing the whole copy.
  fs::create_symlink(temp.path() / "nowhere", temp.path() / "vantle.sqlite-wal");
  Result<std::string> folder = preserve_files((temp.path() / "vantle.sqlite").string());
  ASSERT_TRUE(folder.ok()) << folder.error().full_text();
  EXPECT_EQ(names_in(*folder), std::vector<std::string>{"vantle.sqlite"});
  // symlink_status does not follow links, so this proves that the copy is a file of its own and
  // not another link to real.db.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(fs::path(*folder) / "vantle.sqlite")));
  EXPECT_EQ(read_file(fs::path(*folder) / "vantle.sqlite"), "linked content");
}

TEST(PreserveFiles, RelativeIndexPathUsesTheCurrentFolder) {
  TempFolder temp;
  write_file(temp.path() / "vantle.sqlite", "x");
  const fs::path previous = fs::current_path();
  fs::current_path(temp.path());
  Result<std::string> folder = preserve_files("vantle.sqlite");
  // The current folder belongs to the whole process, so it is put back before the first ASSERT,
  // which could leave the test early.
  fs::current_path(previous);
  ASSERT_TRUE(folder.ok()) << folder.error().full_text();
  EXPECT_EQ(folder->rfind("./recovery-", 0), 0u);
  // The returned path is relative to the folder that was current during the call, so only its last
  // part is joined to the temporary folder.
  EXPECT_EQ(read_file(temp.path() / fs::path(*folder).filename() / "vantle.sqlite"), "x");
}

TEST(PreserveFiles, RefusesPathsWithoutFolderOrName) {
  Result<std::string> no_folder = preserve_files("");
  ASSERT_FALSE(no_folder.ok());
  EXPECT_EQ(no_folder.error().message(), "Index directory is unavailable");

  TempFolder temp;
  // This path has a folder but ends in two dots, which give no file name. The empty path above
  // already fails for want of a folder.
  Result<std::string> no_name = preserve_files((temp.path() / "..").string());
  ASSERT_FALSE(no_name.ok());
  EXPECT_EQ(no_name.error().message(), "Index filename is unavailable");
}

TEST(PreserveFiles, UncreatableFolderFailsWithContext) {
  TempFolder temp;
  // With a plain file in the parent's place, creating a folder below it fails for every user,
  // whatever the permissions.
  write_file(temp.path() / "not-a-folder", "x");
  Result<std::string> folder =
      preserve_files((temp.path() / "not-a-folder" / "vantle.sqlite").string());
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().kind(), ErrorKind::io);
  EXPECT_EQ(folder.error().message(),
            "Could not create recovery directory; original index has been kept");
}

TEST(DurableFiles, PublishNeverReplacesAndLeavesNoTemporaryFile) {
  TempFolder temp;
  const std::string final_path = (temp.path() / "copy.sqlite").string();
  // The temporary file lies in the folder of its target, so publishing it never has to cross file
  // systems, where a rename or hard link would fail.
  Result<std::string> first = create_temporary_sibling(final_path);
  ASSERT_TRUE(first.ok());
  // The file already exists at this point, without content, so its name is taken before anything
  // is written.
  EXPECT_EQ(fs::file_size(*first), 0u);
  write_file(*first, "first");
  ASSERT_TRUE(publish_new_file(*first, final_path).ok());

  Result<std::string> second = create_temporary_sibling(final_path);
  ASSERT_TRUE(second.ok());
  write_file(*second, "second");
  // A plain rename would silently replace the first copy. Publishing must refuse instead and also
  // clear away the second temporary file, as the listing below confirms.
  Status refused = publish_new_file(*second, final_path);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), ErrorKind::io);
  EXPECT_EQ(read_file(final_path), "first");
  EXPECT_EQ(names_in(temp.path()), std::vector<std::string>{"copy.sqlite"});
}

TEST(DurableFiles, CopyKeepsBytesAndPermissions) {
  TempFolder temp;
  const fs::path from = temp.path() / "from.json";
  write_file(from, "alerts");
  // Sets a mode that new files do not usually get, so equal permissions on the copy show that they
  // were carried over.
  fs::permissions(from, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const fs::path to = temp.path() / "to.json";
  ASSERT_TRUE(copy_file_durably(from.string(), to.string()).ok());
  EXPECT_EQ(read_file(to), "alerts");
  EXPECT_EQ(fs::status(to).permissions(), fs::status(from).permissions());

  // An absent source must fail without leaving a temporary file beside the target.
  Status missing = copy_file_durably((temp.path() / "absent").string(), to.string());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind(), ErrorKind::io);
  EXPECT_EQ(names_in(temp.path()), (std::vector<std::string>{"from.json", "to.json"}));
}

}  // namespace
}  // namespace vantle::recovery

namespace vantle {
namespace {

namespace fs = std::filesystem;

// Keeps an engine open on a real file, so that preserve runs while the index is in use.
class PreserveIndex : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = temp.path();
    Result<Engine> opened = Engine::isolated((folder / "vantle.sqlite").string());
    ASSERT_TRUE(opened.ok()) << opened.error().full_text();
    // The engine is built here and not in an initializer so that a failed opening can be asserted;
    // the optional stays empty until then.
    engine.emplace(std::move(opened).value());
    ASSERT_TRUE(engine->put(Table::sources, "s", {{"id", "s"}, {"path", "/logs"}}).ok());
  }

  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      // The dash matters: it hides vantle.sqlite-wal and vantle.sqlite-shm, which come and go with
      // the connection, while copies continue with a dot and stay in the list.
      if (name.rfind("vantle.sqlite-", 0) != 0) found.push_back(name);  // not the WAL files
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  // Members are destroyed in reverse order, so the engine goes before the folder that holds its
  // file. Keep temp declared first.
  testing_support::TempFolder temp;
  fs::path folder;
  std::optional<Engine> engine;
};

TEST_F(PreserveIndex, CopiesTheIndexAndTheAlertHistory) {
  // The byte 0xff is not valid UTF-8, so the history can match only if it is copied as bytes and
  // not parsed and written again.
  const std::string alerts = "{\"budget\":\"2026-01\"}\n\xff raw bytes";
  // The stream is a temporary object and closes at the end of this statement, so the data is
  // written before preserve reads the file.
  std::ofstream(folder / "notified-alerts.json", std::ios::binary) << alerts;
  Result<std::string> copy = engine->preserve("before-rebuild");
  ASSERT_TRUE(copy.ok()) << copy.error().full_text();

  const std::string prefix = (folder / "vantle.sqlite.before-rebuild-").string();
  ASSERT_EQ(copy->rfind(prefix, 0), 0u);
  // Cuts out the part between the prefix and the ending, where 7 is the length of ".sqlite". Both
  // copies must carry this same number, so that they can be matched as a pair.
  const std::string nanos = copy->substr(prefix.size(), copy->size() - prefix.size() - 7);
  EXPECT_EQ(nanos.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_EQ(names(), (std::vector<std::string>{
                         "notified-alerts.json", "vantle.sqlite",
                         "vantle.sqlite.before-rebuild-" + nanos + ".notifications.json",
                         "vantle.sqlite.before-rebuild-" + nanos + ".sqlite"}));
  std::ifstream in(folder / ("vantle.sqlite.before-rebuild-" + nanos + ".notifications.json"),
                   std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), alerts);

  // The row was written through the engine that is still open, so in WAL mode it may not have
  // reached the main file yet. Finding it here shows that the copy is complete without companions.
  Result<sql::Database> copied = sql::Database::open(*copy);
  ASSERT_TRUE(copied.ok());
  Result<sql::Statement> row = copied->prepare("SELECT data FROM sources WHERE id='s'");
  ASSERT_TRUE(row.ok() && *row->step());
  EXPECT_EQ(Json::parse(row->text(0))["path"], "/logs");
}

TEST_F(PreserveIndex, WithoutAlertHistoryOnlyTheIndexIsCopied) {
  // The copy has to take on the permissions of the index and not those a new file would get by
  // default.
  fs::permissions(folder / "vantle.sqlite", fs::perms::owner_read | fs::perms::owner_write |
                                                fs::perms::group_read | fs::perms::others_read);
  Result<std::string> copy = engine->preserve("recovery");
  ASSERT_TRUE(copy.ok()) << copy.error().full_text();
  EXPECT_EQ(names(), (std::vector<std::string>{"vantle.sqlite",
                                               fs::path(*copy).filename().string()}));
  EXPECT_EQ(fs::status(*copy).permissions(), fs::status(folder / "vantle.sqlite").permissions());
}

TEST_F(PreserveIndex, FailedAlertHistoryCopyIsReported) {
  fs::create_directory(folder / "notified-alerts.json");  // exists, but cannot be copied
  // A history that exists but cannot be copied fails the whole call, so the caller is not handed
  // the path of half a backup.
  Result<std::string> copy = engine->preserve("recovery");
  ASSERT_FALSE(copy.ok());
  EXPECT_EQ(copy.error().kind(), ErrorKind::io);
  EXPECT_EQ(copy.error().message(),
            "Could not preserve notification metadata; recovery was not started");
}

TEST(PreserveDemoIndex, CopiesIntoTheTemporaryFolder) {
  Result<Engine> demo = Engine::demo();
  ASSERT_TRUE(demo.ok()) << demo.error().full_text();
  Result<std::string> copy = demo->preserve("recovery");
  ASSERT_TRUE(copy.ok()) << copy.error().full_text();
  const fs::path path(*copy);
  // Compares the folders themselves and not their spelling, so a temporary folder reached through
  // a link also passes.
  EXPECT_TRUE(fs::equivalent(path.parent_path(), fs::temp_directory_path()));
  EXPECT_EQ(path.filename().string().rfind("vantle-recovery-", 0), 0u);
  EXPECT_TRUE(fs::is_regular_file(path));
  // stem() drops the .sqlite ending, which gives the name an alert history copy would have. None
  // is expected for the demo.
  EXPECT_FALSE(fs::exists(path.parent_path() / (path.stem().string() + ".notifications.json")));
  // The copy is in the shared temporary folder, which no fixture clears.
  fs::remove(path);
}

}  // namespace
}  // namespace vantle
