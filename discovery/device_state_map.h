#pragma once

#include <cstdint>
#include <unordered_set>

#include "discovery/device_state_record.h"
#include "platform/critical_section.h"
#include "platform/locked_map.h"

// Results of a search or probe: address (host order) to record, ascending by
// address, the first record stored for an address stays, one read cursor,
// its own lock. Operations: Clear, Insert, Count, Find, At, Next.
//
// Besides, what the senders need to file answers (CxKAVStateSender::
// CollectStates): which source addresses already have a row, and which rows
// came from the device's own address rather than from a trailer naming it.
class DeviceStateMap : public CLockedMap<DeviceStateRecord> {
 public:
  void Clear() {
    CLockedMap<DeviceStateRecord>::Clear();
    ScopedLock guard(answersLock);
    sourcesWithRow.clear();
    ownAnswers.clear();
  }

  bool HasRowFrom(uint32_t source) {
    ScopedLock guard(answersLock);
    return sourcesWithRow.count(source) != 0;
  }
  bool IsOwnAnswer(uint32_t address) {
    ScopedLock guard(answersLock);
    return ownAnswers.count(address) != 0;
  }
  // The row of address was filed from an answer of source.
  void NoteAnswer(uint32_t source, uint32_t address) {
    ScopedLock guard(answersLock);
    sourcesWithRow.insert(source);
    if (source == address) ownAnswers.insert(address);
  }

 private:
  CriticalSection answersLock;
  std::unordered_set<uint32_t> sourcesWithRow;
  std::unordered_set<uint32_t> ownAnswers;
};
