#pragma once
// A map from a borrowed (text, text) key to a value that never moves, for the views' per-session
// aggregates. A view builds one entry per session of the store, tens of thousands per call: a node
// map allocated each entry on its own, spread them over the heap and freed them one by one, so
// building, walking and freeing it missed the caches at every step. Here the entries live in
// blocks in the order they were added, and an open-addressing table of their hashes finds them.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <deque>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

#include "collector/insights/input.hpp"

namespace vigil {

// The keys' texts must outlive the map. Entries are never removed; their addresses stay put for
// the map's life. Iteration is in the order the entries were added.
template <class T>
class StableRefMap {
 public:
  using value_type = std::pair<const TextPairRef, T>;
  using iterator = typename std::deque<value_type>::iterator;
  using const_iterator = typename std::deque<value_type>::const_iterator;

  // Room for `entries` without the table growing.
  void reserve(std::size_t entries) {
    if (2 * entries > slots_.size()) rehash(std::bit_ceil(2 * entries));
  }

  // The key's entry, added with a value-initialised T when it is new; true when it was added.
  std::pair<iterator, bool> try_emplace(TextPairRef key) {
    if (2 * (entries_.size() + 1) > slots_.size()) {
      rehash(std::bit_ceil(std::max<std::size_t>(16, 4 * entries_.size())));
    }
    const std::uint64_t hash = TextPairHash{}(key);
    const std::size_t at = place_of(key, hash);
    if (slots_[at].entry != kEmpty) return {entries_.begin() + slots_[at].entry, false};
    if (entries_.size() >= kEmpty) throw std::length_error("StableRefMap: too many entries");
    slots_[at] = Slot{hash, static_cast<std::uint32_t>(entries_.size())};
    entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(key), std::forward_as_tuple());
    return {std::prev(entries_.end()), true};
  }

  iterator find(TextPairRef key) {
    if (slots_.empty()) return entries_.end();
    const Slot& slot = slots_[place_of(key, TextPairHash{}(key))];
    return slot.entry == kEmpty ? entries_.end() : entries_.begin() + slot.entry;
  }
  const_iterator find(TextPairRef key) const { return const_cast<StableRefMap&>(*this).find(key); }

  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  std::size_t size() const { return entries_.size(); }

 private:
  static constexpr std::uint32_t kEmpty = UINT32_MAX;
  struct Slot {
    std::uint64_t hash = 0;
    std::uint32_t entry = kEmpty;
  };

  // The key's slot, or the free slot where it would go. The table is never more than half full.
  std::size_t place_of(TextPairRef key, std::uint64_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = hash & mask;
    while (slots_[at].entry != kEmpty) {
      if (slots_[at].hash == hash && TextPairEq{}(entries_[slots_[at].entry].first, key)) return at;
      at = (at + 1) & mask;
    }
    return at;
  }

  void rehash(std::size_t size) {
    std::vector<Slot> slots(size);
    const std::size_t mask = size - 1;
    for (const Slot& s : slots_) {
      if (s.entry == kEmpty) continue;
      std::size_t at = s.hash & mask;
      while (slots[at].entry != kEmpty) at = (at + 1) & mask;
      slots[at] = s;
    }
    slots_ = std::move(slots);
  }

  std::deque<value_type> entries_;
  std::vector<Slot> slots_;
};

}  // namespace vigil
