#pragma once

#include <cstdint>
#include <vector>

#include "discovery/state_converter.h"
#include "platform/critical_section.h"
#include "platform/qn_socket.h"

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
  // Reads every state message that has arrived; always true.
  virtual bool CollectStates(DeviceStateMap& map);
  virtual bool ReceiveCommand4Reply(Command4ReplyBody& body);
  virtual bool RequestState();  // the 8-byte form
  virtual bool RequestCommand4();
  // To 224.0.5.128:2364; true only when all bytes went out.
  virtual bool Transmit(const SocketBuffer& buffer);
  virtual bool OnStateReceived(DeviceStateMap& map, uint32_t address, DeviceStateRecord record);

  // The socket, for waiting on it and for its options.
  CQNSocket& Socket() { return socket; }

 protected:
  // Writes the command-3 message into the buffer; block5 null leaves bytes
  // 200 to 220 zero. Caller holds the lock.
  void WriteCommand3(const Command3Block1& block1, const Command3Block2& block2,
                     const Command3Block3& block3, const Command3Block4& block4,
                     const Command3Block5* block5, uint32_t address);
  // Header with the command at offset 0 of the buffer.
  void WriteHeader(uint32_t command);

  // When set, only datagrams whose source address is listed count as
  // answers (a unicast sender names its targets).
  void SetSourceFilter(const std::vector<uint32_t>* sources) { sourceFilter = sources; }

  CQNSocket socket;
  CStateConverter converter;
  SocketBuffer buffer;
  CriticalSection lock;

 private:
  const std::vector<uint32_t>* sourceFilter = nullptr;
};
