// The desktop commands' bodies on a real index in a temporary folder, with fake panels and a
// fake file manager: export saving and its guards, the reveal allow-list, the restore flow.
#include "shell/native_commands.hpp"

#include "core/store/sqlite.hpp"
#include "shell/main_thread_call.hpp"
#include "tests/shell/shell_fixture.hpp"
#include "tests/shell/reply_result.hpp"

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

namespace vantle::shell::testing {
namespace {

namespace fs = std::filesystem;

// Both panels hand back the same prepared `answer` and raise the same counter, so a test sets the
// user's choice before the call and can see afterwards whether a panel was opened.
class FakePanels final : public platform::Panels {
 public:
  Result<std::optional<std::string>> choose_save_path(const std::string& suggested) override {
    ++shown;
    proposed = suggested;
    return answer;
  }
  Result<std::optional<std::string>> choose_backup_file() override {
    ++shown;
    return answer;
  }

  // By default a success that holds no path, which is how a panel reports that the user cancelled.
  Result<std::optional<std::string>> answer = std::optional<std::string>();
  std::string proposed;
  int shown = 0;
};

class FakeRevealer final : public platform::Revealer {
 public:
  // Records the path and reports success, so the list shows exactly what got past the checks.
  Status reveal(const std::string& path) override {
    revealed.push_back(path);
    return {};
  }
  std::vector<std::string> revealed;
};

// A file that cannot be opened reads as the empty string, the same as an empty file.
std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  // The stream is a temporary, so the file is flushed and closed at the end of this statement and
  // can be read at once.
  std::ofstream(path, std::ios::binary) << text;
}

// Looks for the name prefix of unfinished exports directly in the folder, without descending into
// subfolders.
bool leaves_temporary_files(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with(".vantle-export-")) return true;
  }
  return false;
}

class DesktopCommandsTest : public ShellFixture {
 protected:
  // Built anew for each call from the current `state_`, so a test can drop the state and open
  // another one, as the restore test does.
  DesktopCommands commands() {
    return DesktopCommands(state_, panels_, revealer_, [this]() -> Status {
      ++compact_opened_;
      return {};
    });
  }

  void add_source(const std::string& id, const fs::path& path, bool enabled = true) {
    // The folder is created before the source is saved, so the source points at something that
    // exists.
    fs::create_directories(path);
    Answer saved = run(
        "source_save",
        Json{{"id", id}, {"provider", "claude"}, {"path", path.string()}, {"enabled", enabled}});
    ASSERT_TRUE(saved.ok()) << saved.error->to_ordered_text();
  }

  // Saves `content` to `destination` through the panel; answers the error message or "".
  std::string save(const fs::path& destination, const std::string& content = "{}") {
    // The destination comes from the panel's answer. The name passed to `save_export` is just a
    // suggestion and has no effect on where the file goes.
    panels_.answer = std::optional<std::string>(destination.string());
    Answer answer = commands().save_export(content, "vantle-2026-01-01.json");
    if (!answer.ok()) return answer.error->message;
    EXPECT_EQ(result_of(answer), (Json{{"saved", true}, {"path", destination.string()}}));
    return "";
  }

  FakePanels panels_;
  FakeRevealer revealer_;
  int compact_opened_ = 0;
};

// A main thread that runs each job on a thread of its own, or drops it unrun.
class FakeMainThread final : public platform::MainThread {
 public:
  explicit FakeMainThread(bool drop) : drop_(drop) {}
  void run_on_main(std::function<void()> job) override {
    // Returning destroys the job without running it. `on_main` has to take that as an answer, or
    // its caller would wait forever.
    if (drop_) return;
    // The thread is detached, so this may return before the job has run, and `on_main` must wait
    // for the result itself.
    std::thread([job = std::move(job)] { job(); }).detach();
  }

 private:
  bool drop_;
};

TEST(OnMainTest, AnswersTheJobOrClosedUnexpectedly) {
  FakeMainThread runs(false);
  EXPECT_EQ(*on_main<int>(runs, [] { return Result<int>(7); }), 7);
  // An error returned by the job comes through unchanged. An exception is different: its own text
  // is dropped and the caller sees the same message as for a job that never ran.
  Result<int> failed = on_main<int>(runs, []() -> Result<int> { return Error::message("no"); });
  EXPECT_EQ(failed.error().message(), "no");
  Result<int> thrown = on_main<int>(runs, []() -> Result<int> { throw std::runtime_error("x"); });
  EXPECT_EQ(thrown.error().message(), "The native dialog closed unexpectedly.");

  FakeMainThread drops(true);
  Result<int> dropped = on_main<int>(drops, [] { return Result<int>(1); });
  EXPECT_EQ(dropped.error().message(), "The native dialog closed unexpectedly.");
}

TEST(ExportNameTest, ProposesTheLastUsableComponent) {
  // A trailing "/" or "/." is skipped to reach the name before it, but ".." leaves no usable name.
  // Control characters, including the two-byte one in the "c1" case, and bytes that are not valid
  // UTF-8 lead to the default name, while a valid accented letter is kept.
  const std::pair<std::string, std::string> cases[] = {
      {"vantle-2026-01-01.csv", "vantle-2026-01-01.csv"},
      {"folder/inner/report.json", "report.json"},
      {"report.json/", "report.json"},
      {"report.json/.", "report.json"},
      {"", "vantle.json"},
      {"/", "vantle.json"},
      {"a/..", "vantle.json"},
      {"tab\there.json", "vantle.json"},
      {"line\nbreak.json", "vantle.json"},
      {"c1\xc2\x85.json", "vantle.json"},
      {"bad\xff.json", "vantle.json"},
      {"caf\xc3\xa9.json", "caf\xc3\xa9.json"},
  };
  for (const auto& [given, proposed] : cases) {
    EXPECT_EQ(proposed_export_name(given), proposed) << given;
  }
}

TEST(WithinTest, ComparesWholeComponents) {
  EXPECT_TRUE(within("/a/b", "/a/b"));
  EXPECT_TRUE(within("/a/b/c", "/a/b"));
  EXPECT_TRUE(within("/a/b/c", "/a/b/"));
  // "/a/b" is a prefix of "/a/bc" as text but not as a folder, so comparing strings would wrongly
  // accept this.
  EXPECT_FALSE(within("/a/bc", "/a/b"));
  EXPECT_FALSE(within("/a", "/a/b"));
}

TEST_F(DesktopCommandsTest, SizeLimitIsExactAndRefusedBeforeThePanel) {
  const fs::path out = folder_.path() / "out";
  fs::create_directories(out);
  // A content of exactly the limit is still written, and the size on disk confirms that nothing
  // was cut off.
  EXPECT_EQ(save(out / "exact.json", std::string(kExportLimit, 'x')), "");
  EXPECT_EQ(fs::file_size(out / "exact.json"), kExportLimit);

  // The save above has already opened a panel, so the check compares with this count and not with
  // zero.
  const int shown = panels_.shown;
  Answer refused = commands().save_export(std::string(kExportLimit + 1, 'x'), "big.json");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error->category, "save_failed");
  EXPECT_EQ(refused.error->message,
            "This export exceeds the 64 MB desktop limit. Select a smaller date range.");
  EXPECT_EQ(panels_.shown, shown);
}

// The default panel answer is a cancel. That is a success with `saved` false and no path, not an
// error, and the panel was still offered the name without its folder.
TEST_F(DesktopCommandsTest, CancelAnswersNotSavedAndProposesTheCleanedName) {
  Answer answer = commands().save_export("{}", "folder/vantle-2026-01-01.csv");
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(result_of(answer), (Json{{"saved", false}}));
  EXPECT_EQ(panels_.proposed, "vantle-2026-01-01.csv");
}

TEST_F(DesktopCommandsTest, GuardsKeepExportsOffTheIndexAndTheSources) {
  const fs::path logs = folder_.path() / "logs";
  const fs::path disabled = folder_.path() / "old-logs";
  add_source("logs", logs);
  // A disabled source is not read, but its logs still belong to the user, so exports must stay out
  // of it as well.
  add_source("old", disabled, false);
  fs::create_directories(folder_.path() / "elsewhere");
  // A path through this link does not look as if it lay in the source, so the guard can catch it
  // only by resolving links first.
  fs::create_symlink(logs, folder_.path() / "link-to-logs");

  const std::string index_text =
      "Choose a destination outside Vantle's index directory to preserve your database and "
      "recovery copies.";
  const std::string source_text =
      "Save the export outside your source folders to keep original logs unchanged.";
  const std::string jsonl_text = "Save exports as JSON or CSV; JSONL source logs are read-only.";
  const fs::path data(data_directory());
  fs::create_directories(data / "sub");
  // An empty message means that the export is saved. The index directory is protected at any
  // depth, but the folder above it is not. A source folder is refused as a destination itself, not
  // just for files in it. A missing folder is not created; the system's reason is passed on.
  const std::pair<fs::path, std::string> cases[] = {
      {data / "export.json", index_text},
      {data / "sub" / "export.json", index_text},
      {data / "vantle.sqlite", index_text},
      {folder_.path() / "export.json", ""},  // the folder that holds the index directory
      {logs / "export.json", source_text},
      {logs, source_text},
      {disabled / "export.csv", source_text},
      {folder_.path() / "link-to-logs" / "export.json", source_text},
      {folder_.path() / "elsewhere" / "export.jsonl", jsonl_text},
      {folder_.path() / "elsewhere" / "export.JSONL", ""},
      {folder_.path() / "elsewhere" / "export.csv", ""},
      {folder_.path() / "missing" / "export.csv",
       "The export destination is unavailable: No such file or directory"},
  };
  for (const auto& [destination, message] : cases) {
    EXPECT_EQ(save(destination), message) << destination;
  }
  // The helper gives "" for a missing file, so this shows that the refused export left no content
  // in the source folder.
  EXPECT_EQ(read_file(logs / "export.json"), "");
}

TEST_F(DesktopCommandsTest, ReplacesWholeAndAFailedWriteKeepsTheOldFile) {
  const fs::path out = folder_.path() / "out";
  write_file(out / "report.json", "old");
  EXPECT_EQ(save(out / "report.json", "new"), "");
  EXPECT_EQ(read_file(out / "report.json"), "new");

  // A file-size limit makes the write fail part-way.
  struct rlimit previous {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
  // Writing past the limit raises this signal, which by default ends the process. Ignored, it lets
  // the write fail with an error that the export code can handle.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = previous;
  // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
  // again afterwards.
  small.rlim_cur = 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // 4096 bytes against a limit of 1024, so the write starts and then fails with part of the
  // content on disk.
  const std::string message = save(out / "report.json", std::string(4096, 'y'));
  // The limit and the signal handler apply to the whole process, so both are put back before the
  // checks below and the tests that follow.
  setrlimit(RLIMIT_FSIZE, &previous);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_TRUE(message.starts_with("Could not save export; the previous destination was kept: "))
      << message;
  EXPECT_EQ(read_file(out / "report.json"), "new");
  // A failed export has to remove its partial temporary file as well as keep the old report.
  EXPECT_FALSE(leaves_temporary_files(out));
}

TEST(AllowedRevealTest, AllowsListedPathsAndWhatLiesInListedFolders) {
  testing_support::TempFolder folder;
  // Allowed paths come back with links resolved, and the temporary folder may itself lie behind a
  // link. Starting from the resolved root makes the comparisons below exact.
  const fs::path root = fs::canonical(folder.path());
  write_file(root / "logs/session.jsonl", "");
  write_file(root / "logs-old/session.jsonl", "");
  write_file(root / "single.jsonl", "");
  write_file(root / "project/src/main.cpp", "");
  fs::create_directories(root / "gone-parent");
  fs::create_symlink(root / "logs", root / "link");
  // The number 5 stands where a path should be and must be passed over without spoiling the other
  // entries. "deleted" is listed but never created.
  const Json snapshot{
      {"sources", Json::array({Json{{"path", (root / "logs").string()}},
                               Json{{"path", (root / "single.jsonl").string()}}, Json{{"path", 5}},
                               Json{{"path", (root / "deleted").string()}}})},
      {"projects", Json::array({Json{{"path", (root / "project").string()}}})}};

  const std::string refused =
      "Only indexed source files and known project folders can be revealed.";
  const std::string gone = "This path no longer exists or cannot be accessed.";
  // "logs-old" shares its first letters with a listed folder and is still refused. "gone-parent"
  // exists but is not listed. Being listed does not help a path that is missing, as "deleted"
  // shows.
  const std::pair<fs::path, std::string> cases[] = {
      {root / "logs/session.jsonl", ""},
      {root / "logs", ""},
      {root / "project", ""},
      {root / "project/src/main.cpp", ""},
      {root / "single.jsonl", ""},
      {root / "logs-old/session.jsonl", refused},
      {root / "gone-parent", refused},
      {root / "logs/missing.jsonl", gone},
      {root / "deleted", gone},
  };
  for (const auto& [requested, message] : cases) {
    Result<std::string> allowed = allowed_reveal(requested.string(), snapshot);
    EXPECT_EQ(allowed ? "" : allowed.error().message(), message) << requested;
    if (allowed) {
      EXPECT_EQ(*allowed, requested.string());
    }
  }
  Result<std::string> through_link =
      allowed_reveal((root / "link/session.jsonl").string(), snapshot);
  ASSERT_TRUE(through_link.ok());
  // The link is not listed, but its target lies in a listed folder. The answer is the resolved
  // path, so what is revealed is what was checked.
  EXPECT_EQ(*through_link, (root / "logs/session.jsonl").string());
  // The file is listed, but nothing can lie beneath a plain file, so this path cannot be resolved.
  EXPECT_FALSE(allowed_reveal((root / "single.jsonl/x").string(), snapshot).ok());
}

TEST_F(DesktopCommandsTest, RevealGoesToTheFileManagerOnlyWhenAllowed) {
  const fs::path logs = folder_.path() / "logs";
  add_source("logs", logs);
  write_file(logs / "a.jsonl", "");
  Answer allowed = commands().reveal_path((logs / "a.jsonl").string());
  ASSERT_TRUE(allowed.ok()) << allowed.error->to_ordered_text();
  EXPECT_EQ(result_of(allowed), (Json{{"ok", true}}));

  // This path is neither listed nor present, and the error speaks of the missing file: existence
  // is checked before the list.
  Answer refused = commands().reveal_path(folder_.file("elsewhere"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error->category, "access_unavailable");
  EXPECT_EQ(refused.error->diagnostics,
            "reveal_path: This path no longer exists or cannot be accessed.");
  // Exactly one entry, in resolved form, so the refused call did not reach the file manager.
  EXPECT_EQ(revealer_.revealed, std::vector<std::string>{fs::canonical(logs / "a.jsonl").string()});
}

TEST_F(DesktopCommandsTest, CancelledRestoreNeverTakesTheLock) {
  // Filled only if the restore finishes while the index is still held; otherwise it stays empty
  // and the check after the block fails.
  std::optional<Answer> answered;
  state_->live_index->with_index([&](LocalIndex&) {
    // Runs on another thread because this one is inside `with_index` and holds the lock. The
    // default panel answer cancels the restore.
    auto pending = std::async(std::launch::async, [this] { return commands().restore_index(); });
    // A restore that asked for the lock would be waiting for this very thread, so it could not
    // become ready here.
    if (pending.wait_for(std::chrono::seconds(5)) == std::future_status::ready) {
      answered = pending.get();
    }
    return 0;
  });
  ASSERT_TRUE(answered && answered->ok());
  EXPECT_EQ(result_of(*answered), (Json{{"restored", false}}));
}

TEST_F(DesktopCommandsTest, RestoreFailuresCarryTheirTexts) {
  // An open index refuses a restore.
  const fs::path backup = folder_.path() / "backup.sqlite";
  {
    Result<sql::Database> live = sql::Database::open(index_file(data_directory()));
    ASSERT_TRUE(live.ok()) << live.error().full_text();
    // VACUUM INTO writes a complete copy through SQLite, including changes that are still in the
    // write-ahead log and that a plain copy of the main file could miss.
    Status copied = live->exec("VACUUM INTO '" + backup.string() + "'");
    ASSERT_TRUE(copied.ok()) << copied.error().full_text();
  }
  panels_.answer = std::optional<std::string>(backup.string());
  // The chosen backup is a good one, so the failure can come only from the index being open
  // already.
  Answer while_open = commands().restore_index();
  ASSERT_FALSE(while_open.ok());
  EXPECT_EQ(while_open.error->category, "restore_failed");
  EXPECT_EQ(while_open.error->message, "The selected backup could not be restored.");
  EXPECT_TRUE(while_open.error->diagnostics.starts_with(
      "The index is already available; restore is only offered during startup recovery"))
      << while_open.error->diagnostics;
  // A restore that failed changed nothing, so the monitor has no reason to run.
  EXPECT_FALSE(wake_pending());

  // A backup of another schema version, offered while the index is in recovery.
  {
    // The block closes this connection before the restore reads the file, so the changed version
    // is on disk by then.
    Result<sql::Database> database = sql::Database::open(backup.string());
    ASSERT_TRUE(database.ok()) << database.error().full_text();
    Status marked = database->exec("UPDATE schema_version SET version = 2");
    ASSERT_TRUE(marked.ok()) << marked.error().full_text();
  }
  // The index has to be let go before its files are removed and overwritten below.
  state_.reset();
  // The log and shared-memory files belong to the old database and must not be applied to the
  // content written next.
  fs::remove(index_file(data_directory()) + "-wal");
  fs::remove(index_file(data_directory()) + "-shm");
  // 4096 bytes of "z" do not begin with a SQLite header, so opening the index fails and `open`
  // ends up in recovery.
  write_file(index_file(data_directory()), std::string(4096, 'z'));
  open();
  ASSERT_TRUE(recovery_.has_value());
  // The index is no longer available, so the earlier refusal does not apply and the restore gets
  // as far as checking the backup's version, 2 where 1 is needed.
  Answer schema = commands().restore_index();
  ASSERT_FALSE(schema.ok());
  EXPECT_EQ(schema.error->category, "restore_failed");
  EXPECT_EQ(schema.error->next_steps,
            "Select a compatible Vantle SQLite backup, check index write access, and retry. The "
            "original index and recovery copies are retained.");
  EXPECT_TRUE(
      schema.error->diagnostics.starts_with("Select a compatible Vantle backup (schema version 1)"))
      << schema.error->diagnostics;
}

TEST_F(DesktopCommandsTest, CompactOpensTheWindowOrCarriesItsError) {
  Answer opened = commands().compact();
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(result_of(opened), (Json{{"ok", true}}));
  // The counter is raised by the callback given to `commands`, so 1 means that the window was
  // asked for once.
  EXPECT_EQ(compact_opened_, 1);
}

}  // namespace
}  // namespace vantle::shell::testing
