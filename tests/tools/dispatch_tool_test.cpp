/*
 * Starts the real dispatch tool as a process and checks its exit status, its two output streams
 * and the files it leaves behind. Status 0 is success, 1 is a failed request with its error as
 * JSON on standard output, and 2 is wrong usage, explained on standard error only. Each test has
 * its own home and data folder below a temporary one, and the environment is passed explicitly, so
 * the result does not depend on the machine's own settings. The index tests go one step further
 * and open the database the tool wrote.
 */
#include "core/store/engine.hpp"
#include "core/ingest/engine_sources.hpp"
#include "tests/core/temp_folder.hpp"
#include "tests/tools/tool_process.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace vantle {
namespace {

using testing_support::run_tool;
using testing_support::TempFolder;
using testing_support::ToolRun;
namespace fs = std::filesystem;

// The path of the built tool, supplied by the build as a macro.
constexpr const char* kTool = VANTLE_DISPATCH_TOOL;

class DispatchTool : public ::testing::Test {
 protected:
  std::string home() const { return folder_.path().string() + "/home"; }
  // Only names the folder and does not create it, so its absence after a run proves that the tool
  // did not touch it.
  std::string data() const { return folder_.path().string() + "/data"; }

  void SetUp() override { fs::create_directories(home()); }

  // The tool with HOME in the test folder and no other variable that decides a path.
  ToolRun run(const std::vector<std::string>& arguments,
              std::map<std::string, std::string> environment = {}) {
    // `emplace` keeps an entry that is already there, so a caller's own value wins over these
    // defaults.
    environment.emplace("HOME", home());
    environment.emplace("PATH", "/usr/bin:/bin");
    return run_tool(kTool, arguments, environment, folder_);
  }

  ToolRun request(const std::string& json) { return run({"--data-dir", data(), "request", json}); }

  TempFolder folder_;
};

Json parse(const std::string& text) { return Json::parse(text); }

TEST_F(DispatchTool, PrintsTheResultOfAGoodRequest) {
  const ToolRun result = request(R"({"command": "snapshot"})");
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(result.err, "");
  ASSERT_TRUE(result.out.ends_with("\n"));
  const Json snapshot = parse(result.out);
  ASSERT_TRUE(snapshot.is_object()) << result.out;
  EXPECT_EQ(snapshot["demo"], false) << result.out;
  EXPECT_TRUE(snapshot["sources"].is_array()) << result.out;
  EXPECT_TRUE(fs::exists(data() + "/vantle.sqlite"));

  // The array form and the demo index.
  const ToolRun demo = request(R"(["snapshot", {}, true])");
  // The array gives command, arguments and demo flag by position. The flag in the answer shows
  // that the third element was taken.
  ASSERT_EQ(demo.status, 0) << demo.out << demo.err;
  EXPECT_EQ(parse(demo.out)["demo"], true) << demo.out;
}

TEST_F(DispatchTool, PrintsTheUserErrorOfAFailedRequest) {
  const ToolRun result = request(R"({"command": "no_such_request", "args": {}})");
  ASSERT_EQ(result.status, 1) << result.out << result.err;
  const Json error = parse(result.out);
  // Exactly four fields, all of them strings, so a reader can rely on the shape. The diagnostics
  // start with the command's name, which tells which request failed.
  ASSERT_EQ(error.size(), 4u) << result.out;
  for (const char* key : {"category", "message", "next_steps", "diagnostics"}) {
    EXPECT_TRUE(error[key].is_string()) << key;
  }
  EXPECT_TRUE(error["diagnostics"].get<std::string>().starts_with("no_such_request: "))
      << result.out;
}

// As deep as one command-line argument allows: the copy of such arguments overflowed the stack.
TEST_F(DispatchTool, RefusesADeeplyNestedRequest) {
  // The opening and closing brackets come to 128,000 characters, which with the text around them
  // stays just below the 131,072 bytes Linux allows for one argument. A larger depth would keep
  // the process from starting at all.
  constexpr std::size_t kDepth = 64000;
  const ToolRun result = request(R"({"command":"project_save","args":{"aliases":)" +
                                 std::string(kDepth, '[') + std::string(kDepth, ']') + "}}");
  ASSERT_EQ(result.status, 1) << result.err;
  const Json error = parse(result.out);
  EXPECT_EQ(error["category"], "invalid_input") << result.out;
  EXPECT_EQ(error["message"], "The request is nested too deeply.");
}

TEST_F(DispatchTool, RefusesPricingRefreshInDemoMode) {
  const ToolRun result = request(R"({"command": "pricing_refresh", "args": {}, "demo": true})");
  ASSERT_EQ(result.status, 1) << result.err;
  EXPECT_EQ(parse(result.out),
            (Json{{"category", "pricing_unavailable"},
                  {"message", "Live pricing refresh is unavailable in demo mode."},
                  {"next_steps", "Exit demo mode to refresh API prices."},
                  {"diagnostics", "demo"}}));
  // The live index was never needed.
  EXPECT_FALSE(fs::exists(data()));
}

// The rows fail at different stages: broken JSON, a field of the wrong type, an array of the wrong
// length, and missing or unknown words. All give status 2 with nothing on standard output, so a
// script reading it does not take the message for a result.
TEST_F(DispatchTool, WrongArgumentsAreUsageErrors) {
  struct Case {
    std::vector<std::string> arguments;
    const char* says;
  };
  const std::vector<Case> cases = {
      {{"--data-dir", data(), "request", R"({"command":)"}, "not valid JSON"},
      {{"--data-dir", data(), "request", R"({"command": 7})"}, "`command`"},
      {{"--data-dir", data(), "request", R"({"command": "snapshot", "demo": 1})"}, "`demo`"},
      {{"--data-dir", data(), "request", R"([])"}, "one to three"},
      {{"--data-dir", data(), "request"}, "usage:"},
      {{"--data-dir", data(), "index", "extra"}, "usage:"},
      {{"--data-dir"}, "--data-dir needs a folder"},
      {{"--verbose", "index"}, "unknown option --verbose"},
      {{}, "usage:"},
  };
  for (const Case& test : cases) {
    const ToolRun result = run(test.arguments);
    EXPECT_EQ(result.status, 2) << test.says;
    EXPECT_EQ(result.out, "") << test.says;
    EXPECT_NE(result.err.find(test.says), std::string::npos) << result.err;
  }
  // Checked once after all rows: none of them got as far as creating the data folder.
  EXPECT_FALSE(fs::exists(data()));
}

mode_t mode_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  // The mask drops the file type and keeps the permission bits along with the set-id and sticky
  // bits. If `stat` fails, the zeroed structure gives 0, which does not match the expected mode.
  return info.st_mode & 07777;
}

TEST_F(DispatchTool, FindsTheDataDirectoryLikeTheApplication) {
  struct Case {
    std::map<std::string, std::string> environment;
    std::string directory;
  };
  const std::string root = folder_.path().string();
  // The rows go from the weakest choice to the strongest: the home folder, then `XDG_DATA_HOME`,
  // then `VANTLE_DATA_DIR`. The first two get the application's folder name appended, while the
  // last is used exactly as given.
  const std::vector<Case> cases = {
      {{}, home() + "/.local/share/com.vantle.app"},
      {{{"XDG_DATA_HOME", root + "/xdg"}}, root + "/xdg/com.vantle.app"},
      {{{"VANTLE_DATA_DIR", root + "/chosen"}, {"XDG_DATA_HOME", root + "/xdg"}},
       root + "/chosen"},
  };
  for (const Case& test : cases) {
    const ToolRun result = run({"request", R"({"command": "snapshot"})"}, test.environment);
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_TRUE(fs::exists(test.directory + "/vantle.sqlite")) << test.directory;
    // Only the owner may enter the folder, whichever way it was chosen.
    EXPECT_EQ(mode_of(test.directory), 0700u) << test.directory;
  }
  // Without HOME the per-user folder cannot be resolved, even with the variable set.
  const ToolRun homeless = run_tool(kTool, {"request", R"({"command": "snapshot"})"},
                                    {{"VANTLE_DATA_DIR", root + "/chosen"}}, folder_);
  // This run bypasses the helper, which would have added `HOME`. The message is looked for on
  // standard error, unlike that of a failed request.
  EXPECT_EQ(homeless.status, 1);
  EXPECT_NE(homeless.err.find("per-user data folder"), std::string::npos) << homeless.err;
}

// Copies every fixture log of `provider` into `folder`.
void copy_fixtures(const std::string& provider, const fs::path& folder) {
  fs::create_directories(folder);
  for (const fs::directory_entry& entry :
       fs::directory_iterator(fs::path(VANTLE_TEST_FIXTURES) / provider)) {
    fs::copy_file(entry.path(), folder / entry.path().filename());
  }
}

TEST_F(DispatchTool, IndexModeReadsEveryDefaultSource) {
  // The logs go where the tool looks by default below the home folder, so no source has to be
  // configured. The folder for archived sessions is left out on purpose.
  copy_fixtures("claude", fs::path(home()) / ".claude/projects/-home-dev-shop");
  copy_fixtures("codex", fs::path(home()) / ".codex/sessions/2026/03/01");

  const ToolRun result = run({"--data-dir", data(), "index"});
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(result.out, "");
  // Progress and summary go to standard error, and standard output stays empty in this mode.
  EXPECT_TRUE(result.err.starts_with("pass 1:\n")) << result.err;
  EXPECT_NE(result.err.find("Indexed " + data() + " in "), std::string::npos) << result.err;
  EXPECT_NE(result.err.find(home() + "/.claude/projects: "), std::string::npos) << result.err;

  // Everything is read: a second run has nothing left and stops after one pass.
  const ToolRun again = run({"--data-dir", data(), "index"});
  ASSERT_EQ(again.status, 0) << again.err;
  // The first run left nothing unread, so this one needs a single pass. It also shows that the
  // progress was stored, since the second run is a new process.
  EXPECT_NE(again.err.find(" in 1 pass.\n"), std::string::npos) << again.err;

  // The tool has ended by now, so the test can open its database directly and look at what was
  // stored.
  Result<Engine> engine = Engine::isolated(data() + "/vantle.sqlite");
  ASSERT_TRUE(engine.ok()) << engine.error().full_text();
  Result<std::vector<Json>> sources = sources::source_records(*engine);
  ASSERT_TRUE(sources.ok());
  std::map<std::string, std::string> statuses;
  for (const Json& source : *sources) {
    statuses[source["path"].get<std::string>()] = source["status"].get<std::string>();
  }
  for (const char* read : {"/.claude/projects", "/.codex/sessions"}) {
    const std::string status = statuses[home() + read];
    EXPECT_TRUE(status == "healthy" || status == "partial") << read << ": " << status;
  }
  // A default source whose folder does not exist still has a record, and its absence did not make
  // the run fail.
  EXPECT_EQ(statuses[home() + "/.codex/archived_sessions"], "missing");

  Result<sql::Statement> count =
      engine->db().prepare("SELECT COUNT(DISTINCT source_id) FROM origins");
  ASSERT_TRUE(count.ok());
  ASSERT_TRUE(count->step().ok());
  // Two different sources have entries, so logs from both folders were stored and not just found.
  EXPECT_EQ(count->int64(0), 2);
}

TEST_F(DispatchTool, IndexModeReportsABrokenIndex) {
  fs::create_directories(data());
  // The file exists but does not start with a SQLite header. The tool has to report it as a
  // corrupt index, with the same kind of JSON error that a failed request prints.
  testing_support::write_bytes(data() + "/vantle.sqlite", std::string(4096, 'x'));
  const ToolRun result = run({"--data-dir", data(), "index"});
  ASSERT_EQ(result.status, 1) << result.err;
  EXPECT_EQ(parse(result.out)["category"], "index_corrupt") << result.out;
}

}  // namespace
}  // namespace vantle
