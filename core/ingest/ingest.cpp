// Storing one file batch in one transaction, and the source diagnostics.
#include "core/store/engine.hpp"
#include "core/ingest/ingest.hpp"
#include "core/ingest/ingest_batch.hpp"
#include "core/ingest/ingest_store.hpp"
#include "core/base/unicode_text.hpp"

#include <algorithm>
#include <utility>

namespace vantle {
namespace ingest {
namespace {

// Takes one batch of parsed log lines into the index and moves the file's read position with them.
// ingest_file plans, reads and stores a batch in turn, while a caller that has already read one
// goes straight to store_batch. BatchStore does the writing: it withdraws a reset file's earlier
// events, stores the lines, merges the session, flushes deferred writes and writes the file's row
// last. Sharing one transaction keeps events and position in step, so a batch that is rolled back
// is read again from the same place.
constexpr std::string_view kUpsertFile =
    "INSERT INTO files(path,source_id,offset,line,length,fingerprint,state) "
    "VALUES(?1,?2,?3,?4,?5,?6,?7) ON CONFLICT(path,source_id) DO UPDATE SET "
    "offset=excluded.offset,line=excluded.line,length=excluded.length,"
    "fingerprint=excluded.fingerprint,state=excluded.state";
constexpr std::string_view kDeleteFileOrigins =
    "DELETE FROM origins WHERE path=?1 AND source_id=?2";
// An event that another file also links to still has an origin row, so it survives the withdrawal
// of this one.
constexpr std::string_view kDeleteUnlinkedEvents =
    "DELETE FROM events WHERE id NOT IN(SELECT event_id FROM origins)";
// Withdrawing a file leaves its markers, so reading it again meets the same ids; the first stored
// row wins.
constexpr std::string_view kInsertMarker =
    "INSERT OR IGNORE INTO markers(id,session_id,data) VALUES(?1,?2,?3)";

constexpr std::size_t kMaxDiagnostics = 12;

constexpr std::string_view kUnreadableState =
    "The stored read position of this file could not be read; the file was read again from its "
    "start.";

// Stores the lines of one batch, inside the caller's transaction.
class BatchStore {
 public:
  // Keeps references to all three arguments, which must outlive the object. It serves one run: the
  // counts add up in result_, and records are moved out of the batch.
  BatchStore(Engine& engine, const BatchRequest& request, ReadBatch& batch)
      : engine_(engine), request_(request), batch_(batch), store_(engine, Store::Writes::deferred, &batch.prepared) {}

  Result<FileResult> run();

 private:
  Status withdraw_file();
  Status store_line(ReadLine& line);
  Status store_marker(const ReadLine& line);
  Status report_unreadable(std::uint64_t line_number);
  Status write_row();

  Engine& engine_;
  const BatchRequest& request_;
  ReadBatch& batch_;
  Store store_;
  FileResult result_;
};

// Origins must go first, since the second delete finds events by their lack of one. The file's own
// row stays until write_row overwrites it.
Status BatchStore::withdraw_file() {
  Result<sql::CachedStatement> origins = engine_.db().cached(kDeleteFileOrigins);
  if (!origins) return std::move(origins).error();
  (*origins)->bind(1, request_.path).bind(2, request_.source_id);
  if (Status status = (*origins)->run(); !status) return status;
  Result<sql::CachedStatement> events = engine_.db().cached(kDeleteUnlinkedEvents);
  if (!events) return std::move(events).error();
  return (*events)->run();
}

Status BatchStore::report_unreadable(std::uint64_t line_number) {
  for (const std::string& message : store_.take_unreadable()) {
    // Counted even when source_diagnostic finds an equal entry and adds nothing, so the count can
    // exceed the entries listed.
    ++result_.warnings;
    if (Status status = source_diagnostic(engine_, request_.source_id, request_.path, line_number,
                                          kUnreadableCategory, message);
        !status) {
      return status;
    }
  }
  return {};
}

Status BatchStore::store_marker(const ReadLine& line) {
  Result<sql::CachedStatement> insert = engine_.db().cached(kInsertMarker);
  if (!insert) return std::move(insert).error();
  (*insert)
      ->bind_static(1, line.marker_id)
      .bind_static(2, line.session_id)
      .bind_static(3, line.marker_text);
  return (*insert)->run();
}

Status BatchStore::store_line(ReadLine& line) {
  // An overlong line counts as a warning but leaves no diagnostic, and is neither recognized nor
  // ignored.
  if (line.overlong) {
    ++result_.warnings;
    return {};
  }
  parser::Parsed& parsed = line.parsed;
  if (parsed.malformed) {
    ++result_.warnings;
    return source_diagnostic(engine_, request_.source_id, request_.path, line.number,
                             parser::kMalformedCategory, parser::kMalformedMessage);
  }
  if (parsed.recognized) {
    ++result_.recognized;
    if (line.session) {
      if (Status status = store_.merge_session(*line.session); !status) return status;
    }
  } else {
    // An ignored line is not skipped: any events, marker or limits it carries are still stored
    // below.
    ++result_.ignored;
  }
  if (parsed.warning) ++result_.warnings;
  for (Event& event : parsed.events) {
    // Warnings come from the line and from its events: a line with its own warning and two events
    // holding one and none adds 2.
    result_.warnings += event.warnings.size();
    if (Status status = store_.insert_event(event, request_.source_id, request_.path); !status) {
      return status;
    }
  }
  if (parsed.marker) {
    if (Status status = store_marker(line); !status) return status;
  }
  for (auto& [id, record] : line.limits) {
    if (Status status = store_.put_limit(id, std::move(record)); !status) return status;
  }
  return report_unreadable(line.number);
}

// Records where the batch ended, which is where the next one starts. Written before the lines are
// stored, it could make a batch in a caller's transaction skip lines after a failure.
Status BatchStore::write_row() {
  Result<sql::CachedStatement> upsert = engine_.db().cached(kUpsertFile);
  if (!upsert) return std::move(upsert).error();
  (*upsert)
      ->bind(1, request_.path)
      .bind(2, request_.source_id)
      .bind(3, static_cast<std::int64_t>(batch_.end_offset))
      .bind(4, static_cast<std::int64_t>(batch_.end_line))
      .bind(5, static_cast<std::int64_t>(batch_.length))
      .bind_static(6, batch_.end_fingerprint)
      .bind_static(7, batch_.state_text);
  return (*upsert)->run();
}

Result<FileResult> BatchStore::run() {
  // The file's earlier events have to go before its lines are stored again, or those no longer in
  // the file would remain.
  if (batch_.reset) {
    if (Status status = withdraw_file(); !status) return std::move(status).error();
    ++result_.warnings;
  }
  if (batch_.state_unreadable) {
    if (Status status = source_diagnostic(engine_, request_.source_id, request_.path, 0,
                                          kUnreadableCategory, kUnreadableState);
        !status) {
      return std::move(status).error();
    }
  }
  for (ReadLine& line : batch_.lines) {
    if (Status status = store_line(line); !status) return std::move(status).error();
  }

  const SessionMeta& session = batch_.state.session;
  // The session gathered in the reading state is merged once, after the lines, and only when it
  // has both an id and a first time.
  if (!session.id.empty() && !session.first_at.empty()) {
    if (Status status = store_.merge_session(session); !status) return std::move(status).error();
  }
  // The store defers its writes, so without this call they would not reach the database.
  // Unreadable records may surface here too, and are then reported at the batch's last line.
  if (Status status = store_.flush(); !status) return std::move(status).error();
  if (Status status = report_unreadable(batch_.end_line); !status) return std::move(status).error();
  if (Status status = write_row(); !status) return std::move(status).error();

  // A file of 2,500 lines is pending after its first and second batch and done after the third,
  // which reads 500. Bytes left after a batch below the limit do not count as pending.
  result_.pending = batch_.lines_read == kBatchLines && batch_.end_offset < batch_.length;
  if (!session.last_at.empty()) result_.activity = session.last_at;
  return result_;
}

}  // namespace

Result<FileResult> store_batch(Engine& engine, const BatchRequest& request, ReadBatch& batch,
                               Isolation isolation) {
  if (batch.nothing_new) return FileResult{};
  // Runs inside the caller's transaction, where a failure can leave part of the batch written for
  // the caller to deal with. With no transaction open, the batch gets its own even under
  // Isolation::none.
  if (isolation == Isolation::none && engine.db().in_transaction()) {
    return BatchStore(engine, request, batch).run();
  }
  Result<sql::Transaction> transaction = sql::Transaction::begin(engine.db());
  if (!transaction) return std::move(transaction).error();
  Result<FileResult> result = BatchStore(engine, request, batch).run();
  // The outcome of the run decides how the transaction is finished; the counts are returned only
  // when finishing succeeds.
  Status work = result ? Status() : Status(result.error());
  if (Status finished = sql::finish(*transaction, std::move(work)); !finished) {
    return std::move(finished).error();
  }
  return result;
}

// Handles one batch per call, so a caller repeats it while the result is pending. Reading ends
// before the transaction begins.
Result<FileResult> ingest_file(Engine& engine, const Json& source, const std::string& path) {
  Result<BatchRequest> request = plan_batch(engine.db(), source, path);
  if (!request) return std::move(request).error();
  Result<ReadBatch> batch = read_batch(*request);
  if (!batch) return std::move(batch).error();
  return store_batch(engine, *request, *batch);
}

Status source_diagnostic(Engine& engine, std::string_view source_id, std::string_view path,
                         std::uint64_t line, std::string_view category, std::string_view message) {
  const std::string id = "diagnostics:" + std::string(source_id);
  Result<std::optional<Json>> stored = engine.get(Table::config, id);
  if (!stored) return std::move(stored).error();
  Json list = stored->has_value() ? std::move(**stored) : Json::array();
  // A damaged list is refused, not replaced, and the error fails the batch that was reporting.
  if (!list.is_array()) return Error::message("Stored source diagnostics are invalid");

  Json entry = {{"category", category},
                {"line", line},
                {"message", message},
                {"path", text::lossy_utf8(path)}};
  // All four fields must match, so the same message at another line is a new entry. A repeat keeps
  // its old place and writes nothing.
  if (std::find(list.begin(), list.end(), entry) != list.end()) return {};
  list.push_back(std::move(entry));
  // Entries run from oldest to newest. Each call adds one at most, so a full list grows to 13 and
  // dropping the first restores 12.
  if (list.size() > kMaxDiagnostics) list.erase(list.begin());
  return engine.put(Table::config, id, list);
}

}  // namespace ingest

}  // namespace vantle
