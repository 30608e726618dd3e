/*
 * Keeps events in fixed-size blocks and names each one by a position counted from 1, so that 0 can
 * stand for none. Adding fills a released place first and appends otherwise; releasing empties the
 * place and queues it for reuse. Decoded usage lies beside the blocks, in runs for places filled
 * in sequence and in a map for the rest. The lookups by rowid and by id hold positions only and
 * read the events through the slab for hashes, so an entry has to leave its table while its event
 * is still in place.
 */
#include "core/views/view_cache.hpp"

#include "core/base/prefault.hpp"

#include <algorithm>
#include <functional>

namespace vantle::views {

EventSlab::Position EventSlab::add(StoredEvent event, EventUsage usage) {
  ++size_;
  Position position = 0;
  if (!free_.empty()) {
    position = free_.back();
    free_.pop_back();
    // Position kBlockEvents + 1 is place kBlockEvents, which is block 1, offset 0.
    const std::size_t place = position - 1;
    blocks_[place / kBlockEvents][place % kBlockEvents] = std::move(event);
  } else {
    if (blocks_.empty() || blocks_.back().size() == kBlockEvents) {
      // The full capacity is reserved before the start is noted, so filling the block does not
      // move its events or change its address.
      blocks_.emplace_back().reserve(kBlockEvents);
      note_block_start(blocks_.size() - 1);
    }
    blocks_.back().push_back(std::move(event));
    position = static_cast<Position>((blocks_.size() - 1) * kBlockEvents + blocks_.back().size());
  }
  const std::size_t place = position - 1;
  if (usage_runs_.empty() && place == 0) usage_runs_.emplace_back();
  // A run grows only at its end. Usage for a reused place, or one past a gap, goes to the map.
  if (!usage_runs_.empty() &&
      usage_runs_.back().first + usage_runs_.back().usage.size() == place) {
    usage_runs_.back().usage.push_back(std::move(usage));
  } else {
    other_usage_.insert_or_assign(position, std::move(usage));
  }
  return position;
}

void EventSlab::release(Position position) {
  const std::size_t place = position - 1;
  blocks_[place / kBlockEvents][place % kBlockEvents] = StoredEvent();
  other_usage_.erase(position);
  free_.push_back(position);
  --size_;
}

const EventUsage* EventSlab::decoded_usage(Position position) const {
  // The map is asked first: a run may still hold the usage of the event that had this place
  // before, since `release` leaves the runs alone.
  if (!other_usage_.empty()) {
    const auto found = other_usage_.find(position);
    if (found != other_usage_.end()) return &found->second;
  }
  const std::size_t place = position - 1;
  for (const UsageRun& run : usage_runs_) {
    if (place >= run.first && place - run.first < run.usage.size()) {
      return &run.usage[place - run.first];
    }
  }
  return nullptr;
}

void EventSlab::forget_decoded_usage() {
  usage_runs_ = {};
  other_usage_ = {};
}

void EventSlab::reserve_usage(std::size_t events) {
  if (!blocks_.empty() || !usage_runs_.empty()) return;
  reserve_prefaulted(usage_runs_.emplace_back().usage, events);
}

EventSlab::Position EventSlab::position_of(const StoredEvent* event) const {
  // Finds the first block that starts after the event; the one before it holds it. The event must
  // lie in this slab. `std::less` orders pointers into separate blocks, which plain `<` does not
  // promise.
  auto after = std::upper_bound(
      block_starts_.begin(), block_starts_.end(), event,
      [](const StoredEvent* address, const auto& start) {
        return std::less<const StoredEvent*>()(address, start.first);
      });
  const auto& [start, block] = *std::prev(after);
  return static_cast<Position>(block * kBlockEvents + static_cast<std::size_t>(event - start) + 1);
}

EventSlab::Position EventSlab::adopt(EventSlab&& other) {
  // The rest of this slab's last block stays unused, so that the other's places keep their
  // offsets within their blocks.
  const auto offset = static_cast<Position>(blocks_.size() * kBlockEvents);
  for (std::vector<StoredEvent>& block : other.blocks_) {
    blocks_.push_back(std::move(block));
    note_block_start(blocks_.size() - 1);
  }
  // With two blocks here, the other's position 1 becomes 2 * kBlockEvents + 1.
  for (const Position position : other.free_) free_.push_back(position + offset);
  for (UsageRun& run : other.usage_runs_) {
    usage_runs_.push_back(UsageRun{run.first + offset, std::move(run.usage)});
  }
  for (auto& [position, usage] : other.other_usage_) {
    other_usage_.insert_or_assign(position + offset, std::move(usage));
  }
  size_ += other.size_;
  other = EventSlab();
  return offset;
}

void EventSlab::note_block_start(std::size_t block) {
  const std::pair<const StoredEvent*, std::size_t> start(blocks_[block].data(), block);
  block_starts_.insert(
      std::upper_bound(block_starts_.begin(), block_starts_.end(), start,
                       [](const auto& a, const auto& b) {
                         return std::less<const StoredEvent*>()(a.first, b.first);
                       }),
      start);
}

EventRows::Row& EventRows::Row::operator=(Row&& other) noexcept {
  if (this != &other) {
    reset();
    slab_ = std::move(other.slab_);
    position_ = std::exchange(other.position_, 0);
  }
  return *this;
}

void EventRows::Row::reset() {
  // The slab is let go only after the release that needs it.
  if (position_ != 0) slab_->release(std::exchange(position_, 0));
  slab_.reset();
}

const StoredEvent* EventRows::find(std::int64_t rowid) const {
  const Position* found = slots_.find(rowid_hash(rowid), has_rowid(rowid));
  return found ? &slab_->at(*found) : nullptr;
}

EventRows::Row EventRows::take(std::int64_t rowid) {
  Position* found = slots_.find(rowid_hash(rowid), has_rowid(rowid));
  if (found == nullptr) return Row();
  // The removal may hash neighbouring rows; this event stays in the slab until the returned row
  // releases it.
  return Row(slab_, slots_.remove(found, rowid_at()));
}

const StoredEvent* EventIdIndex::find(const CompactId& id) const {
  const Position* found = slots_.find(
      id.hash(), [&](Position position) { return events_->at(position).id() == id; });
  return found ? &events_->at(*found) : nullptr;
}

void EventIdIndex::erase(const StoredEvent* row) {
  const Position position = events_->position_of(row);
  // Matched by position, so another event with an equal id keeps its entry.
  Position* found =
      slots_.find(row->id().hash(), [position](Position other) { return other == position; });
  if (found) slots_.remove(found, id_hash_at());
}

}  // namespace vantle::views
