/*
 * Sends named JSON calls to a command surface and checks the three ways one can end: refused
 * arguments, a user error, or a result. The fixture builds the surface on first use from the
 * shared state, and later calls in the same test reuse it. Engine requests travel inside the
 * `dispatch` command, while the desktop's own commands are called by name. Besides the replies,
 * the tests read the wake flag, the pause flag, the windows and the login item to see what a
 * command touched.
 */
#include "shell/commands.hpp"

#include "tests/shell/shell_fixture.hpp"
#include "tests/shell/reply_result.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantle::shell {
namespace {

using testing::FakeLoginItem;
using testing::result_of;

class CommandsTest : public testing::ShellFixture {
 protected:
  CommandSurface& commands() {
    // `native_` is read here, on the first call, so a test that wants its own native side has to
    // set it before it uses any command.
    if (!commands_) {
      commands_.emplace(state_, CommandPlatform{windows_, clock_, login_item_, native_});
    }
    return *commands_;
  }

  CommandReply call(const std::string& command, const Json& arguments) {
    std::optional<CommandReply> reply = commands().call(command, arguments);
    EXPECT_TRUE(reply.has_value()) << command;
    // EXPECT only marks the test as failed and goes on, so a missing reply becomes a default one
    // instead of dereferencing an empty optional.
    return reply ? *reply : CommandReply{};
  }

  CommandReply dispatch(const Json& request) { return call("dispatch", Json{{"request", request}}); }

  FakeLoginItem login_item_;
  NativeCommands* native_ = nullptr;
  // Declared last so that it is destroyed first, while the login item and the fixture's state that
  // it was given still exist.
  std::optional<CommandSurface> commands_;
};

// The monitor is woken only when a request is live, succeeds and is not a plain read. The same
// budget shows all sides: saved live it wakes, saved in demo mode it succeeds without waking, and
// with empty arguments it fails without waking.
TEST_F(CommandsTest, TheWakeRule) {
  struct Case {
    const char* command;
    Json args;
    bool demo;
    bool succeeds;
    bool wakes;
  };
  const Json budget = {{"name", "Daily"}, {"amount", 5}, {"unit", "usd"}, {"period", "day"},
                       {"threshold", 80}};
  const std::vector<Case> cases = {
      {"snapshot", Json::object(), false, true, false},
      {"session", Json{{"id", "none"}}, false, false, false},
      {"compare", Json::object(), false, true, false},
      {"export", Json{{"format", "json"}}, false, true, false},
      {"budget_save", budget, false, true, true},
      {"budget_save", Json::object(), false, false, false},
      {"budget_save", budget, true, true, false},
      {"snapshot", Json::object(), true, true, false},
      {"project_save", Json{{"path", "/p"}, {"favorite", true}}, false, true, true},
      {"index_preserve", Json::object(), false, true, true},
      {"pricing_refresh", Json::object(), true, false, false},
      {"no_such_request", Json::object(), false, false, false},
      {"Snapshot", Json::object(), false, false, false},
  };
  for (const Case& test : cases) {
    // The cases share one state, so a wake left pending by the case before would be counted
    // against this one.
    state_->wake->drain();
    const CommandReply reply = dispatch(
        Json{{"command", test.command}, {"args", test.args}, {"demo", test.demo}});
    // Even the unknown names are well-formed requests, so they must come back as an error from the
    // engine and not as a refusal of the arguments.
    EXPECT_FALSE(reply.refusal) << test.command;
    EXPECT_EQ(reply.ok(), test.succeeds)
        << test.command << " demo " << test.demo << ": "
        << (reply.error ? reply.error->to_ordered_text() : reply.json);
    EXPECT_EQ(wake_pending(), test.wakes) << test.command << " demo " << test.demo;
  }
}

TEST_F(CommandsTest, DispatchAnswers) {
  // Without `args` the request carries the empty object; without `demo` it goes to the live index.
  EXPECT_EQ(result_of(dispatch(Json{{"command", "snapshot"}}))["demo"], false);
  // The array form is positional: command, arguments, demo flag.
  EXPECT_EQ(result_of(dispatch(Json::array({"snapshot", Json::object(), true})))["demo"], true);

  const CommandReply refresh = dispatch(Json{{"command", "pricing_refresh"}, {"demo", true}});
  ASSERT_TRUE(refresh.error);
  EXPECT_EQ(*refresh.error,
            UserError::make("pricing_unavailable",
                            "Live pricing refresh is unavailable in demo mode.",
                            "Exit demo mode to refresh API prices.", "demo"));

  // A request the engine does not know fails under its own name.
  const CommandReply unknown = dispatch(Json{{"command", "no_such_request"}});
  ASSERT_TRUE(unknown.error);
  EXPECT_EQ(unknown.error->diagnostics, "no_such_request: Unsupported command: no_such_request");
}

// Refusals are kept apart from errors: a refusal means the arguments could not be read, so the
// command never started.
TEST_F(CommandsTest, ArgumentErrorsAreRefusedBeforeAnyWork) {
  struct Case {
    const char* command;
    Json arguments;
  };
  // The fault may be a missing field, a wrong type, or a wrong type one level deeper, such as
  // `demo` given as "no". A request may itself be an array, but the arguments around it may not,
  // and neither may the settings.
  const std::vector<Case> cases = {
      {"dispatch", Json::object()},
      {"dispatch", Json{{"request", "snapshot"}}},
      {"dispatch", Json{{"request", Json::array()}}},
      {"dispatch", Json{{"request", Json{{"command", 3}}}}},
      {"dispatch", Json{{"request", Json{{"command", "budget_save"}, {"demo", "no"}}}}},
      {"dispatch", Json::array({Json{{"command", "snapshot"}}})},
      {"desktop_settings", Json::object()},
      {"desktop_settings", Json{{"settings", Json{{"notifications", "on"}}}}},
      {"desktop_settings", Json{{"settings", Json::array({true, false})}}},
      {"select_source", Json::object()},
      {"select_source", Json{{"directory", "yes"}}},
      {"reveal_path", Json{{"path", 3}}},
      {"save_export", Json{{"content", "x"}}},
      {"monitoring", Json{{"paused", "true"}}},
  };
  for (const Case& test : cases) {
    const CommandReply reply = call(test.command, test.arguments);
    ASSERT_TRUE(reply.refusal) << test.command << " " << test.arguments.dump();
    // The refusal text has to name the command, so a caller can tell which call was malformed.
    EXPECT_NE(reply.refusal->find(test.command), std::string::npos) << *reply.refusal;
  }
  // Nothing reached the engine, the login item or the monitor.
  EXPECT_FALSE(wake_pending());
  EXPECT_TRUE(login_item_.calls.empty());
  EXPECT_FALSE(state_->paused.load());
  EXPECT_TRUE(windows_.take().empty());
}

TEST_F(CommandsTest, OnlyTheEightNamesAreHandled) {
  // Names match exactly, so a capital letter or a trailing space is enough to miss. "snapshot" is
  // an engine request and is reachable only through `dispatch`. For an unhandled name `invoke`
  // returns false and must not run the callback.
  for (const char* name : {"Dispatch", "snapshot", "", "monitoring "}) {
    EXPECT_FALSE(commands().invoke(name, Json::object(), [](CommandReply) { FAIL(); })) << name;
  }
  const CommandReply select = call("select_source", Json{{"directory", true}});
  ASSERT_TRUE(select.error);
  EXPECT_EQ(*select.error,
            UserError::make("access_unavailable", "Use the native dialog in this build.",
                            "Retry, or select the file or folder again. Check access permissions "
                            "in Sources.",
                            "select_source: Use the native dialog in this build."));
  // A null `paused` is accepted, although the string "true" is refused, and it answers false here
  // because nothing has paused the monitor yet.
  EXPECT_EQ(result_of(call("monitoring", Json{{"paused", nullptr}})), (Json{{"paused", false}}));
  EXPECT_EQ(result_of(call("monitoring", Json{{"paused", true}})), (Json{{"paused", true}}));

  // Without the desktop's native side, its commands fail as unavailable.
  const CommandReply restore = call("restore_index", Json::object());
  ASSERT_TRUE(restore.error);
  EXPECT_EQ(restore.error->category, "access_unavailable");
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(restore.error->diagnostics.rfind("restore_index: ", 0), 0u);
}

TEST_F(CommandsTest, APoisonedLiveIndexRefusesLiveRequestsOnly) {
  poison_live_index();
  // The empty arguments would fail by themselves, so getting the index error shows that the lock
  // is tried before the budget is checked.
  const CommandReply live = dispatch(Json{{"command", "budget_save"}, {"args", Json::object()}});
  ASSERT_TRUE(live.error);
  EXPECT_EQ(*live.error, UserError::make("index_unavailable", "The index worker stopped.",
                                         "Restart Vantle and retry.", "Index mutex was poisoned"));
  EXPECT_FALSE(wake_pending());
  // A demo request does not go through the live index, so the poisoned lock leaves it working.
  EXPECT_TRUE(dispatch(Json{{"command", "snapshot"}, {"demo", true}}).ok());
  // The pricing updater reaches the index the same way.
  const CommandReply refresh = dispatch(Json{{"command", "pricing_refresh"}});
  ASSERT_TRUE(refresh.error);
  EXPECT_EQ(refresh.error->diagnostics, "Index mutex was poisoned");
}

// Native commands that block until released, or crash.
class ScriptedNative final : public NativeCommands {
 public:
  Answer restore_index() override { throw std::runtime_error("panel crashed"); }
  // Announces that it has started, then blocks until `release`. The wait gives up the mutex, which
  // is what lets `release` take it and set the flag.
  Answer reveal_path(const std::string& path) override {
    std::unique_lock lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
    return Answer::success(Json{{"revealed", path}});
  }
  Answer save_export(const std::string&, const std::string& filename) override {
    return Answer::success(Json{{"saved", true}, {"path", filename}});
  }
  Answer compact() override { return Answer::success(Json{{"ok", true}}); }

  // Returns at once if the command has already started, because the flag is tested before waiting
  // and an earlier notification is not lost.
  void wait_entered() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return entered_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  // Carries two conditions, started and released, so each waiter tests its own flag and the
  // notifiers wake everybody.
  std::condition_variable changed_;
  bool entered_ = false;
  bool released_ = false;
};

TEST_F(CommandsTest, ABlockedCommandDoesNotHoldUpTheOthers) {
  ScriptedNative native;
  native_ = &native;
  std::promise<CommandReply> revealed;
  // The reply comes through the callback from another thread: this one must stay free, since it is
  // the one that later calls `release`.
  ASSERT_TRUE(commands().invoke("reveal_path", Json{{"path", "/a"}}, [&](CommandReply reply) {
    revealed.set_value(std::move(reply));
  }));
  // Without this wait the next calls could finish before `reveal_path` had begun, and the test
  // would prove nothing.
  native.wait_entered();
  EXPECT_TRUE(dispatch(Json{{"command", "snapshot"}}).ok());
  EXPECT_EQ(result_of(call("save_export", Json{{"content", "x"}, {"filename", "f.csv"}}))["path"],
            "f.csv");
  // Has to come before the future is read, or `get` would wait for a reply that cannot arrive.
  native.release();
  EXPECT_EQ(result_of(revealed.get_future().get()), (Json{{"revealed", "/a"}}));

  // A command whose work crashes answers as a failed native operation; a request whose work
  // crashes (and leaves the index's lock poisoned) answers that the worker stopped.
  const CommandReply crashed = call("restore_index", Json::object());
  ASSERT_TRUE(crashed.error);
  EXPECT_EQ(*crashed.error, UserError::native("restore_index", "panel crashed"));
  // Checked by building the error directly, since no request in this test is made to crash.
  EXPECT_EQ(worker_failed_error("panel crashed"),
            UserError::make("index_unavailable", "The index worker stopped.",
                            "Retry the operation or restart Vantle.", "panel crashed"));
}

}  // namespace
}  // namespace vantle::shell
