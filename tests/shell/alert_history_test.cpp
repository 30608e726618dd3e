/*
 * These tests run the alert history against real files in a temporary folder. Reading turns a JSON
 * array of texts into a sorted set of ids and yields an empty set for anything else. Writing goes
 * by way of a neighbouring temporary file, so a write that fails leaves the earlier history
 * readable.
 */
#include "shell/alert_history.hpp"

#include "tests/core/temp_folder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vantle::shell {
namespace {

using testing_support::TempFolder;
namespace fs = std::filesystem;

TEST(AlertHistory, ReadsOnlyAnArrayOfTexts) {
  TempFolder folder;
  const std::string path = folder.file("notified-alerts.json");
  EXPECT_TRUE(notification_history(path).empty());  // missing

  struct Case {
    const char* content;
    AlertIds expected;
  };
  // One element of the wrong type discards the whole array: ["a", 2] gives nothing, not "a".
  // Repeated ids collapse, so ["b","a","b"] reads as a and b.
  const std::vector<Case> cases = {
      {R"(["b","a","b"])", {"a", "b"}},
      {" \n[\"a\"]\n ", {"a"}},
      {"[]", {}},
      {"[1, 2]", {}},
      {R"(["a", 2])", {}},
      {"{}", {}},
      {"", {}},
      {R"(["a"] ["b"])", {}},
      {R"(["a")", {}},
      {"\"a\"", {}},
      {R"(["a", ["b"]])", {}},
      {R"(["a", {"b": 1}])", {}},
  };
  // The brackets balance, so only the depth is unusual; a parser recursing once per level could
  // exhaust the stack here.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  testing_support::write_bytes(path, deep);
  EXPECT_TRUE(notification_history(path).empty());
  for (const Case& test : cases) {
    testing_support::write_bytes(path, test.content);
    EXPECT_EQ(notification_history(path), test.expected) << test.content;
    // A damaged file is left as it is.
    EXPECT_EQ(testing_support::read_bytes(path), test.content);
  }
}

TEST(AlertHistory, WritesACompactSortedArray) {
  TempFolder folder;
  const std::string path = folder.file("notified-alerts.json");
  persist_notification_history(path, {"b", "a"});
  EXPECT_EQ(testing_support::read_bytes(path), R"(["a","b"])");
  EXPECT_FALSE(fs::exists(folder.file("notified-alerts.tmp")));

  const AlertIds odd = {"quote\"d", "line\nfeed", "back\\slash", "caf\xC3\xA9"};
  persist_notification_history(path, odd);
  EXPECT_EQ(notification_history(path), odd);
  // The id with a line feed is stored with the escape \n, so no raw newline byte reaches the file.
  EXPECT_EQ(testing_support::read_bytes(path).find('\n'), std::string::npos);
}

TEST(AlertHistory, AFailedWriteLeavesTheFileAsItWas) {
  TempFolder folder;
  const std::string path = folder.file("notified-alerts.json");
  persist_notification_history(path, {"a"});
  // The temporary file cannot be written where a folder stands.
  fs::create_directory(folder.file("notified-alerts.tmp"));
  // This call reports nothing to the caller, so the old content is the only evidence of the
  // failure.
  persist_notification_history(path, {"a", "b"});
  EXPECT_EQ(testing_support::read_bytes(path), R"(["a"])");
}

TEST(AlertHistory, AReadOnlyDirectoryIsNoError) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  TempFolder folder;
  const fs::path directory = folder.path() / "data";
  fs::create_directory(directory);
  // Mode 0500 lets the owner list and enter the folder but not create files in it.
  fs::permissions(directory, fs::perms(0500));
  const std::string path = (directory / "notified-alerts.json").string();
  persist_notification_history(path, {"a"});
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(notification_history(path).empty());
  fs::permissions(directory, fs::perms(0700));
}

}  // namespace
}  // namespace vantle::shell
