// A desktop state over a temporary data directory with a home of its own, and the fakes of the
// platform around it.
#pragma once

#include "shell/data_dir.hpp"
#include "shell/desktop_state.hpp"
#include "shell/dispatch.hpp"

#include "tests/core/temp_folder.hpp"
#include "tests/shell/fakes.hpp"
#include "tests/tools/scoped_variable.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace vantle::shell::testing {

// Opens a real desktop state before the test body runs. The order of the members matters: the
// folder and the environment variables come before `state_`, so they are ready when it is opened
// and are put back only after it is released.
class ShellFixture : public ::testing::Test {
 protected:
  void SetUp() override { open(); }

  // May be called again within a test to replace the state, for example after the index file was
  // damaged. An index that cannot be opened is no failure here; its error is left in `recovery_`.
  void open() {
    Result<Startup> startup = open_desktop(data_directory());
    ASSERT_TRUE(startup.ok()) << startup.error().full_text();
    state_ = startup->state;
    recovery_ = startup->recovery;
  }

  std::string data_directory() const { return folder_.file("data"); }
  std::string history_path() const { return alert_history_file(data_directory()); }

  // Runs a command directly, without a transport, on the demo or the live index as `demo` says.
  Answer run(const std::string& command, const Json& args, bool demo = false) {
    return run_request(state_->index(demo), *state_->pricing_updater,
                       Request{command, args, demo});
  }

  // Stores an alert record as the engine's budgets do.
  void put_alert(const std::string& key, const Json& alert) {
    Result<Json> stored = state_->live_index->with_engine([&](Engine& engine) -> Result<Json> {
      if (Status put = engine.put(Table::alerts, key, alert); !put) return std::move(put).error();
      return Json();
    });
    ASSERT_TRUE(stored.ok()) << stored.error().full_text();
  }

  void save_settings(const Json& settings) {
    Answer saved = run("settings_save", Json{{"settings", settings}});
    ASSERT_TRUE(saved.ok()) << saved.error->to_ordered_text();
  }

  // A holder of the live index fails while holding its lock.
  void poison_live_index() {
    // The exception passes through to the caller but leaves the index marked as poisoned, which
    // the last check makes sure of.
    EXPECT_THROW(state_->live_index->with_index([](LocalIndex&) -> int {
      throw std::runtime_error("crashed");
    }),
                 std::runtime_error);
    ASSERT_TRUE(state_->live_index->poisoned());
  }

  // A wait of zero milliseconds only looks for a wake-up and does not block.
  bool wake_pending() { return state_->wake->wait_for(std::chrono::milliseconds(0)); }

  testing_support::TempFolder folder_;
  // Points the home at the temporary folder, and the two variables after it are unset, so the
  // developer's own settings do not decide which paths are used.
  testing_support::ScopedVariable home_{"HOME", folder_.path().string()};
  testing_support::ScopedVariable claude_{"CLAUDE_CONFIG_DIR", std::nullopt};
  testing_support::ScopedVariable codex_{"CODEX_HOME", std::nullopt};
  std::shared_ptr<DesktopState> state_;
  std::optional<UserError> recovery_;
  FakeWindows windows_;
  FakeTray tray_;
  FakeNotifier notifier_;
  FakeClock clock_;
  FakeWatcherFactory watchers_;
};

}  // namespace vantle::shell::testing
