/*
 * Turns JSON text into a Json tree, and moves single values between JSON and C++ types for the
 * templates that walk a record's described fields. Text goes either through `parse`, whose event
 * builder can stop the parser, or through CompactTextReader, which moves a cursor over the text
 * and gives up on anything outside its narrow form. Both field readers remember a failure and let
 * the remaining field calls fall through, so the outcome must be taken at the end, from `finish`
 * or `done`.
 */
#include "core/base/record_json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace vantle::record_json {
namespace {

// Builds a JSON value from parser events like nlohmann's own DOM builder, and stops at a key
// given twice in one object or at a container nested deeper than kMaxDepth.
class StrictBuilder {
 public:
  explicit StrictBuilder(Json& root) : root_(root) {}

  bool null() { return add(Json(nullptr)); }
  bool boolean(bool value) { return add(Json(value)); }
  bool number_integer(Json::number_integer_t value) { return add(Json(value)); }
  bool number_unsigned(Json::number_unsigned_t value) { return add(Json(value)); }
  bool number_float(Json::number_float_t value, const std::string&) { return add(Json(value)); }
  bool string(std::string& value) { return add(Json(std::move(value))); }
  bool binary(Json::binary_t& value) { return add(Json::binary(std::move(value))); }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  // The top of the stack is the object being filled, since key events come only inside one.
  // Indexing inserts a null member at once, so the second `a` in {"a":1,"a":2} is found and stops
  // the parse before its value is read.
  bool key(std::string& name) {
    Json& object = *stack_.back();
    if (object.contains(name)) {
      error_ = Error::json("duplicate field `" + name + "`");
      return false;
    }
    member_ = &object[name];
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    std::string text = ex.what();
    // Drop the "[json.exception.parse_error.101] " prefix.
    if (const std::size_t end = text.find("] "); !text.empty() && text[0] == '[' &&
                                                 end != std::string::npos) {
      text.erase(0, end + 2);
    }
    // Returning false ends sax_parse; `parse` then reports this text instead of its general
    // message.
    error_ = Error::json(std::move(text));
    return false;
  }

  std::optional<Error> take_error() { return std::move(error_); }

 private:
  // Places a value where the parser stands and returns where it went.
  Json* place(Json value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      // The returned pointer stays good while a nested container is open: the array gets no
      // further element, and so cannot move its storage, until that child is closed and popped.
      parent.push_back(std::move(value));
      return &parent.back();
    }
    *member_ = std::move(value);
    return member_;
  }

  bool add(Json value) {
    place(std::move(value));
    return true;
  }

  // Counts the containers already open: with 255 open the 256th is accepted, and the 257th is
  // refused. What goes on the stack is the container's place in the tree, so later values land
  // there directly.
  bool open(Json container) {
    if (stack_.size() >= kMaxDepth) {
      error_ = Error::json("recursion limit exceeded");
      return false;
    }
    stack_.push_back(place(std::move(container)));
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  Json& root_;
  // The open containers, outermost first. The pointers lead into the tree under root_ and own
  // nothing.
  std::vector<Json*> stack_;
  // The slot made by the latest key. It is out of date once a nested object closes, but the next
  // value in an object always follows a new key.
  Json* member_ = nullptr;
  std::optional<Error> error_;
};

// The shortest text that reads back as `number` (fixed notation for ordinary magnitudes), with
// a ".0" when it would look like an integer.
std::string float_text(double number) {
  if (!std::isfinite(number)) return std::isnan(number) ? "NaN" : (number > 0 ? "inf" : "-inf");
  char buffer[64];
  const double magnitude = std::fabs(number);
  // 1500000 gives "1500000.0", while 1e16 gives "1e+16", which its `e` keeps from getting a ".0".
  // The bounds also keep the fixed form far shorter than the buffer, so the error code of to_chars
  // needs no look.
  const bool fixed = magnitude == 0.0 || (magnitude >= 1e-5 && magnitude < 1e16);
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, number,
                                    fixed ? std::chars_format::fixed
                                          : std::chars_format::scientific);
  std::string text(buffer, result.ptr);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

// A text quoted as a debugging form: backslash escapes for quotes, backslashes and controls.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escape[12];
          std::snprintf(escape, sizeof escape, "\\u{%x}", static_cast<unsigned>(c));
          out += escape;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

Result<Json> parse(std::string_view text) {
  Json root;
  StrictBuilder builder(root);
  // sax_parse gives false when a builder callback does, and also when text is left over after the
  // first value.
  if (!Json::sax_parse(text, &builder)) {
    if (std::optional<Error> error = builder.take_error()) return std::move(*error);
    return Error::json("invalid JSON text");
  }
  return root;
}

std::string describe_found(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_unsigned:
    case Json::value_t::number_integer: return "integer `" + model::compact_text(value) + "`";
    case Json::value_t::number_float:
      return "floating point `" + float_text(value.get<double>()) + "`";
    case Json::value_t::string: return "string " + debug_quoted(value.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    case Json::value_t::discarded: break;
  }
  return "discarded value";
}

Error invalid_type(const Json& found, std::string_view expected) {
  return Error::json("invalid type: " + describe_found(found) + ", expected " +
                     std::string(expected));
}

Error invalid_length(std::size_t length, std::string_view expected) {
  return Error::json("invalid length " + std::to_string(length) + ", expected " +
                     std::string(expected));
}

Error missing_field(std::string_view name) {
  return Error::json("missing field `" + std::string(name) + "`");
}

Status read_scalar(const Json& json, std::string& out) {
  if (!json.is_string()) return invalid_type(json, "a string");
  out = json.get_ref<const std::string&>();
  return {};
}

Status read_scalar(const Json& json, std::uint64_t& out) {
  if (json.is_number_unsigned()) {
    out = json.get<std::uint64_t>();
    return {};
  }
  // A parsed -3 arrives here and is refused as an invalid value, while a Json built in code from a
  // signed 5 is accepted. Digits too large for 64 bits were already parsed as a floating point
  // number and end in the type error below.
  if (json.is_number_integer()) {
    const std::int64_t value = json.get<std::int64_t>();
    if (value < 0) return Error::json("invalid value: " + describe_found(json) + ", expected u64");
    out = static_cast<std::uint64_t>(value);
    return {};
  }
  return invalid_type(json, "u64");
}

Status read_scalar(const Json& json, double& out) {
  // Integers count as numbers too: 3 reads as 3.0, and one beyond 2^53 may be rounded.
  if (!json.is_number()) return invalid_type(json, "f64");
  out = json.get<double>();
  return {};
}

Status read_scalar(const Json& json, bool& out) {
  if (!json.is_boolean()) return invalid_type(json, "a boolean");
  out = json.get<bool>();
  return {};
}

namespace {

// Whether a byte stands for itself inside a JSON string as the engine writes it: printable ASCII
// other than a quote or a backslash, which no escaping or replacement changes.
bool plain_byte(unsigned char c) { return c >= 0x20 && c <= 0x7E && c != '"' && c != '\\'; }

}  // namespace

void append_scalar(std::string& out, std::string_view text) {
  // A single byte outside the plain set, such as a quote or part of a multi-byte character, sends
  // the whole text through the JSON library; otherwise it is copied without building a value.
  if (!std::all_of(text.begin(), text.end(),
                   [](char c) { return plain_byte(static_cast<unsigned char>(c)); })) {
    out += model::compact_text(Json(text));
    return;
  }
  out += '"';
  out += text;
  out += '"';
}

void append_scalar(std::string& out, std::uint64_t number) {
  // The largest 64-bit number has 20 digits, so the conversion cannot run out of room.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
  out.append(buffer, result.ptr);
}

void append_scalar(std::string& out, double number) {
  out += model::compact_text(number_value(number));
}

void append_scalar(std::string& out, bool flag) { out += flag ? "true" : "false"; }

Json number_value(double number) {
  if (!std::isfinite(number)) return Json(nullptr);
  return Json(number);
}

const Json* FieldReader::next(std::string_view name) {
  // After an error nothing more is looked up, so the first error is the one reported.
  if (failed()) return nullptr;
  // Members are looked up by the described names alone, so unknown keys in an object are ignored,
  // while surplus array elements fail in `finish`.
  if (source_.is_object()) {
    auto it = source_.find(name);
    return it == source_.end() ? nullptr : &*it;
  }
  // Each call uses up one position, present or not, so the order of the `describe` calls is the
  // array order. Counters accepts 4 to 6 values: with 3, the fourth call finds position 3 below
  // the minimum and reports "invalid length 3"; with 4, the last two calls get null and keep their
  // defaults.
  const std::size_t position = position_++;
  if (position < source_.size()) return &source_[position];
  if (position < shape_.min_length) {
    error_ = invalid_length(source_.size(), "struct " + std::string(shape_.name) + " with " +
                                                std::to_string(shape_.declared) + " elements");
  }
  return nullptr;
}

// The field methods call this only while no error is held, so it never replaces an earlier one.
bool FieldReader::keep(Status status) {
  if (status) return true;
  error_ = std::move(status).error();
  return false;
}

// Call once, after `describe`, since the error is moved out. A missing field comes last: if
// `input` is absent and a later field has the wrong type, the type error is reported.
Status FieldReader::finish() {
  if (error_) return std::move(*error_);
  if (source_.is_array() && source_.size() > shape_.max_length) {
    return invalid_length(source_.size(), "fewer elements in array");
  }
  if (first_missing_) return missing_field(*first_missing_);
  return {};
}

// The name is copied without escaping, so a field name must not need any.
void TextFieldWriter::key(std::string_view name) {
  if (!first_) out_ += ',';
  first_ = false;
  out_ += '"';
  out_ += name;
  out_ += "\":";
}

bool CompactTextReader::take(char c) {
  if (position_ >= text_.size() || text_[position_] != c) return false;
  ++position_;
  return true;
}

bool CompactTextReader::literal(std::string_view word) {
  // Near the end of the text substr gives a shorter piece, which compares unequal. Only a prefix
  // is matched: `truex` passes as `true`, and the caller's next `take` fails on the `x`.
  if (text_.substr(position_, word.size()) != word) return false;
  position_ += word.size();
  return true;
}

bool CompactTextReader::key(std::string_view name) {
  if (!ok_) return false;
  const std::size_t start = position_;
  if ((first_ || take(',')) && take('"') && literal(name) && take('"') && take(':')) {
    first_ = false;
    return true;
  }
  // An absent defaulted field must leave the comma for the field after it. Asked for `a` at
  // `,"b":1`, the comma and quote are taken before the name fails, and the cursor returns to the
  // comma. first_ is also unchanged, so the first member that is present needs no comma.
  position_ = start;
  return false;
}

bool CompactTextReader::scalar(std::string& out) {
  if (!take('"')) return false;
  const std::size_t start = position_;
  for (; position_ < text_.size(); ++position_) {
    const auto c = static_cast<unsigned char>(text_[position_]);
    if (c == '"') break;
    // Escapes, controls and multi-byte characters are left to the full parser.
    if (!plain_byte(c)) return false;
  }
  // The text ended before a closing quote.
  if (position_ >= text_.size()) return false;
  out.assign(text_.substr(start, position_ - start));
  ++position_;
  return true;
}

bool CompactTextReader::scalar(std::uint64_t& out) {
  const char* begin = text_.data() + position_;
  const char* end = text_.data() + text_.size();
  // Digits only, and no leading zero but for 0 itself.
  if (begin == end || *begin < '0' || *begin > '9') return false;
  // `007` is not a JSON number, though from_chars would read it as 7.
  if (*begin == '0' && begin + 1 < end && begin[1] >= '0' && begin[1] <= '9') return false;
  const auto [stop, error] = std::from_chars(begin, end, out);
  // from_chars stops at 12 in both `12.5` and `12e3`, which the full parser would treat as
  // floating point, so neither may pass as a count. A number above the 64-bit range fails through
  // the error code.
  if (error != std::errc() || (stop < end && (*stop == '.' || *stop == 'e' || *stop == 'E'))) {
    return false;
  }
  position_ += static_cast<std::size_t>(stop - begin);
  return true;
}

bool CompactTextReader::scalar(double& out) {
  const char* begin = text_.data() + position_;
  const char* end = text_.data() + text_.size();
  // The JSON grammar without a sign: 0|[1-9][0-9]*, then an optional fraction and exponent.
  const char* p = begin;
  auto digits = [&] {
    const char* first = p;
    while (p < end && *p >= '0' && *p <= '9') ++p;
    return p > first;
  };
  if (p == end || *p < '0' || *p > '9') return false;
  if (*p == '0') {
    // After a leading zero no digit is taken, so `012` reads as 0 and the `12` left over makes the
    // caller's next `take` fail.
    ++p;
  } else {
    digits();
  }
  if (p < end && *p == '.') {
    ++p;
    if (!digits()) return false;
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    if (!digits()) return false;
  }
  // Only the span checked above is converted, and it has to be used up exactly. A value out of
  // range, such as 1e400, is refused here.
  const auto [stop, error] = std::from_chars(begin, p, out);
  if (error != std::errc() || stop != p || !std::isfinite(out)) return false;
  position_ += static_cast<std::size_t>(p - begin);
  return true;
}

bool CompactTextReader::scalar(bool& out) {
  if (literal("true")) {
    out = true;
    return true;
  }
  if (literal("false")) {
    out = false;
    return true;
  }
  return false;
}

}  // namespace vantle::record_json
