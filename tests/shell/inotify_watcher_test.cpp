#include "shell/platform/inotify_watcher.hpp"

#include "shell/monitor.hpp"
#include "shell/wake_channel.hpp"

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

namespace vantle::shell {
namespace {

using testing_support::TempFolder;
namespace fs = std::filesystem;

// How long a test waits for an event that must come; an event that must not come is given the
// shorter quiet time to show up.
constexpr std::chrono::milliseconds kEventWait{10'000};
constexpr std::chrono::milliseconds kQuietTime{300};

TEST(SourceChanges, WakeForLogFilesAndFolders) {
  TempFolder folder;
  const fs::path base = folder.path();
  fs::create_directories(base / "project");
  fs::create_directory_symlink(base / "project", base / "linked");
  testing_support::write_bytes((base / "notes.txt").string(), "x");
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

// An inotify watcher over a temporary folder, with the wake channel the monitor's callback
// sends to.
class WatchedFolder : public ::testing::Test {
 protected:
  void SetUp() override { make_watcher({}); }

  void make_watcher(platform::InotifyOptions options) {
    watcher_.reset();
    watched_.clear();
    Result<std::unique_ptr<platform::InotifyWatcher>> made = platform::InotifyWatcher::create(
        [this](const std::vector<std::string>& paths) { source_change_handler(paths, wake_); },
        options);
    ASSERT_TRUE(made.ok()) << made.error().full_text();
    watcher_ = std::move(made).value();
  }

  fs::path make_folder(const std::string& name) {
    const fs::path path = folder_.path() / name;
    fs::create_directories(path);
    return fs::canonical(path);
  }

  void append(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::app) << text;
  }

  // Brings the watches in line with `roots` as the monitor does, and forgets any wake-up sent
  // before.
  void watch(const std::vector<std::string>& roots) {
    watched_ = watch_changed_roots(watcher_.get(), watched_, roots);
    wake_.drain();
  }

  std::set<std::string> watched_roots() const {
    std::set<std::string> live;
    for (const std::string& root : watched_) {
      if (watcher_->watching(root)) live.insert(root);
    }
    return live;
  }

  bool woken() { return wake_.wait_for(kEventWait); }
  bool quiet() { return !wake_.wait_for(kQuietTime); }

  TempFolder folder_;
  WakeChannel wake_;
  std::unique_ptr<platform::InotifyWatcher> watcher_;
  std::set<std::string> watched_;
};

TEST_F(WatchedFolder, WatchesEachExistingRootOnce) {
  const fs::path logs = make_folder("logs");
  const std::string missing = (folder_.path() / "missing").string();
  watch({logs.string(), missing, (logs / ".." / "logs").string(), logs.string() + "/"});
  EXPECT_EQ(watched_roots(), (std::set<std::string>{logs.string()}));
  watch({});
  EXPECT_TRUE(watched_roots().empty());
}

TEST_F(WatchedFolder, WakesOnALogChangeBelowARoot) {
  const fs::path project = make_folder("logs/project");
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
  EXPECT_EQ(watched_roots(), (std::set<std::string>{other.string()}));

  append(logs / "session.jsonl", "{}\n");
  EXPECT_TRUE(quiet());
  append(other / "session.jsonl", "{}\n");
  EXPECT_TRUE(woken());
}

TEST_F(WatchedFolder, NestedRootsKeepTheirWatchesWhenTheOuterOneGoes) {
  const fs::path inner = make_folder("logs/inner");
  watch({inner.parent_path().string(), inner.string()});
  watch({inner.string()});
  append(inner / "session.jsonl", "{}\n");
  EXPECT_TRUE(woken());
}

TEST_F(WatchedFolder, ARootThatAppearsOrReturnsIsWatchedOnTheNextCall) {
  const fs::path logs = folder_.path() / "logs";
  watch({logs.string()});
  EXPECT_TRUE(watched_roots().empty());

  const std::string root = make_folder("logs").string();
  watch({logs.string()});
  EXPECT_EQ(watched_roots(), (std::set<std::string>{root}));

  // A deleted root drops out once its removal is read, and comes back when it exists again.
  fs::remove_all(logs);
  const auto deadline = std::chrono::steady_clock::now() + kEventWait;
  while (!watched_roots().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(watched_roots().empty());
  make_folder("logs");
  watch({logs.string()});
  EXPECT_EQ(watched_roots(), (std::set<std::string>{root}));
  append(logs / "session.jsonl", "{}\n");
  EXPECT_TRUE(woken());
}

TEST_F(WatchedFolder, RunningOutOfWatchesFallsBackToPolling) {
  // A limit of one watch covers the root but not the folder below it; a limit of none covers
  // nothing. Either way the root counts as watched and its changes still wake the monitor.
  for (const std::size_t limit : {std::size_t{1}, std::size_t{0}}) {
    make_watcher({std::chrono::milliseconds(20), limit});
    const fs::path project = make_folder("limit-" + std::to_string(limit) + "/project");
    const std::string root = project.parent_path().string();
    append(project / "notes.txt", "");
    append(project / "session.jsonl", "");
    watch({root});
    EXPECT_EQ(watched_roots(), (std::set<std::string>{root})) << limit;
    EXPECT_TRUE(watcher_->polled(root)) << limit;

    append(project / "notes.txt", "not a log\n");
    EXPECT_TRUE(quiet()) << limit;
    append(project / "session.jsonl", "{}\n");
    EXPECT_TRUE(woken()) << limit;
    fs::create_directory(project / "new");
    EXPECT_TRUE(woken()) << limit;
  }
}

}  // namespace
}  // namespace vantle::shell

