/*
 * Pins how SessionMeta and ParseState are written as JSON and read back. Small builders make known
 * records; to_text turns them into text, and read_session or read_parse_state turns text or a
 * parsed value into a Result that is compared with the original. The field-rule tests start from
 * such text, change one key at a time and check either acceptance or the exact error. Further
 * tests cover the array form and the age of map entries, which is stored apart from the maps
 * because these are written in key order. Expected texts are literals, so a change of field order
 * shows as a failure.
 */
#include "core/base/model.hpp"

#include "tests/core/base/record_test_support.hpp"

#include <gtest/gtest.h>

namespace vantle {
namespace {

using record_test::error_text;
using record_test::FieldCase;

using record_test::edited;

// Text of a default session, compared character by character. Absent optionals are written as null
// and the empty list as [], with no key left out. A new field changes this text as well as the
// element count in the array-form tests.
constexpr std::string_view kEmptySessionText =
    R"({"id":"","provider":"","raw_id":"","parent_id":null,"project_path":"","first_at":"",)"
    R"("last_at":"","source_path":"","completed":false,"warnings":[],"context_used":null,)"
    R"("context_capacity":null,"context_at":null})";

// The values here are repeated elsewhere: the stored state text below spells them out, and the
// session field rules expect a capacity of 200000. parent_id, completed and warnings keep their
// defaults, so a test that needs them set does so itself.
SessionMeta sample_session() {
  SessionMeta session;
  session.id = "codex:s1";
  session.provider = "codex";
  session.raw_id = "s1";
  session.project_path = "/p";
  session.first_at = "2026-01-02T03:04:05.006Z";
  session.last_at = "2026-01-02T03:04:07.000Z";
  session.source_path = "/logs/a.jsonl";
  session.context_used = 1000;
  session.context_capacity = 200000;
  session.context_at = "2026-01-02T03:04:07.000Z";
  return session;
}

TEST(SessionJson, AbsentValuesWriteNullAndReadBack) {
  const SessionMeta empty;
  EXPECT_EQ(to_text(empty), kEmptySessionText);
  EXPECT_EQ(read_session(to_text(empty)).value(), empty);
  // to_value is a second writer beside to_text, so it gets its own null checks and its own round
  // trip.
  const Json value = to_value(empty);
  EXPECT_TRUE(value.at("parent_id").is_null());
  EXPECT_TRUE(value.at("context_used").is_null());
  EXPECT_EQ(value.at("warnings"), Json::array());
  EXPECT_EQ(read_session(value).value(), empty);

  // With each optional filled and two warnings, a field that a writer or reader skipped would make
  // the comparison fail; the default session could not show that.
  SessionMeta full = sample_session();
  full.parent_id = "codex:parent";
  full.completed = true;
  full.warnings = {"w1", "w2"};
  EXPECT_EQ(read_session(to_text(full)).value(), full);
  EXPECT_EQ(read_session(to_value(full)).value(), full);
  // Json sorts its keys, so its dump starts with completed, while to_text starts with id. rfind
  // with position 0 can match at the start alone, which makes it a prefix test.
  EXPECT_EQ(to_value(full).dump().rfind(R"({"completed":true,"context_at":)", 0), 0u);
}

TEST(SessionJson, FieldRules) {
  // Each row names a key, the JSON text to put in its place (nullptr takes the key out) and the
  // expected error (nullptr means the read succeeds). Optional fields may be missing or null,
  // while warnings and completed must be present even though an empty or false value would seem a
  // natural default. Numbers must be whole and not negative: 12.5 fails by type, -1 by value.
  const FieldCase cases[] = {
      {"parent_id", nullptr, nullptr},
      {"context_used", nullptr, nullptr},
      {"context_capacity", "null", nullptr},
      {"context_at", nullptr, nullptr},
      {"later_version_key", "[1]", nullptr},
      {"warnings", nullptr, "missing field `warnings`"},
      {"completed", nullptr, "missing field `completed`"},
      {"completed", "null", "invalid type: null, expected a boolean"},
      {"context_used", "12.5", "invalid type: floating point `12.5`, expected u64"},
      {"context_used", "-1", "invalid value: integer `-1`, expected u64"},
      {"id", "7", "invalid type: integer `7`, expected a string"},
  };
  const std::string text = to_text(sample_session());
  // The text and its parsed value read alike.
  const auto read_both = [](const std::string& input) {
    Result<SessionMeta> from_text = read_session(input);
    const Result<SessionMeta> from_value = read_session(Json::parse(input));
    // When either reader fails, both error texts must match. A reader that accepts what the other
    // refuses, or words the refusal differently, is caught for each row of the table.
    if (from_text.ok() && from_value.ok()) {
      EXPECT_EQ(*from_text, *from_value);
    } else {
      EXPECT_EQ(error_text(from_value), error_text(from_text));
    }
    return from_text;
  };
  // An unknown key is tolerated but not kept: writing the session again must not bring
  // later_version_key back.
  record_test::check_field_rules(text, cases, read_both, [](const SessionMeta& read) {
    EXPECT_EQ(to_text(read).find("later_version_key"), std::string::npos);
  });
  // Taking out context_used must leave its neighbour alone: the use becomes absent while the
  // capacity is still 200000.
  const Result<SessionMeta> absent = read_session(edited(text, "context_used"));
  EXPECT_EQ(absent->context_used, std::nullopt);
  EXPECT_EQ(absent->context_capacity, 200000u);
}

TEST(SessionJson, ArrayForm) {
  // Elements stand in the order of the keys in the written text. Counting from 0, parent_id is at
  // 3, last_at at 6 and the three context values at 10 to 12.
  Json array = Json::parse(
      R"(["codex:s1","codex","s1",null,"/p","a","b","/logs/a.jsonl",false,[],null,null,null])");
  const Result<SessionMeta> read = read_session(array);
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_EQ(read->parent_id, std::nullopt);
  EXPECT_EQ(read->context_used, std::nullopt);
  EXPECT_EQ(read->context_at, std::nullopt);
  EXPECT_EQ(read->last_at, "b");
  // Drops context_at, the last element. The object form accepts a missing context_at, but an array
  // has no names to tell which value is absent, so 12 elements are refused.
  array.erase(12);
  EXPECT_EQ(error_text(read_session(array)),
            "invalid length 12, expected struct SessionMeta with 13 elements");
}

// Text of a default state, with the default session nested in it. The three maps occur twice: as
// objects holding their entries, and under insertion_order as lists of keys. That last key is the
// eighteenth, which matters for the array form.
constexpr std::string_view kEmptyStateText =
    R"({"session":{"id":"","provider":"","raw_id":"","parent_id":null,"project_path":"",)"
    R"("first_at":"","last_at":"","source_path":"","completed":false,"warnings":[],)"
    R"("context_used":null,"context_capacity":null,"context_at":null},"model":"","turn":null,)"
    R"("counters":null,"start_seen":false,"sequence":0,"inherited_before":null,"generation":0,)"
    R"("inherited_ordinal":null,"service_tier":null,"pending_responses":{},)"
    R"("last_response":null,"emitted_responses":[],"compacted_responses":[],)"
    R"("last_emitted_counter":null,"request_baselines":{},"request_event_ids":{},)"
    R"("insertion_order":{"pending_responses":[],"request_baselines":[],)"
    R"("request_event_ids":[]}})";

TEST(ParseStateJson, EmptyStateTextAndRoundTrip) {
  const ParseState empty;
  EXPECT_EQ(to_text(empty), kEmptyStateText);
  EXPECT_EQ(read_parse_state(to_text(empty)).value(), empty);
}

// Sets just enough to tell one event from another; the remaining fields keep their defaults.
Event small_event(const std::string& id) {
  Event event;
  event.id = id;
  event.ingested_at = "2026-01-02T03:04:05.006Z";
  return event;
}

// Keys go into the maps in reverse alphabetical order, r2 before r1 and q2 before q1. Key order
// and insertion order therefore differ, and code that confuses the two fails in the tests below.
ParseState sample_state() {
  ParseState state;
  state.session = sample_session();
  state.model = "gpt-5";
  state.turn = "t1";
  state.counters = Counters{10, 5, 2, 1, 0, {}};
  state.start_seen = true;
  state.sequence = 3;
  state.generation = 1;
  state.inherited_ordinal = 7;
  state.service_tier = "priority";
  // The members of an entry are event, total and raw. r2 has a total and a zero raw, r1 has no
  // total and a raw of 1 and 1, so both the object and the null form of total get written.
  state.pending_responses.set("r2", {small_event("p2"), Counters{9, 0, 0, 0, 0, {}}, {}});
  state.pending_responses.set("r1", {small_event("p1"), std::nullopt, {1, 1, 0, 0, 0, {}}});
  state.last_response = "r1";
  // Given as r2, r1 but expected in the text as r1, r2. This collection is written sorted and has
  // no list under insertion_order, so the order used here is not preserved.
  state.emitted_responses = {"r2", "r1"};
  state.request_baselines.set("q2", {1, 0, 0, 0, 0, {"reasoning"}});
  state.request_baselines.set("q1", {2, 0, 0, 0, 0, {}});
  state.request_event_ids.set("q2", "e2");
  state.request_event_ids.set("q1", "e1");
  return state;
}

TEST(ParseStateJson, WritesStoredTextByteForByte) {
  // The events are inserted through to_text, so this test fixes where an event stands in the state
  // but not the layout of the event itself.
  const std::string event_p1 = to_text(small_event("p1"));
  const std::string event_p2 = to_text(small_event("p2"));
  const std::string expected =
      R"({"session":{"id":"codex:s1","provider":"codex","raw_id":"s1","parent_id":null,)"
      R"("project_path":"/p","first_at":"2026-01-02T03:04:05.006Z",)"
      R"("last_at":"2026-01-02T03:04:07.000Z","source_path":"/logs/a.jsonl",)"
      R"("completed":false,"warnings":[],"context_used":1000,"context_capacity":200000,)"
      R"("context_at":"2026-01-02T03:04:07.000Z"},"model":"gpt-5","turn":"t1",)"
      R"("counters":{"input":10,"output":5,"cached":2,"reasoning":1,"written":0,"missing":[]},)"
      R"("start_seen":true,"sequence":3,"inherited_before":null,"generation":1,)"
      R"("inherited_ordinal":7,"service_tier":"priority","pending_responses":{)"
      R"("r1":{"event":)" + event_p1 +
      R"(,"total":null,"raw":{"input":1,"output":1,"cached":0,"reasoning":0,"written":0,)"
      R"("missing":[]}},"r2":{"event":)" + event_p2 +
      R"(,"total":{"input":9,"output":0,"cached":0,"reasoning":0,"written":0,"missing":[]},)"
      R"("raw":{"input":0,"output":0,"cached":0,"reasoning":0,"written":0,"missing":[]}}},)"
      R"("last_response":"r1","emitted_responses":["r1","r2"],"compacted_responses":[],)"
      R"("last_emitted_counter":null,"request_baselines":{)"
      R"("q1":{"input":2,"output":0,"cached":0,"reasoning":0,"written":0,"missing":[]},)"
      R"("q2":{"input":1,"output":0,"cached":0,"reasoning":0,"written":0,)"
      R"("missing":["reasoning"]}},"request_event_ids":{"q1":"e1","q2":"e2"},)"
      R"("insertion_order":{"pending_responses":["r2","r1"],"request_baselines":["q2","q1"],)"
      R"("request_event_ids":["q2","q1"]}})";
  // The literal is checked in both directions. A round trip alone would still pass if writer and
  // reader changed together, and text stored earlier would then no longer be readable.
  EXPECT_EQ(to_text(sample_state()), expected);
  EXPECT_EQ(read_parse_state(expected).value(), sample_state());
}

TEST(ParseStateJson, FieldRules) {
  // Maps and lists may be missing but not null, whereas insertion_order may be missing, null, {}
  // or []. That leniency ends one level down: a null list inside it is an error. The row with []
  // for session shows that a nested session is also read in array form, because the complaint is
  // about its length and not its type.
  const FieldCase cases[] = {
      {"request_event_ids", nullptr, nullptr},
      {"request_baselines", nullptr, nullptr},
      {"pending_responses", nullptr, nullptr},
      {"emitted_responses", nullptr, nullptr},
      {"compacted_responses", nullptr, nullptr},
      {"turn", nullptr, nullptr},
      {"insertion_order", nullptr, nullptr},
      {"insertion_order", "null", nullptr},
      {"insertion_order", "{}", nullptr},
      {"written_by_a_later_version", R"({"x":1})", nullptr},
      {"generation", nullptr, "missing field `generation`"},
      {"session", nullptr, "missing field `session`"},
      {"start_seen", nullptr, "missing field `start_seen`"},
      {"request_event_ids", "null", "invalid type: null, expected a map"},
      {"request_baselines", "null", "invalid type: null, expected a map"},
      {"pending_responses", "null", "invalid type: null, expected a map"},
      {"emitted_responses", "null", "invalid type: null, expected a sequence"},
      {"compacted_responses", "null", "invalid type: null, expected a sequence"},
      {"request_event_ids", R"({"q":1})", "invalid type: integer `1`, expected a string"},
      {"sequence", "null", "invalid type: null, expected u64"},
      {"session", "[]", "invalid length 0, expected struct SessionMeta with 13 elements"},
      {"insertion_order", "[]", nullptr},
      {"insertion_order", R"({"pending_responses":null})",
       "invalid type: null, expected a sequence"},
  };
  const std::string text = to_text(sample_state());
  record_test::check_field_rules(
      text, cases, [](const std::string& input) { return read_parse_state(input); },
      [](const ParseState& read) {
        EXPECT_EQ(to_text(read).find("written_by_a_later_version"), std::string::npos);
      });
  // insertion_order still lists q2 and q1 for both maps after they are taken out. Names in that
  // list must not create entries, so the maps come back empty.
  const Result<ParseState> without = read_parse_state(
      edited(edited(text, "request_event_ids"), "request_baselines"));
  EXPECT_TRUE(without->request_event_ids.empty());
  EXPECT_TRUE(without->request_baselines.empty());
  // Two required fields are missing, and the error names model because it comes before sequence in
  // field order. The order in which the keys were taken out does not matter.
  EXPECT_EQ(error_text(read_parse_state(edited(edited(text, "sequence"), "model"))),
            "missing field `model`");
}

TEST(ParseStateJson, MapsWriteInKeyOrderAndKeepTheirAge) {
  ParseState state;
  state.pending_responses.set("b", {small_event("b"), std::nullopt, {}});
  state.pending_responses.set("a", {small_event("a"), std::nullopt, {}});
  const std::string text = to_text(state);
  // b was inserted first, yet a is written first.
  EXPECT_LT(text.find(R"("a":{"event")"), text.find(R"("b":{"event")"));

  Result<ParseState> read = read_parse_state(text);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->pending_responses.insertion_order(), (std::vector<std::string>{"b", "a"}));
  // Cutting down to one entry drops the oldest, which is b. Had reading taken the key order for
  // the age, a would be evicted instead.
  read->pending_responses.evict_oldest_beyond(1);
  EXPECT_TRUE(read->pending_responses.contains("a"));
  EXPECT_FALSE(read->pending_responses.contains("b"));
}

TEST(ParseStateJson, WithoutStoredOrderTheKeyOrderIsTheAge) {
  const ParseState state = sample_state();
  const Result<ParseState> read = read_parse_state(edited(to_text(state), "insertion_order"));
  ASSERT_TRUE(read.ok());
  // The sample inserted q2 first; without the stored list that knowledge is gone and key order
  // takes its place. The entries themselves are unharmed, as the next check shows.
  EXPECT_EQ(read->request_baselines.insertion_order(), (std::vector<std::string>{"q1", "q2"}));
  EXPECT_EQ(read->request_event_ids.entries(), state.request_event_ids.entries());
}

TEST(ParseStateJson, StoredOrderNamingUnknownKeysIsRepaired) {
  // One list holds an unknown key and a duplicate: zz is dropped, the second q2 is ignored and the
  // unlisted q1 goes to the end, giving q2, q1. The other list lacks q1, which is appended in the
  // same way. pending_responses has no list here and falls back to key order.
  const std::string text = edited(
      to_text(sample_state()), "insertion_order",
      R"({"request_event_ids":["zz","q2","q2"],"request_baselines":["q2"]})");
  const Result<ParseState> read = read_parse_state(text);
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_EQ(read->request_event_ids.insertion_order(), (std::vector<std::string>{"q2", "q1"}));
  EXPECT_EQ(read->request_baselines.insertion_order(), (std::vector<std::string>{"q2", "q1"}));
  EXPECT_EQ(read->pending_responses.insertion_order(), (std::vector<std::string>{"r1", "r2"}));
}

TEST(ParseStateJson, ArrayForm) {
  const ParseState state = sample_state();
  // ordered_json keeps the keys as written. The sorted Json type would put the values in the wrong
  // positions for the array form.
  const nlohmann::ordered_json ordered = nlohmann::ordered_json::parse(to_text(state));
  std::string values;
  for (const auto& element : ordered) values += (values.empty() ? "" : ",") + element.dump();
  const Result<ParseState> eighteen = read_parse_state("[" + values + "]");
  ASSERT_TRUE(eighteen.ok()) << eighteen.error().message();
  EXPECT_EQ(*eighteen, state);

  // Cuts off the value of insertion_order, found by its first key, pending_responses. The 17
  // values left are still accepted, and the ages then follow key order.
  const std::string seventeen_values = values.substr(0, values.rfind(",{\"pending_responses\""));
  const Result<ParseState> seventeen = read_parse_state("[" + seventeen_values + "]");
  ASSERT_TRUE(seventeen.ok()) << seventeen.error().message();
  EXPECT_EQ(seventeen->request_baselines.insertion_order(),
            (std::vector<std::string>{"q1", "q2"}));

  // Both request_baselines and request_event_ids have values starting with q1, so the search runs
  // from the end and removes just the latter. That leaves 16 values, one below the minimum.
  const std::string sixteen_values =
      seventeen_values.substr(0, seventeen_values.rfind(",{\"q1\""));
  EXPECT_EQ(error_text(read_parse_state("[" + sixteen_values + "]")),
            "invalid length 16, expected struct ParseState with 17 elements");
  // 18 values are the maximum. One more is refused with its own wording, while the message for too
  // few names 17, the smallest accepted length.
  EXPECT_EQ(error_text(read_parse_state("[" + values + ",null]")),
            "invalid length 19, expected fewer elements in array");
  EXPECT_EQ(error_text(read_parse_state("\"state\"")),
            R"(invalid type: string "state", expected struct ParseState)");
}

}  // namespace
}  // namespace vantle
