// One file batch in two steps. Reading touches only the file and may run on any thread; storing
// runs on the thread that holds the index, in one transaction.
#pragma once

#include "core/store/engine.hpp"
#include "core/ingest/ingest.hpp"
#include "core/parse/parser.hpp"
#include "core/base/worker_pool.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vantle::ingest {

// The row of table `files` a batch starts from.
struct StoredRow {
  std::int64_t offset = 0;
  std::int64_t line = 0;
  std::string fingerprint;
  std::string state;
};

// One file of one source, with its stored row as the index held it before the batch.
struct BatchRequest {
  std::string found_path;  // as the walk found it; the file opened
  std::string path;        // the canonical path as text: the key of its row and of its origins
  std::string source_id;
  Provider provider = Provider::claude;
  std::string label;
  std::optional<StoredRow> row;
};

// Price rows of the index, decoded on the thread that holds the index, for pricing events on
// reading threads: the rows of table `prices`, and of the history copies in `config` those of
// the current rows' versions (what a reading merged with an earlier one of the same batch is
// priced with). Nothing writes prices during an indexing pass.
class PriceBook {
 public:
  // Fails only when the rows cannot be listed; a row that does not read is remembered as such.
  static Result<PriceBook> load(Engine& engine);

  // Prices `event` as `pricing::apply_price` would, taking history copies outside the book as
  // absent; false, leaving it unchanged, when a row that decides its price does not read.
  bool price(Event& event) const;

 private:
  using Rows = std::map<std::string, std::optional<Price>, std::less<>>;
  // The row under `id`: null when none is stored, an error when it does not read.
  static Result<const Price*> find(const Rows& rows, std::string_view id);

  Rows current_;  // table `prices` by id; none for a row that does not read
  Rows history_;  // copies in `config` by id
};

// An event as a batch leaves it in the index, and its stored text.
struct PreparedEvent {
  Event event;
  std::string text;
};
using PreparedEvents = std::unordered_map<std::string, PreparedEvent>;

// One line as the parser left it.
struct ReadLine {
  std::uint64_t number = 0;
  bool overlong = false;
  parser::Parsed parsed;
  // The file's session after this line, when the line was recognized and the session has begun;
  // left out when it equals the previous line's, since merging one reading twice changes nothing.
  std::optional<SessionMeta> session;
  std::string session_id;  // the file's session id after this line; markers are filed under it
  // The stored text and key of `parsed.marker`, when there is one.
  std::string marker_text;
  std::string marker_id;
  // The records of `parsed.limits` that are objects, moved here by key, with the source's label
  // in their scope.
  std::vector<std::pair<std::string, Json>> limits;
};

// What one batch read, before anything was stored.
struct ReadBatch {
  bool nothing_new = false;       // unchanged and read to its end
  bool reset = false;             // a stored row whose file changed: withdraw and read again
  bool state_unreadable = false;  // the stored row did not read
  std::uint64_t length = 0;       // the file's size when it was opened
  std::uint64_t lines_read = 0;
  std::uint64_t end_offset = 0;
  std::uint64_t end_line = 0;
  std::string end_fingerprint;
  ParseState state;  // after the last line read
  std::string state_text;  // `state` as stored in the file's row
  // With a price book, by id: each event as storing the batch leaves it when the index held none
  // of the batch's ids and its sessions are as this file tells. Storing checks that its own
  // result equals the prediction before it takes the text.
  PreparedEvents prepared;
  std::deque<ReadLine> lines;  // a deque: lines are large and never move once read
};

// Canonical paths of the files of one walk. The folders of a regular file are resolved once for
// all the files in them: a regular file's canonical path is its folder's followed by its name.
class CanonicalPaths {
 public:
  // The canonical form of `found_path`, or `found_path` itself when it does not resolve.
  std::string resolve(const std::string& found_path);

 private:
  std::unordered_map<std::string, std::optional<std::string>> folders_;
};

// The canonical path and the stored row of `found_path`; on the thread that holds the index.
Result<BatchRequest> plan_batch(sql::Database& db, const Json& source,
                                const std::string& found_path);
Result<BatchRequest> plan_batch(sql::Database& db, const Json& source,
                                const std::string& found_path, CanonicalPaths& paths);

// Opens the file, compares it with its stored row and reads and parses the next batch of lines.
// With `prices`, also predicts each event as the batch will store it (`ReadBatch::prepared`).
// Any thread; every failure is an input/output error.
Result<ReadBatch> read_batch(const BatchRequest& request, const PriceBook* prices = nullptr);

// How a batch stored inside an open transaction is kept apart from the rest of it. With
// `savepoint` a failure undoes only what the batch wrote. With `none` a failure leaves part of the
// batch written and the caller must roll back the whole transaction; a savepoint copies every
// page the batch changes before changing it, which costs a pass about a third of its time. Outside
// a transaction a batch always has one of its own.
enum class Isolation { savepoint, none };

// Stores what a batch read, with the file's new row, in one transaction. The lines of `batch`
// are moved from.
Result<FileResult> store_batch(Engine& engine, const BatchRequest& request, ReadBatch& batch,
                               Isolation isolation = Isolation::savepoint);

// Ingests the files of one source in a given order, reading and parsing the next few files on
// worker threads while the calling thread stores the current one. Each file's row is looked up
// before its read begins; only the file's own batch changes that row, so what is stored is what
// reading the files one after the other would store.
class ReadAhead {
 public:
  // With no reading threads, every file is read at its turn.
  ReadAhead(Engine& engine, const Json& source, std::vector<std::string> found_paths,
            std::size_t reading_threads, Isolation isolation = Isolation::savepoint);
  // Waits for the reads already running; their results and the reads not begun are dropped.
  ~ReadAhead();

  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The batch of the file at `index` of the list: read ahead when it could be, then stored.
  // Files are taken in list order; a file may be skipped but not taken twice.
  Result<FileResult> ingest(std::size_t index);
  // Whether a batch stored without isolation failed: the open transaction holds part of it.
  bool left_partial_batch() const { return left_partial_batch_; }

 private:
  struct Slot;
  void plan_through(std::size_t index);
  Result<FileResult> read_and_store(const std::string& found_path);
  Result<FileResult> store(const BatchRequest& request, ReadBatch& batch);

  Engine& engine_;
  const Json& source_;
  std::vector<std::string> found_paths_;
  std::vector<std::unique_ptr<Slot>> slots_;
  CanonicalPaths paths_;
  std::size_t planned_ = 0;
  std::size_t window_;
  Isolation isolation_;
  bool left_partial_batch_ = false;
  std::optional<PriceBook> prices_;  // none when the table could not be read
  // Batches stored since the last read began. The next read frees them: their memory came from
  // the reading threads, and freeing it there spares the pass's thread.
  std::vector<ReadBatch> spent_;
  std::unique_ptr<WorkerPool> pool_;
};

}  // namespace vantle::ingest
