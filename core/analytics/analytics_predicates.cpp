// The event and row tests that decide what each report holds.
#include "core/analytics/analytics.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace vantle::analytics {
namespace {

bool is_ascii(std::string_view text) {
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up are negative, and without the cast this test would
    // never be true.
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Both ends are included, unlike the half-open range in view_event; an absent instant is outside.
bool in_window(const std::optional<Instant>& instant, const Instant& start, const Instant& end) {
  return instant && *instant >= start && *instant <= end;
}

// A stored project whose path is `project` lists `session_path` among its aliases.
bool aliased(std::span<const Json> projects, std::string_view project,
             std::string_view session_path) {
  for (const Json& record : projects) {
    const std::string* path = model::string_at(record, "path");
    // A record that does not settle the question is skipped, not final, so several records with
    // the same path all contribute their aliases.
    if (path == nullptr || *path != project) continue;
    const auto aliases = record.find("aliases");
    if (aliases == record.end() || !aliases->is_array()) continue;
    for (const Json& alias : *aliases) {
      if (alias.is_string() && alias.get_ref<const std::string&>() == session_path) return true;
    }
  }
  return false;
}

}  // namespace

// The alias lookup runs one way: a session stored under an alias belongs to the main path, but
// asking for the alias does not bring in sessions of the main path. Paths compare as exact text.
bool in_project(std::string_view session_path, std::string_view project,
                std::span<const Json> projects) {
  return session_path == project || aliased(projects, project, session_path);
}

std::string lower_case(std::string_view text) {
  // For ASCII text the root locale changes only A to Z, so this shortcut gives the same result
  // without converting to UTF-16 and back.
  if (is_ascii(text)) {
    std::string lowered(text);
    for (char& c : lowered) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lowered;
  }
  // The lowered text can differ in byte length from the input, so offsets into one do not carry
  // over to the other. Malformed UTF-8 comes back as replacement characters.
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  unicode.toLower(icu::Locale::getRoot());
  std::string lowered;
  unicode.toUTF8String(lowered);
  return lowered;
}

bool view_event(const Event& event, const Range& range, const IdSet& admitted,
                const Filter& filter) {
  const auto instant = calendar::parse_time(event.timestamp);
  if (!instant) return false;
  if (range.from && *instant < *range.from) return false;
  // The upper bound is excluded, so an event exactly at `to` falls into the next range when ranges
  // adjoin.
  if (range.to && !(*instant < *range.to)) return false;
  if (admitted.find(std::string_view(event.id)) == admitted.end()) return false;
  // An absent or empty model filter lets every model through.
  return !filter.model || filter.model->empty() || *filter.model == event.model;
}

bool budget_event(const Event& event, const Instant& period_start, const Instant& now,
                  const std::optional<std::string>& project, const SessionMap& sessions,
                  std::span<const Json> projects) {
  if (!own_event(event)) return false;
  if (!in_window(calendar::parse_time(event.timestamp), period_start, now)) return false;
  // Without a project the sessions are not consulted, so an event of an unknown session still
  // counts; with one, that event is left out because its path cannot be checked.
  if (!project) return true;
  const auto session = sessions.find(std::string_view(event.session_id));
  if (session == sessions.end()) return false;
  return in_project(session->second->project_path, *project, projects);
}

bool event_matches(const Event& event, std::string_view search) {
  if (search.empty()) return true;
  std::string searchable;
  // The 3 is for the separating spaces. They keep fields apart: with id "e1" and model "m2", the
  // search "1 m" matches but "1m" does not.
  searchable.reserve(event.id.size() + event.model.size() + event.scope.size() +
                     event.kind.size() + 3);
  searchable += event.id;
  searchable += ' ';
  searchable += event.model;
  searchable += ' ';
  searchable += event.scope;
  searchable += ' ';
  searchable += event.kind;
  return lower_case(searchable).find(search) != std::string::npos;
}

// A row is related as a child, when its parent is this session, or as the parent, when its id is
// `parent_id`. Without a parent id only children qualify.
bool related_row(const Json& row, std::string_view session_id,
                 const std::optional<std::string>& parent_id) {
  if (const std::string* row_parent = model::string_at(row, "parent_id");
      row_parent != nullptr && *row_parent == session_id) {
    return true;
  }
  if (!parent_id) return false;
  const std::string* row_id = model::string_at(row, "id");
  return row_id != nullptr && *row_id == *parent_id;
}

bool item_event(const Event& event, const Json& id) {
  // The type test must come first, since get_ref throws when the id is not a string.
  return id.is_string() && event.session_id == id.get_ref<const std::string&>() &&
         own_event(event);
}

bool exported_event(const Event& event, const IdSet& exported_ids) {
  return exported_ids.find(std::string_view(event.session_id)) != exported_ids.end() &&
         own_event(event);
}

}  // namespace vantle::analytics
