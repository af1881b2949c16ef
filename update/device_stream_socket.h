#pragma once

#include <cstdint>

#include "platform/qn_socket.h"

// TCP client towards one port of a device, shared by the web client and the
// firmware transfer: a fixed local port when free, 5000 ms time-outs, and
// sends that go out from a buffer of our own in one system call.
class CxDeviceStreamSocket : public CQNSocket {
 public:
  // Binds connections to localPort when it is free.
  explicit CxDeviceStreamSocket(uint16_t localPort);
  ~CxDeviceStreamSocket() override = default;

  bool SendTo(uint32_t address, uint16_t port, const SocketBuffer& buffer) override;
  bool Send(const char* data, int32_t length) override;
  bool SendBuffer(const SocketBuffer& buffer) override;
  virtual bool ConnectDefault(uint32_t address, uint16_t port);

  static constexpr uint32_t kReceiveTimeoutMs = 5000;

 private:
  char sendData_[kSocketBufferSize] = {};
};
