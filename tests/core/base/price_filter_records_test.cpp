/*
 * Checks how Price and Filter records are written to JSON and read back, down to the exact error
 * texts. The Price tests hold one record twice, as a struct from sample_price and as text in
 * kPriceDocument, so a change to one needs the same change in the other. Price field rules edit
 * that text one key at a time through check_field_rules, while Filter cases spell out whole
 * documents. Both records are also read from arrays, where position alone decides which field a
 * value belongs to.
 */
#include "core/base/model.hpp"

#include "tests/core/base/record_test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vantle {
namespace {

using record_test::error_text;
using record_test::FieldCase;

Price sample_price() {
  Price price;
  price.model = "claude-opus-4-1";
  price.input = 15.0;
  price.output = 75.0;
  price.cache_read = 1.5;
  price.cache_write = 18.75;
  price.version = "bundled-2026-10-06-claude";
  price.source = "vendor page";
  price.retrieved_at = "2026-10-06T00:00:00+00:00";
  return price;
}

// Keys are in alphabetical order because a Json value sorts them, and whole rates keep a decimal
// point, as in 15.0. The `tiers` key is left out because sample_price has none.
constexpr std::string_view kPriceDocument =
    R"({"cache_read":1.5,"cache_write":18.75,"inferred":false,"input":15.0,)"
    R"("model":"claude-opus-4-1","output":75.0,"override":false,)"
    R"("retrieved_at":"2026-10-06T00:00:00+00:00","source":"vendor page",)"
    R"("version":"bundled-2026-10-06-claude"})";

TEST(PriceJson, NoTiersKeyWhenEmptyAndStableRewrite) {
  const Json document = to_value(sample_price());
  EXPECT_EQ(document.dump(), kPriceDocument);
  const Result<Price> read = read_price(document);
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_TRUE(read->tiers.empty());
  EXPECT_EQ(to_value(*read), document);
}

TEST(PriceJson, TiersAreWrittenInListOrderWithAllKeys) {
  Price price = sample_price();
  price.override_ = true;
  // A tier lists above_tokens, input, output, cache_read and cache_write in that order. With
  // 200000 ahead of 100, a writer that sorted tiers by threshold would fail here.
  price.tiers = {{200000, 30, 150, 3, 37.5}, {100, 1, 2, 3, 4}};
  const Json document = to_value(price);
  EXPECT_EQ(document.at("tiers").dump(),
            R"([{"above_tokens":200000,"cache_read":3.0,"cache_write":37.5,"input":30.0,)"
            R"("output":150.0},{"above_tokens":100,"cache_read":3.0,"cache_write":4.0,)"
            R"("input":1.0,"output":2.0}])");
  EXPECT_TRUE(document.at("override").get<bool>());
  EXPECT_EQ(read_price(document).value(), price);
  // The dumped string must be parsed as text; taken as a JSON string value it would be refused
  // with a type error.
  EXPECT_EQ(read_price(document.dump()).value(), price);
}

TEST(PriceJson, FieldRules) {
  // `inferred` and `tiers` may be absent but not null: absence takes the default, null is a type
  // error. Rates accept a whole number such as 15, but above_tokens refuses 200000.0, because a
  // decimal point makes it floating point whatever its value.
  const FieldCase cases[] = {
      {"inferred", nullptr, nullptr},
      {"tiers", nullptr, nullptr},
      {"tiers", "[]", nullptr},
      {"added_later", R"({"a":1})", nullptr},
      {"input", "15", nullptr},
      {"tiers", R"([{"above_tokens":200000,"input":1,"output":2,"cache_read":3,"cache_write":4}])",
       nullptr},
      {"override", nullptr, "missing field `override`"},
      {"retrieved_at", nullptr, "missing field `retrieved_at`"},
      {"tiers", "null", "invalid type: null, expected a sequence"},
      {"inferred", "null", "invalid type: null, expected a boolean"},
      {"override", R"("true")", R"(invalid type: string "true", expected a boolean)"},
      {"input", R"("15")", R"(invalid type: string "15", expected f64)"},
      {"model", "null", "invalid type: null, expected a string"},
      {"tiers",
       R"([{"above_tokens":200000.0,"input":1,"output":2,"cache_read":3,"cache_write":4}])",
       "invalid type: floating point `200000.0`, expected u64"},
      {"tiers", R"([{"above_tokens":-1,"input":1,"output":2,"cache_read":3,"cache_write":4}])",
       "invalid value: integer `-1`, expected u64"},
      {"tiers", R"([{"above_tokens":1,"input":1,"output":2,"cache_read":3}])",
       "missing field `cache_write`"},
  };
  // Parsing first sends these cases through the Json overload. The check after a successful read
  // shows that an unknown key is dropped on the next write.
  record_test::check_field_rules(
      kPriceDocument, cases, [](const std::string& input) { return read_price(Json::parse(input)); },
      [](const Price& read) { EXPECT_FALSE(to_value(read).contains("added_later")); });
}

TEST(PriceJson, IntegerRateAndMissingOrder) {
  Json document = Json::parse(kPriceDocument);
  document["input"] = 15;
  EXPECT_EQ(read_price(document)->input, 15.0);
  document.erase("input");
  document.erase("override");
  EXPECT_EQ(error_text(read_price(document)), "missing field `input`");
  // `input` is still missing and sorts before `model`, yet `model` is now the one reported, so the
  // search follows field order and not key order.
  document.erase("model");
  EXPECT_EQ(error_text(read_price(document)), "missing field `model`");
  EXPECT_EQ(error_text(read_price(Json("x"))), R"(invalid type: string "x", expected struct Price)");
}

TEST(PriceJson, ArrayFormLikeEveryRecord) {
  // Nine values end at `override`, the last required field, so `inferred` and `tiers` take their
  // defaults.
  Json array = Json::parse(
      R"(["claude-opus-4-1",15,75,1.5,18.75,"bundled-2026-10-06-claude","vendor page",)"
      R"("2026-10-06T00:00:00+00:00",false])");
  EXPECT_EQ(read_price(array).value(), sample_price());
  array.push_back(true);
  array.push_back(Json::parse(R"([[1,2,3,4,5]])"));
  const Result<Price> full = read_price(array);
  ASSERT_TRUE(full.ok()) << full.error().message();
  EXPECT_TRUE(full->inferred);
  EXPECT_EQ(full->tiers, (std::vector<PriceTier>{{1, 2, 3, 4, 5}}));
  // Eight values stop at retrieved_at and leave `override` without one. The message gives the full
  // count of 11, not the minimum of nine.
  EXPECT_EQ(error_text(read_price(Json::parse(R"(["m",1,2,3,4,"v","s","r"])"))),
            "invalid length 8, expected struct Price with 11 elements");
}

TEST(FilterJson, EmptyObjectReadsAllAbsentAndWritesEighteenNulls) {
  const Result<Filter> read = read_filter(Json::object());
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, Filter{});
  const Json written = to_value(Filter{});
  EXPECT_EQ(written.size(), 18u);
  for (const auto& element : written) EXPECT_TRUE(element.is_null());
  EXPECT_EQ(written.dump().rfind(R"({"from":null,"limit":null,"max_cost":null,)", 0), 0u);
}

// A whole filter document and its outcome. A case without an error must read as an empty Filter,
// so a document that sets a value does not fit this table.
struct FilterCase {
  const char* text;
  const char* error;  // null when the read succeeds
};

TEST(FilterJson, ReadingRules) {
  // An object may omit fields, but an array needs exactly 18 elements: 3 and 19 both fail, with
  // different messages. Key names are case sensitive, so `Provider` is an unknown key and leaves
  // provider unset.
  const FilterCase cases[] = {
      {R"({"limit":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"min_tokens":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"offset":1e1})", "invalid type: floating point `10.0`, expected u64"},
      {R"({"pinned":"true"})", R"(invalid type: string "true", expected a boolean)"},
      {R"({"provider":5})", "invalid type: integer `5`, expected a string"},
      {R"({"sort":false})", "invalid type: boolean `false`, expected a string"},
      {R"({"min_cost":"2"})", R"(invalid type: string "2", expected f64)"},
      {R"({"provider":"a","provider":"a"})", "duplicate field `provider`"},
      {R"([null,null,null])", "invalid length 3, expected struct Filter with 18 elements"},
      {R"([null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,)"
       R"(null,null,null])",
       "invalid length 19, expected fewer elements in array"},
      {"null", "invalid type: null, expected struct Filter"},
      {"true", "invalid type: boolean `true`, expected struct Filter"},
      {"3", "invalid type: integer `3`, expected struct Filter"},
      {R"("all")", R"(invalid type: string "all", expected struct Filter)"},
      {R"({"pinned":null})", nullptr},
      {R"({"Provider":"claude","unknown":1})", nullptr},
      {R"([null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,)"
       R"(null,null])",
       nullptr},
  };
  for (const FilterCase& c : cases) {
    SCOPED_TRACE(c.text);
    // The string_view picks the text reader, which the duplicate `provider` case needs: a parsed
    // Json has already merged the two keys.
    const Result<Filter> read = read_filter(std::string_view(c.text));
    if (c.error == nullptr) {
      ASSERT_TRUE(read.ok()) << read.error().message();
      EXPECT_EQ(*read, Filter{});
    } else {
      EXPECT_EQ(error_text(read), c.error);
    }
  }
}

TEST(FilterJson, ValuesReadAndRoundTrip) {
  const Result<Filter> read = read_filter(Json::parse(
      R"({"period":"custom","search":"x","provider":"codex","profile":"work","project":"/p",)"
      R"("model":"gpt-5","state":"idle","from":"2026-01-01","to":"2026-02-01","tag":"t",)"
      R"("min_tokens":0,"max_tokens":18446744073709551615,"min_cost":2,"max_cost":2.5,)"
      R"("pinned":false,"sort":"cost","offset":10,"limit":50})"));
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_EQ(read->min_cost, 2.0);
  // This is 2^64 - 1, which a double cannot hold exactly, so the test fails if the number passes
  // through floating point.
  EXPECT_EQ(read->max_tokens, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(read->pinned, false);
  EXPECT_EQ(read_filter(to_value(*read)).value(), *read);

  // Positions count from 0 in field order: 0 is period, 10 min_tokens, 13 max_cost, 14 pinned and
  // 17 limit.
  const Result<Filter> array = read_filter(Json::parse(
      R"(["7",null,"claude",null,null,null,null,null,null,null,5,null,null,1.5,true,null,null,)"
      R"(20])"));
  ASSERT_TRUE(array.ok()) << array.error().message();
  EXPECT_EQ(array->period, "7");
  EXPECT_EQ(array->min_tokens, 5u);
  EXPECT_EQ(array->max_cost, 1.5);
  EXPECT_EQ(array->pinned, true);
  EXPECT_EQ(array->limit, 20u);
}

TEST(FilterJson, NonFiniteCostIsWrittenAsNullAndComesBackAbsent) {
  Filter filter;
  // JSON has no form for NaN or infinity, so these limits are lost on writing. The result is
  // compared with Filter{}, since NaN does not even equal itself.
  filter.min_cost = std::numeric_limits<double>::quiet_NaN();
  filter.max_cost = std::numeric_limits<double>::infinity();
  const Json written = to_value(filter);
  EXPECT_TRUE(written.at("min_cost").is_null());
  EXPECT_TRUE(written.at("max_cost").is_null());
  EXPECT_EQ(read_filter(written).value(), Filter{});
}

}  // namespace
}  // namespace vantle
