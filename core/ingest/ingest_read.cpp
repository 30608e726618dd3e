// The reading half of a file batch: where to start, then the next lines through the parser.
#include "core/ingest/ingest_batch.hpp"
#include "core/ingest/ingest_store.hpp"
#include "core/parse/log_file.hpp"
#include "core/base/unicode_text.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace vantle::ingest {
namespace {

constexpr std::string_view kSelectFile =
    "SELECT offset,line,length,fingerprint,state FROM files WHERE path=?1 AND source_id=?2";

// The canonical form of `path`, or `path` itself when it does not resolve.
std::string canonical_path(const std::string& path) {
  // With a null buffer `realpath` allocates the result itself, so it has to be released with
  // `free`.
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
  return resolved ? std::string(resolved.get()) : path;
}

// Decides where the batch starts from the stored row; the file is open.
Status find_start(LogFile& file, const std::optional<StoredRow>& row, ReadBatch& batch,
                  std::uint64_t& offset) {
  offset = 0;
  if (!row) return {};
  // Assume a reset until every check has passed: each early return before the flag is cleared
  // leaves the offset at 0 and tells the storing side to withdraw the file's earlier contents.
  batch.reset = true;
  // A negative number would turn into a huge one in the unsigned casts below.
  if (row->offset < 0 || row->line < 0) {
    batch.state_unreadable = true;
    return {};
  }
  const auto stored_offset = static_cast<std::uint64_t>(row->offset);
  // The file is shorter than what was already read, say 300 bytes against a stored offset of 500,
  // so it cannot be a continuation.
  if (file.length() < stored_offset) return {};
  // The head length comes from the stored fingerprint, not from the present size: a file that has
  // only grown must be hashed over the same span as before, or it would look changed.
  Result<std::string> current =
      fingerprint(file, fingerprint_head_length(row->fingerprint), stored_offset);
  if (!current) return std::move(current).error();
  if (*current != row->fingerprint) return {};

  batch.reset = false;
  // A file read to its end has nothing new; its state is read when it grows.
  if (stored_offset == file.length()) {
    batch.nothing_new = true;
    return {};
  }
  Result<ParseState> state = read_parse_state(row->state);
  // Without the parser's state the remaining lines cannot be continued, so the file is read again
  // from its start with a fresh state.
  if (!state) {
    batch.reset = true;
    batch.state_unreadable = true;
    return {};
  }
  batch.state = std::move(state).value();
  // `read_lines` counts on from here, so line numbers continue across batches.
  batch.end_line = static_cast<std::uint64_t>(row->line);
  offset = stored_offset;
  return {};
}

// Files the limit records of `line` under keys of their source and scope.
void key_limits(const BatchRequest& request, ReadLine& line) {
  for (Json& record : line.parsed.limits) {
    if (!record.is_object()) continue;
    const std::string* reported = model::string_at(record, "scope");
    // With the label "Work" and a reported scope "weekly" the scope becomes "Work / weekly";
    // without one it is "Work / reported". The key hashes the source id with that text, so two
    // sources with equal labels still get different keys.
    const std::string scope = request.label + " / " + (reported ? *reported : "reported");
    record["scope"] = scope;
    line.limits.emplace_back(model::hash(request.source_id + ":" + scope), std::move(record));
  }
  line.parsed.limits.clear();
}

ReadLine parse_line(const BatchRequest& request, std::string_view bytes, std::uint64_t number,
                    ParseState& state, const std::optional<SessionMeta>& last_session) {
  ReadLine line;
  line.number = number;
  // The parser carries `state` from line to line, so lines have to pass through here in file
  // order, and everything taken from `state` below is its value after this line.
  line.parsed = parser::parse(request.provider, bytes, state, request.path, number);
  if (line.parsed.recognized && !state.session.first_at.empty() &&
      !(last_session && *last_session == state.session)) {
    line.session = state.session;
  }
  if (line.parsed.marker) {
    line.session_id = state.session.id;
    line.marker_text = model::compact_text(*line.parsed.marker);
    // The session id is part of the key: the same marker text gives one key within a session and
    // different keys in two sessions.
    line.marker_id = model::hash(line.session_id + ":" + line.marker_text);
  }
  key_limits(request, line);
  return line;
}

// Predicts what storing the batch leaves of each event, as `Store` merges the readings of one id,
// for an index that holds none of the batch's ids; sessions are children when their id says so
// or this file's reading of them has a parent.
class EventPrediction {
 public:
  EventPrediction(const PriceBook& prices, PreparedEvents& events)
      : prices_(prices), events_(events) {}

  void take(const ReadLine& line) {
    // Such lines contribute no events.
    if (line.overlong || line.parsed.malformed) return;
    if (line.parsed.recognized && line.session) {
      // Recorded before the line's own events are taken, since merging them asks whether their
      // session is a child.
      children_.insert_or_assign(line.session->id, line.session->parent_id.has_value());
    }
    for (const Event& event : line.parsed.events) take(event);
  }

  // Writes the stored text of every predicted event.
  void finish() {
    for (auto& [id, prepared] : events_) prepared.text = to_text(prepared.event);
  }

 private:
  // Takes a copy because merging rewrites the reading in place; the line must keep its events as
  // parsed for the storing side.
  void take(Event reading) {
    if (unpredictable_.contains(reading.id)) return;
    auto known = events_.find(reading.id);
    bool wins = true;
    if (known != events_.end()) {
      // The prediction so far plays the part of the stored event, so several readings of one id in
      // the batch are merged one after the other, as storing does.
      const Event& stored = known->second.event;
      wins = merge_event(reading, stored, is_child(reading.session_id),
                         is_child(stored.session_id));
    }
    if (!wins) return;
    if (!prices_.price(reading)) {
      // An earlier prediction is dropped too, and the id is barred for the rest of the batch: a
      // later reading would otherwise be merged as if it were the first and give a wrong
      // prediction.
      if (known != events_.end()) events_.erase(known);
      unpredictable_.insert(reading.id);
      return;
    }
    // Copied out first, as the event that holds the id is moved from in the next statement. The
    // text stays empty until `finish`, since a later reading may still replace the event.
    std::string id = reading.id;
    events_.insert_or_assign(std::move(id), PreparedEvent{std::move(reading), {}});
  }

  bool is_child(const std::string& session_id) const {
    if (subagent_session_id(session_id)) return true;
    auto known = children_.find(session_id);
    return known != children_.end() && known->second;
  }

  const PriceBook& prices_;
  PreparedEvents& events_;
  std::unordered_map<std::string, bool> children_;
  std::unordered_set<std::string> unpredictable_;
};

// Runs over the whole batch before any text is written, so each event is turned into text once,
// however many lines report it.
void predict_events(ReadBatch& batch, const PriceBook& prices) {
  EventPrediction prediction(prices, batch.prepared);
  for (const ReadLine& line : batch.lines) prediction.take(line);
  prediction.finish();
}

Status read_lines(const BatchRequest& request, LineReader& reader, ReadBatch& batch) {
  std::uint64_t number = batch.end_line;
  std::optional<SessionMeta> last_session;
  while (batch.lines_read < kBatchLines) {
    Result<Line> line = reader.next();
    if (!line) return std::move(line).error();
    if (line->kind == Line::Kind::end) break;
    ++batch.lines_read;
    ++number;
    if (line->kind == Line::Kind::overlong) {
      ReadLine skipped;
      skipped.number = number;
      skipped.overlong = true;
      batch.lines.push_back(std::move(skipped));
      continue;
    }
    ReadLine parsed = parse_line(request, line->bytes, number, batch.state, last_session);
    // Lines without a session leave `last_session` alone, so the next comparison is with the last
    // session actually kept, not with the line directly before.
    if (parsed.session) last_session = parsed.session;
    batch.lines.push_back(std::move(parsed));
  }
  // Set only when all lines were read; an input failure returns earlier and the caller drops the
  // batch.
  batch.end_line = number;
  return {};
}

}  // namespace

std::string CanonicalPaths::resolve(const std::string& found_path) {
  struct stat status {};
  const std::size_t slash = found_path.rfind('/');
  // A symbolic link, or anything but a regular file, is resolved in full.
  if (slash == std::string::npos || ::lstat(found_path.c_str(), &status) != 0 ||
      !S_ISREG(status.st_mode)) {
    return canonical_path(found_path);
  }
  const std::string folder = slash == 0 ? "/" : found_path.substr(0, slash);
  // A folder that does not resolve is remembered as none, so it is tried only once; its files then
  // go through `canonical_path` one by one.
  auto [known, added] = folders_.try_emplace(folder);
  if (added) {
    std::unique_ptr<char, decltype(&::free)> resolved(::realpath(folder.c_str(), nullptr),
                                                      &::free);
    if (resolved) known->second = std::string(resolved.get());
  }
  if (!known->second) return canonical_path(found_path);
  std::string canonical = *known->second;
  // Only the root folder already ends in a slash: "/a.log" has the folder "/", and adding another
  // would give "//a.log", a different key for the same file.
  if (canonical.back() != '/') canonical += '/';
  canonical.append(found_path, slash + 1);
  return canonical;
}

Result<BatchRequest> plan_batch(sql::Database& db, const Json& source,
                                const std::string& found_path) {
  CanonicalPaths paths;
  return plan_batch(db, source, found_path, paths);
}

Result<BatchRequest> plan_batch(sql::Database& db, const Json& source,
                                const std::string& found_path, CanonicalPaths& paths) {
  BatchRequest request;
  request.found_path = found_path;
  // The key has to be valid text, while `found_path` keeps the original bytes, which are needed to
  // open the file.
  request.path = text::lossy_utf8(paths.resolve(found_path));
  request.source_id = model::text_or(source, "id");
  Result<Provider> provider = provider_from_text(model::text_or(source, "provider"));
  if (!provider) return std::move(provider).error().context("source " + request.source_id);
  request.provider = *provider;
  request.label = model::text_or(source, "label", "Source");

  Result<sql::CachedStatement> select = db.cached(kSelectFile);
  if (!select) return std::move(select).error();
  (*select)->bind(1, request.path).bind(2, request.source_id);
  Result<bool> found = (*select)->step();
  if (!found) return std::move(found).error();
  if (*found) {
    const sql::Statement& stored = **select;
    // Column 2, the stored length, is passed over: the comparison with the file uses only the
    // offset and the fingerprint.
    request.row = StoredRow{stored.int64(0), stored.int64(1), std::string(stored.text(3)),
                            std::string(stored.text(4))};
  }
  return request;
}

Result<ReadBatch> read_batch(const BatchRequest& request, const PriceBook* prices) {
  Result<LogFile> file = LogFile::open(request.found_path);
  if (!file) return std::move(file).error();
  ReadBatch batch;
  batch.length = file->length();
  std::uint64_t offset = 0;
  if (Status started = find_start(*file, request.row, batch, offset); !started) {
    return std::move(started).error();
  }
  // Nothing was read, so the end offset, end fingerprint and state text stay at their defaults and
  // are not to be taken as a new row.
  if (batch.nothing_new) return batch;

  LineReader reader(*file, offset);
  if (Status read = read_lines(request, reader, batch); !read) return std::move(read).error();
  batch.end_offset = reader.offset();
  // The head covers at most `kFingerprintSpan` bytes and less for a short file. The fingerprint
  // remembers that length, which `find_start` takes back out of it on the next pass.
  const std::uint64_t head = std::min(file->length(), kFingerprintSpan);
  Result<std::string> end = fingerprint(*file, head, batch.end_offset);
  if (!end) return std::move(end).error();
  batch.end_fingerprint = std::move(end).value();
  // Done here, after the last line has changed the state, so the thread that holds the index need
  // not write it out.
  batch.state_text = to_text(batch.state);
  if (prices) predict_events(batch, *prices);
  return batch;
}

}  // namespace vantle::ingest
