#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "discovery/device_state_record.h"

// The discovery sockets of the update engine, shared by its jobs. The search
// senders (ports 49152 upward) and the probe sender (49162) exist only under
// one lock, so no port is ever bound twice by the engine; a job that asked
// for a search while another job's search ran takes that search's answers
// instead of sending one of its own.
class CDiscoveryService {
 public:
  using Answer = std::pair<uint32_t, DeviceStateRecord>;  // address, record
  // Waits up to a nominal time for a stop; true when the time ran out.
  using Wait = std::function<bool(uint32_t nominalMs)>;

  // The answers of one search over every local adapter, in ascending address
  // order: of a search that began after this call, possibly another job's.
  void Search(std::vector<Answer>& answers);
  // One request to the address, the given wait, then its first answer.
  // False when none came or the wait was cut.
  bool Probe(uint32_t address, uint32_t answerMs, const Wait& wait, DeviceStateRecord& record);

  // Searches sent since the engine was made (every job sharing one counts once).
  uint64_t SearchesSent() const;

 private:
  std::mutex socketsLock;  // held while any discovery socket exists
  // Changed under socketsLock; read before it is taken.
  std::atomic<uint64_t> searchesStarted{0};
  std::atomic<uint64_t> searchesDone{0};
  std::vector<Answer> lastAnswers;  // of the last search, under socketsLock
};
