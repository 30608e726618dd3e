/*
 * Tests the pricing updater end to end against a loopback HTTPS server and an in-memory engine.
 * Each refresh test points an updater at a server with a canned answer, runs a refresh as forced
 * (`now`) or unforced (`due`), and checks three things: the returned result, the status and prices
 * saved in the index, and how many requests the server saw. The request count is what tells a
 * skipped refresh from a download. The last test checks the text form of attempt times on its own.
 */
#include "pricing-updater/pricing_updater.hpp"

#include "core/pricing/price_book.hpp"
#include "core/store/sqlite.hpp"
#include "tests/updater/catalog_fixture.hpp"
#include "tests/updater/loopback_server.hpp"

#include <date/date.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <condition_variable>
#include <regex>
#include <thread>

namespace vantle {
namespace {

using std::chrono::system_clock;
using testing_support::Connection;
using testing_support::LoopbackServer;

using testing_support::kCatalog;

// An in-memory engine behind a mutex, as the shell keeps its live index; or, when broken, only
// the error of the index that did not open.
class LockedEngine : public IndexAccess {
 public:
  // A plain failed expectation does not stop a constructor, so the engine is stored only if it
  // opened. Otherwise the later calls would have neither an engine nor an error to return.
  LockedEngine() {
    Result<sql::Database> db = sql::Database::open(":memory:");
    EXPECT_TRUE(db.ok());
    Result<Engine> engine = Engine::init(std::move(db).value(), IndexKind::live);
    EXPECT_TRUE(engine.ok()) << engine.error().full_text();
    if (engine) engine_.emplace(std::move(engine).value());
  }
  explicit LockedEngine(Error error) : error_(std::move(error)) {}

  // Counts the use before looking for an engine, so calls that end in the stored error count too.
  // The work runs with the mutex held and must not call back into this object, as the mutex is not
  // recursive.
  Result<Json> with_engine(const Work& work) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++uses_;
    used_.notify_all();
    if (!engine_) return *error_;
    return work(*engine_);
  }

  // Whether some thread holds the index mutex right now.
  bool locked() {
    // Must be called from a thread that does not itself hold the mutex, since trying to lock it
    // again would be undefined.
    if (!mutex_.try_lock()) return true;
    mutex_.unlock();
    return false;
  }

  // Waits until the index has been used `count` times.
  bool wait_for_uses(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Gives up after a minute and returns false, so a stuck updater thread fails the test instead
    // of hanging it.
    return used_.wait_for(lock, std::chrono::seconds(60), [&] { return uses_ >= count; });
  }

  Json status() {
    return run([](Engine& engine) { return pricing::pricing_refresh_status(engine); });
  }
  Json price(const std::string& model) {
    return run([&](Engine& engine) -> Result<Json> {
      // A failed read and a missing row are different outcomes: the first is an error, the second
      // becomes a JSON null.
      Result<std::optional<Json>> row = engine.get(Table::prices, model);
      if (!row) return std::move(row).error();
      return row->value_or(Json());
    });
  }
  void save_settings(const Json& settings) {
    run([&](Engine& engine) { return engine.settings_save(Json{{"settings", settings}}); });
  }
  // Records a failure at a chosen time, which lets a test move the last attempt into the past
  // instead of waiting for an hour to pass.
  void record_failure(system_clock::time_point at) {
    run([&](Engine& engine) -> Result<Json> {
      Status recorded =
          pricing::record_pricing_failure(engine, attempt_time(at), "earlier failure");
      if (!recorded) return std::move(recorded).error();
      return Json();
    });
  }

 private:
  // Goes through with_engine, so the test's own reads and writes take the mutex and add to the use
  // count. A failure is reported as a failed expectation and yields a null value.
  Json run(const Work& work) {
    Result<Json> result = with_engine(work);
    EXPECT_TRUE(result.ok()) << result.error().full_text();
    return result ? *result : Json();
  }

  std::mutex mutex_;
  std::condition_variable used_;
  int uses_ = 0;
  std::optional<Engine> engine_;
  // Set when the object is built from an error; with_engine reads it when there is no engine.
  std::optional<Error> error_;
};

// The client must be given the test authority's file, as the server's certificate is signed by
// that authority. The server has to outlive the refreshes made with this updater.
std::shared_ptr<PricingUpdater> updater_for(const LoopbackServer& server) {
  catalog_client::CatalogRequest request;
  request.url = server.url();
  request.ca_file = testing_support::test_ca_file();
  request.total_timeout = std::chrono::seconds(20);
  return std::make_shared<PricingUpdater>(request);
}

std::string outcome_text(const Result<Json>& result) {
  return result.ok() ? "(no failure: " + result->dump() + ")" : result.error().full_text();
}

// The pointer refers into `result`, so it must not be kept longer than the result. Passing a
// temporary is fine where the pointer is just compared with null in the same expression.
const UserError* user_error(const Result<Json>& result) {
  return result.ok() ? nullptr : result.error().user_error();
}

// The whole answer of an unforced refresh that was not due. It is a success, so callers must look
// at `skipped` to tell it from an import.
const Json kSkipped = {{"ok", true}, {"skipped", true}};

TEST(PricingUpdater, ForcedRefreshImportsTheCatalog) {
  LoopbackServer server(testing_support::respond(200, kCatalog));
  LockedEngine index;
  Result<Json> result = updater_for(server)->refresh(index, PricingUpdater::When::now);
  ASSERT_TRUE(result.ok()) << outcome_text(result);
  EXPECT_EQ(*result, (Json{{"ok", true}, {"updated_models", 2}}));

  const Json status = index.status();
  EXPECT_TRUE(status["error"].is_null());
  // The fixture holds one model for each of the two providers.
  EXPECT_EQ(status["updated_models"], 2);
  const std::string attempted = status["last_attempt"].get<std::string>();
  // A successful refresh uses one timestamp throughout: the attempt, the success and the
  // `retrieved_at` of the imported prices below all carry the same text.
  EXPECT_EQ(status["last_success"], attempted);
  EXPECT_TRUE(std::regex_match(
      attempted, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
      << attempted;
  EXPECT_EQ(index.price("gpt-9")["retrieved_at"], attempted);
  EXPECT_EQ(index.price("claude-test-9")["input"], 3);
}

TEST(PricingUpdater, FailedRefreshIsRecordedAndKeepsSavedPrices) {
  struct Case {
    testing_support::Responder responder;
    std::string diagnostics;  // the start of the recorded error
  };
  // The server sends "Whatever" as the reason for 503, so the "Service Unavailable" expected here
  // cannot come from the response. The redirect is reported as a failure, not followed. Only the
  // start of each text is compared, because the JSON case goes on with further detail.
  const Case cases[] = {
      {testing_support::respond(503, "{}"),
       "Catalog request failed with status 503 Service Unavailable"},
      {testing_support::respond(301, "", "Location: /elsewhere\r\n"),
       "Catalog request returned 301 Moved Permanently"},
      {testing_support::respond(200, "not json"), "Pricing catalog is not valid JSON: "},
      // Valid OpenAI rows, no Anthropic member: nothing is imported.
      {testing_support::respond(200, Json{{"openai", Json::parse(kCatalog)["openai"]}}.dump()),
       "Catalog is missing anthropic models"},
  };
  LockedEngine index;
  LoopbackServer catalog(testing_support::respond(200, kCatalog));
  // One good refresh first, so there are saved prices and a recorded success that the failures
  // below could damage.
  ASSERT_TRUE(updater_for(catalog)->refresh(index, PricingUpdater::When::now).ok());
  const Json saved = index.price("gpt-9");
  const Json succeeded = index.status();

  for (const Case& c : cases) {
    LoopbackServer server(c.responder);
    // Forced, because an unforced refresh would be skipped within an hour of the previous
    // attempt's failure and the later cases would never reach their server.
    Result<Json> result = updater_for(server)->refresh(index, PricingUpdater::When::now);
    const UserError* error = user_error(result);
    ASSERT_NE(error, nullptr) << outcome_text(result);
    EXPECT_EQ(error->category, "pricing_unavailable");
    EXPECT_EQ(error->message, "API prices could not be refreshed.");
    EXPECT_EQ(error->next_steps,
              "Check your internet connection and retry in Settings → Pricing. Saved prices are "
              "retained; automatic refresh retries in an hour.");
    EXPECT_TRUE(error->diagnostics.starts_with(c.diagnostics)) << error->diagnostics;

    const Json status = index.status();
    EXPECT_EQ(status["error"], error->diagnostics);
    // A failure moves the attempt time and sets the error, while the success time, the model count
    // and the price row stay as the good refresh left them.
    EXPECT_NE(status["last_attempt"], succeeded["last_attempt"]);
    EXPECT_EQ(status["last_success"], succeeded["last_success"]);
    EXPECT_EQ(status["updated_models"], succeeded["updated_models"]);
    EXPECT_EQ(index.price("gpt-9"), saved);
  }
}

TEST(PricingUpdater, UnforcedRefreshWithAutomaticRefreshOff) {
  LoopbackServer server(testing_support::respond(200, kCatalog));
  LockedEngine index;
  index.save_settings({{"pricing_auto_refresh", false}});
  auto updater = updater_for(server);

  Result<Json> result = updater->refresh(index, PricingUpdater::When::due);
  ASSERT_TRUE(result.ok()) << outcome_text(result);
  EXPECT_EQ(*result, kSkipped);
  EXPECT_EQ(server.request_count(), 0u);
  // A skipped refresh leaves no trace: the status still equals the default of an index that was
  // never refreshed.
  EXPECT_EQ(index.status(), pricing_catalog::default_refresh_status());

  // A forced refresh still downloads.
  result = updater->refresh(index, PricingUpdater::When::now);
  ASSERT_TRUE(result.ok()) << outcome_text(result);
  EXPECT_EQ((*result)["updated_models"], 2);
  EXPECT_EQ(server.request_count(), 1u);
}

TEST(PricingUpdater, NoDownloadForAnHourAfterAFailureAndADayAfterASuccess) {
  LoopbackServer failing(testing_support::respond(500, ""));
  LoopbackServer catalog(testing_support::respond(200, kCatalog));
  LockedEngine index;
  auto to_failing = updater_for(failing);

  EXPECT_NE(user_error(to_failing->refresh(index, PricingUpdater::When::due)), nullptr);
  EXPECT_EQ(failing.request_count(), 1u);
  // Follows the failure at once, so it is inside the hour. It must succeed as skipped, and the
  // request count must stay at 1.
  Result<Json> again = to_failing->refresh(index, PricingUpdater::When::due);
  ASSERT_TRUE(again.ok()) << outcome_text(again);
  EXPECT_EQ(*again, kSkipped);
  EXPECT_EQ(failing.request_count(), 1u);

  // The last failed attempt was an hour ago and a minute more: due again.
  index.record_failure(system_clock::now() - std::chrono::minutes(61));
  EXPECT_NE(user_error(to_failing->refresh(index, PricingUpdater::When::due)), nullptr);
  EXPECT_EQ(failing.request_count(), 2u);

  // The refresh just above failed a moment ago and would block the next one for an hour, so the
  // last attempt is moved back 61 minutes again.
  index.record_failure(system_clock::now() - std::chrono::minutes(61));
  auto to_catalog = updater_for(catalog);
  ASSERT_TRUE(to_catalog->refresh(index, PricingUpdater::When::due).ok());
  EXPECT_EQ(catalog.request_count(), 1u);
  // Checks the wait after a success by repeating the refresh immediately, again with an unchanged
  // request count.
  Result<Json> after_success = to_catalog->refresh(index, PricingUpdater::When::due);
  ASSERT_TRUE(after_success.ok()) << outcome_text(after_success);
  EXPECT_EQ(*after_success, kSkipped);
  EXPECT_EQ(catalog.request_count(), 1u);
}

TEST(PricingUpdater, SecondRefreshIsRefusedWhileTheFirstDownloads) {
  // The server records the request before this responder runs, then the hold keeps the first
  // download open until the test releases it.
  LoopbackServer server([](Connection& connection) {
    connection.hold();
    testing_support::respond(200, kCatalog)(connection);
  });
  LockedEngine index;
  auto updater = updater_for(server);

  // A Result needs a value or an error from the start. The thread assigns the real one, and it is
  // read only after the join.
  Result<Json> first = Error::message("not run");
  std::thread downloading([&] { first = updater->refresh(index, PricingUpdater::When::now); });
  // Once the request has arrived, the first refresh is known to be in the middle of its download,
  // so the checks below do not depend on timing.
  ASSERT_TRUE(server.wait_for_requests(1));

  // The download holds the refresh lock, not the index mutex.
  EXPECT_FALSE(index.locked());
  for (PricingUpdater::When when : {PricingUpdater::When::now, PricingUpdater::When::due}) {
    Result<Json> second = updater->refresh(index, when);
    const UserError* error = user_error(second);
    ASSERT_NE(error, nullptr) << outcome_text(second);
    EXPECT_EQ(error->category, "pricing_unavailable");
    EXPECT_EQ(error->message, "A pricing refresh is already running");
  }
  // Neither the refused refreshes nor the unfinished download has written to the status.
  EXPECT_EQ(index.status(), pricing_catalog::default_refresh_status());

  // The release is permanent, so the further refresh at the end of this test passes the hold
  // without waiting.
  server.release();
  downloading.join();
  EXPECT_TRUE(first.ok()) << outcome_text(first);
  EXPECT_EQ(server.request_count(), 1u);

  // The lock is free again.
  EXPECT_TRUE(updater->refresh(index, PricingUpdater::When::now).ok());
}

TEST(PricingUpdater, IndexWithoutEngine) {
  LoopbackServer server(testing_support::respond(200, kCatalog));
  LockedEngine index(Error::user(UserError::make("index_corrupt", "The local index could not be "
                                                 "read.", "Restore a backup.")));
  auto updater = updater_for(server);

  // Unforced: the index's error before any download. Forced: the download happens, then the
  // same error, and nothing is recorded. Neither leaves the refresh lock taken.
  for (PricingUpdater::When when : {PricingUpdater::When::due, PricingUpdater::When::due,
                                   PricingUpdater::When::now, PricingUpdater::When::now}) {
    Result<Json> result = updater->refresh(index, when);
    const UserError* error = user_error(result);
    ASSERT_NE(error, nullptr) << outcome_text(result);
    // Each mode runs twice to expose a lock left taken: the second round would then report
    // "pricing_unavailable" instead of the index's own error.
    EXPECT_EQ(error->category, "index_corrupt");
  }
  // The two forced rounds downloaded; the two unforced ones stopped at the index error first.
  EXPECT_EQ(server.request_count(), 2u);
}

TEST(PricingUpdater, ThreadReportsAttemptsThatAreNotSkipped) {
  LoopbackServer server(testing_support::respond(500, ""));
  auto index = std::make_shared<LockedEngine>();
  auto updater = updater_for(server);
  auto shutdown = std::make_shared<std::atomic<bool>>(false);

  std::mutex mutex;
  std::vector<std::string> reports;  // the thread's name and the message of each report
  // Runs on the updater's thread and captures locals by reference, so the test has to see that
  // thread end before it returns.
  auto on_result = [&](const Result<Json>& result) {
    // Linux limits thread names to 16 bytes with the terminator; "vantle-pricing" takes 15.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::lock_guard<std::mutex> lock(mutex);
    const UserError* error = user_error(result);
    reports.push_back(std::string(name) + " " + (error ? error->message : outcome_text(result)));
  };
  ASSERT_TRUE(PricingUpdater::start(updater, index, shutdown, on_result,
                                    std::chrono::milliseconds(1))
                  .ok());

  // The first attempt fails; the later ones are not due and go unreported.
  ASSERT_TRUE(index->wait_for_uses(8));
  shutdown->store(true);
  // The thread shares ownership of the updater, so the count falling to 1 shows that it has let
  // go. The loop allows at least a minute, as 60,000 sleeps of 1 ms.
  for (int i = 0; i < 60'000 && updater.use_count() > 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(updater.use_count(), 1) << "the thread did not end";

  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_EQ(reports.size(), 1u);
  // The report's first word is the name of the thread that made the call, which proves the
  // callback ran on the updater's thread and not on the test's.
  EXPECT_EQ(reports[0], "vantle-pricing API prices could not be refreshed.");
  EXPECT_EQ(server.request_count(), 1u);
}

TEST(PricingUpdater, AttemptTimeText) {
  using std::chrono::nanoseconds;
  const system_clock::time_point second{
      date::sys_days{date::year{2026} / 10 / 7} + std::chrono::hours(8)};
  // The fraction takes the shortest of 0, 3, 6 or 9 digits that loses nothing: 120,000,000 ns
  // gives ".120" and 1,000 ns gives ".000001". The last case must not round up to the next second.
  // The nine-digit cases need a system_clock that ticks in nanoseconds.
  const std::pair<nanoseconds, const char*> cases[] = {
      {nanoseconds(0), "2026-10-07T08:00:00+00:00"},
      {nanoseconds(120'000'000), "2026-10-07T08:00:00.120+00:00"},
      {nanoseconds(1'000), "2026-10-07T08:00:00.000001+00:00"},
      {nanoseconds(123'456'789), "2026-10-07T08:00:00.123456789+00:00"},
      {nanoseconds(999'999'990), "2026-10-07T08:00:00.999999990+00:00"},
  };
  for (const auto& [fraction, text] : cases) {
    EXPECT_EQ(attempt_time(second + std::chrono::duration_cast<system_clock::duration>(fraction)),
              text);
  }
}

}  // namespace
}  // namespace vantle
