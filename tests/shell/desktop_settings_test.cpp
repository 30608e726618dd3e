/*
 * Checks how three optional desktop settings are parsed, saved and cached. Parsing is tested from
 * a table, without any state; the fixture tests go through apply, which hands the shell state, a
 * scripted login item and a mutex to desktop_settings. Together they pin an order: query and
 * switch the login item, save to the live index, and only then update the cached flags. A refusal
 * by the login item ends the work before the save, and a failed save puts the login item back.
 */
#include "shell/desktop_settings.hpp"

#include "tests/shell/shell_fixture.hpp"
#include "tests/shell/reply_result.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vantle::shell {
namespace {

namespace fs = std::filesystem;
using testing::FakeLoginItem;
using testing::result_of;

TEST(DesktopSettingsArgument, ReadsObjectsAndArrays) {
  struct Case {
    const char* json;
    std::optional<DesktopSettings> expected;  // none: refused
  };
  // The array form is positional: launch_at_login, close_to_tray, notifications. It needs exactly
  // three entries, so two or four are refused, while null leaves a setting unset. In the object
  // form a missing key and null mean the same, and an unknown key such as theme is ignored.
  // Neither 1, 0 nor the text "true" counts as a boolean.
  const std::vector<Case> cases = {
      {"{}", DesktopSettings{}},
      {R"({"launch_at_login": null, "close_to_tray": null, "notifications": null})",
       DesktopSettings{}},
      {R"({"close_to_tray": true, "theme": "light"})", DesktopSettings{std::nullopt, true, {}}},
      {"[true, null, false]", DesktopSettings{true, std::nullopt, false}},
      {"[true, null]", std::nullopt},
      {"[true, null, false, true]", std::nullopt},
      {R"({"notifications": "true"})", std::nullopt},
      {R"({"launch_at_login": 1})", std::nullopt},
      {R"([true, 0, false])", std::nullopt},
      {"true", std::nullopt},
  };
  for (const Case& test : cases) {
    Result<DesktopSettings> settings = parse_desktop_settings(Json::parse(test.json));
    if (test.expected) {
      // The streamed text is evaluated only when the assertion fails, so error() is not called on
      // a successful result.
      ASSERT_TRUE(settings.ok()) << test.json << ": " << settings.error().full_text();
      EXPECT_EQ(*settings, *test.expected) << test.json;
    } else {
      ASSERT_FALSE(settings.ok()) << test.json;
      // The refusal must name the `settings` argument, whichever part of the value was wrong.
      EXPECT_NE(settings.error().message().find("`settings`"), std::string::npos);
    }
  }
  // Unset settings are left out of the save instead of being sent as null: {true, unset, false}
  // yields two keys, without close_to_tray.
  EXPECT_EQ(settings_save_arguments(DesktopSettings{true, std::nullopt, false}),
            (Json{{"settings", {{"launch_at_login", true}, {"notifications", false}}}}));
  EXPECT_EQ(settings_save_arguments(DesktopSettings{}), (Json{{"settings", Json::object()}}));
}

class DesktopSettingsTest : public testing::ShellFixture {
 protected:
  Answer apply(const DesktopSettings& settings) {
    return desktop_settings(*state_, login_item_, settings, serial_);
  }

  // Reads the settings back through a snapshot request, not from the cached flags, so a test can
  // check what was saved apart from what is cached. EXPECT is used because ASSERT cannot return
  // from a function with a result.
  Json stored_settings() {
    Answer snapshot = run("snapshot", Json::object());
    EXPECT_TRUE(snapshot.ok());
    return result_of(snapshot)["settings"];
  }

  // Makes every later save fail: the live index has no engine.
  void break_live_index() {
    // A regular file stands where the path needs a folder, so the index below it cannot be opened.
    testing_support::write_bytes(folder_.file("blocker"), "x");
    state_->live_index =
        std::make_shared<SharedIndex>(LocalIndex::open(folder_.file("blocker") + "/index.sqlite"));
  }

  FakeLoginItem login_item_;
  std::mutex serial_;
};

TEST_F(DesktopSettingsTest, SwitchesThenSavesThenCachesTheFlags) {
  struct Case {
    const char* name;
    DesktopSettings settings;
    bool enabled_before;
    std::vector<std::string> calls;
  };
  // With no launch_at_login the login item is not even queried. When it is already on, enable is
  // still called, so a matching state is no reason to skip the switch.
  const std::vector<Case> cases = {
      {"nothing given", DesktopSettings{}, false, {}},
      {"already on", DesktopSettings{true, {}, {}}, true, {"is_enabled", "enable"}},
      {"turned off", DesktopSettings{false, true, false}, true, {"is_enabled", "disable"}},
  };
  for (const Case& test : cases) {
    login_item_.enabled = test.enabled_before;
    login_item_.calls.clear();
    // The state outlives each case, so both flags are reset here. The value_or fallbacks below
    // repeat these two start values, which makes an unset setting mean an unchanged flag; "turned
    // off" flips both.
    state_->close_to_tray = false;
    state_->notifications = true;
    const Answer answer = apply(test.settings);
    ASSERT_TRUE(answer.ok()) << test.name << ": " << answer.error->to_ordered_text();
    EXPECT_EQ(result_of(answer), (Json{{"ok", true}})) << test.name;
    EXPECT_EQ(login_item_.calls, test.calls) << test.name;
    EXPECT_EQ(state_->close_to_tray.load(), test.settings.close_to_tray.value_or(false));
    EXPECT_EQ(state_->notifications.load(), test.settings.notifications.value_or(true));
    if (test.settings.launch_at_login) {
      EXPECT_EQ(login_item_.enabled, *test.settings.launch_at_login);
      EXPECT_EQ(stored_settings()["launch_at_login"], *test.settings.launch_at_login);
    }
  }
  // These are the values the last case asked for, read back after the loop.
  EXPECT_EQ(stored_settings()["close_to_tray"], true);
  EXPECT_EQ(stored_settings()["notifications"], false);
  // Saving settings must not leave a wake-up pending.
  EXPECT_FALSE(wake_pending());
}

TEST_F(DesktopSettingsTest, ALoginItemThatRefusesStopsBeforeTheSave) {
  struct Case {
    const char* name;
    std::optional<std::string> query_error;
    std::deque<std::string> change_errors;
    std::string message;
    std::vector<std::string> calls;
  };
  // A query error is reported in its own words and prevents the switch. A switch error gains the
  // prefix "Could not change launch at login: ".
  const std::vector<Case> cases = {
      {"query fails", "no session bus", {}, "no session bus", {"is_enabled"}},
      {"switch fails", std::nullopt, {"read-only folder"},
       "Could not change launch at login: read-only folder", {"is_enabled", "enable"}},
  };
  for (const Case& test : cases) {
    login_item_.query_error = test.query_error;
    login_item_.change_errors = test.change_errors;
    login_item_.calls.clear();
    // The request asks for close_to_tray false, so starting from true shows that a refusal leaves
    // both the cached flag and the stored value alone.
    state_->close_to_tray = true;
    const Answer answer = apply(DesktopSettings{true, false, {}});
    ASSERT_FALSE(answer.ok()) << test.name;
    EXPECT_EQ(*answer.error, UserError::native("desktop_settings", test.message)) << test.name;
    EXPECT_EQ(login_item_.calls, test.calls) << test.name;
    EXPECT_TRUE(state_->close_to_tray.load()) << test.name;
    EXPECT_EQ(stored_settings()["close_to_tray"], true) << test.name;
    EXPECT_EQ(stored_settings()["launch_at_login"], false) << test.name;
  }
}

TEST_F(DesktopSettingsTest, AFailedSavePutsTheLoginItemBack) {
  // Runs a plain settings_save against the broken index to capture the error that apply must pass
  // on. The index stays broken for all the cases below.
  const Answer expected_failure = [&] {
    break_live_index();
    return run("settings_save", Json{{"settings", Json::object()}});
  }();
  ASSERT_FALSE(expected_failure.ok());
  const UserError save_error = *expected_failure.error;

  struct Case {
    const char* name;
    DesktopSettings settings;
    bool enabled_before;
    std::deque<std::string> change_errors;
    std::vector<std::string> calls;
    bool enabled_after;
    bool restore_fails;
  };
  // The restore goes back to what is_enabled answered, even if the switch changed nothing: "on
  // again" therefore calls enable twice. A request with flags only has nothing to restore. In
  // "restore fails" the empty text lets disable succeed and "denied" makes the following enable
  // fail, so the login item ends up off.
  const std::vector<Case> cases = {
      {"on again", DesktopSettings{true, {}, {}}, true, {}, {"is_enabled", "enable", "enable"},
       true, false},
      {"off undone", DesktopSettings{false, {}, {}}, true, {}, {"is_enabled", "disable", "enable"},
       true, false},
      {"only a flag", DesktopSettings{{}, true, true}, false, {}, {}, false, false},
      {"restore fails", DesktopSettings{false, {}, {}}, true, {"", "denied"},
       {"is_enabled", "disable", "enable"}, false, true},
  };
  for (const Case& test : cases) {
    login_item_.enabled = test.enabled_before;
    login_item_.change_errors = test.change_errors;
    login_item_.calls.clear();
    // Both flags start false and "only a flag" asks for true, so a cache update made before the
    // save would show up here.
    state_->close_to_tray = false;
    state_->notifications = false;
    const Answer answer = apply(test.settings);
    ASSERT_FALSE(answer.ok()) << test.name;
    EXPECT_EQ(login_item_.calls, test.calls) << test.name;
    EXPECT_EQ(login_item_.enabled, test.enabled_after) << test.name;
    EXPECT_FALSE(state_->close_to_tray.load()) << test.name;
    EXPECT_FALSE(state_->notifications.load()) << test.name;
    // A failed restore adds to the save error and does not replace it: category and message stay,
    // while next_steps and diagnostics each grow.
    UserError expected = save_error;
    if (test.restore_fails) {
      expected.next_steps += " Check Vantle in macOS Login Items; its previous system preference "
                             "could not be restored.";
      expected.diagnostics += "\nLogin Items restore: denied";
    }
    EXPECT_EQ(*answer.error, expected) << test.name;
  }
}

// A poisoned index must lead to the same restore as a failed save. The login item was off, so
// undoing the enable takes a disable.
TEST_F(DesktopSettingsTest, APoisonedLockRestoresTheLoginItem) {
  poison_live_index();
  login_item_.enabled = false;
  const Answer answer = apply(DesktopSettings{true, {}, {}});
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(*answer.error, poisoned_index_error());
  EXPECT_EQ(login_item_.calls, (std::vector<std::string>{"is_enabled", "enable", "disable"}));
  EXPECT_FALSE(login_item_.enabled);
}

}  // namespace
}  // namespace vantle::shell
