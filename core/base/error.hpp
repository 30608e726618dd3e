// Errors of the engine and the user-facing error they become.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vantle {

class Error;

// The one error shape that reaches the user.
struct UserError {
  std::string category;
  std::string message;
  std::string next_steps;
  std::string diagnostics;

  static UserError make(std::string category, std::string message, std::string next_steps,
                        std::string diagnostics = {});
  // Never fails; chooses the category from the root cause and the operation name.
  static UserError from_error(std::string_view operation, const Error& error);
  // A failed native file operation of the desktop shell.
  static UserError native(std::string_view operation, std::string detail);

  // "message next_steps".
  std::string text() const;
  // Keys in sorted order, as every JSON value of the system.
  nlohmann::json to_json() const;
  // Keys in declared order: category, message, next_steps, diagnostics.
  std::string to_ordered_text() const;

  bool operator==(const UserError&) const = default;
};

enum class ErrorKind {
  user,      // a UserError raised as the root cause
  sqlite,    // an SQLite failure with its extended result code
  database,  // another database-layer failure without a result code
  io,        // an operating-system input/output failure
  json,      // a document or value that does not read as the expected record
  message,   // a plain message
};

// An engine error: a root cause with context messages wrapped around it.
class Error {
 public:
  static Error user(UserError error);
  static Error sqlite(int extended_code, std::string text);
  static Error database(std::string text);
  static Error io(std::string text);
  // An I/O failure from an errno value: "<what>: <strerror>".
  static Error from_errno(std::string_view what, int error_number);
  static Error json(std::string text);
  static Error message(std::string text);

  // Wraps one more context message around the error.
  Error& context(std::string text) &;
  Error&& context(std::string text) &&;

  ErrorKind kind() const { return kind_; }
  int sqlite_extended_code() const { return sqlite_code_; }
  int sqlite_primary_code() const { return sqlite_code_ & 0xff; }
  const UserError* user_error() const { return user_ ? &*user_ : nullptr; }
  const std::string& root_text() const { return root_text_; }

  // The outermost text: the last context, or the root cause's own text.
  const std::string& message() const;
  // The message followed by every inner text, each preceded by ": ".
  std::string full_text() const;

 private:
  Error(ErrorKind kind, std::string root_text) : kind_(kind), root_text_(std::move(root_text)) {}

  ErrorKind kind_;
  int sqlite_code_ = 0;
  std::optional<UserError> user_;
  std::string root_text_;
  std::vector<std::string> contexts_;  // innermost first
};

// A value or the error that prevented it.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const& { return std::get<1>(state_); }
  Error&& error() && { return std::get<1>(std::move(state_)); }

  // Adds a context message to the error, if there is one.
  Result&& context(std::string text) && {
    if (!ok()) std::get<1>(state_).context(std::move(text));
    return std::move(*this);
  }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }

  const Error& error() const& { return *error_; }
  Error&& error() && { return std::move(*error_); }

  Result&& context(std::string text) && {
    if (error_) error_->context(std::move(text));
    return std::move(*this);
  }

 private:
  std::optional<Error> error_;
};

using Status = Result<void>;

}  // namespace vantle
