// The strict JSON reading and writing of typed records.
//
// Each record type lists its fields once, in order, in a `describe(visitor, record)` function
// found by argument-dependent lookup, together with a `record_shape(const T&)` function that
// names the record and gives the lengths of its array form. `describe` calls, per field:
//
//   v.required(name, field)            must be present; null is a type error
//   v.optional(name, std::optional<>)  absent or null reads as none; written as null
//   v.defaulted(name, field)           absent keeps the value of a new record
//   v.defaulted(name, field, make)     absent takes `make()`
//   v.defaulted(name, field, kOmitWhenEmpty)  absent keeps the new value; left out when empty
//
// The same description drives the reader (`read_record`), the compact text writer in field order
// (`write_text`) and the JSON value writer with sorted keys (`to_value`). Reading errors use the
// texts "missing field `x`", "duplicate field `x`", "invalid type: <found>, expected <what>",
// "invalid value: <found>, expected <what>" and "invalid length N, expected <what>", all as
// ErrorKind::json errors.
#pragma once

#include "core/base/error.hpp"
#include "core/base/model.hpp"

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace vantle::record_json {

// Deepest nesting of arrays and objects that `parse` accepts.
inline constexpr std::size_t kMaxDepth = 256;

// The name of a record in errors and the lengths its array form accepts.
struct RecordShape {
  std::string_view name;        // "Event" is reported as "struct Event"
  std::size_t declared = 0;     // the count named in "struct Event with 17 elements"
  std::size_t min_length = 0;   // shorter arrays fail
  std::size_t max_length = 0;   // longer arrays fail
};

// `R` is the record type `T`, possibly const: `describe` takes a const record when writing and
// a mutable one when reading, e.g. `template <class V, RecordOf<Event> R> void describe(V&, R&)`.
template <class R, class T>
concept RecordOf = std::same_as<std::remove_const_t<R>, T>;

// Marks a defaulted list that the writers leave out when it is empty.
struct OmitWhenEmpty {};
inline constexpr OmitWhenEmpty kOmitWhenEmpty{};

// Parses a whole JSON text, refusing a key given twice in any object ("duplicate field `k`")
// and nesting deeper than kMaxDepth. Never recurses on the depth of the input.
Result<Json> parse(std::string_view text);

// How a JSON value is named in errors: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"abc\"", "sequence", "map".
std::string describe_found(const Json& value);

Error invalid_type(const Json& found, std::string_view expected);
Error invalid_length(std::size_t length, std::string_view expected);
Error missing_field(std::string_view name);

// Scalar readers: each refuses any other JSON type with an "invalid type" error.
Status read_scalar(const Json& json, std::string& out);
// Only an integer from 0 to 18446744073709551615 written without fraction or exponent.
Status read_scalar(const Json& json, std::uint64_t& out);
// Any number.
Status read_scalar(const Json& json, double& out);
Status read_scalar(const Json& json, bool& out);

// Scalar writers for compact text.
void append_scalar(std::string& out, std::string_view text);
void append_scalar(std::string& out, std::uint64_t number);
// A non-finite number is written as null.
void append_scalar(std::string& out, double number);
void append_scalar(std::string& out, bool flag);

// JSON value of a number; a non-finite number becomes null.
Json number_value(double number);

namespace detail {

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

template <class T>
struct IsStringSet : std::false_type {};
template <class C>
struct IsStringSet<std::set<std::string, C>> : std::true_type {};

template <class T>
struct IsInsertionMap : std::false_type {};
template <class T>
struct IsInsertionMap<InsertionMap<T>> : std::true_type {};

template <class T>
inline constexpr bool kIsScalar =
    std::is_same_v<T, std::string> || std::is_same_v<T, std::uint64_t> ||
    std::is_same_v<T, double> || std::is_same_v<T, bool>;

template <class T>
std::string record_expectation(const T& record) {
  return "struct " + std::string(record_shape(record).name);
}

}  // namespace detail

template <class T>
Status read_value(const Json& json, T& out);

// Reads the fields of one record from a JSON object or from the array of its values.
class FieldReader {
 public:
  FieldReader(const Json& source, const RecordShape& shape) : source_(source), shape_(shape) {}

  template <class T>
  void required(std::string_view name, T& out) {
    const Json* json = next(name);
    if (failed()) return;
    if (json == nullptr) {
      if (!first_missing_) first_missing_ = name;
      return;
    }
    keep(read_value(*json, out));
  }

  template <class T>
  void optional(std::string_view name, std::optional<T>& out) {
    const Json* json = next(name);
    if (failed()) return;
    if (json == nullptr || json->is_null()) {
      out.reset();
      return;
    }
    T value{};
    if (keep(read_value(*json, value))) out = std::move(value);
  }

  template <class T>
  void defaulted(std::string_view name, T& out) {
    const Json* json = next(name);
    if (failed() || json == nullptr) return;
    keep(read_value(*json, out));
  }

  template <class T>
  void defaulted(std::string_view name, T& out, OmitWhenEmpty) {
    defaulted(name, out);
  }

  template <class T, class MakeDefault>
  void defaulted(std::string_view name, T& out, MakeDefault make_default) {
    const Json* json = next(name);
    if (failed()) return;
    if (json == nullptr) {
      out = make_default();
      return;
    }
    keep(read_value(*json, out));
  }

  // The first error met, else the first required field that was missing, else success.
  Status finish();

 private:
  // The value of the next field: by name in an object, by position in an array. Null when the
  // field is absent; an array too short for a field it requires sets the length error.
  const Json* next(std::string_view name);
  bool failed() const { return error_.has_value(); }
  bool keep(Status status);

  const Json& source_;
  RecordShape shape_;
  std::size_t position_ = 0;
  std::optional<std::string_view> first_missing_;
  std::optional<Error> error_;
};

template <class T>
Status read_record(const Json& json, T& out) {
  const RecordShape shape = record_shape(out);
  if (!json.is_object() && !json.is_array()) {
    return invalid_type(json, detail::record_expectation(out));
  }
  FieldReader reader(json, shape);
  describe(reader, out);
  return reader.finish();
}

template <class T>
Status read_value(const Json& json, T& out) {
  if constexpr (detail::kIsScalar<T>) {
    return read_scalar(json, out);
  } else if constexpr (detail::IsVector<T>::value || detail::IsStringSet<T>::value) {
    if (!json.is_array()) return invalid_type(json, "a sequence");
    out.clear();
    for (const Json& element : json) {
      typename T::value_type value{};
      Status status = read_value(element, value);
      if (!status) return status;
      if constexpr (detail::IsVector<T>::value) {
        out.push_back(std::move(value));
      } else {
        out.insert(std::move(value));
      }
    }
    return {};
  } else if constexpr (detail::IsInsertionMap<T>::value) {
    if (!json.is_object()) return invalid_type(json, "a map");
    typename T::Map entries;
    for (auto it = json.begin(); it != json.end(); ++it) {
      typename T::Map::mapped_type value{};
      Status status = read_value(it.value(), value);
      if (!status) return status;
      entries.emplace(it.key(), std::move(value));
    }
    out.restore(std::move(entries), {});
    return {};
  } else {
    return read_record(json, out);
  }
}

// Reads a whole record from a JSON value.
template <class T>
Result<T> read(const Json& json) {
  T record{};
  Status status = read_record(json, record);
  if (!status) return std::move(status).error();
  return record;
}

// Reads the compact text that `to_text` writes, without building a JSON value: the fields in
// their declared order, no white space, strings of printable ASCII without escapes, plain
// numbers. It stops at anything else (a later field first, an escape, an exponent on a count),
// and the caller then reads the text through the full parser, which gives the answer, or the
// error, of record. Where it does read a text, it reads the same values as the full parser.
class CompactTextReader {
 public:
  explicit CompactTextReader(std::string_view text) : text_(text) {}

  template <class T>
  void required(std::string_view name, T& out) {
    if (!key(name)) {
      ok_ = false;
      return;
    }
    value(out);
  }
  template <class T>
  void optional(std::string_view name, std::optional<T>& out) {
    if (!key(name)) {
      ok_ = false;
      return;
    }
    if (literal("null")) {
      out.reset();
      return;
    }
    T read{};
    if (value(read)) out = std::move(read);
  }
  // An absent defaulted field keeps its value.
  template <class T>
  void defaulted(std::string_view name, T& out) {
    if (key(name)) value(out);
  }
  template <class T>
  void defaulted(std::string_view name, T& out, OmitWhenEmpty) {
    defaulted(name, out);
  }
  template <class T, class MakeDefault>
  void defaulted(std::string_view name, T& out, MakeDefault make_default) {
    if (key(name)) {
      value(out);
    } else if (ok_) {
      out = make_default();
    }
  }

  // Whether the whole text was read.
  bool done() const { return ok_ && position_ == text_.size(); }

  template <class T>
  bool value(T& out) {
    if (!ok_) return false;
    if constexpr (detail::kIsScalar<T>) {
      ok_ = scalar(out);
    } else if constexpr (detail::IsVector<T>::value) {
      ok_ = sequence(out);
    } else if constexpr (detail::IsStringSet<T>::value || detail::IsInsertionMap<T>::value) {
      ok_ = false;
    } else {
      ok_ = record(out);
    }
    return ok_;
  }

 private:
  // The next member is `name`: consumes it with its colon; otherwise consumes nothing.
  bool key(std::string_view name);
  bool literal(std::string_view word);
  bool take(char c);
  bool scalar(std::string& out);
  bool scalar(std::uint64_t& out);
  bool scalar(double& out);
  bool scalar(bool& out);

  template <class T>
  bool sequence(std::vector<T>& out) {
    if (!take('[')) return false;
    out.clear();
    if (take(']')) return true;
    do {
      T element{};
      if (!value(element)) return false;
      out.push_back(std::move(element));
    } while (take(','));
    return take(']');
  }

  template <class T>
  bool record(T& out) {
    if (!take('{')) return false;
    const bool outer_first = first_;
    first_ = true;
    describe(*this, out);
    first_ = outer_first;
    return ok_ && take('}');
  }

  std::string_view text_;
  std::size_t position_ = 0;
  bool first_ = true;  // no member read yet in the innermost object
  bool ok_ = true;
};

// The record of a compact text as `to_text` writes it; none when the text is in any other form.
template <class T>
std::optional<T> read_compact(std::string_view text) {
  T record{};
  CompactTextReader reader(text);
  if (!reader.value(record) || !reader.done()) return std::nullopt;
  return record;
}

// Reads a whole record from JSON text (duplicate keys and deep nesting refused).
template <class T>
Result<T> read(std::string_view text) {
  if (std::optional<T> compact = read_compact<T>(text)) return std::move(*compact);
  Result<Json> json = parse(text);
  if (!json) return std::move(json).error();
  return read<T>(*json);
}

template <class T>
void write_text(std::string& out, const T& value);

// Writes the fields of one record as compact text in field order.
class TextFieldWriter {
 public:
  explicit TextFieldWriter(std::string& out) : out_(out) {}

  template <class T>
  void required(std::string_view name, const T& value) {
    key(name);
    write_text(out_, value);
  }

  template <class T>
  void optional(std::string_view name, const std::optional<T>& value) {
    key(name);
    if (value) {
      write_text(out_, *value);
    } else {
      out_ += "null";
    }
  }

  template <class T>
  void defaulted(std::string_view name, const T& value) {
    required(name, value);
  }

  template <class T>
  void defaulted(std::string_view name, const T& value, OmitWhenEmpty) {
    if (!value.empty()) required(name, value);
  }

  template <class T, class MakeDefault>
  void defaulted(std::string_view name, const T& value, MakeDefault) {
    required(name, value);
  }

 private:
  void key(std::string_view name);

  std::string& out_;
  bool first_ = true;
};

template <class T>
void write_text(std::string& out, const T& value) {
  if constexpr (detail::kIsScalar<T>) {
    append_scalar(out, value);
  } else if constexpr (detail::IsVector<T>::value || detail::IsStringSet<T>::value) {
    out += '[';
    bool first = true;
    for (const auto& element : value) {
      if (!first) out += ',';
      first = false;
      write_text(out, element);
    }
    out += ']';
  } else if constexpr (detail::IsInsertionMap<T>::value) {
    out += '{';
    bool first = true;
    for (const auto& [key, element] : value.entries()) {
      if (!first) out += ',';
      first = false;
      append_scalar(out, std::string_view(key));
      out += ':';
      write_text(out, element);
    }
    out += '}';
  } else {
    out += '{';
    TextFieldWriter writer(out);
    describe(writer, value);
    out += '}';
  }
}

// A record as compact JSON text in field order.
template <class T>
std::string to_text(const T& record) {
  std::string out;
  write_text(out, record);
  return out;
}

template <class T>
Json to_value(const T& value);

// Writes the fields of one record into a JSON object (whose keys come out sorted).
class ValueFieldWriter {
 public:
  explicit ValueFieldWriter(Json& object) : object_(object) {}

  template <class T>
  void required(std::string_view name, const T& value) {
    object_[std::string(name)] = to_value(value);
  }

  template <class T>
  void optional(std::string_view name, const std::optional<T>& value) {
    object_[std::string(name)] = value ? to_value(*value) : Json(nullptr);
  }

  template <class T>
  void defaulted(std::string_view name, const T& value) {
    required(name, value);
  }

  template <class T>
  void defaulted(std::string_view name, const T& value, OmitWhenEmpty) {
    if (!value.empty()) required(name, value);
  }

  template <class T, class MakeDefault>
  void defaulted(std::string_view name, const T& value, MakeDefault) {
    required(name, value);
  }

 private:
  Json& object_;
};

template <class T>
Json to_value(const T& value) {
  if constexpr (std::is_same_v<T, double>) {
    return number_value(value);
  } else if constexpr (detail::kIsScalar<T>) {
    return Json(value);
  } else if constexpr (detail::IsVector<T>::value || detail::IsStringSet<T>::value) {
    Json array = Json::array();
    for (const auto& element : value) array.push_back(to_value(element));
    return array;
  } else if constexpr (detail::IsInsertionMap<T>::value) {
    Json object = Json::object();
    for (const auto& [key, element] : value.entries()) object[key] = to_value(element);
    return object;
  } else {
    Json object = Json::object();
    ValueFieldWriter writer(object);
    describe(writer, value);
    return object;
  }
}

}  // namespace vantle::record_json
