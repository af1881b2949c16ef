#include "update/discovery_service.h"

#include "discovery/device_state_map.h"
#include "discovery/state_sender.h"
#include "discovery/state_sender_list.h"
#include "discovery/state_sender_unicast.h"

void CDiscoveryService::Search(std::vector<Answer>& answers) {
  const uint64_t asked = searchesStarted.load();
  std::lock_guard<std::mutex> guard(socketsLock);
  // Searches run one after the other, so the last one done began after this
  // call when more have ended than had begun at the call.
  if (searchesDone.load() > asked) {
    answers = lastAnswers;
    return;
  }
  ++searchesStarted;
  lastAnswers.clear();
  {
    CxKAVStateSenderList list;
    list.Build();
    uint32_t address = 0;
    DeviceStateRecord record{};
    for (bool more = list.Search(true, address, record); more;
         more = list.Search(false, address, record)) {
      lastAnswers.emplace_back(address, record);
    }
  }  // the senders' ports are free again before the next holder comes
  ++searchesDone;
  answers = lastAnswers;
}

bool CDiscoveryService::Probe(uint32_t address, uint32_t answerMs, const Wait& wait,
                              DeviceStateRecord& record) {
  std::lock_guard<std::mutex> guard(socketsLock);
  CxKAVStateSenderUnicast sender(StateSenderSettings());
  sender.AddTarget(address);
  sender.RequestState();
  if (!wait(answerMs)) return false;
  DeviceStateMap answers;
  sender.CollectStates(answers);
  uint32_t answerAddress = 0;
  return answers.Next(false, answerAddress, record);
}

uint64_t CDiscoveryService::SearchesSent() const {
  return searchesDone.load();
}
