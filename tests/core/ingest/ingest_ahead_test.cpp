/*
 * Checks that worker-pool futures carry both values and exceptions, and that reading log files
 * ahead on several threads stores what taking them one by one would. The read-ahead is built over
 * a list of paths and asked for each file by its index, while the test counts the rows in the
 * engine's tables. The fixture's folder, engine and source are shared by both read-ahead tests, so
 * the rows of one read-ahead stay in place for the next unless a test deletes them.
 */
#include "core/store/engine.hpp"
#include "core/ingest/ingest.hpp"
#include "core/ingest/ingest_batch.hpp"
#include "core/base/worker_pool.hpp"
#include "tests/core/ingest/ingest_test_support.hpp"
#include "tests/core/temp_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantle {
namespace {

using testing_support::TempFolder;
using testing_support::write_bytes;
using namespace ingest_test;

TEST(WorkerPool, DeliversResultsAndFailuresThroughTheirFutures) {
  WorkerPool pool(2);
  std::vector<std::future<int>> squares;
  // The lambda copies n, because the loop has moved on by the time a pool thread runs it.
  for (int n = 0; n < 20; ++n) squares.push_back(pool.submit([n] { return n * n; }));
  std::future<int> failing = pool.submit([]() -> int { throw std::runtime_error("no"); });
  for (int n = 0; n < 20; ++n) EXPECT_EQ(squares[n].get(), n * n);
  EXPECT_THROW(failing.get(), std::runtime_error);
}

class ReadAheadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<Engine> opened = Engine::isolated(folder_.file("index.sqlite"));
    ASSERT_TRUE(opened.ok()) << opened.error().full_text();
    engine_.emplace(std::move(opened).value());
    logs_ = std::filesystem::canonical(folder_.path()).string();
  }

  // Ingests `paths` in order through a read-ahead with `threads` reading threads; the sum of
  // the recognized lines.
  std::uint64_t ingest_all(const std::vector<std::string>& paths, std::size_t threads) {
    ingest::ReadAhead ahead(*engine_, source_, paths, threads);
    std::uint64_t recognized = 0;
    for (std::size_t index = 0; index < paths.size(); ++index) {
      Result<ingest::FileResult> result = ahead.ingest(index);
      EXPECT_TRUE(result.ok()) << result.error().full_text();
      if (result) recognized += result->recognized;
    }
    return recognized;
  }

  std::int64_t count(const std::string& query) {
    Result<sql::Statement> statement = engine_->db().prepare(query);
    EXPECT_TRUE(statement.ok()) << query;
    EXPECT_TRUE(statement->step().value());
    return statement->int64(0);
  }

  TempFolder folder_;
  // Declared after folder_, so it is destroyed first and the index is closed before its folder
  // goes.
  std::optional<Engine> engine_;
  std::string logs_;
  Json source_ = {{"id", "src"}, {"provider", "claude"}, {"label", "Claude Code"}};
};

TEST_F(ReadAheadTest, FilesAreStoredInOrderWithTheRowsTheirTurnWouldSee) {
  // Two names of one file share its row: the second batch continues where the first ended, as
  // if each were read at its turn.
  const std::string path = logs_ + "/a.jsonl";
  write_bytes(path, claude_lines(0, 1500));
  write_bytes(logs_ + "/b.jsonl", claude_lines(5000, 5010));
  const std::vector<std::string> paths = {path, logs_ + "/./a.jsonl", logs_ + "/b.jsonl",
                                          logs_ + "/missing.jsonl"};
  for (std::size_t threads : {0, 1, 3}) {
    SCOPED_TRACE(threads);
    // Each thread count must start from empty tables. With the rows of files kept, the next round
    // would continue at the stored offsets and recognize nothing.
    ASSERT_TRUE(engine_->db().exec("DELETE FROM files; DELETE FROM origins; DELETE FROM events")
                    .ok());
    ingest::ReadAhead ahead(*engine_, source_, paths, threads);
    std::vector<std::uint64_t> recognized;
    for (std::size_t index = 0; index < 3; ++index) {
      Result<ingest::FileResult> result = ahead.ingest(index);
      ASSERT_TRUE(result.ok()) << result.error().full_text();
      recognized.push_back(result->recognized);
    }
    // 1500 lines split at the batch limit of 1000: the first name takes 1000, the second name of
    // the same file the other 500, then b.jsonl gives 10.
    EXPECT_EQ(recognized, (std::vector<std::uint64_t>{1000, 500, 10}));
    // A file that cannot be opened fails at its turn with a file-system error.
    Result<ingest::FileResult> missing = ahead.ingest(3);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().kind(), ErrorKind::io);
    EXPECT_EQ(count("SELECT COUNT(*) FROM events"), 1510);
  }
}

TEST_F(ReadAheadTest, FilesLeftUntakenAreDropped) {
  std::vector<std::string> paths;
  for (int n = 0; n < 12; ++n) {
    paths.push_back(logs_ + "/f" + std::to_string(n) + ".jsonl");
    // Steps of ten keep the line numbers of the files apart, so the 12 files hold 36 different
    // events.
    write_bytes(paths.back(), claude_lines(n * 10, n * 10 + 3));
  }
  {
    ingest::ReadAhead ahead(*engine_, source_, paths, 3);
    ASSERT_TRUE(ahead.ingest(0).ok());
    // Skipping a file is allowed; the rest are read ahead and dropped with the read-ahead.
    ASSERT_TRUE(ahead.ingest(2).ok());
  }
  // Only files 0 and 2 were taken, so only they may have rows, however far the threads had read.
  EXPECT_EQ(count("SELECT COUNT(*) FROM files"), 2);
  // The two stored files add nothing now; the other ten give 3 lines each, 30 in all.
  EXPECT_EQ(ingest_all(paths, 3), 30u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM events"), 36);
}

}  // namespace
}  // namespace vantle
