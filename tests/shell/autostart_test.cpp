/*
 * These tests cover starting the program at login through a desktop entry in the user's autostart
 * folder. The folder is derived from two environment values, the command is escaped for the
 * entry's Exec line, and the login item then creates, detects and removes that file. The tests
 * that write files do so inside a temporary folder, so the real login setup stays untouched.
 */
#include "shell/platform/linux_platform.hpp"

#include "tests/core/temp_folder.hpp"
#include "tests/tools/scoped_variable.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantle::shell::platform {
namespace {

using testing_support::ScopedVariable;
using testing_support::TempFolder;
namespace fs = std::filesystem;

TEST(Autostart, ExecArgumentsAreQuotedAndEscaped) {
  // Two layers of escaping apply inside quotes: a dollar sign first becomes \$ for the Exec
  // quoting, then that backslash is doubled for the file's string format, giving \\$. A percent
  // sign is doubled because a single one starts a field code, and that alone needs no quotes. An
  // empty argument still needs its quotes, or it would vanish.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/usr/bin/vantle", "/usr/bin/vantle"},
      {"/opt/My Apps/vantle", R"("/opt/My Apps/vantle")"},
      {"/opt/a$b/vantle", R"("/opt/a\\$b/vantle")"},
      {"/opt/a\"b`c/vantle", R"("/opt/a\\"b\\`c/vantle")"},
      // A literal backslash takes four in the file.
      {"/opt/a\\b/vantle", R"("/opt/a\\\\b/vantle")"},
      {"/opt/100%/vantle", "/opt/100%%/vantle"},
      {"/opt/new\nline/vantle", R"("/opt/new\nline/vantle")"},
      {"/opt/it's/vantle", R"("/opt/it's/vantle")"},
      {"", R"("")"},
  };
  for (const auto& [argument, written] : cases) {
    EXPECT_EQ(exec_argument(argument), written) << argument;
  }
}

TEST(Autostart, TheFolderFollowsTheEnvironment) {
  using Text = std::optional<std::string>;
  EXPECT_EQ(*autostart_folder(Text("/cfg"), Text("/home/ana")), "/cfg/autostart");
  // A relative configuration path is ignored and the home folder is used instead, just as when the
  // value is unset.
  EXPECT_EQ(*autostart_folder(Text("cfg"), Text("/home/ana")), "/home/ana/.config/autostart");
  EXPECT_EQ(*autostart_folder(std::nullopt, Text("/home/ana")), "/home/ana/.config/autostart");
  EXPECT_FALSE(autostart_folder(std::nullopt, Text("")).ok());
}

TEST(Autostart, EnableWritesTheEntryAndDisableRemovesIt) {
  TempFolder folder;
  // Must be set before for_current_user, which takes the entry's location from the environment.
  const ScopedVariable config("XDG_CONFIG_HOME", folder.file("config"));
  Result<AutostartLoginItem> item = AutostartLoginItem::for_current_user();
  ASSERT_TRUE(item.ok()) << item.error().full_text();
  const std::string entry = folder.file("config/autostart/com.vantle.app.desktop");
  EXPECT_EQ(item->entry_path(), entry);

  // The result is checked before it is dereferenced: a missing entry is a successful answer of
  // false, not an error.
  ASSERT_TRUE(item->is_enabled().ok());
  EXPECT_FALSE(*item->is_enabled());
  ASSERT_TRUE(item->disable().ok());  // nothing to remove

  for (int round = 0; round < 2; ++round) {  // enabling again replaces the entry
    ASSERT_TRUE(item->enable().ok());
    EXPECT_TRUE(*item->is_enabled());
  }
  const std::string text = testing_support::read_bytes(entry);
  // The link /proc/self/exe names the running program, here the test binary, so the entry must
  // start that same file.
  EXPECT_EQ(text, autostart_entry(fs::read_symlink("/proc/self/exe").string()));
  EXPECT_NE(text.find("[Desktop Entry]\nType=Application\n"), std::string::npos);
  EXPECT_NE(text.find("\nExec="), std::string::npos);
  // Nothing but the entry was written.
  std::vector<std::string> files;
  for (const auto& file : fs::recursive_directory_iterator(folder.path())) {
    files.push_back(fs::relative(file.path(), folder.path()).string());
  }
  // Directory iteration has no fixed order, so the names are sorted before comparing.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"config", "config/autostart",
                                             "config/autostart/com.vantle.app.desktop"}));

  ASSERT_TRUE(item->disable().ok());
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_FALSE(*item->is_enabled());
}

TEST(Autostart, AnUnwritableFolderIsAnError) {
  TempFolder folder;
  testing_support::write_bytes(folder.file("config"), "a file, not a folder");
  // With a plain file named config in the way, the autostart folder cannot be created. Enabling
  // must report that, while the state query still answers false.
  AutostartLoginItem item(folder.file("config/autostart/com.vantle.app.desktop"), "/bin/vantle");
  EXPECT_FALSE(item.enable().ok());
  EXPECT_FALSE(*item.is_enabled());
}

}  // namespace
}  // namespace vantle::shell::platform
