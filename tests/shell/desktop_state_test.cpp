/*
 * Checks what start-up makes of a data directory: the cached flags, the directory's permissions
 * and the recovery error. The fixture's open() fills state_ and recovery_, and the tests change
 * the stored data and open again to see how it is read.
 */
#include "shell/desktop_state.hpp"

#include "tests/shell/shell_fixture.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace vantle::shell {
namespace {

namespace fs = std::filesystem;

class DesktopStateTest : public testing::ShellFixture {
 protected:
  // The old state is dropped first, so the flags can come only from what is stored.
  void reopen() {
    state_.reset();
    open();
  }
};

TEST_F(DesktopStateTest, TheFlagsStartFromTheFirstSnapshot) {
  // The stored defaults, in a private data directory made at start-up.
  EXPECT_FALSE(recovery_.has_value());
  EXPECT_TRUE(state_->close_to_tray.load());
  EXPECT_FALSE(state_->notifications.load());
  struct stat info {};
  ASSERT_EQ(::stat(data_directory().c_str(), &info), 0);
  // The mask removes the file type bits; 0700 gives access to the owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // Only the JSON boolean true sets a flag.
  Result<Json> stored = state_->live_index->with_engine([](Engine& engine) -> Result<Json> {
    // Writes straight to the config table, because parsing a settings argument would refuse the
    // text "true".
    Status put = engine.put(Table::config, "settings",
                            Json{{"close_to_tray", "true"}, {"notifications", true}});
    if (!put) return std::move(put).error();
    return Json();
  });
  ASSERT_TRUE(stored.ok()) << stored.error().full_text();
  reopen();
  EXPECT_FALSE(state_->close_to_tray.load());
  EXPECT_TRUE(state_->notifications.load());
  EXPECT_FALSE(state_->paused.load());
  EXPECT_FALSE(state_->shutdown->load());
}

TEST_F(DesktopStateTest, AnIndexThatCannotOpenStartsInRecovery) {
  // Let go of the state before deleting the directory it works in.
  state_.reset();
  fs::remove_all(data_directory());
  fs::create_directories(data_directory());
  testing_support::write_bytes(folder_.file("data/vantle.sqlite"), std::string(4096, 'x'));
  open();
  ASSERT_TRUE(recovery_.has_value());
  // Recovery does not use the stored default, which is true for close_to_tray.
  EXPECT_FALSE(state_->close_to_tray.load());
  EXPECT_FALSE(state_->notifications.load());
  // The parts are joined by blank lines, so empty diagnostics leave two line breaks at the end.
  EXPECT_EQ(recovery_message(UserError::make("index_corrupt", "Unreadable.", "Restore it.", "")),
            "Unreadable.\n\nRestore it.\n\n");
  // The file stays as it was, and the demo index answers.
  EXPECT_EQ(testing_support::read_bytes(folder_.file("data/vantle.sqlite")),
            std::string(4096, 'x'));
  EXPECT_TRUE(run("snapshot", Json::object(), true).ok());
}

}  // namespace
}  // namespace vantle::shell
