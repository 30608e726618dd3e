// Storing events and session readings, for one call or for one file batch.
#pragma once

#include "core/store/engine.hpp"
#include "core/ingest/ingest_batch.hpp"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::ingest {

// Writes events, origins, sessions and limit records with the merge rules of the index.
//
// A deferring store (one file batch) keeps what it writes in memory and writes it at `flush`:
// each event, session and limit once, in the order of its first write, and each origin once. The
// rows after `flush` are the same as with one write per call, because nothing else reads these
// tables inside the batch. A store that does not defer writes at once.
//
// Stored rows that do not read are replaced by the new reading and listed for the caller to
// report; database failures are errors.
class Store {
 public:
  enum class Writes { at_once, deferred };

  // `prepared`: events as a deferring store is predicted to write them; the stored text of one
  // is taken when the event written equals it.
  Store(Engine& engine, Writes writes, const PreparedEvents* prepared = nullptr)
      : engine_(engine), defer_(writes == Writes::deferred), prepared_(prepared) {}

  Status insert_event(Event& event, std::string_view source_id, std::string_view path);
  Status merge_session(const SessionMeta& session);
  // Replaces the limit record under `id`.
  Status put_limit(const std::string& id, Json record);
  // Writes what was deferred.
  Status flush();

  // Descriptions of the stored rows replaced since the last call, oldest first.
  std::vector<std::string> take_unreadable();

 private:
  struct Known {
    Event event;         // as stored, or as it will be stored
    bool dirty = false;  // to be written at `flush`
  };
  struct Origin {
    std::string event_id;
    std::string path;
    std::string source_id;
    auto operator<=>(const Origin&) const = default;
  };

  // The stored event under `id`, from this store's memory or the table; null when absent or
  // unreadable.
  Result<const Event*> stored_event(const std::string& id);
  Status save_event(Event event);
  // `text` is the stored text of `event`, or empty to write it here.
  Status write_event(const Event& event, std::string_view text = {});
  // The predicted stored text of `event`, when the prediction holds; else empty.
  std::string_view prepared_text(const Event& event) const;
  Status link_origin(Origin origin);
  Status write_origin(const Origin& origin);
  // Whether `session_id` names a child session.
  Result<bool> is_child(const std::string& session_id);
  // The session under `id` in the table; none when absent or unreadable.
  Result<std::optional<SessionMeta>> stored_session(const std::string& id);

  Engine& engine_;
  bool defer_;
  const PreparedEvents* prepared_;
  std::map<std::string, Known, std::less<>> events_;
  std::vector<std::string> event_order_;  // dirty events, first write first
  std::set<Origin> origins_;
  std::vector<const Origin*> origin_order_;
  std::map<std::string, SessionMeta, std::less<>> sessions_;
  std::vector<std::string> session_order_;
  std::map<std::string, Json, std::less<>> limits_;
  std::vector<std::string> limit_order_;
  std::map<std::string, bool, std::less<>> stored_children_;  // looked up in the table
  std::vector<std::string> unreadable_;
};

// The merge of a new session reading `reading` into the stored `stored`.
SessionMeta merged_session(const SessionMeta& reading, const SessionMeta& stored);

// Whether a session id names a subagent's session, a child whatever its record says.
bool subagent_session_id(std::string_view session_id);

// Merges the stored reading of an event into a new reading `reading` of the same id, given
// whether each one's session is a child session; whether the result replaces the stored one.
// The result still has to be priced.
bool merge_event(Event& reading, const Event& stored, bool reading_child, bool stored_child);

}  // namespace vantle::ingest
