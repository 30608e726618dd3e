// The decoded tables behind the views, kept between calls and refreshed from the rows that
// changed. A row hook on the connection notes every inserted, updated or deleted row of this
// connection; SQLite's data_version notes commits of other connections. Writes that change no
// row through SQL (VACUUM, a restore into the connection) call `Engine::touch`.
#pragma once

#include "core/analytics/analytics.hpp"
#include "core/base/error.hpp"
#include "core/base/model.hpp"
#include "core/views/probed_slots.hpp"
#include "core/store/engine.hpp"
#include "core/store/sqlite.hpp"
#include "core/views/view.hpp"

#include <array>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

namespace vantle::views {

using TextMap = std::unordered_map<std::string, std::string, analytics::TextHash, std::equal_to<>>;
using AnnotationMap = std::unordered_map<std::string, Json, analytics::TextHash, std::equal_to<>>;
// Sets of labels by session id. The sessions share a few distinct sets, each kept once.
class LabelSets {
 public:
  using Labels = std::set<std::string>;

  LabelSets() = default;
  LabelSets(LabelSets&&) noexcept = default;
  LabelSets& operator=(LabelSets&&) noexcept = default;
  // A copy would point into the sets of the original.
  LabelSets(const LabelSets&) = delete;
  LabelSets& operator=(const LabelSets&) = delete;

  // The labels of `session`, never empty; null when it has none.
  const Labels* find(std::string_view session) const;
  bool contains(std::string_view session) const { return find(session) != nullptr; }
  // Adds `label`, or every one of `labels`, to those of `session`.
  void add(std::string_view session, const std::string& label);
  void add(std::string_view session, const Labels& labels);
  void clear();

 private:
  std::unordered_map<std::string, const Labels*, analytics::TextHash, std::equal_to<>> by_session_;
  std::set<Labels> kept_;  // a set keeps its address while it is in here
};

// An owned text, or none for the empty text, held through an address kept as bytes. A row of
// the view cache keeps one in a byte-aligned id beside the digits of other ids; a
// `std::unique_ptr` would align the id, and so every cached event, to 8 bytes, which adds 7 bytes
// of padding to each of millions of events.
class PackedText {
 public:
  PackedText() = default;
  explicit PackedText(std::string_view text);
  PackedText(const PackedText& other) : PackedText(other.view()) {}
  PackedText(PackedText&& other) noexcept : address_(std::exchange(other.address_, {})) {}
  PackedText& operator=(PackedText other) noexcept {
    std::swap(address_, other.address_);
    return *this;
  }
  ~PackedText();

  // Empty for the empty text.
  std::string_view view() const;

 private:
  const std::string* get() const;

  std::array<unsigned char, sizeof(std::string*)> address_{};
};
static_assert(alignof(PackedText) == 1);

// An event id kept as 32 bytes when it is 64 lowercase hexadecimal digits, as the engine makes
// ids, and as its text otherwise. It is byte aligned, so that the fields after it in a row fill
// the rest of its last word.
class CompactId {
 public:
  explicit CompactId(std::string_view text = {});

  bool operator==(std::string_view text) const;
  bool operator==(const CompactId& other) const;
  // The order of the texts.
  int compare(const CompactId& other) const;
  std::string text() const;
  // Equal to `id_hash` of the text.
  std::size_t hash() const;

 private:
  using Digits = std::array<unsigned char, 32>;

  std::variant<PackedText, Digits> value_;
};
static_assert(alignof(CompactId) == 1);

// The hash of an event id, as `CompactId::hash` gives it.
std::size_t id_hash(std::string_view id);

// Room for the text of a time kept as a number.
using TimeBuffer = std::array<char, 24>;

// A time as `CompactTime` keeps it, without owning its text: the digits of a text of the
// engine's shape, or else the text.
class TimeRef {
 public:
  // `digits` is -1 for a time kept as text; `text` is null for the empty text.
  TimeRef(std::int64_t digits, const std::string* text) : digits_(digits), text_(text) {}

  // The order of the texts.
  int compare(const TimeRef& other) const;
  // The text, written into `buffer` when it is kept as a number.
  std::string_view view(TimeBuffer& buffer) const;

 private:
  std::int64_t digits_;
  const std::string* text_;
};

// A time text kept as a number when it reads "YYYY-MM-DDTHH:MM:SS.mmmZ", as the engine writes
// times, and as its text otherwise.
class CompactTime {
 public:
  using Buffer = TimeBuffer;

  // The digits of a text of the engine's shape, as one number.
  static std::optional<std::int64_t> digits(std::string_view text);

  explicit CompactTime(std::string_view text = {});
  CompactTime(const CompactTime& other);
  CompactTime& operator=(const CompactTime& other);
  CompactTime(CompactTime&&) noexcept = default;
  CompactTime& operator=(CompactTime&&) noexcept = default;

  bool operator==(const CompactTime& other) const { return compare(other) == 0; }
  TimeRef ref() const { return TimeRef(digits_, text_.get()); }
  // The order of the texts.
  int compare(const CompactTime& other) const { return ref().compare(other.ref()); }
  // The text, written into `buffer` when it is kept as a number.
  std::string_view view(Buffer& buffer) const { return ref().view(buffer); }
  std::string text() const;

 private:
  std::int64_t digits_ = -1;  // the text's 17 digits, or -1 when kept as text
  std::unique_ptr<std::string> text_;  // none for the empty text
};

// One row of `events`, decoded once, of which the views keep what they read; the whole event
// is read again when asked for. The order columns are kept apart only when they differ from the
// decoded event (or when the data did not decode).
struct StoredEvent {
  struct Columns {
    CompactId id;
    CompactTime timestamp;
    std::string session_id;
  };
  // What the views read of the decoded data, but its warnings and its usage (which the fact
  // table keeps, see `EventSlab::decoded_usage`). The flags follow the byte-aligned id.
  struct Data {
    CompactId id;
    bool own = false;
    bool carry_in = false;
    std::uint32_t session = 0;  // numbers in `EventStore::sessions` and `EventStore::models`
    // The time as `CompactTime` keeps it; a time kept as text is `Extra::time_text`.
    std::int64_t time_digits = -1;
    std::uint32_t model = 0;
  };
  // What few rows have, kept apart so that the others do not carry room for it.
  struct Extra {
    std::optional<Columns> columns;
    std::optional<Error> failure;  // the data did not decode
    std::vector<std::string> warnings;
    std::optional<std::string> time_text;  // the data's time, when not of the engine's shape
  };

  std::int64_t rowid = 0;
  std::unique_ptr<Extra> extra;
  Data data;

  const Columns* columns() const { return extra && extra->columns ? &*extra->columns : nullptr; }
  const Error* failure() const { return extra && extra->failure ? &*extra->failure : nullptr; }
  const std::vector<std::string>& warnings() const;
  const CompactId& id() const {
    const Columns* kept = columns();
    return kept ? kept->id : data.id;
  }
  // The time of the decoded data.
  TimeRef data_time() const {
    return TimeRef(data.time_digits, extra && extra->time_text ? &*extra->time_text : nullptr);
  }
  // The time the row is ordered by.
  TimeRef timestamp() const {
    const Columns* kept = columns();
    return kept ? kept->timestamp.ref() : data_time();
  }
  // The room for what few rows have, made when first asked for.
  Extra& extra_room();
};

// From this many events on, a full read reads them in two halves of rowids on two connections
// at once.
inline constexpr std::size_t kSplitReadRows = 4096;

// The whole events of the rows, in the order given; an error when a row is gone or does not
// decode.
Result<std::vector<Event>> read_whole_events(sql::Database& db,
                                             std::span<const std::int64_t> rowids);

// Room for a large table of `rows` rows and for the rows of the next passes too: moving it to
// a larger block costs a first touch of each of its new pages.
inline std::size_t with_room(std::size_t rows) { return rows + rows / 8 + 64; }

// The hash of a rowid; consecutive rowids land far apart.
inline std::size_t rowid_hash(std::int64_t rowid) {
  constexpr std::uint64_t kGoldenRatio = 0x9E3779B97F4A7C15u;
  return static_cast<std::size_t>((static_cast<std::uint64_t>(rowid) * kGoldenRatio) >> 16);
}

// Stored events side by side in blocks of a fixed size, each found by a 32-bit position. The
// place of a released event goes to the next one added; an event keeps its address until it is
// released.
//
// The usage of each event decoded is kept here only until the views' fact table takes it in
// (`forget_decoded_usage`); the table then holds the one copy.
class EventSlab {
 public:
  // A place plus one, so that 0 stands for none.
  using Position = std::uint32_t;

  // The events held.
  std::size_t size() const { return size_; }
  // Adds a decoded event with its usage.
  Position add(StoredEvent event, EventUsage usage);
  // Destroys the event at `position`; its place goes to the next one added.
  void release(Position position);
  // The usage decoded with the event at `position`, unless it was forgotten since.
  const EventUsage* decoded_usage(Position position) const;
  const EventUsage* decoded_usage(const StoredEvent* event) const {
    return decoded_usage(position_of(event));
  }
  // Forgets the usage of every event added so far.
  void forget_decoded_usage();
  // Makes room for the usage of `events` events added one after the other to an empty slab.
  void reserve_usage(std::size_t events);
  const StoredEvent& at(Position position) const {
    const std::size_t place = position - 1;
    return blocks_[place / kBlockEvents][place % kBlockEvents];
  }
  // The position of `event`, which this slab holds.
  Position position_of(const StoredEvent* event) const;
  // Every position is below it.
  std::size_t position_limit() const { return blocks_.size() * kBlockEvents + 1; }
  // Takes in every event of `other`; their positions there grow by the offset returned.
  Position adopt(EventSlab&& other);

 private:
  static constexpr std::size_t kBlockEvents = 4096;

  // Notes where the block `block` starts, for `position_of`.
  void note_block_start(std::size_t block);

  // The decoded usage of consecutive places from `first` on, as a full read adds them.
  struct UsageRun {
    std::size_t first = 0;
    std::vector<EventUsage> usage;
  };

  std::vector<std::vector<StoredEvent>> blocks_;  // each with room for `kBlockEvents`
  // The first address of each block, in address order, with the block's number.
  std::vector<std::pair<const StoredEvent*, std::size_t>> block_starts_;
  std::vector<Position> free_;
  std::size_t size_ = 0;
  std::vector<UsageRun> usage_runs_;
  // The decoded usage of events added otherwise; looked up before the runs, whose entries a
  // released place leaves behind.
  std::unordered_map<Position, EventUsage> other_usage_;
};

// The stored events by rowid, which it owns, in a slab shared with the rows taken out of it.
class EventRows {
 public:
  using Position = EventSlab::Position;

 private:
  // The hash of the rowid of the event at a position.
  struct RowidAt {
    const EventSlab* slab;
    std::size_t operator()(Position position) const {
      return rowid_hash(slab->at(position).rowid);
    }
  };

 public:

  // An event of the slab that is not in the table: made to be put in, or taken out. Its place
  // is released when it is destroyed.
  class Row {
   public:
    Row() = default;
    Row(Row&& other) noexcept
        : slab_(std::move(other.slab_)), position_(std::exchange(other.position_, 0)) {}
    Row& operator=(Row&& other) noexcept;
    ~Row() { reset(); }

    explicit operator bool() const { return position_ != 0; }
    const StoredEvent* get() const { return position_ ? &slab_->at(position_) : nullptr; }
    const StoredEvent& operator*() const { return *get(); }
    const StoredEvent* operator->() const { return get(); }

   private:
    friend class EventRows;
    Row(std::shared_ptr<EventSlab> slab, Position position)
        : slab_(std::move(slab)), position_(position) {}
    void reset();
    // Gives the place up without releasing it.
    Position give_up() { return std::exchange(position_, 0); }

    std::shared_ptr<EventSlab> slab_;
    Position position_ = 0;
  };

  EventRows() : slab_(std::make_shared<EventSlab>()) {}

  std::size_t size() const { return slots_.size(); }
  void reserve(std::size_t rows) { slots_.reserve(rows, rowid_at()); }
  const EventSlab& slab() const { return *slab_; }
  // Forgets the decoded usage of the events: the fact table holds it now.
  void forget_decoded_usage() { slab_->forget_decoded_usage(); }
  // The row of `rowid`, if any.
  const StoredEvent* find(std::int64_t rowid) const;
  // Takes the row of `rowid` out; none when there is none.
  Row take(std::int64_t rowid);
  // A row of `event`, decoded with `usage`, to be put in.
  Row make(StoredEvent event, EventUsage usage) {
    return Row(slab_, slab_->add(std::move(event), std::move(usage)));
  }
  // Puts `row` in under its rowid, which no row in it has.
  void put(Row row) { put_position(row.give_up()); }
  // Takes in every event of `events`, none of them found by rowid yet; their positions grow by
  // the offset returned.
  Position adopt(EventSlab&& events) { return slab_->adopt(std::move(events)); }
  // Finds the event at `position` by its rowid, which no row in it has.
  void put_position(Position position) {
    slots_.insert(position, rowid_hash(slab_->at(position).rowid), rowid_at());
  }

 private:
  RowidAt rowid_at() const { return RowidAt{slab_.get()}; }
  // Whether the event at a position has the rowid `rowid`.
  auto has_rowid(std::int64_t rowid) const {
    return [slab = slab_.get(), rowid](Position position) {
      return slab->at(position).rowid == rowid;
    };
  }

  std::shared_ptr<EventSlab> slab_;
  OpenSlots<Position> slots_;
};

// Events of a slab by the hash of their ids. Rows may share an id for a while (a refresh that
// finds one reads everything again); `find` then gives one of them.
class EventIdIndex {
 public:
  using Position = EventSlab::Position;

 private:
  // The hash of the id of the event at a position.
  struct IdHashAt {
    const EventSlab* events;
    std::size_t operator()(Position position) const { return events->at(position).id().hash(); }
  };

 public:
  explicit EventIdIndex(const EventSlab& events) : events_(&events) {}

  std::size_t size() const { return slots_.size(); }
  void clear() { slots_.clear(); }
  void reserve(std::size_t rows) { slots_.reserve(rows, id_hash_at()); }
  // A row indexed with the id `id`, if any.
  const StoredEvent* find(const CompactId& id) const;
  // Indexes the event at `position`, whose id's hash is `hash`.
  void insert(Position position, std::size_t hash) { slots_.insert(position, hash, id_hash_at()); }
  void insert(const StoredEvent* row, std::size_t hash) {
    insert(events_->position_of(row), hash);
  }
  // Drops `row`; nothing when it is not indexed.
  void erase(const StoredEvent* row);

 private:
  IdHashAt id_hash_at() const { return IdHashAt{events_}; }

  const EventSlab* events_;
  OpenSlots<Position> slots_;
};

// The events by row, by id, and in the order of "ORDER BY timestamp,id". The derived state
// points into it.
struct EventStore {
  EventRows rows;
  EventIdIndex by_id{rows.slab()};
  std::vector<const StoredEvent*> ordered;
  // The sessions and models the decoded events name.
  TextNumbers sessions;
  TextNumbers models;

  // The row whose id is `id`, if any.
  const StoredEvent* find(const CompactId& id) const { return by_id.find(id); }
  // Indexes the row by its id; false when another row already holds the id.
  bool index(const StoredEvent* row) {
    const bool unique = find(row->id()) == nullptr;
    by_id.insert(row, row->id().hash());
    return unique;
  }
  // Drops the row from the id index.
  void unindex(const StoredEvent* row) { by_id.erase(row); }
  // The session id of the event's row.
  const std::string& session_of(const StoredEvent& event) const {
    const StoredEvent::Columns* columns = event.columns();
    return columns ? columns->session_id : sessions.text(event.data.session);
  }
};

// The order of "ORDER BY timestamp,id".
bool event_order(const StoredEvent* a, const StoredEvent* b);

// An `origins` row, its source as a number in `Tables::origin_sources`; the views do not read
// its path.
struct StoredOrigin {
  CompactId event_id;
  std::uint32_t source = 0;
};

// An `origins` row under its rowid.
struct OriginRow {
  std::int64_t rowid = 0;
  StoredOrigin origin;
};

// The `origins` rows side by side, in no order, found by rowid and by event id. A row taken out
// leaves its place to the last one.
class OriginRows {
 public:
  std::size_t size() const { return rows_.size(); }
  void reserve(std::size_t rows);
  // The origin of `rowid`, if any.
  const StoredOrigin* find(std::int64_t rowid) const;
  // Takes the row of `rowid` out; none when there is none.
  std::optional<StoredOrigin> take(std::int64_t rowid);
  // Puts `origin` in under `rowid`, which no row holds; `event_hash` is its event id's hash.
  void put(std::int64_t rowid, StoredOrigin origin, std::size_t event_hash);
  void put(std::int64_t rowid, StoredOrigin origin);
  // Calls `visit(row)` for each row from the slot of `event_hash` on up to the next free slot:
  // every row whose event id has that hash, and maybe others.
  template <class Visit>
  void for_each_candidate(std::size_t event_hash, Visit visit) const {
    by_event_.for_each_candidate(event_hash,
                                 [&](Position position) { visit(rows_[position - 1]); });
  }
  // Every row, in no particular order.
  std::span<const OriginRow> rows() const { return rows_; }

 private:
  // A row's place in `rows_`, plus one, so that 0 marks a free slot.
  using Position = std::uint32_t;

  // The hashes of the rowid and of the event id of the row at `position`, as the slots ask.
  auto rowid_hash_at() const {
    return [this](Position position) { return rowid_hash(rows_[position - 1].rowid); };
  }
  auto event_hash_at() const {
    return [this](Position position) { return rows_[position - 1].origin.event_id.hash(); };
  }
  // Whether the row at a position has the rowid `rowid`.
  auto has_rowid(std::int64_t rowid) const {
    return [this, rowid](Position position) { return rows_[position - 1].rowid == rowid; };
  }
  // The slots of `by_rowid_` and `by_event_` that hold `position`.
  Position* rowid_slot(Position position);
  Position* event_slot(Position position);

  std::vector<OriginRow> rows_;
  OpenSlots<Position> by_rowid_;
  OpenSlots<Position> by_event_;
};

// A `files` row: the session its parser state names, if any, and its source.
struct StoredFile {
  std::optional<std::string> session_id;
  std::string source_id;
};

// A `sessions` row: its id and the record, or why it does not read.
struct StoredSession {
  std::shared_ptr<const SessionMeta> record;  // none when it does not read
  std::unique_ptr<Error> failure;

  // The row's `id` column.
  const std::string& row_id() const { return other_row_id ? *other_row_id : record->id; }
  // Keeps `id` as the row's id, apart only when the record does not hold the same.
  void set_row_id(std::string id) {
    if (record && record->id == id) {
      other_row_id.reset();
    } else {
      other_row_id = std::make_unique<std::string>(std::move(id));
    }
  }

 private:
  std::unique_ptr<std::string> other_row_id;
};

// What the views read from the index, decoded, with what is derived from it.
struct Tables {
  EventStore events;
  OriginRows origins;
  TextNumbers origin_sources;
  std::unordered_map<std::int64_t, StoredFile> files;
  std::unordered_map<std::int64_t, StoredSession> sessions;
  Result<std::vector<Json>> sources = std::vector<Json>();
  Result<std::vector<Json>> projects = std::vector<Json>();
  Result<AnnotationMap> annotations = AnnotationMap();

  const std::string& source_of(const StoredOrigin& origin) const {
    return origin_sources.text(origin.source);
  }
};

// What the origins that name an event say of it: whether one is of an enabled source, and
// (with label masks) the mask of the labels of the labelled ones.
struct OriginFacts {
  bool enabled = false;
  std::uint64_t labels = 0;
};

// What every view of the same index content shares.
struct Derived {
  // The first stored row that does not read, in query order; it fails every view.
  std::optional<Error> failure;
  // The events with an origin in an enabled source, in (timestamp, id) order.
  std::vector<const StoredEvent*> all_rows;
  // Their facts, by position; shared with the views built from it, so changed only while the
  // cache alone holds it.
  std::shared_ptr<FactTable> facts = std::make_shared<FactTable>();
  // The numbers in `facts` of the store's session and model numbers, plus one (0: none yet).
  std::vector<std::uint32_t> fact_sessions;
  std::vector<std::uint32_t> fact_models;
  std::shared_ptr<const analytics::SessionMap> sessions;
  // The records of `sessions`, in ascending order of their ids.
  std::vector<std::shared_ptr<const SessionMeta>> ordered_sessions;
  bool sessions_keyed = true;            // every record's id is its row's id
  std::unordered_map<std::string, std::vector<std::string>, analytics::TextHash, std::equal_to<>>
      children;
  analytics::IdSet enabled_sources;
  TextMap source_labels;
  // The sessions named by the indexed files of labelled sources, with those sources' labels.
  LabelSets file_labels;
  // Each labelled source's label as one bit of a mask, the labels numbered in byte order. Empty
  // when there are more labels than a mask holds; the origins are then read event by event.
  std::unordered_map<std::string, std::uint64_t, analytics::TextHash, std::equal_to<>>
      source_bits;
  std::unordered_map<std::string, std::uint64_t, analytics::TextHash, std::equal_to<>> label_bits;
  bool label_masks = false;
  // What an origin of each source says of its event, by number in `Tables::origin_sources`.
  // Sources numbered since are looked up by their ids.
  std::vector<OriginFacts> source_facts;
  // With label masks, by position: the labels of the labelled sources of the origins that name
  // the event's decoded id.
  std::vector<std::uint64_t> admit_masks;
  // The labels of the labelled sources each session's events were read from; made when first
  // asked for.
  std::optional<LabelSets> origin_labels;
  // By filter profile ("" for none): the positions in `all_rows` of the events read from a
  // labelled source (of the profile's label) whose time reads.
  std::map<std::string, std::vector<FactPosition>, std::less<>> admitted;
};

// The rows a refresh changed, with what they held before (none: the row is new). `all`: the
// table was read again from scratch.
template <class Row>
struct RowLog {
  bool all = false;
  std::vector<std::pair<std::int64_t, std::optional<Row>>> changes;
  void clear() {
    all = false;
    changes.clear();
  }
};

class Cache {
 public:
  // Registers the row hook on `db`; the cache must outlive the connection's use.
  explicit Cache(sql::Database& db);
  // A cache on `db` as the engine holds it.
  static std::unique_ptr<Cache, CacheDeleter> watching(sql::Database& db);
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;

  // Brings the tables up to date with the index and returns what the views share.
  Result<const Derived*> current(Engine& engine);
  // The labels of the labelled sources each session's events were read from.
  const LabelSets& origin_labels();
  // The positions in `all_rows` of the events the profile admits and whose time reads.
  const std::vector<FactPosition>& admitted(const std::optional<std::string>& profile);
  // What the views read of every session record and of the event times; valid after `current`
  // succeeded, and taken again once the generation moves.
  std::shared_ptr<const ActivityIndex> activity();
  // Forgets everything read so far.
  void touch();
  // Names what the tables last brought by `current` hold, as far as any view reads it: a new
  // number whenever a row, a project or an annotation changed, or a source changed its state,
  // label or path. No two caches of a process hand out the same number.
  std::uint64_t generation() const { return generation_; }

  // The small tables as last read; valid after `current` succeeded.
  const AnnotationMap& annotations() const { return *tables_.annotations; }
  const std::vector<Json>& sources() const { return *tables_.sources; }
  const std::vector<Json>& projects() const { return *tables_.projects; }

  // Called by the row hook.
  void note_change(std::string_view table, std::int64_t rowid);

 private:
  enum TableId {
    kEvents,
    kOrigins,
    kFiles,
    kSessions,
    kSources,
    kProjects,
    kAnnotations,
    kTableCount
  };
  struct Dirty {
    bool all = true;
    std::unordered_set<std::int64_t> rowids;
  };
  // What the last refreshes changed, until the derived state takes it in.
  struct ChangeLog {
    bool all = true;
    bool sources = false;   // read again
    bool metadata = false;  // projects or annotations read again
    RowLog<EventRows::Row> events;
    RowLog<StoredOrigin> origins;
    RowLog<StoredFile> files;
    RowLog<StoredSession> sessions;
    bool any() const { return sources || beyond_sources(); }
    // Whether anything but the source records changed.
    bool beyond_sources() const {
      return all || metadata || events.all || origins.all || files.all || sessions.all ||
             !events.changes.empty() || !origins.changes.empty() || !files.changes.empty() ||
             !sessions.changes.empty();
    }
    void clear() {
      all = false;
      sources = false;
      metadata = false;
      events.clear();
      origins.clear();
      files.clear();
      sessions.clear();
    }
  };

  Status check_outside_changes(sql::Database& db);
  // Moves `generation_` on when the logged changes reach what views read.
  void note_generation();
  // Reads the changed rows of `table`; for the origins, `read_beside` is a full read already
  // begun on another connection (`read_origins_beside`).
  Status refresh(Engine& engine, TableId table, std::future<Status>* read_beside = nullptr);
  // With the events and the origins both to be read whole, outside a transaction, begins the
  // full read of the origins on a connection of its own, beside the events' read on this one.
  // Not valid when the origins are read with the rest.
  std::future<Status> read_origins_beside(sql::Database& db);
  Status refresh_events(sql::Database& db, Dirty& dirty);
  Status refresh_origins(sql::Database& db, Dirty& dirty);
  Status refresh_files(sql::Database& db, Dirty& dirty);
  Status refresh_sessions(sql::Database& db, Dirty& dirty);
  Status refresh_annotations(sql::Database& db);
  // After a failed refresh the derived state may name rows that are gone: it is built again
  // next time.
  void drop_derived();
  // Builds the derived state from the tables; false when the usage of an event of an enabled
  // source is kept neither with its decoded row nor in the fact table it replaces.
  bool rebuild_derived();
  void derive_sessions();
  void derive_files();
  void add_file_session(const StoredFile& file);
  // Applies the logged changes to `derived_`; false when they need a full rebuild.
  bool update_derived();
  bool update_sessions();
  void update_files();
  struct ChangedEvent;
  struct EventMoves;
  struct Reordering;
  using ChangedEvents = std::unordered_map<std::string, ChangedEvent>;
  bool update_events();
  bool collect_changed_events(std::unordered_set<std::int64_t>& new_origins,
                              ChangedEvents& changed);
  EventMoves classify_changes(const std::unordered_set<std::int64_t>& new_origins,
                              const ChangedEvents& changed);
  void add_origin_pairs(const std::vector<analytics::OriginRow>& new_pairs);
  bool move_rows(const std::vector<const StoredEvent*>& leaving,
                 std::vector<const StoredEvent*> entering,
                 const std::vector<const StoredEvent*>& staying);
  void move_admitted(const Reordering& reordering, std::size_t first,
                     const std::vector<std::size_t>& recheck);
  // Whether origins name the event `id` with a labelled source, of the label `profile` unless
  // it is "".
  bool admits(const CompactId& id, std::string_view profile) const;
  // The same for the event at `position` of `all_rows`.
  bool admits_at(std::size_t position, std::string_view profile) const;
  // Numbers the labels of the labelled sources as bits of a mask, when they fit.
  void number_labels();
  // What the origins that name the event `id` say of it.
  OriginFacts origin_facts(const CompactId& id) const;
  // What an origin of the source numbered `source` says of its event.
  OriginFacts source_facts(std::uint32_t source) const;
  // Numbers each source's facts for `source_facts`.
  void number_source_facts();
  std::uint64_t label_mask(const CompactId& id) const { return origin_facts(id).labels; }
  // Calls `visit(origin)` for each origin row that names the event `id`.
  template <class Visit>
  void for_each_origin(const CompactId& id, Visit visit) const;
  // Fills the empty `facts` with those of every row of `all_rows`, given the store's session and
  // model numbers of each, and the derived state it replaces; false as `rebuild_derived`.
  bool build_facts(std::span<const std::pair<std::uint32_t, std::uint32_t>> stored_numbers,
                   const Derived& replaced);
  // The facts of an event with its usage, numbering its session and model in `facts` when they
  // are new there.
  EventFacts facts_of(const StoredEvent& event, const EventUsage& usage);
  // Builds the origin labels from each stored event's label mask, by position in the order.
  void label_sessions(const std::vector<std::uint64_t>& session_masks);

  sql::Database* db_ = nullptr;
  Dirty dirty_[kTableCount];
  // Rows read while a transaction was open: read again once it has ended, since a rollback
  // restores them without notice.
  struct Uncommitted {
    bool all = false;
    std::unordered_set<std::int64_t> rowids;
  };
  Uncommitted uncommitted_[kTableCount];
  ChangeLog log_;
  sql::UnhookedChanges unhooked_;
  Tables tables_;
  Derived derived_;
  std::uint64_t generation_;
  // The activity index of the generation it names.
  std::shared_ptr<const ActivityIndex> activity_;
  std::uint64_t activity_generation_ = 0;
  // What views read of the source records (id, enabled, label, path) as last seen.
  std::string source_key_;
};

}  // namespace vantle::views
