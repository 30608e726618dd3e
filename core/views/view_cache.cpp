#include "core/views/view_cache.hpp"

#include "core/store/engine.hpp"
#include "core/views/view.hpp"
#include "core/base/prefault.hpp"
#include "core/views/view_read.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <future>
#include <limits>
#include <mutex>
#include <numeric>
#include <string>
#include <string_view>
#include <utility>

namespace vantle::views {
namespace {

// Past this many changed rows one full read is cheaper than reading them one by one.
constexpr std::size_t kLargestPointRefresh = 4096;

// Rows are decoded from the statement itself or from a copy of its row.
template <class Row>
std::string column_text(const Row& row, int column) {
  return std::string(row.text(column));
}

constexpr std::uint32_t kEventNumbers = number_column(0) | number_column(2);
constexpr std::uint32_t kRowidOnly = number_column(0);

// The event of a row's `data` and `nano` columns.
template <class Row>
Result<Event> decode_whole_event(const Row& row) {
  Result<Event> event = read_event(row.text(1));
  if (!event) return event;
  event->usage.nano = row.int64(2);
  event->usage.cost = model::dollars(event->usage.nano);
  return event;
}

// Numbers texts in a table that decoding threads working at once share.
class SharedNumbers {
 public:
  explicit SharedNumbers(TextNumbers& numbers) : numbers_(numbers) {}

  std::uint32_t number(std::string_view text) {
    std::lock_guard<std::mutex> lock(mutex_);
    return numbers_.number(text);
  }

 private:
  std::mutex mutex_;
  TextNumbers& numbers_;
};

// The numbers one batch of rows has looked up: a batch mostly repeats a few texts, so it takes
// the shared lock about once for each.
class BatchNumbers {
 public:
  explicit BatchNumbers(SharedNumbers& shared) : shared_(shared) {}

  std::uint32_t number(std::string_view text) {
    const auto found = known_.find(text);
    if (found != known_.end()) return found->second;
    return known_.emplace(std::string(text), shared_.number(text)).first->second;
  }

 private:
  SharedNumbers& shared_;
  std::unordered_map<std::string, std::uint32_t, analytics::TextHash, std::equal_to<>> known_;
};

// What the events of a batch number: their sessions and models.
struct EventNumbers {
  // The tables the batches share.
  struct Shared {
    SharedNumbers sessions;
    SharedNumbers models;
  };

  explicit EventNumbers(Shared& shared) : sessions(shared.sessions), models(shared.models) {}

  BatchNumbers sessions;
  BatchNumbers models;
};

// Keeps what the views read of `event` in `stored`, but its usage, which it returns.
EventUsage keep_data(Event&& event, EventNumbers& numbers, StoredEvent& stored) {
  StoredEvent::Data& data = stored.data;
  data.id = CompactId(event.id);
  if (std::optional<std::int64_t> digits = CompactTime::digits(event.timestamp)) {
    data.time_digits = *digits;
  } else if (!event.timestamp.empty()) {
    stored.extra_room().time_text = std::move(event.timestamp);
  }
  data.session = numbers.sessions.number(event.session_id);
  data.model = numbers.models.number(event.model);
  EventUsage usage(std::move(event.usage));
  data.own = analytics::own_event(event);
  data.carry_in = analytics::carry_in_event(event);
  if (!event.warnings.empty()) stored.extra_room().warnings = std::move(event.warnings);
  return usage;
}

// A decoded row with its usage.
struct DecodedEvent {
  StoredEvent event;
  EventUsage usage;
};

// The decoded row, or why its data does not decode.
template <class Row>
DecodedEvent decode_event(const Row& row, EventNumbers& numbers) {
  DecodedEvent decoded;
  StoredEvent& stored = decoded.event;
  stored.rowid = row.int64(0);
  std::string_view id = row.text(3);
  std::string_view timestamp = row.text(4);
  std::string_view session_id = row.text(5);
  Result<Event> event = decode_whole_event(row);
  bool same_columns = false;
  if (event) {
    same_columns =
        event->id == id && event->timestamp == timestamp && event->session_id == session_id;
    decoded.usage = keep_data(std::move(event).value(), numbers, stored);
  } else {
    stored.extra_room().failure = std::move(event).error().context("event " + std::string(id));
  }
  if (!same_columns) {
    stored.extra_room().columns =
        StoredEvent::Columns{CompactId(id), CompactTime(timestamp), std::string(session_id)};
  }
  return decoded;
}

template <class Row>
StoredSession decode_session(const Row& row) {
  StoredSession stored;
  try {
    Result<SessionMeta> record = read_session(Json::parse(row.text(2)));
    if (record) {
      stored.record = std::make_shared<const SessionMeta>(std::move(record).value());
    } else {
      stored.failure = std::make_unique<Error>(std::move(record).error());
    }
  } catch (const Json::exception& error) {
    stored.failure = std::make_unique<Error>(Error::json(error.what()));
  }
  stored.set_row_id(column_text(row, 1));
  if (stored.failure) stored.failure->context("session " + stored.row_id());
  return stored;
}

template <class Row>
StoredOrigin decode_origin(const Row& row, BatchNumbers& sources) {
  return StoredOrigin{CompactId(row.text(1)), sources.number(row.text(2))};
}

template <class Row>
StoredFile decode_file(const Row& row) {
  StoredFile stored;
  if (!row.is_null(1)) stored.session_id = column_text(row, 1);
  stored.source_id = column_text(row, 2);
  return stored;
}

// The decoders as objects, for rows of the statement and for copied rows alike.
constexpr auto kDecodeFile = [](const auto& row) { return decode_file(row); };
constexpr auto kDecodeSession = [](const auto& row) { return decode_session(row); };

Result<std::int64_t> single_integer(sql::Database& db, const char* query) {
  Result<sql::CachedStatement> statement = db.cached(query);
  if (!statement) return std::move(statement).error();
  Result<bool> row = (*statement)->step();
  if (!row) return std::move(row).error();
  if (!*row) return Error::database("Query returned no rows");
  return (*statement)->int64(0);
}

// How many rows a full read reserves room for: as many as were read before, or the table's
// count when nothing was (growing the maps of a large table row by row rehashed each many times).
Result<std::size_t> expected_rows(sql::Database& db, const char* count, std::size_t known) {
  if (known > 0) return known;
  Result<std::int64_t> counted = single_integer(db, count);
  if (!counted) return std::move(counted).error();
  return static_cast<std::size_t>(std::max<std::int64_t>(*counted, 0));
}

// A full read passes over each page once, so a page cache as large as the connection's only
// spends time on the memory of its new pages (a scan through the 64 MiB cache took four times
// as long as through the default 2 MiB). The connection's size comes back when the read ends.
// Inside a transaction the size stays: a smaller cache could spill the transaction's pages.
class FullReadCacheSize {
 public:
  static Result<FullReadCacheSize> limit(sql::Database& db) {
    FullReadCacheSize limited;
    if (db.in_transaction()) return limited;
    Result<std::int64_t> size = single_integer(db, "PRAGMA cache_size");
    if (!size) return std::move(size).error();
    if (Status set = db.exec("PRAGMA cache_size=-2000"); !set) return std::move(set).error();
    limited.db_ = &db;
    limited.previous_ = *size;
    return limited;
  }
  FullReadCacheSize(FullReadCacheSize&& other) noexcept
      : db_(std::exchange(other.db_, nullptr)), previous_(other.previous_) {}
  FullReadCacheSize& operator=(FullReadCacheSize&&) = delete;
  // A size that could not be set back only leaves the connection with the smaller cache.
  ~FullReadCacheSize() {
    if (db_) (void)db_->exec("PRAGMA cache_size=" + std::to_string(previous_));
  }

 private:
  FullReadCacheSize() = default;

  sql::Database* db_ = nullptr;
  std::int64_t previous_ = 0;
};

// Steps `select_all` to its end, decoding its rows on worker threads (see `decode_all_rows`);
// `numbers` are the columns read as integers.
template <class Decoded, class Decode, class Take>
Status decode_table(sql::Database& db, const char* select_all, std::uint32_t numbers,
                    Decode decode, Take take) {
  Result<sql::CachedStatement> all = db.cached(select_all);
  if (!all) return std::move(all).error();
  return decode_all_rows<Decoded>(**all, (*all)->column_count(), numbers, decode, take);
}

// Makes the node of a map entry on the calling thread, to be linked into a map of the same type
// on another. The reading thread links a whole table's nodes; making them there spent most of
// its time on first touches of their new memory.
template <class Map, class Key, class Value>
typename Map::node_type make_node(Map& maker, Key&& key, Value&& value) {
  return maker.extract(maker.emplace(std::forward<Key>(key), std::forward<Value>(value)).first);
}

// Every row of a keyed table.
template <class Row, class Decode>
Status read_all_rows(sql::Database& db, std::unordered_map<std::int64_t, Row>& rows,
                     const char* select_all, const char* count, std::uint32_t numbers,
                     Decode decode, RowLog<Row>& log) {
  using Rows = std::unordered_map<std::int64_t, Row>;
  using Node = typename Rows::node_type;
  auto decode_nodes = [decode](const RowBatch& batch, std::vector<Node>& nodes) {
    Rows maker;
    for (std::size_t i = 0; i < batch.size(); ++i) {
      const RowBatch::Row row = batch.row(i);
      nodes.push_back(make_node(maker, row.int64(0), decode(row)));
    }
  };
  Result<FullReadCacheSize> cache_size = FullReadCacheSize::limit(db);
  if (!cache_size) return std::move(cache_size).error();
  Result<std::size_t> expected = expected_rows(db, count, rows.size());
  if (!expected) return std::move(expected).error();
  Rows fresh;
  fresh.reserve(*expected);
  Status read = decode_table<Node>(db, select_all, numbers, decode_nodes,
                                   [&fresh](Node&& node) { fresh.insert(std::move(node)); });
  if (!read) return read;
  rows = std::move(fresh);
  log.all = true;
  log.changes.clear();
  return {};
}

// When a point refresh counts the table's rows.
enum class CountCheck {
  always,
  // Only when a changed row is gone. A row deleted on a key conflict (without notice) leaves
  // the row that took its key, which the caller finds among the changed rows by its key.
  when_rows_are_gone,
};

// The row of `rowid` taken out of `rows`, if any, and a row put in.
template <class Row>
std::optional<Row> take_row(std::unordered_map<std::int64_t, Row>& rows, std::int64_t rowid) {
  auto node = rows.extract(rowid);
  if (!node) return std::nullopt;
  return std::move(node.mapped());
}
std::optional<EventRows::Row> take_row(EventRows& rows, std::int64_t rowid) {
  EventRows::Row row = rows.take(rowid);
  if (!row) return std::nullopt;
  return row;
}
template <class Row>
void put_row(std::unordered_map<std::int64_t, Row>& rows, std::int64_t rowid, Row row) {
  rows.emplace(rowid, std::move(row));
}
void put_row(EventRows& rows, std::int64_t, EventRows::Row row) { rows.put(std::move(row)); }
std::optional<StoredOrigin> take_row(OriginRows& rows, std::int64_t rowid) {
  return rows.take(rowid);
}
void put_row(OriginRows& rows, std::int64_t rowid, StoredOrigin row) {
  rows.put(rowid, std::move(row));
}

// Reads a keyed table into `rows`: every row, or only the changed rows, noting in `log` what
// each held before. After a point refresh the row count must agree with the table's: a row
// replaced on a key conflict is deleted without notice.
template <class Rows, class Row, class Decode, class ReadAll>
Status refresh_rows(sql::Database& db, Rows& rows,
                    const char* select_one, const char* count, CountCheck check,
                    const std::unordered_set<std::int64_t>* changed, Decode decode,
                    RowLog<Row>& log, ReadAll read_all) {
  if (changed != nullptr) {
    Result<sql::CachedStatement> one = db.cached(select_one);
    if (!one) return std::move(one).error();
    bool gone = false;
    for (std::int64_t rowid : *changed) {
      (*one)->reset();
      (*one)->bind(1, rowid);
      Result<bool> found = (*one)->step();
      if (!found) return std::move(found).error();
      std::optional<Row> before = take_row(rows, rowid);
      if (*found) put_row(rows, rowid, decode(**one));
      if (before || *found) log.changes.emplace_back(rowid, std::move(before));
      gone = gone || !*found;
    }
    if (check == CountCheck::when_rows_are_gone && !gone) return {};
    Result<std::int64_t> stored = single_integer(db, count);
    if (!stored) return std::move(stored).error();
    if (static_cast<std::size_t>(*stored) == rows.size()) return {};
  }
  return read_all();
}

}  // namespace

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// The value of a lowercase hexadecimal digit; -1 for any other character.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The 32 bytes of 64 lowercase hexadecimal digits, if the text is that.
std::optional<std::array<unsigned char, 32>> hex_digits(std::string_view text) {
  std::array<unsigned char, 32> digits{};
  if (text.size() != 2 * digits.size()) return std::nullopt;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    const int high = hex_value(text[2 * i]);
    const int low = hex_value(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    digits[i] = static_cast<unsigned char>(high * 16 + low);
  }
  return digits;
}

}  // namespace

PackedText::PackedText(std::string_view text) {
  if (text.empty()) return;
  const std::string* owned = new std::string(text);
  std::memcpy(address_.data(), &owned, sizeof owned);
}

PackedText::~PackedText() { delete get(); }

const std::string* PackedText::get() const {
  const std::string* text = nullptr;
  std::memcpy(&text, address_.data(), sizeof text);
  return text;
}

std::string_view PackedText::view() const {
  const std::string* text = get();
  return text ? std::string_view(*text) : std::string_view();
}

CompactId::CompactId(std::string_view text) {
  if (auto digits = hex_digits(text)) {
    value_ = *digits;
  } else {
    value_ = PackedText(text);
  }
}

bool CompactId::operator==(std::string_view text) const {
  if (const auto* kept = std::get_if<PackedText>(&value_)) return kept->view() == text;
  const Digits& digits = std::get<Digits>(value_);
  if (text.size() != 2 * digits.size()) return false;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (text[2 * i] != kHexDigits[digits[i] >> 4] || text[2 * i + 1] != kHexDigits[digits[i] & 15])
      return false;
  }
  return true;
}

bool CompactId::operator==(const CompactId& other) const {
  // A text is never 64 lowercase hexadecimal digits, so it never equals digits.
  const auto* kept = std::get_if<PackedText>(&value_);
  const auto* other_kept = std::get_if<PackedText>(&other.value_);
  if ((kept == nullptr) != (other_kept == nullptr)) return false;
  return kept ? kept->view() == other_kept->view()
              : std::get<Digits>(value_) == std::get<Digits>(other.value_);
}

std::string CompactId::text() const {
  if (const auto* kept = std::get_if<PackedText>(&value_)) return std::string(kept->view());
  std::string text;
  const Digits& digits = std::get<Digits>(value_);
  text.reserve(2 * digits.size());
  for (const unsigned char digit : digits) {
    text += kHexDigits[digit >> 4];
    text += kHexDigits[digit & 15];
  }
  return text;
}

int CompactId::compare(const CompactId& other) const {
  // Digits in byte order are their texts in the order of their characters.
  const auto* digits = std::get_if<Digits>(&value_);
  const auto* other_digits = std::get_if<Digits>(&other.value_);
  if (digits && other_digits) {
    return std::memcmp(digits->data(), other_digits->data(), digits->size());
  }
  return text().compare(other.text());
}

namespace {

std::size_t digits_hash(const std::array<unsigned char, 32>& digits) {
  return std::hash<std::string_view>{}(
      std::string_view(reinterpret_cast<const char*>(digits.data()), digits.size()));
}

}  // namespace

std::size_t CompactId::hash() const {
  if (const auto* kept = std::get_if<PackedText>(&value_)) {
    return std::hash<std::string_view>{}(kept->view());
  }
  return digits_hash(std::get<Digits>(value_));
}

std::size_t id_hash(std::string_view id) {
  if (auto digits = hex_digits(id)) return digits_hash(*digits);
  return std::hash<std::string_view>{}(id);
}

namespace {

// The shape of the times the engine writes: a digit where the pattern has 'D'.
constexpr std::string_view kTimePattern = "DDDD-DD-DDTDD:DD:DD.DDDZ";

}  // namespace

std::optional<std::int64_t> CompactTime::digits(std::string_view text) {
  const std::optional<calendar::StoredFields> f = calendar::stored_fields(text);
  if (!f) return std::nullopt;
  std::int64_t digits = f->year;
  for (const unsigned two : {f->month, f->day, f->hour, f->minute, f->second}) {
    digits = digits * 100 + two;
  }
  return digits * 1000 + f->millis;
}

CompactTime::CompactTime(std::string_view text) {
  if (auto kept = digits(text)) {
    digits_ = *kept;
  } else if (!text.empty()) {
    text_ = std::make_unique<std::string>(text);
  }
}

CompactTime::CompactTime(const CompactTime& other)
    : digits_(other.digits_),
      text_(other.text_ ? std::make_unique<std::string>(*other.text_) : nullptr) {}

CompactTime& CompactTime::operator=(const CompactTime& other) {
  if (this != &other) *this = CompactTime(other);
  return *this;
}

std::string_view TimeRef::view(TimeBuffer& buffer) const {
  if (text_) return *text_;
  if (digits_ < 0) return {};
  std::int64_t rest = digits_;
  for (std::size_t i = kTimePattern.size(); i-- > 0;) {
    if (kTimePattern[i] != 'D') {
      buffer[i] = kTimePattern[i];
      continue;
    }
    buffer[i] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  }
  return std::string_view(buffer.data(), buffer.size());
}

std::string CompactTime::text() const {
  Buffer buffer;
  return std::string(view(buffer));
}

int TimeRef::compare(const TimeRef& other) const {
  // Texts of one shape are in the order of their digits.
  if (digits_ >= 0 && other.digits_ >= 0) {
    return digits_ < other.digits_ ? -1 : digits_ > other.digits_;
  }
  TimeBuffer mine;
  TimeBuffer theirs;
  return view(mine).compare(other.view(theirs));
}

const std::vector<std::string>& StoredEvent::warnings() const {
  static const std::vector<std::string> none;
  return extra ? extra->warnings : none;
}

StoredEvent::Extra& StoredEvent::extra_room() {
  if (!extra) extra = std::make_unique<Extra>();
  return *extra;
}

bool event_order(const StoredEvent* a, const StoredEvent* b) {
  const int by_time = a->timestamp().compare(b->timestamp());
  if (by_time != 0) return by_time < 0;
  return a->id().compare(b->id()) < 0;
}


void Cache::note_change(std::string_view table, std::int64_t rowid) {
  unhooked_.count_hooked();
  static constexpr std::pair<std::string_view, TableId> kWatched[] = {
      {"events", kEvents},          {"origins", kOrigins}, {"files", kFiles},
      {"sessions", kSessions},      {"sources", kSources}, {"projects", kProjects},
      {"annotations", kAnnotations}};
  for (const auto& [name, id] : kWatched) {
    if (name != table) continue;
    Dirty& dirty = dirty_[id];
    if (dirty.all) return;
    dirty.rowids.insert(rowid);
    if (dirty.rowids.size() > kLargestPointRefresh) {
      dirty.all = true;
      dirty.rowids.clear();
    }
    return;
  }
}

void Cache::touch() {
  activity_.reset();
  for (Dirty& dirty : dirty_) {
    dirty.all = true;
    dirty.rowids.clear();
  }
}

Status Cache::check_outside_changes(sql::Database& db) {
  // Commits of other connections, or changed rows the hook did not see (a table emptied at
  // once): everything is read again.
  Result<bool> changed = unhooked_.check(db);
  if (!changed) return std::move(changed).error();
  if (*changed) touch();
  return {};
}

namespace {

// A row with the first bytes of its timestamp at hand, so that sorting reads the rows only
// where those bytes are the same. The bytes are packed big-endian and padded with zeros, so keys
// that differ are in the order of their texts: at the first different byte either both texts
// have a byte or the shorter one ends there, being a prefix of the other.
struct TimeKey {
  std::array<std::uint64_t, 3> head{};
  const StoredEvent* row = nullptr;

  TimeKey() = default;
  explicit TimeKey(const StoredEvent* stored) : row(stored) {
    CompactTime::Buffer buffer;
    const std::string_view time = stored->timestamp().view(buffer);
    const std::size_t size = std::min(time.size(), head.size() * 8);
    for (std::size_t i = 0; i < size; ++i) {
      head[i / 8] |= std::uint64_t{static_cast<unsigned char>(time[i])} << (56 - 8 * (i % 8));
    }
  }
};

bool time_key_order(const TimeKey& a, const TimeKey& b) {
  if (a.head != b.head) return a.head < b.head;
  return event_order(a.row, b.row);
}

// Takes the changed rows into the id index; false when a changed row's id is still held by a
// row that did not change (the index deleted that row without notice).
bool index_changed_events(EventStore& store, const RowLog<EventRows::Row>& log) {
  for (const auto& [rowid, before] : log.changes) {
    if (before) store.unindex(before->get());
  }
  bool unique = true;
  for (const auto& [rowid, before] : log.changes) {
    const StoredEvent* row = store.rows.find(rowid);
    if (row == nullptr) continue;
    if (!store.index(row)) unique = false;
  }
  return unique;
}

// Drops the changed rows' old places from the order and merges their new ones in; the rows
// before the first change stay where they are.
void reorder_changed_events(EventStore& store, const RowLog<EventRows::Row>& log) {
  std::vector<const StoredEvent*>& ordered = store.ordered;
  std::unordered_set<const StoredEvent*> replaced;
  std::vector<const StoredEvent*> added;
  auto first_replaced = ordered.end();
  for (const auto& [rowid, before] : log.changes) {
    if (before) {
      replaced.insert(before->get());
      first_replaced = std::min(first_replaced, std::lower_bound(ordered.begin(), ordered.end(),
                                                                 before->get(), event_order));
    }
    if (const StoredEvent* row = store.rows.find(rowid)) added.push_back(row);
  }
  if (!replaced.empty()) {
    ordered.erase(std::remove_if(first_replaced, ordered.end(),
                                 [&](const StoredEvent* row) { return replaced.count(row) > 0; }),
                  ordered.end());
  }
  if (added.empty()) return;
  std::sort(added.begin(), added.end(), event_order);
  const auto first_added = std::lower_bound(ordered.begin(), ordered.end(), added.front(),
                                            event_order) - ordered.begin();
  const auto middle = static_cast<std::ptrdiff_t>(ordered.size());
  // Grown by the rule of its first read: doubling would leave half of a large block unused.
  if (ordered.size() + added.size() > ordered.capacity()) {
    ordered.reserve(with_room(ordered.size() + added.size()));
  }
  ordered.insert(ordered.end(), added.begin(), added.end());
  std::inplace_merge(ordered.begin() + first_added, ordered.begin() + middle, ordered.end(),
                     event_order);
}

constexpr const char* kSelectEvents = "SELECT rowid,data,nano,id,timestamp,session_id FROM events";
constexpr const char* kSelectEvent =
    "SELECT rowid,data,nano,id,timestamp,session_id FROM events WHERE rowid=?1";
constexpr const char* kCountEvents = "SELECT count(*) FROM events";

// A decoded event with its id's hash and its sort key, made on a decoding thread; the key
// points to the event once it has its place.
struct EventEntry {
  DecodedEvent decoded;
  std::size_t id_hash;
  TimeKey key;
};

constexpr const char* kSelectEventRange =
    "SELECT rowid,data,nano,id,timestamp,session_id FROM events WHERE rowid BETWEEN ?1 AND ?2";

// The events of a range of rowids, decoded, with their positions and their ids' hashes.
struct EventPart {
  EventSlab events;
  std::vector<std::pair<std::size_t, EventSlab::Position>> ids;
  std::vector<TimeKey> keys;
};

// The events with rowids in [first, last], decoded on worker threads into `part`, which has
// room for `expected` of them.
Status read_event_range(sql::Database& db, std::int64_t first, std::int64_t last,
                        std::size_t expected, EventNumbers::Shared& numbers, EventPart& part) {
  auto decode_entries = [&numbers](const RowBatch& batch, std::vector<EventEntry>& entries) {
    EventNumbers batch_numbers(numbers);
    for (std::size_t i = 0; i < batch.size(); ++i) {
      EventEntry& entry = entries.emplace_back(
          EventEntry{decode_event(batch.row(i), batch_numbers), 0, TimeKey()});
      entry.id_hash = entry.decoded.event.id().hash();
      entry.key = TimeKey(&entry.decoded.event);
    }
  };
  auto take = [&part](EventEntry&& entry) {
    const EventSlab::Position position =
        part.events.add(std::move(entry.decoded.event), std::move(entry.decoded.usage));
    part.ids.emplace_back(entry.id_hash, position);
    entry.key.row = &part.events.at(position);
    part.keys.push_back(entry.key);
  };
  Result<FullReadCacheSize> cache_size = FullReadCacheSize::limit(db);
  if (!cache_size) return std::move(cache_size).error();
  part.events.reserve_usage(expected);
  reserve_prefaulted(part.ids, expected);
  reserve_prefaulted(part.keys, expected);
  Result<sql::CachedStatement> range = db.cached(kSelectEventRange);
  if (!range) return std::move(range).error();
  (*range)->bind(1, first);
  (*range)->bind(2, last);
  return decode_all_rows<EventEntry>(**range, (*range)->column_count(), kEventNumbers,
                                     decode_entries, take);
}

// The rowid that splits the events in two halves of rowids, when there are enough of them and
// a second connection can read beside this one (outside a transaction).
Result<std::optional<std::int64_t>> split_rowid(sql::Database& db, std::size_t expected) {
  using Split = std::optional<std::int64_t>;
  if (expected < kSplitReadRows || db.in_transaction()) return Split();
  Result<sql::CachedStatement> bounds = db.cached("SELECT min(rowid),max(rowid) FROM events");
  if (!bounds) return std::move(bounds).error();
  Result<bool> row = (*bounds)->step();
  if (!row) return std::move(row).error();
  if (!*row || (*bounds)->is_null(0)) return Split();
  const std::int64_t low = (*bounds)->int64(0);
  const std::int64_t high = (*bounds)->int64(1);
  if (low >= high) return Split();
  return Split(low / 2 + high / 2);  // never the largest rowid there can be, so one follows it
}

// Every event, indexed by id (ids are the table's key) and put in order. A large table is read
// in two halves at once, the second on a connection of its own; like reads of two tables one
// after the other, the halves may see different commits of another connection, and the next
// call then reads everything again, having seen that connection's commit.
Status read_all_events(sql::Database& db, EventStore& store,
                       RowLog<EventRows::Row>& log) {
  EventStore fresh;
  EventNumbers::Shared numbers{SharedNumbers(fresh.sessions), SharedNumbers(fresh.models)};
  Result<std::size_t> expected = expected_rows(db, kCountEvents, store.rows.size());
  if (!expected) return std::move(expected).error();
  Result<std::optional<std::int64_t>> split = split_rowid(db, *expected);
  if (!split) return std::move(split).error();
  std::optional<sql::Database> reader;
  if (*split) {
    Result<std::optional<sql::Database>> opened = db.open_reader();
    if (opened) reader = std::move(*opened);
  }
  constexpr std::int64_t kFirst = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kLast = std::numeric_limits<std::int64_t>::max();
  EventPart first;
  EventPart second;
  std::future<Status> second_read;
  // Each half sorts its own keys once read.
  auto read_sorted = [&](sql::Database& connection, std::int64_t from, std::int64_t to,
                         std::size_t room, EventPart& part) {
    Status read = read_event_range(connection, from, to, room, numbers, part);
    if (read) std::sort(part.keys.begin(), part.keys.end(), time_key_order);
    return read;
  };
  if (reader) {
    second_read = std::async(std::launch::async, [&] {
      return read_sorted(*reader, **split + 1, kLast, *expected / 2 + 64, second);
    });
  }
  const std::size_t first_room = reader ? *expected / 2 + 64 : *expected;
  Status read = read_sorted(db, kFirst, reader ? **split : kLast, first_room, first);
  if (second_read.valid()) {
    Status second_status = second_read.get();
    if (read) read = std::move(second_status);
  }
  if (!read) return read;
  // The row table and the id index are filled on threads of their own.
  const EventSlab::Position first_offset = fresh.rows.adopt(std::move(first.events));
  const EventSlab::Position second_offset = fresh.rows.adopt(std::move(second.events));
  const std::pair<const EventPart*, EventSlab::Position> parts[] = {{&first, first_offset},
                                                                     {&second, second_offset}};
  const std::size_t event_count = first.ids.size() + second.ids.size();
  std::future<void> rows_merged = std::async(std::launch::async, [&] {
    fresh.rows.reserve(event_count);
    for (const auto& [part, offset] : parts) {
      for (const auto& entry : part->ids) fresh.rows.put_position(entry.second + offset);
    }
  });
  std::future<void> ids_indexed = std::async(std::launch::async, [&] {
    fresh.by_id.reserve(event_count);
    for (const auto& [part, offset] : parts) {
      for (const auto& [hash, position] : part->ids) fresh.by_id.insert(position + offset, hash);
    }
  });
  reserve_prefaulted(fresh.ordered, event_count, with_room(event_count));
  auto next_first = first.keys.begin();
  auto next_second = second.keys.begin();
  while (next_first != first.keys.end() || next_second != second.keys.end()) {
    const bool from_first = next_second == second.keys.end() ||
                            (next_first != first.keys.end() &&
                             time_key_order(*next_first, *next_second));
    fresh.ordered.push_back(from_first ? (next_first++)->row : (next_second++)->row);
  }
  rows_merged.get();
  ids_indexed.get();
  store = std::move(fresh);
  log.all = true;
  log.changes.clear();
  return {};
}

}  // namespace

Result<std::vector<Event>> read_whole_events(sql::Database& db,
                                             std::span<const std::int64_t> rowids) {
  Result<sql::ReadTransaction> reading = sql::ReadTransaction::begin(db);
  if (!reading) return std::move(reading).error();
  Result<sql::CachedStatement> one = db.cached(kSelectEvent);
  if (!one) return std::move(one).error();
  sql::Statement& statement = **one;
  // Read in rowid order, so that each page of the table is read once.
  std::vector<std::size_t> order(rowids.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return rowids[a] < rowids[b]; });
  std::size_t looked_up = 0;
  auto next = [&]() -> Result<bool> {
    if (looked_up == order.size()) return false;
    const std::int64_t rowid = rowids[order[looked_up++]];
    statement.reset();
    statement.bind(1, rowid);
    Result<bool> found = statement.step();
    if (found && !*found) return Error::database("Event row " + std::to_string(rowid) + " is gone");
    return found;
  };
  auto decode = [](const RowBatch& batch, std::vector<Result<Event>>& decoded) {
    for (std::size_t i = 0; i < batch.size(); ++i) {
      const RowBatch::Row row = batch.row(i);
      Result<Event> event = decode_whole_event(row);
      if (!event) event = std::move(event).error().context("event " + std::string(row.text(3)));
      decoded.push_back(std::move(event));
    }
  };
  std::vector<Event> events(rowids.size());
  std::optional<Error> failure;
  std::size_t taken = 0;
  auto take = [&](Result<Event>&& event) {
    const std::size_t slot = order[taken++];
    if (event) {
      events[slot] = std::move(event).value();
    } else if (!failure) {
      failure = std::move(event).error();
    }
  };
  Status read =
      decode_rows<Result<Event>>(statement, next, statement.column_count(), kEventNumbers,
                                 decode, take);
  statement.reset();
  if (!read) return std::move(read).error();
  if (failure) return std::move(*failure);
  return events;
}

Status Cache::refresh_events(sql::Database& db, Dirty& dirty) {
  EventStore& store = tables_.events;
  auto& log = log_.events;

  auto read_all = [&] { return read_all_events(db, store, log); };
  EventNumbers::Shared shared{SharedNumbers(store.sessions), SharedNumbers(store.models)};
  EventNumbers numbers(shared);
  auto decode_changed = [&](const auto& row) {
    DecodedEvent decoded = decode_event(row, numbers);
    return store.rows.make(std::move(decoded.event), std::move(decoded.usage));
  };
  Status read = refresh_rows(db, store.rows, kSelectEvent, kCountEvents,
                             CountCheck::when_rows_are_gone, dirty.all ? nullptr : &dirty.rowids,
                             decode_changed, log, read_all);
  // A row whose id another kept row still holds: read everything again.
  if (read && !log.all && !index_changed_events(store, log)) read = read_all();
  if (!read) {
    store.ordered.clear();
    store.by_id.clear();
    dirty.all = true;  // the rows are partly read; read them all next time
    return read;
  }
  if (!log.all) reorder_changed_events(store, log);
  return {};
}

void OriginRows::reserve(std::size_t rows) {
  rows_.reserve(with_room(rows));
  by_rowid_.reserve(rows, rowid_hash_at());
  by_event_.reserve(rows, event_hash_at());
}

const StoredOrigin* OriginRows::find(std::int64_t rowid) const {
  const Position* found = by_rowid_.find(rowid_hash(rowid), has_rowid(rowid));
  return found ? &rows_[*found - 1].origin : nullptr;
}

OriginRows::Position* OriginRows::rowid_slot(Position position) {
  return by_rowid_.find(rowid_hash_at()(position),
                        [position](Position other) { return other == position; });
}

OriginRows::Position* OriginRows::event_slot(Position position) {
  return by_event_.find(event_hash_at()(position),
                        [position](Position other) { return other == position; });
}

std::optional<StoredOrigin> OriginRows::take(std::int64_t rowid) {
  Position* found = by_rowid_.find(rowid_hash(rowid), has_rowid(rowid));
  if (found == nullptr) return std::nullopt;
  const Position position = *found;
  by_rowid_.remove(found, rowid_hash_at());
  by_event_.remove(event_slot(position), event_hash_at());
  StoredOrigin taken = std::move(rows_[position - 1].origin);
  const auto last = static_cast<Position>(rows_.size());
  if (position != last) {
    *rowid_slot(last) = position;
    *event_slot(last) = position;
    rows_[position - 1] = std::move(rows_[last - 1]);
  }
  rows_.pop_back();
  return taken;
}

void OriginRows::put(std::int64_t rowid, StoredOrigin origin, std::size_t event_hash) {
  if (rows_.size() == rows_.capacity()) rows_.reserve(with_room(rows_.size() + 1));
  rows_.push_back(OriginRow{rowid, std::move(origin)});
  const auto position = static_cast<Position>(rows_.size());
  by_rowid_.insert(position, rowid_hash(rowid), rowid_hash_at());
  by_event_.insert(position, event_hash, event_hash_at());
}

void OriginRows::put(std::int64_t rowid, StoredOrigin origin) {
  const std::size_t event_hash = origin.event_id.hash();
  put(rowid, std::move(origin), event_hash);
}

namespace {

constexpr const char* kSelectOrigins = "SELECT rowid,event_id,source_id FROM origins";
constexpr const char* kSelectOrigin = "SELECT rowid,event_id,source_id FROM origins WHERE rowid=?1";
constexpr const char* kCountOrigins = "SELECT count(*) FROM origins";

// A decoded origin with its rowid and its event id's hash, made on a decoding thread.
struct OriginEntry {
  std::int64_t rowid;
  StoredOrigin origin;
  std::size_t event_hash;
};

// Every origin.
Status read_all_origins(sql::Database& db, Tables& tables, RowLog<StoredOrigin>& log) {
  TextNumbers fresh_sources;
  SharedNumbers sources(fresh_sources);
  auto decode_entries = [&sources](const RowBatch& batch, std::vector<OriginEntry>& entries) {
    BatchNumbers numbers(sources);
    for (std::size_t i = 0; i < batch.size(); ++i) {
      const RowBatch::Row row = batch.row(i);
      StoredOrigin origin = decode_origin(row, numbers);
      const std::size_t hash = origin.event_id.hash();
      entries.push_back(OriginEntry{row.int64(0), std::move(origin), hash});
    }
  };
  Result<FullReadCacheSize> cache_size = FullReadCacheSize::limit(db);
  if (!cache_size) return std::move(cache_size).error();
  Result<std::size_t> expected = expected_rows(db, kCountOrigins, tables.origins.size());
  if (!expected) return std::move(expected).error();
  OriginRows fresh;
  fresh.reserve(*expected);
  Status read = decode_table<OriginEntry>(
      db, kSelectOrigins, kRowidOnly, decode_entries, [&fresh](OriginEntry&& entry) {
        fresh.put(entry.rowid, std::move(entry.origin), entry.event_hash);
      });
  if (!read) return read;
  tables.origins = std::move(fresh);
  tables.origin_sources = std::move(fresh_sources);
  log.all = true;
  log.changes.clear();
  return {};
}

// Whether a kept row of the same event and source as the origin row `rowid` is gone from the
// index: the row that this one replaced on a key conflict, deleted without notice.
Result<bool> origin_key_held_twice(sql::Database& db, const Tables& tables, std::int64_t rowid,
                                   const StoredOrigin& origin) {
  std::vector<std::int64_t> others;
  tables.origins.for_each_candidate(origin.event_id.hash(), [&](const OriginRow& row) {
    const StoredOrigin& other = row.origin;
    if (row.rowid != rowid && other.event_id == origin.event_id && other.source == origin.source)
      others.push_back(row.rowid);
  });
  if (others.empty()) return false;
  Result<sql::CachedStatement> exists = db.cached(kSelectOrigin);
  if (!exists) return std::move(exists).error();
  for (const std::int64_t other : others) {
    (*exists)->reset();
    (*exists)->bind(1, other);
    Result<bool> found = (*exists)->step();
    if (!found) return std::move(found).error();
    if (!*found) return true;
  }
  return false;
}

}  // namespace

Status Cache::refresh_origins(sql::Database& db, Dirty& dirty) {
  auto& log = log_.origins;
  const std::size_t logged = log.changes.size();
  auto read_all = [&] { return read_all_origins(db, tables_, log); };
  SharedNumbers sources(tables_.origin_sources);
  BatchNumbers numbers(sources);
  auto decode_changed = [&numbers](const auto& row) { return decode_origin(row, numbers); };
  Status read = refresh_rows(db, tables_.origins, kSelectOrigin, kCountOrigins,
                             CountCheck::when_rows_are_gone, dirty.all ? nullptr : &dirty.rowids,
                             decode_changed, log, read_all);
  if (!read || log.all) return read;
  for (std::size_t i = logged; i < log.changes.size(); ++i) {
    const std::int64_t rowid = log.changes[i].first;
    const StoredOrigin* now = tables_.origins.find(rowid);
    if (now == nullptr) continue;
    Result<bool> held_twice = origin_key_held_twice(db, tables_, rowid, *now);
    if (!held_twice) return std::move(held_twice).error();
    if (*held_twice) return read_all();
  }
  return {};
}

Status Cache::refresh_annotations(sql::Database& db) {
  Result<sql::CachedStatement> statement = db.cached("SELECT id,data FROM annotations");
  if (!statement) return std::move(statement).error();
  std::vector<analytics::AnnotationRow> rows;
  while (true) {
    Result<bool> row = (*statement)->step();
    if (!row) return std::move(row).error();
    if (!*row) break;
    rows.push_back({column_text(**statement, 0), column_text(**statement, 1)});
  }
  tables_.annotations = analytics::annotation_map(rows);
  return {};
}

std::future<Status> Cache::read_origins_beside(sql::Database& db) {
  const auto read_whole = [this](TableId table) {
    return dirty_[table].all || uncommitted_[table].all;
  };
  if (db.in_transaction()) return {};
  if (!read_whole(kEvents) || !read_whole(kOrigins)) return {};
  Result<std::optional<sql::Database>> reader = db.open_reader();
  if (!reader || !*reader) return {};  // read after the events, on this connection
  // Two reads one after the other may also see different commits of another connection; the
  // next call reads both again, having seen that connection's commit.
  return std::async(std::launch::async, [this, reader = std::move(**reader)]() mutable {
    return read_all_origins(reader, tables_, log_.origins);
  });
}

Status Cache::refresh(Engine& engine, TableId table, std::future<Status>* read_beside) {
  Dirty& dirty = dirty_[table];
  sql::Database& db = engine.db();
  Uncommitted& uncommitted = uncommitted_[table];
  const bool in_transaction = db.in_transaction();
  if (uncommitted.all) {
    dirty.all = true;
  } else if (!dirty.all) {
    dirty.rowids.insert(uncommitted.rowids.begin(), uncommitted.rowids.end());
    if (dirty.rowids.size() > kLargestPointRefresh) dirty.all = true;
  }
  if (in_transaction) {
    uncommitted.all = uncommitted.all || dirty.all;
    if (!uncommitted.all) uncommitted.rowids.insert(dirty.rowids.begin(), dirty.rowids.end());
  } else {
    uncommitted.all = false;
    uncommitted.rowids.clear();
  }
  if (!dirty.all && dirty.rowids.empty()) return {};
  const std::unordered_set<std::int64_t>* changed = dirty.all ? nullptr : &dirty.rowids;
  Status status;
  switch (table) {
    case kEvents:
      status = refresh_events(db, dirty);
      break;
    case kOrigins:
      status = read_beside ? read_beside->get() : refresh_origins(db, dirty);
      break;
    case kFiles:
      status = refresh_rows(
          db, tables_.files,
          "SELECT rowid,json_extract(state,'$.session.id'),source_id FROM files WHERE rowid=?1",
          "SELECT count(*) FROM files", CountCheck::always, changed, kDecodeFile, log_.files, [&] {
            return read_all_rows(
                db, tables_.files,
                "SELECT rowid,json_extract(state,'$.session.id'),source_id FROM files",
                "SELECT count(*) FROM files", kRowidOnly, kDecodeFile, log_.files);
          });
      break;
    case kSessions:
      status = refresh_rows(db, tables_.sessions, "SELECT rowid,id,data FROM sessions WHERE rowid=?1",
                            "SELECT count(*) FROM sessions", CountCheck::always, changed,
                            kDecodeSession, log_.sessions, [&] {
                              return read_all_rows(db, tables_.sessions,
                                                   "SELECT rowid,id,data FROM sessions",
                                                   "SELECT count(*) FROM sessions", kRowidOnly,
                                                   kDecodeSession, log_.sessions);
                            });
      break;
    case kSources:
      log_.sources = true;
      tables_.sources = engine.list(Table::sources);
      break;
    case kProjects:
      log_.metadata = true;
      tables_.projects = engine.list(Table::projects);
      break;
    case kAnnotations:
      log_.metadata = true;
      status = refresh_annotations(db);
      break;
    case kTableCount:
      break;
  }
  if (!status) {
    dirty.all = true;
    dirty.rowids.clear();
    return status;
  }
  dirty.all = false;
  dirty.rowids.clear();
  return {};
}

void Cache::drop_derived() {
  derived_ = Derived();
  activity_.reset();
  log_.clear();
  log_.all = true;
}

namespace {

std::uint64_t next_generation() {
  static std::atomic<std::uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

// What views read of the source records, as one text.
std::string source_view_key(const std::vector<Json>& sources) {
  Json key = Json::array();
  for (const Json& record : sources) {
    Json part = Json::array();
    for (const char* name : {"id", "enabled", "label", "path"}) {
      const Json* value = model::member(record, name);
      part.push_back(value ? *value : Json());
    }
    key.push_back(std::move(part));
  }
  return key.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

Cache::Cache(sql::Database& db) : generation_(next_generation()) {
  db.on_update([this](std::string_view table, std::int64_t rowid) { note_change(table, rowid); });
}

std::unique_ptr<Cache, CacheDeleter> Cache::watching(sql::Database& db) {
  return std::unique_ptr<Cache, CacheDeleter>(new Cache(db));
}

void CacheDeleter::operator()(Cache* cache) const { delete cache; }

void Cache::note_generation() {
  if (!log_.any()) return;
  std::string source_key = tables_.sources ? source_view_key(*tables_.sources) : std::string();
  if (log_.beyond_sources() || !tables_.sources || source_key != source_key_ ||
      derived_.failure) {
    generation_ = next_generation();
  }
  source_key_ = std::move(source_key);
}

Result<const Derived*> Cache::current(Engine& engine) {
  if (Status status = check_outside_changes(engine.db()); !status) {
    return std::move(status).error();
  }
  std::future<Status> origins = read_origins_beside(engine.db());
  for (int table = 0; table < kTableCount; ++table) {
    std::future<Status>* beside = table == kOrigins && origins.valid() ? &origins : nullptr;
    if (Status status = refresh(engine, static_cast<TableId>(table), beside); !status) {
      // The read beside writes into the tables until it ends.
      if (origins.valid()) origins.wait();
      drop_derived();
      return std::move(status).error();
    }
  }
  if (log_.any() && !update_derived() && !rebuild_derived()) {
    // The fact table kept the only copy of some usage it needs again: read the events anew.
    dirty_[kEvents].all = true;
    if (Status status = refresh(engine, kEvents); !status) {
      drop_derived();
      return std::move(status).error();
    }
    rebuild_derived();
  }
  // The fact table holds the usage it took in; a failed state is built again next time.
  if (!derived_.failure) tables_.events.rows.forget_decoded_usage();
  note_generation();
  log_.clear();
  if (derived_.failure) return *derived_.failure;
  return &derived_;
}

}  // namespace vantle::views
