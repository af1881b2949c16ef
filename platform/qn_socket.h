#pragma once

#include <cstdint>

// Construction settings of a CQNSocket, kept unchanged by the object.
struct SocketSettings {
  uint32_t type = 0;  // 0 datagram (UDP), 1 stream (TCP); anything else: no socket
  bool isServer = false;
  uint32_t serverAddress = 0;  // host byte order
  uint16_t serverPort = 0;
  bool useDefaultTimeout = false;
  uint32_t ttl = 64;
  bool isMulticast = false;
  uint32_t multicastGroup = 0;      // host byte order
  uint32_t multicastInterface = 0;  // < 2^24: interface index, else IPv4 address; 0 = not set
  uint32_t receiveTimeoutMs = 0;
  bool bindClientPort = false;
  uint16_t clientPort = 0;
};

constexpr int kSocketBufferSize = 1464;

struct SocketBuffer {
  char data[kSocketBufferSize];
  int32_t length;  // bytes to send, or the result of the last receive (0 closed, -1 error)
};

struct SocketPeer {
  uint32_t address;  // host byte order
  uint16_t port;     // host byte order
};

// One IPv4 socket, always non-blocking; the operations wait with millisecond
// time-outs (scaled through the time scale).
class CQNSocket {
 public:
  explicit CQNSocket(SocketSettings settings);
  virtual ~CQNSocket();
  CQNSocket(const CQNSocket&) = delete;
  CQNSocket& operator=(const CQNSocket&) = delete;

  virtual bool Connect(uint32_t address, uint16_t port, uint32_t timeoutMs);
  virtual bool Bind(uint32_t address, uint16_t port);
  virtual bool SendTo(uint32_t address, uint16_t port, const SocketBuffer& buffer);
  virtual bool Send(const char* data, int32_t length);
  virtual bool SendBuffer(const SocketBuffer& buffer);
  virtual bool ReceiveFrom(SocketPeer& peer, SocketBuffer& buffer, uint32_t timeoutMs);
  virtual bool Receive(SocketBuffer& buffer, uint32_t timeoutMs);
  virtual void Close();
  virtual bool ProbeReadFailure();
  virtual bool IsReceiveLengthValid(int32_t length);

  void SetReceiveTimeout(uint32_t ms) { settings_.receiveTimeoutMs = ms; }
  void SetClientLocalPort(bool enable, uint16_t port);
  bool Accept();
  bool JoinMulticastGroup(uint32_t interfaceAddress);
  bool BindToInterface(uint32_t interfaceIndex);

  // Grows the kernel receive buffer (SO_RCVBUF), so a search can hold the
  // answers of a large plant. True on success.
  bool SetReceiveBufferSize(int bytes);

  const SocketSettings& Settings() const { return settings_; }
  int MainSocket() const { return mainSocket_; }
  int DataSocket() const { return dataSocket_; }

 protected:
  SocketSettings settings_;
  int mainSocket_ = -1;
  int dataSocket_ = -1;

 private:
  bool Open();
  void CloseHandles();
  uint32_t WaitMs(uint32_t timeoutMs) const;
};
