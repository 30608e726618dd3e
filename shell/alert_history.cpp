/*
 * Loads and saves a set of alert ids as a flat JSON array. Reading is all or nothing: one entry
 * that is not text empties the whole result. Writing fills a sibling file first and renames it
 * only after a complete write.
 */
#include "shell/alert_history.hpp"

#include "core/base/model.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace vantle::shell {
namespace {

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream input(path, std::ios::binary);
  if (!input) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
  if (input.bad()) return std::nullopt;
  return bytes;
}

bool write_file(const std::string& path, const std::string& bytes) {
  std::ofstream output(path, std::ios::binary | std::ios::trunc);
  if (!output) return false;
  output.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a write that fails this late still shows in the check below;
  // the destructor would hide it.
  output.close();
  return !output.fail();
}

}  // namespace

std::string temporary_history_file(const std::string& path) {
  return std::filesystem::path(path).replace_extension("tmp").string();
}

AlertIds notification_history(const std::string& path) {
  const std::optional<std::string> bytes = read_file(path);
  if (!bytes) return {};
  // Nothing below the top level is kept: a nested value makes the file invalid anyway, and a
  // damaged file must not build a deep document.
  bool nested = false;
  // The outer array opens at depth 0. In [["a"]] the inner one opens at depth 1, sets the flag,
  // and from then on every value is dropped.
  const Json::parser_callback_t flat = [&nested](int depth, Json::parse_event_t event, Json&) {
    const bool opens = event == Json::parse_event_t::object_start ||
                       event == Json::parse_event_t::array_start;
    if (opens && depth > 0) nested = true;
    return !nested;
  };
  // The last argument turns off exceptions; malformed text yields a discarded value instead.
  const Json document = Json::parse(*bytes, flat, false);
  if (nested || document.is_discarded() || !document.is_array()) return {};
  AlertIds ids;
  for (const Json& id : document) {
    if (!id.is_string()) return {};
    ids.insert(id.get<std::string>());
  }
  return ids;
}

void persist_notification_history(const std::string& path, const AlertIds& ids) {
  // Bytes that are not valid UTF-8 are replaced, where the default handler would throw.
  const std::string bytes = Json(ids).dump(-1, ' ', false, Json::error_handler_t::replace);
  const std::string temporary = temporary_history_file(path);
  if (!write_file(temporary, bytes)) return;
  std::error_code ignored;
  std::filesystem::rename(temporary, path, ignored);
}

}  // namespace vantle::shell
