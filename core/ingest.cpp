// Reading one log file in bounded batches, one transaction per batch.
#include "core/engine.hpp"
#include "core/ingest.hpp"
#include "core/ingest_store.hpp"
#include "core/log_file.hpp"
#include "core/parser.hpp"
#include "core/utf8.hpp"

#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace vantle {
namespace {

// find_start reads these columns by index, so their order matters.
constexpr std::string_view kSelectFile =
    "SELECT offset,line,length,fingerprint,state FROM files WHERE path=?1 AND source_id=?2";
constexpr std::string_view kUpsertFile =
    "INSERT INTO files(path,source_id,offset,line,length,fingerprint,state) "
    "VALUES(?1,?2,?3,?4,?5,?6,?7) ON CONFLICT(path,source_id) DO UPDATE SET "
    "offset=excluded.offset,line=excluded.line,length=excluded.length,"
    "fingerprint=excluded.fingerprint,state=excluded.state";
constexpr std::string_view kDeleteFileOrigins =
    "DELETE FROM origins WHERE path=?1 AND source_id=?2";
constexpr std::string_view kDeleteUnlinkedEvents =
    "DELETE FROM events WHERE id NOT IN(SELECT event_id FROM origins)";
// The id is a hash of the session id and the marker's text, so a marker read twice is ignored the
// second time.
constexpr std::string_view kInsertMarker =
    "INSERT OR IGNORE INTO markers(id,session_id,data) VALUES(?1,?2,?3)";

constexpr std::string_view kUnreadableState =
    "The stored read position of this file could not be read; the file was read again from its "
    "start.";
constexpr std::size_t kMaxDiagnostics = 12;

std::string text_member(const Json& record, const char* key, std::string_view fallback) {
  const std::string* text = model::string_at(record, key);
  return text ? *text : std::string(fallback);
}

// The canonical form of `path`, or `path` itself when it does not resolve.
std::string canonical_path(const std::string& path) {
  // realpath allocates its result with malloc when given a null buffer, so free is the deleter.
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
  return resolved ? std::string(resolved.get()) : path;
}

// Where a batch starts.
struct Start {
  std::uint64_t offset = 0;
  // Lines already read; the next one gets this number plus 1.
  std::uint64_t line = 0;
  ParseState state;
  bool unchanged = false;        // the stored row still describes the file
  bool reset = false;            // a stored row whose file changed: withdraw and read again
  bool state_unreadable = false;  // the stored row did not read
};

// One file of one source, for the length of one batch.
struct FileJob {
  std::string source_id;
  std::string provider;
  std::string label;
  std::string path;  // the canonical path as text
  ingest::LogFile& file;
};

// Decides between three outcomes: no stored row means a fresh start at 0, a row that still matches
// the file resumes at its offset, and a row that does not match asks for a reset. Once a row is
// found, `reset` is set first and cleared only when the fingerprint agrees, so the early returns
// in between already carry the right answer.
Result<Start> find_start(sql::Database& db, const FileJob& job) {
  Start start;
  Result<sql::CachedStatement> select = db.cached(kSelectFile);
  if (!select) return std::move(select).error();
  (*select)->bind(1, job.path).bind(2, job.source_id);
  Result<bool> row = (*select)->step();
  if (!row) return std::move(row).error();
  if (!*row) return start;

  sql::Statement& stored = **select;
  const std::int64_t offset = stored.int64(0);
  const std::int64_t line = stored.int64(1);
  const std::string_view stored_fingerprint = stored.text(3);
  start.reset = true;
  if (offset < 0 || line < 0) {
    start.state_unreadable = true;
    return start;
  }
  const auto stored_offset = static_cast<std::uint64_t>(offset);
  // A file shorter than the stored offset was cut or replaced, for example 400 bytes against an
  // offset of 900.
  if (job.file.length() < stored_offset) return start;
  // The head length comes from the stored fingerprint, not from the present file: a file that was
  // short then and has grown would otherwise hash a longer head and look changed.
  Result<std::string> current = ingest::fingerprint(
      job.file, ingest::fingerprint_head_length(stored_fingerprint), stored_offset);
  if (!current) return std::move(current).error();
  if (*current != stored_fingerprint) return start;

  start.reset = false;
  start.unchanged = true;
  start.offset = stored_offset;
  start.line = static_cast<std::uint64_t>(line);
  // A file read to its end has nothing new; its state is read when it grows.
  if (stored_offset == job.file.length()) return start;
  Result<ParseState> state = read_parse_state(stored.text(4));
  if (!state) {
    // Drops the offset and line set above as well, so that reading restarts at 0.
    start = Start{};
    start.reset = true;
    start.state_unreadable = true;
    return start;
  }
  start.state = std::move(state).value();
  return start;
}

// Runs one batch for a file, carrying the parse state, line number and counts from the lines read
// to the row that records where the next batch resumes. The engine, job and start objects are held
// by reference and must outlive it.
class Batch {
 public:
  Batch(Engine& engine, FileJob& job, Start& start)
      : engine_(engine), job_(job), start_(start), store_(engine, true) {}

  Result<ingest::FileResult> run();

 private:
  Status withdraw_file();
  Status read_lines(ingest::LineReader& reader);
  Status handle_line(std::string_view bytes, std::uint64_t line_number);
  Status store_marker(const Json& marker);
  Status store_limit(Json record);
  Status report_unreadable(std::uint64_t line_number);
  Status write_row(std::uint64_t offset);

  Engine& engine_;
  FileJob& job_;
  Start& start_;
  ingest::Store store_;
  ingest::FileResult result_;
  std::uint64_t lines_ = 0;
};

// Origins go first, because the second statement deletes only events that no origin refers to; an
// event also found in another file or source stays.
Status Batch::withdraw_file() {
  Result<sql::CachedStatement> origins = engine_.db().cached(kDeleteFileOrigins);
  if (!origins) return std::move(origins).error();
  (*origins)->bind(1, job_.path).bind(2, job_.source_id);
  if (Status status = (*origins)->run(); !status) return status;
  Result<sql::CachedStatement> events = engine_.db().cached(kDeleteUnlinkedEvents);
  if (!events) return std::move(events).error();
  return (*events)->run();
}

Status Batch::report_unreadable(std::uint64_t line_number) {
  for (const std::string& message : store_.take_unreadable()) {
    ++result_.warnings;
    if (Status status = engine_.source_diagnostic(job_.source_id, job_.path, line_number,
                                                  ingest::kUnreadableCategory, message);
        !status) {
      return status;
    }
  }
  return {};
}

Status Batch::store_marker(const Json& marker) {
  const std::string data = model::compact_text(marker);
  const std::string& session_id = start_.state.session.id;
  Result<sql::CachedStatement> insert = engine_.db().cached(kInsertMarker);
  if (!insert) return std::move(insert).error();
  (*insert)->bind(1, model::hash(session_id + ":" + data)).bind(2, session_id).bind(3, data);
  return (*insert)->run();
}

Status Batch::store_limit(Json record) {
  if (!record.is_object()) return {};
  // The scope is prefixed with the source's label, for example "Source / reported" when both fall
  // back to their defaults. The id hashes it together with the source id, so equal scopes of two
  // sources get different ids.
  const std::string scope = job_.label + " / " + text_member(record, "scope", "reported");
  record["scope"] = scope;
  return store_.put_limit(model::hash(job_.source_id + ":" + scope), std::move(record));
}

// The parse state is shared by all lines of the file, so they must be handled in file order. A
// malformed line ends early with a warning and a diagnostic; otherwise the session is merged
// before the line's events, marker and limits are stored, and the store's own messages are
// reported last under the same line number.
Status Batch::handle_line(std::string_view bytes, std::uint64_t line_number) {
  ParseState& state = start_.state;
  parser::Parsed parsed = parser::parse(job_.provider, bytes, state, job_.path, line_number);
  if (parsed.malformed) {
    ++result_.warnings;
    return engine_.source_diagnostic(job_.source_id, job_.path, line_number,
                                     parser::kMalformedCategory, parser::kMalformedMessage);
  }
  if (parsed.recognized) {
    ++result_.recognized;
    if (!state.session.first_at.empty()) {
      if (Status status = store_.merge_session(state.session); !status) return status;
    }
  } else {
    ++result_.ignored;
  }
  if (parsed.warning) ++result_.warnings;
  for (Event& event : parsed.events) {
    result_.warnings += event.warnings.size();
    if (Status status = store_.insert_event(event, job_.source_id, job_.path); !status) {
      return status;
    }
  }
  if (parsed.marker) {
    if (Status status = store_marker(*parsed.marker); !status) return status;
  }
  for (Json& record : parsed.limits) {
    if (Status status = store_limit(std::move(record)); !status) return status;
  }
  return report_unreadable(line_number);
}

// Overlong lines count towards the batch and the numbering but are not parsed, so later lines keep
// their true numbers. With start_.line at 200 and three lines read, the last is numbered 203.
Status Batch::read_lines(ingest::LineReader& reader) {
  std::uint64_t line_number = start_.line;
  while (lines_ < ingest::kBatchLines) {
    Result<ingest::Line> line = reader.next();
    if (!line) return std::move(line).error();
    if (line->kind == ingest::Line::Kind::end) break;
    ++lines_;
    ++line_number;
    if (line->kind == ingest::Line::Kind::overlong) {
      ++result_.warnings;
      continue;
    }
    if (Status status = handle_line(line->bytes, line_number); !status) return status;
  }
  start_.line = line_number;
  return {};
}

Status Batch::write_row(std::uint64_t offset) {
  // The head is capped by the file's length, so a short file records a short head, which
  // find_start later reads back from the fingerprint.
  const std::uint64_t head = std::min(job_.file.length(), ingest::kFingerprintSpan);
  Result<std::string> fingerprint = ingest::fingerprint(job_.file, head, offset);
  if (!fingerprint) return std::move(fingerprint).error();
  Result<sql::CachedStatement> upsert = engine_.db().cached(kUpsertFile);
  if (!upsert) return std::move(upsert).error();
  (*upsert)
      ->bind(1, job_.path)
      .bind(2, job_.source_id)
      .bind(3, static_cast<std::int64_t>(offset))
      .bind(4, static_cast<std::int64_t>(start_.line))
      .bind(5, static_cast<std::int64_t>(job_.file.length()))
      .bind(6, *fingerprint)
      .bind(7, to_text(start_.state));
  return (*upsert)->run();
}

// The order matters: old rows are withdrawn before new ones are stored, the store is flushed
// before its last messages are collected, and the read position is written last, after the lines
// it covers.
Result<ingest::FileResult> Batch::run() {
  if (start_.reset) {
    if (Status status = withdraw_file(); !status) return std::move(status).error();
    ++result_.warnings;
  }
  if (start_.state_unreadable) {
    if (Status status = engine_.source_diagnostic(job_.source_id, job_.path, 0,
                                                  ingest::kUnreadableCategory, kUnreadableState);
        !status) {
      return std::move(status).error();
    }
  }
  ingest::LineReader reader(job_.file, start_.offset);
  if (Status status = read_lines(reader); !status) return std::move(status).error();

  // Merged again after the last line, since lines that were not recognized skip the merge in
  // handle_line.
  const SessionMeta& session = start_.state.session;
  if (!session.id.empty() && !session.first_at.empty()) {
    if (Status status = store_.merge_session(session); !status) return std::move(status).error();
  }
  if (Status status = store_.flush(); !status) return std::move(status).error();
  if (Status status = report_unreadable(start_.line); !status) return std::move(status).error();
  if (Status status = write_row(reader.offset()); !status) return std::move(status).error();

  // More work waits only if the line limit stopped the loop. A batch that met the reader's end is
  // not pending, even when bytes remain past the reader's offset.
  result_.pending = lines_ == ingest::kBatchLines && reader.offset() < job_.file.length();
  if (!session.last_at.empty()) result_.activity = session.last_at;
  return result_;
}

}  // namespace

Result<ingest::FileResult> Engine::ingest_file(const Json& source, const std::string& path) {
  Result<ingest::LogFile> file = ingest::LogFile::open(path);
  if (!file) return std::move(file).error();
  FileJob job{text_member(source, "id", ""), text_member(source, "provider", ""),
              text_member(source, "label", "Source"), utf8::lossy(canonical_path(path)), *file};

  Result<Start> start = find_start(db_, job);
  if (!start) return std::move(start).error();
  // Nothing was added since the last batch, so the result is a default one and no transaction is
  // opened.
  if (start->unchanged && start->offset == file->length()) return ingest::FileResult{};

  Result<sql::Transaction> transaction = sql::Transaction::begin(db_);
  if (!transaction) return std::move(transaction).error();
  Batch batch(*this, job, *start);
  Result<ingest::FileResult> result = batch.run();
  // The batch's outcome is handed to finish together with the transaction; an error that finish
  // returns takes the place of the result.
  Status work = result ? Status() : Status(result.error());
  if (Status finished = sql::finish(*transaction, std::move(work)); !finished) {
    return std::move(finished).error();
  }
  return result;
}

// Keeps a short list per source under one config key. An entry equal in category, line, message
// and path is not added again, and a repeat does not move it. With 12 stored, a new entry makes 13
// and the first is erased.
Status Engine::source_diagnostic(std::string_view source_id, std::string_view path,
                                 std::uint64_t line, std::string_view category,
                                 std::string_view message) {
  const std::string id = "diagnostics:" + std::string(source_id);
  Result<std::optional<Json>> stored = get(Table::config, id);
  if (!stored) return std::move(stored).error();
  Json list = stored->has_value() ? std::move(**stored) : Json::array();
  // A stored value of another type is reported instead of being overwritten.
  if (!list.is_array()) return Error::message("Stored source diagnostics are invalid");

  Json entry = {{"category", category},
                {"line", line},
                {"message", message},
                {"path", utf8::lossy(path)}};
  if (std::find(list.begin(), list.end(), entry) != list.end()) return {};
  list.push_back(std::move(entry));
  if (list.size() > kMaxDiagnostics) list.erase(list.begin());
  return put(Table::config, id, list);
}

}  // namespace vantle
