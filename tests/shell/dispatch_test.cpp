/*
 * Runs named requests through run_request against a shell opened as at start-up, with a temporary
 * data directory. Each request's demo flag picks the demo or the live index, and a loopback server
 * stands in for the price catalog. The tests follow results and errors back to the caller,
 * including the case where the live index could not be opened.
 */
#include "shell/desktop_state.hpp"
#include "shell/dispatch.hpp"

#include "tests/core/temp_folder.hpp"
#include "tests/tools/scoped_variable.hpp"
#include "tests/updater/catalog_fixture.hpp"
#include "tests/updater/loopback_server.hpp"
#include "tests/shell/reply_result.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace vantle::shell {
namespace {

using testing::result_of;
using testing_support::LoopbackServer;
using testing_support::ScopedVariable;
using testing_support::TempFolder;

using testing_support::kCatalog;

catalog_client::CatalogRequest loopback(const LoopbackServer& server) {
  catalog_client::CatalogRequest request;
  request.url = server.url();
  request.ca_file = testing_support::test_ca_file();
  return request;
}

// The indexes and the updater of a data directory, as start-up makes them.
class StartedShell {
 public:
  // A start-up in recovery still counts as ok here, which the last test relies on. ASSERT cannot
  // be used in a constructor, hence EXPECT.
  explicit StartedShell(const std::string& data_directory,
                      catalog_client::CatalogRequest catalog = {}) {
    Result<Startup> startup = open_desktop(data_directory, std::move(catalog));
    EXPECT_TRUE(startup.ok()) << startup.error().full_text();
    state_ = startup->state;
  }
  // The demo flag chooses only the index; both kinds of request get the same pricing updater.
  Answer run(const Request& request) {
    return run_request(state_->index(request.demo), *state_->pricing_updater, request);
  }

 private:
  std::shared_ptr<DesktopState> state_;
};

class DispatchTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so folder_ must stay above home_, which takes its
  // path.
  TempFolder folder_;
  ScopedVariable home_{"HOME", folder_.path().string()};
  ScopedVariable claude_{"CLAUDE_CONFIG_DIR", std::nullopt};
  ScopedVariable codex_{"CODEX_HOME", std::nullopt};
};

// Takes the snapshot from the live index, since demo is false.
Json snapshot(StartedShell& shell) {
  Answer answer = shell.run(Request{"snapshot", Json::object(), false});
  EXPECT_TRUE(answer.ok()) << answer.error->to_ordered_text();
  return result_of(answer);
}

TEST_F(DispatchTest, PricingRefreshImportsIntoTheLiveIndex) {
  LoopbackServer server(testing_support::respond(200, kCatalog));
  StartedShell shell(folder_.file("data"), loopback(server));

  // A demo refresh must be refused before anything reaches the network, so the server's count is
  // still zero; the live refresh then brings it to one.
  const Answer demo = shell.run(Request{"pricing_refresh", Json::object(), true});
  ASSERT_FALSE(demo.ok());
  EXPECT_EQ(demo.error->diagnostics, "demo");
  EXPECT_EQ(server.request_count(), 0u);

  const Answer refreshed = shell.run(Request{"pricing_refresh", Json::object(), false});
  ASSERT_TRUE(refreshed.ok()) << refreshed.error->to_ordered_text();
  EXPECT_EQ(result_of(refreshed), (Json{{"ok", true}, {"updated_models", 2}}));
  EXPECT_EQ(server.request_count(), 1u);

  // The reply only gives a count, so the snapshot is searched for a catalog model to show that the
  // prices reached the live index.
  const Json prices = snapshot(shell)["prices"];
  bool imported = false;
  for (const Json& price : prices) imported = imported || price["model"] == "gpt-9";
  EXPECT_TRUE(imported) << prices.dump();
}

TEST_F(DispatchTest, FailedPricingRefreshPassesItsUserErrorThrough) {
  LoopbackServer server(testing_support::respond(503, "busy"));
  StartedShell shell(folder_.file("data"), loopback(server));
  const Answer failed = shell.run(Request{"pricing_refresh", Json::object(), false});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error->category, "pricing_unavailable");
  EXPECT_EQ(failed.error->message, "API prices could not be refreshed.");
  EXPECT_NE(failed.error->diagnostics.find("503"), std::string::npos)
      << failed.error->diagnostics;
  // The failure is also kept for later: the next snapshot carries it under pricing_refresh.
  EXPECT_TRUE(snapshot(shell)["pricing_refresh"].contains("error"));
}

TEST_F(DispatchTest, RequestsReachTheChosenIndex) {
  StartedShell shell(folder_.file("data"));
  const Answer live = shell.run(Request{"snapshot", Json::object(), false});
  ASSERT_TRUE(live.ok());
  EXPECT_EQ(result_of(live)["demo"], false);
  const Answer demo = shell.run(Request{"snapshot", Json::object(), true});
  ASSERT_TRUE(demo.ok());
  EXPECT_EQ(result_of(demo)["demo"], true);

  // A failure is described under the request's own name.
  const Answer failed = shell.run(Request{"budget_save", Json::object(), false});
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(failed.error->diagnostics.starts_with("budget_save: ")) << failed.error->diagnostics;
}

TEST_F(DispatchTest, UnusableDataDirectoryLeavesTheLiveIndexInRecovery) {
  // A regular file blocks the path, so the data directory below it cannot be created. Opening
  // still succeeds and reports the problem in recovery instead.
  testing_support::write_bytes(folder_.file("file"), "x");
  Result<Startup> startup = open_desktop(folder_.file("file") + "/data");
  ASSERT_TRUE(startup.ok()) << startup.error().full_text();
  ASSERT_TRUE(startup->recovery.has_value());
  // Opens the same path a second time. The error from this shell's live index is compared with the
  // recovery error of the first opening, so both must fail identically.
  StartedShell shell(folder_.file("file") + "/data");
  const Answer answer = shell.run(Request{"snapshot", Json::object(), false});
  ASSERT_FALSE(answer.ok());
  // The stored open error passes through unchanged, and demo requests still work.
  EXPECT_EQ(*answer.error, *startup->recovery);
  EXPECT_TRUE(shell.run(Request{"snapshot", Json::object(), true}).ok());
}

}  // namespace
}  // namespace vantle::shell
