// Source records: the checks and derivations of a saved source that need no index.
//
// The operations that read and write the records in an open index are declared in
// engine_sources.hpp.
#pragma once

#include "core/base/error.hpp"
#include "core/base/model.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::sources {

// Where a source stands, as its record stores it under "status": written when it is saved and by
// every indexing pass, read back by the tools that report a pass.
enum class SourceStatus {
  pending,      // saved, not read yet
  disabled,     // switched off by the user
  unavailable,  // outside what the app may read
  missing,      // its folder or file is gone
  indexing,     // read in part; lines remain for the next pass
  partial,      // read, with warnings or files it could not read
  empty,        // no log file found
  unsupported,  // log files found, none of them with a line the parsers know
  healthy,      // read in full
};

// The stored name of a status: "pending", "disabled", ...
std::string_view status_name(SourceStatus status);
// The status stored as `name`; none for any other text.
std::optional<SourceStatus> status_named(std::string_view name);

// Whether a source's path is checked on the file system, or taken as given (sources that are
// known to exist, generated indexes).
enum class PathCheck { on_disk, skipped };

// A source-save request that passed every check that needs no index.
struct Request {
  std::string id;
  std::string provider;
  std::string given_path;   // the path exactly as sent
  std::string stored_path;  // canonical when it resolves, else as given; always UTF-8
  std::string label;
  bool enabled = true;
  bool turning_off = false;        // `enabled` was the JSON boolean false
  std::optional<Json> exclusions;  // the request's exclusions (an array of valid globs), if sent
};

// Validates the provider, the path (unless `path_check` is `skipped`: the file-system check of an
// existing path) and the exclusions, then derives the stored path, id, label and flag. Every
// refusal is a plain message for the user.
Result<Request> read_request(const Json& arguments, PathCheck path_check);

// Whether saving `request` over `stored` changes the source: its path, its provider, or the
// exclusions that the request sends. A stored value that is not an object always changes.
bool changes(const Json& stored, const Request& request);

// The record to store: built on `stored` (none for a new source), with the status fields reset
// for a new or changed source, and the request's fields, "pending"/"disabled" and a null message.
Json build_record(const std::optional<Json>& stored, const Request& request);

// The components of a path, without touching the disk: "/" first for an absolute path, then its
// names; empty and "." components are dropped, except a leading "."; ".." stays as written.
std::vector<std::string_view> path_components(std::string_view path);

// Whether `granted` and `path` have the same `path_components`.
bool same_components(std::string_view granted, std::string_view path);

// Whether the last component of `path` has the extension "jsonl" exactly (the part after its last
// dot; a name whose only dot leads has none).
bool has_jsonl_extension(std::string_view path);

// Whether `path` can be read now: its metadata, then a folder listed or any other file opened.
bool is_readable(const std::string& path);

}  // namespace vantle::sources
