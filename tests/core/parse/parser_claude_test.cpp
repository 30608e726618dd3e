/*
 * Feeds Claude log lines to parser::parse and checks the usage events, markers and warnings that
 * come back. A ParseState carries the session, model and turn from one line to the next, so tests
 * with several lines depend on their order, while the table tests start each row with a fresh
 * state. Two tests replay fixture files; the others mostly build a single line with response_line
 * and vary one fragment of it. Event ids are compared as hashes of a readable identity string.
 */
#include "core/parse/parser.hpp"
#include "tests/core/parse/parser_test_support.hpp"

#include <gtest/gtest.h>

namespace vantle {
namespace {

using parser_test::ExpectedEvent;
using parser_test::kIncomplete;
using parser_test::marker_of;

// Expected when the usage has a speed of exactly "fast"; "Fast" does not trigger it.
constexpr const char* kFastMode =
    "Pricing unavailable: Claude fast mode is outside the bundled standard rate snapshot";
// Expected when the one-hour part of the cache write breakdown is above 0; a part that is present
// but 0 gives no warning.
constexpr const char* kHourCache =
    "Pricing unavailable: one-hour cache write rate requires a verified override";
// Expected when a line has no request id, message id or uuid to build its identity from.
constexpr const char* kNoStableId =
    "No stable event ID: identity falls back to session, timestamp and source line; shifted "
    "excerpts may not deduplicate";
// Goes with a scope of exactly "combined". In the fixture such an event also has the scope
// "parent-rollup" where others have "session-own".
constexpr const char* kRollup =
    "Parent rollup retained for provenance; excluded from own/global totals";
// Reported as the warning of the line itself, because a line without a valid time gives no event
// that could carry it.
constexpr const char* kUndated = "Usage record lacks a valid timestamp; omitted from totals";

// Replays a whole session through one state. Line numbers count from 1 in run.line() and in the
// events, but run.lines is indexed from 0.
TEST(ClaudeParser, SessionWithSnapshotsFinalsCompactionAndSyntheticLine) {
  const std::string path = "/logs/claude/3f2a-session.jsonl";
  const parser_test::Run run = parser_test::parse_fixture(Provider::claude, "claude/3f2a-session.jsonl", path);
  ASSERT_EQ(run.lines.size(), 11u);

  const std::vector<bool> recognized = {false, true, true, true, true, true,
                                        true,  true, true, false, true};
  for (std::size_t i = 0; i < recognized.size(); ++i) {
    EXPECT_EQ(run.lines[i].recognized, recognized[i]) << "line " << i + 1;
    EXPECT_FALSE(run.lines[i].malformed);
    EXPECT_TRUE(run.lines[i].limits.empty());
  }

  parser_test::expect_events(
      run.events(),
      {
          {"claude:response:msg_1:req_1", "claude:s1", "2026-03-01T08:00:05.123Z",
           "claude-opus-4-6", "i=10 o=5 cr=100 cw=20 r=0 t=135", "response-snapshot", 2, "req_1",
           "msg_1"},
          {"claude:response:msg_1:req_1", "claude:s1", "2026-03-01T08:00:07.000Z",
           "claude-opus-4-6", "i=10 o=42 cr=100 cw=20 r=0 t=172", "response-final", 3, "req_1",
           "msg_1", {}, "session-own", true, 2100},
          {"claude:response:msg_2:req_2", "claude:s1", "2026-03-01T08:01:00.500Z",
           "claude-sonnet-4-6", "i=7 o=3 cr=0 cw=540 r=0 t=550", "response-final", 4, "req_2",
           "msg_2", {kFastMode, kHourCache}, "session-own", true, 900},
          {"claude:s1:fallback:2026-03-01T08:04:00.000Z:7", "claude:s1",
           "2026-03-01T08:04:00.000Z", "claude-sonnet-4-6",
           "i=12 o=0 cr=3 cw=0 r=0 t=15 ?output ?cache_write", "response-snapshot", 7,
           std::nullopt, std::nullopt, {kNoStableId, kIncomplete}},
          {"claude:uuid:u9", "claude:s1", "2026-03-01T08:05:00.000Z", "claude-sonnet-4-6",
           "i=100 o=50 cr=0 cw=0 r=0 t=150", "response-final", 9, std::nullopt, std::nullopt,
           {kRollup}, "parent-rollup"},
      },
      path);

  EXPECT_EQ(run.line(4).marker,
            marker_of("model-switch", "claude-opus-4-6 \u2192 claude-sonnet-4-6",
                      "2026-03-01T08:01:00.500Z"));
  EXPECT_EQ(run.line(5).marker,
            marker_of("compaction", "Context compacted", "2026-03-01T08:02:00.000Z"));
  EXPECT_EQ(run.line(6).marker, marker_of("model-switch", "claude-sonnet-4-6 \u2192 <synthetic>",
                                          "2026-03-01T08:03:00.000Z"));
  EXPECT_EQ(run.line(7).marker, marker_of("model-switch", "<synthetic> \u2192 claude-sonnet-4-6",
                                          "2026-03-01T08:04:00.000Z"));
  for (std::size_t line : {1, 2, 3, 8, 9, 10, 11}) {
    EXPECT_EQ(run.line(line).marker, std::nullopt) << "line " << line;
  }
  EXPECT_EQ(run.line(8).warning, kUndated);
  EXPECT_TRUE(run.line(8).events.empty());
  for (std::size_t line : {1, 2, 3, 4, 5, 6, 7, 9, 10, 11}) {
    EXPECT_EQ(run.line(line).warning, std::nullopt) << "line " << line;
  }

  const SessionMeta& session = run.state.session;
  EXPECT_EQ(session.id, "claude:s1");
  EXPECT_EQ(session.provider, "claude");
  EXPECT_EQ(session.raw_id, "s1");
  EXPECT_EQ(session.parent_id, std::nullopt);
  EXPECT_EQ(session.project_path, "/home/dev/shop");
  EXPECT_EQ(session.first_at, "2026-03-01T08:00:05.123Z");
  // This is later than the last usage event at 08:05, so lines without usage move the end of the
  // session too.
  EXPECT_EQ(session.last_at, "2026-03-01T08:06:00.000Z");
  EXPECT_EQ(session.source_path, path);
  EXPECT_TRUE(session.completed);
  EXPECT_EQ(run.state.model, "claude-sonnet-4-6");
}

// The first line takes its agent, x9, from the file name agent-x9, and the second is given a7
// instead. Both ids keep the s1 prefix, while the parent changes from s1 to root0, so the parent
// is not simply the front part of the id.
TEST(ClaudeParser, SubagentFileNamesItsAgentFromTheStemUnlessTheLineNamesOne) {
  const std::string path = "/logs/claude/s1/subagents/agent-x9.jsonl";
  parser::ParseContext context;
  const std::vector<std::string> lines = parser_test::fixture_lines("claude/agent-x9.jsonl");
  ParseState state;

  const parser::Parsed first = parser::parse(context, Provider::claude, lines[0], state, path, 1);
  EXPECT_EQ(state.session.id, "claude:s1/agent:x9");
  EXPECT_EQ(state.session.raw_id, "x9");
  EXPECT_EQ(state.session.parent_id, "claude:s1");
  EXPECT_EQ(state.session.project_path, "/home/dev/shop");
  parser_test::expect_events(first.events,
                             {{"claude:response:msg_a1", "claude:s1/agent:x9",
                               "2026-03-01T08:10:00.000Z", "claude-haiku-4-5",
                               "i=30 o=8 cr=0 cw=0 r=0 t=38", "response-final", 1, std::nullopt,
                               "msg_a1"}},
                             path);

  // The same state is passed on, so the new agent id starts a new session within one file. The
  // project path is emptied and first_at starts again at this line's own time.
  const parser::Parsed second = parser::parse(context, Provider::claude, lines[1], state, path, 2);
  EXPECT_EQ(state.session.id, "claude:s1/agent:a7");
  EXPECT_EQ(state.session.raw_id, "a7");
  EXPECT_EQ(state.session.parent_id, "claude:root0");
  EXPECT_EQ(state.session.project_path, "");
  EXPECT_EQ(state.session.first_at, "2026-03-01T08:11:00.000Z");
  EXPECT_EQ(state.session.last_at, "2026-03-01T08:11:00.000Z");
  EXPECT_EQ(second.marker, std::nullopt);
  parser_test::expect_events(second.events,
                             {{"claude:response:msg_a2:req_a2", "claude:s1/agent:a7",
                               "2026-03-01T08:11:00.000Z", "claude-haiku-4-5",
                               "i=4 o=2 cr=1 cw=0 r=0 t=7", "response-final", 2, "req_a2",
                               "msg_a2"}},
                             path);
}

// Builds one assistant line from raw JSON fragments, each either empty or starting with a comma.
// ids lands on the outer object, message_extra inside message and usage_extra at the end of usage.
// The base usage has no cache write count, so an event gets kIncomplete unless usage_extra
// supplies one.
std::string response_line(const std::string& session, const std::string& ids,
                          const std::string& message_extra = "",
                          const std::string& usage_extra = "") {
  return R"({"type":"assistant","sessionId":")" + session + R"(","timestamp":"2026-03-01T08:00:00Z")" +
         ids + R"(,"message":{"role":"assistant","model":"claude-opus-4-6")" + message_extra +
         R"(,"usage":{"input_tokens":1,"output_tokens":1,"cache_read_input_tokens":0)" +
         usage_extra + "}}}";
}

// Both copies of a response differ in session, file and line number, yet must hash to one event
// id. The session id of each event remains its own.
TEST(ClaudeParser, ProviderIdsGiveOneIdAcrossSessionsAndFiles) {
  struct Case {
    const char* ids;
    const char* identity;
  };
  // A request id is preferred to a uuid and may be spelled either way. An empty requestId does not
  // count as present, so the last row falls through to request_id.
  const Case cases[] = {
      {R"(,"requestId":"r1","uuid":"u1","message_id_holder":0)", "request:r1"},
      {R"(,"request_id":"r2")", "request:r2"},
      {R"(,"uuid":"u3")", "uuid:u3"},
      {R"(,"requestId":"","request_id":"r4")", "request:r4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.identity);
    ParseState first;
    ParseState second;
    const parser::Parsed a = parser::parse(Provider::claude, response_line("sa", c.ids), first, "/l/a.jsonl", 3);
    const parser::Parsed b = parser::parse(Provider::claude, response_line("sb", c.ids), second, "/l/b.jsonl", 9);
    ASSERT_EQ(a.events.size(), 1u);
    ASSERT_EQ(b.events.size(), 1u);
    EXPECT_EQ(a.events[0].id, model::hash(std::string("claude:") + c.identity));
    EXPECT_EQ(b.events[0].id, a.events[0].id);
    EXPECT_EQ(a.events[0].session_id, "claude:sa");
    EXPECT_EQ(b.events[0].session_id, "claude:sb");
  }

  // Message ids live inside `message`.
  ParseState state;
  // The message id wins over the uuid. With no request id to add, the identity ends after m5,
  // unlike "msg_1:req_1" in the fixture.
  const parser::Parsed only_message = parser::parse(
      Provider::claude, response_line("sa", R"(,"uuid":"u5")", R"(,"id":"m5")"), state, "/l/a.jsonl", 1);
  ASSERT_EQ(only_message.events.size(), 1u);
  EXPECT_EQ(only_message.events[0].id, model::hash("claude:response:m5"));
  EXPECT_EQ(only_message.events[0].turn_id, "m5");

  // Without any id the identity is the session's own.
  ParseState other;
  // The identity is now session, time and line number 12, so the same line at another position
  // would get another id. The time is used in its normalized form with milliseconds, though the
  // line has none.
  const parser::Parsed fallback = parser::parse(Provider::claude, response_line("sc", ""), other, "/l/c.jsonl", 12);
  ASSERT_EQ(fallback.events.size(), 1u);
  EXPECT_EQ(fallback.events[0].id,
            model::hash("claude:sc:fallback:2026-03-01T08:00:00.000Z:12"));
  EXPECT_EQ(fallback.events[0].warnings, (std::vector<std::string>{kNoStableId, kIncomplete}));
}

TEST(ClaudeParser, CacheWriteCountsAndUnknownCategories) {
  // The usage text lists input, output, cache read, cache write, r and total; a name after "?"
  // marks a count that is unknown, not zero.
  struct Case {
    const char* usage_extra;
    const char* usage;
    std::vector<std::string> warnings;
  };
  // A numeric total wins over the breakdown, so 0 stays 0 beside a part of 500. Without a usable
  // total the parts are added, 500 + 7 = 507, and the string "5" gives way to a part of 9. A null
  // total means 0, but a missing one is unknown. In the row with huge counts the repeated keys
  // override the base values: 18446744073709551615 still fits in 64 bits, one more does not and
  // makes output unknown, and the total stays at the maximum instead of wrapping when the 1 is
  // added.
  const Case cases[] = {
      {R"(,"cache_creation_input_tokens":0,"cache_creation":{"ephemeral_5m_input_tokens":500})",
       "i=1 o=1 cr=0 cw=0 r=0 t=2", {}},
      {R"(,"cache_creation":{"ephemeral_5m_input_tokens":500,"ephemeral_1h_input_tokens":7})",
       "i=1 o=1 cr=0 cw=507 r=0 t=509", {kHourCache}},
      {"", "i=1 o=1 cr=0 cw=0 r=0 t=2 ?cache_write", {kIncomplete}},
      {R"(,"cache_creation_input_tokens":null)", "i=1 o=1 cr=0 cw=0 r=0 t=2", {}},
      {R"(,"cache_creation_input_tokens":"5","cache_creation":{"ephemeral_5m_input_tokens":9})",
       "i=1 o=1 cr=0 cw=9 r=0 t=11", {}},
      {R"(,"cache_creation_input_tokens":2.0,"cache_creation":[])",
       "i=1 o=1 cr=0 cw=0 r=0 t=2", {}},
      {R"(,"cache_creation_input_tokens":4,"cache_creation":{"ephemeral_1h_input_tokens":0})",
       "i=1 o=1 cr=0 cw=4 r=0 t=6", {}},
      {R"(,"cache_creation_input_tokens":1,"input_tokens":18446744073709551615,"output_tokens":18446744073709551616)",
       "i=18446744073709551615 o=0 cr=0 cw=1 r=0 t=18446744073709551615 ?output", {kIncomplete}},
      {R"(,"cache_creation_input_tokens":1,"speed":"fast","scope":"combined")",
       "i=1 o=1 cr=0 cw=1 r=0 t=3", {kFastMode, kRollup}},
      {R"(,"cache_creation_input_tokens":1,"speed":"Fast","scope":"Combined")",
       "i=1 o=1 cr=0 cw=1 r=0 t=3", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.usage_extra);
    ParseState state;
    // The uuid gives each row a stable identity, which keeps kNoStableId out of the warnings
    // compared below.
    const parser::Parsed parsed =
        parser::parse(Provider::claude, response_line("s", R"(,"uuid":"u")", "", c.usage_extra), state,
                      "/l/s.jsonl", 1);
    EXPECT_FALSE(parsed.malformed);
    ASSERT_EQ(parsed.events.size(), 1u);
    EXPECT_EQ(parser_test::usage_text(parsed.events[0].usage), c.usage);
    EXPECT_EQ(parsed.events[0].warnings, c.warnings);
  }
}

// Either sign is enough: a stop_reason that is a string, even an empty one, or isFinal as the
// boolean true. So "tool_use" is final despite isFinal being false, while the number 5 and the
// string "true" do not count.
TEST(ClaudeParser, ResponseEndsWithAStopReasonStringOrIsFinal) {
  struct Case {
    const char* message_extra;
    const char* line_extra;
    const char* kind;
  };
  const Case cases[] = {
      {R"(,"stop_reason":"end_turn")", "", "response-final"},
      {R"(,"stop_reason":"")", "", "response-final"},
      {R"(,"stop_reason":"tool_use")", R"(,"isFinal":false)", "response-final"},
      {R"(,"stop_reason":null)", R"(,"isFinal":true)", "response-final"},
      {R"(,"stop_reason":5)", R"(,"isFinal":false)", "response-snapshot"},
      {"", R"(,"isFinal":"true")", "response-snapshot"},
      {"", "", "response-snapshot"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.message_extra) + c.line_extra);
    ParseState state;
    // isFinal belongs to the outer object, so it travels with the uuid in the ids fragment, while
    // stop_reason goes inside message.
    const parser::Parsed parsed = parser::parse(
        Provider::claude, response_line("s", std::string(R"(,"uuid":"u")") + c.line_extra, c.message_extra),
        state, "/l/s.jsonl", 1);
    ASSERT_EQ(parsed.events.size(), 1u);
    EXPECT_EQ(parsed.events[0].kind, c.kind);
  }
}

// Usage counts only as an object inside the message of an assistant. Being recognized is a
// separate matter: a compaction or session end is recognized without giving an event. The
// compaction here has no timestamp and gives no marker, unlike the dated one in the fixture.
TEST(ClaudeParser, LinesThatAreNotUsageCandidates) {
  struct Case {
    const char* line;
    bool recognized;
  };
  const Case cases[] = {
      {R"({"type":"user","message":{"role":"user","usage":{"input_tokens":5}}})", false},
      {R"({"type":"assistant","message":{"role":"assistant","usage":"5"}})", false},
      {R"({"type":"assistant","message":{"role":"assistant"}})", false},
      {R"({"type":"assistant","usage":{"input_tokens":5}})", false},
      {R"({"type":"system","subtype":"compact_boundary"})", true},
      {R"({"type":"system","subtype":"informational","timestamp":"2026-03-01T08:00:00Z"})", false},
      {R"({"type":"session-end"})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ParseState state;
    const parser::Parsed parsed = parser::parse(Provider::claude, c.line, state, "/l/s.jsonl", 1);
    EXPECT_EQ(parsed.recognized, c.recognized);
    EXPECT_TRUE(parsed.events.empty());
    EXPECT_EQ(parsed.marker, std::nullopt);
    EXPECT_EQ(parsed.warning, std::nullopt);
    // The informational row does have a valid timestamp, and even that leaves the start of the
    // session unset.
    EXPECT_EQ(state.session.first_at, "");
  }
}

TEST(ClaudeParser, ASwitchOfSessionResetsSessionModelAndTurn) {
  ParseState state;
  // A leftover turn is planted before any session is known; the first line sets session s1 and
  // must clear it.
  state.turn.emplace("t-old");
  (void)parser::parse(Provider::claude, response_line("s1", R"(,"uuid":"u","cwd":"/p")"), state, "/l/x.jsonl", 1);
  EXPECT_EQ(state.model, "claude-opus-4-6");
  EXPECT_EQ(state.turn, std::nullopt);
  EXPECT_EQ(state.session.project_path, "/p");
  EXPECT_FALSE(state.session.completed);

  (void)parser::parse(Provider::claude, R"({"type":"session-end","sessionId":"s1"})", state, "/l/x.jsonl", 2);
  EXPECT_TRUE(state.session.completed);

  // The line is not recognized, but its session id alone is enough to switch. Project path, times,
  // completed flag and model are all cleared, while the source path is filled in again because the
  // file is the same.
  const parser::Parsed other =
      parser::parse(Provider::claude, R"({"type":"user","sessionId":"s2"})", state, "/l/x.jsonl", 3);
  EXPECT_FALSE(other.recognized);
  EXPECT_EQ(state.session.id, "claude:s2");
  EXPECT_EQ(state.session.raw_id, "s2");
  EXPECT_EQ(state.session.project_path, "");
  EXPECT_EQ(state.session.first_at, "");
  EXPECT_EQ(state.session.source_path, "/l/x.jsonl");
  EXPECT_FALSE(state.session.completed);
  EXPECT_EQ(state.model, "");
}

}  // namespace
}  // namespace vantle
