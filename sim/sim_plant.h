#pragma once

// The whole simulated plant: every device's addresses and sockets, served by
// one event loop, plus the control socket for tests.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "sim/device_config.h"
#include "sim/event_loop.h"

namespace sim {

class CSimDevice;
class CTransferSession;

class CSimPlant {
 public:
  CSimPlant(const std::vector<DeviceConfig>& devices, double timeScale, std::string controlPath);
  ~CSimPlant();
  CSimPlant(const CSimPlant&) = delete;
  CSimPlant& operator=(const CSimPlant&) = delete;

  // Adds the addresses and opens every socket; false with a reason.
  bool Start(std::string* error);
  // Serves until SIGTERM or SIGINT.
  void Run();

  // One control line in, one answer line out (without the line end).
  std::string Control(const std::string& line);

 private:
  struct Device;
  struct Connection;

  bool OpenMulticast(std::string* error);
  bool OpenUdp(Device* d);
  bool OpenListeners(Device* d);
  void CloseListeners(Device* d);
  void UpdateListeners(Device* d);
  void OnMulticast();
  void OnUnicast(Device* d);
  void Answer(Device* d, uint32_t toAddress, uint16_t toPort, bool multicast);
  void SendState(Device* d, uint32_t toAddress, uint16_t toPort, bool multicast);
  void OnAccept(Device* d, int listener, bool web);
  void OnConnection(Connection* c, uint32_t events);
  void Flush(Connection* c);
  void CloseConnection(Connection* c, bool reset);
  void Restart(Device* d);
  void ComeBack(Device* d);
  // A device waiting for the address a moving device just left takes it.
  void TakeFreedAddress(uint32_t address);
  void OpenControl(std::string* error);
  void OnControlClient(int fd);
  uint64_t Scaled(uint32_t nominalMs) const;
  Device* Find(uint32_t address);
  std::string Report(Device* d);

  std::vector<std::unique_ptr<Device>> devices_;
  std::unordered_map<uint32_t, Device*> byAddress_;            // current and former addresses
  std::unordered_map<int, std::vector<Device*>> byInterface_;  // by interface index
  std::unordered_map<int, std::unique_ptr<Connection>> connections_;
  std::unordered_map<int, std::string> controlClients_;
  std::unordered_map<uint32_t, std::string> addedAddresses_;  // to remove at exit, by interface
  CEventLoop loop_;
  double timeScale_;
  std::string controlPath_;
  int multicast_ = -1;
  int control_ = -1;
  int signals_ = -1;
};

// Runs "ip -force -batch -" with the given commands; false when it fails.
bool RunIpBatch(const std::string& commands);

}  // namespace sim
