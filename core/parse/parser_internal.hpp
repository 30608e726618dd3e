// What the parser sources share: reading values of a parsed line and the per-provider steps.
// Included only by the parser's own sources (simdjson is private to the engine library).
#pragma once

#include "core/parse/parser.hpp"

#include <simdjson.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace vantle::parser {

using Element = simdjson::dom::element;

// Members of untyped log values. A key given twice reads as its last value, as a JSON value
// built from the line would hold it. Every function takes any value; a value that is not an
// object has no members.
namespace json {

std::optional<Element> member(Element value, std::string_view key);

// Reads several members of an object in one pass: each slot receives its key's value.
struct Slot {
  std::string_view key;
  std::optional<Element>* value;
};
void members(Element value, std::initializer_list<Slot> slots);

// The same readings of a value that may be absent.
std::optional<std::string_view> text(const std::optional<Element>& value);
std::optional<std::string_view> string(const std::optional<Element>& value);
std::optional<std::uint64_t> count(const std::optional<Element>& value);

// A string of at least one byte.
std::optional<std::string_view> text_at(Element value, std::string_view key);
// Any string, even empty.
std::optional<std::string_view> string_at(Element value, std::string_view key);
// An integer from 0 to 18446744073709551615.
std::optional<std::uint64_t> count(Element value);
std::optional<std::uint64_t> count_at(Element value, std::string_view key);
std::optional<Element> object_at(Element value, std::string_view key);
bool is_object(Element value);
bool is_true_at(Element value, std::string_view key);
// An empty object, for a member that is absent or not an object.
Element empty_object();
// The value as a JSON document (built without recursion).
Json to_json(Element value);

}  // namespace json

// The warning of a usage record whose time does not read; both providers give it.
constexpr std::string_view kUndatedUsage = "Usage record lacks a valid timestamp; omitted from totals";

// The parts of one line that both providers read.
struct Line {
  Element value;
  std::string_view type;            // `type` when it is a string, else empty
  std::optional<std::string> time;  // normalized record time
  std::string_view path;
  std::uint64_t number = 0;
};

// The ordinal of a line: its `ordinal` member when a count, else the line number minus 1.
std::uint64_t ordinal(const Line& line);
// Whether a record lies in the inherited part of a child or forked history.
bool inherited(const Line& line, const ParseState& state);

void parse_claude(const Line& line, ParseState& state, Parsed& parsed);
void parse_codex(const Line& line, ParseState& state, Parsed& parsed);

using model::add_counts;

}  // namespace vantle::parser
