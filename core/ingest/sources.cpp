/*
 * Turns a save request given as JSON into a stored source record and answers path questions
 * without an index. `read_request` checks the raw arguments and derives a `Request`;
 * `build_record` then lays that request over the stored record, using `changes` to decide whether
 * earlier reading results still apply. The status table serves both directions of the name lookup.
 * The path helpers work on text alone, except `is_readable`, which touches the disk. No state is
 * kept between calls.
 */
#include "core/ingest/sources.hpp"

#include "core/store/engine.hpp"
#include "core/base/glob.hpp"
#include "core/store/recovery.hpp"
#include "core/base/unicode_text.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace vantle::sources {
namespace {

// Shared by `new_record` and `reset_status`, so a new record and a changed one start from the same
// values: counts at 0, times at null.
constexpr std::string_view kStatusFields[] = {"files", "recognized", "ignored", "warnings"};
constexpr std::string_view kTimeFields[] = {"last_read", "last_activity"};

using model::member;

// The file-system check of an existing path; a path that cannot be read is accepted.
Status check_existing_path(const std::string& path) {
  struct stat info {};
  // Any `stat` failure passes, a missing path included, so a source can be saved while its folder
  // is absent.
  if (::stat(path.c_str(), &info) != 0) return {};
  // `stat` follows symbolic links, so a link to a folder counts as a folder; anything else is
  // judged by its name.
  if (S_ISDIR(info.st_mode) || has_jsonl_extension(path)) return {};
  return Error::message("Select a directory or .jsonl file");
}

Status check_exclusions(const Json& exclusions) {
  if (!exclusions.is_array()) return Error::message("Exclusions must be an array of glob patterns");
  for (const Json& pattern : exclusions) {
    if (!pattern.is_string()) return Error::message("Exclusions must be glob strings");
  }
  // Runs after the type check of the whole array, so `["[", 5]` is refused for the 5 before any
  // pattern is compiled.
  for (const Json& pattern : exclusions) {
    Result<glob::Pattern> compiled = glob::Pattern::compile(pattern.get_ref<const std::string&>());
    if (!compiled) return std::move(compiled).error().context("Invalid exclusion glob");
  }
  return {};
}

std::string stored_path_of(const std::string& given) {
  // `realpath` allocates its result with `malloc`, hence `free` as the deleter. It returns null
  // when the path does not resolve, and the given text is used instead.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(given.c_str(), nullptr),
                                                       &std::free);
  return text::lossy_utf8(resolved ? std::string_view(resolved.get()) : std::string_view(given));
}

Json new_record(const std::string& id) {
  Json record = Json::object();
  record["id"] = id;
  for (std::string_view field : kStatusFields) record[std::string(field)] = 0;
  for (std::string_view field : kTimeFields) record[std::string(field)] = nullptr;
  return record;
}

void reset_status(Json& record) {
  for (std::string_view field : kStatusFields) record[std::string(field)] = 0;
  for (std::string_view field : kTimeFields) record[std::string(field)] = nullptr;
}

}  // namespace

namespace {

constexpr Named<SourceStatus> kStatusNames[] = {
    {SourceStatus::pending, "pending"},         {SourceStatus::disabled, "disabled"},
    {SourceStatus::unavailable, "unavailable"}, {SourceStatus::missing, "missing"},
    {SourceStatus::indexing, "indexing"},       {SourceStatus::partial, "partial"},
    {SourceStatus::empty, "empty"},             {SourceStatus::unsupported, "unsupported"},
    {SourceStatus::healthy, "healthy"},
};

}  // namespace

std::string_view status_name(SourceStatus status) { return name_in(kStatusNames, status); }

std::optional<SourceStatus> status_named(std::string_view name) {
  return value_in(kStatusNames, name);
}

Result<Request> read_request(const Json& arguments, PathCheck path_check) {
  Request request;
  Result<std::string> provider = required(arguments, "provider");
  if (!provider) return std::move(provider).error();
  if (!provider_from_text(*provider)) {
    return Error::message("Choose Claude or Codex as the source provider");
  }
  request.provider = std::move(provider).value();

  Result<std::string> path = required(arguments, "path");
  if (!path) return std::move(path).error();
  // A C string ends at its first NUL, so the file-system calls would see a shorter path than the
  // one stored.
  if (path->find('\0') != std::string::npos) return Error::message("Invalid source path");
  if (path->front() != '/') return Error::message("Select an absolute folder or JSONL path");
  request.given_path = std::move(path).value();

  if (path_check == PathCheck::on_disk) {
    Status checked = check_existing_path(request.given_path);
    if (!checked) return std::move(checked).error();
  }
  if (const Json* exclusions = member(arguments, "exclusions")) {
    Status checked = check_exclusions(*exclusions);
    if (!checked) return std::move(checked).error();
    request.exclusions = *exclusions;
  }

  request.stored_path = stored_path_of(request.given_path);
  const Json* id = member(arguments, "id");
  // Without an id of its own, the request gets one from provider and resolved path. Two spellings
  // of one folder, such as a link and its target, therefore give the same id, while another
  // provider on that folder gives a different one.
  request.id = id != nullptr && id->is_string()
                   ? id->get<std::string>()
                   : model::hash(request.provider + ":" + request.stored_path);
  const Json* label = member(arguments, "label");
  request.label = label != nullptr && label->is_string() ? label->get<std::string>()
                                                         : request.provider;
  const Json* enabled = member(arguments, "enabled");
  // Only the JSON boolean false disables: an absent value, null or "no" all leave the source
  // enabled and `turning_off` false.
  request.enabled = enabled == nullptr || !enabled->is_boolean() || enabled->get<bool>();
  request.turning_off = enabled != nullptr && enabled->is_boolean() && !enabled->get<bool>();
  return request;
}

bool changes(const Json& stored, const Request& request) {
  if (!stored.is_object()) return true;
  const Json* path = member(stored, "path");
  const Json* provider = member(stored, "provider");
  if (path == nullptr || *path != request.stored_path) return true;
  if (provider == nullptr || *provider != request.provider) return true;
  // Exclusions that were not sent count as unchanged, because `build_record` keeps the stored
  // ones. Sent ones are compared in order, and an empty array differs from a record that has no
  // such field.
  if (!request.exclusions) return false;
  const Json* exclusions = member(stored, "exclusions");
  return exclusions == nullptr || *exclusions != *request.exclusions;
}

Json build_record(const std::optional<Json>& stored, const Request& request) {
  const bool is_new = !stored || !stored->is_object();
  // Starting from a copy keeps the stored id and any fields that are not assigned below.
  Json record = is_new ? new_record(request.id) : *stored;
  // Compares against `stored` before the new path and provider are written. A change of label or
  // flag alone keeps the counts and times.
  if (!is_new && changes(*stored, request)) reset_status(record);

  Json exclusions = Json::array();
  if (request.exclusions) {
    exclusions = *request.exclusions;
  } else if (const Json* kept = is_new ? nullptr : member(*stored, "exclusions")) {
    exclusions = *kept;
  }
  record["provider"] = request.provider;
  record["label"] = request.label;
  record["path"] = request.stored_path;
  record["enabled"] = request.enabled;
  record["exclusions"] = std::move(exclusions);
  record["status"] =
      status_name(request.enabled ? SourceStatus::pending : SourceStatus::disabled);
  record["message"] = nullptr;
  return record;
}

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> parts;
  if (!path.empty() && path.front() == '/') parts.emplace_back("/");
  std::size_t pos = 0;
  // `<=` lets the last pass start at the end of the text, where the part is empty and dropped. For
  // "/a/./b/" the result is "/", "a", "b"; for "./a" it is ".", "a", since only a "." at position
  // 0 is kept.
  while (pos <= path.size()) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view part = path.substr(pos, slash - pos);
    const bool leading = pos == 0;
    if (!part.empty() && (part != "." || leading)) parts.push_back(part);
    pos = slash + 1;
  }
  return parts;
}

bool same_components(std::string_view granted, std::string_view path) {
  return path_components(granted) == path_components(path);
}

bool has_jsonl_extension(std::string_view path) {
  const std::optional<std::string> name = recovery::file_name(path);
  if (!name) return false;
  const std::size_t dot = name->rfind('.');
  // "a.jsonl" passes; ".jsonl" fails because its dot is at 0, "a.jsonl.gz" because the last dot
  // decides, and "a.JSONL" because case counts.
  return dot != std::string::npos && dot != 0 &&
         name->compare(dot + 1, std::string::npos, "jsonl") == 0;
}

bool is_readable(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  if (S_ISDIR(info.st_mode)) {
    // Opening the folder tests the permission to list it, which `stat` does not need.
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return false;
    ::closedir(dir);
    return true;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace vantle::sources
