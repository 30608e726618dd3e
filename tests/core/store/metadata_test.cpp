/*
 * Checks how the engine saves annotations, projects and budgets, by sending requests and reading
 * back the stored JSON text. Comparing text and not parsed values also fixes the number format,
 * such as 10.0 for 10. Refused requests are compared by message, and the tables are then read to
 * show that nothing was written. The three kinds of save differ in what they keep: annotations and
 * projects build on the stored record, while a budget is replaced as a whole.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/store/engine.hpp"
#include "tests/core/memory_engine.hpp"

namespace vantle {
namespace {

using testing_support::memory_engine;

// The stored text of a key-value row, or "" when there is none.
std::string stored_text(Engine& engine, const std::string& table, const std::string& id) {
  // SQLite can bind values but not table names, so the table is joined into the text. The callers
  // here pass only fixed names, and that must stay so.
  Result<sql::Statement> statement =
      engine.db().prepare("SELECT data FROM " + table + " WHERE id=?1");
  EXPECT_TRUE(statement.ok());
  statement->bind(1, id);
  Result<bool> row = statement->step();
  EXPECT_TRUE(row.ok());
  // The text is copied into a string before the statement is destroyed, because SQLite's column
  // text does not outlive its statement. A step that gives false means that there is no such row.
  return row.ok() && *row ? std::string(statement->text(0)) : std::string();
}

// Records a test failure if the request succeeded and then returns empty text, so error() is not
// called on a success.
std::string failure(const Result<Json>& result) {
  EXPECT_FALSE(result.ok());
  return result.ok() ? std::string() : result.error().message();
}

class Metadata : public ::testing::Test {
 protected:
  void SetUp() override {
    // annotate accepts only ids found in the sessions table, so this row has to exist first. A
    // record with nothing but its id is enough.
    ASSERT_TRUE(engine_.put(Table::sessions, "s1", Json{{"id", "s1"}}).ok());
  }

  // The engine belongs to the fixture object, which is built anew for each test, so rows from one
  // test do not reach another.
  Engine engine_ = memory_engine();
};

TEST_F(Metadata, AnnotateRefusesBadArgumentsAndWritesNothing) {
  // This annotation has no session row. It shows that the refusal depends on the session and not
  // on the annotation, and that the old text survives.
  ASSERT_TRUE(engine_.put(Table::annotations, "gone", Json{{"alias", "old"}}).ok());
  struct Case {
    Json arguments;
    std::string message;
  };
  // A blank or non-text id counts as missing. The case with a bad alias and bad notes reports
  // alias, which fixes the order of the checks. The last case carries a valid alias before a bad
  // pinned value, so saving field by field would leave a trace. Null is refused for alias and
  // tags, so it cannot be used to clear them.
  const std::vector<Case> cases = {
      {Json::object(), "Missing id"},
      {{{"id", "   "}}, "Missing id"},
      {{{"id", 7}}, "Missing id"},
      {{{"id", "gone"}, {"alias", "x"}}, "Session is no longer indexed"},
      {{{"id", "s1"}, {"alias", nullptr}}, "alias must be text"},
      {{{"id", "s1"}, {"notes", 5}}, "notes must be text"},
      {{{"id", "s1"}, {"alias", 1}, {"notes", 2}}, "alias must be text"},
      {{{"id", "s1"}, {"tags", {"a", 1}}}, "Tags must be an array of text labels"},
      {{{"id", "s1"}, {"tags", "a"}}, "Tags must be an array of text labels"},
      {{{"id", "s1"}, {"tags", nullptr}}, "Tags must be an array of text labels"},
      {{{"id", "s1"}, {"pinned", "true"}}, "Pinned must be a boolean"},
      {{{"id", "s1"}, {"alias", "ok"}, {"pinned", 1}}, "Pinned must be a boolean"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure(engine_.annotate(c.arguments)), c.message) << c.arguments.dump();
  }
  // Empty text here means that s1 has no annotation row, even after the case that sent a valid
  // alias.
  EXPECT_EQ(stored_text(engine_, "annotations", "s1"), "");
  EXPECT_EQ(stored_text(engine_, "annotations", "gone"), R"({"alias":"old"})");
}

TEST_F(Metadata, AnnotateMergesSentKeysIntoTheStoredAnnotation) {
  // An id alone creates an empty annotation. The id is the key of the row and is not repeated in
  // the stored JSON.
  ASSERT_TRUE(engine_.annotate({{"id", "s1"}}).ok());
  EXPECT_EQ(stored_text(engine_, "annotations", "s1"), "{}");

  // The color key is never sent to annotate, so its presence below shows that merging keeps keys
  // the request does not mention. The spaces around the alias must be kept too.
  ASSERT_TRUE(engine_.put(Table::annotations, "s1", Json{{"alias", " Mine "}, {"color", 3}}).ok());
  Result<Json> answer = engine_.annotate({{"id", "s1"}, {"pinned", true}, {"tags", Json::array()}});
  ASSERT_TRUE(answer.ok()) << answer.error().full_text();
  EXPECT_EQ(*answer, (Json{{"ok", true}}));
  EXPECT_EQ(stored_text(engine_, "annotations", "s1"),
            R"({"alias":" Mine ","color":3,"pinned":true,"tags":[]})");

  // Empty text and false are values like any other: they are stored and do not count as absent.
  // The alias and tags, not sent this time, stay as they were.
  ASSERT_TRUE(engine_.annotate({{"id", "s1"}, {"notes", ""}, {"pinned", false}}).ok());
  EXPECT_EQ(stored_text(engine_, "annotations", "s1"),
            R"({"alias":" Mine ","color":3,"notes":"","pinned":false,"tags":[]})");
}

TEST_F(Metadata, ProjectSaveStartsFromDefaultsAndCopiesSentValues) {
  ASSERT_TRUE(engine_.project_save({{"path", "/work/api"}}).ok());
  EXPECT_EQ(stored_text(engine_, "projects", "/work/api"),
            R"({"aliases":[],"color":"#d2a56d","favorite":false,"name":null,"notes":"",)"
            R"("path":"/work/api"})");

  ASSERT_TRUE(engine_.project_save({{"path", "/work/api"}, {"favorite", true}}).ok());
  // Builds on the save before it: favorite is not sent here and must still be true. The number
  // given as name is stored as it came, without a check of its type.
  ASSERT_TRUE(
      engine_.project_save({{"path", "/work/api"}, {"name", 5}, {"aliases", {"/old"}}}).ok());
  EXPECT_EQ(stored_text(engine_, "projects", "/work/api"),
            R"({"aliases":["/old"],"color":"#d2a56d","favorite":true,"name":5,"notes":"",)"
            R"("path":"/work/api"})");

  // Sending the path alone must not bring the defaults back, which would turn favorite to false.
  ASSERT_TRUE(engine_.project_save({{"path", "/work/api"}}).ok());
  EXPECT_NE(stored_text(engine_, "projects", "/work/api").find("\"favorite\":true"),
            std::string::npos);
  EXPECT_EQ(failure(engine_.project_save({{"path", ""}})), "Missing path");
}

// Starts from a valid request and overwrites just the top-level keys given, so a case states only
// what differs. With amount set to 0, the threshold stays 80 and only the amount can be at fault.
// A key can be set to null this way but not removed.
Json budget(Json changes) {
  Json arguments{{"amount", 10},      {"threshold", 80},   {"unit", "usd"},
                 {"period", "month"}, {"name", "Monthly"}, {"id", "b1"}};
  arguments.update(changes);
  return arguments;
}

TEST_F(Metadata, BudgetSaveChecksInOrderAndWritesNothingOnFailure) {
  struct Case {
    Json changes;
    std::string message;
  };
  const std::string amount = "Budget amount must be positive";
  // The range is written with an en dash, so a message with a plain hyphen would not match.
  const std::string threshold = "Alert threshold must be 1\u2013100 percent";
  const std::string unsupported = "Unsupported budget unit or period";
  const std::string window = "Custom budget window must be 1\u2013525600 whole minutes";
  // Cases with two faults fix the order of the checks: amount comes before threshold, and
  // threshold before unit. Others sit just outside a limit, such as 0.5 and 100.5 for the
  // threshold, or 0 and 525601 for the minutes. Units are case-sensitive, so USD is refused. A
  // null id is no fault in itself, and the last case therefore still reports the name.
  const std::vector<Case> cases = {
      {{{"amount", 0}}, amount},
      {{{"amount", -5}}, amount},
      {{{"amount", "5"}}, amount},
      {{{"amount", nullptr}, {"threshold", 0}}, amount},
      {{{"threshold", 0.5}}, threshold},
      {{{"threshold", 100.5}}, threshold},
      {{{"threshold", "80"}}, threshold},
      {{{"threshold", 0}, {"unit", "eur"}}, threshold},
      {{{"unit", " "}}, "Missing unit"},
      {{{"unit", "USD"}}, unsupported},
      {{{"period", nullptr}}, "Missing period"},
      {{{"period", "week"}}, unsupported},
      {{{"period", "window"}}, window},
      {{{"period", "window"}, {"window_minutes", 0}}, window},
      {{{"period", "window"}, {"window_minutes", 525601}}, window},
      {{{"period", "window"}, {"window_minutes", 90.5}}, window},
      {{{"period", "window"}, {"window_minutes", -1}}, window},
      {{{"period", "window"}, {"window_minutes", "90"}}, window},
      {{{"name", ""}}, "Missing name"},
      {{{"name", ""}, {"id", nullptr}}, "Missing name"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure(engine_.budget_save(budget(c.changes))), c.message) << c.changes.dump();
  }
  // Lists the whole table and does not look up b1, so a budget saved under another id would be
  // noticed too.
  Result<std::vector<Json>> budgets = engine_.list(Table::budgets);
  ASSERT_TRUE(budgets.ok());
  EXPECT_TRUE(budgets->empty());

  // Every such message reaches the user as invalid input.
  Result<Json> refused = engine_.budget_save(budget({{"amount", 0}}));
  ASSERT_FALSE(refused.ok());
  const UserError error = UserError::from_error("budget_save", refused.error());
  EXPECT_EQ(error.category, "invalid_input");
  EXPECT_EQ(error.message, amount);
}

TEST_F(Metadata, BudgetSaveStoresTheWholeRecord) {
  struct Case {
    Json changes;
    std::string text;
  };
  // The minutes depend on the period: null for month and day, the sent value for window, and 300
  // for 5h even though the case sends 12. The limits themselves are accepted: threshold 1 and 100,
  // and window 1 and 525600. The project may be text, an object or null.
  const std::vector<Case> cases = {
      {Json::object(),
       R"({"amount":10.0,"id":"b1","name":"Monthly","period":"month","project":null,)"
       R"("threshold":80.0,"unit":"usd","window_minutes":null})"},
      {{{"amount", 0.01},
        {"threshold", 1},
        {"unit", "tokens"},
        {"period", "day"},
        {"project", {{"any", 1}}}},
       R"({"amount":0.01,"id":"b1","name":"Monthly","period":"day","project":{"any":1},)"
       R"("threshold":1.0,"unit":"tokens","window_minutes":null})"},
      {{{"threshold", 100}, {"period", "5h"}, {"window_minutes", 12}},
       R"({"amount":10.0,"id":"b1","name":"Monthly","period":"5h","project":null,)"
       R"("threshold":100.0,"unit":"usd","window_minutes":300})"},
      {{{"period", "window"}, {"window_minutes", 525600}, {"project", "/p"}},
       R"({"amount":10.0,"id":"b1","name":"Monthly","period":"window","project":"/p",)"
       R"("threshold":80.0,"unit":"usd","window_minutes":525600})"},
      {{{"period", "window"}, {"window_minutes", 1}, {"id", " b1 "}},
       R"({"amount":10.0,"id":" b1 ","name":"Monthly","period":"window","project":null,)"
       R"("threshold":80.0,"unit":"usd","window_minutes":1})"},
  };
  for (const Case& c : cases) {
    // Most cases share the id b1, so each save meets the record of an earlier one, and the full
    // comparison shows that nothing is carried over.
    Result<Json> answer = engine_.budget_save(budget(c.changes));
    ASSERT_TRUE(answer.ok()) << answer.error().full_text();
    EXPECT_EQ(*answer, (Json{{"ok", true}}));
    // The request is built again to learn its id. The last case is stored under " b1 " with its
    // spaces, since ids are not trimmed.
    const Json arguments = budget(c.changes);
    EXPECT_EQ(stored_text(engine_, "budgets", arguments["id"].get<std::string>()), c.text)
        << c.changes.dump();
  }
}

TEST_F(Metadata, BudgetSaveWithoutIdMakesANewBudgetEachTime) {
  Json arguments = budget({{"name", "Daily"}});
  // budget() can only overwrite keys, so the id has to be taken out here.
  arguments.erase("id");
  ASSERT_TRUE(engine_.budget_save(arguments).ok());
  // The two requests are equal and must still give separate budgets. The pause makes sure that the
  // clock has moved on between them.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(engine_.budget_save(arguments).ok());
  arguments["id"] = 5;  // not a text: a new id as well
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(engine_.budget_save(arguments).ok());

  Result<std::vector<Json>> budgets = engine_.list(Table::budgets);
  ASSERT_TRUE(budgets.ok());
  ASSERT_EQ(budgets->size(), 3u);
  for (const Json& stored : *budgets) {
    // The length also shows that the number 5 was not turned into the id "5".
    EXPECT_EQ(stored["id"].get<std::string>().size(), 64u);
    EXPECT_EQ(stored["name"], "Daily");
  }
}

TEST_F(Metadata, BudgetSaveReplacesAndRemoveKeepsAlerts) {
  ASSERT_TRUE(engine_.budget_save(budget({{"project", "/p"}})).ok());
  ASSERT_TRUE(engine_.put(Table::alerts, "a1", Json{{"budget_id", "b1"}}).ok());
  // The project saved before is not sent again and becomes null below, because the new record is
  // not merged with the old one.
  ASSERT_TRUE(engine_.budget_save(budget({{"name", "Renamed"}})).ok());
  EXPECT_EQ(stored_text(engine_, "budgets", "b1"),
            R"({"amount":10.0,"id":"b1","name":"Renamed","period":"month","project":null,)"
            R"("threshold":80.0,"unit":"usd","window_minutes":null})");

  // Removing an id that is not stored is also a success, so a repeated removal does no harm.
  EXPECT_EQ(*engine_.budget_remove({{"id", "missing"}}), (Json{{"ok", true}}));
  EXPECT_EQ(*engine_.budget_remove({{"id", "b1"}}), (Json{{"ok", true}}));
  EXPECT_EQ(stored_text(engine_, "budgets", "b1"), "");
  // The alert names the removed budget and is still kept.
  EXPECT_EQ(stored_text(engine_, "alerts", "a1"), R"({"budget_id":"b1"})");
  EXPECT_EQ(failure(engine_.budget_remove({{"id", "\t"}})), "Missing id");
}

}  // namespace
}  // namespace vantle
