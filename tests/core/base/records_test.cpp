/*
 * Checks the JSON forms of Event, Usage, Counters and PendingResponse, and the strict parser that
 * reads stored text. One event is held twice, as a struct from sample_event and as text in
 * kSampleEventText, and most event tests edit one of the two and compare the outcome. Text output
 * keeps field order and value output sorts keys, so tests on exact characters must know which form
 * they look at. The last tests compare two routes to the same result: writing a string directly or
 * through Json, and reading an event straight from text or through a parsed value. Usage.nano is
 * not part of any JSON form here, so it must be zeroed before a written record is compared with
 * the original.
 */
#include "core/base/model.hpp"
#include "core/base/record_json.hpp"

#include "tests/core/base/record_test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>

namespace vantle {
namespace {

using Names = std::vector<std::string>;

using record_test::error_text;
using record_test::FieldCase;

// A priced event with every kind of field set, and its stored text.
Event sample_event() {
  Event event;
  event.id = "e1";
  event.session_id = "codex:s1";
  event.timestamp = "2026-01-02T03:04:05.006Z";
  event.model = "gpt-5";
  event.usage.input = 200;
  event.usage.output = 300;
  event.usage.cache_read = 1000;
  event.usage.reasoning = 50;
  // The total is input, output and cache_read together, 200 + 300 + 1000 = 1500; the 50 reasoning
  // tokens are not added on top.
  event.usage.total = 1500;
  // The same amount as cost in billionths: 0.0125 * 1,000,000,000 = 12,500,000. It has no
  // counterpart in kSampleEventText.
  event.usage.nano = 12'500'000;
  event.usage.cost = 0.0125;
  event.usage.events = 1;
  event.usage.unknown_fields = {"reasoning"};
  event.scope = "session-own";
  event.kind = "response-final";
  event.request_id = "req-1";
  event.source_path = "/logs/a.jsonl";
  event.source_line = 42;
  event.parser_version = "vantle/1.0";
  event.pricing_version = "bundled-2026-10-03";
  event.reported = true;
  // The quote and the newline make the writer escape, so the byte comparison covers escaping too.
  event.warnings = {"say \"hi\"\n"};
  event.ingested_at = "2026-01-02T03:04:06.000Z";
  return event;
}

// The keys stand in field order, which the array form also follows, so sample_event_array takes
// its positions from this text. Unset turn_id and duration_ms are written as null rather than left
// out.
constexpr std::string_view kSampleEventText =
    R"({"id":"e1","session_id":"codex:s1","timestamp":"2026-01-02T03:04:05.006Z",)"
    R"("model":"gpt-5","usage":{"input":200,"output":300,"cache_read":1000,"cache_write":0,)"
    R"("reasoning":50,"total":1500,"cost":0.0125,"unpriced_tokens":0,)"
    R"("inferred_price_tokens":0,"events":1,"unknown_fields":["reasoning"]},)"
    R"("scope":"session-own","kind":"response-final","request_id":"req-1","turn_id":null,)"
    R"("source_path":"/logs/a.jsonl","source_line":42,"parser_version":"vantle/1.0",)"
    R"("pricing_version":"bundled-2026-10-03","reported":true,"warnings":["say \"hi\"\n"],)"
    R"("duration_ms":null,"ingested_at":"2026-01-02T03:04:06.000Z"})";

// The event fixture with the field `key` replaced by `value` text, or removed when null.
std::string event_text_with(const std::string& key, const char* value) {
  return record_test::edited(kSampleEventText, key, value);
}

// Checks only the shape of a timestamp, since a time filled in during reading differs from run to
// run. The whole string must match, down to three millisecond digits and the final Z.
bool is_now_form(const std::string& text) {
  return std::regex_match(text, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)"));
}

TEST(EventJson, WritesStoredTextByteForByte) {
  EXPECT_EQ(to_text(sample_event()), kSampleEventText);
}

TEST(EventJson, TextAndValueRoundTrip) {
  Event event = sample_event();
  event.usage.nano = 0;  // never written
  const Result<Event> from_text = read_event(to_text(sample_event()));
  ASSERT_TRUE(from_text.ok()) << from_text.error().message();
  EXPECT_EQ(*from_text, event);
  // The same event goes through the value overload, whose keys are sorted, so the result must not
  // depend on key order.
  const Result<Event> from_value = read_event(to_value(sample_event()));
  ASSERT_TRUE(from_value.ok()) << from_value.error().message();
  EXPECT_EQ(*from_value, event);
}

TEST(EventJson, ValueHasSortedKeysAndNoNano) {
  const std::string text = to_value(sample_event()).dump();
  // A result of 0 from rfind with start 0 means the text begins with this prefix. In field order
  // it would begin with `id`, so `duration_ms` in front shows that the keys are sorted.
  EXPECT_EQ(text.rfind(R"({"duration_ms":null,"id":"e1",)", 0), 0u) << text;
  EXPECT_NE(text.find(R"("usage":{"cache_read":1000,"cache_write":0,"cost":0.0125,)"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("nano"), std::string::npos);
}

TEST(EventJson, WithoutRequestIdWritesNull) {
  Event event = sample_event();
  // Clearing the optional must keep the key with a null in both forms, not drop it.
  event.request_id.reset();
  EXPECT_NE(to_text(event).find(R"("request_id":null,)"), std::string::npos);
  EXPECT_TRUE(to_value(event).at("request_id").is_null());
}

TEST(EventJson, InvalidUtf8IsReplacedWhenWritten) {
  Event event = sample_event();
  // The byte 0xFF cannot occur in UTF-8. It must come out as EF BF BD, the replacement character
  // U+FFFD, where a strict JSON writer would throw.
  event.source_path = "bad\xff";
  EXPECT_NE(to_text(event).find("bad\xEF\xBF\xBD"), std::string::npos);
}

TEST(EventJson, FieldRules) {
  // Absent and null are separate cases: request_id accepts both, ingested_at may be absent but not
  // null, and reported must be present. Whole numbers must be written as integers, so 12.0 and 1e2
  // are refused for source_line despite their whole values. 18446744073709551616 is 2^64, one too
  // large for u64, so it is parsed as floating point and reported that way. An empty array for
  // usage is a length error instead of a type error, because records may also be arrays.
  const FieldCase cases[] = {
      {"request_id", "null", nullptr},
      {"request_id", nullptr, nullptr},
      {"duration_ms", "18446744073709551615", nullptr},
      {"ingested_at", nullptr, nullptr},
      {"unknown_extra", R"({"a":[1,2]})", nullptr},
      {"ingested_at", "null", "invalid type: null, expected a string"},
      {"reported", nullptr, "missing field `reported`"},
      {"reported", "1", "invalid type: integer `1`, expected a boolean"},
      {"warnings", "null", "invalid type: null, expected a sequence"},
      {"warnings", R"(["a",2])", "invalid type: integer `2`, expected a string"},
      {"source_line", "12.0", "invalid type: floating point `12.0`, expected u64"},
      {"source_line", "1e2", "invalid type: floating point `100.0`, expected u64"},
      {"source_line", "-1", "invalid value: integer `-1`, expected u64"},
      {"source_line", "18446744073709551616",
       "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {"source_line", R"("42")", R"(invalid type: string "42", expected u64)"},
      {"duration_ms", "1.5", "invalid type: floating point `1.5`, expected u64"},
      {"turn_id", "true", "invalid type: boolean `true`, expected a string"},
      {"usage", "[]", "invalid length 0, expected struct Usage with 11 elements"},
      {"usage", R"("x")", R"(invalid type: string "x", expected struct Usage)"},
      {"model", "{}", "invalid type: map, expected a string"},
      {"model", "[]", "invalid type: sequence, expected a string"},
  };
  // The reader gets the edited text itself, so these cases go through the text overload.
  // Successful reads need no further check here; the next test looks at the defaults.
  record_test::check_field_rules(
      kSampleEventText, cases, [](const std::string& text) { return read_event(text); },
      [](const Event&) {});
}

TEST(EventJson, AbsentOptionalsAndDefaults) {
  const Result<Event> read = read_event(event_text_with("ingested_at", nullptr));
  ASSERT_TRUE(read.ok());
  // An absent ingested_at is filled in at reading time, so two reads of such a text may give
  // events that are not equal.
  EXPECT_TRUE(is_now_form(read->ingested_at)) << read->ingested_at;
  const Result<Event> no_request = read_event(event_text_with("request_id", nullptr));
  ASSERT_TRUE(no_request.ok());
  EXPECT_EQ(no_request->request_id, std::nullopt);
}

TEST(EventJson, FirstMissingFieldInFieldOrderAfterTypeErrors) {
  EXPECT_EQ(error_text(read_event(std::string_view("{}"))), "missing field `id`");
  // Here `id` is missing as well, but the bad source_line is reported: values that are present are
  // checked before missing fields are looked for.
  EXPECT_EQ(error_text(read_event(Json::parse(R"({"source_line":-1})"))),
            "invalid value: integer `-1`, expected u64");
}

// Builds the positional form of the sample event. Each element is dumped and parsed again to turn
// it from an ordered_json into a Json; usage stays an object inside the array.
Json sample_event_array() {
  // Field order, not key order: take the values from the ordered text.
  Json array = Json::array();
  const nlohmann::ordered_json ordered = nlohmann::ordered_json::parse(kSampleEventText);
  for (const auto& element : ordered) array.push_back(Json::parse(element.dump()));
  return array;
}

TEST(EventJson, ArrayForm) {
  Json array = sample_event_array();
  ASSERT_EQ(array.size(), 17u);
  Event expected = sample_event();
  expected.usage.nano = 0;
  Result<Event> read = read_event(array);
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_EQ(*read, expected);

  // Index 16 is ingested_at, the last field. Leaving it off is allowed and fills in the current
  // time, as in the object form.
  array.erase(16);
  read = read_event(array);
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_TRUE(is_now_form(read->ingested_at));

  // Index 15 is duration_ms. A null was accepted there, but a missing element is not, so 16 is the
  // shortest length that reads.
  array.erase(15);
  EXPECT_EQ(error_text(read_event(array)),
            "invalid length 15, expected struct Event with 17 elements");

  Json longer = sample_event_array();
  // Even a null in an eighteenth place is refused, with a different message from the one for a
  // short array.
  longer.push_back(nullptr);
  EXPECT_EQ(error_text(read_event(longer)), "invalid length 18, expected fewer elements in array");
}

TEST(EventJson, OtherValuesExpectTheStruct) {
  EXPECT_EQ(error_text(read_event(Json(nullptr))), "invalid type: null, expected struct Event");
  EXPECT_EQ(error_text(read_event(Json(7))), "invalid type: integer `7`, expected struct Event");
  // The escaped quotes make this the JSON text of a string, so it passes the parser and fails only
  // because a string is not an Event.
  EXPECT_EQ(error_text(read_event(std::string_view("\"e\""))),
            R"(invalid type: string "e", expected struct Event)");
}

TEST(UsageJson, DefaultsAndRequiredFields) {
  // Two fields are left out here, inferred_price_tokens and unknown_fields, and both take
  // defaults. The whole number given for cost reads as 1.0.
  const Result<Usage> defaults = read_usage(std::string_view(
      R"({"input":1,"output":2,"cache_read":3,"cache_write":4,"reasoning":1,"total":10,)"
      R"("cost":1,"unpriced_tokens":0,"events":1})"));
  ASSERT_TRUE(defaults.ok()) << defaults.error().message();
  EXPECT_EQ(defaults->inferred_price_tokens, 0u);
  EXPECT_EQ(defaults->unknown_fields, Names{});
  EXPECT_EQ(defaults->cost, 1.0);
  EXPECT_EQ(defaults->nano, 0);

  EXPECT_EQ(error_text(read_usage(std::string_view(
                R"({"input":1,"output":2,"cache_read":3,"cache_write":4,"reasoning":1,)"
                R"("total":10,"cost":1,"unpriced_tokens":0})"))),
            "missing field `events`");
  // Nine values end at inferred_price_tokens, so the required events has none. That field can be
  // omitted in an object but not here, because events comes after it.
  EXPECT_EQ(error_text(read_usage(Json::parse(R"([1,2,3,4,5,6,7.5,8,9])"))),
            "invalid length 9, expected struct Usage with 11 elements");
  const Result<Usage> ten = read_usage(Json::parse(R"([1,2,3,4,5,6,7.5,8,9,10])"));
  ASSERT_TRUE(ten.ok()) << ten.error().message();
  EXPECT_EQ(ten->events, 10u);
  EXPECT_EQ(ten->cost, 7.5);
}

TEST(UsageJson, TextFormHasNoNano) {
  Usage usage;
  usage.nano = 5;
  // The exponent is written with two digits, so 5e-9 appears as 5e-09. The nano of 5 must leave no
  // trace in the text.
  usage.cost = 5e-9;
  EXPECT_EQ(to_text(usage),
            R"({"input":0,"output":0,"cache_read":0,"cache_write":0,"reasoning":0,"total":0,)"
            R"("cost":5e-09,"unpriced_tokens":0,"inferred_price_tokens":0,"events":0,)"
            R"("unknown_fields":[]})");
}

TEST(CountersJson, DefaultsAndArrayForm) {
  const Result<Counters> object = read_counters(Json::parse(
      R"({"input":1,"output":2,"cached":3,"reasoning":4})"));
  ASSERT_TRUE(object.ok());
  // The last two fields, written and missing, fall back to 0 and an empty list. The first four are
  // required in both forms, so three array values are too few.
  EXPECT_EQ(*object, (Counters{1, 2, 3, 4, 0, {}}));
  const Result<Counters> array = read_counters(Json::parse(R"([1,2,3,4])"));
  ASSERT_TRUE(array.ok());
  EXPECT_EQ(*array, (Counters{1, 2, 3, 4, 0, {}}));
  EXPECT_EQ(error_text(read_counters(Json::parse(R"([1,2,3])"))),
            "invalid length 3, expected struct Counters with 6 elements");
  EXPECT_EQ(error_text(read_counters(Json::parse(R"({"input":1,"output":2,"reasoning":4})"))),
            "missing field `cached`");
  const Counters full{1, 2, 3, 4, 5, {"reasoning"}};
  EXPECT_EQ(to_text(full),
            R"({"input":1,"output":2,"cached":3,"reasoning":4,"written":5,)"
            R"("missing":["reasoning"]})");
  EXPECT_EQ(read_counters(to_text(full)).value(), full);
}

TEST(PendingResponseJson, RoundTripAndRequiredValues) {
  PendingResponse pending;
  pending.event = sample_event();
  // Nano is not written, so without this the event read back would differ from `pending`.
  pending.event.usage.nano = 0;
  pending.raw = {1, 2, 3, 4, 5, {}};
  const std::string text = to_text(pending);
  EXPECT_EQ(text.rfind(R"({"event":{"id":"e1",)", 0), 0u);
  // The total was never set, and it is still written as null between event and raw.
  EXPECT_NE(text.find(R"(},"total":null,"raw":{"input":1,)"), std::string::npos);
  EXPECT_EQ(read_pending_response(text).value(), pending);
  EXPECT_EQ(read_pending_response(to_value(pending)).value(), pending);

  // The null for total is fine, but raw is required and comes third, so two values are too few
  // until raw is pushed below.
  Json array = Json::array({to_value(pending.event), nullptr});
  EXPECT_EQ(error_text(read_pending_response(array)),
            "invalid length 2, expected struct PendingResponse with 3 elements");
  array.push_back(to_value(pending.raw));
  EXPECT_EQ(read_pending_response(array).value(), pending);
  EXPECT_EQ(error_text(read_pending_response(Json::parse(R"({"total":null})"))),
            "missing field `event`");
}

TEST(StrictText, RefusesDuplicateKeysAtAnyLevel) {
  // Inserting at position 1, just after the opening brace, makes the event's own `model` the
  // second one. The two values are equal and it is still refused.
  const std::string top = std::string(kSampleEventText).replace(1, 0, R"("model":"gpt-5",)");
  EXPECT_EQ(error_text(read_event(top)), "duplicate field `model`");
  std::string nested(kSampleEventText);
  // Puts a second `total` inside usage, in front of its first key, to show that nested objects are
  // checked too.
  nested.replace(nested.find(R"("input":200)"), 0, R"("total":1500,)");
  EXPECT_EQ(error_text(read_event(nested)), "duplicate field `total`");
  EXPECT_EQ(error_text(read_filter(std::string_view(R"({"provider":"a","provider":"a"})"))),
            "duplicate field `provider`");
  // A parsed value keeps one of the two and cannot tell.
  EXPECT_TRUE(read_filter(Json::parse(R"({"provider":"a","provider":"a"})")).ok());
}

// A depth of 2 gives [[]]; the result is valid JSON at any depth of 1 or more.
std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(StrictText, RefusesNestingDeeperThanTheLimit) {
  // The limit itself is still allowed; one more level is refused.
  EXPECT_TRUE(record_json::parse(nested_arrays(record_json::kMaxDepth)).ok());
  const Result<Json> deep = record_json::parse(nested_arrays(record_json::kMaxDepth + 1));
  EXPECT_EQ(error_text(deep), "recursion limit exceeded");
  // The nesting sits under a key that Event does not know. Unknown fields are otherwise ignored,
  // but their depth must still count, or 100,000 levels would pass unnoticed.
  const std::string hidden = event_text_with("extra", "0").replace(
      1, 0, R"("extra2":)" + nested_arrays(100'000) + ",");
  EXPECT_EQ(error_text(read_event(hidden)), "recursion limit exceeded");
}

TEST(StrictText, RefusesMalformedText) {
  // Besides broken syntax, this covers two documents in one text, a trailing comma, a byte that is
  // not UTF-8 and 1e400, a number too large for a double. Only failure and the json error kind are
  // checked, the latter inside error_text.
  const char* texts[] = {"", "{", R"({"id":})", "{} {}", "[1,]", "\"\xff\"", "1e400"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    EXPECT_NE(error_text(record_json::parse(text)), "(read)");
  }
  EXPECT_NE(error_text(read_event(std::string_view("{\"id\":"))).find("parse error"),
            std::string::npos);
}

TEST(StrictText, StringArgumentsAreText) {
  const std::string text(kSampleEventText);
  // A std::string or a literal could also convert to a Json string value, which would be refused
  // as not a record. A successful read shows that it was parsed as text.
  EXPECT_TRUE(read_event(text).ok());
  EXPECT_TRUE(read_filter("{}").ok());
}

// A text written into a record reads as nlohmann writes it, whichever way it is written.
TEST(StrictText, TextsAreWrittenAsTheJsonWriterWritesThem) {
  // The string with the zero byte needs its length, 12, because construction from a plain literal
  // would stop at the zero.
  const std::string texts[] = {"",
                               "plain text /path-1 ~ {}[]",
                               "quote \" inside",
                               "back\\slash",
                               "tab\tand\nnewline",
                               std::string("nul \0 inside", 12),
                               "del \x7f",
                               "\xc3\xa9t\xc3\xa9",
                               "invalid \xff byte"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    std::string written;
    // Appends to `written`, which is new for each text, so the comparison sees this one string,
    // quotes included.
    record_json::append_scalar(written, std::string_view(text));
    EXPECT_EQ(written, model::compact_text(Json(text)));
  }
}

// The stored text read straight from its characters agrees with the text parsed first and read
// from the JSON value, in what it reads and in the errors it reports.
TEST(StrictText, CompactTextReadsAsTheParsedValue) {
  // These strings need no escapes and turn_id is set; kSampleEventText in the list below adds the
  // escaped warning and a null turn_id.
  Event plain = sample_event();
  plain.warnings = {"Pricing basis: long-context"};
  plain.turn_id = "turn-1";
  const std::string canonical = to_text(plain);
  // Changes the first match of `from` in a copy of the canonical text. A pattern that is not found
  // fails the test but returns the text unchanged, since a fatal assertion cannot be used in a
  // function that returns a value.
  auto replaced = [&](std::string_view from, std::string_view to) {
    std::string text = canonical;
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
  };
  // The cases depart from the canonical text in spacing, number form, key order, left out or
  // repeated keys, unknown keys and text after the end. None drops ingested_at; a text without it
  // would get the current time on each route, and the two events could differ.
  const std::string texts[] = {
      canonical,
      std::string(kSampleEventText),
      replaced(R"("/logs/a.jsonl")", "\"/logs/\xc3\xa9t\xc3\xa9.jsonl\""),
      replaced(R"("/logs/a.jsonl")", "\"/logs/\x7f.jsonl\""),
      replaced(R"("model":"gpt-5")", R"("model": "gpt-5")"),
      replaced(R"("cost":0.0125)", R"("cost":0)"),
      replaced(R"("cost":0.0125)", R"("cost":1E-3)"),
      replaced(R"("cost":0.0125)", R"("cost":12345678901234567890123)"),
      replaced(R"("cost":0.0125)", R"("cost":18446744073709551615)"),
      replaced(R"("cost":0.0125)", R"("cost":-0.0)"),
      replaced(R"("cost":0.0125)", R"("cost":-0)"),
      replaced(R"("cost":0.0125)", R"("cost":1e400)"),
      replaced(R"("cost":0.0125)", R"("cost":1.)"),
      replaced(R"("input":200)", R"("input":1.0)"),
      replaced(R"("input":200)", R"("input":2e2)"),
      replaced(R"("input":200)", R"("input":-1)"),
      replaced(R"("input":200)", R"("input":01)"),
      replaced(R"("input":200)", R"("input":18446744073709551615)"),
      replaced(R"("input":200)", R"("input":18446744073709551616)"),
      replaced(R"("inferred_price_tokens":0,)", ""),
      replaced(R"(,"unknown_fields":["reasoning"])", ""),
      replaced(R"("unknown_fields":["reasoning"])", R"("unknown_fields":[])"),
      replaced(R"("unknown_fields":["reasoning"])", R"("unknown_fields":["a","b"])"),
      replaced(R"("unknown_fields":["reasoning"])", R"("unknown_fields":["a",])"),
      replaced(R"("request_id":"req-1",)", ""),
      replaced(R"("reported":true)", R"("reported":null)"),
      replaced(R"("reported":true)", R"("reported":false)"),
      replaced(R"("duration_ms":null)", R"("duration_ms":7)"),
      replaced(R"("timestamp":"2026-01-02T03:04:05.006Z","model":"gpt-5")",
               R"("model":"gpt-5","timestamp":"2026-01-02T03:04:05.006Z")"),
      replaced(R"("id":"e1")", R"("id":"e1","id":"e2")"),
      replaced(R"("id":"e1")", R"("id":"e1","extra":1)"),
      canonical.substr(0, canonical.size() - 1) + R"(,"extra":[1]})",
      canonical + " ",
      canonical + "x",
      canonical.substr(0, canonical.size() - 1),
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const Result<Event> direct = read_event(std::string_view(text));
    const Result<Json> parsed = record_json::parse(text);
    // A parser error is passed on as the event's error, so a text refused before any field is read
    // can still be compared with the direct route.
    const Result<Event> through_value =
        parsed ? read_event(*parsed) : Result<Event>(parsed.error());
    // This must stop the test on a mismatch, because the lines below use the value or the error of
    // both results.
    ASSERT_EQ(direct.ok(), through_value.ok());
    if (direct.ok()) {
      EXPECT_EQ(*direct, *through_value);
      // -0.0 equals 0.0, so the comparison above cannot see a lost sign. The cases -0.0 and -0
      // need this check.
      EXPECT_EQ(std::signbit(direct->usage.cost), std::signbit(through_value->usage.cost));
    } else {
      EXPECT_EQ(direct.error().full_text(), through_value.error().full_text());
    }
  }
}

}  // namespace
}  // namespace vantle
