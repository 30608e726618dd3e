// Reading values of a parsed log line.
#include "core/parse/parser_internal.hpp"

#include <vector>

namespace vantle::parser::json {

namespace dom = simdjson::dom;

// The scan runs to the end instead of stopping at the first match, because a later duplicate must
// win: {"a":1,"a":2} read at "a" gives 2. Each call walks the whole object, so members() is the
// cheaper way to read several keys. The returned element points into the parsed document and must
// not outlive it.
std::optional<Element> member(Element value, std::string_view key) {
  dom::object object;
  if (value.get(object) != simdjson::SUCCESS) return std::nullopt;
  std::optional<Element> found;
  for (dom::key_value_pair field : object) {
    if (field.key.size() == key.size() && field.key == key) found = field.value;
  }
  return found;
}

// A slot whose key is absent is left untouched, as are all slots when the value is not an object.
// Callers must therefore pass non-null pointers to optionals that start out empty.
void members(Element value, std::initializer_list<Slot> slots) {
  dom::object object;
  if (value.get(object) != simdjson::SUCCESS) return;
  for (dom::key_value_pair field : object) {
    // There is no break after a match, so two slots may ask for the same key and both are filled.
    for (const Slot& slot : slots) {
      if (field.key.size() == slot.key.size() && field.key == slot.key) *slot.value = field.value;
    }
  }
}

// JSON null, numbers and containers give nullopt just as an absent value does. The view refers to
// the parser's own string storage, so copy it if it has to outlive the document.
std::optional<std::string_view> string(const std::optional<Element>& value) {
  std::string_view text;
  if (!value || value->get(text) != simdjson::SUCCESS) return std::nullopt;
  return text;
}

std::optional<std::string_view> text(const std::optional<Element>& value) {
  std::optional<std::string_view> result = string(value);
  if (!result || result->empty()) return std::nullopt;
  return result;
}

std::optional<std::string_view> string_at(Element value, std::string_view key) {
  return string(member(value, key));
}

std::optional<std::string_view> text_at(Element value, std::string_view key) {
  return text(member(value, key));
}

// simdjson stores an integer that fits a signed 64-bit value as INT64 and only larger ones as
// UINT64, so both cases are needed: 5 arrives by the first, 9223372036854775808 by the second. A
// number written as 1.0 is a double and gives nullopt.
std::optional<std::uint64_t> count(Element value) {
  switch (value.type()) {
    case dom::element_type::INT64: {
      const std::int64_t number = value.get_int64().value_unsafe();
      // Without this test the cast would wrap, turning -1 into 18446744073709551615.
      if (number < 0) return std::nullopt;
      return static_cast<std::uint64_t>(number);
    }
    case dom::element_type::UINT64:
      return value.get_uint64().value_unsafe();
    default:
      return std::nullopt;
  }
}

std::optional<std::uint64_t> count(const std::optional<Element>& value) {
  if (!value) return std::nullopt;
  return count(*value);
}

std::optional<std::uint64_t> count_at(Element value, std::string_view key) {
  return count(member(value, key));
}

bool is_object(Element value) { return value.type() == dom::element_type::OBJECT; }

std::optional<Element> object_at(Element value, std::string_view key) {
  std::optional<Element> item = member(value, key);
  if (!item || !is_object(*item)) return std::nullopt;
  return item;
}

// Only the JSON literal true counts; 1 and "true" fail the bool read and give false.
bool is_true_at(Element value, std::string_view key) {
  std::optional<Element> item = member(value, key);
  bool flag = false;
  return item && item->get(flag) == simdjson::SUCCESS && flag;
}

Element empty_object() {
  static const simdjson::padded_string text(std::string_view("{}"));
  // The element refers to memory owned by this parser, so the parser has to be static too and
  // declared before the value.
  static simdjson::dom::parser parser;
  static const Element value = parser.parse(text).value_unsafe();
  return value;
}

namespace {

// A scalar as a JSON document; containers come back empty. Non-negative integers are unsigned,
// as a JSON reader writes them.
Json scalar_to_json(Element value) {
  switch (value.type()) {
    case dom::element_type::ARRAY:
      return Json::array();
    case dom::element_type::OBJECT:
      return Json::object();
    case dom::element_type::INT64: {
      const std::int64_t number = value.get_int64().value_unsafe();
      if (number >= 0) return Json(static_cast<std::uint64_t>(number));
      return Json(number);
    }
    case dom::element_type::UINT64:
      return Json(value.get_uint64().value_unsafe());
    case dom::element_type::DOUBLE:
      return Json(value.get_double().value_unsafe());
    case dom::element_type::STRING:
      return Json(std::string(value.get_string().value_unsafe()));
    case dom::element_type::BOOL:
      return Json(value.get_bool().value_unsafe());
    case dom::element_type::NULL_VALUE:
      break;
  }
  return Json();
}

// A container being filled: its JSON document and the position in its source value.
struct Frame {
  Json* target;
  bool is_object;
  // open_frame sets only the iterator pair that matches is_object; the other pair stays
  // default-constructed and must not be read.
  dom::object::iterator field;
  dom::object::iterator fields_end;
  dom::array::iterator item;
  dom::array::iterator items_end;
};

// The value must be an object or an array: whatever is not an object is read as an array without a
// check.
Frame open_frame(Element value, Json* target) {
  Frame frame{target, is_object(value), {}, {}, {}, {}};
  if (frame.is_object) {
    dom::object object = value.get_object().value_unsafe();
    frame.field = object.begin();
    frame.fields_end = object.end();
  } else {
    dom::array array = value.get_array().value_unsafe();
    frame.item = array.begin();
    frame.items_end = array.end();
  }
  return frame;
}

bool is_container(Element value) {
  return value.type() == dom::element_type::OBJECT || value.type() == dom::element_type::ARRAY;
}

}  // namespace

// Works depth first. For {"a":[1]} the root frame stores an empty array under "a" and opens a
// frame on it, that frame appends 1, then both frames run out and are popped.
Json to_json(Element value) {
  Json root = scalar_to_json(value);
  if (!is_container(value)) return root;
  std::vector<Frame> stack;
  stack.push_back(open_frame(value, &root));
  while (!stack.empty()) {
    Frame& frame = stack.back();
    Element child;
    Json* slot = nullptr;
    if (frame.is_object) {
      if (frame.field == frame.fields_end) {
        stack.pop_back();
        continue;
      }
      dom::key_value_pair pair = *frame.field;
      // The iterator advances before a child frame is pushed, since the push may reallocate the
      // stack and leave the frame reference dangling.
      ++frame.field;
      child = pair.value;
      // A repeated key overwrites the earlier value, in line with member(). No open frame points
      // into the overwritten value, because a child is finished before its parent reads the next
      // field.
      slot = &((*frame.target)[std::string(pair.key)] = scalar_to_json(child));
    } else {
      if (frame.item == frame.items_end) {
        stack.pop_back();
        continue;
      }
      child = *frame.item;
      ++frame.item;
      frame.target->push_back(scalar_to_json(child));
      // This pointer stays usable while the child is filled, because the parent array does not
      // grow again until the child's frame is popped.
      slot = &frame.target->back();
    }
    if (is_container(child)) stack.push_back(open_frame(child, slot));
  }
  return root;
}

}  // namespace vantle::parser::json
