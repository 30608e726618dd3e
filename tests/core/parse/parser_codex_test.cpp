/*
 * Checks how the Codex parser turns rollout and headless JSON lines into usage events, markers,
 * limit records, warnings and session state. Lines come either from fixture files or from strings
 * built by the two JSON helpers, and go through the parser in order with one state, because
 * cumulative totals only gain meaning from the records before them. Expected events are compared
 * as rows, after which the tests look at the state left behind, such as counters, sequence,
 * generation and the response sets. The later tests cover edge cases: missing totals, decreasing
 * counters, unusable limits, a changed session and capped collections.
 */
#include "core/parse/parser.hpp"
#include "tests/core/parse/parser_test_support.hpp"

#include <gtest/gtest.h>

namespace vantle {
namespace {

using parser_test::kIncomplete;
using parser_test::marker_of;

// The texts below are compared with the parser's output as whole strings, so a change of wording
// on either side breaks the tests. This one is expected on the session's own event that follows a
// carry-in, not on the carry-in event itself.
constexpr const char* kOpening =
    "Opening cumulative balance includes historical carry-in, kept separate from observed usage";
// Expected on the own event of the record whose total went down, and only when that record also
// reports latest usage. A decrease without latest usage yields a carry-in event with no warning.
constexpr const char* kDecrease =
    "Cumulative counter decreased: reported latest usage starts a new segment; an unknown "
    "balance is not invented";
constexpr const char* kCorrection = "Corrected response snapshot replaces the earlier contribution";
constexpr const char* kDeltaOnly =
    "Delta-only usage; weak identity uses session, timestamp and turn when no request ID exists";
constexpr const char* kFlex =
    "Pricing unavailable: recorded service tier flex is not in the standard snapshot";
// Reasoning tokens are a part of output tokens, so they cannot exceed them. In the test below,
// output 4 with reasoning 9 is reported as r=4, and this text is added to the event.
constexpr const char* kInvalidSubset = "Invalid subset counters capped at the enclosing category";
// Goes on the session's warnings rather than on an event. It is expected for a child session that
// gives no start ordinal, and absent for children that give one, even when the ordinal is 0.
constexpr const char* kLegacy =
    "Legacy child history has no ordinal boundary: timestamp and response identity "
    "reconciliation may leave rewritten inherited usage incompletely attributed";
constexpr const char* kExternal =
    "This rollout references external inherited history; only locally observed own usage is "
    "counted";

// A token count line; `total` and `last` are JSON usage objects or empty for none.
std::string token_count(const std::string& time, const std::string& total, const std::string& last,
                        const std::string& payload_extra = "") {
  // Leaving both usage arguments empty still produces an "info" object, only with nothing in it.
  std::string info;
  if (!total.empty()) info += R"("total_token_usage":)" + total;
  // The comma is written only when a total came first, so that a record holding just the latest
  // usage stays valid JSON.
  if (!last.empty()) info += std::string(info.empty() ? "" : ",") + R"("last_token_usage":)" + last;
  std::string line = "{";
  // An empty time leaves the key out altogether instead of writing an empty string, which is how
  // the tests build undated records.
  if (!time.empty()) line += R"("timestamp":")" + time + R"(",)";
  // The extra text is spliced straight after the payload type, so a caller must start it with a
  // comma, as in ,"request_id":"r1". The three closing braces end info, payload and the record, in
  // that order.
  return line + R"("type":"event_msg","payload":{"type":"token_count")" + payload_extra +
         R"(,"info":{)" + info + "}}}";
}

// Input is the raw figure that already includes cached tokens, while expected events list the two
// apart. All four categories are written even when zero, so a test that needs a missing category
// has to spell out its JSON by hand. The parameter order differs from the order of the JSON keys:
// cached comes third here but second in the text.
std::string counts(std::uint64_t input, std::uint64_t output, std::uint64_t cached = 0,
                   std::uint64_t reasoning = 0) {
  return R"({"input_tokens":)" + std::to_string(input) + R"(,"cached_input_tokens":)" +
         std::to_string(cached) + R"(,"output_tokens":)" + std::to_string(output) +
         R"(,"reasoning_output_tokens":)" + std::to_string(reasoning) + "}";
}

TEST(CodexParser, FreshRolloutCountsIncreasesAndReusesRequestIds) {
  const std::string path = "/logs/codex/rollout-2026-03-01T10-00-00-th-a.jsonl";
  const parser_test::Run run =
      parser_test::parse_fixture(Provider::codex, "codex/rollout-2026-03-01T10-00-00-th-a.jsonl", path);
  // An assertion rather than an expectation, because the loop and the later checks address lines
  // by number and would make no sense on a shorter run.
  ASSERT_EQ(run.lines.size(), 12u);
  for (std::size_t line = 1; line <= 12; ++line) {
    EXPECT_EQ(run.line(line).recognized, line != 3) << "line " << line;
    EXPECT_EQ(run.line(line).warning, std::nullopt) << "line " << line;
  }

  // The identity holds the timestamp and the raw cumulative balance, starting with input, output
  // and cached, so the same counter reading at the same time gives the same id.
  const std::string counter_4 = "codex:th-a:counter:2026-03-01T10:00:05.000Z:100:10:0:0:0";
  // The balance goes from 100/10 to 250/30 with 50 cached. Uncached input is 250 - 50 = 200, less
  // the earlier 100 gives i=100; output is 30 - 10 = 20; the total is 100 + 20 + 50 = 170.
  // Reasoning never adds to t, since it is already within output.
  const std::string counter_5 = "codex:th-a:counter:2026-03-01T10:00:09.000Z:250:30:50:0:0";
  parser_test::expect_events(
      run.events(),
      {
          {counter_4, "codex:th-a", "2026-03-01T10:00:05.000Z", "gpt-5.6-sol",
           "i=100 o=10 cr=0 cw=0 r=0 t=110", "cumulative-difference", 4, std::nullopt, "t1", {},
           "session-own", false},
          {counter_5, "codex:th-a", "2026-03-01T10:00:09.000Z", "gpt-5.6-sol",
           "i=100 o=20 cr=50 cw=0 r=0 t=170", "cumulative-difference", 5, std::nullopt, "t1",
           {}, "session-own", false},
          {"codex:th-a:request:req-7", "codex:th-a", "2026-03-01T10:01:04.000Z",
           "gpt-5.6-terra", "i=150 o=20 cr=0 cw=0 r=5 t=170", "cumulative-difference", 8,
           "req-7", "t2", {}, "session-own", false},
          {"codex:th-a:request:req-7", "codex:th-a", "2026-03-01T10:01:06.000Z",
           "gpt-5.6-terra", "i=170 o=30 cr=0 cw=0 r=5 t=200", "cumulative-difference", 9,
           "req-7", "t2", {kCorrection}, "session-own", false},
      },
      path);

  // The limit record comes from the same line as the first usage event, and its scope names the
  // raw session id without the provider prefix.
  EXPECT_EQ(run.line(4).limits,
            (std::vector<Json>{Json{{"provider", "codex"},
                                   {"scope", "reported / primary / observed in th-a"},
                                   {"used_percent", 42.5},
                                   {"resets_at", "2026-01-01T00:00:00+00:00"},
                                   {"observed_at", "2026-03-01T10:00:05.000Z"},
                                   {"window_minutes", 300}}}));
  EXPECT_EQ(run.line(7).marker, marker_of("model-switch", "gpt-5.6-sol \u2192 gpt-5.6-terra",
                                          "2026-03-01T10:01:00.000Z"));
  EXPECT_EQ(run.line(11).marker, marker_of("error", "Provider reported an error or retry",
                                           "2026-03-01T10:01:08.000Z"));

  const SessionMeta& session = run.state.session;
  EXPECT_EQ(session.id, "codex:th-a");
  EXPECT_EQ(session.provider, "codex");
  EXPECT_EQ(session.raw_id, "th-a");
  EXPECT_EQ(session.parent_id, std::nullopt);
  EXPECT_EQ(session.project_path, "/home/dev/api");
  EXPECT_EQ(session.first_at, "2026-03-01T10:00:00.000Z");
  EXPECT_EQ(session.last_at, "2026-03-01T10:01:09.000Z");
  EXPECT_TRUE(session.completed);
  EXPECT_TRUE(session.warnings.empty());
  EXPECT_EQ(session.context_capacity, 272000u);
  EXPECT_EQ(session.context_used, 280u);
  // The context reading keeps the time of the second usage record, although usage at 10:01:04 and
  // 10:01:06 was counted afterwards.
  EXPECT_EQ(session.context_at, "2026-03-01T10:00:09.000Z");
  EXPECT_TRUE(run.state.start_seen);
  EXPECT_EQ(run.state.generation, 0u);
  EXPECT_EQ(run.state.service_tier, "default");
  // The counters are optional, and reading them through the arrow when empty would be undefined
  // behaviour, so the test must stop here if they are missing.
  ASSERT_TRUE(run.state.counters.has_value());
  EXPECT_EQ(run.state.counters->input, 420u);
  EXPECT_EQ(run.state.counters->output, 60u);
  // Two records for req-7 leave a single entry, and that entry holds the hashed identity, the same
  // form that event ids take.
  EXPECT_EQ(run.state.request_event_ids.entries().size(), 1u);
  EXPECT_EQ(*run.state.request_event_ids.find("req-7"), model::hash("codex:th-a:request:req-7"));
}

TEST(CodexParser, ResumedHistoryKeepsCarryInApartAndStartsSegmentsOnDecrease) {
  const std::string path = "/logs/codex/rollout-2026-03-02T08-00-00-th-b.jsonl";
  const parser_test::Run run =
      parser_test::parse_fixture(Provider::codex, "codex/rollout-2026-03-02T08-00-00-th-b.jsonl", path);
  const std::string counter_3 = "counter:2026-03-02T08:00:05.000Z:10000:800:0:0:0";
  const std::string counter_5 = "counter:2026-03-02T08:05:00.000Z:1200:100:0:0:0";
  // One reading can yield two events. The first total is 10000/800, of which 300/40 is the
  // session's own latest usage, so the remaining 9700/760 becomes carry-in. The next reading is a
  // plain difference: 10500 - 10000 = 500. At 08:05:00 the total falls to 1200/100, and the split
  // is repeated with 200/20 as own usage and 1000/80 as carry-in. The last reading then counts
  // from the new balance: 1300 - 1200 = 100. Own and carry-in always add up to the reported total
  // at a split.
  parser_test::expect_events(
      run.events(),
      {
          {"codex:th-b:carry:" + counter_3, "codex:th-b", "2026-03-02T08:00:05.000Z",
           "gpt-5.6-sol", "i=9700 o=760 cr=0 cw=0 r=0 t=10460", "historical-carry-in", 3,
           std::nullopt, "t1", {}, "carry-in", false},
          {"codex:th-b:" + counter_3, "codex:th-b", "2026-03-02T08:00:05.000Z", "gpt-5.6-sol",
           "i=300 o=40 cr=0 cw=0 r=0 t=340", "cumulative-difference", 3, std::nullopt, "t1",
           {kOpening, kFlex}, "session-own", false},
          {"codex:th-b:counter:2026-03-02T08:00:09.000Z:10500:850:0:0:0", "codex:th-b",
           "2026-03-02T08:00:09.000Z", "gpt-5.6-sol", "i=500 o=50 cr=0 cw=0 r=0 t=550",
           "cumulative-difference", 4, std::nullopt, "t1", {kFlex}, "session-own", false},
          {"codex:th-b:carry:" + counter_5, "codex:th-b", "2026-03-02T08:05:00.000Z",
           "gpt-5.6-sol", "i=1000 o=80 cr=0 cw=0 r=0 t=1080", "historical-carry-in", 5,
           std::nullopt, "t1", {}, "carry-in", false},
          {"codex:th-b:" + counter_5, "codex:th-b", "2026-03-02T08:05:00.000Z", "gpt-5.6-sol",
           "i=200 o=20 cr=0 cw=0 r=0 t=220", "cumulative-difference", 5, std::nullopt, "t1",
           {kDecrease, kFlex}, "session-own", false},
          {"codex:th-b:counter:2026-03-02T08:05:09.000Z:1300:110:0:0:0", "codex:th-b",
           "2026-03-02T08:05:09.000Z", "gpt-5.6-sol", "i=100 o=10 cr=0 cw=0 r=0 t=110",
           "cumulative-difference", 7, std::nullopt, "t1", {}, "session-own", false},
      },
      path);
  // The single decrease moved the generation from 0 to 1.
  EXPECT_EQ(run.state.generation, 1u);
  // Six events but a sequence of 4: it advances once per counted reading, so a carry-in and the
  // own event beside it share one step.
  EXPECT_EQ(run.state.sequence, 4u);
  EXPECT_EQ(run.state.service_tier, "standard");
}

TEST(CodexParser, ChildHistoryCountsOnlyItsOwnRecords) {
  const std::string path = "/logs/codex/rollout-2026-03-02T09-00-00-th-c.jsonl";
  const parser_test::Run run =
      parser_test::parse_fixture(Provider::codex, "codex/rollout-2026-03-02T09-00-00-th-c.jsonl", path);
  for (std::size_t line = 1; line <= 5; ++line) EXPECT_TRUE(run.line(line).recognized) << line;
  // An inherited line is still recognized, but it must not add a marker to the child, because the
  // parent's file already accounts for it.
  EXPECT_EQ(run.line(3).marker, std::nullopt);
  EXPECT_EQ(run.line(5).marker, marker_of("retry", "Provider reported an error or retry",
                                          "2026-03-02T09:05:01.000Z"));
  parser_test::expect_events(
      run.events(),
      {{"codex:th-c:counter:2026-03-02T09:05:00.000Z:700:80:0:0:0", "codex:th-c",
        "2026-03-02T09:05:00.000Z", "unknown", "i=200 o=30 cr=0 cw=0 r=0 t=230",
        "cumulative-difference", 4, std::nullopt, std::nullopt, {}, "session-own", false}},
      path);
  const SessionMeta& session = run.state.session;
  EXPECT_EQ(session.parent_id, "codex:th-a");
  EXPECT_TRUE(session.warnings.empty());
  // The session's time span starts at its first own record, not at the 09:00:00 boundary kept in
  // the state.
  EXPECT_EQ(session.first_at, "2026-03-02T09:05:00.000Z");
  EXPECT_EQ(session.last_at, "2026-03-02T09:05:01.000Z");
  EXPECT_EQ(run.state.inherited_ordinal, 3u);
  EXPECT_EQ(run.state.inherited_before, "2026-03-02T09:00:00.000Z");
}

TEST(CodexParser, LegacyChildUsesTimeBoundaryAndWarnsOnTheSession) {
  // The payload timestamp cannot be read, so the boundary falls back to the record's own time,
  // 09:00 at +01:00, which is 08:00:00.000Z. The second line lies one millisecond before it and is
  // inherited; the third lies one second after it and is counted.
  const std::vector<std::string> lines = {
      R"({"timestamp":"2026-03-04T09:00:00+01:00","type":"session_meta","payload":{"id":"th-f","forked_from_id":"th-a","timestamp":"bad","history_base":{"path":"x"}}})",
      token_count("2026-03-04T07:59:59.999Z", counts(500, 50), counts(500, 50)),
      token_count("2026-03-04T08:00:01Z", counts(600, 60), counts(100, 10)),
  };
  const parser_test::Run run = parser_test::parse_lines(Provider::codex, lines, "/l/f.jsonl");
  EXPECT_EQ(run.state.session.parent_id, "codex:th-a");
  // A vector comparison, so the order matters too: the missing ordinal is reported before the
  // external history.
  EXPECT_EQ(run.state.session.warnings, (std::vector<std::string>{kLegacy, kExternal}));
  EXPECT_EQ(run.state.inherited_before, "2026-03-04T08:00:00.000Z");
  EXPECT_EQ(run.state.inherited_ordinal, std::nullopt);
  // The inherited reading of 500/50 gives no event and no carry-in. The own reading gives 600 -
  // 500 = 100 input and 60 - 50 = 10 output, which agrees with its reported latest usage.
  parser_test::expect_events(
      run.events(),
      {{"codex:th-f:counter:2026-03-04T08:00:01.000Z:600:60:0:0:0", "codex:th-f",
        "2026-03-04T08:00:01.000Z", "unknown", "i=100 o=10 cr=0 cw=0 r=0 t=110",
        "cumulative-difference", 3, std::nullopt, std::nullopt, {}, "session-own", false}},
      "/l/f.jsonl");
  EXPECT_EQ(run.state.session.first_at, "2026-03-04T08:00:00.000Z");

  // The parent may also come from the spawn record, even when empty.
  ParseState state;
  (void)parser::parse(
      Provider::codex,
      R"({"type":"session_meta","payload":{"id":"th-g","source":{"subagent":{"thread_spawn":{"parent_thread_id":""}}},"parent_session_id":"p2","subagent_history_start_ordinal":0}})",
      state, "/l/g.jsonl", 1);
  // The spawn record wins over parent_session_id "p2" although its value is empty, which leaves
  // just the provider prefix.
  EXPECT_EQ(state.session.parent_id, "codex:");
  // Zero is a real ordinal and not the same as none: it is stored, and it also keeps the legacy
  // warning away.
  EXPECT_EQ(state.inherited_ordinal, 0u);
  EXPECT_EQ(state.inherited_before, std::nullopt);
  EXPECT_TRUE(state.session.warnings.empty());
}

TEST(CodexParser, ResponseRecordsSettleWithTokenCountsOrCompactions) {
  const std::string path = "/logs/codex/rollout-2026-03-03T11-00-00-th-d.jsonl";
  const parser_test::Run run =
      parser_test::parse_fixture(Provider::codex, "codex/rollout-2026-03-03T11-00-00-th-d.jsonl", path);
  ASSERT_EQ(run.lines.size(), 13u);
  for (std::size_t line = 1; line <= 13; ++line) EXPECT_TRUE(run.line(line).recognized) << line;
  // A response can be settled in three ways. With a token count it appears as a cumulative
  // difference under the response's identity, as for resp_1. Through a compaction it becomes a
  // compaction-response, as for resp_3. Otherwise it is counted straight from its own record, as
  // for resp_4, where the total is 50 + 6 + 10 cached = 66 and the 2 reasoning tokens are left
  // out.
  parser_test::expect_events(
      run.events(),
      {
          {"codex:response:resp_1", "codex:th-d", "2026-03-03T11:00:02.000Z", "gpt-5.6-sol",
           "i=100 o=20 cr=0 cw=0 r=0 t=120", "cumulative-difference", 4, "resp_1", "t1", {},
           "session-own", false},
          {"codex:th-d:counter:2026-03-03T11:00:05.000Z:180:30:0:0:0", "codex:th-d",
           "2026-03-03T11:00:05.000Z", "gpt-5.6-sol", "i=80 o=10 cr=0 cw=0 r=0 t=90",
           "cumulative-difference", 5, std::nullopt, "t1", {}, "session-own", false},
          {"codex:response:resp_3", "codex:th-d", "2026-03-03T11:00:07.000Z", "gpt-5.6-terra",
           "i=50 o=5 cr=0 cw=0 r=0 t=55", "compaction-response", 7, "resp_3", "t1"},
          {"codex:response:resp_4", "codex:th-d", "2026-03-03T11:00:10.000Z", "gpt-5.6-sol",
           "i=50 o=6 cr=10 cw=0 r=2 t=66", "response-record", 10, "resp_4", "t4"},
      },
      path);
  EXPECT_EQ(run.line(8).marker,
            marker_of("compaction", "Context compacted", "2026-03-03T11:00:08.000Z"));
  EXPECT_EQ(run.line(9).marker,
            marker_of("compaction", "Context compacted", "2026-03-03T11:00:09.000Z"));
  // The two warnings are distinct: this one is for response usage that cannot be identified, the
  // next for a usage record that lacks only a valid time.
  EXPECT_EQ(run.line(12).warning,
            "Response usage without timestamp or response ID was not counted");
  EXPECT_EQ(run.line(13).warning, "Usage record lacks a valid timestamp; omitted from totals");
  // Nothing may stay held at the end, since a response left here would be usage that no event
  // shows.
  EXPECT_TRUE(run.state.pending_responses.empty());
  // resp_2 is marked as emitted although no event carries its id. The mark keeps its usage from
  // being counted again later.
  EXPECT_EQ(run.state.emitted_responses,
            (std::set<std::string, std::less<>>{"resp_1", "resp_2", "resp_3", "resp_4"}));
  EXPECT_EQ(run.state.compacted_responses,
            (std::set<std::string, std::less<>>{"resp_3", "resp_4"}));
  EXPECT_EQ(run.state.last_response, "resp_4");
  EXPECT_EQ(run.state.session.last_at, "2026-03-03T11:00:11.000Z");
}

TEST(CodexParser, HeadlessRunGivesOneEventPerCompletedTurn) {
  const std::string path = "/logs/codex/exec-run.jsonl";
  const parser_test::Run run = parser_test::parse_fixture(Provider::codex, "codex/exec-run.jsonl", path);
  const std::vector<bool> recognized = {true, false, false, true, true, true};
  for (std::size_t i = 0; i < recognized.size(); ++i) {
    EXPECT_EQ(run.lines[i].recognized, recognized[i]) << "line " << i + 1;
  }
  // Each completed turn is its own delta, with no balance to subtract. The first has t = 200 + 300
  // + 1000 cached = 1500, with reasoning 50 already inside output. The second has no turn id, so
  // its identity falls back to timestamp and sequence number, and the question marks list the
  // categories the record did not report.
  parser_test::expect_events(
      run.events(),
      {
          {"codex:th-h:exec:turn-1", "codex:th-h", "2026-03-03T12:00:00.000Z", "gpt-5.6-sol",
           "i=200 o=300 cr=1000 cw=0 r=50 t=1500", "request-delta", 4, "turn-1"},
          {"codex:th-h:exec:2026-03-03T12:01:00.000Z:2", "codex:th-h", "2026-03-03T12:01:00.000Z",
           "gpt-5.6-sol", "i=10 o=2 cr=0 cw=0 r=0 t=12 ?cache_read ?reasoning", "request-delta",
           5, std::nullopt, std::nullopt, {kIncomplete}},
      },
      path);
  EXPECT_EQ(run.line(6).warning, "Headless usage has no timestamp; not assigned an invented date");
  EXPECT_EQ(run.state.session.id, "codex:th-h");
  EXPECT_EQ(run.state.session.raw_id, "th-h");
  EXPECT_EQ(run.state.session.source_path, path);
  EXPECT_TRUE(run.state.start_seen);
  EXPECT_EQ(run.state.session.first_at, "2026-03-03T12:00:00.000Z");
  EXPECT_EQ(run.state.session.last_at, "2026-03-03T12:01:00.000Z");
}

TEST(CodexParser, OpeningBalancesWithoutASessionRecordOrWithoutTotals) {
  // No session record: the first total is history this file did not see begin.
  const parser_test::Run carried = parser_test::parse_lines(
      Provider::codex,
      {token_count("2026-03-05T10:00:00Z", counts(900, 90), ""),
       token_count("2026-03-05T10:00:01Z", counts(1000, 95), ""),
       token_count("2026-03-05T10:00:02Z", R"({"input_tokens":1100,"output_tokens":96})", "")},
      "/l/x.jsonl");
  // With no session record the id is taken from the file name, so x.jsonl gives codex:x. The first
  // total, 900/90, goes entirely to carry-in, and the second counts only the step from it, 100/5.
  parser_test::expect_events(
      carried.events(),
      {
          {"codex:x:carry:counter:2026-03-05T10:00:00.000Z:900:90:0:0:0", "codex:x",
           "2026-03-05T10:00:00.000Z", "unknown", "i=900 o=90 cr=0 cw=0 r=0 t=990",
           "historical-carry-in", 1, std::nullopt, std::nullopt, {}, "carry-in", false},
          {"codex:x:counter:2026-03-05T10:00:01.000Z:1000:95:0:0:0", "codex:x",
           "2026-03-05T10:00:01.000Z", "unknown", "i=100 o=5 cr=0 cw=0 r=0 t=105",
           "cumulative-difference", 2, std::nullopt, std::nullopt, {}, "session-own", false},
          // Missing categories keep the previous balance and stay unknown.
          {"codex:x:counter:2026-03-05T10:00:02.000Z:1100:96:0:0:0", "codex:x",
           "2026-03-05T10:00:02.000Z", "unknown", "i=100 o=1 cr=0 cw=0 r=0 t=101 ?cache_read ?reasoning",
           "cumulative-difference", 3, std::nullopt, std::nullopt, {kIncomplete}, "session-own",
           false},
      },
      "/l/x.jsonl");

  // With a session record and no parent, the first total was observed here.
  const parser_test::Run observed = parser_test::parse_lines(
      Provider::codex,
      {R"({"type":"session_meta","payload":{"id":"s"}})",
       token_count("2026-03-05T10:00:00Z", counts(900, 90), "")},
      "/l/y.jsonl");
  // The first element is read below, so the test has to stop if no event came out.
  ASSERT_EQ(observed.events().size(), 1u);
  EXPECT_EQ(observed.events()[0].kind, "cumulative-difference");
  EXPECT_EQ(parser_test::usage_text(observed.events()[0].usage), "i=900 o=90 cr=0 cw=0 r=0 t=990");

  // Only the latest request's usage: reported as it is, identified by turn and sequence.
  const parser_test::Run delta = parser_test::parse_lines(
      Provider::codex,
      {R"({"type":"turn_context","payload":{"turn_id":"t9"}})",
       token_count("2026-03-05T10:00:00Z", "", counts(40, 4, 0, 9)),
       token_count("", "", counts(1, 1))},
      "/l/z.jsonl");
  // The trailing 1 in the identity is the sequence number; together with time and turn it tells
  // apart records that have no request id.
  parser_test::expect_events(
      delta.events(),
      {{"codex:z:delta:2026-03-05T10:00:00.000Z:t9:1", "codex:z", "2026-03-05T10:00:00.000Z",
        "unknown", "i=40 o=4 cr=0 cw=0 r=4 t=44", "request-delta", 2, std::nullopt, "t9",
        {kDeltaOnly, kInvalidSubset}, "session-own", true}},
      "/l/z.jsonl");
  EXPECT_EQ(delta.line(3).warning, "Usage record lacks a valid timestamp; omitted from totals");
  // A delta-only record has no cumulative balance, so it must not leave a counter behind for later
  // records to compare with.
  EXPECT_EQ(delta.state.last_emitted_counter, std::nullopt);
}

TEST(CodexParser, DecreaseWithoutLatestUsageCarriesTheWholeTotal) {
  const parser_test::Run run = parser_test::parse_lines(
      Provider::codex,
      {R"({"type":"session_meta","payload":{"id":"s"}})",
       token_count("2026-03-05T10:00:00Z", counts(5000, 50), ""),
       token_count("2026-03-05T10:00:01Z", counts(1200, 60), "")},
      "/l/s.jsonl");
  // Input drops from 5000 to 1200 while output still rises from 50 to 60, so a fall in one
  // category is enough to start a new segment. With no latest usage to tell what is new, the whole
  // 1200/60 becomes carry-in and no own event is made.
  parser_test::expect_events(
      run.events(),
      {
          {"codex:s:counter:2026-03-05T10:00:00.000Z:5000:50:0:0:0", "codex:s",
           "2026-03-05T10:00:00.000Z", "unknown", "i=5000 o=50 cr=0 cw=0 r=0 t=5050",
           "cumulative-difference", 2, std::nullopt, std::nullopt, {}, "session-own", false},
          {"codex:s:carry:counter:2026-03-05T10:00:01.000Z:1200:60:0:0:0", "codex:s",
           "2026-03-05T10:00:01.000Z", "unknown", "i=1200 o=60 cr=0 cw=0 r=0 t=1260",
           "historical-carry-in", 3, std::nullopt, std::nullopt, {}, "carry-in", false},
      },
      "/l/s.jsonl");
  EXPECT_EQ(run.state.generation, 1u);
  // The new total replaces the old balance, so the next difference would be taken from 1200 and
  // not from 5000.
  EXPECT_EQ(run.state.counters->input, 1200u);
}

TEST(CodexParser, LimitRecordsOfUsableWindows) {
  struct Case {
    const char* rate_limits;
    std::vector<Json> limits;
  };
  // Fields shared by the expected records; the lambda copies them and fills in the rest, with null
  // standing for a value that was missing or unusable.
  const Json base = {{"provider", "codex"},
                     {"observed_at", "2026-03-05T10:00:00.000Z"},
                     {"window_minutes", nullptr},
                     {"resets_at", nullptr}};
  auto limit = [&](const char* scope, double percent, Json resets, Json minutes) {
    Json record = base;
    record["scope"] = scope;
    record["used_percent"] = percent;
    record["resets_at"] = std::move(resets);
    record["window_minutes"] = std::move(minutes);
    return record;
  };
  // A window needs a numeric percentage that is not negative: 0 passes, -1 and the string "5" drop
  // the window. A bad reset time only turns that field to null, as with 1.5, with 2^63, which
  // overflows a signed 64-bit integer, and with 253402300800, one second past the end of year
  // 9999. Window minutes are passed on as they stand, even as a string or an object. Primary
  // precedes secondary whatever the JSON order, and limit_id replaces "reported" in the scope.
  const Case cases[] = {
      {R"({"primary":{"used_percent":42.5,"resets_at":1767225600}})",
       {limit("reported / primary / observed in s", 42.5, "2026-01-01T00:00:00+00:00", nullptr)}},
      {R"({"limit_id":"pro","secondary":{"used_percent":7,"window_minutes":"10080"},"primary":{"used_percent":0,"window_minutes":{"m":300},"resets_at":-1}})",
       {limit("pro / primary / observed in s", 0.0, "1969-12-31T23:59:59+00:00", Json{{"m", 300}}),
        limit("pro / secondary / observed in s", 7.0, nullptr, "10080")}},
      {R"({"primary":{"used_percent":-1},"secondary":{"used_percent":"5"}})", {}},
      {R"({"primary":{"used_percent":1,"resets_at":1.5},"secondary":{"used_percent":2,"resets_at":9223372036854775808}})",
       {limit("reported / primary / observed in s", 1.0, nullptr, nullptr),
        limit("reported / secondary / observed in s", 2.0, nullptr, nullptr)}},
      {R"({"primary":{"used_percent":3,"resets_at":253402300800}})",
       {limit("reported / primary / observed in s", 3.0, nullptr, nullptr)}},
      {R"({"primary":{"used_percent":3,"resets_at":253402300799}})",
       {limit("reported / primary / observed in s", 3.0, "9999-12-31T23:59:59+00:00", nullptr)}},
      {R"([{"used_percent":3}])", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate_limits);
    // A fresh state for each case keeps one case's record from influencing the next.
    ParseState state;
    const parser::Parsed parsed = parser::parse(
        Provider::codex,
        R"({"timestamp":"2026-03-05T10:00:00Z","type":"event_msg","payload":{"type":"token_count","info":null,"rate_limits":)" +
            std::string(c.rate_limits) + "}}",
        state, "/l/s.jsonl", 1);
    EXPECT_TRUE(parsed.recognized);
    EXPECT_EQ(parsed.limits, c.limits);
    // A null info with limits beside it is a normal record: it gives neither usage events nor a
    // warning.
    EXPECT_TRUE(parsed.events.empty());
    EXPECT_EQ(parsed.warning, std::nullopt);
  }

  // No limits from an undated or inherited record.
  ParseState state;
  const parser::Parsed undated = parser::parse(
      Provider::codex,
      R"({"type":"event_msg","payload":{"type":"token_count","rate_limits":{"primary":{"used_percent":1}}}})",
      state, "/l/s.jsonl", 1);
  EXPECT_TRUE(undated.limits.empty());
  EXPECT_EQ(undated.warning, std::nullopt);
  state.inherited_ordinal = 5;
  const parser::Parsed inherited = parser::parse(
      Provider::codex,
      R"({"timestamp":"2026-03-05T10:00:00Z","type":"event_msg","payload":{"type":"token_count","rate_limits":{"primary":{"used_percent":1}}}})",
      state, "/l/s.jsonl", 2);
  EXPECT_TRUE(inherited.limits.empty());
}

TEST(CodexParser, SessionRecordOfAnotherSessionStartsAFreshState) {
  ParseState state;
  const std::vector<std::string> first = {
      R"({"type":"session_meta","payload":{"id":"one","cwd":"/a"}})",
      R"({"type":"turn_context","payload":{"turn_id":"t1","model":"gpt-5.6-sol","service_tier":"flex"}})",
      token_count("2026-03-05T10:00:00Z", counts(10, 1), "", R"(,"request_id":"r1")"),
  };
  parser_test::Run run = parser_test::parse_lines(Provider::codex, first, "/l/s.jsonl");
  EXPECT_EQ(run.state.sequence, 1u);
  // Repeating the same session id continues the state: the sequence and model survive, and the
  // project path stays "/a" although this record has no cwd.
  run = parser_test::parse_lines(
      Provider::codex, {R"({"type":"session_meta","payload":{"id":"one"}})"}, "/l/s.jsonl", run.state);
  EXPECT_EQ(run.state.sequence, 1u);
  EXPECT_EQ(run.state.model, "gpt-5.6-sol");
  EXPECT_EQ(run.state.session.project_path, "/a");

  run = parser_test::parse_lines(
      Provider::codex, {R"({"timestamp":"2026-03-05T11:00:00Z","type":"session_meta","payload":{"id":"two"}})"},
      "/l/s.jsonl", run.state);
  ParseState fresh;
  fresh.session.id = "codex:two";
  fresh.session.provider = "codex";
  fresh.session.raw_id = "two";
  fresh.session.source_path = "/l/s.jsonl";
  fresh.session.first_at = "2026-03-05T11:00:00.000Z";
  fresh.session.last_at = "2026-03-05T11:00:00.000Z";
  fresh.start_seen = true;
  // Comparing whole states proves that nothing of session "one" leaks over, including its turn,
  // flex tier, counters and request ids. A field added to the state is covered here too, as long
  // as its equality operator takes it in.
  EXPECT_EQ(run.state, fresh);
}

TEST(CodexParser, TurnsTiersAndCompletion) {
  const parser_test::Run run = parser_test::parse_lines(
      Provider::codex,
      {
          R"({"type":"event_msg","payload":{"type":"session_complete"}})",
          R"({"type":"event_msg","payload":{"type":"task_started","turn_id":"t5"}})",
          R"({"type":"event_msg","payload":{"type":"thread_settings_applied","thread_settings":{"service_tier":""}}})",
          R"({"type":"turn_context","payload":{"service_tier":"","turn_id":""}})",
          R"({"type":"event_msg","payload":{"type":"turn_complete"}})",
          R"({"type":"event_msg","payload":{"type":"context_compacted"}})",
          R"({"timestamp":"2026-03-05T10:00:00Z","type":"event_msg","payload":{"type":"context_compacted"}})",
          R"({"type":"event_msg","payload":{"type":"agent_message","message":"hi"}})",
      },
      "/l/t.jsonl");
  const std::vector<bool> recognized = {true, true, true, true, true, true, true, false};
  for (std::size_t i = 0; i < recognized.size(); ++i) {
    EXPECT_EQ(run.lines[i].recognized, recognized[i]) << "line " << i + 1;
  }
  // The session does not end as completed, although session_complete came first and a
  // turn_complete came later; finishing a turn is not finishing the session.
  EXPECT_FALSE(run.state.session.completed);
  // The empty turn_id in the later turn_context does not overwrite t5.
  EXPECT_EQ(run.state.turn, "t5");
  EXPECT_EQ(run.state.service_tier, "");
  // An undated compaction is recognized but gives no marker, while the same record with a time on
  // the next line does.
  EXPECT_EQ(run.line(6).marker, std::nullopt);
  EXPECT_EQ(run.line(7).marker,
            marker_of("compaction", "Context compacted", "2026-03-05T10:00:00.000Z"));
}

TEST(CodexParser, CappedCollectionsDropTheirOldestEntries) {
  ParseState state;
  parser::ParseContext context;
  std::uint64_t line = 0;
  // One context and one state serve all lines, and the line number rises with each call, as it
  // would when reading a single file.
  auto feed = [&](const std::string& text) {
    return parser::parse(context, Provider::codex, text, state, "/l/caps.jsonl", ++line);
  };
  (void)feed(R"({"type":"session_meta","payload":{"id":"caps"}})");

  // Request ids: the first one sorts last, so eviction by key would keep it.
  std::vector<std::string> requests = {"z-first"};
  // Together with "z-first" this makes 513 ids, one more than the 512 that are kept.
  for (int i = 0; i < 512; ++i) requests.push_back("a" + std::to_string(1000 + i));
  std::uint64_t total = 0;
  for (const std::string& request : requests) {
    // The total must grow for each request, so that every record brings new usage: 10 input tokens
    // each, with output staying at 1.
    total += 10;
    (void)feed(token_count("2026-03-05T10:00:00Z", counts(total, 1), "",
                           R"(,"request_id":")" + request + "\""));
  }
  EXPECT_EQ(state.request_event_ids.size(), 512u);
  EXPECT_EQ(state.request_baselines.size(), 512u);
  EXPECT_FALSE(state.request_event_ids.contains("z-first"));
  EXPECT_FALSE(state.request_baselines.contains("z-first"));
  EXPECT_TRUE(state.request_event_ids.contains("a1000"));
  EXPECT_TRUE(state.request_baselines.contains("a1511"));

  // A request seen again after its id was dropped gets a fresh entry under its identity.
  const parser::Parsed again = feed(token_count("2026-03-05T10:00:01Z", counts(total + 5, 1), "",
                                                R"(,"request_id":"z-first")"));
  ASSERT_EQ(again.events.size(), 1u);
  EXPECT_EQ(again.events[0].id, model::hash("codex:caps:request:z-first"));
  // Putting z-first back exceeds the cap again, so a1000, now the oldest entry, is the one to go.
  EXPECT_FALSE(state.request_event_ids.contains("a1000"));

  // Held responses: 65 records keep the latest 64; the dropped one is never counted.
  std::vector<std::string> responses = {"zz-held"};
  for (int i = 0; i < 64; ++i) responses.push_back("r" + std::to_string(100 + i));
  for (const std::string& response : responses) {
    (void)feed(R"({"timestamp":"2026-03-05T10:00:02Z","type":"token_usage_record","payload":{"response_id":")" +
               response + R"(","usage":)" + counts(3, 1) + "}}");
  }
  EXPECT_EQ(state.pending_responses.size(), 64u);
  EXPECT_FALSE(state.pending_responses.contains("zz-held"));
  EXPECT_TRUE(state.pending_responses.contains("r100"));
  // The compaction names a response that was already dropped, so there is no usage left to release
  // and no event may be made up for it.
  const parser::Parsed compacted =
      feed(R"({"type":"compacted","payload":{"compaction_response_id":"zz-held"}})");
  EXPECT_TRUE(compacted.events.empty());
  // The compaction record has no timestamp or usage of its own, yet the held response still comes
  // out as one event.
  const parser::Parsed released =
      feed(R"({"type":"compacted","payload":{"compaction_response_id":"r100"}})");
  ASSERT_EQ(released.events.size(), 1u);
  EXPECT_EQ(released.events[0].id, model::hash("codex:response:r100"));
  EXPECT_EQ(released.events[0].kind, "compaction-response");
}

}  // namespace
}  // namespace vantle
