/*
 * Checks the groundwork under the commands: finding and creating the data folder, reading a
 * request, deciding whether it wakes the monitor, and indexing sources in repeated passes. Most
 * tests are tables of inputs and expected answers, in which an empty optional stands for a
 * failure. One test runs a real engine on log files, with passes cut so short that many are
 * needed, and follows their reports until no work remains. The others feed hand-made values to
 * single functions.
 */
#include "shell/data_dir.hpp"
#include "core/ingest/sources.hpp"
#include "core/ingest/engine_sources.hpp"
#include "shell/indexing.hpp"
#include "shell/request.hpp"

#include "tests/core/temp_folder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantle::shell {
namespace {

using testing_support::TempFolder;
namespace fs = std::filesystem;

using Text = std::optional<std::string>;

TEST(DataDirectory, ResolvesLikeTheApplication) {
  // An empty optional means that the variable is not set, which differs from one set to the empty
  // string: an empty `data_dir` is used as it is, while an empty `home` makes the resolution fail.
  struct Case {
    Text data_dir;
    Text xdg_data_home;
    Text home;
    Text expected;  // none: the resolution fails
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, "/home/ana", "/home/ana/.local/share/com.vantle.app"},
      {std::nullopt, "/xdg", "/home/ana", "/xdg/com.vantle.app"},
      {std::nullopt, "/xdg/", "/home/ana", "/xdg/com.vantle.app"},
      // A relative XDG_DATA_HOME is ignored.
      {std::nullopt, "xdg", "/home/ana", "/home/ana/.local/share/com.vantle.app"},
      {"/data", "/xdg", "/home/ana", "/data"},
      // The variable is used unchanged, even empty or relative.
      {"", std::nullopt, "/home/ana", ""},
      {"rel/dir", std::nullopt, "/home/ana", "rel/dir"},
      // The per-user folder is resolved in every case.
      {"/data", std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, std::nullopt, "", std::nullopt},
      {std::nullopt, std::nullopt, "home", std::nullopt},
  };
  for (const Case& test : cases) {
    // The variables are passed in as values, so the cases need not change the environment of the
    // test process.
    const DataEnvironment environment{test.data_dir, test.xdg_data_home, test.home};
    Result<std::string> resolved = resolve_data_directory(environment);
    if (test.expected) {
      ASSERT_TRUE(resolved.ok()) << resolved.error().full_text();
      EXPECT_EQ(*resolved, *test.expected);
    } else {
      // The streamed value is evaluated only when the check fails, that is, when there is a value
      // to print.
      EXPECT_FALSE(resolved.ok()) << *resolved;
    }
  }
}

// A slash is added only where one is needed. An empty directory gives a bare relative name and not
// a path at the root.
TEST(DataDirectory, IndexFileInTheDirectory) {
  EXPECT_EQ(index_file("/data"), "/data/vantle.sqlite");
  EXPECT_EQ(index_file("/data/"), "/data/vantle.sqlite");
  EXPECT_EQ(index_file(""), "vantle.sqlite");
}

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  // The mask drops the file type and keeps the permissions with the setuid, setgid and sticky
  // bits, so a stray special bit would also show up in a comparison.
  return info.st_mode & 07777;
}

TEST(DataDirectory, CreatedPrivateWithItsParents) {
  TempFolder folder;
  const fs::path directory = folder.path() / "share" / "com.vantle.app";
  // The trailing slash must not matter: the same two levels are created, `share` and the folder
  // inside it.
  ASSERT_TRUE(create_data_directory(directory.string() + "/").ok());
  // The parent created on the way has to be private too, not just the last folder.
  EXPECT_EQ(mode_of(folder.path() / "share"), 0700u);
  EXPECT_EQ(mode_of(directory), 0700u);

  // An existing folder is left as it is.
  fs::permissions(directory, fs::perms(0750));
  ASSERT_TRUE(create_data_directory(directory.string()).ok());
  EXPECT_EQ(mode_of(directory), 0750u);

  // A file in the way is an input/output error.
  const std::string blocked = folder.file("file");
  testing_support::write_bytes(blocked, "x");
  Status status = create_data_directory(blocked + "/data");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().kind(), ErrorKind::io);
}

TEST(Request, ReadsObjectsAndArrays) {
  struct Case {
    const char* json;
    std::optional<Request> expected;  // none: refused
  };
  const Json empty = Json::object();
  // A missing field and a null one differ. Missing `args` become an empty object while null is
  // kept as null; missing `demo` means false while null is refused. An unknown key in an object is
  // ignored, but a fourth array element is refused because positions carry the meaning.
  const std::vector<Case> cases = {
      {R"({"command": "snapshot"})", Request{"snapshot", empty, false}},
      {R"({"command": "budget_save", "args": {"a": 1}, "demo": true, "x": 2})",
       Request{"budget_save", Json{{"a", 1}}, true}},
      {R"({"command": "snapshot", "args": null})", Request{"snapshot", Json(), false}},
      {R"(["snapshot"])", Request{"snapshot", empty, false}},
      {R"(["snapshot", [1], true])", Request{"snapshot", Json::array({1}), true}},
      {R"([])", std::nullopt},
      {R"(["snapshot", {}, false, 4])", std::nullopt},
      {R"({"args": {}})", std::nullopt},
      {R"({"command": 7})", std::nullopt},
      {R"({"command": "snapshot", "demo": "true"})", std::nullopt},
      {R"({"command": "snapshot", "demo": null})", std::nullopt},
      {R"("snapshot")", std::nullopt},
  };
  for (const Case& test : cases) {
    Result<Request> request = parse_request(Json::parse(test.json));
    if (test.expected) {
      ASSERT_TRUE(request.ok()) << test.json << ": " << request.error().full_text();
      EXPECT_EQ(*request, *test.expected) << test.json;
    } else {
      ASSERT_FALSE(request.ok()) << test.json;
      EXPECT_NE(request.error().message().find("request"), std::string::npos);
    }
  }
}

// Builds balanced text, so a depth of 2 gives "[[]]".
std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(Request, RefusesDocumentsNestedDeeperThan256Levels) {
  struct Case {
    std::string text;
    bool refused;
  };
  // The enclosing object counts as a level: 255 arrays inside it make 256 and pass, 256 make 257
  // and are refused. Brackets inside a string do not count. The last case has an escaped quote and
  // an escaped backslash, which a scan must step over to find where the string really ends.
  const std::vector<Case> cases = {
      {R"({"command":"snapshot","args":)" + nested_arrays(255) + "}", false},
      {R"({"command":"snapshot","args":)" + nested_arrays(256) + "}", true},
      {"[\"snapshot\"," + nested_arrays(100000) + "]", true},
      {R"({"command":"snapshot","args":{"text":")" + std::string(1000, '[') + R"("}})", false},
      {R"({"command":"snapshot","args":{"text":"\"[[[\\"}})", false},
  };
  for (const Case& test : cases) {
    // The longest case has over 200,000 characters, so failure messages show only the start.
    const std::string shown = test.text.substr(0, 80);
    Result<Request> request = read_request(test.text);
    ASSERT_EQ(request.ok(), !test.refused) << shown;
    if (!test.refused) continue;
    // Excessive depth is reported as an error meant for the user, with a category and text,
    // whereas broken JSON further down has no such part and gives a null pointer.
    const UserError* refused = request.error().user_error();
    ASSERT_NE(refused, nullptr) << shown;
    EXPECT_EQ(refused->category, "invalid_input");
    EXPECT_EQ(refused->message, "The request is nested too deeply.");
    EXPECT_TRUE(refused->diagnostics.starts_with("dispatch: ")) << refused->diagnostics;
  }
  // A text that is not JSON stays a plain error.
  Result<Request> broken = read_request("{\"command\":");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().user_error(), nullptr);
}

// The rule looks at the request alone and knows nothing of its outcome; that a failed request does
// not wake the monitor has to be ensured by whoever runs it.
TEST(Request, OnlyLiveChangesWakeTheMonitor) {
  for (const char* command : {"snapshot", "session", "compare", "export"}) {
    EXPECT_FALSE(wakes_monitor(Request{command, Json::object(), false})) << command;
  }
  // Whatever is not one of the four reading commands counts as a change, even a misspelt name such
  // as "Snapshot". The demo flag overrides that for each of them.
  for (const char* command : {"budget_save", "pricing_refresh", "index_retry", "Snapshot"}) {
    EXPECT_TRUE(wakes_monitor(Request{command, Json::object(), false})) << command;
    EXPECT_FALSE(wakes_monitor(Request{command, Json::object(), true})) << command;
  }
}

TEST(Indexing, WorkRemainsWhileASourceIsIndexingOrNotReached) {
  // Builds sources that carry nothing but a status, so the answer can depend on that alone.
  const auto remains = [](std::vector<const char*> statuses) {
    std::vector<Json> sources;
    for (const char* status : statuses) sources.push_back(Json{{"status", status}});
    return pass_report(sources).work_remains;
  };
  EXPECT_FALSE(remains({}));
  EXPECT_FALSE(remains({"healthy", "empty", "missing", "partial", "disabled", "unavailable"}));
  EXPECT_TRUE(remains({"healthy", "indexing"}));
  EXPECT_TRUE(remains({"pending", "healthy"}));
  // With the second argument true, work remains even though "partial" alone counts as settled.
  // Indexing needs this when lines are left that no status shows.
  EXPECT_TRUE(pass_report({Json{{"status", "partial"}}}, true).work_remains);
}

// A file of Claude Code log lines, each an assistant message with its own usage.
std::string claude_log(const std::string& session, int lines) {
  std::string text;
  for (int i = 0; i < lines; ++i) {
    // The ids combine session and line number, so no two lines of the test's files look like the
    // same message and each can count as an event. The seconds use the number modulo 10 to stay a
    // single digit.
    const Json line = {
        {"type", "assistant"},
        {"sessionId", session},
        {"uuid", session + "-" + std::to_string(i)},
        {"requestId", "req-" + session + "-" + std::to_string(i)},
        {"timestamp", "2026-03-01T10:00:0" + std::to_string(i % 10) + "Z"},
        {"cwd", "/work/project"},
        {"message",
         {{"id", "msg-" + session + "-" + std::to_string(i)},
          {"model", "claude-sonnet-4-5"},
          {"role", "assistant"},
          {"usage", {{"input_tokens", 10}, {"output_tokens", 5}}}}}};
    text += line.dump() + "\n";
  }
  return text;
}

TEST(Indexing, PassesRunUntilEverySourceIsRead) {
  TempFolder folder;
  Result<Engine> opened = Engine::isolated(folder.file("index.sqlite"));
  ASSERT_TRUE(opened.ok()) << opened.error().full_text();
  Engine& engine = *opened;
  // Three sources with two files each, of 3 and 2 lines. The second file gets its own session
  // name, so its ids do not repeat those of the first.
  for (const char* name : {"a", "b", "c"}) {
    const fs::path root = folder.path() / name;
    fs::create_directories(root / "project");
    testing_support::write_bytes((root / "project" / "one.jsonl").string(), claude_log(name, 3));
    testing_support::write_bytes((root / "project" / "two.jsonl").string(),
                                 claude_log(std::string(name) + "2", 2));
    Status saved = sources::save_source(
        engine, Json{{"id", name}, {"provider", "claude"}, {"path", root.string()}},
        sources::PathCheck::on_disk);
    ASSERT_TRUE(saved.ok()) << saved.error().full_text();
  }

  // Every pass is out of time at once, so it reads one file of one source; the log lines lack
  // cache counters, so each source reads "partial" with warnings while its lines remain, and the
  // sources a pass did not reach stay "pending".
  ingest::PassLimits one_step;
  one_step.budget = std::chrono::nanoseconds(0);
  std::vector<PassReport> reports;
  // The first callback runs one pass and the second receives its report. Pass numbers start at 1,
  // so each must be one more than the reports stored so far, and the value returned is the total.
  Result<std::uint64_t> passes = index_until_settled(
      [&] { return index_pass(engine, one_step); },
      [&](std::uint64_t number, const PassReport& report) {
        EXPECT_EQ(number, reports.size() + 1);
        reports.push_back(report);
      });
  ASSERT_TRUE(passes.ok()) << passes.error().full_text();
  ASSERT_EQ(reports.size(), *passes);
  const auto any_status = [](const PassReport& report, const char* status) {
    for (const SourceProgress& source : report.sources) {
      if (source.status == status) return true;
    }
    return false;
  };
  EXPECT_TRUE(any_status(reports.front(), "pending"));
  // A pass after which no source reads "indexing" or "pending" still leaves lines to read.
  bool partial_with_lines_left = false;
  // Leaves out the last pass, which is meant to have nothing left. Adding to `i` instead of
  // subtracting from the size avoids wrapping around when there are no reports.
  for (std::size_t i = 0; i + 1 < reports.size(); ++i) {
    if (!any_status(reports[i], "indexing") && !any_status(reports[i], "pending")) {
      partial_with_lines_left = true;
    }
  }
  // Such a pass shows that statuses alone cannot tell when to stop: a loop that trusted them would
  // end with lines unread.
  EXPECT_TRUE(partial_with_lines_left);
  // The last pass read nothing new.
  EXPECT_FALSE(reports.back().work_remains);

  ASSERT_EQ(reports.back().sources.size(), 3u);
  for (const SourceProgress& source : reports.back().sources) {
    // The sources stay "partial" to the end because of their warnings, so this status does not
    // mean that another pass is needed.
    EXPECT_EQ(source.status, "partial") << source.path;
    EXPECT_EQ(source.files, 2u);
  }
  Result<sql::Statement> count = engine.db().prepare("SELECT COUNT(*) FROM events");
  ASSERT_TRUE(count.ok());
  ASSERT_TRUE(count->step().ok());
  // 3 sources times 3 + 2 lines. A higher count would mean that a later pass had stored lines
  // again, a lower one that some were skipped.
  EXPECT_EQ(count->int64(0), 15);
}

TEST(Indexing, ProgressLine) {
  // The number after the status counts files, the next one warnings and the last one diagnostics.
  // A partial source with warnings is worded as read, and its diagnostics are left out, as with 7
  // and 2. Without warnings it is "partly read" and the diagnostics are given. A count of 1 takes
  // the singular.
  const struct {
    SourceProgress source;
    std::string line;
  } cases[] = {
      {{"Codex", "/h/.codex/sessions", "indexing", 12}, "Codex /h/.codex/sessions: indexing, 12 files"},
      {{"Claude Code", "/p", "healthy", 1}, "Claude Code /p: healthy, 1 file"},
      {{"Claude Code", "/p", "partial", 3, 1, 0}, "Claude Code /p: read, with 1 warning, 3 files"},
      {{"Claude Code", "/p", "partial", 3, 7, 2}, "Claude Code /p: read, with 7 warnings, 3 files"},
      {{"Codex", "/c", "partial", 0, 0, 2}, "Codex /c: partly read, 2 diagnostics, 0 files"},
  };
  for (const auto& c : cases) EXPECT_EQ(progress_line(c.source), c.line);
}

TEST(Indexing, SourcesReportedByLabelThenPath) {
  // The input follows neither order, and sorting by path alone would put "/a" first. The expected
  // order starts with "/z" because its label comes first.
  const PassReport report = pass_report({
      Json{{"label", "Codex"}, {"path", "/b"}, {"status", "healthy"}},
      Json{{"label", "Claude Code"}, {"path", "/z"}, {"status", "healthy"}},
      Json{{"label", "Codex"}, {"path", "/a"}, {"status", "healthy"}},
  });
  std::vector<std::string> order;
  for (const SourceProgress& source : report.sources) order.push_back(source.label + source.path);
  EXPECT_EQ(order, (std::vector<std::string>{"Claude Code/z", "Codex/a", "Codex/b"}));
}

}  // namespace
}  // namespace vantle::shell
