// Export cells and redaction.
#include "core/analytics/analytics.hpp"
#include "core/base/unicode_text.hpp"

#include <array>

namespace vantle::analytics {
namespace {

constexpr std::array<std::string_view, 5> kPathKeys = {"path", "aliases", "source_path",
                                                       "project_path", "project"};
// "project" is in both lists, so either redaction flag alone is enough to blank it. Keys match by
// exact, case-sensitive text.
constexpr std::array<std::string_view, 8> kLabelKeys = {"name",   "tags",    "tag",     "notes",
                                                        "label",  "search",  "profile", "project"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& keys, std::string_view key) {
  for (std::string_view candidate : keys) {
    if (candidate == key) return true;
  }
  return false;
}

// Null gives an empty text, and a string gives its own characters without JSON quotes, so the
// formula guard sees the real first character.
std::string cell_text(const Json& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return value.get<std::string>();
  return model::compact_text(value);
}

// True when the text, past its leading Unicode white space, begins with a formula sign, or
// when its very first character is a tab, a carriage return or a line feed.
bool needs_formula_guard(std::string_view cell) {
  if (cell.empty()) return false;
  if (cell[0] == '\t' || cell[0] == '\r' || cell[0] == '\n') return true;
  const std::string_view rest = text::trim_white_space(cell);
  if (rest.empty()) return false;
  const char first = rest.front();
  return first == '=' || first == '+' || first == '-' || first == '@';
}

}  // namespace

// A matched array becomes an empty array, and any other matched value, even null or an object,
// becomes the text "[redacted]"; neither is descended into. Unmatched members are searched
// further, while scalars reached that way stay as they are. Only member values are replaced, never
// keys, so the iterator stays valid.
void redact(Json& value, bool redact_paths, bool redact_labels) {
  if (value.is_array()) {
    for (Json& element : value) redact(element, redact_paths, redact_labels);
    return;
  }
  if (!value.is_object()) return;
  for (auto it = value.begin(); it != value.end(); ++it) {
    const std::string& key = it.key();
    Json& member = it.value();
    const bool matched =
        (redact_paths && listed(kPathKeys, key)) || (redact_labels && listed(kLabelKeys, key));
    if (!matched) {
      redact(member, redact_paths, redact_labels);
    } else if (member.is_array()) {
      member = Json::array();
    } else {
      member = "[redacted]";
    }
  }
}

std::string csv_cell(const Json& value) {
  const std::string text = cell_text(value);
  std::string cell;
  // The 3 covers the two outer quotes and the guard; doubled quotes may still grow the cell.
  cell.reserve(text.size() + 3);
  cell.push_back('"');
  // The guard goes inside the quotes, before the text: =A"1 becomes "'=A""1" with its inner quote
  // doubled.
  if (needs_formula_guard(text)) cell.push_back('\'');
  for (char c : text) {
    if (c == '"') cell.push_back('"');
    cell.push_back(c);
  }
  cell.push_back('"');
  return cell;
}

// An empty span gives an empty line, while a single null cell gives "", a quoted empty cell.
std::string csv_record(std::span<const Json> cells) {
  std::string line;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) line.push_back(',');
    line += csv_cell(cells[i]);
  }
  return line;
}

}  // namespace vantle::analytics
