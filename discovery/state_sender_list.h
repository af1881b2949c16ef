#pragma once

#include <cassert>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "discovery/device_state_map.h"
#include "platform/critical_section.h"

class CxKAVStateSender;
class CLocalNetworks;
class CNICProperties;
struct Command3Block1;
struct Command3Block2;
struct Command3Block3;
struct Command3Block4;
struct Command3Block5;
struct Command4ReplyBody;

// The multicast search over every local Ethernet and wireless adapter: one
// sender per adapter, one request each, a 3000 ms wait, then the answers in
// ascending address order, each address once: a device's own answer before
// a trailer that only names it, else the earlier adapter's record. The
// senders keep only answers from the link of the adapter they arrived on
// (CxKAVStateSender::UseSearchRules).
class CxKAVStateSenderList {
 public:
  // adapters: where Build reads the adapter list; null means the PC's own.
  explicit CxKAVStateSenderList(CNICProperties* adapters = nullptr);
  virtual ~CxKAVStateSenderList();
  CxKAVStateSenderList(const CxKAVStateSenderList&) = delete;
  CxKAVStateSenderList& operator=(const CxKAVStateSenderList&) = delete;

  virtual bool SendCommand3ToAll(const Command3Block1& block1, const Command3Block2& block2,
                                 const Command3Block3& block3, const Command3Block4& block4,
                                 const Command3Block5& block5);
  virtual bool SendStateToAll(const DeviceStateRecord& record);
  // newSearch true: search and hand out the first entry; false: the next
  // entry. False when no (further) entry exists.
  virtual bool Search(bool newSearch, uint32_t& address, DeviceStateRecord& record);
  virtual bool RequestCommand4FromAll(Command4ReplyBody& body);
  // One sender per adapter on local port 49152 + position; adapters whose
  // description contains "VMware Virtual Ethernet Adapter" get none. Call
  // once, right after construction. Always true.
  virtual bool Build();

  size_t SenderCount() const { return senders.size(); }
  // The adapter of each sender, in the order of their ports, as Build found it.
  struct Adapter {
    std::string name;
    std::string address;
    uint16_t port = 0;
  };
  const std::vector<Adapter>& Adapters() const { return adapterList; }
  CxKAVStateSender& SenderAt(size_t index) {
    assert(index < senders.size() && "sender position beyond the built list");
    return *senders[index];
  }

 private:
  // Drains every sender until the wait is over; see Search.
  void CollectDuringWait(uint32_t nominalMs);

  std::vector<std::unique_ptr<CxKAVStateSender>> senders;
  std::vector<Adapter> adapterList;
  std::shared_ptr<CLocalNetworks> networks;  // read by Build, shared by the senders
  DeviceStateMap results;
  CriticalSection lock;
  CNICProperties* adapters;
};
