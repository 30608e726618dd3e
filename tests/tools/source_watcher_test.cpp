/*
 * Checks which file changes the source watcher reports, using real folders and real waiting. After
 * a table test of the rule for paths, the fixture joins a watcher to a wake channel: a test hands
 * over a list of roots, changes files below them, and then waits on the channel for a wake-up or
 * for silence. Each new list replaces the one before it, and watched_roots shows which roots are
 * in effect.
 */
#include "tools/preview/source_watcher.hpp"

#include "tests/core/temp_folder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vantle::tools {
namespace {

using testing_support::TempFolder;
namespace fs = std::filesystem;

// How long a test waits for an event that must come; an event that must not come is given the
// shorter quiet time to show up.
constexpr std::chrono::milliseconds kEventWait{10'000};
constexpr std::chrono::milliseconds kQuietTime{300};

TEST(SourceWatcher, WakesForLogFilesAndFolders) {
  TempFolder folder;
  const fs::path base = folder.path();
  fs::create_directories(base / "project");
  fs::create_directory_symlink(base / "project", base / "linked");
  testing_support::write_bytes((base / "notes.txt").string(), "x");
  // The extension must be exactly ".jsonl", in lower case; a file named just ".jsonl" has no
  // extension to std::filesystem. The two log files that pass are never created, so their names
  // suffice, whereas a folder must exist, and a link to one counts.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"session.jsonl", true},        {"project/agent-1.jsonl", true},
      {"log.JSONL", false},           {"log.json", false},
      {".jsonl", false},              {"session.jsonl.gz", false},
      {"notes.txt", false},           {"project", true},
      {"linked", true},               {"missing", false},
  };
  for (const auto& [name, wakes] : cases) {
    EXPECT_EQ(wakes_monitor_for(base / name), wakes) << name;
  }
}

// A watcher over a temporary folder, with the wake channel it sends to.
class WatchedFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<std::unique_ptr<SourceWatcher>> made = SourceWatcher::create(wake_);
    ASSERT_TRUE(made.ok()) << made.error().full_text();
    watcher_ = std::move(made).value();
  }

  fs::path make_folder(const std::string& name) {
    const fs::path path = folder_.path() / name;
    fs::create_directories(path);
    // Returns the canonical path because watched_roots reports roots in that form, and the
    // temporary folder itself may be reached through a link.
    return fs::canonical(path);
  }

  void append(const fs::path& file, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the text is in the file when
    // append returns.
    std::ofstream(file, std::ios::app) << text;
  }

  // Watches `roots` and forgets any wake-up sent before.
  void watch(const std::vector<std::string>& roots) {
    watcher_->watch_roots(roots);
    wake_.drain();
  }

  bool woken() { return wake_.wait_for(kEventWait); }
  // Passes only after the full 300 ms without a wake-up, whereas woken returns as soon as one
  // arrives.
  bool quiet() { return !wake_.wait_for(kQuietTime); }

  TempFolder folder_;
  // Declared before watcher_, so the channel outlives the watcher that sends to it.
  WakeChannel wake_;
  std::unique_ptr<SourceWatcher> watcher_;
};

TEST_F(WatchedFolder, WatchesEachExistingRootOnce) {
  const fs::path logs = make_folder("logs");
  const std::string missing = (folder_.path() / "missing").string();
  // Three spellings of one folder (plain, through "..", with a trailing slash) must become a
  // single root, and the missing folder is left out without an error.
  watch({logs.string(), missing, (logs / ".." / "logs").string(), logs.string() + "/"});
  EXPECT_EQ(watcher_->watched_roots(), (std::set<std::string>{logs.string()}));
  watch({});
  EXPECT_TRUE(watcher_->watched_roots().empty());
}

TEST_F(WatchedFolder, WakesOnALogChangeBelowARoot) {
  const fs::path project = make_folder("logs/project");
  // The log exists before watching starts, so the later wake-up comes from the added text and not
  // from the creation of the file.
  append(project / "session.jsonl", "{}\n");
  watch({project.parent_path().string()});

  append(project / "notes.txt", "not a log\n");
  EXPECT_TRUE(quiet());
  append(project / "session.jsonl", "{}\n");
  EXPECT_TRUE(woken());
}

TEST_F(WatchedFolder, WatchesFoldersMadeAfterwards) {
  const fs::path logs = make_folder("logs");
  watch({logs.string()});

  fs::create_directory(logs / "new");
  EXPECT_TRUE(woken());
  // The folder is watched before its wake-up is sent.
  append(logs / "new" / "session.jsonl", "{}\n");
  EXPECT_TRUE(woken());
}

TEST_F(WatchedFolder, RootsNoLongerListedStayQuiet) {
  const fs::path logs = make_folder("logs");
  const fs::path other = make_folder("other");
  watch({logs.string(), other.string()});
  watch({other.string()});
  EXPECT_EQ(watcher_->watched_roots(), (std::set<std::string>{other.string()}));

  append(logs / "session.jsonl", "{}\n");
  EXPECT_TRUE(quiet());
  // A wake-up from the remaining root shows that the silence before it was not due to a watcher
  // that had stopped working.
  append(other / "session.jsonl", "{}\n");
  EXPECT_TRUE(woken());
}

TEST_F(WatchedFolder, NestedRootsKeepTheirWatchesWhenTheOuterOneGoes) {
  const fs::path inner = make_folder("logs/inner");
  // The inner folder belongs to both roots here. Dropping the outer root must not take away the
  // watch that the inner one still needs.
  watch({inner.parent_path().string(), inner.string()});
  watch({inner.string()});
  append(inner / "session.jsonl", "{}\n");
  EXPECT_TRUE(woken());
}

TEST_F(WatchedFolder, ARootThatAppearsOrReturnsIsWatchedOnTheNextCall) {
  const fs::path logs = folder_.path() / "logs";
  watch({logs.string()});
  EXPECT_TRUE(watcher_->watched_roots().empty());

  const std::string root = make_folder("logs").string();
  watch({logs.string()});
  EXPECT_EQ(watcher_->watched_roots(), (std::set<std::string>{root}));

  // A deleted root drops out once its removal is read, and comes back when it exists again.
  fs::remove_all(logs);
  // The removal is noticed some time after remove_all returns, so the test polls every 10 ms, for
  // at most 10 seconds.
  const auto deadline = std::chrono::steady_clock::now() + kEventWait;
  while (!watcher_->watched_roots().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(watcher_->watched_roots().empty());
  make_folder("logs");
  // Making the folder again is followed by another call with the list, which is what puts the root
  // back under watch.
  watch({logs.string()});
  EXPECT_EQ(watcher_->watched_roots(), (std::set<std::string>{root}));
  append(logs / "session.jsonl", "{}\n");
  EXPECT_TRUE(woken());
}

}  // namespace
}  // namespace vantle::tools
