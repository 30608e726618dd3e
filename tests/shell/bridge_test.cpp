// The page side of the desktop window without a window: serving the embedded files with their
// types and policy, the check of every bridge call, the reading of messages, event delivery and
// the window-state file.
#include "shell/bridge.hpp"
#include "shell/frontend_assets.hpp"
#include "shell/window_state.hpp"

#include "tests/core/temp_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

namespace vantle::shell {
namespace {

// The set is picked for its edge cases: two scripts, one of them empty, for the policy hashes, and
// a nested index page for the folder fallback.
const EmbeddedFile kFiles[] = {
    {"/index.html", "<!doctype html><div id=root></div>"},
    {"/assets/index-a.js", "console.log(1)"},
    {"/assets/charts-b.js", ""},
    {"/assets/index-c.css", "body{}"},
    {"/vantle.svg", "<svg/>"},
    {"/docs/index.html", "docs"},
};

TEST(FrontendAssetsTest, ServesWithFallbacksAndTypes) {
  const FrontendAssets assets(kFiles);
  // The query is dropped before the lookup. A folder path finds its own index page with or without
  // the trailing slash, and an unknown path such as /sessions/abc falls back to the root page
  // instead of failing.
  const std::pair<std::string, std::string> cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/index.html?compact=1", "/index.html"},
      {"/assets/index-a.js", "/assets/index-a.js"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/sessions/abc", "/index.html"},
  };
  for (const auto& [path, key] : cases) {
    std::optional<ServedFile> served = assets.serve(path);
    ASSERT_TRUE(served) << path;
    EXPECT_EQ(served->key, key) << path;
  }
  const std::pair<std::string, std::string> types[] = {{"/index.html", "text/html"},
                                                       {"/assets/index-a.js", "text/javascript"},
                                                       {"/assets/index-c.css", "text/css"},
                                                       {"/vantle.svg", "image/svg+xml"}};
  for (const auto& [path, type] : types) {
    std::optional<ServedFile> served = assets.serve(path);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->content_type, type);
    // Only HTML responses carry a policy; scripts, styles and images have none.
    EXPECT_EQ(served->content_security_policy.has_value(), type == "text/html") << path;
  }
  // The span covers just the two scripts, so the root page that the fallback relies on is absent
  // and nothing is served.
  EXPECT_FALSE(FrontendAssets(std::span<const EmbeddedFile>(kFiles + 1, 2)).serve("/").has_value());
}

TEST(FrontendAssetsTest, PolicyHoldsOneHashPerScriptAndInlineStyles) {
  EXPECT_EQ(script_hash_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  const std::string policy = *FrontendAssets(kFiles).serve("/")->content_security_policy;
  // The hashes appear in text order, not file order, so min and max build the expected list
  // without fixing which script comes first.
  const std::string script_src =
      "script-src 'self' " +
      std::min(script_hash_source(""), script_hash_source("console.log(1)")) + " " +
      std::max(script_hash_source(""), script_hash_source("console.log(1)")) + ";";
  EXPECT_NE(policy.find(script_src), std::string::npos) << policy;
  // A SHA-256 digest has 32 bytes, or 256 bits. At six bits per Base64 character that takes 43
  // characters, and one equals sign pads the group to 44.
  const std::regex hash("'sha256-[A-Za-z0-9+/]{43}='");
  // Counting matches over the whole policy shows that each of the two scripts adds one hash and
  // that no other directive carries any.
  EXPECT_EQ(std::distance(std::sregex_iterator(policy.begin(), policy.end(), hash),
                          std::sregex_iterator()),
            2);
  EXPECT_NE(policy.find("style-src 'self' 'unsafe-inline';"), std::string::npos);
  EXPECT_EQ(policy.find("unsafe-eval"), std::string::npos);
  EXPECT_NE(policy.find("object-src 'none'"), std::string::npos);
  EXPECT_NE(policy.find("frame-src 'none'"), std::string::npos);
}

TEST(BridgeTest, CallsAreCheckedByWindowAndPage) {
  struct Case {
    std::string command, label, origin;
    bool allowed;
  };
  // A call passes only if command, window label and origin are all accepted. The refused rows each
  // spoil one of the three: an unlisted command, a foreign or empty origin, or the unknown label
  // settings. Plugin commands are accepted by full name, so allowing plugin:event|listen does not
  // admit plugin:event|emit.
  const Case cases[] = {
      {"dispatch", "main", "vantle://app", true},
      {"compact", "compact", "vantle://app", true},
      {"save_export", "compact", "vantle://app", true},
      {"plugin:dialog|open", "main", "vantle://app", true},
      {"plugin:event|listen", "compact", "vantle://app", true},
      {"plugin:event|unlisten", "main", "vantle://app", true},
      {"plugin:window|is_focused", "main", "vantle://app", true},
      {"plugin:event|emit", "main", "vantle://app", false},
      {"plugin:dialog|save", "main", "vantle://app", false},
      {"plugin:window|close", "main", "vantle://app", false},
      {"shell_exec", "main", "vantle://app", false},
      {"dispatch", "main", "https://example.com", false},
      {"dispatch", "main", "vantle://other", false},
      {"dispatch", "main", "", false},
      {"dispatch", "settings", "vantle://app", false},
  };
  for (const Case& c : cases) {
    // A value from refuse_call means the call is refused, hence the negation before comparing with
    // allowed.
    EXPECT_EQ(!refuse_call(c.command, c.label, c.origin).has_value(), c.allowed)
        << c.command << " " << c.label << " " << c.origin;
  }
}

TEST(BridgeTest, PageOrigins) {
  // Scheme, host and any explicit port are kept, while path and query are dropped. An address with
  // a user part, or without a host, gives an empty origin, which refuse_call turns down in the
  // table above.
  EXPECT_EQ(page_origin("vantle://app/index.html?compact=1"), "vantle://app");
  EXPECT_EQ(page_origin("vantle://app"), "vantle://app");
  EXPECT_EQ(page_origin("https://example.com:8443/x"), "https://example.com:8443");
  EXPECT_EQ(page_origin("vantle://user@app/"), "");
  EXPECT_EQ(page_origin("about:blank"), "");
  EXPECT_EQ(page_origin(""), "");
}

TEST(BridgeTest, MalformedMessagesAreRefused) {
  // The cases run from broken JSON through values that are not objects to a missing or non-text
  // cmd and an args that is not an object. The last repeats cmd, which would otherwise leave it
  // open which command was checked and which one ran.
  for (std::string_view text : {"", "{", "[]", "\"dispatch\"", "{\"args\":{}}", "{\"cmd\":5}",
                                "{\"cmd\":\"x\",\"args\":[]}", "{\"cmd\":\"x\",\"cmd\":\"y\"}"}) {
    EXPECT_FALSE(parse_bridge_message(text).ok()) << text;
  }
  // This message is well formed and names a known command, so its 300 nested arrays are the only
  // ground for refusal.
  std::string deep = "{\"cmd\":\"dispatch\",\"args\":{\"a\":" + std::string(300, '[') +
                     std::string(300, ']') + "}}";
  EXPECT_FALSE(parse_bridge_message(deep).ok());

  Result<BridgeCall> call = parse_bridge_message(R"({"cmd":"dispatch","args":{"request":{}}})");
  ASSERT_TRUE(call.ok());
  EXPECT_EQ(call->command, "dispatch");
  EXPECT_EQ(call->arguments, (Json{{"request", Json::object()}}));
  // Absent args are read as an empty object, so a command without parameters may leave them out.
  EXPECT_EQ(parse_bridge_message(R"({"cmd":"compact"})")->arguments, Json::object());
}

TEST(BridgeTest, EventsTravelAsAsciiJsonLiterals) {
  const std::string script =
      event_script("index-error", R"({"message":"</script>\u2028é\"'); alert(1); ('"})");
  EXPECT_EQ(script,
            "window.__VANTLE_DELIVER__ && window.__VANTLE_DELIVER__(\"index-error\", "
            "{\"message\":\"</script>\\u2028\\u00e9\\\"'); alert(1); ('\"});");
  // This payload is already JSON, a quoted text, so it is passed on without a second pair of
  // quotes.
  EXPECT_EQ(event_script("navigate", "\"help\""),
            "window.__VANTLE_DELIVER__ && window.__VANTLE_DELIVER__(\"navigate\", \"help\");");
  // Text that is not JSON arrives as a string, never as code.
  EXPECT_EQ(event_script("navigate", "help\"); alert(1); (\""),
            "window.__VANTLE_DELIVER__ && window.__VANTLE_DELIVER__(\"navigate\", "
            "\"help\\\"); alert(1); (\\\"\");");
}

TEST(BridgeTest, RepliesAndOpenOptions) {
  // Replies are compared as parsed JSON, so spacing and key order do not matter. The outcome is
  // told by the key: ok, refusal or error.
  EXPECT_EQ(Json::parse(reply_text(CommandReply::success(Json{{"saved", false}}))),
            (Json{{"ok", {{"saved", false}}}}));
  EXPECT_EQ(Json::parse(reply_text(CommandReply::refused("bad"))), (Json{{"refusal", "bad"}}));
  const UserError error = UserError::native("compact", "gone");
  // With an error set, the reply holds only the error key, even though a text is present in the
  // first field.
  EXPECT_EQ(Json::parse(reply_text(CommandReply{std::string(), error, std::nullopt})),
            (Json{{"error", error.to_json()}}));

  // The dialog settings sit one level down, under options. Each filter becomes a pair of name and
  // extensions, so second below is the extension list.
  Result<OpenOptions> options = parse_open_options(
      Json{{"options",
            {{"directory", false},
             {"multiple", false},
             {"filters", Json::array({{{"name", "Session logs"}, {"extensions", {"jsonl"}}}})}}}});
  ASSERT_TRUE(options.ok());
  EXPECT_FALSE(options->directory);
  ASSERT_EQ(options->filters.size(), 1u);
  EXPECT_EQ(options->filters[0].second, std::vector<std::string>{"jsonl"});
  // Missing options are accepted, but a value of the wrong type is an error: the text "yes" is not
  // converted to true.
  EXPECT_TRUE(parse_open_options(Json::object()).ok());
  EXPECT_FALSE(parse_open_options(Json{{"options", {{"directory", "yes"}}}}).ok());
  EXPECT_FALSE(parse_open_options(Json{{"options", {{"filters", {{{"name", 1}}}}}}}).ok());
}

TEST(WindowStateTest, RoundTripsAndSkipsWhatDoesNotRead) {
  testing_support::TempFolder folder;
  const std::string path = folder.file(".window-state.json");
  EXPECT_TRUE(load_window_states(path).empty());
  // The second window has no stored position, and the round trip must keep that as absent instead
  // of turning it into zero.
  const WindowStates states{{"main", {1200, 800, 10, 20, true}},
                            {"compact", {430, 550, std::nullopt, std::nullopt, false}}};
  ASSERT_TRUE(save_window_states(path, states).ok());
  EXPECT_EQ(load_window_states(path), states);

  // The stream is a temporary that closes at the end of the statement, so the text is on disk
  // before the next load. Entries are judged one by one: the negative width drops main, the bare
  // number drops x, and compact survives although it has no position.
  std::ofstream(path)
      << R"({"main":{"width":-5,"height":3},"compact":{"width":400,"height":300},"x":1})";
  const WindowStates partial = load_window_states(path);
  EXPECT_EQ(partial.size(), 1u);
  EXPECT_EQ(partial.at("compact").width, 400);
  // Text that does not parse at all leaves no entry to keep, so the result is the same as for a
  // missing file.
  std::ofstream(path) << "not json";
  EXPECT_TRUE(load_window_states(path).empty());
}

}  // namespace
}  // namespace vantle::shell
