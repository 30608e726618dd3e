/*
 * Checks the parser one JSONL line at a time, from raw text to the Parsed result and the
 * ParseState that carries over between lines. The line tests separate three outcomes: malformed,
 * well-formed but unrecognized, and recognized. The session and event tests then show how the
 * state supplies the session id, model and turn that a built event takes on. Most cases start from
 * a fresh ParseState, because a state left over from an earlier line would change the result.
 * Times are tested through the compaction marker, which carries the normalized timestamp out of
 * the parser.
 */
#include "core/parse/parser.hpp"
#include "tests/core/parse/parser_test_support.hpp"

#include <gtest/gtest.h>

namespace vantle {
namespace {

using parser_test::kIncomplete;
using parser_test::marker_of;

// The time a compaction line carries into its marker.
std::optional<std::string> marker_time(const std::string& time_members) {
  ParseState state;
  // The literal leaves its object open, so time_members must be empty or start with a comma; the
  // appended brace closes it.
  const parser::Parsed parsed = parser::parse(
      Provider::claude, R"({"type":"system","subtype":"compact_boundary")" + time_members + "}", state,
      "/l/s.jsonl", 1);
  // A compaction line counts as recognized even when its time is missing or unusable; only the
  // marker is dropped.
  EXPECT_TRUE(parsed.recognized);
  if (!parsed.marker) return std::nullopt;
  return parsed.marker->at("timestamp").get<std::string>();
}

// A time is shifted to UTC by subtracting its offset, so 10:00 at +02:00 becomes 08:00 and 10:00
// at -01:30 becomes 11:30. Digits past the third are cut, not rounded: .9999 gives .999, and .5 is
// padded to .500.
TEST(ParserTime, RecordTimesAreUtcWithMillisecondsCut) {
  struct Case {
    const char* members;
    std::optional<std::string> time;
  };
  // The timestamp member wins wherever it stands in the object, and ts is used when timestamp is
  // not a readable time. A leap second rolls into the next day. The range is checked after the
  // shift: 0000-01-01T00:30 at +01:00 falls before year 0 and gives no time, while the same clock
  // time at -01:00 gives 01:30 and is kept. A zone is required, and its offset needs the colon.
  const Case cases[] = {
      {R"(,"timestamp":"2026-03-01T10:00:00.123456+02:00")", "2026-03-01T08:00:00.123Z"},
      {R"(,"timestamp":"2026-03-01T10:00:00.9999Z")", "2026-03-01T10:00:00.999Z"},
      {R"(,"timestamp":"2026-03-01T10:00:00Z")", "2026-03-01T10:00:00.000Z"},
      {R"(,"timestamp":"2026-03-01T10:00:00.5-01:30")", "2026-03-01T11:30:00.500Z"},
      {R"(,"timestamp":"2026-12-31t23:30:00.04-01:00")", "2027-01-01T00:30:00.040Z"},
      {R"(,"timestamp":"2024-02-29T00:10:00+00:30")", "2024-02-28T23:40:00.000Z"},
      {R"(,"timestamp":"2026-03-01T10:00:00z")", "2026-03-01T10:00:00.000Z"},
      {R"(,"timestamp":"not a time","ts":"2026-03-01T10:00:00+01:00")", "2026-03-01T09:00:00.000Z"},
      {R"(,"timestamp":17,"ts":"2026-03-01T10:00:00Z")", "2026-03-01T10:00:00.000Z"},
      {R"(,"ts":"2026-03-01T10:00:00Z","timestamp":"2026-03-01T11:00:00Z")", "2026-03-01T11:00:00.000Z"},
      {R"(,"timestamp":"2026-12-31T23:59:60Z")", "2027-01-01T00:00:00.000Z"},
      {R"(,"timestamp":"0000-01-01T00:30:00+01:00")", std::nullopt},
      {R"(,"timestamp":"9999-12-31T23:30:00-01:00")", std::nullopt},
      {R"(,"timestamp":"0000-01-01T00:30:00-01:00")", "0000-01-01T01:30:00.000Z"},
      {R"(,"timestamp":"2026-02-29T10:00:00Z")", std::nullopt},
      {R"(,"timestamp":"2026-03-01T24:00:00Z")", std::nullopt},
      {R"(,"timestamp":"2026-03-01T10:00:00")", std::nullopt},
      {R"(,"timestamp":"2026-03-01 10:00:00Z")", std::nullopt},
      {R"(,"timestamp":"2026-03-01T10:00:00.Z")", std::nullopt},
      {R"(,"timestamp":"2026-03-01T10:00:00+0100")", std::nullopt},
      {R"(,"timestamp":"2026-03-01T10:00:00+24:00")", std::nullopt},
      {R"(,"timestamp":"2026-03-01")", std::nullopt},
      {R"(,"timestamp":"")", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.members);
    EXPECT_EQ(marker_time(c.members), c.time);
  }
}

TEST(ParserLines, InvalidJsonIsMalformed) {
  // Valid JSON except for its depth: 257 levels are one more than the parser accepts.
  const std::string deep_arrays = std::string(257, '[') + std::string(257, ']');
  std::string deep_objects;
  // The same depth built from objects, so the limit is shown to hold for both kinds of nesting.
  for (int i = 0; i < 257; ++i) deep_objects += R"({"a":)";
  deep_objects += "1" + std::string(257, '}');
  // Besides broken syntax, this covers an empty line, a byte that is not UTF-8, a raw tab inside a
  // string, and 1e400, which is too large for a double.
  const std::string cases[] = {
      "",
      "\n",
      "{",
      R"({"type":"assistant"}x)",
      "[1,]",
      "not json",
      "{\"type\":\"\xff\"}",
      "{\"text\":\"a\tb\"}",
      "1e400",
      deep_arrays,
      deep_objects,
  };
  for (const std::string& line : cases) {
    // The deep cases run to hundreds of characters, so the trace shows just the start.
    SCOPED_TRACE(line.substr(0, 40));
    ParseState state;
    const parser::Parsed parsed = parser::parse(Provider::claude, line, state, "/l/s.jsonl", 4);
    EXPECT_TRUE(parsed.malformed);
    EXPECT_EQ(parsed.warning, std::string(parser::kMalformedMessage));
    EXPECT_FALSE(parsed.recognized);
    EXPECT_TRUE(parsed.events.empty());
    // A malformed line must leave the state untouched. Even the session, which a valid first line
    // sets up, stays empty.
    EXPECT_EQ(state, ParseState{});
  }
  EXPECT_EQ(parser::kMalformedCategory, "malformed_jsonl");
}

TEST(ParserLines, ValidJsonOfUnknownShapeIsNotRecognized) {
  // Exactly at the limit, so this is still valid JSON.
  const std::string deepest = std::string(256, '[') + std::string(256, ']');
  std::string deep_usage = R"({"type":"assistant","message":{"role":"assistant","usage":)";
  // The line object and the message object make two levels, and 253 arrays bring the depth to 255,
  // inside the limit.
  for (int i = 0; i < 253; ++i) deep_usage += "[";
  deep_usage += std::string(253, ']') + "}}";
  // Well-formed lines that carry nothing the parser uses. The integers 18446744073709551616 and
  // -9223372036854775809 lie one step outside the unsigned and signed 64-bit ranges; they must not
  // make the line malformed, unlike 1e400. Surrounding spaces and a CRLF ending are accepted too.
  const std::string cases[] = {
      deepest,
      "[1,2]",
      "42",
      "\"text\"",
      "null",
      "{}",
      R"({"type":"user","message":{"role":"user","content":"hello"}})",
      R"({"type":{"nested":true},"message":[]})",
      R"({"type":"progress","n":18446744073709551616,"m":-9223372036854775809,"s":"18446744073709551616"})",
      R"({"type":"event_msg","payload":{"type":"token_count","info":{}}})",
      "  {\"type\":\"user\"}  \r\n",
      deep_usage,
  };
  for (const Provider provider : {Provider::claude, Provider::codex}) {
    for (const std::string& line : cases) {
      if (provider == Provider::codex && line.find("event_msg") != std::string::npos) {
        continue;  // an undated token count for Codex
      }
      SCOPED_TRACE(std::string(provider_text(provider)) + ": " + line.substr(0, 60));
      ParseState state;
      const parser::Parsed parsed = parser::parse(provider, line, state, "/l/unknown.jsonl", 2);
      EXPECT_FALSE(parsed.malformed);
      // An unknown shape is skipped silently: no warning is given, so new record types do not fill
      // the import with noise.
      EXPECT_EQ(parsed.warning, std::nullopt);
      EXPECT_FALSE(parsed.recognized);
      EXPECT_TRUE(parsed.events.empty());
    }
  }
}

TEST(ParserLines, DepthLimitCountsEveryLevel) {
  // One context serves all the parses below, so a depth failure must not spoil the lines read
  // after it.
  parser::ParseContext context;
  for (int depth : {255, 256, 257, 300}) {
    SCOPED_TRACE(depth);
    std::string line;
    // Wrappers alternate between objects and arrays, and the innermost empty object counts as a
    // level too. Depth 3 gives {"k":[{}]}, which is two wrappers around the {}.
    for (int i = 1; i < depth; ++i) line += (i % 2 ? R"({"k":)" : "[");
    line += "{}";
    // Closers run in reverse order, so the same parity test picks the partner of each opener.
    for (int i = depth - 1; i >= 1; --i) line += (i % 2 ? "}" : "]");
    ParseState state;
    const parser::Parsed parsed = parser::parse(context, Provider::codex, line, state, "/l/d.jsonl", 1);
    EXPECT_EQ(parsed.malformed, depth > 256);
  }
  // A long line after a deep one still reads with the same limit.
  ParseState state;
  // Over a mebibyte of text in a flat object: length alone must not count as depth.
  const std::string long_line = R"({"type":"user","text":")" + std::string(1 << 20, 'x') + "\"}";
  EXPECT_FALSE(parser::parse(context, Provider::claude, long_line, state, "/l/d.jsonl", 2).malformed);
  // The limit still applies once the context has handled the long line.
  EXPECT_TRUE(parser::parse(context, Provider::claude, std::string(257, '[') + std::string(257, ']'),
                            state, "/l/d.jsonl", 3)
                  .malformed);
}

TEST(ParserSession, FirstLineNamesTheSessionAfterTheFileStem) {
  struct Case {
    Provider provider;
    std::string path;
    const char* id;
    const char* raw_id;
  };
  // Only the last extension is dropped, so a.b.jsonl keeps a.b, and a leading dot does not start
  // an extension. A trailing slash is ignored. When no usable stem remains, as for an empty path,
  // the root or a name that is not UTF-8, the raw id falls back to import.
  const Case cases[] = {
      {Provider::claude, "/logs/a.b.jsonl", "claude:a.b", "a.b"},
      {Provider::codex, "/logs/rollout-1.jsonl", "codex:rollout-1", "rollout-1"},
      {Provider::claude, "/logs/.hidden", "claude:.hidden", ".hidden"},
      {Provider::claude, "/logs/noext", "claude:noext", "noext"},
      {Provider::claude, "/logs/dir/", "claude:dir", "dir"},
      {Provider::claude, "", "claude:import", "import"},
      {Provider::claude, "/", "claude:import", "import"},
      {Provider::claude, "/logs/\xff\xfe.jsonl", "claude:import", "import"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ParseState state;
    const parser::Parsed parsed = parser::parse(c.provider, R"({"type":"user"})", state, c.path, 1);
    // The line itself is not recognized, yet it still sets up the session: any valid first line is
    // enough.
    EXPECT_FALSE(parsed.recognized);
    EXPECT_EQ(state.session.id, c.id);
    EXPECT_EQ(state.session.raw_id, c.raw_id);
    EXPECT_EQ(state.session.provider, provider_text(c.provider));
    // The path is stored as given, even where the id had to fall back.
    EXPECT_EQ(state.session.source_path, c.path);
    EXPECT_EQ(state.session.parent_id, std::nullopt);
  }

  // A session already set up is kept.
  ParseState state;
  // A nonempty id is all it takes to count as set up; otherwise the path below would give
  // claude:other.
  state.session.id = "claude:kept";
  (void)parser::parse(Provider::claude, R"({"type":"user"})", state, "/logs/other.jsonl", 1);
  EXPECT_EQ(state.session.id, "claude:kept");
}

TEST(ParserEvent, StartsWithTheStateSessionModelAndTurn) {
  ParseState state;
  state.session.id = "codex:th-1";
  state.turn = "t-3";
  Usage usage;
  usage.input = 5;
  usage.total = 5;
  Event built = parser::event(state, "/l/r.jsonl", 42, "2026-03-01T10:00:00.000Z", "request:r1",
                              usage, EventKind::request_delta);
  // The id hashes the session id, a colon and the identity text, so here codex:th-1:request:r1.
  EXPECT_EQ(built.id, model::hash("codex:th-1:request:r1"));
  EXPECT_EQ(built.session_id, "codex:th-1");
  EXPECT_EQ(built.timestamp, "2026-03-01T10:00:00.000Z");
  // The state has no model yet, and an empty one is reported as unknown.
  EXPECT_EQ(built.model, "unknown");
  EXPECT_EQ(built.usage, usage);
  EXPECT_EQ(built.scope, "session-own");
  EXPECT_EQ(built.kind, "request-delta");
  EXPECT_EQ(built.request_id, std::nullopt);
  EXPECT_EQ(built.turn_id, "t-3");
  EXPECT_EQ(built.source_path, "/l/r.jsonl");
  EXPECT_EQ(built.source_line, 42u);
  EXPECT_EQ(built.parser_version, "vantle/1.0");
  EXPECT_EQ(built.pricing_version, std::nullopt);
  EXPECT_TRUE(built.reported);
  EXPECT_TRUE(built.warnings.empty());
  EXPECT_EQ(built.duration_ms, std::nullopt);
  // The ingestion time comes from the clock, so only its shape is checked: 24 characters, as in
  // 2026-03-01T10:00:00.000Z, with the T at index 10.
  ASSERT_EQ(built.ingested_at.size(), 24u);
  EXPECT_EQ(built.ingested_at[10], 'T');
  EXPECT_EQ(built.ingested_at.back(), 'Z');

  std::optional<Json> marker;
  parser::set_model(state, "gpt-6-sol", std::nullopt, marker);
  EXPECT_EQ(parser::event(state, "/l/r.jsonl", 1, "t", "x", {}, EventKind::response_record).model, "gpt-6-sol");
  ParseState other = state;
  other.session.id = "codex:th-2";
  // The same request in another session must get a different id.
  EXPECT_NE(parser::event(other, "/l/r.jsonl", 1, "t", "request:r1", {}, EventKind::response_record).id, built.id);
  // Path, line, time, model, usage and kind all differ from the first event, and the id still
  // matches. A request met again elsewhere in the same session therefore maps to the same event.
  EXPECT_EQ(parser::event(state, "/l/other.jsonl", 7, "u", "request:r1", {}, EventKind::cumulative_difference).id, built.id);
}

TEST(ParserEvent, SetModelMarksAChangeOfAKnownModelOnADatedLine) {
  struct Case {
    const char* before;
    std::optional<std::string> model;
    std::optional<std::string> time;
    std::optional<Json> marker;
    const char* after;
  };
  // A marker needs a known earlier model, a different new one and a time. A first model or an
  // undated line still updates the state, just without a marker, and an absent model leaves the
  // state as it was.
  const Case cases[] = {
      {"claude-opus-4-6", "claude-sonnet-4-6", "2026-03-01T10:00:00.000Z",
       marker_of("model-switch", "claude-opus-4-6 \u2192 claude-sonnet-4-6",
                 "2026-03-01T10:00:00.000Z"),
       "claude-sonnet-4-6"},
      {"", "claude-opus-4-6", "2026-03-01T10:00:00.000Z", std::nullopt, "claude-opus-4-6"},
      {"claude-opus-4-6", "claude-opus-4-6", "2026-03-01T10:00:00.000Z", std::nullopt,
       "claude-opus-4-6"},
      {"claude-opus-4-6", "claude-sonnet-4-6", std::nullopt, std::nullopt, "claude-sonnet-4-6"},
      {"claude-opus-4-6", std::nullopt, "2026-03-01T10:00:00.000Z", std::nullopt,
       "claude-opus-4-6"},
  };
  for (const Case& c : cases) {
    ParseState state;
    state.model = c.before;
    std::optional<Json> marker;
    // The views borrow their text from the case, which outlives the call.
    std::optional<std::string_view> model = c.model ? std::optional<std::string_view>(*c.model) : std::nullopt;
    std::optional<std::string_view> time = c.time ? std::optional<std::string_view>(*c.time) : std::nullopt;
    parser::set_model(state, model, time, marker);
    EXPECT_EQ(marker, c.marker) << c.before;
    EXPECT_EQ(state.model, c.after);
  }
  // Pins the serialized text, including the key order.
  EXPECT_EQ(parser::marker("compaction", "Context compacted", "2026-03-01T10:00:00.000Z").dump(),
            R"({"kind":"compaction","label":"Context compacted","timestamp":"2026-03-01T10:00:00.000Z"})");
}

TEST(ParserEvent, AssumptionsFollowCountsModelAndServiceTier) {
  constexpr const char* kLongContext =
      "Pricing unavailable: long-context tier requires a verified rate override";
  struct Case {
    const char* model;
    std::uint64_t input, cache_read, cache_write;
    std::vector<std::string> unknown;
    std::optional<std::string> tier;
    std::vector<std::string> warnings;
  };
  // The long-context warning depends on input, cache reads and cache writes together: 200000 +
  // 72000 = 272000 passes and one more token warns. The Claude model has no such limit here, even
  // at 900000. The tiers auto, standard and default are accepted by exact spelling, so Standard
  // warns, and so does a tier that is present but empty.
  const Case cases[] = {
      {"gpt-5.6-sol", 200000, 72000, 0, {}, std::nullopt, {}},
      {"gpt-5.6-sol", 200000, 72001, 0, {}, std::nullopt, {kLongContext}},
      {"gpt-5.6-sol", 0, 0, 272001, {}, std::nullopt, {kLongContext}},
      {"claude-opus-4-6", 900000, 0, 0, {}, std::nullopt, {}},
      {"gpt-5.6-sol", 1, 0, 0, {}, "flex",
       {"Pricing unavailable: recorded service tier flex is not in the standard snapshot"}},
      {"gpt-5.6-sol", 1, 0, 0, {}, "auto", {}},
      {"gpt-5.6-sol", 1, 0, 0, {}, "standard", {}},
      {"gpt-5.6-sol", 1, 0, 0, {}, "default", {}},
      {"gpt-5.6-sol", 1, 0, 0, {}, "Standard",
       {"Pricing unavailable: recorded service tier Standard is not in the standard snapshot"}},
      {"gpt-5.6-sol", 1, 0, 0, {}, "",
       {"Pricing unavailable: recorded service tier  is not in the standard snapshot"}},
      {"gpt-5.6-sol", 300000, 0, 0, {"reasoning"}, "flex",
       {kIncomplete,
        "Pricing unavailable: recorded service tier flex is not in the standard snapshot",
        kLongContext}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.model) + " " + c.tier.value_or("-"));
    ParseState state;
    state.service_tier = c.tier;
    Event built;
    built.model = c.model;
    // Warnings already on the event must survive, with the new ones appended in a fixed order:
    // incomplete counts, service tier, long context.
    built.warnings = {"kept"};
    built.usage.input = c.input;
    built.usage.cache_read = c.cache_read;
    built.usage.cache_write = c.cache_write;
    built.usage.unknown_fields = c.unknown;
    parser::assumptions(built, state);
    std::vector<std::string> expected = {"kept"};
    expected.insert(expected.end(), c.warnings.begin(), c.warnings.end());
    EXPECT_EQ(built.warnings, expected);
  }
}

}  // namespace
}  // namespace vantle
