// What every view of the same index content shares, built from the decoded tables: in full, or
// from the rows the last refresh changed when the change allows it.
#include "core/base/prefault.hpp"
#include "core/views/view_cache.hpp"
#include "core/views/view_read.hpp"
#include "core/base/worker_pool.hpp"

#include <algorithm>
#include <future>
#include <iterator>
#include <limits>
#include <string_view>

namespace vantle::views {
namespace {

using Children = decltype(Derived::children);

void add_child(Children& children, const std::string& parent, const std::string& child) {
  std::vector<std::string>& ids = children[parent];
  const auto at = std::lower_bound(ids.begin(), ids.end(), child);
  if (at == ids.end() || *at != child) ids.insert(at, child);
}

void remove_child(Children& children, const std::string& parent, const std::string& child) {
  const auto found = children.find(parent);
  if (found == children.end()) return;
  std::erase(found->second, child);
  if (found->second.empty()) children.erase(found);
}

// The order of session records by id.
bool id_order(const std::shared_ptr<const SessionMeta>& a,
              const std::shared_ptr<const SessionMeta>& b) {
  return a->id < b->id;
}

void add_distinct(std::vector<std::string_view>& texts, std::string_view text) {
  if (std::find(texts.begin(), texts.end(), text) == texts.end()) texts.push_back(text);
}

bool any_enabled(const std::vector<std::string_view>& sources, const analytics::IdSet& enabled) {
  return std::any_of(sources.begin(), sources.end(), [&](std::string_view source) {
    return enabled.find(source) != enabled.end();
  });
}

// Below this many items a pass runs on the calling thread alone.
constexpr std::size_t kParallelItems = 16384;

// Runs `work(begin, end)` over the items [0, count) in one slice per decoding thread.
template <class Work>
void in_chunks(std::size_t count, Work work) {
  const std::size_t threads = decoding_threads();
  if (count < kParallelItems || threads < 2) {
    work(std::size_t{0}, count);
    return;
  }
  WorkerPool pool(threads);
  std::vector<std::future<void>> slices;
  const std::size_t slice = (count + threads - 1) / threads;
  for (std::size_t begin = 0; begin < count; begin += slice) {
    const std::size_t end = std::min(count, begin + slice);
    slices.push_back(pool.submit([&work, begin, end] { work(begin, end); }));
  }
  for (std::future<void>& done : slices) done.get();
}

// The largest number of labels a mask holds.
constexpr std::size_t kMaskLabels = 64;

}  // namespace

// An event whose row or origins changed: its row before the change (none when it is new) and
// now.
struct Cache::ChangedEvent {
  const StoredEvent* before = nullptr;
  const StoredEvent* now = nullptr;
  bool row_changed = false;
};

// Where the rows of `all_rows` go when some leave and others come in: old positions dropped
// and the old positions before which each new row goes, both ascending.
struct Cache::Reordering {
  std::vector<std::size_t> removed_at;
  std::vector<std::size_t> insert_at;

  // The new position of a kept old position.
  std::size_t moved(std::size_t old_position) const {
    const auto removed = std::lower_bound(removed_at.begin(), removed_at.end(), old_position);
    const auto inserted = std::upper_bound(insert_at.begin(), insert_at.end(), old_position);
    return old_position - static_cast<std::size_t>(removed - removed_at.begin()) +
           static_cast<std::size_t>(inserted - insert_at.begin());
  }
  bool removed(std::size_t old_position) const {
    return std::binary_search(removed_at.begin(), removed_at.end(), old_position);
  }
};

namespace {

// The position of `row` in `rows`, ordered by `event_order`; none when it is not there.
std::optional<std::size_t> position_of(const std::vector<const StoredEvent*>& rows,
                                       const StoredEvent* row) {
  auto it = std::lower_bound(rows.begin(), rows.end(), row, event_order);
  while (it != rows.end() && *it != row && !event_order(row, *it)) ++it;
  if (it == rows.end() || *it != row) return std::nullopt;
  return static_cast<std::size_t>(it - rows.begin());
}

}  // namespace

const std::uint32_t* TextNumbers::slot_of(std::string_view text, std::size_t hash) const {
  return numbers_.find(hash, [&](std::uint32_t slot) { return texts_[slot - 1] == text; });
}

std::uint32_t TextNumbers::number(std::string_view text) {
  const std::size_t hash = analytics::TextHash()(text);
  if (const std::uint32_t* found = slot_of(text, hash)) return *found - 1;
  const auto next = static_cast<std::uint32_t>(texts_.size());
  texts_.emplace_back(text);
  numbers_.insert(next + 1, hash, TextHashAt{&texts_});
  return next;
}

std::optional<std::uint32_t> TextNumbers::find(std::string_view text) const {
  const std::uint32_t* found = slot_of(text, analytics::TextHash()(text));
  if (found == nullptr) return std::nullopt;
  return *found - 1;
}

namespace {

// The counters of `UsageCounts` kept in 32 bits, in the order of their declaration.
constexpr std::uint64_t UsageCounts::*kNarrowCounters[] = {
    &UsageCounts::input,      &UsageCounts::output,    &UsageCounts::cache_read,
    &UsageCounts::cache_write, &UsageCounts::reasoning, &UsageCounts::total,
};
constexpr std::size_t kNarrowTotal = 5;
static_assert(kNarrowCounters[kNarrowTotal] == &UsageCounts::total);

bool fits_narrow(const UsageCounts& counts) {
  const bool shaped = counts.events <= 1 &&
                      (counts.unpriced_tokens == 0 || counts.unpriced_tokens == counts.total) &&
                      (counts.inferred_price_tokens == 0 ||
                       counts.inferred_price_tokens == counts.total);
  return shaped &&
         std::all_of(std::begin(kNarrowCounters), std::end(kNarrowCounters), [&](auto counter) {
           return counts.*counter <= std::numeric_limits<std::uint32_t>::max();
         });
}

}  // namespace

EventUsage::EventUsage(Usage usage) : nano_(usage.nano) {
  const UsageCounts& counts = usage;
  if (fits_narrow(counts) && usage.unknown_fields.empty()) {
    for (std::size_t i = 0; i < narrow_.size(); ++i) {
      narrow_[i] = static_cast<std::uint32_t>(counts.*kNarrowCounters[i]);
    }
    // With a total of 0 the unpriced and inferred-price tokens are 0 whichever bit says so.
    if (counts.events == 1) shape_ |= kOneEvent;
    if (counts.unpriced_tokens != 0) shape_ |= kUnpriced;
    if (counts.inferred_price_tokens != 0) shape_ |= kInferredPrice;
    return;
  }
  wide_ = std::make_unique<Wide>(Wide{counts, std::move(usage.unknown_fields)});
}

EventUsage::EventUsage(const EventUsage& other)
    : nano_(other.nano_), narrow_(other.narrow_), shape_(other.shape_) {
  if (other.wide_) wide_ = std::make_unique<Wide>(*other.wide_);
}

EventUsage& EventUsage::operator=(const EventUsage& other) {
  if (this != &other) *this = EventUsage(other);
  return *this;
}

UsageCounts EventUsage::counts() const {
  if (wide_) return wide_->counts;
  const std::uint64_t total = narrow_[kNarrowTotal];
  return UsageCounts{narrow_[0],
                     narrow_[1],
                     narrow_[2],
                     narrow_[3],
                     narrow_[4],
                     total,
                     (shape_ & kUnpriced) != 0 ? total : 0,
                     (shape_ & kInferredPrice) != 0 ? total : 0,
                     (shape_ & kOneEvent) != 0 ? 1u : 0u,
                     nano_};
}

std::uint64_t EventUsage::total() const {
  return wide_ ? wide_->counts.total : narrow_[kNarrowTotal];
}

void EventUsage::add_to(Usage& sum) const {
  if (wide_) sum.add_unknown_fields(wide_->unknown_fields);
  sum.add_counts(counts());
}

Usage EventUsage::usage() const {
  Usage usage;
  static_cast<UsageCounts&>(usage) = counts();
  usage.cost = model::dollars(nano_);
  if (wide_) usage.unknown_fields = wide_->unknown_fields;
  return usage;
}

std::vector<std::string> FactTable::model_names(std::span<const std::uint32_t> numbers) const {
  std::vector<std::string> names;
  names.reserve(numbers.size());
  for (const std::uint32_t model : numbers) names.push_back(models.text(model));
  return analytics::sorted_unique(std::move(names));
}

namespace {

// The number in `numbers` of the store's number `stored` of `text`, numbering it there when new.
std::uint32_t renumbered(std::vector<std::uint32_t>& known, TextNumbers& numbers,
                         std::uint32_t stored, const std::string& text) {
  if (known.size() <= stored) known.resize(stored + 1, 0);
  if (known[stored] == 0) known[stored] = numbers.number(text) + 1;
  return known[stored] - 1;
}

}  // namespace

EventFacts Cache::facts_of(const StoredEvent& event, const EventUsage& usage) {
  const EventStore& store = tables_.events;
  FactTable& facts = *derived_.facts;
  EventFacts kept;
  kept.usage = usage;
  kept.session = renumbered(derived_.fact_sessions, facts.sessions, event.data.session,
                            store.sessions.text(event.data.session));
  kept.model = renumbered(derived_.fact_models, facts.models, event.data.model,
                          store.models.text(event.data.model));
  kept.own = event.data.own;
  kept.carry_in = event.data.carry_in;
  return kept;
}

namespace {

// The time of the event's decoded data, if it reads.
std::optional<calendar::Instant> instant_of(const StoredEvent& event) {
  CompactTime::Buffer buffer;
  return calendar::parse_time(event.data_time().view(buffer));
}

}  // namespace

namespace {

// Where the usage of each enabled event is kept: with its decoded row, or else in the fact table
// being replaced, at the position of the same stored event there.
class UsageFinder {
 public:
  UsageFinder(const EventSlab& slab, const Derived& replaced) : slab_(slab), replaced_(replaced) {}

  // Whether every row has its usage somewhere; looks in the replaced table only when needed.
  bool finds_all(std::span<const StoredEvent* const> rows) {
    if (finds_all_decoded(rows)) return true;
    replaced_at_.assign(slab_.position_limit(), 0);
    const std::vector<const StoredEvent*>& replaced_rows = replaced_.all_rows;
    for (std::size_t i = 0; i < replaced_rows.size(); ++i) {
      replaced_at_[slab_.position_of(replaced_rows[i])] = static_cast<FactPosition>(i + 1);
    }
    return std::all_of(rows.begin(), rows.end(),
                       [this](const StoredEvent* row) { return find(row) != nullptr; });
  }
  // The usage of `row`, if kept.
  const EventUsage* find(const StoredEvent* row) const {
    const EventSlab::Position position = slab_.position_of(row);
    if (const EventUsage* decoded = slab_.decoded_usage(position)) return decoded;
    if (position >= replaced_at_.size() || replaced_at_[position] == 0) return nullptr;
    return &replaced_.facts->rows[replaced_at_[position] - 1].usage;
  }

 private:
  bool finds_all_decoded(std::span<const StoredEvent* const> rows) const {
    return std::all_of(rows.begin(), rows.end(), [this](const StoredEvent* row) {
      return slab_.decoded_usage(row) != nullptr;
    });
  }

  const EventSlab& slab_;
  const Derived& replaced_;
  // By position in the slab: the position in the replaced table plus one, or 0.
  std::vector<FactPosition> replaced_at_;
};

}  // namespace

bool Cache::build_facts(std::span<const std::pair<std::uint32_t, std::uint32_t>> stored_numbers,
                        const Derived& replaced) {
  FactTable& facts = *derived_.facts;
  const std::vector<const StoredEvent*>& rows = derived_.all_rows;
  UsageFinder usage(tables_.events.rows.slab(), replaced);
  if (!usage.finds_all(rows)) return false;
  facts.rows.resize(rows.size());
  facts.instants.resize(rows.size());
  facts.rowids.resize(rows.size());
  // Numbered here, in order, so that the numbers are those of adding the rows one by one.
  const EventStore& store = tables_.events;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto [session, model] = stored_numbers[i];
    facts.rows[i].session = renumbered(derived_.fact_sessions, facts.sessions, session,
                                       store.sessions.text(session));
    facts.rows[i].model =
        renumbered(derived_.fact_models, facts.models, model, store.models.text(model));
  }
  in_chunks(rows.size(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const StoredEvent& event = *rows[i];
      EventFacts& kept = facts.rows[i];
      kept.usage = *usage.find(&event);
      kept.own = event.data.own;
      kept.carry_in = event.data.carry_in;
      facts.instants[i] = instant_of(event);
      facts.rowids[i] = event.rowid;
    }
  });
  return true;
}

bool Cache::rebuild_derived() {
  // The fact table being replaced may hold the only copy of an event's usage.
  const Derived replaced = std::exchange(derived_, Derived());
  if (!tables_.sources) {
    derived_.failure = tables_.sources.error();
    return true;
  }
  const std::vector<Json>& sources = *tables_.sources;
  derived_.enabled_sources = analytics::enabled_source_ids(sources);
  derived_.source_labels = analytics::source_labels(sources);

  const EventStore& store = tables_.events;
  for (const StoredEvent* row : store.ordered) {
    if (const Error* failure = row->failure()) {
      derived_.failure = *failure;
      return true;
    }
  }

  derive_sessions();
  if (derived_.failure) return true;
  if (!tables_.annotations) {
    derived_.failure = tables_.annotations.error();
    return true;
  }
  if (!tables_.projects) {
    derived_.failure = tables_.projects.error();
    return true;
  }

  // What the origins say of each stored event, found on several threads: whether one is of an
  // enabled source, and (with label masks) the labels of the labelled ones: by the id column of
  // its row for its session's labels, by its decoded id for the profiles that admit it.
  number_labels();
  number_source_facts();
  const std::vector<const StoredEvent*>& ordered = store.ordered;
  std::vector<char> enabled(ordered.size());
  std::vector<std::pair<std::uint32_t, std::uint32_t>> stored_numbers(ordered.size());
  std::vector<std::uint64_t> session_masks;
  std::vector<std::uint64_t> admit_masks;
  if (derived_.label_masks) {
    session_masks.resize(ordered.size());
    admit_masks.resize(ordered.size());
  }
  in_chunks(ordered.size(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const StoredEvent& row = *ordered[i];
      const OriginFacts origins = origin_facts(row.id());
      enabled[i] = origins.enabled;
      stored_numbers[i] = {row.data.session, row.data.model};
      if (!derived_.label_masks) continue;
      session_masks[i] = origins.labels;
      admit_masks[i] = row.data.id == row.id() ? origins.labels : label_mask(row.data.id);
    }
  });
  const std::size_t enabled_count =
      static_cast<std::size_t>(std::count(enabled.begin(), enabled.end(), char{1}));
  FactTable& facts = *derived_.facts;
  const std::size_t room = with_room(enabled_count);
  reserve_prefaulted(derived_.all_rows, enabled_count, room);
  reserve_prefaulted(facts.rows, enabled_count, room);
  reserve_prefaulted(facts.instants, enabled_count, room);
  reserve_prefaulted(facts.rowids, enabled_count, room);
  if (derived_.label_masks) reserve_prefaulted(derived_.admit_masks, enabled_count, room);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> enabled_numbers;
  enabled_numbers.reserve(enabled_count);
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    if (!enabled[i]) continue;
    derived_.all_rows.push_back(ordered[i]);
    enabled_numbers.push_back(stored_numbers[i]);
    if (derived_.label_masks) derived_.admit_masks.push_back(admit_masks[i]);
  }
  if (!build_facts(enabled_numbers, replaced)) return false;
  if (derived_.label_masks) label_sessions(session_masks);

  derive_files();
  return true;
}

// Sessions by record id, read in the order of their row ids.
void Cache::derive_sessions() {
  std::vector<const StoredSession*> sessions;
  for (const auto& [rowid, stored] : tables_.sessions) sessions.push_back(&stored);
  std::sort(sessions.begin(), sessions.end(),
            [](const StoredSession* a, const StoredSession* b) {
              return a->row_id() < b->row_id();
            });
  auto session_map = std::make_shared<analytics::SessionMap>();
  for (const StoredSession* stored : sessions) {
    if (stored->failure) {
      derived_.failure = *stored->failure;
      return;
    }
    if (stored->record->id != stored->row_id()) derived_.sessions_keyed = false;
    session_map->insert_or_assign(stored->record->id, stored->record);
  }
  std::vector<std::shared_ptr<const SessionMeta>>& ordered = derived_.ordered_sessions;
  ordered.reserve(session_map->size());
  for (const auto& [id, record] : *session_map) ordered.push_back(record);
  std::sort(ordered.begin(), ordered.end(), id_order);
  for (const std::shared_ptr<const SessionMeta>& record : ordered) {
    if (record->parent_id) derived_.children[*record->parent_id].push_back(record->id);
  }
  derived_.sessions = std::move(session_map);
}

const LabelSets::Labels* LabelSets::find(std::string_view session) const {
  const auto found = by_session_.find(session);
  return found == by_session_.end() ? nullptr : found->second;
}

void LabelSets::add(std::string_view session, const std::string& label) {
  const Labels* labels = find(session);
  if (labels != nullptr && labels->count(label) > 0) return;
  add(session, Labels{label});
}

void LabelSets::add(std::string_view session, const Labels& labels) {
  if (labels.empty()) return;
  const auto found = by_session_.find(session);
  Labels merged = labels;
  if (found != by_session_.end()) merged.insert(found->second->begin(), found->second->end());
  const Labels* kept = &*kept_.insert(std::move(merged)).first;
  if (found != by_session_.end()) {
    found->second = kept;
  } else {
    by_session_.emplace(std::string(session), kept);
  }
}

void LabelSets::clear() {
  by_session_.clear();
  kept_.clear();
}

void Cache::derive_files() {
  derived_.file_labels.clear();
  for (const auto& [rowid, file] : tables_.files) add_file_session(file);
}

void Cache::add_file_session(const StoredFile& file) {
  if (!file.session_id) return;
  const auto label = derived_.source_labels.find(std::string_view(file.source_id));
  if (label == derived_.source_labels.end()) return;
  derived_.file_labels.add(*file.session_id, label->second);
}

bool Cache::update_derived() {
  if (log_.all || log_.events.all || log_.origins.all || log_.sessions.all) return false;
  if (derived_.failure || !derived_.sessions) return false;
  // Source records rewritten (an indexing pass notes its progress there) change nothing here
  // while every source keeps its state and label; projects and annotations only when unreadable.
  if (log_.sources &&
      (!tables_.sources ||
       analytics::enabled_source_ids(*tables_.sources) != derived_.enabled_sources ||
       analytics::source_labels(*tables_.sources) != derived_.source_labels)) {
    return false;
  }
  if (log_.metadata && (!tables_.projects || !tables_.annotations)) return false;
  if (!update_sessions() || !update_events()) return false;
  if (log_.files.all) {
    derive_files();
  } else {
    update_files();
  }
  return true;
}

// New and changed session records; a deleted one, or a record not stored under its own id,
// needs the full rebuild.
bool Cache::update_sessions() {
  if (log_.sessions.changes.empty()) return true;
  if (!derived_.sessions_keyed) return false;
  std::vector<std::shared_ptr<const SessionMeta>> records;
  for (const auto& [rowid, before] : log_.sessions.changes) {
    const auto now = tables_.sessions.find(rowid);
    if (now == tables_.sessions.end()) return false;
    const StoredSession& stored = now->second;
    if (stored.failure || stored.record->id != stored.row_id()) return false;
    if (before && (before->failure || before->row_id() != stored.row_id())) return false;
    records.push_back(stored.record);
  }
  // A view still holds the map: change a copy of it.
  std::shared_ptr<analytics::SessionMap> sessions =
      derived_.sessions.use_count() == 1
          ? std::const_pointer_cast<analytics::SessionMap>(derived_.sessions)
          : std::make_shared<analytics::SessionMap>(*derived_.sessions);
  for (const std::shared_ptr<const SessionMeta>& record : records) {
    std::vector<std::shared_ptr<const SessionMeta>>& ordered = derived_.ordered_sessions;
    const auto place = std::lower_bound(ordered.begin(), ordered.end(), record, id_order);
    const auto known = sessions->find(record->id);
    if (known != sessions->end()) {
      if (known->second->parent_id)
        remove_child(derived_.children, *known->second->parent_id, record->id);
      known->second = record;
      *place = record;
    } else {
      ordered.insert(place, record);
      sessions->emplace(record->id, record);
    }
    if (record->parent_id) add_child(derived_.children, *record->parent_id, record->id);
  }
  derived_.sessions = std::move(sessions);
  return true;
}

// New files and files whose session and source stay are taken in as they are; any other change
// reads the files again.
void Cache::update_files() {
  for (const auto& [rowid, before] : log_.files.changes) {
    const auto now = tables_.files.find(rowid);
    const StoredFile* after = now == tables_.files.end() ? nullptr : &now->second;
    if (before && after && before->session_id == after->session_id &&
        before->source_id == after->source_id) {
      continue;
    }
    if (!before && after) {
      add_file_session(*after);
      continue;
    }
    derive_files();
    return;
  }
}

// The origin pairs the changed events add, and which enter or leave the enabled events.
struct Cache::EventMoves {
  std::vector<analytics::OriginRow> new_pairs;
  std::vector<const StoredEvent*> leaving;
  std::vector<const StoredEvent*> entering;
  std::vector<const StoredEvent*> staying;  // kept in place, read from new sources
};

namespace {

// Where each position of a column comes from after a change: a kept old position or an
// entering row.
struct Pick {
  bool entering = false;
  std::size_t index = 0;  // into the old column, or into the entering rows
};

// Rebuilds `column` from position `first` on, as `picks` say.
template <class T, class Make>
void apply_picks(std::vector<T>& column, std::size_t first, const std::vector<Pick>& picks,
                 Make make_entering) {
  std::vector<T> tail(std::make_move_iterator(column.begin() + static_cast<std::ptrdiff_t>(first)),
                      std::make_move_iterator(column.end()));
  column.resize(first);
  if (first + picks.size() > column.capacity()) column.reserve(with_room(first + picks.size()));
  for (const Pick& pick : picks) {
    if (pick.entering) {
      column.push_back(make_entering(pick.index));
    } else {
      column.push_back(std::move(tail[pick.index - first]));
    }
  }
}

}  // namespace

// New events, changed events that keep their id and session, and new origins. A deleted event
// or origin, or a changed origin, needs the full rebuild.
bool Cache::update_events() {
  if (log_.events.changes.empty() && log_.origins.changes.empty()) return true;
  std::unordered_set<std::int64_t> new_origins;
  ChangedEvents changed;
  if (!collect_changed_events(new_origins, changed)) return false;
  EventMoves moves = classify_changes(new_origins, changed);
  // An event read before that now enters the fact table has no usage kept.
  const EventSlab& slab = tables_.events.rows.slab();
  for (const StoredEvent* row : moves.entering) {
    if (slab.decoded_usage(row) == nullptr) return false;
  }
  add_origin_pairs(moves.new_pairs);
  return move_rows(moves.leaving, moves.entering, moves.staying);
}

// The events whose row or origins changed, with the rowids of the new origins; false when a
// change needs the full rebuild.
bool Cache::collect_changed_events(std::unordered_set<std::int64_t>& new_origins,
                                   ChangedEvents& changed) {
  const EventStore& store = tables_.events;
  for (const auto& [rowid, before] : log_.origins.changes) {
    if (before || tables_.origins.find(rowid) == nullptr) return false;
    new_origins.insert(rowid);
  }
  for (const auto& [rowid, before] : log_.events.changes) {
    const StoredEvent* row = store.rows.find(rowid);
    if (row == nullptr) return false;
    if (row->failure()) return false;
    const StoredEvent* old = before ? before->get() : nullptr;
    if (old && (old->id() != row->id() || store.session_of(*old) != store.session_of(*row) ||
                old->data.session != row->data.session)) {
      return false;
    }
    changed.emplace(row->id().text(), ChangedEvent{old, row, true});
  }
  for (std::int64_t rowid : new_origins) {
    const StoredEvent* event = store.find(tables_.origins.find(rowid)->event_id);
    if (event == nullptr) continue;
    changed.try_emplace(event->id().text(), ChangedEvent{event, event, false});
  }
  return true;
}

Cache::EventMoves Cache::classify_changes(
    const std::unordered_set<std::int64_t>& new_origins,
    const ChangedEvents& changed) {
  EventMoves moves;
  const analytics::IdSet& enabled = derived_.enabled_sources;
  for (const auto& [id, event] : changed) {
    std::vector<std::string_view> sources_before;
    std::vector<std::string_view> sources_now;
    tables_.origins.for_each_candidate(id_hash(id), [&](const OriginRow& row) {
      const StoredOrigin& origin = row.origin;
      if (origin.event_id != id) return;
      add_distinct(sources_now, tables_.source_of(origin));
      if (event.before && !new_origins.count(row.rowid))
        add_distinct(sources_before, tables_.source_of(origin));
    });
    for (std::string_view source : sources_now) {
      if (std::find(sources_before.begin(), sources_before.end(), source) != sources_before.end())
        continue;
      moves.new_pairs.push_back(
          {tables_.events.session_of(*event.now), std::string(source), std::string(id)});
    }
    const bool was = any_enabled(sources_before, enabled);
    const bool is = any_enabled(sources_now, enabled);
    if (was && (!is || event.row_changed)) moves.leaving.push_back(event.before);
    if (is && (!was || event.row_changed)) moves.entering.push_back(event.now);
    if (was && is && !event.row_changed && sources_now.size() > sources_before.size())
      moves.staying.push_back(event.now);
  }
  return moves;
}

// The origin labels only grow with new origin pairs.
void Cache::add_origin_pairs(const std::vector<analytics::OriginRow>& new_pairs) {
  if (!derived_.origin_labels) return;
  for (const analytics::OriginRow& pair : new_pairs) {
    const auto label = derived_.source_labels.find(std::string_view(pair.source_id));
    if (label != derived_.source_labels.end()) {
      derived_.origin_labels->add(pair.session_id, label->second);
    }
  }
}

// The events of enabled sources: drops the leaving rows, merges the entering ones in and moves
// the admitted positions; false when a leaving row is not where it should be.
bool Cache::move_rows(const std::vector<const StoredEvent*>& leaving,
                      std::vector<const StoredEvent*> entering,
                      const std::vector<const StoredEvent*>& staying) {
  const std::vector<const StoredEvent*>& rows = derived_.all_rows;
  Reordering reordering;
  for (const StoredEvent* row : leaving) {
    const std::optional<std::size_t> at = position_of(rows, row);
    if (!at) return false;
    reordering.removed_at.push_back(*at);
  }
  std::sort(reordering.removed_at.begin(), reordering.removed_at.end());
  std::sort(entering.begin(), entering.end(), event_order);
  for (const StoredEvent* row : entering) {
    reordering.insert_at.push_back(static_cast<std::size_t>(
        std::lower_bound(rows.begin(), rows.end(), row, event_order) - rows.begin()));
  }

  // The rows before the first change keep their places; the rest is built again.
  std::size_t first = rows.size();
  if (!reordering.removed_at.empty()) first = std::min(first, reordering.removed_at.front());
  if (!reordering.insert_at.empty()) first = std::min(first, reordering.insert_at.front());
  std::vector<Pick> picks;
  std::vector<std::size_t> entered_at;
  std::size_t from = first;
  const auto keep_until = [&](std::size_t to) {
    for (; from < to; ++from) picks.push_back({false, from});
  };
  std::size_t removed = 0;
  std::size_t inserted = 0;
  while (removed < reordering.removed_at.size() || inserted < entering.size()) {
    if (inserted < entering.size() &&
        (removed == reordering.removed_at.size() ||
         reordering.insert_at[inserted] <= reordering.removed_at[removed])) {
      keep_until(reordering.insert_at[inserted]);
      entered_at.push_back(first + picks.size());
      picks.push_back({true, inserted++});
    } else {
      keep_until(reordering.removed_at[removed++]);
      ++from;
    }
  }
  keep_until(rows.size());

  if (derived_.facts.use_count() > 1) derived_.facts = std::make_shared<FactTable>(*derived_.facts);
  FactTable& facts = *derived_.facts;
  apply_picks(derived_.all_rows, first, picks, [&](std::size_t i) { return entering[i]; });
  apply_picks(facts.instants, first, picks,
              [&](std::size_t i) { return instant_of(*entering[i]); });
  const EventSlab& slab = tables_.events.rows.slab();
  apply_picks(facts.rows, first, picks, [&](std::size_t i) {
    return facts_of(*entering[i], *slab.decoded_usage(entering[i]));
  });
  apply_picks(facts.rowids, first, picks, [&](std::size_t i) { return entering[i]->rowid; });
  if (derived_.label_masks) {
    apply_picks(derived_.admit_masks, first, picks,
                [&](std::size_t i) { return label_mask(entering[i]->data.id); });
  }

  std::vector<std::size_t> recheck = std::move(entered_at);
  for (const StoredEvent* row : staying) {
    const std::optional<std::size_t> at = position_of(derived_.all_rows, row);
    if (!at) continue;
    recheck.push_back(*at);
    if (derived_.label_masks) derived_.admit_masks[*at] = label_mask(row->data.id);
  }
  move_admitted(reordering, first, recheck);
  return true;
}

// The admitted positions of each profile: moved, without the leaving rows, with the rows in
// `recheck` (entering, or read from new sources) that the profile now admits.
void Cache::move_admitted(const Reordering& reordering, std::size_t first,
                          const std::vector<std::size_t>& recheck) {
  for (auto& [profile, positions] : derived_.admitted) {
    const auto kept =
        std::lower_bound(positions.begin(), positions.end(), first) - positions.begin();
    std::vector<FactPosition> moved;
    for (auto it = positions.begin() + kept; it != positions.end(); ++it) {
      if (reordering.removed(*it)) continue;
      moved.push_back(static_cast<FactPosition>(reordering.moved(*it)));
    }
    positions.resize(static_cast<std::size_t>(kept));
    positions.insert(positions.end(), moved.begin(), moved.end());
    bool before_first = false;
    for (const std::size_t position : recheck) {
      if (!derived_.facts->instants[position]) continue;
      if (!admits_at(position, profile)) continue;
      positions.push_back(static_cast<FactPosition>(position));
      before_first = before_first || position < first;
    }
    const auto unsorted = before_first ? positions.begin() : positions.begin() + kept;
    std::sort(unsorted, positions.end());
    positions.erase(std::unique(unsorted, positions.end()), positions.end());
  }
}

const LabelSets& Cache::origin_labels() {
  if (!derived_.origin_labels) {
    LabelSets labels;
    const EventStore& store = tables_.events;
    for (const OriginRow& row : tables_.origins.rows()) {
      const StoredOrigin& origin = row.origin;
      const auto label = derived_.source_labels.find(tables_.source_of(origin));
      if (label == derived_.source_labels.end()) continue;
      const StoredEvent* event = store.find(origin.event_id);
      if (event == nullptr) continue;
      labels.add(store.session_of(*event), label->second);
    }
    derived_.origin_labels = std::move(labels);
  }
  return *derived_.origin_labels;
}

template <class Visit>
void Cache::for_each_origin(const CompactId& id, Visit visit) const {
  tables_.origins.for_each_candidate(id.hash(), [&](const OriginRow& row) {
    if (row.origin.event_id == id) visit(row.origin);
  });
}

bool Cache::admits(const CompactId& id, std::string_view profile) const {
  bool admitted = false;
  for_each_origin(id, [&](const StoredOrigin& origin) {
    const auto label = derived_.source_labels.find(tables_.source_of(origin));
    if (label == derived_.source_labels.end()) return;
    if (profile.empty() || label->second == profile) admitted = true;
  });
  return admitted;
}

bool Cache::admits_at(std::size_t position, std::string_view profile) const {
  if (!derived_.label_masks) return admits(derived_.all_rows[position]->data.id, profile);
  const std::uint64_t mask = derived_.admit_masks[position];
  if (profile.empty()) return mask != 0;
  const auto bit = derived_.label_bits.find(profile);
  return bit != derived_.label_bits.end() && (mask & bit->second) != 0;
}

void Cache::number_labels() {
  std::set<std::string_view> labels;
  for (const auto& [source, label] : derived_.source_labels) labels.insert(label);
  derived_.label_masks = labels.size() <= kMaskLabels;
  if (!derived_.label_masks) return;
  std::uint64_t bit = 1;
  for (std::string_view label : labels) {
    derived_.label_bits.emplace(std::string(label), bit);
    bit <<= 1;
  }
  for (const auto& [source, label] : derived_.source_labels) {
    derived_.source_bits.emplace(source, derived_.label_bits.find(label)->second);
  }
}

OriginFacts Cache::source_facts(std::uint32_t source) const {
  if (source < derived_.source_facts.size()) return derived_.source_facts[source];
  OriginFacts facts;
  const std::string& id = tables_.origin_sources.text(source);
  facts.enabled = derived_.enabled_sources.find(id) != derived_.enabled_sources.end();
  const auto bit = derived_.source_bits.find(id);
  if (bit != derived_.source_bits.end()) facts.labels = bit->second;
  return facts;
}

void Cache::number_source_facts() {
  derived_.source_facts.clear();
  const std::size_t count = tables_.origin_sources.size();
  std::vector<OriginFacts> numbered;
  numbered.reserve(count);
  for (std::uint32_t source = 0; source < count; ++source) numbered.push_back(source_facts(source));
  derived_.source_facts = std::move(numbered);
}

OriginFacts Cache::origin_facts(const CompactId& id) const {
  OriginFacts facts;
  for_each_origin(id, [&](const StoredOrigin& origin) {
    const OriginFacts source = source_facts(origin.source);
    facts.enabled = facts.enabled || source.enabled;
    facts.labels |= source.labels;
  });
  return facts;
}

void Cache::label_sessions(const std::vector<std::uint64_t>& session_masks) {
  const EventStore& store = tables_.events;
  // By the store's session number, and by text for rows whose session column is not their
  // data's.
  std::vector<std::uint64_t> by_number(store.sessions.size());
  std::unordered_map<std::string_view, std::uint64_t> by_text;
  for (std::size_t i = 0; i < store.ordered.size(); ++i) {
    if (session_masks[i] == 0) continue;
    const StoredEvent& row = *store.ordered[i];
    if (const StoredEvent::Columns* columns = row.columns()) {
      by_text[columns->session_id] |= session_masks[i];
    } else {
      by_number[row.data.session] |= session_masks[i];
    }
  }
  LabelSets labels;
  const auto add = [&](std::string_view session, std::uint64_t mask) {
    LabelSets::Labels named;
    for (const auto& [label, bit] : derived_.label_bits) {
      if ((mask & bit) != 0) named.insert(label);
    }
    labels.add(session, named);
  };
  for (std::uint32_t number = 0; number < by_number.size(); ++number) {
    if (by_number[number] != 0) add(store.sessions.text(number), by_number[number]);
  }
  for (const auto& [session, mask] : by_text) add(session, mask);
  derived_.origin_labels = std::move(labels);
}

std::shared_ptr<const ActivityIndex> Cache::activity() {
  if (!activity_ || activity_generation_ != generation_) {
    activity_ = std::make_shared<const ActivityIndex>(*derived_.facts, derived_.ordered_sessions);
    activity_generation_ = generation_;
  }
  return activity_;
}

const std::vector<FactPosition>& Cache::admitted(const std::optional<std::string>& profile) {
  const std::string key = profile.value_or("");
  auto it = derived_.admitted.find(key);
  if (it != derived_.admitted.end()) return it->second;
  std::vector<FactPosition> positions;
  for (std::size_t i = 0; i < derived_.all_rows.size(); ++i) {
    if (!derived_.facts->instants[i]) continue;
    if (!admits_at(i, key)) continue;
    positions.push_back(static_cast<FactPosition>(i));
  }
  return derived_.admitted.emplace(key, std::move(positions)).first->second;
}

}  // namespace vantle::views
