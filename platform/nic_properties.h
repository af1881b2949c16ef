#pragma once

#include <cstdint>
#include <vector>

// The PC's network adapters: Ethernet and wireless adapters only, in the
// system's order, counted by position.
class CNICProperties {
 public:
  virtual ~CNICProperties() = default;

  virtual uint32_t GetOwnAddress() = 0;
  virtual bool GetAdapter(uint32_t index, uint32_t nameSize, char* name, uint32_t descriptionSize,
                          char* description, char* addressText, uint32_t& interfaceIndex) = 0;
  virtual bool Reserved3(uint32_t a, uint32_t b) = 0;
  virtual bool Reserved4(uint32_t a, uint32_t b) = 0;
  virtual bool Reserved5(uint32_t a, uint32_t b) = 0;
  virtual bool Reserved6(uint32_t a, uint32_t b) = 0;
  virtual uint32_t ResolveAddress(const char* text) = 0;
  virtual bool Reserved8(uint32_t a) = 0;
  virtual bool Reserved9(uint32_t a) = 0;
  virtual bool IsLocalAddress(uint32_t address) = 0;

  bool HasAdapterNamed(const char* name);
};

// One IPv4 address of this PC, on any interface (loopback and interfaces
// that are down included). Host byte order.
struct IPv4AddressInfo {
  uint32_t address;
  uint32_t mask;
  uint32_t broadcast;  // the interface's broadcast address, 0 when it has none
  uint32_t interfaceIndex;
};

// One adapter as the Linux adapter list reports it.
struct AdapterInfo {
  char name[256];
  char description[132];  // at most 131 characters, as the Windows adapter list has it
  char addressText[16];   // first IPv4 address, "0.0.0.0" when it has none
  char maskText[16];
  uint32_t interfaceIndex;
};

class CNICPropertiesMaintenanceTool : public CNICProperties {
 public:
  // The first address of the host name's resolution that is not loopback
  // (Debian maps the host name to 127.0.1.1), else the first adapter's
  // address; 0 when neither exists.
  uint32_t GetOwnAddress() override;
  bool GetAdapter(uint32_t index, uint32_t nameSize, char* name, uint32_t descriptionSize,
                  char* description, char* addressText, uint32_t& interfaceIndex) override;
  bool Reserved3(uint32_t, uint32_t) override { return false; }
  bool Reserved4(uint32_t, uint32_t) override { return false; }
  bool Reserved5(uint32_t, uint32_t) override { return false; }
  bool Reserved6(uint32_t, uint32_t) override { return false; }
  uint32_t ResolveAddress(const char* text) override;
  bool Reserved8(uint32_t) override { return false; }
  bool Reserved9(uint32_t) override { return false; }
  bool IsLocalAddress(uint32_t address) override;

  // The choice GetOwnAddress makes from the resolution of the host name
  // (in its order) and the first adapter's address.
  static uint32_t ChooseOwnAddress(const std::vector<uint32_t>& resolved,
                                   uint32_t firstAdapterAddress);

  // The search adapters with their first IPv4 address and mask, in
  // interface index order: up Ethernet and wireless interfaces that carry
  // an IPv4 address and are no member of a bridge or bond (the bridge or
  // bond itself is the adapter). Used by GetAdapter and by the local subnet
  // test. False when the system list cannot be read.
  template <typename Visitor>
  static bool ForEachAdapter(Visitor&& visit);

  // Every IPv4 address of this PC, whatever its interface. False when the
  // system list cannot be read.
  static bool ReadIPv4Addresses(std::vector<IPv4AddressInfo>& addresses);

 private:
  static bool ReadAdapters(void (*visit)(const AdapterInfo&, void*), void* context);
};

template <typename Visitor>
bool CNICPropertiesMaintenanceTool::ForEachAdapter(Visitor&& visit) {
  // visit returns false to stop the walk early.
  struct Ctx {
    Visitor* v;
    bool stopped;
  } ctx{&visit, false};
  return ReadAdapters(
      [](const AdapterInfo& info, void* c) {
        auto* ctx = static_cast<Ctx*>(c);
        if (!ctx->stopped && !(*ctx->v)(info)) ctx->stopped = true;
      },
      &ctx);
}
