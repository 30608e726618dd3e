/*
 * Checks the preview service over real HTTP on a loopback port, after three table tests of the
 * functions that judge a host, an origin and a content type. In the service tests, the fixture's
 * start opens the service, binds a port, runs the serving loop on another thread and points a
 * client at that port. Each test then compares the status, headers and body of the answers, and
 * some also look at the service's own state or the data folder. Tests that serve a folder fill it
 * before calling start, and TearDown ends the loop before the fixture's members are destroyed.
 */
#include "tools/preview/preview_service.hpp"
#include "tools/preview/request_checks.hpp"

#include "tests/core/temp_folder.hpp"
#include "tests/tools/scoped_variable.hpp"

#include <gtest/gtest.h>

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <string>
#include <vector>

namespace vantle::tools {
namespace {

using testing_support::ScopedVariable;
using testing_support::TempFolder;
namespace fs = std::filesystem;

TEST(PreviewChecks, LoopbackHosts) {
  const std::map<std::string, bool> hosts = {
      {"127.0.0.1", true},     {"127.0.0.1:8765", true},   {"localhost:8765", true},
      {"LocalHost", true},     {"[::1]:80", true},         {"[::1]", true},
      {"evil.example", false}, {"evil.example:8765", false}, {"127.0.0.1.evil.example", false},
      {"192.168.1.2:8765", false}, {"127.0.0.1:", false},  {"127.0.0.1:x", false},
      {"localhost.:8765", false},  {"", false},            {"[::1", false},
      {"0.0.0.0:8765", false},
  };
  for (const auto& [host, loopback] : hosts) {
    EXPECT_EQ(is_loopback_host(host), loopback) << host;
  }
}

TEST(PreviewChecks, OwnOrigins) {
  const std::map<std::string, bool> origins = {
      {"http://127.0.0.1:8765", true},  {"http://localhost:8765", true},
      {"http://[::1]:8765", true},      {"HTTP://LOCALHOST:8765", true},
      {"http://127.0.0.1:5173", false}, {"https://127.0.0.1:8765", false},
      {"http://evil.example:8765", false}, {"null", false},
      {"http://127.0.0.1", false},      {"http://127.0.0.1:8765/path", false},
  };
  for (const auto& [origin, own] : origins) {
    EXPECT_EQ(is_own_origin(origin, 8765), own) << origin;
  }
  EXPECT_TRUE(is_own_origin("http://localhost", 80));
}

TEST(PreviewChecks, JsonContentTypes) {
  // Only the media type before the semicolon decides, without regard to case or surrounding
  // spaces. It is compared whole: "application/jsonx" starts with the right text and is still
  // refused.
  const std::map<std::string, bool> types = {
      {"application/json", true},       {"application/json; charset=utf-8", true},
      {"Application/JSON", true},       {" application/json ;charset=UTF-8", true},
      {"text/plain", false},            {"application/x-www-form-urlencoded", false},
      {"application/jsonx", false},     {"multipart/form-data; boundary=x", false},
      {"", false},
  };
  for (const auto& [type, json] : types) {
    EXPECT_EQ(is_json_content_type(type), json) << type;
  }
}

// A preview service on a free loopback port, over a data directory and a home of its own.
class PreviewService : public ::testing::Test {
 protected:
  // The steps depend on each other: the port is known only after bind, and both the client and
  // own_origin need it. The ASSERT macros return without a value, so this helper has to be void.
  void start(std::optional<std::string> frontend = std::nullopt) {
    service_.emplace(PreviewOptions{folder_.file("data"), std::move(frontend)});
    Status opened = service_->open();
    ASSERT_TRUE(opened.ok()) << opened.error().full_text();
    // Port 0 lets the system pick a free port, so tests can run side by side; bind returns the
    // number actually chosen.
    Result<int> port = service_->bind(0);
    ASSERT_TRUE(port.ok()) << port.error().full_text();
    port_ = *port;
    // serve does not return until the service is stopped, so it runs on a thread of its own and
    // the future tells when it has ended.
    served_ = std::async(std::launch::async, [this] { service_->serve(); });
    client_.emplace("127.0.0.1", port_);
  }

  void TearDown() override {
    if (!service_) return;
    // One stop may come before serve has begun its loop, as in a test that ends quickly. Repeating
    // it every 20 ms until the future is ready covers that case, and afterwards no thread uses
    // service_ any more.
    while (served_.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
      service_->stop();
    }
  }

  // The defaults describe a well-formed request from a tool: JSON and no Origin header. Tests of
  // refusals override the headers or the type.
  httplib::Result post(const std::string& path, const std::string& body,
                       httplib::Headers headers = {},
                       const char* type = "application/json") {
    return client_->Post(path.c_str(), headers, body, type);
  }

  httplib::Result dispatch(const std::string& body) { return post("/api/dispatch", body); }

  // Valid only after start, because port_ is 0 until then.
  std::string own_origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // The order of these members matters. home_ reads the path of folder_, so folder_ must come
  // first, and destruction in reverse order drops the client and the service before the
  // environment variables are put back.
  TempFolder folder_;
  ScopedVariable home_{"HOME", folder_.path().string()};
  // nullopt unsets the variable for the length of the test, so a value from the shell that runs
  // the tests cannot reach the service.
  ScopedVariable claude_{"CLAUDE_CONFIG_DIR", std::nullopt};
  ScopedVariable codex_{"CODEX_HOME", std::nullopt};
  // The namespace is needed here: inside this class the bare name PreviewService means the fixture
  // itself.
  std::optional<tools::PreviewService> service_;
  std::future<void> served_;
  std::optional<httplib::Client> client_;
  int port_ = 0;
};

// Dereferences the result without a check, so a request that got no answer must be ruled out
// first, as the ASSERT_TRUE calls mostly do.
Json body_of(const httplib::Result& result) { return Json::parse(result->body); }

TEST_F(PreviewService, DispatchRoundTrip) {
  start();
  const httplib::Result snapshot = dispatch(R"({"command": "snapshot", "args": {}})");
  ASSERT_TRUE(snapshot) << httplib::to_string(snapshot.error());
  EXPECT_EQ(snapshot->status, 200);
  EXPECT_EQ(snapshot->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(body_of(snapshot)["demo"], false) << snapshot->body;
  EXPECT_TRUE(fs::exists(folder_.file("data/vantle.sqlite")));

  // A request may also be an array that gives command, arguments and demo flag by position. The
  // true in third place turns "demo" in the answer from false to true.
  const httplib::Result demo = dispatch(R"(["snapshot", {}, true])");
  ASSERT_TRUE(demo);
  EXPECT_EQ(demo->status, 200);
  EXPECT_EQ(body_of(demo)["demo"], true) << demo->body;

  // A failed request answers its UserError under "error".
  const httplib::Result unknown = dispatch(R"({"command": "no_such_request"})");
  ASSERT_TRUE(unknown);
  // 422 marks a request that was understood but whose command failed; a body that cannot be read
  // as a request gets 400 instead.
  EXPECT_EQ(unknown->status, 422);
  const Json error = body_of(unknown)["error"];
  // The four fields are category, message, next_steps and diagnostics, as the full comparison for
  // pricing_refresh below spells out.
  EXPECT_EQ(error.size(), 4u) << unknown->body;
  EXPECT_TRUE(error["diagnostics"].get<std::string>().starts_with("no_such_request: "));

  const httplib::Result refresh = dispatch(R"({"command": "pricing_refresh", "demo": true})");
  ASSERT_TRUE(refresh);
  EXPECT_EQ(refresh->status, 422);
  EXPECT_EQ(body_of(refresh)["error"],
            (Json{{"category", "pricing_unavailable"},
                  {"message", "Live pricing refresh is unavailable in demo mode."},
                  {"next_steps", "Exit demo mode to refresh API prices."},
                  {"diagnostics", "demo"}}));

  // A request from the service's own page passes.
  const httplib::Result own = post("/api/dispatch", R"({"command": "snapshot"})",
                                   {{"Origin", own_origin()}});
  ASSERT_TRUE(own);
  EXPECT_EQ(own->status, 200);
}

TEST_F(PreviewService, BadRequestsAnswerAPlainError) {
  start();
  // The bodies cover four ways to be malformed: JSON that breaks off, a command that is not text,
  // an array without a command, and a bare string.
  for (const char* body : {"{\"command\":", "{\"command\": 3}", "[]", "\"snapshot\""}) {
    const httplib::Result result = dispatch(body);
    ASSERT_TRUE(result) << body;
    EXPECT_EQ(result->status, 400) << body;
    // Here "error" is a plain string, whereas a failed command puts an object there. A caller has
    // to expect both forms.
    EXPECT_TRUE(body_of(result)["error"].is_string()) << result->body;
  }
}

// Such requests overflowed the stack of the service while their arguments were copied.
TEST_F(PreviewService, RefusesDeeplyNestedRequests) {
  start();
  // Builds arrays inside one another: nested(3) gives "[[[]]]". At a depth of 100000 the text is
  // only 200000 characters long, so it is the depth and not the size that matters.
  const auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  // The deep value sits in a different place each time: as the arguments themselves, in a field
  // within them, and in the body for the monitoring path, which is handled apart from dispatch.
  const std::vector<std::pair<std::string, std::string>> requests = {
      {"/api/dispatch", R"({"command":"snapshot","args":)" + nested(100000) + "}"},
      {"/api/dispatch", R"({"command":"project_save","args":{"id":"p","aliases":)" +
                            nested(70000) + "}}"},
      {"/api/monitoring", R"({"paused":)" + nested(100000) + "}"},
  };
  for (const auto& [path, body] : requests) {
    const httplib::Result result = post(path, body);
    ASSERT_TRUE(result) << path;
    EXPECT_EQ(result->status, 400) << path;
    const Json error = body_of(result)["error"];
    // Unlike other bodies answered with 400, this one gets an error object with a category, not a
    // plain string.
    EXPECT_EQ(error["category"], "invalid_input") << result->body;
    EXPECT_EQ(error["message"], "The request is nested too deeply.");
  }
  // An answer to a later, ordinary request shows that the service survived all three bodies.
  const httplib::Result health = client_->Get("/api/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
}

TEST_F(PreviewService, RefusesForeignRequests) {
  start();
  struct Case {
    const char* name;
    httplib::Headers headers;
    const char* type;
    int status;
  };
  // A wrong content type gives 415, a wrong Origin or Host gives 403. The loopback origin on port
  // 1 shows that being local is not enough, since the port must be the service's own.
  const std::vector<Case> cases = {
      {"plain text", {}, "text/plain", 415},
      {"form", {}, "application/x-www-form-urlencoded", 415},
      {"foreign origin", {{"Origin", "http://evil.example"}}, "application/json", 403},
      {"other loopback port", {{"Origin", "http://127.0.0.1:1"}}, "application/json", 403},
      {"null origin", {{"Origin", "null"}}, "application/json", 403},
      {"foreign host", {{"Host", "evil.example:" + std::to_string(port_)}}, "application/json",
       403},
  };
  for (const Case& test : cases) {
    // One body serves both paths: dispatch would read the command and change the theme, monitoring
    // would read "paused". Had either been carried out, the checks after the loop would see it.
    for (const char* path : {"/api/dispatch", "/api/monitoring"}) {
      const httplib::Result result =
          post(path, R"({"command": "settings_save", "args": {"settings": {"theme": "light"}},
                         "paused": true})",
               test.headers, test.type);
      ASSERT_TRUE(result) << test.name;
      EXPECT_EQ(result->status, test.status) << test.name << " " << path;
      EXPECT_TRUE(body_of(result)["error"].is_string()) << result->body;
    }
  }
  // The Host check covers plain GET requests as well, not just the two paths that change
  // something.
  const httplib::Result health =
      client_->Get("/api/health", {{"Host", "evil.example"}});
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 403);

  // Nothing refused reached the engine or the monitor.
  const httplib::Result settings = dispatch(R"({"command": "snapshot"})");
  ASSERT_TRUE(settings);
  EXPECT_NE(body_of(settings)["settings"]["theme"], "light") << settings->body;
  EXPECT_FALSE(service_->desktop_state().paused.load());

  // The same request from a tool passes.
  const httplib::Result saved =
      dispatch(R"({"command": "settings_save", "args": {"settings": {"theme": "light"}}})");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->status, 200) << saved->body;
  // Gives the earlier comparison its meaning: the command does set the theme to "light" when it is
  // let through, so the different value seen before came from the refusals.
  EXPECT_EQ(body_of(dispatch(R"({"command": "snapshot"})"))["settings"]["theme"], "light");
}

TEST_F(PreviewService, PausesAndResumesMonitoring) {
  start();
  const httplib::Result first = client_->Get("/api/health");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(body_of(first), (Json{{"paused", false}}));

  const httplib::Result paused = post("/api/monitoring", R"({"paused": true})");
  ASSERT_TRUE(paused);
  EXPECT_EQ(body_of(paused), (Json{{"paused", true}}));
  // Asks again in a separate request, which shows that the service keeps the state and did not
  // merely echo the posted value.
  EXPECT_EQ(body_of(client_->Get("/api/health")), (Json{{"paused", true}}));

  // Without `paused`, or with null, nothing changes.
  for (const char* body : {"{}", R"({"paused": null})"}) {
    // Monitoring is paused at this point, so a missing or null value that was taken for false
    // would show up as a change.
    const httplib::Result unchanged = post("/api/monitoring", body);
    ASSERT_TRUE(unchanged);
    EXPECT_EQ(body_of(unchanged), (Json{{"paused", true}})) << body;
  }
  // The string "false" is refused rather than converted; an array and text that is not JSON get
  // the same 400.
  for (const char* body : {R"({"paused": "false"})", "[]", "nope"}) {
    const httplib::Result refused = post("/api/monitoring", body);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400) << body;
  }

  const httplib::Result resumed = post("/api/monitoring", R"({"paused": false})");
  ASSERT_TRUE(resumed);
  EXPECT_EQ(body_of(resumed), (Json{{"paused", false}}));
}

TEST_F(PreviewService, ServesTheBuiltFrontendOnlyWhenItExists) {
  fs::create_directories(folder_.path() / "dist" / "assets");
  testing_support::write_bytes(folder_.file("dist/index.html"), "<!doctype html><div id=root>");
  testing_support::write_bytes(folder_.file("dist/assets/app.js"), "export {};");
  start(folder_.file("dist"));
  EXPECT_TRUE(service_->serves_frontend());

  const httplib::Result page = client_->Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->body, "<!doctype html><div id=root>");
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html");
  const httplib::Result script = client_->Get("/assets/app.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->status, 200);
  // Only part of the type is compared, because both text/javascript and application/javascript are
  // in use for scripts.
  EXPECT_NE(script->get_header_value("Content-Type").find("javascript"), std::string::npos);

  EXPECT_EQ(client_->Get("/missing.js")->status, 404);
  // The data folder lies beside dist, so this path climbs out of the served folder and must find
  // nothing.
  EXPECT_EQ(client_->Get("/../data/vantle.sqlite")->status, 404);
  EXPECT_EQ(client_->Get("/", {{"Host", "evil.example"}})->status, 403);
}

// Until the front-end is built, the address explains the API it serves.
TEST_F(PreviewService, WithoutTheFrontendThePageExplainsTheApi) {
  // The folder exists but holds no index.html, so it is that file, and not the folder, that
  // decides whether a front-end is served.
  fs::create_directories(folder_.path() / "dist" / "assets");
  start(folder_.file("dist"));
  EXPECT_FALSE(service_->serves_frontend());
  const httplib::Result page = client_->Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html");
  EXPECT_NE(page->body.find("POST /api/dispatch"), std::string::npos) << page->body;
  // The explanation is an answer for "/" alone and not a file, so asking for index.html by name
  // still fails.
  EXPECT_EQ(client_->Get("/index.html")->status, 404);
  EXPECT_EQ(client_->Get("/api/health")->status, 200);
}

TEST_F(PreviewService, ServesOnlyCleanPathsInsideTheFrontend) {
  fs::create_directories(folder_.path() / "dist");
  testing_support::write_bytes(folder_.file("dist/index.html"), "<!doctype html>");
  testing_support::write_bytes(folder_.file("secret.txt"), "outside");
  fs::create_symlink(folder_.file("secret.txt"), folder_.file("dist/linked.txt"));
  // This link leads from dist to its parent. A path through it can therefore leave the folder, or
  // leave it and come back in.
  fs::create_directory_symlink(folder_.path(), folder_.file("dist/up"));
  start(folder_.file("dist"));

  // Encoded control characters (%00, %01, %7f) give 400. For the rest, the place a path finally
  // leads to decides: "/up/secret.txt" ends outside dist and gives 404, while
  // "/up/dist/index.html" goes through the same link but ends inside and gives 200. "%2f" decodes
  // to a slash, so "/..%2fsecret.txt" is a climb to the parent.
  const std::map<std::string, int> paths = {
      {"/index.html", 200},         {"/index.html%00.js", 400}, {"/index.html%01", 400},
      {"/index.html%7f", 400},      {"/linked.txt", 404},       {"/up/secret.txt", 404},
      {"/..%2fsecret.txt", 404},    {"/up/dist/index.html", 200},
  };
  for (const auto& [path, status] : paths) {
    const httplib::Result result = client_->Get(path);
    ASSERT_TRUE(result) << path;
    EXPECT_EQ(result->status, status) << path;
    // "outside" is the content of secret.txt, so this catches a leak whatever the status says.
    EXPECT_EQ(result->body.find("outside"), std::string::npos) << path;
  }
}

// A second service on a port already in use fails and names the port, instead of sharing it.
TEST_F(PreviewService, APortInUseIsNeverShared) {
  start();
  tools::PreviewService second(PreviewOptions{folder_.file("data"), std::nullopt});
  // Opening succeeds although both services use the same data folder, so the failure that follows
  // comes from the port alone.
  ASSERT_TRUE(second.open().ok());
  Result<int> refused = second.bind(port_);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().full_text().find("127.0.0.1:" + std::to_string(port_)),
            std::string::npos)
      << refused.error().full_text();
  tools::PreviewService third(PreviewOptions{folder_.file("data"), std::nullopt});
  ASSERT_TRUE(third.open().ok());
  // With port 0 the system picks a different free port, so two services can run next to each
  // other.
  Result<int> other = third.bind(0);
  ASSERT_TRUE(other.ok());
  EXPECT_NE(*other, port_);
}

// Clients that send their request line by line, slowly, never keep the service from answering.
TEST_F(PreviewService, SlowClientsDoNotHoldTheService) {
  start();
  std::vector<int> slow;
  for (int i = 0; i < 12; ++i) {
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    slow.push_back(socket);
  }
  std::atomic<bool> done = false;
  // Sends each request line, then one header line per round to every socket. The empty line that
  // ends the headers never comes, so all twelve requests stay unfinished.
  std::thread trickle([&] {
    for (const int socket : slow) {
      ::send(socket, "GET /api/health HTTP/1.1\r\n", 26, MSG_NOSIGNAL);
    }
    // 100 rounds of 100 ms last about 10 seconds, well beyond the client's 3-second read timeout,
    // so the slow connections are still busy while the health request waits. Setting done ends the
    // loop early.
    for (int line = 0; !done && line < 100; ++line) {
      // MSG_NOSIGNAL makes a send to a connection the service has closed return an error; without
      // it, SIGPIPE would end the whole test process.
      for (const int socket : slow) ::send(socket, "X-Slow: 1\r\n", 11, MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  httplib::Client client("127.0.0.1", port_);
  client.set_read_timeout(std::chrono::seconds(3));
  const httplib::Result health = client.Get("/api/health");
  done = true;
  // The thread must be joined before the assertion below, which may return early: destroying a
  // joinable std::thread terminates the program. Joining also comes before the sockets it writes
  // to are closed.
  trickle.join();
  for (const int socket : slow) ::close(socket);
  ASSERT_TRUE(health) << "the service did not answer";
  EXPECT_EQ(health->status, 200);
}

}  // namespace
}  // namespace vantle::tools
