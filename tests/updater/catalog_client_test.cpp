#include "pricing-updater/catalog_client.hpp"

#include "tests/updater/loopback_server.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace vantle {
namespace {

using catalog_client::CatalogRequest;
using catalog_client::fetch_catalog;
using catalog_client::kMaxCatalogBytes;
using testing_support::LoopbackServer;
using testing_support::Responder;

CatalogRequest loopback(const LoopbackServer& server) {
  CatalogRequest request;
  request.url = server.url();
  request.ca_file = testing_support::test_ca_file();
  request.connect_timeout = std::chrono::seconds(5);
  request.total_timeout = std::chrono::seconds(20);
  return request;
}

std::string failure_text(const Result<Json>& result) {
  return result.ok() ? "(no failure)" : result.error().full_text();
}

// A JSON document padded with trailing blanks to exactly `size` bytes.
std::string json_of_size(std::size_t size) {
  std::string body = R"({"anthropic": {"models": {}}})";
  body.resize(size, ' ');
  return body;
}

// Sets an environment variable for the life of the object, then puts the old value back.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedVariable() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(CatalogClient, DownloadsAndParsesTheCatalog) {
  LoopbackServer server(testing_support::respond(200, R"({"openai": {"models": {}}})"));
  Result<Json> catalog = fetch_catalog(loopback(server));
  ASSERT_TRUE(catalog.ok()) << failure_text(catalog);
  EXPECT_EQ(*catalog, (Json{{"openai", {{"models", Json::object()}}}}));

  ASSERT_EQ(server.request_count(), 1u);
  const std::string head = server.requests()[0];
  EXPECT_TRUE(head.starts_with("GET /api.json HTTP/1.1\r\n")) << head;
  EXPECT_NE(head.find("\r\nUser-Agent: Vantle/0.1.1 pricing refresh\r\n"), std::string::npos)
      << head;
}

TEST(CatalogClient, ProductionDefaults) {
  const CatalogRequest request;
  EXPECT_EQ(request.url, "https://models.dev/api.json");
  EXPECT_TRUE(request.ca_file.empty());
  EXPECT_EQ(request.connect_timeout, std::chrono::seconds(10));
  EXPECT_EQ(request.total_timeout, std::chrono::seconds(30));
}

TEST(CatalogClient, StatusOutsideSuccessFails) {
  struct Case {
    Responder responder;
    std::string error;
  };
  const Case cases[] = {
      {testing_support::respond(404, "{}"), "Catalog request failed with status 404 Not Found"},
      {testing_support::respond(500, "{}"),
       "Catalog request failed with status 500 Internal Server Error"},
      {testing_support::respond(599, "{}"), "Catalog request failed with status 599"},
      // Redirects are not followed: the target would have answered with a catalog.
      {testing_support::respond(301, "", "Location: /moved.json\r\n"),
       "Catalog request returned 301 Moved Permanently"},
      {testing_support::respond(302, "", "Location: /moved.json\r\n"),
       "Catalog request returned 302 Found"},
  };
  for (const Case& c : cases) {
    LoopbackServer server(c.responder);
    Result<Json> catalog = fetch_catalog(loopback(server));
    EXPECT_EQ(failure_text(catalog), c.error);
    EXPECT_EQ(server.request_count(), 1u) << c.error;
  }
}

TEST(CatalogClient, BodySizeLimit) {
  struct Case {
    const char* name;
    Responder responder;
    bool accepted;
  };
  const std::string largest = json_of_size(kMaxCatalogBytes);
  const std::string one_more = json_of_size(kMaxCatalogBytes + 1);
  const Case cases[] = {
      {"length, at the limit", testing_support::respond(200, largest), true},
      {"chunked, at the limit", testing_support::respond_chunked(largest), true},
      {"until close, at the limit", testing_support::respond_until_close(largest), true},
      {"length, one byte over", testing_support::respond(200, one_more), false},
      {"chunked, one byte over", testing_support::respond_chunked(one_more), false},
      {"until close, one byte over", testing_support::respond_until_close(one_more), false},
      // Refused on the declared length alone: the body never comes.
      {"declared, one byte over", testing_support::respond_declared_length(kMaxCatalogBytes + 1),
       false},
  };
  for (const Case& c : cases) {
    LoopbackServer server(c.responder);
    Result<Json> catalog = fetch_catalog(loopback(server));
    if (c.accepted) {
      EXPECT_TRUE(catalog.ok()) << c.name << ": " << failure_text(catalog);
    } else {
      EXPECT_EQ(failure_text(catalog), "Pricing catalog exceeds 16 MB") << c.name;
    }
  }
}

TEST(CatalogClient, BodyThatIsNotJson) {
  struct Case {
    int status;
    std::string body;
    std::string error;
  };
  const Case cases[] = {
      {200, "<html>private-token-123</html>",
       "Pricing catalog is not valid JSON: parse error at line 1, column 1: syntax error while "
       "parsing value - invalid literal"},
      {200, "[1e99999123]", "Pricing catalog is not valid JSON: number overflow"},
      {200, "{\"a\": 1,\n \"private-token-123", "Pricing catalog is not valid JSON: parse error at "
       "line 2, column 20: syntax error while parsing object key - invalid string: missing "
       "closing quote"},
      {204, "", "Pricing catalog is not valid JSON: parse error at line 1, column 1: syntax "
       "error while parsing value - unexpected end of input; expected '[', '{', or a literal"},
  };
  // The parser's message names the position, never the bytes of the response.
  for (const Case& c : cases) {
    LoopbackServer server(testing_support::respond(c.status, c.body));
    EXPECT_EQ(failure_text(fetch_catalog(loopback(server))), c.error);
  }
}

// Nested containers, `depth` deep, with brackets inside a string that do not count.
std::string nested(std::size_t depth) {
  return std::string(depth, '[') + R"("[[[[")" + std::string(depth, ']');
}

TEST(CatalogClient, DeeplyNestedBodyIsRefused) {
  EXPECT_TRUE(catalog_client::parse_catalog(nested(256)).ok());
  EXPECT_EQ(failure_text(catalog_client::parse_catalog(nested(257))),
            "Pricing catalog is not valid JSON: nesting deeper than 256 levels");

  // Deep enough to overflow the stack of code that recurses over the document.
  const std::string cost =
      R"({"input": 1, "output": 1, "cache_read": 1, "cache_write": 1, "x": )" +
      nested(1'000'000) + "}";
  LoopbackServer server(testing_support::respond(
      200, R"({"openai": {"models": {"gpt-9": {"modalities": {"output": ["text"]}, "cost": )" +
               cost + "}}}}"));
  EXPECT_EQ(failure_text(fetch_catalog(loopback(server))),
            "Pricing catalog is not valid JSON: nesting deeper than 256 levels");
}

TEST(CatalogClient, ServerThatNeverAnswersTimesOut) {
  LoopbackServer server(testing_support::never_answer());
  CatalogRequest request = loopback(server);
  request.total_timeout = std::chrono::seconds(1);
  EXPECT_EQ(failure_text(fetch_catalog(request)),
            "Pricing catalog download failed: Timeout was reached");
}

TEST(CatalogClient, ServerMustBeTrustedAndSpeakHttps) {
  LoopbackServer server(testing_support::respond(200, "{}"));

  // The system's store does not hold the test authority.
  CatalogRequest untrusted = loopback(server);
  untrusted.ca_file.clear();
  const std::string refused = failure_text(fetch_catalog(untrusted));
  EXPECT_TRUE(refused.starts_with("Pricing catalog download failed: ")) << refused;

  CatalogRequest plain = loopback(server);
  plain.url.replace(0, 5, "http");
  EXPECT_EQ(failure_text(fetch_catalog(plain)),
            "Pricing catalog download failed: Unsupported protocol");
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(CatalogClient, ProxyComesFromTheEnvironmentAndStaysOutOfErrors) {
  LoopbackServer server(testing_support::respond(200, "{}"));
  // A proxy on a port that takes no connections, with credentials.
  const ScopedVariable no_proxy("no_proxy", nullptr);
  const ScopedVariable no_proxy_upper("NO_PROXY", nullptr);
  const ScopedVariable proxy("https_proxy", "http://user:hunter2@127.0.0.1:1");
  const std::string text = failure_text(fetch_catalog(loopback(server)));
  EXPECT_TRUE(text.starts_with("Pricing catalog download failed: ")) << text;
  EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
  EXPECT_EQ(server.connection_count(), 0u);
}

}  // namespace
}  // namespace vantle
