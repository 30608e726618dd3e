// Passes skip a log file found read to its end while `stat` describes it the same. Whatever else
// changes the file or its row must make the next pass read it as a pass without that note would.
#include "core/store/engine.hpp"
#include "core/ingest/sources.hpp"
#include "core/ingest/ingest.hpp"
#include "core/store/settled_files.hpp"
#include "core/ingest/source_walk.hpp"
#include "core/ingest/engine_sources.hpp"
#include "tests/core/ingest/ingest_test_support.hpp"
#include "tests/core/temp_folder.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vantle::settled_files_test {
namespace {

using testing_support::TempFolder;
using testing_support::write_bytes;
using namespace ingest_test;
namespace fs = std::filesystem;

class SettledFilesTest : public ::testing::Test {
 public:
  void SetUp() override { start(); }

  // A log of three lines in a folder of its own, and a new index with it as a source.
  void start() {
    engine_.reset();
    root_ = fs::canonical(folder_.path()).string() + "/case" + std::to_string(++cases_);
    logs_ = root_ + "/logs";
    fs::create_directories(logs_);
    log_ = logs_ + "/a.jsonl";
    write_bytes(log_, claude_lines(0, 3));
    Result<Engine> opened = Engine::isolated(root_ + "/index.sqlite");
    ASSERT_TRUE(opened.ok()) << opened.error().full_text();
    engine_.emplace(std::move(opened).value());
    ASSERT_TRUE(sources::save_source(engine(),
                                     {{"id", "src"}, {"provider", "claude"}, {"path", logs_}},
                                     sources::PathCheck::on_disk)
                    .ok());
  }

  Engine& engine() { return *engine_; }

  void pass() {
    ingest::PassLimits limits;
    limits.reading_threads = 0;
    Status status = ingest::reconcile(engine(), limits);
    ASSERT_TRUE(status.ok()) << status.error().full_text();
  }

  bool settled() {
    const std::optional<ingest::FileSignature> signature = ingest::FileSignature::of(log_);
    return signature && engine().settled_files().settled("src", log_, *signature);
  }

  std::int64_t number(const std::string& query) {
    Result<sql::Statement> statement = engine().db().prepare(query);
    EXPECT_TRUE(statement.ok()) << query;
    const Result<bool> row = statement->step();
    EXPECT_TRUE(row.ok() && *row) << query;
    return row.ok() && *row ? statement->int64(0) : -1;
  }

  void run(const std::string& sql) {
    Status done = engine().db().exec(sql);
    ASSERT_TRUE(done.ok()) << done.error().full_text();
  }

  // Runs `sql` on a connection of its own, as another process would.
  void run_elsewhere(const std::string& sql) {
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((root_ + "/index.sqlite").c_str(), &other), SQLITE_OK);
    sqlite3_busy_timeout(other, 5000);
    EXPECT_EQ(sqlite3_exec(other, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
  }

  TempFolder folder_;
  int cases_ = 0;
  std::string root_;
  std::string logs_;
  std::string log_;
  std::optional<Engine> engine_;
};

TEST_F(SettledFilesTest, AFileReadToItsEndIsNotedOnlyOnceFoundUnchanged) {
  pass();
  EXPECT_FALSE(settled());  // this pass read its lines
  pass();
  EXPECT_TRUE(settled());
  pass();
  EXPECT_TRUE(settled());
  EXPECT_EQ(number("SELECT offset FROM files"), static_cast<std::int64_t>(fs::file_size(log_)));
}

TEST_F(SettledFilesTest, WhatChangesTheFileOrItsRowIsReadAgain) {
  struct Change {
    const char* name;
    std::function<void(SettledFilesTest&)> apply;
    std::int64_t events;  // stored afterwards
  };
  const std::vector<Change> changes = {
      {"line appended", [](SettledFilesTest& t) { append_bytes(t.log_, claude_lines(3, 4)); }, 4},
      {"file replaced",
       [](SettledFilesTest& t) {
         write_bytes(t.log_ + ".new", claude_lines(10, 12));
         fs::rename(t.log_ + ".new", t.log_);
       },
       2},
      {"rows emptied at once", [](SettledFilesTest& t) { t.run("DELETE FROM files;"); }, 3},
      {"row changed", [](SettledFilesTest& t) { t.run("UPDATE files SET fingerprint='x'"); }, 3},
      {"row changed by another connection",
       [](SettledFilesTest& t) { t.run_elsewhere("UPDATE files SET fingerprint='x'"); }, 3},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    start();
    pass();
    pass();
    ASSERT_TRUE(settled());
    change.apply(*this);
    pass();
    EXPECT_EQ(number("SELECT COUNT(*) FROM files"), 1);
    EXPECT_EQ(number("SELECT offset FROM files"), static_cast<std::int64_t>(fs::file_size(log_)));
    EXPECT_EQ(number("SELECT COUNT(*) FROM events"), change.events);
  }
}

// The pass sorts its candidates by keys; they must order every pair as the comparison does.
TEST(ComponentKey, OrdersPathsAsComponentLess) {
  const std::vector<std::string> paths = {
      "/r/a/b.jsonl", "/r/a-b/c.jsonl", "/r/a", "/r/a/b", "/r//a", "/r/a/", "r/a", "/r/a.jsonl",
      "/r/a/b/c.jsonl", "/r/A/b.jsonl", "/r/\xc3\xa9/x.jsonl", "", "/"};
  for (const std::string& a : paths) {
    for (const std::string& b : paths) {
      EXPECT_EQ(ingest::component_key(a) < ingest::component_key(b), ingest::component_less(a, b))
          << a << " vs " << b;
    }
  }
}

}  // namespace
}  // namespace vantle::settled_files_test
