// Storing events and session readings, for one call or for one file batch.
#pragma once

#include "core/engine.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::ingest {

// Writes events, origins and sessions with the merge rules of the index. A store that defers
// sessions keeps their merged readings in memory until `flush`, and remembers the events it saw,
// so that a batch does not read back what it wrote; the rows after `flush` are the same as with
// one write per call. Stored rows that do not read are replaced by the new reading and listed in
// `unreadable` for the caller to report; database failures are errors.
class Store {
 public:
  Store(Engine& engine, bool defer_sessions) : engine_(engine), defer_sessions_(defer_sessions) {}

  Status insert_event(Event& event, std::string_view source_id, std::string_view path);
  Status merge_session(const SessionMeta& session);
  // Writes the deferred sessions.
  Status flush();

  // Descriptions of the stored rows replaced since the last call, oldest first.
  std::vector<std::string> take_unreadable();

 private:
  // The stored event under `id`, from this store's memory or the table; none when absent or
  // unreadable.
  Result<std::optional<Event>> stored_event(const std::string& id);
  Status write_event(const Event& event);
  Status link_origin(std::string_view id, std::string_view source_id, std::string_view path);
  // Whether `session_id` names a child session.
  Result<bool> is_child(const std::string& session_id);
  // The stored session under `id`; none when absent or unreadable.
  Result<std::optional<SessionMeta>> stored_session(const std::string& id);

  Engine& engine_;
  bool defer_sessions_;
  std::map<std::string, Event, std::less<>> events_;              // as stored, by id
  std::map<std::string, SessionMeta, std::less<>> sessions_;      // deferred, by id
  std::map<std::string, bool, std::less<>> stored_children_;      // looked up in the table
  std::vector<std::string> unreadable_;
};

// The merge of a new session reading `reading` into the stored `stored`.
SessionMeta merged_session(const SessionMeta& reading, const SessionMeta& stored);

}  // namespace vantle::ingest
