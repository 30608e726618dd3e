/*
 * Checks how a JSON request for a log source is validated into a Request, and how that Request is
 * then merged with a stored record. read_request runs with its file system check either on or
 * skipped. Its result goes to changes, which tells whether the source differs from its stored
 * form, and to build_record, which produces the JSON record. Two path helpers, same_components and
 * has_jsonl_extension, are tested alone from tables of strings. The tests share only the constant
 * kStored, and those that need files create them in a temporary folder of their own.
 */
#include "core/ingest/sources.hpp"

#include "tests/core/temp_folder.hpp"

#include <gtest/gtest.h>


#include <filesystem>
#include <fstream>
#include <string>

namespace vantle::sources {
namespace {

namespace fs = std::filesystem;

using testing_support::TempFolder;

// Writes a small file into the folder and returns its path.
std::string make_file(const TempFolder& folder, const std::string& name) {
  // The same empty object goes into each file, so the cases built on these files differ by name
  // alone.
  testing_support::write_bytes(folder.file(name), "{}\n");
  return folder.file(name);
}

// One bad set of arguments and the exact message it must give. The arguments are a whole Json
// value so that a row can leave fields out or give them the wrong type.
struct Refusal {
  Json arguments;
  const char* message;
};

// The rows follow the order of the checks: provider, then path, then what is on disk, then
// exclusions. A change in that order shows up as a different message for a row that breaks two
// rules.
TEST(SourceRequest, RefusalsInOrder) {
  TempFolder temp;
  const std::string upper = make_file(temp, "log.JSONL");
  const std::string text = make_file(temp, "notes.txt");
  // The empty object lacks both fields yet reports the provider, and the list of "[" and 1 reports
  // the non-string before the bad glob. A provider made only of blanks, U+3000 included, counts as
  // missing, but " claude" is not trimmed to fit. The path with a NUL is built with an explicit
  // length of 4, because a plain literal would stop at the NUL and read as "/a".
  const Refusal cases[] = {
      {Json::object(), "Missing provider"},
      {{{"provider", ""}, {"path", "/x"}}, "Missing provider"},
      {{{"provider", " \t\u3000"}, {"path", "/x"}}, "Missing provider"},
      {{{"provider", 5}, {"path", "/x"}}, "Missing provider"},
      {{{"provider", " claude"}, {"path", "/x"}}, "Choose Claude or Codex as the source provider"},
      {{{"provider", "Claude"}, {"path", "/x"}}, "Choose Claude or Codex as the source provider"},
      {{{"provider", "claude"}}, "Missing path"},
      {{{"provider", "codex"}, {"path", "  "}}, "Missing path"},
      {{{"provider", "codex"}, {"path", std::string("/a\0b", 4)}}, "Invalid source path"},
      {{{"provider", "codex"}, {"path", "relative/dir"}},
       "Select an absolute folder or JSONL path"},
      {{{"provider", "codex"}, {"path", " /leading-blank"}},
       "Select an absolute folder or JSONL path"},
      {{{"provider", "claude"}, {"path", upper}}, "Select a directory or .jsonl file"},
      {{{"provider", "claude"}, {"path", text}}, "Select a directory or .jsonl file"},
      {{{"provider", "claude"}, {"path", "/x"}, {"exclusions", nullptr}},
       "Exclusions must be an array of glob patterns"},
      {{{"provider", "claude"}, {"path", "/x"}, {"exclusions", "**/tmp/**"}},
       "Exclusions must be an array of glob patterns"},
      {{{"provider", "claude"}, {"path", "/x"}, {"exclusions", {"a", 1}}},
       "Exclusions must be glob strings"},
      {{{"provider", "claude"}, {"path", "/x"}, {"exclusions", {"[", 1}}},
       "Exclusions must be glob strings"},
      {{{"provider", "claude"}, {"path", "/x"}, {"exclusions", {"ok", "[abc"}}},
       "Invalid exclusion glob"},
  };
  for (const Refusal& c : cases) {
    Result<Request> request = read_request(c.arguments, sources::PathCheck::on_disk);
    // A request that is accepted has no error to compare, so this ends the test and leaves the
    // later rows unchecked. A wrong message fails only its own row.
    ASSERT_FALSE(request.ok()) << c.arguments.dump();
    EXPECT_EQ(request.error().message(), c.message) << c.arguments.dump();
  }
}

// message() gives just the general text, as in the table above, while full_text() appends the
// cause, which names the reversed range and quotes the pattern.
TEST(SourceRequest, InvalidGlobKeepsThePatternError) {
  Result<Request> request =
      read_request({{"provider", "claude"}, {"path", "/x"}, {"exclusions", {"[z-a]"}}}, sources::PathCheck::on_disk);
  ASSERT_FALSE(request.ok());
  EXPECT_EQ(request.error().full_text(),
            "Invalid exclusion glob: invalid range; 'z' > 'a' in \"[z-a]\"");
}

// The same kind of notes.txt file that is refused with on_disk is accepted here. The rule that a
// path must be absolute needs no disk access, so ".claude" is still refused.
TEST(SourceRequest, SkipFlagSkipsOnlyTheFileSystemCheck) {
  TempFolder temp;
  const std::string text = make_file(temp, "notes.txt");
  EXPECT_TRUE(read_request({{"provider", "claude"}, {"path", text}}, sources::PathCheck::skipped).ok());
  Result<Request> relative = read_request({{"provider", "claude"}, {"path", ".claude"}}, sources::PathCheck::skipped);
  ASSERT_FALSE(relative.ok());
  EXPECT_EQ(relative.error().message(), "Select an absolute folder or JSONL path");
}

// Sends the two required fields only. The folder does not exist, and even with on_disk that is no
// reason to refuse it.
TEST(SourceRequest, Defaults) {
  Result<Request> request = read_request({{"provider", "codex"}, {"path", "/no/such/dir/"}}, sources::PathCheck::on_disk);
  ASSERT_TRUE(request.ok()) << request.error().full_text();
  EXPECT_EQ(request->stored_path, "/no/such/dir/");  // kept as given
  // The id is the hash of provider, colon and stored path, so the trailing slash kept above is
  // part of the hashed text.
  EXPECT_EQ(request->id, model::hash("codex:/no/such/dir/"));
  EXPECT_EQ(request->label, "codex");
  EXPECT_TRUE(request->enabled);
  EXPECT_FALSE(request->turning_off);
  // Not sent is kept apart from sent as an empty array: the first leaves a stored list alone, the
  // second counts as a change to it.
  EXPECT_FALSE(request->exclusions.has_value());
}

// Values of the right type are taken exactly as sent: the blanks around the id stay, and an empty
// label does not fall back to the provider name.
TEST(SourceRequest, SentFields) {
  Result<Request> request =
      read_request({{"provider", "claude"}, {"path", "/p"}, {"id", " custom "}, {"label", ""},
                    {"enabled", false}, {"exclusions", Json::array()}, {"selection_id", 3}},
                   sources::PathCheck::on_disk);
  ASSERT_TRUE(request.ok());
  EXPECT_EQ(request->id, " custom ");
  EXPECT_EQ(request->label, "");
  EXPECT_FALSE(request->enabled);
  // Follows from enabled being sent as the boolean false. The string "no" in the second request
  // leaves it unset.
  EXPECT_TRUE(request->turning_off);
  EXPECT_EQ(request->exclusions, Json::array());

  // Optional fields of the wrong type are treated as if they were absent, so the id is hashed from
  // "claude:/p" and the label becomes "claude". Exclusions are stricter: a wrong type there
  // refuses the request.
  Result<Request> loose = read_request(
      {{"provider", "claude"}, {"path", "/p"}, {"id", 7}, {"label", 1}, {"enabled", "no"}}, sources::PathCheck::on_disk);
  ASSERT_TRUE(loose.ok());
  EXPECT_EQ(loose->id, model::hash("claude:/p"));
  EXPECT_EQ(loose->label, "claude");
  EXPECT_TRUE(loose->enabled);
  EXPECT_FALSE(loose->turning_off);
}

// The id comes from the resolved path, so one folder reached by two spellings stays one source.
TEST(SourceRequest, LinkAndRealPathGiveOneId) {
  TempFolder temp;
  fs::create_directory(temp.path() / "real");
  fs::create_directory_symlink(temp.path() / "real", temp.path() / "link");
  Result<Request> via_link =
      read_request({{"provider", "claude"}, {"path", (temp.path() / "link").string()}}, sources::PathCheck::on_disk);
  // The added "." and the trailing slash must both vanish when the path is resolved, or the two
  // ids would differ.
  Result<Request> via_real = read_request(
      {{"provider", "claude"}, {"path", (temp.path() / "real" / "." / "").string()}}, sources::PathCheck::on_disk);
  ASSERT_TRUE(via_link.ok() && via_real.ok());
  // The expected value is resolved as well, because the temporary folder can itself lie below a
  // link, as /tmp does on macOS.
  EXPECT_EQ(via_link->stored_path, fs::canonical(temp.path() / "real").string());
  EXPECT_EQ(via_link->given_path, (temp.path() / "link").string());
  EXPECT_EQ(via_link->id, via_real->id);
}

// The accepted counterpart of log.JSONL and notes.txt above: a regular file passes when its
// extension is lower-case .jsonl, and its path is stored in resolved form.
TEST(SourceRequest, JsonlFileIsAccepted) {
  TempFolder temp;
  const std::string log = make_file(temp, "session.jsonl");
  Result<Request> request = read_request({{"provider", "claude"}, {"path", log}}, sources::PathCheck::on_disk);
  ASSERT_TRUE(request.ok());
  EXPECT_EQ(request->stored_path, fs::canonical(log).string());
}

// Skips the file system check so that paths such as "/logs" need not exist. The arguments must be
// valid, because value() is taken whatever the expectation says; ASSERT_TRUE cannot be used in a
// function that returns a value.
Request request_for(Json arguments) {
  Result<Request> request = read_request(arguments, sources::PathCheck::skipped);
  EXPECT_TRUE(request.ok());
  return std::move(request).value();
}

// The counters, times and message all hold values a reset would change, so a test can tell a kept
// field from a cleared one. The diagnostics and recovery_backup keys are not in a new record and
// show what happens to additional stored keys.
const Json kStored = {{"id", "s1"},
                      {"provider", "claude"},
                      {"label", "Work"},
                      {"path", "/logs"},
                      {"enabled", true},
                      {"exclusions", {"**/tmp/**"}},
                      {"status", "healthy"},
                      {"message", "All good"},
                      {"files", 3},
                      {"recognized", 2},
                      {"ignored", 1},
                      {"warnings", 4},
                      {"last_read", "2026-01-01T00:00:00.000Z"},
                      {"last_activity", "2026-01-01T00:00:00.000Z"},
                      {"diagnostics", {{{"path", "/logs/a.jsonl"}}}},
                      {"recovery_backup", "/b.sqlite"}};

// With nothing stored, the counters start at 0, the times are null and missing exclusions become
// an empty array. Sending enabled as false gives "disabled" where an enabled source gets
// "pending". Comparing whole objects also proves that no other key is added.
TEST(SourceRecord, NewSourceStartsEmpty) {
  const Json record = build_record(std::nullopt, request_for({{"provider", "codex"},
                                                              {"path", "/new"},
                                                              {"id", "n"},
                                                              {"enabled", false}}));
  const Json expected = {{"id", "n"},
                         {"provider", "codex"},
                         {"label", "codex"},
                         {"path", "/new"},
                         {"enabled", false},
                         {"exclusions", Json::array()},
                         {"status", "disabled"},
                         {"message", nullptr},
                         {"files", 0},
                         {"recognized", 0},
                         {"ignored", 0},
                         {"warnings", 0},
                         {"last_read", nullptr},
                         {"last_activity", nullptr}};
  EXPECT_EQ(record, expected);
}

// A new label is not a change to the source, so its counters, read times and exclusions survive.
// The status still goes back to "pending" and the old message is cleared.
TEST(SourceRecord, LabelOnlyKeepsCountersAndExclusions) {
  const Request request =
      request_for({{"provider", "claude"}, {"path", "/logs"}, {"id", "s1"}, {"label", "Home"}});
  EXPECT_FALSE(changes(kStored, request));
  const Json record = build_record(kStored, request);
  // Starting from a copy of kStored means that each key not altered below is checked to be
  // unchanged.
  Json expected = kStored;
  expected["label"] = "Home";
  expected["status"] = "pending";
  expected["message"] = nullptr;
  EXPECT_EQ(record, expected);
}

// Each request differs from kStored in one of provider, path or exclusions, and any one of these
// is enough for a reset. The last row sends an empty list, which differs from sending none.
TEST(SourceRecord, ChangesResetTheStatusFields) {
  const Json changed_requests[] = {
      {{"provider", "claude"}, {"path", "/elsewhere"}, {"id", "s1"}},
      {{"provider", "codex"}, {"path", "/logs"}, {"id", "s1"}},
      {{"provider", "claude"}, {"path", "/logs"}, {"id", "s1"}, {"exclusions", {"*.bak"}}},
      {{"provider", "claude"}, {"path", "/logs"}, {"id", "s1"}, {"exclusions", Json::array()}},
  };
  for (const Json& arguments : changed_requests) {
    const Request request = request_for(arguments);
    EXPECT_TRUE(changes(kStored, request)) << arguments.dump();
    const Json record = build_record(kStored, request);
    // These are 3, 2, 1 and 4 in kStored, so a 0 here can only come from the reset.
    for (const char* counter : {"files", "recognized", "ignored", "warnings"}) {
      EXPECT_EQ(record[counter], 0) << arguments.dump();
    }
    EXPECT_TRUE(record["last_read"].is_null());
    EXPECT_TRUE(record["last_activity"].is_null());
    EXPECT_EQ(record["diagnostics"], kStored["diagnostics"]);  // kept by a save
    EXPECT_EQ(record["recovery_backup"], "/b.sqlite");
  }
  // Sending the exclusions already stored is no change. The request has no id, so its id is a hash
  // and not "s1", which shows that the id is not compared.
  EXPECT_FALSE(changes(kStored, request_for({{"provider", "claude"},
                                             {"path", "/logs"},
                                             {"exclusions", {"**/tmp/**"}}})));
}

// A stored array cannot supply any fields, so it counts as changed and the record is built as for
// a new source.
TEST(SourceRecord, StoredValueThatIsNotAnObjectIsReplaced) {
  const Request request = request_for({{"provider", "claude"}, {"path", "/logs"}, {"id", "s1"}});
  EXPECT_TRUE(changes(Json::array({1, 2}), request));
  const Json record = build_record(Json::array({1, 2}), request);
  EXPECT_EQ(record["id"], "s1");
  EXPECT_EQ(record["files"], 0);
}

// Paths are compared part by part as text, without resolving them. Repeated slashes, a trailing
// slash and an inner "." drop out, so "/Users//me/logs/" equals "/Users/me/logs". A ".." stays a
// part of its own and matches only another "..", and a leading "." also counts, so "./logs" is not
// "logs".
TEST(GrantComparison, ComponentByComponent) {
  const struct {
    const char* granted;
    const char* path;
    bool same;
  } cases[] = {
      {"/Users/me/logs", "/Users/me/logs", true},
      {"/Users/me/logs", "/Users//me/logs/", true},
      {"/Users/me/./logs", "/Users/me/logs", true},
      {"/Users/me/logs", "/Users/me/logs/sub", false},  // below the root is not granted
      {"/Users/me/x/../logs", "/Users/me/logs", false},
      {"/Users/me/x/../logs", "/Users/me/x/../logs", true},
      {"./logs", "logs", false},
      {"./logs", "././logs", true},
      {"logs", "/logs", false},
      {"/", "//", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(same_components(c.granted, c.path), c.same) << c.granted << " vs " << c.path;
  }
}

// The extension is what follows the last dot of the final path part, and case matters. A dot that
// opens the name does not start an extension, so ".jsonl" has none, while "..jsonl" has one after
// its second dot. A trailing slash is ignored.
TEST(JsonlExtension, ExactAndAfterTheLastDot) {
  EXPECT_TRUE(has_jsonl_extension("/a/b.jsonl"));
  EXPECT_TRUE(has_jsonl_extension("/a/b.tar.jsonl"));
  EXPECT_TRUE(has_jsonl_extension("/a/..jsonl"));
  EXPECT_TRUE(has_jsonl_extension("/a/b.jsonl/"));
  EXPECT_FALSE(has_jsonl_extension("/a/.jsonl"));
  EXPECT_FALSE(has_jsonl_extension("/a/b.JSONL"));
  EXPECT_FALSE(has_jsonl_extension("/a/b.jsonl.gz"));
  EXPECT_FALSE(has_jsonl_extension("/a/jsonl"));
  EXPECT_FALSE(has_jsonl_extension("/"));
}

}  // namespace
}  // namespace vantle::sources
