/*
 * Runs the background monitor one cycle at a time against a real index in a temporary folder, with
 * fakes standing for the tray, the windows, the notifier and the clock. A test arranges settings,
 * alerts or log files, calls `cycle()` or `run()`, and then reads what the fakes recorded; taking
 * the events or bodies empties the record, so a check sees what happened since the previous one.
 * The monitor is built on first use, which lets a test prepare the state before it. The tests with
 * log sources also follow which roots are watched and when a cycle may skip walking them. Text
 * builders and root helpers are called directly, without a monitor.
 */
#include "shell/monitor.hpp"
#include "core/ingest/sources.hpp"
#include "core/ingest/engine_sources.hpp"

#include "shell/platform/inotify_watcher.hpp"
#include "shell/status_events.hpp"
#include "shell/tray_texts.hpp"

#include "tests/shell/shell_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vantle::shell {
namespace {

namespace fs = std::filesystem;
using testing::EmittedEvent;
using testing::FakeWatcher;

// Both texts come from the same figures, and the unpriced tokens choose the wording of the cost.
// With none the amount is an API estimate; 500 of 900 at a cost of 0.5 gives "$0.50 known + 500
// unpriced tokens"; 500 of 500 at cost 0 shows no dollar amount.
TEST(TrayTexts, FromTheSnapshot) {
  struct Case {
    const char* snapshot;
    const char* summary;
    const char* tooltip;
  };
  // Reading is strict about types but does not fail: the string "1.00" is no cost and reads 0,
  // while 4.0 is accepted as the count 4. An array in place of the object gives the same texts as
  // a snapshot without any fields.
  const std::vector<Case> cases = {
      {R"({"active_sessions": 2, "today": {"total": 1500, "unpriced_tokens": 0, "cost": 1.234}})",
       "2 active · 1500 tokens today · $1.23 API estimate",
       "Vantle · 2 active · Today: $1.23 API estimate"},
      {R"({"active_sessions": 0, "today": {"total": 500, "unpriced_tokens": 500, "cost": 0}})",
       "0 active · 500 tokens today · 500 unpriced tokens",
       "Vantle · 0 active · Today: 500 unpriced tokens"},
      {R"({"active_sessions": 1, "today": {"total": 900, "unpriced_tokens": 500, "cost": 0.5}})",
       "1 active · 900 tokens today · $0.50 known + 500 unpriced tokens",
       "Vantle · 1 active · Today: $0.50 known + 500 unpriced tokens"},
      // Without `today` everything reads 0.
      {R"({"active_sessions": 3})", "3 active · 0 tokens today · $0.00 API estimate",
       "Vantle · 3 active · Today: $0.00 API estimate"},
      // Negative, fractional or non-numeric counts read 0; a whole cost is a cost.
      {R"({"active_sessions": -1, "today": {"total": 2.5, "unpriced_tokens": "7", "cost": 3}})",
       "0 active · 0 tokens today · $3.00 API estimate",
       "Vantle · 0 active · Today: $3.00 API estimate"},
      {R"({"active_sessions": 4.0, "today": {"total": 10, "cost": "1.00"}})",
       "4 active · 10 tokens today · $0.00 API estimate",
       "Vantle · 4 active · Today: $0.00 API estimate"},
      // Two decimals, ties to even on the exact value: 0.125 is exact, 0.135 lies above.
      {R"({"today": {"cost": 0.125}})", "0 active · 0 tokens today · $0.12 API estimate",
       "Vantle · 0 active · Today: $0.12 API estimate"},
      {R"({"today": {"cost": 0.135}})", "0 active · 0 tokens today · $0.14 API estimate",
       "Vantle · 0 active · Today: $0.14 API estimate"},
      {"[]", "0 active · 0 tokens today · $0.00 API estimate",
       "Vantle · 0 active · Today: $0.00 API estimate"},
  };
  for (const Case& test : cases) {
    const TodayFigures today = TodayFigures::from_snapshot(Json::parse(test.snapshot));
    EXPECT_EQ(summary_text(today), test.summary) << test.snapshot;
    EXPECT_EQ(tooltip_text(today), test.tooltip) << test.snapshot;
  }
  // The item names what choosing it will do, not the current state, so a paused monitor (true)
  // offers to resume.
  EXPECT_EQ(pause_item_text(true), "Resume monitoring");
  EXPECT_EQ(pause_item_text(false), "Pause monitoring");
}

// The fraction of a second appears only when there is one: 10:00:00 is written without it, and 500
// ms later becomes 10:00:00.500. The expected strings also pin the order of the keys, since whole
// texts are compared.
TEST(StatusEvents, Payloads) {
  using std::chrono::milliseconds;
  const auto at = std::chrono::sys_days(std::chrono::year(2026) / 3 / 1) + std::chrono::hours(10);
  EXPECT_EQ(index_updated_payload(at, false), R"({"at":"2026-03-01T10:00:00+00:00","paused":false})");
  EXPECT_EQ(index_updated_payload(at + milliseconds(500), true),
            R"({"at":"2026-03-01T10:00:00.500+00:00","paused":true})");
  // The argument ends up in `diagnostics` alone; category, message and next steps are the
  // function's own wording.
  EXPECT_EQ(index_error_payload("disk gone"),
            R"({"category":"index_unavailable","message":"Background indexing could not )"
            R"(continue.","next_steps":"Retry the scan in Sources, check source diagnostics )"
            R"(and disk access, or restart Vantle to open index recovery.","diagnostics":)"
            R"("disk gone"})");
}

class MonitorTest : public testing::ShellFixture {
 protected:
  // Builds the monitor on the first call and returns the same one afterwards, so `history_file_`
  // and a replaced `state_` must be set before it. Resetting `monitor_` acts as a restart: the
  // next call builds a new monitor over the same state and history file, with no memory of earlier
  // passes.
  Monitor& monitor() {
    if (!monitor_) {
      monitor_.emplace(state_, MonitorPlatform{windows_, tray_, notifier_, clock_, &watchers_},
                       history_file_.empty() ? history_path() : history_file_);
    }
    return *monitor_;
  }

  // The names of the events since the last call.
  std::vector<std::string> event_names() {
    std::vector<std::string> names;
    for (const EmittedEvent& event : windows_.take()) names.push_back(event.name);
    return names;
  }

  // Returns the bodies in the order they were shown and clears the record, so that the next call
  // sees new notifications only. The title is checked here for each notification, which is why the
  // tests compare bodies alone.
  std::vector<std::string> bodies_shown() {
    std::vector<std::string> bodies;
    for (const auto& [title, body] : notifier_.shown) {
      EXPECT_EQ(title, "Vantle · Budget alert");
      bodies.push_back(body);
    }
    notifier_.shown.clear();
    return bodies;
  }

  // The message carries the id, so the body "Budget b" tells which alert was announced. All these
  // alerts share one budget, so being new depends on the alert's id and not on its budget.
  static Json alert(const std::string& id, const std::string& at) {
    return Json{{"id", id}, {"budget_id", "b"}, {"message", "Budget " + id}, {"at", at}};
  }

  // A member of the derived class is destroyed before those of its base, so the monitor goes
  // before the fakes it was given.
  std::optional<Monitor> monitor_;
  // Empty means the usual history file in the data directory; it is read when the monitor is
  // built.
  std::string history_file_;
};

TEST_F(MonitorTest, ASuccessfulPassUpdatesTheTrayAndTheWindows) {
  // The time in the event comes from this clock, so fixing it at midnight makes the whole payload
  // comparable.
  clock_.time = std::chrono::sys_days(std::chrono::year(2026) / 3 / 1);
  EXPECT_EQ(monitor().cycle(), Monitor::Next::wait);
  EXPECT_EQ(tray_.pause, "Pause monitoring");
  EXPECT_EQ(tray_.summary, "0 active · 0 tokens today · $0.00 API estimate");
  EXPECT_EQ(tray_.tooltip, "Vantle · 0 active · Today: $0.00 API estimate");
  const std::vector<EmittedEvent> events = windows_.take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "index-updated");
  EXPECT_EQ(events[0].payload, R"({"at":"2026-03-01T00:00:00+00:00","paused":false})");

  // Failing side effects change nothing in the pass.
  tray_.failing = true;
  // The fake still records an event while failing, so the list below shows that the monitor tried
  // to send it.
  windows_.failing = true;
  save_settings(Json{{"notifications", true}});
  EXPECT_EQ(monitor().cycle(), Monitor::Next::wait);
  // The flag was saved just before this pass, so finding it set shows that the pass still took
  // over the settings although the tray and the windows failed.
  EXPECT_TRUE(state_->notifications.load());
  EXPECT_EQ(event_names(), std::vector<std::string>{"index-updated"});
}

TEST_F(MonitorTest, CachesTheDesktopFlagsFromEachSnapshot) {
  // Set against the stored default on purpose: only a value written by the pass can turn it true
  // again.
  state_->close_to_tray = false;
  EXPECT_EQ(monitor().cycle(), Monitor::Next::wait);
  EXPECT_TRUE(state_->close_to_tray.load());  // the stored default
  save_settings(Json{{"close_to_tray", false}, {"notifications", true}});
  monitor().cycle();
  EXPECT_FALSE(state_->close_to_tray.load());
  EXPECT_TRUE(state_->notifications.load());
}

// The steps share one monitor and build on each other, so their order matters: what an earlier
// step recorded decides what a later one announces.
TEST_F(MonitorTest, AnnouncesEachNewAlertOnceAfterTheFirstPass) {
  save_settings(Json{{"notifications", true}});
  put_alert("a", alert("a", "2026-03-01T10:00:00.000Z"));
  // A record whose id is a number is neither announced nor added to the history, as the lists of
  // ids below show.
  put_alert("number", Json{{"id", 5}, {"message", "ignored"}, {"at", "2026-03-01T10:00:01.000Z"}});

  // One step makes its change, runs exactly one cycle and compares the bodies shown in it.
  struct Step {
    const char* name;
    std::function<void()> change;
    std::vector<std::string> shown;
  };
  const std::vector<Step> steps = {
      {"first pass: recorded silently", [] {}, {}},
      {"a new alert", [&] { put_alert("b", alert("b", "2026-03-01T11:00:00.000Z")); },
       {"Budget b"}},
      {"nothing new", [] {}, {}},
      {"without a message",
       [&] { put_alert("c", Json{{"id", "c"}, {"at", "2026-03-01T12:00:00.000Z"}}); },
       {"A local usage budget crossed its threshold."}},
      {"notifications off",
       [&] {
         // Alert d is recorded as seen although nothing is shown. Without that, the next step,
         // which turns notifications on again, would announce an old alert.
         save_settings(Json{{"notifications", false}});
         put_alert("d", alert("d", "2026-03-01T13:00:00.000Z"));
       },
       {}},
      {"notifications on again", [&] { save_settings(Json{{"notifications", true}}); }, {}},
      {"a failing notifier",
       [&] {
         // The fake keeps the body it failed to show. Alert e still enters the history, so a
         // failed notification counts as announced and is not tried again.
         notifier_.failing = true;
         put_alert("e", alert("e", "2026-03-01T14:00:00.000Z"));
       },
       {"Budget e"}},
  };
  for (const Step& step : steps) {
    step.change();
    monitor().cycle();
    EXPECT_EQ(bodies_shown(), step.shown) << step.name;
  }
  // All five ids are here, including a from the silent pass, d from the time notifications were
  // off and e from the failed attempt. The file must hold the same list, because a restart reads
  // its memory from there.
  EXPECT_EQ(monitor().history(), (AlertIds{"a", "b", "c", "d", "e"}));
  EXPECT_EQ(testing_support::read_bytes(history_path()), R"(["a","b","c","d","e"])");

  // A restarted monitor announces none of them again; its first pass is silent anyway, and a
  // later new alert is announced.
  notifier_.failing = false;
  // Dropping the monitor leaves the file as the only record of a to e. The cycle after it uses up
  // the silent first pass, so f, stored later, counts as new.
  monitor_.reset();
  monitor().cycle();
  put_alert("f", alert("f", "2026-03-01T15:00:00.000Z"));
  monitor().cycle();
  EXPECT_EQ(bodies_shown(), std::vector<std::string>{"Budget f"});
}

TEST_F(MonitorTest, AnUnwritableHistoryStillAnnouncesEachAlertOnce) {
  // A regular file in the place of the parent folder makes creating the history fail whatever the
  // user's rights are, which a read-only folder would not do for root.
  testing_support::write_bytes(folder_.file("blocker"), "a file where a folder should be");
  history_file_ = folder_.file("blocker/notified-alerts.json");
  save_settings(Json{{"notifications", true}});
  put_alert("a", alert("a", "2026-03-01T10:00:00.000Z"));
  monitor().cycle();
  put_alert("b", alert("b", "2026-03-01T11:00:00.000Z"));
  monitor().cycle();
  // The extra cycle is the point of the test: with nothing on disk, only the ids held in memory
  // keep b from being announced a second time.
  monitor().cycle();
  EXPECT_EQ(bodies_shown(), std::vector<std::string>{"Budget b"});
  // A history that cannot be written does not turn the pass into an error: all three cycles report
  // a normal update.
  EXPECT_EQ(event_names(), (std::vector<std::string>(3, "index-updated")));
}

TEST_F(MonitorTest, APausedCycleOnlySetsThePauseItem) {
  state_->paused = true;
  put_alert("a", alert("a", "2026-03-01T10:00:00.000Z"));
  EXPECT_EQ(monitor().cycle(), Monitor::Next::wait);
  EXPECT_EQ(tray_.pause, "Resume monitoring");
  // The fake's summary is still empty, so the paused cycle did not get as far as filling in the
  // tray texts. The absent events and history file show the same for the rest of the pass.
  EXPECT_EQ(tray_.summary, "");
  EXPECT_TRUE(event_names().empty());
  EXPECT_FALSE(fs::exists(history_path()));

  // A paused cycle does not end the silent start.
  save_settings(Json{{"notifications", true}});
  state_->paused = false;
  // This is the first cycle that does a pass, so alert a is taken as already known even though
  // notifications are on.
  monitor().cycle();
  EXPECT_EQ(tray_.pause, "Pause monitoring");
  EXPECT_TRUE(notifier_.shown.empty());
}

TEST_F(MonitorTest, AFailedPassReportsIndexErrorAndKeepsTheSilentStart) {
  // An index that cannot be opened: every pass fails with its stored error.
  state_.reset();
  fs::remove_all(data_directory());
  fs::create_directories(data_directory());
  // 4096 bytes of x do not begin with the header of a SQLite file, so the file exists but cannot
  // be opened as a database. Opening the desktop state still succeeds and hands the error over in
  // `recovery_`.
  testing_support::write_bytes(folder_.file("data/vantle.sqlite"), std::string(4096, 'x'));
  open();
  ASSERT_TRUE(recovery_.has_value());
  // A marker that no pass would write: finding it unchanged after the failure shows that the last
  // good texts stay in the tray.
  tray_.summary = "before";
  EXPECT_EQ(monitor().cycle(), Monitor::Next::wait);
  std::vector<EmittedEvent> events = windows_.take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "index-error");
  EXPECT_EQ(events[0].payload, index_error_payload(recovery_->text()));
  EXPECT_EQ(tray_.summary, "before");

  // Once the index is back, its first successful pass records the alerts silently.
  fs::remove(folder_.file("data/vantle.sqlite"));
  // The broken file has to be gone before the retry, which then starts with a new index. The same
  // state and monitor carry on, so the failed pass counts as one the monitor has already been
  // through.
  ASSERT_TRUE(run("index_retry", Json::object()).ok());
  save_settings(Json{{"notifications", true}});
  put_alert("a", alert("a", "2026-03-01T10:00:00.000Z"));
  monitor().cycle();
  EXPECT_EQ(event_names(), std::vector<std::string>{"index-updated"});
  EXPECT_TRUE(notifier_.shown.empty());
  // Recorded but not shown, so the failed pass did not use up the silent start.
  EXPECT_EQ(monitor().history(), AlertIds{"a"});
}

TEST_F(MonitorTest, APoisonedLockIsReportedInTheMonitorsWords) {
  poison_live_index();
  monitor().cycle();
  const std::vector<EmittedEvent> events = windows_.take();
  ASSERT_EQ(events.size(), 1u);
  // The holder failed with the text "crashed", and none of it reaches the windows; the diagnostics
  // are one set sentence instead.
  EXPECT_EQ(events[0].payload, index_error_payload("The local index is unavailable."));
}

// A Codex source over the test fixtures, enabled, and an unused disabled one.
class MonitoredSources : public MonitorTest {
 protected:
  void SetUp() override {
    // The base must come first: it opens the state whose live index takes the sources below.
    MonitorTest::SetUp();
    logs_ = folder_.path() / "logs";
    fs::create_directories(logs_);
    fs::create_directories(folder_.path() / "unused");
    // The tests append to logs and add new ones, so they work on copies and leave the fixtures as
    // they are.
    for (const fs::directory_entry& entry :
         fs::directory_iterator(fs::path(VANTLE_TEST_FIXTURES) / "codex")) {
      fs::copy_file(entry.path(), logs_ / entry.path().filename());
    }
    // Both folders were made above, because the sources are saved with the check of paths on disk.
    // The disabled one lets the tests show that only enabled roots are watched.
    for (const auto& [id, path, enabled] :
         {std::tuple{"codex-logs", logs_, true},
          std::tuple{"codex-unused", folder_.path() / "unused", false}}) {
      Result<Json> saved = state_->live_index->with_engine([&](Engine& engine) -> Result<Json> {
        Status status = sources::save_source(
            engine,
            Json{{"id", id}, {"provider", "codex"}, {"path", path.string()}, {"enabled", enabled}},
            sources::PathCheck::on_disk);
        if (!status) return std::move(status).error();
        return Json();
      });
      // A fatal failure in `SetUp` makes the test framework skip the test body, so no test runs
      // with half of its sources.
      ASSERT_TRUE(saved.ok()) << saved.error().full_text();
    }
  }

  fs::path logs_;
};

TEST_F(MonitoredSources, StartsTheNextCycleAfterThePauseWhileWorkRemains) {
  // The first pass reads the logs, so the next one may find more; the one after finds nothing.
  clock_.on_wait = [this] { *state_->shutdown = true; };
  monitor().run();
  // The first cycle read the logs and is followed by the short sleep of 150; the second found
  // nothing and leads to the wait of 3000, in which shutdown is set. Two cycles ran, hence two
  // events.
  EXPECT_EQ(clock_.log, (std::vector<std::string>{"sleep 150", "wait 3000"}));
  EXPECT_EQ(event_names(), (std::vector<std::string>{"index-updated", "index-updated"}));
}

TEST_F(MonitoredSources, AWakeUpEndsTheWaitAndIsDrainedAfterThePause) {
  // Takes the logs out of the way, so that the first cycle inside `run()` has nothing left to read
  // and goes straight to the long wait.
  monitor().cycle();  // reads the logs
  int waits = 0;
  clock_.on_wait = [&] {
    // Wake-ups during the pause collapse into the one taken.
    state_->wake_monitor();
    if (++waits == 2) *state_->shutdown = true;
  };
  state_->wake_monitor();
  monitor().run();
  // The wake-up sent before `run()` ends the first wait. The one sent by the callback during that
  // wait is drained after the 150 sleep, so the second wait is not marked as woken; left pending,
  // it would have ended that wait too.
  EXPECT_EQ(clock_.log, (std::vector<std::string>{"wait 3000 woken", "sleep 150",
                                                  "wait 3000", }));
}

TEST_F(MonitoredSources, WatchesTheEnabledRootsAndWakesOnLogChanges) {
  monitor().cycle();
  FakeWatcher& watcher = *watchers_.last;
  // Watched roots are kept in canonical form, so the expected path must be resolved too, in case
  // the temporary folder lies behind a symbolic link.
  const std::string root = fs::canonical(logs_).string();
  EXPECT_EQ(watcher.watched, std::set<std::string>{root});
  EXPECT_EQ(monitor().watched(), std::set<std::string>{root});

  // Clears any wake-up left from before, so that the next check can only see one caused by the
  // callback.
  state_->wake->drain();
  // The ending is compared with its case: `log.JSONL` does not count as a log. In the next batch a
  // single `.jsonl` path is enough, whatever else is reported with it.
  watcher.callback({(logs_ / "notes.txt").string(), (logs_ / "log.JSONL").string()});
  EXPECT_FALSE(wake_pending());
  watcher.callback({(logs_ / "notes.txt").string(), (logs_ / "new.jsonl").string()});
  EXPECT_TRUE(wake_pending());
  // The root itself has no log ending but still wakes the monitor, since such a report may stand
  // for changes to anything below it.
  watcher.callback({logs_.string()});
  EXPECT_TRUE(wake_pending());

  // A watcher that cannot be made leaves the monitor running unwatched.
  watchers_.failing = true;
  // The factory is told to fail before the restart, so the new monitor finds no watcher to use.
  // Its cycle must still end normally, with an empty set of watched roots.
  monitor_.reset();
  EXPECT_EQ(monitor().cycle(), Monitor::Next::wait);
  EXPECT_TRUE(monitor().watched().empty());
}

// A timer cycle after which the watcher reported nothing below a root it watched all along takes
// the root's last walk: a log file that appears unreported is not seen. A report, a root the
// watcher lost, or every twentieth such pass walks again.
TEST_F(MonitoredSources, ACycleWithoutReportedChangesTakesTheLastWalk) {
  // Counts the files the index knows. A failed query gives -1, which equals no real count, so the
  // comparisons after it fail as well.
  const auto files = [&] {
    Result<Json> count = state_->live_index->with_engine([](Engine& engine) -> Result<Json> {
      Result<sql::Statement> statement = engine.db().prepare("SELECT COUNT(*) FROM files");
      if (!statement) return std::move(statement).error();
      (void)statement->step();
      return Json(statement->int64(0));
    });
    EXPECT_TRUE(count.ok());
    return count.ok() ? count->get<int>() : -1;
  };
  const fs::path fixture = logs_ / "rollout-2026-03-01T10-00-00-th-a.jsonl";
  int added = 0;
  // Adds a log without telling anyone: the fake watcher reports only when a test calls its
  // callback. The names count up from copy-1.jsonl, which the report below relies on.
  const auto add_log = [&] {
    fs::copy_file(fixture, logs_ / ("copy-" + std::to_string(++added) + ".jsonl"));
  };
  // Runs until a cycle asks for the long wait, so the existing logs are all read and the count
  // taken next is stable.
  while (monitor().cycle() == Monitor::Next::pause) {
  }
  const int before = files();
  FakeWatcher& watcher = *watchers_.last;
  const std::string root = fs::canonical(logs_).string();

  add_log();
  monitor().cycle();
  EXPECT_EQ(files(), before);
  watcher.callback({(logs_ / "copy-1.jsonl").string()});
  monitor().cycle();
  EXPECT_EQ(files(), before + 1);

  add_log();
  monitor().cycle();
  EXPECT_EQ(files(), before + 1);
  // Taking the root out of the fake's set acts as the system dropping the watch. Changes may have
  // gone unnoticed meanwhile, so the cycle must walk the root, which finds copy-2, and also watch
  // it again.
  watcher.watched.erase(root);  // deleted and made again
  monitor().cycle();
  EXPECT_EQ(files(), before + 2);
  EXPECT_TRUE(watcher.watching(root));

  add_log();
  int cycles = 0;
  // The limit of 30 ends the loop should the walk not come, so a failure shows as a wrong count
  // and not as a hang.
  while (files() == before + 2 && cycles < 30) {
    monitor().cycle();
    ++cycles;
  }
  // The previous cycle walked, so the counting starts fresh: `kQuietPassesBetweenWalks` cycles
  // reuse that walk and the one after them finds copy-3.
  EXPECT_EQ(cycles, static_cast<int>(kQuietPassesBetweenWalks) + 1);
}

// With the system's watcher, a line appended to a log that passes had found read to its end is
// read by the cycle the watcher's report wakes, and a new log likewise.
TEST_F(MonitoredSources, WithTheSystemsWatcherAppendedLinesAndNewLogsAreRead) {
  // Declared before the monitor that gets its address, so it is destroyed after it.
  platform::InotifyWatcherFactory inotify;
  Monitor watched(state_, MonitorPlatform{windows_, tray_, notifier_, clock_, &inotify},
                  history_path());
  // Returns the number of files and the sum of their read offsets, so that a grown file can be
  // told from a new one. `TOTAL` gives 0.0 for an empty table, where `SUM` would give null.
  const auto read_so_far = [&] {
    Result<Json> sums = state_->live_index->with_engine([](Engine& engine) -> Result<Json> {
      Result<sql::Statement> statement =
          engine.db().prepare("SELECT COUNT(*), TOTAL(offset) FROM files");
      if (!statement) return std::move(statement).error();
      (void)statement->step();
      return Json::array({statement->int64(0), statement->real(1)});
    });
    EXPECT_TRUE(sums.ok());
    return sums.ok() ? *sums : Json();
  };
  // The system's report arrives at its own time, so this polls up to 500 times, 10 ms apart, about
  // five seconds at least, before it counts the report as lost.
  const auto cycle_after_report = [&] {
    bool woken = false;
    for (int waited = 0; !(woken = wake_pending()) && waited < 500; ++waited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(woken) << "no report from the watcher";
    watched.cycle();
  };
  while (watched.cycle() == Monitor::Next::pause) {
  }
  watched.cycle();  // takes the last walk
  const Json before = read_so_far();
  // Drops wake-ups from the setup; otherwise the first poll could take an old one for the report
  // of the appended line.
  state_->wake->drain();

  const fs::path log = logs_ / "rollout-2026-03-01T10-00-00-th-a.jsonl";
  // The stream is a temporary, closed at the end of this statement, so the line is in the file
  // before the waiting starts.
  std::ofstream(log, std::ios::app) << R"({"type":"note"})" << "\n";
  cycle_after_report();
  const Json appended = read_so_far();
  // The same number of files with a larger sum of offsets means that the known log was read
  // further, not added again.
  EXPECT_EQ(appended[0], before[0]);
  EXPECT_GT(appended[1].get<double>(), before[1].get<double>());

  fs::copy_file(log, logs_ / "copy.jsonl");
  cycle_after_report();
  EXPECT_EQ(read_so_far()[0], appended[0].get<int>() + 1);
}

// Three watchable folders a, b and c under a temporary base, and a watcher that watches nothing yet.
struct ThreeRoots {
  // The members are initialised in the order they are declared, before this body runs: the
  // temporary folder exists when `base` is resolved, and the three folders are made last. The
  // paths are canonical, so tests can compare them as plain strings.
  ThreeRoots() {
    for (const char* name : {"a", "b", "c"}) fs::create_directories(base / name);
  }
  testing_support::TempFolder folder;
  const fs::path base = fs::canonical(folder.path());
  const std::string a = (base / "a").string();
  const std::string b = (base / "b").string();
  const std::string c = (base / "c").string();
  FakeWatcher watcher{[](const std::vector<std::string>&) {}};
};

TEST(QuietRoots, OnlyRootsWatchedAllAlongOnLocalFileSystems) {
  ThreeRoots roots;
  const fs::path& base = roots.base;
  const std::string &a = roots.a, &b = roots.b, &c = roots.c;
  FakeWatcher& watcher = roots.watcher;
  watcher.watched = {a, c};

  // The watcher lost b since the last cycle; c was not watched then; a missing folder has none.
  const std::set<std::string> before = {a, b};
  // A root is quiet only if it was watched before and still is. Of the four, only a passes: b is
  // no longer watched, c was not watched before, and the last cannot be resolved. The root is
  // compared by its canonical path but returned in the spelling it was given.
  EXPECT_EQ(quiet_roots(&watcher, before, {b, a + "/../a", c, (base / "gone").string()}),
            std::vector<std::string>{a + "/../a"});
  // Without a watcher no root is quiet, even one in the earlier set, so everything is walked.
  EXPECT_TRUE(quiet_roots(nullptr, before, {a}).empty());

  EXPECT_TRUE(watches_see_all_changes(a));
  EXPECT_FALSE(watches_see_all_changes((base / "gone").string()));
}

TEST(WatchChangedRoots, FollowsTheRootsAndRetriesWhatFailed) {
  ThreeRoots roots;
  const fs::path& base = roots.base;
  const std::string &a = roots.a, &b = roots.b, &c = roots.c;
  FakeWatcher& watcher = roots.watcher;

  watcher.refused = {c};
  // The result holds canonical paths, so `b/../b` comes back as b. The refused c and the missing
  // folder are left out, which is what makes a later call try them again.
  std::set<std::string> watched =
      watch_changed_roots(&watcher, {}, {a, b + "/../b", c, (base / "missing").string()});
  EXPECT_EQ(watched, (std::set<std::string>{a, b}));

  // b goes away from the list; c is tried again and now succeeds; a was lost by the watcher
  // (deleted and made again) and is watched again.
  watcher.refused.clear();
  watcher.watched.erase(a);
  watcher.log.clear();
  // The earlier result goes back in as the starting point. For a it is out of date, since the
  // watcher lost it, so the watcher itself must be asked too; the log shows the new watch.
  watched = watch_changed_roots(&watcher, watched, {a, c});
  EXPECT_EQ(watched, (std::set<std::string>{a, c}));
  EXPECT_EQ(watcher.log, (std::vector<std::string>{"unwatch " + b, "watch " + a, "watch " + c}));

  EXPECT_TRUE(watch_changed_roots(nullptr, watched, {a}).empty());
}

TEST_F(MonitorTest, MonitoringPausesResumesAndReports) {
  // Without a value this only reports the state: no wake-up and no event. Passing true or false
  // sets it, wakes the monitor and tells the windows, as the checks below show.
  EXPECT_EQ(monitoring(*state_, windows_, clock_, std::nullopt), (Json{{"paused", false}}));
  EXPECT_FALSE(wake_pending());
  EXPECT_TRUE(event_names().empty());

  EXPECT_EQ(monitoring(*state_, windows_, clock_, true), (Json{{"paused", true}}));
  EXPECT_TRUE(wake_pending());
  std::vector<EmittedEvent> events = windows_.take();
  ASSERT_EQ(events.size(), 1u);
  // The clock is not set in this test, so the time is the epoch at which the fake starts.
  EXPECT_EQ(events[0].payload, R"({"at":"1970-01-01T00:00:00+00:00","paused":true})");

  EXPECT_EQ(monitoring(*state_, windows_, clock_, false), (Json{{"paused", false}}));
  EXPECT_TRUE(wake_pending());
  events = windows_.take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, R"({"at":"1970-01-01T00:00:00+00:00","paused":false})");
}

TEST_F(MonitorTest, APricingRefreshWakesTheMonitorAndTheWindows) {
  // Paused so that the payload shows where its flag comes from, and that the wake-up is sent even
  // then.
  state_->paused = true;
  on_pricing_refreshed(*state_, windows_, clock_);
  EXPECT_TRUE(wake_pending());
  const std::vector<EmittedEvent> events = windows_.take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, R"({"at":"1970-01-01T00:00:00+00:00","paused":true})");
}

}  // namespace
}  // namespace vantle::shell
