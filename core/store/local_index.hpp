// The recoverable index: at most one open engine over an index file, or the error that kept it
// from opening, with the ways out of a broken index (retry, preserve a copy, restore a backup).
#pragma once

#include "core/store/engine.hpp"
#include "core/base/error.hpp"
#include "core/base/model.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace vantle {

// Not safe for use by two threads at once: its owner keeps it behind a mutex, and every use of
// the engine it hands out happens while that mutex is held.
class LocalIndex {
 public:
  // Opens the index at `path` and probes it with a snapshot. Never fails: a failure is kept as
  // the stored error and the wrapper then holds no engine.
  static LocalIndex open(std::string path, bool sandboxed = false);
  // The in-memory demonstration index.
  static Result<LocalIndex> demo();

  // Opens and probes the index unless an engine is open. On failure the stored error is
  // replaced, and returned as the root cause.
  Status retry();
  // The open engine, or the stored error ("The index is unavailable." when there is none).
  Result<Engine*> engine();
  // Answers "index_retry" and "index_preserve" itself; passes every other command to the engine.
  Result<Json> dispatch(std::string_view command, const Json& arguments);
  // `dispatch`, with the result written as compact JSON text.
  Result<std::string> dispatch_text(std::string_view command, const Json& arguments);
  // Replaces the index file, while no engine is open, by a checked copy of the backup at
  // `backup_path`, then opens it. Returns the recovery folder that keeps the former files.
  Result<std::string> restore(const std::string& backup_path);

  const std::optional<UserError>& error() const { return error_; }
  const std::string& path() const { return path_; }

 private:
  LocalIndex(std::string path, bool sandboxed) : path_(std::move(path)), sandboxed_(sandboxed) {}

  Result<Json> preserve_request();
  Result<Json> retry_request();
  Status fail_with(UserError error);

  std::string path_;
  std::optional<UserError> error_;
  std::optional<Engine> engine_;
  bool sandboxed_ = false;
};

}  // namespace vantle
