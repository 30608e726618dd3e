/*
 * Engine errors start here at a factory that fixes the root kind and text, gather context on their
 * way up, and end as the one error shown to the user. Each `context` call appends to a list that
 * `message` and `full_text` read from its outer end. `from_error` picks the category and advice
 * from the root kind first and the operation name second. The whole chain goes into the
 * diagnostics, so the message itself can stay short.
 */
#include "core/base/error.hpp"

#include <sqlite3.h>

#include <cstring>

namespace vantle {
namespace {

// The size test must come first: for a shorter name the subtraction would wrap and `substr` would
// throw. "note_save" qualifies, "save_export" does not.
bool is_save_operation(std::string_view operation) {
  constexpr std::string_view suffix = "_save";
  return operation.size() >= suffix.size() &&
         operation.substr(operation.size() - suffix.size()) == suffix;
}

bool reports_user_input(std::string_view operation) {
  return is_save_operation(operation) || operation == "export" || operation == "compare" ||
         operation == "annotate";
}

UserError categorised(std::string_view operation, const Error& error, const char* category,
                      std::string message, const char* next_steps) {
  std::string diagnostics(operation);
  diagnostics += ": ";
  diagnostics += error.full_text();
  return UserError::make(category, std::move(message), next_steps, std::move(diagnostics));
}

}  // namespace

UserError UserError::make(std::string category, std::string message, std::string next_steps,
                          std::string diagnostics) {
  return UserError{std::move(category), std::move(message), std::move(next_steps),
                   std::move(diagnostics)};
}

UserError UserError::from_error(std::string_view operation, const Error& error) {
  // A carried user error goes out unchanged, without the operation or any context wrapped around
  // it since. The checks below run in order, so an I/O root during "export" becomes
  // access_unavailable and never reaches the invalid_input case.
  if (const UserError* carried = error.user_error()) return *carried;

  if (error.kind() == ErrorKind::sqlite) {
    // The extended code holds the primary one in its low byte: SQLITE_BUSY_SNAPSHOT is 517, and
    // 517 & 0xff gives 5, SQLITE_BUSY.
    const int primary = error.sqlite_primary_code();
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) {
      return categorised(operation, error, "index_unavailable", "The local index is busy.",
                         "Close other Vantle instances and retry.");
    }
    if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) {
      return categorised(operation, error, "index_corrupt", "The local index could not be read.",
                         "Preserve a recovery copy, then restore a known-good backup. Your original "
                         "index and notes are kept; Vantle will not rebuild automatically.");
    }
    return categorised(operation, error, "save_failed",
                       "The local index could not complete the change.",
                       "Check available disk space and write access, then retry. Keep this window "
                       "open to retain your draft.");
  }
  if (error.kind() == ErrorKind::io) {
    return categorised(operation, error, "access_unavailable", "The file or folder is unavailable.",
                       "Check permissions and disk space, reconnect the volume, or select the path "
                       "again; then retry.");
  }
  // Unreadable JSON counts as index damage just for these two operations; under another name it
  // falls through to the two cases below.
  if (error.kind() == ErrorKind::json && (operation == "snapshot" || operation == "open_index")) {
    return categorised(operation, error, "index_corrupt",
                       "Stored index metadata could not be read.",
                       "Preserve a recovery copy and restore a known-good backup. Notes will not be "
                       "discarded automatically.");
  }
  // Message and database roots arrive here too. The user sees the outermost context as the
  // message, while the inner texts stay in the diagnostics.
  if (reports_user_input(operation)) {
    return categorised(operation, error, "invalid_input", error.message(),
                       "Correct the value and try again. Your previous saved values are retained.");
  }
  return categorised(operation, error, "index_unavailable", "The local index is unavailable.",
                     "Retry after checking disk access. Open source diagnostics if a source cannot "
                     "be read. Preserve a recovery copy before restoring an index.");
}

UserError UserError::native(std::string_view operation, std::string detail) {
  std::string diagnostics(operation);
  diagnostics += ": ";
  // `detail` is copied here first because both returns below move it into the message.
  diagnostics += detail;
  if (operation == "save_export") {
    return make("save_failed", std::move(detail),
                "Choose a writable destination outside source folders, check disk space, and "
                "retry. The report remains available.",
                std::move(diagnostics));
  }
  return make("access_unavailable", std::move(detail),
              "Retry, or select the file or folder again. Check access permissions in Sources.",
              std::move(diagnostics));
}

std::string UserError::text() const { return message + " " + next_steps; }

nlohmann::json UserError::to_json() const {
  return nlohmann::json{{"category", category},
                        {"message", message},
                        {"next_steps", next_steps},
                        {"diagnostics", diagnostics}};
}

std::string UserError::to_ordered_text() const {
  nlohmann::ordered_json ordered;
  ordered["category"] = category;
  ordered["message"] = message;
  ordered["next_steps"] = next_steps;
  ordered["diagnostics"] = diagnostics;
  // Compact output in insertion order. The replace handler turns invalid UTF-8 into U+FFFD, where
  // the default would throw.
  return ordered.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Error Error::user(UserError error) {
  // The text is taken before the next line moves `error` away; it lets `message` and `full_text`
  // work for this kind as well.
  Error result(ErrorKind::user, error.text());
  result.user_ = std::move(error);
  return result;
}

Error Error::sqlite(int extended_code, std::string text) {
  Error result(ErrorKind::sqlite, std::move(text));
  result.sqlite_code_ = extended_code;
  return result;
}

Error Error::database(std::string text) { return Error(ErrorKind::database, std::move(text)); }

Error Error::io(std::string text) { return Error(ErrorKind::io, std::move(text)); }

Error Error::from_errno(std::string_view what, int error_number) {
  std::string text(what);
  text += ": ";
  text += std::strerror(error_number);
  return io(std::move(text));
}

Error Error::json(std::string text) { return Error(ErrorKind::json, std::move(text)); }

Error Error::message(std::string text) { return Error(ErrorKind::message, std::move(text)); }

Error& Error::context(std::string text) & {
  contexts_.push_back(std::move(text));
  return *this;
}

Error&& Error::context(std::string text) && {
  contexts_.push_back(std::move(text));
  return std::move(*this);
}

const std::string& Error::message() const {
  // The reference points into this error, and a later `context` call may reallocate the list and
  // leave it dangling.
  return contexts_.empty() ? root_text_ : contexts_.back();
}

std::string Error::full_text() const {
  std::string text;
  // Contexts are stored innermost first, hence the reverse walk: root "disk full" wrapped in
  // "write row" and then "save note" gives "save note: write row: disk full".
  for (auto it = contexts_.rbegin(); it != contexts_.rend(); ++it) {
    text += *it;
    text += ": ";
  }
  text += root_text_;
  return text;
}

}  // namespace vantle
