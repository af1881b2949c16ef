#include "discovery/state_sender_list.h"

#include <cstring>

#include "discovery/device_address.h"
#include "discovery/state_message.h"
#include "discovery/state_sender.h"
#include "platform/nic_properties.h"
#include "platform/socket_wait.h"
#include "platform/time_scale.h"

namespace {

constexpr const char* kSkippedAdapterText = "VMware Virtual Ethernet Adapter";
constexpr uint32_t kAdapterTextCapacity = 260;
constexpr uint32_t kSearchWaitMs = 3000;
constexpr uint32_t kCommand4WaitMs = 6000;
// Room for a few thousand answers should the reading fall behind.
constexpr int kSearchReceiveBufferBytes = 4 << 20;

}  // namespace

CxKAVStateSenderList::CxKAVStateSenderList(CNICProperties* adapters) : adapters(adapters) {}

CxKAVStateSenderList::~CxKAVStateSenderList() {
  senders.clear();
}

bool CxKAVStateSenderList::SendCommand3ToAll(const Command3Block1& block1,
                                             const Command3Block2& block2,
                                             const Command3Block3& block3,
                                             const Command3Block4& block4,
                                             const Command3Block5& block5) {
  ScopedLock guard(lock);
  bool allSent = true;
  for (auto& sender : senders) {
    if (!sender->SendCommand3(block1, block2, block3, block4, block5, 0)) allSent = false;
  }
  return allSent;
}

bool CxKAVStateSenderList::SendStateToAll(const DeviceStateRecord& record) {
  ScopedLock guard(lock);
  bool allSent = true;
  for (auto& sender : senders) {
    if (!sender->SendState(record, 0)) allSent = false;
  }
  return allSent;
}

bool CxKAVStateSenderList::Search(bool newSearch, uint32_t& address, DeviceStateRecord& record) {
  ScopedLock guard(lock);
  if (newSearch) {
    results.Clear();
    for (auto& sender : senders) (void)sender->RequestState();
    CollectDuringWait(kSearchWaitMs);
  }
  return results.Next(!newSearch, address, record);
}

void CxKAVStateSenderList::CollectDuringWait(uint32_t nominalMs) {
  // The answers of a large plant overflow a socket left unread for the whole
  // wait, so every socket is read as answers arrive. Each sender keeps its own
  // map until the wait is over; merging them in sequence order then keeps the
  // earlier adapter's record of an address, whichever arrived first.
  std::vector<std::unique_ptr<DeviceStateMap>> collected;
  std::vector<pollfd> watched;
  for (auto& sender : senders) {
    collected.push_back(std::make_unique<DeviceStateMap>());
    watched.push_back(pollfd{sender->Socket().DataSocket(), POLLIN, 0});
  }

  const uint64_t deadline = platform::MonotonicMs() + platform::ScaledMs(nominalMs);
  for (uint64_t now = platform::MonotonicMs(); now < deadline; now = platform::MonotonicMs()) {
    // poll skips negative descriptors, and with none it only waits.
    const int ready = platform::PollUntil(watched.data(), watched.size(), deadline);
    if (ready <= 0) continue;
    for (size_t i = 0; i < senders.size(); ++i) {
      if (watched[i].revents != 0) (void)senders[i]->CollectStates(*collected[i]);
    }
  }

  for (size_t i = 0; i < senders.size(); ++i) (void)senders[i]->CollectStates(*collected[i]);
  // A device's own answer first, through whichever adapter; then the rows
  // that a trailer only named.
  for (bool ownAnswers : {true, false}) {
    for (auto& map : collected) {
      uint32_t deviceAddress = 0;
      DeviceStateRecord record;
      for (bool more = map->Next(false, deviceAddress, record); more;
           more = map->Next(true, deviceAddress, record)) {
        if (map->IsOwnAnswer(deviceAddress) == ownAnswers)
          (void)results.Insert(deviceAddress, record);
      }
    }
  }
}

bool CxKAVStateSenderList::RequestCommand4FromAll(Command4ReplyBody& body) {
  ScopedLock guard(lock);
  for (auto& sender : senders) (void)sender->RequestCommand4();
  platform::SleepMs(kCommand4WaitMs);
  bool found = false;
  for (auto& sender : senders) {
    Command4ReplyBody received;
    if (!sender->ReceiveCommand4Reply(received) || found) continue;
    body = received;
    found = true;
  }
  return found;
}

bool CxKAVStateSenderList::Build() {
  CNICPropertiesMaintenanceTool pcAdapters;
  CNICProperties* source = adapters ? adapters : &pcAdapters;
  networks = std::make_shared<CLocalNetworks>();
  (void)networks->Read();  // an unread view admits no answer

  for (uint32_t position = 0; kSearchBaseLocalPort + position <= 0xFFFFu; ++position) {
    char name[kAdapterTextCapacity] = {};
    char description[kAdapterTextCapacity] = {};
    char addressText[20] = {};
    uint32_t interfaceIndex = 0;
    if (!source->GetAdapter(position, sizeof(name), name, sizeof(description), description,
                            addressText, interfaceIndex))
      break;
    name[sizeof(name) - 1] = '\0';
    description[sizeof(description) - 1] = '\0';
    addressText[sizeof(addressText) - 1] = '\0';
    // Positions count skipped adapters too, so the ports keep their gaps.
    if (strstr(description, kSkippedAdapterText)) continue;
    auto sender =
        std::make_unique<CxKAVStateSender>(StateSenderSettings(interfaceIndex),
                                           static_cast<uint16_t>(kSearchBaseLocalPort + position));
    (void)sender->Socket().SetReceiveBufferSize(kSearchReceiveBufferBytes);
    sender->UseSearchRules(networks);
    senders.push_back(std::move(sender));
    adapterList.push_back(
        {name, addressText, static_cast<uint16_t>(kSearchBaseLocalPort + position)});
  }
  return true;
}
