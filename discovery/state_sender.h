#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "discovery/state_converter.h"
#include "platform/critical_section.h"
#include "platform/qn_socket.h"

class CLocalNetworks;
class DeviceStateMap;
struct DeviceStateRecord;
struct Command3Block1;
struct Command3Block2;
struct Command3Block3;
struct Command3Block4;
struct Command3Block5;
struct Command4ReplyBody;

// The settings every state sender is built with; the search senders name
// their adapter's interface index, every other sender leaves it 0.
SocketSettings StateSenderSettings(uint32_t multicastInterface = 0);

// One endpoint of the state protocol: owns a UDP socket, builds requests in
// its buffer, sends them and drains the answers into a DeviceStateMap. Its
// receives never wait; the callers do the waiting.
class CxKAVStateSender {
 public:
  // Binds to any address and localPort; a taken port leaves the socket
  // unbound, and the system picks a port at the first send.
  CxKAVStateSender(const SocketSettings& settings, uint16_t localPort);
  virtual ~CxKAVStateSender();
  CxKAVStateSender(const CxKAVStateSender&) = delete;
  CxKAVStateSender& operator=(const CxKAVStateSender&) = delete;

  virtual bool SendCommand3(const Command3Block1& block1, const Command3Block2& block2,
                            const Command3Block3& block3, const Command3Block4& block4,
                            const Command3Block5& block5, uint32_t address);
  virtual bool SendState(const DeviceStateRecord& record, uint32_t address);
  // Reads every state message that has arrived; always true. The answer
  // rules below decide what counts; a source files at most one row, and an
  // answer from an address replaces a row that another source only named.
  virtual bool CollectStates(DeviceStateMap& map);
  virtual bool ReceiveCommand4Reply(Command4ReplyBody& body);
  virtual bool RequestState();  // the 8-byte form
  virtual bool RequestCommand4();
  // To 224.0.5.128:2364; true only when all bytes went out.
  virtual bool Transmit(const SocketBuffer& buffer);
  virtual bool OnStateReceived(DeviceStateMap& map, uint32_t address, DeviceStateRecord record);

  // The socket, for waiting on it and for its options.
  CQNSocket& Socket() { return socket; }

  // A search sender's rules: an answer counts only when its source is on
  // the subnet of the search adapter it arrived on, and both the source and
  // the address it speaks for may be devices, the latter on a local subnet.
  void UseSearchRules(std::shared_ptr<const CLocalNetworks> networks);

 protected:
  // Writes the command-3 message into the buffer; block5 null leaves bytes
  // 200 to 220 zero. Caller holds the lock.
  void WriteCommand3(const Command3Block1& block1, const Command3Block2& block2,
                     const Command3Block3& block3, const Command3Block4& block4,
                     const Command3Block5* block5, uint32_t address);
  // Header with the command at offset 0 of the buffer.
  void WriteHeader(uint32_t command);

  // A unicast sender's rules: an answer counts only when its source or the
  // address it speaks for is one of the targets, and both may be devices.
  void UseTargetRules(const std::vector<uint32_t>* targets,
                      std::shared_ptr<const CLocalNetworks> networks);

  CQNSocket socket;
  CStateConverter converter;
  SocketBuffer buffer;
  CriticalSection lock;

 private:
  // One datagram into the buffer, with its source and the interface it
  // arrived on (0 when not known). False when nothing more has arrived.
  bool ReceiveAnswer(SocketPeer& peer, uint32_t& arrival);
  bool Admits(uint32_t source, uint32_t address, uint32_t arrival) const;
  void FileAnswer(DeviceStateMap& map, uint32_t source, uint32_t address,
                  const DeviceStateRecord& record);

  // Without networks only the protocol decides (a bare sender).
  std::shared_ptr<const CLocalNetworks> networks;
  bool searchRules = false;
  const std::vector<uint32_t>* targets = nullptr;
};
