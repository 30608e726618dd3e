// Hash tables of small values (positions) with open addressing: a power of two slots,
// at most half of them used, each value looked for from the slot of its hash on, one slot after
// the other. They keep no hashes; the rows the values stand for give them.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace vantle::views {

// The table itself. `Slot{}` marks a free slot. Where the table needs the hash of a value it
// keeps (when it grows, and when a removal moves values back), the caller gives it as
// `hash_of(value)`.
template <class Slot>
class OpenSlots {
 public:
  std::size_t size() const { return size_; }
  void clear() {
    slots_.clear();
    size_ = 0;
  }
  // Makes room for `count` values in all.
  template <class HashOf>
  void reserve(std::size_t count, HashOf hash_of) {
    std::size_t wanted = 16;
    while (wanted < 2 * count) wanted *= 2;
    if (wanted > slots_.size()) rehash(wanted, hash_of);
  }
  // The first value from the slot of `hash` on to which `match` says yes.
  template <class Match>
  Slot* find(std::size_t hash, Match match) {
    if (slots_.empty()) return nullptr;
    for (std::size_t slot = slot_of(hash); used(slots_[slot]); slot = next(slot)) {
      if (match(slots_[slot])) return &slots_[slot];
    }
    return nullptr;
  }
  template <class Match>
  const Slot* find(std::size_t hash, Match match) const {
    return const_cast<OpenSlots*>(this)->find(hash, match);
  }
  // Calls `visit(value)` for each value from the slot of `hash` on up to the next free slot:
  // every value with that hash, and maybe others.
  template <class Visit>
  void for_each_candidate(std::size_t hash, Visit visit) const {
    if (slots_.empty()) return;
    for (std::size_t slot = slot_of(hash); used(slots_[slot]); slot = next(slot)) {
      visit(slots_[slot]);
    }
  }
  // Adds `value`, whose hash is `hash`.
  template <class HashOf>
  void insert(Slot value, std::size_t hash, HashOf hash_of) {
    reserve(size_ + 1, hash_of);
    place(std::move(value), hash);
    ++size_;
  }
  // Takes out the value `found` (from `find`), moving back each one after it that would no
  // longer be found past the free slot it leaves.
  template <class HashOf>
  Slot remove(Slot* found, HashOf hash_of) {
    Slot taken = std::move(*found);
    std::size_t hole = static_cast<std::size_t>(found - slots_.data());
    for (std::size_t slot = next(hole); used(slots_[slot]); slot = next(slot)) {
      const std::size_t home = slot_of(hash_of(slots_[slot]));
      const bool stays = hole < slot ? hole < home && home <= slot : hole < home || home <= slot;
      if (stays) continue;
      slots_[hole] = std::move(slots_[slot]);
      hole = slot;
    }
    slots_[hole] = Slot{};
    --size_;
    return taken;
  }

 private:
  static bool used(const Slot& value) { return value != Slot{}; }
  std::size_t slot_of(std::size_t hash) const { return hash & (slots_.size() - 1); }
  std::size_t next(std::size_t slot) const { return (slot + 1) & (slots_.size() - 1); }
  void place(Slot value, std::size_t hash) {
    std::size_t slot = slot_of(hash);
    while (used(slots_[slot])) slot = next(slot);
    slots_[slot] = std::move(value);
  }
  template <class HashOf>
  void rehash(std::size_t slot_count, HashOf hash_of) {
    std::vector<Slot> old = std::move(slots_);
    slots_.clear();
    slots_.resize(slot_count);
    for (Slot& value : old) {
      if (!used(value)) continue;
      const std::size_t hash = hash_of(value);
      place(std::move(value), hash);
    }
  }

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

}  // namespace vantle::views
