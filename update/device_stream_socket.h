#pragma once

#include <cstdint>

#include "platform/qn_socket.h"

// A pause of a device client that may be cut short: by a stop of the
// campaign, or by the time bound of a restore.
class CxPause {
 public:
  virtual ~CxPause() = default;
  // Waits up to nominalMs (scaled); false when the wait was cut short and the
  // operation should give up.
  virtual bool Pause(uint32_t nominalMs) = 0;
  // True once pauses are being cut short; a connect under way gives up then.
  virtual bool IsCut() = 0;
  // True: a refused connect is reported when its time-out has run out, as the
  // base socket does, so retry loops keep their pace. False: at once.
  virtual bool HoldsRefusals() = 0;
};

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
  // Connects with the receive time-out; with a pause set, gives up within
  // kCutCheckMs of the pause being cut.
  virtual bool ConnectDefault(uint32_t address, uint16_t port);

  // The pauses of this client; null sleeps the whole nominal time. Not owned.
  void SetPause(CxPause* pause) { pause_ = pause; }

  // The addresses a connect may go to: MayBeDeviceAddress, the rule of every
  // path to a device, unless a test plays the device on loopback.
  using AddressRule = bool (*)(uint32_t address);
  void SetAddressRule(AddressRule rule) { addressRule_ = rule; }
  static bool AnyAddress(uint32_t) { return true; }

  static constexpr uint32_t kReceiveTimeoutMs = 5000;
  static constexpr uint32_t kCutCheckMs = 50;  // nominal

 protected:
  // A pause of the client; false when it was cut short.
  bool Pause(uint32_t nominalMs);
  bool IsCut() { return pause_ != nullptr && pause_->IsCut(); }

 private:
  bool ConnectCuttable(uint32_t address, uint16_t port);
  bool WaitConnected(uint64_t deadline);
  void WaitUntilCut(uint64_t deadline);

  char sendData_[kSocketBufferSize] = {};
  CxPause* pause_ = nullptr;
  AddressRule addressRule_;
};
