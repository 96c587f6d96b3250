#pragma once
// A hash map whose values never move, for the views' per-session tables. A view reads or builds one
// entry per session of the store, tens of thousands per call: a node map allocated each entry on
// its own, spread them over the heap and freed them one by one, so building, walking and freeing
// it missed the caches at every step. Here the entries live in blocks in the order they were
// added, and an open-addressing table of their hashes finds them.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <deque>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

namespace vigil {

// `Hash` and `Eq` are transparent: an entry is found by any key they take (a borrowed key for an
// owned one). Entries are never removed; their addresses stay put for the map's life, also when
// the map is moved. Iteration is in the order the entries were added.
template <class Key, class T, class Hash, class Eq>
class StableMap {
 public:
  using value_type = std::pair<const Key, T>;
  using iterator = typename std::deque<value_type>::iterator;
  using const_iterator = typename std::deque<value_type>::const_iterator;

  // Room for `entries` without the table growing.
  void reserve(std::size_t entries) {
    if (2 * entries > slots_.size()) rehash(std::bit_ceil(2 * entries));
  }

  // The key's entry, added with `T` built from `args` when it is new; true when it was added.
  template <class K, class... Args>
  std::pair<iterator, bool> try_emplace(K&& key, Args&&... args) {
    if (2 * (entries_.size() + 1) > slots_.size()) {
      rehash(std::bit_ceil(std::max<std::size_t>(16, 4 * entries_.size())));
    }
    const std::uint64_t hash = Hash{}(key);
    const std::size_t at = place_of(key, hash);
    if (slots_[at].entry != kEmpty) return {entries_.begin() + slots_[at].entry, false};
    if (entries_.size() >= kEmpty) throw std::length_error("StableMap: too many entries");
    slots_[at] = Slot{hash, static_cast<std::uint32_t>(entries_.size())};
    entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(std::forward<K>(key)),
                          std::forward_as_tuple(std::forward<Args>(args)...));
    return {std::prev(entries_.end()), true};
  }

  // As `try_emplace`, the value replaced when the key is there already.
  template <class K, class V>
  std::pair<iterator, bool> insert_or_assign(K&& key, V&& value) {
    auto [it, added] = try_emplace(std::forward<K>(key), std::forward<V>(value));
    if (!added) it->second = std::forward<V>(value);
    return {it, added};
  }

  template <class K>
  iterator find(const K& key) {
    if (slots_.empty()) return entries_.end();
    const Slot& slot = slots_[place_of(key, Hash{}(key))];
    return slot.entry == kEmpty ? entries_.end() : entries_.begin() + slot.entry;
  }
  template <class K>
  const_iterator find(const K& key) const {
    return const_cast<StableMap&>(*this).find(key);
  }
  template <class K>
  const T& at(const K& key) const {
    const auto it = find(key);
    if (it == end()) throw std::out_of_range("StableMap: no such key");
    return it->second;
  }

  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

 private:
  static constexpr std::uint32_t kEmpty = UINT32_MAX;
  struct Slot {
    std::uint64_t hash = 0;
    std::uint32_t entry = kEmpty;
  };

  // The key's slot, or the free slot where it would go. The table is never more than half full.
  template <class K>
  std::size_t place_of(const K& key, std::uint64_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = hash & mask;
    while (slots_[at].entry != kEmpty) {
      if (slots_[at].hash == hash && Eq{}(entries_[slots_[at].entry].first, key)) return at;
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
