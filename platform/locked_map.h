#pragma once

#include <cstdint>
#include <iterator>
#include <map>

#include "platform/critical_section.h"

// An ordered map from a u32 key to a value, guarded by its own lock, with one
// read cursor. Values are copied in and out; no reference leaves the map.
// Both the state map of a search (keyed by address) and the update engine's
// device lists (keyed by table row) are this map.
template <typename Value>
class CLockedMap {
 public:
  CLockedMap() : cursor_(entries_.end()) {}
  CLockedMap(const CLockedMap&) = delete;
  CLockedMap& operator=(const CLockedMap&) = delete;

  // Adds the value when the key is absent; a present key keeps its value.
  bool Insert(uint32_t key, const Value& value) {
    ScopedLock guard(lock_);
    return entries_.emplace(key, value).second;
  }

  uint32_t Count() {
    ScopedLock guard(lock_);
    return static_cast<uint32_t>(entries_.size());
  }

  bool Find(uint32_t key, Value& out) {
    ScopedLock guard(lock_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return false;
    out = it->second;
    return true;
  }

  // Position in ascending key order; linear, as a std::map offers no better.
  bool At(uint32_t position, uint32_t& key, Value& out) {
    ScopedLock guard(lock_);
    if (position >= entries_.size()) return false;
    auto it = std::next(entries_.begin(), position);
    key = it->first;
    out = it->second;
    return true;
  }

  // first: the smallest key; otherwise the entry that follows `key`.
  bool FindNext(bool first, uint32_t key, uint32_t& nextKey, Value& out) {
    ScopedLock guard(lock_);
    auto it = entries_.begin();
    if (!first) {
      it = entries_.find(key);
      if (it == entries_.end()) return false;
      ++it;
    }
    if (it == entries_.end()) return false;
    nextKey = it->first;
    out = it->second;
    return true;
  }

  bool Update(uint32_t key, const Value& value) {
    ScopedLock guard(lock_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return false;
    it->second = value;
    return true;
  }

  // A cursor on the erased entry moves on to the next one.
  bool Erase(uint32_t key) {
    ScopedLock guard(lock_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return false;
    if (cursor_ == it) ++cursor_;
    entries_.erase(it);
    return true;
  }

  // The largest key; false when the map is empty.
  bool LastKey(uint32_t& key) {
    ScopedLock guard(lock_);
    if (entries_.empty()) return false;
    key = entries_.rbegin()->first;
    return true;
  }

  void Clear() {
    ScopedLock guard(lock_);
    entries_.clear();
    cursor_ = entries_.end();
  }

  // Without `proceed` the cursor first moves to the smallest key.
  bool Next(bool proceed, uint32_t& key, Value& out) {
    ScopedLock guard(lock_);
    if (!proceed) cursor_ = entries_.begin();
    if (cursor_ == entries_.end()) return false;
    key = cursor_->first;
    out = cursor_->second;
    ++cursor_;
    return true;
  }

 private:
  CriticalSection lock_;
  std::map<uint32_t, Value> entries_;
  typename std::map<uint32_t, Value>::iterator cursor_;
};
