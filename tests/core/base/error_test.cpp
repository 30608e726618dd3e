/*
 * Checks how an internal error, built from a root and added contexts, turns into the category,
 * message, next steps and diagnostics shown to a user. UserError::from_error picks the category
 * from the operation name together with the kind of root error, while UserError::native works from
 * the operation and a plain text. The remaining tests cover the texts of the chain itself and the
 * written forms of a UserError. Most checks compare exact strings, so rewording an error text
 * means changing it here too.
 */
#include "core/base/error.hpp"

#include <gtest/gtest.h>

namespace vantle {
namespace {

// Advice expected from the fallback rule, compared as a whole string, so even a changed space
// fails the test.
constexpr const char* kUnavailableSteps =
    "Retry after checking disk access. Open source diagnostics if a source cannot be read. "
    "Preserve a recovery copy before restoring an index.";

TEST(UserErrorFromError, CarriedUserErrorComesBackUnchanged) {
  // A user error already inside the chain wins over the mapping rules. Neither the operation nor
  // the two contexts leak into it: diagnostics stays empty.
  UserError carried = UserError::make("invalid_input", "Bad value.", "Fix it.");
  Error error = Error::user(carried).context("inner").context("outer");
  EXPECT_EQ(UserError::from_error("snapshot", error), carried);
  EXPECT_EQ(UserError::from_error("snapshot", error).diagnostics, "");
}

// One row of the mapping table. Expected diagnostics are not stored, because the loop builds them
// from the operation and the error.
struct Mapping {
  const char* operation;
  Error error;
  const char* category;
  const char* message;
};

TEST(UserErrorFromError, RulesInOrder) {
  // The rows pin which rule comes first. SQLite errors are sorted by result code before the
  // "_save" ending counts, so budget_save with code 19 gives save_failed, not invalid_input. An
  // extended code counts by its low byte: 5 | (1 << 8) is 261 and is still treated as 5. "save"
  // and "_sav" reach the fallback because they lack the full ending "_save".
  const Mapping cases[] = {
      {"compare", Error::sqlite(6, "database table is locked"), "index_unavailable",
       "The local index is busy."},
      {"snapshot", Error::sqlite(5 | (1 << 8), "database is locked"), "index_unavailable",
       "The local index is busy."},
      {"snapshot", Error::sqlite(26, "file is not a database"), "index_corrupt",
       "The local index could not be read."},
      {"session", Error::sqlite(11, "malformed"), "index_corrupt",
       "The local index could not be read."},
      {"budget_save", Error::sqlite(19, "constraint failed"), "save_failed",
       "The local index could not complete the change."},
      {"rescan", Error::io("No such file or directory").context("Could not read the folder"),
       "access_unavailable", "The file or folder is unavailable."},
      {"snapshot", Error::json("missing field `id`"), "index_corrupt",
       "Stored index metadata could not be read."},
      {"open_index", Error::json("expected value"), "index_corrupt",
       "Stored index metadata could not be read."},
      {"session", Error::json("missing field `id`"), "index_unavailable",
       "The local index is unavailable."},
      {"settings_save", Error::json("invalid type: string \"x\", expected a boolean"),
       "invalid_input", "invalid type: string \"x\", expected a boolean"},
      {"budget_save", Error::message("Budget amount must be positive"), "invalid_input",
       "Budget amount must be positive"},
      {"export", Error::message("Inner").context("Outer"), "invalid_input", "Outer"},
      {"annotate", Error::database("Query returned no rows"), "invalid_input",
       "Query returned no rows"},
      {"save", Error::message("x"), "index_unavailable", "The local index is unavailable."},
      {"_sav", Error::message("x"), "index_unavailable", "The local index is unavailable."},
      {"rescan", Error::database("no such table: nope"), "index_unavailable",
       "The local index is unavailable."},
  };
  for (const Mapping& c : cases) {
    SCOPED_TRACE(std::string(c.operation) + " / " + c.error.full_text());
    UserError user = UserError::from_error(c.operation, c.error);
    EXPECT_EQ(user.category, c.category);
    EXPECT_EQ(user.message, c.message);
    // For the export row this gives "export: Outer: Inner", so the inner text that the message
    // hides is still kept here.
    EXPECT_EQ(user.diagnostics, std::string(c.operation) + ": " + c.error.full_text());
  }
}

TEST(UserErrorFromError, SaveSuffixMatchesEveryRecordKeepingRequest) {
  // The error is the same plain message throughout, so only the operation name can lead to
  // invalid_input.
  for (const char* operation :
       {"pricing_save", "project_save", "source_save", "budget_save", "settings_save"}) {
    EXPECT_EQ(UserError::from_error(operation, Error::message("m")).category, "invalid_input")
        << operation;
  }
}

TEST(UserErrorFromError, NextStepsOfTheFallbackRule) {
  UserError user = UserError::from_error("session", Error::message("x"));
  EXPECT_EQ(user.next_steps, kUnavailableSteps);
}

TEST(ErrorChain, MessageIsOutermostAndFullTextListsEveryLevel) {
  // context() adds an outer level: C hides D in message(), but both stay in full_text(), outermost
  // first.
  Error error = Error::message("D").context("C");
  EXPECT_EQ(error.message(), "C");
  EXPECT_EQ(error.full_text(), "C: D");
  EXPECT_EQ(UserError::from_error("open_index", error).diagnostics, "open_index: C: D");

  Error bare = Error::message("only");
  EXPECT_EQ(bare.message(), "only");
  EXPECT_EQ(bare.full_text(), "only");
}

TEST(UserErrorNative, CategoryByOperation) {
  UserError saved = UserError::native("save_export", "Disk full");
  EXPECT_EQ(saved.category, "save_failed");
  EXPECT_EQ(saved.message, "Disk full");
  EXPECT_EQ(saved.diagnostics, "save_export: Disk full");

  // An empty text is passed through rather than replaced, which leaves diagnostics ending in a
  // colon and a space.
  UserError revealed = UserError::native("reveal_path", "");
  EXPECT_EQ(revealed.category, "access_unavailable");
  EXPECT_EQ(revealed.message, "");
  EXPECT_EQ(revealed.diagnostics, "reveal_path: ");
  EXPECT_EQ(revealed.next_steps,
            "Retry, or select the file or folder again. Check access permissions in Sources.");
}

TEST(UserErrorForms, TextAndJson) {
  UserError user = UserError::make("index_corrupt", "M", "N", "D");
  EXPECT_EQ(user.text(), "M N");
  // The joining space is written even when the next steps are empty.
  EXPECT_EQ(UserError::make("x", "M", "").text(), "M ");
  // The keys come out in alphabetical order here, while to_ordered_text() puts diagnostics last.
  EXPECT_EQ(user.to_json().dump(),
            R"({"category":"index_corrupt","diagnostics":"D","message":"M","next_steps":"N"})");
  EXPECT_EQ(user.to_ordered_text(),
            R"({"category":"index_corrupt","message":"M","next_steps":"N","diagnostics":"D"})");
  // A diagnostics text that is not UTF-8 (a file name, say) is written with U+FFFD.
  EXPECT_EQ(UserError::make("x", "M", "N", "/d/\xff.sqlite").to_ordered_text(),
            "{\"category\":\"x\",\"message\":\"M\",\"next_steps\":\"N\","
            "\"diagnostics\":\"/d/\xef\xbf\xbd.sqlite\"}");
}

TEST(ErrorChain, UserErrorRootTextIsItsTextForm) {
  // A user error at the root adds its message and next steps to the chain text, but not its
  // category.
  Error error = Error::user(UserError::make("invalid_input", "Bad.", "Fix.")).context("While saving");
  EXPECT_EQ(error.full_text(), "While saving: Bad. Fix.");
}

}  // namespace
}  // namespace vantle
