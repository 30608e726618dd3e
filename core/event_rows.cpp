/*
 * Stores events in fixed-size blocks and finds them again through hash indexes that hold positions
 * instead of pointers. Positions count from 1, which leaves 0 to mean an empty row handle. A block
 * reserves its full size at once, so event addresses stay valid as the slab grows, and a sorted
 * list of block addresses turns an address back into a position.
 */
#include "core/view_cache.hpp"

#include <algorithm>
#include <functional>

namespace vantle::views {

EventSlab::Position EventSlab::add(StoredEvent event) {
  ++size_;
  // Freed places are reused, last freed first, before a block grows.
  if (!free_.empty()) {
    const Position position = free_.back();
    free_.pop_back();
    const std::size_t place = position - 1;
    blocks_[place / kBlockEvents][place % kBlockEvents] = std::move(event);
    return position;
  }
  if (blocks_.empty() || blocks_.back().size() == kBlockEvents) {
    blocks_.emplace_back().reserve(kBlockEvents);
    note_block_start(blocks_.size() - 1);
  }
  blocks_.back().push_back(std::move(event));
  // With two blocks and three events in the last, the new event's position is kBlockEvents + 3.
  return static_cast<Position>((blocks_.size() - 1) * kBlockEvents + blocks_.back().size());
}

void EventSlab::release(Position position) {
  const std::size_t place = position - 1;
  blocks_[place / kBlockEvents][place % kBlockEvents] = StoredEvent();
  free_.push_back(position);
  --size_;
}

// `event` must lie in this slab. The search finds the first block that starts after it, so the one
// before holds it; std::less gives pointers from different blocks a defined order.
EventSlab::Position EventSlab::position_of(const StoredEvent* event) const {
  auto after = std::upper_bound(
      block_starts_.begin(), block_starts_.end(), event,
      [](const StoredEvent* address, const auto& start) {
        return std::less<const StoredEvent*>()(address, start.first);
      });
  const auto& [start, block] = *std::prev(after);
  return static_cast<Position>(block * kBlockEvents + static_cast<std::size_t>(event - start) + 1);
}

// Positions taken from `other` must be raised by the returned offset: with two blocks here, its
// position 1 becomes 2 * kBlockEvents + 1. Moving a block keeps its buffer, so event addresses
// survive.
EventSlab::Position EventSlab::adopt(EventSlab&& other) {
  // The rest of this slab's last block stays unused, so that the other's places keep their
  // offsets within their blocks.
  const auto offset = static_cast<Position>(blocks_.size() * kBlockEvents);
  for (std::vector<StoredEvent>& block : other.blocks_) {
    blocks_.push_back(std::move(block));
    note_block_start(blocks_.size() - 1);
  }
  for (const Position position : other.free_) free_.push_back(position + offset);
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
  // The place is given back before the slab handle is dropped, and the zeroed position makes a
  // second call do nothing.
  if (position_ != 0) slab_->release(std::exchange(position_, 0));
  slab_.reset();
}

const StoredEvent* EventRows::find(std::int64_t rowid) const {
  const Position* found = slots_.find(rowid_hash(rowid), [&](Position position) {
    return slab_->at(position).rowid == rowid;
  });
  return found ? &slab_->at(*found) : nullptr;
}

// The event leaves the index but keeps its place in the slab, which the returned row now owns.
EventRows::Row EventRows::take(std::int64_t rowid) {
  Position* found = slots_.find(rowid_hash(rowid), [&](Position position) {
    return slab_->at(position).rowid == rowid;
  });
  if (found == nullptr) return Row();
  return Row(slab_, slots_.remove(found, rowid_at()));
}

const StoredEvent* EventIdIndex::find(const CompactId& id) const {
  const Position* found = slots_.find(
      id.hash(), [&](Position position) { return events_->at(position).id() == id; });
  return found ? &events_->at(*found) : nullptr;
}

void EventIdIndex::erase(const StoredEvent* row) {
  // `row` must still hold its event, since its id supplies the hash; matching by position then
  // picks this very row.
  const Position position = events_->position_of(row);
  Position* found =
      slots_.find(row->id().hash(), [position](Position other) { return other == position; });
  if (found) slots_.remove(found, id_hash_at());
}

}  // namespace vantle::views
