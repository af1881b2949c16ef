/*
 * Reads the kernel's interface list with getifaddrs and narrows it to adapters, using entries
 * under /sys/class/net for the link type, bridge or bond membership and a descriptive text.
 * ReadAdapters does that walk; GetAdapter, IsLocalAddress and GetOwnAddress reach it through
 * ForEachAdapter with a visitor that returns false once it has its answer. Nothing is kept between
 * calls, so a position can name another adapter when interfaces come or go. Numeric addresses are
 * in host byte order and are converted where they enter from the socket API.
 */
#include "platform/nic_properties.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kEthernetLinkType = 1;  // ARPHRD_ETHER; wireless adapters report it too
constexpr size_t kHostNameSize = 260;

std::string SysNetPath(const std::string& interface, const char* entry) {
  return "/sys/class/net/" + interface + "/" + entry;
}

// An empty file fails too, as getline then extracts nothing. A file that starts with a newline
// succeeds with an empty line, so callers that need text test for that as well.
bool ReadFirstLine(const std::string& path, std::string& line) {
  std::ifstream file(path);
  if (!file || !std::getline(file, line)) return false;
  return true;
}

bool IsEthernetOrWireless(const std::string& interface) {
  std::string type;
  if (!ReadFirstLine(SysNetPath(interface, "type"), type)) return false;
  // A wireless adapter has a `wireless` or `phy80211` entry besides link
  // type 1; both kinds count, so the type alone decides.
  return atoi(type.c_str()) == kEthernetLinkType;
}

// A bridge port or bond slave carries no address of its own; its bridge or
// bond is the adapter.
bool IsBridgeOrBondMember(const std::string& interface) {
  struct stat entry;
  return stat(SysNetPath(interface, "brport").c_str(), &entry) == 0 ||
         stat(SysNetPath(interface, "bonding_slave").c_str(), &entry) == 0;
}

// The driver entry is a symlink that ends in something like /drivers/e1000e, and the part after
// the last slash is the name. An interface without a device behind it, such as a bridge, has no
// such link and gives an empty string.
std::string DriverName(const std::string& interface) {
  char target[512];
  const std::string link = SysNetPath(interface, "device/driver");
  // readlink writes no terminator, so one byte is held back for it.
  const ssize_t length = readlink(link.c_str(), target, sizeof(target) - 1);
  if (length <= 0) return "";
  target[length] = '\0';
  const char* slash = strrchr(target, '/');
  return slash ? slash + 1 : target;
}

// Goes from the most specific text to the least: the alias set for the interface, the fixed vmnet
// text, the driver, and last the interface name itself.
std::string Description(const std::string& interface) {
  std::string alias;
  if (ReadFirstLine(SysNetPath(interface, "ifalias"), alias) && !alias.empty()) return alias;
  // The search skips VMware's host adapters by this text.
  if (interface.compare(0, 5, "vmnet") == 0) return "VMware Virtual Ethernet Adapter";
  const std::string driver = DriverName(interface);
  if (!driver.empty()) return driver;
  return interface;
}

// Cuts text that is too long and still terminates it. The text is an argument, not the format, so
// a % in an alias is copied as it is.
void CopyText(char* target, size_t size, const char* text) {
  snprintf(target, size, "%s", text);
}

void AddressText(const sockaddr* address, char (&text)[16]) {
  CopyText(text, sizeof(text), "0.0.0.0");
  if (!address || address->sa_family != AF_INET) return;
  const auto* in = reinterpret_cast<const sockaddr_in*>(address);
  if (!inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text)))
    CopyText(text, sizeof(text), "0.0.0.0");
}

// An IPv4 entry of getifaddrs carries the address label, which is the
// interface name or "<name>:<suffix>".
bool BelongsTo(const char* label, const std::string& interface) {
  // For interface eth1 the labels eth1 and eth1:0 match, but eth10 does not, because the character
  // after the prefix is checked. Equal prefixes mean the label has at least n characters, so
  // label[n] is at worst its terminator.
  const size_t n = interface.size();
  return strncmp(label, interface.c_str(), n) == 0 && (label[n] == '\0' || label[n] == ':');
}

uint32_t HostOrder(const sockaddr* address) {
  if (!address || address->sa_family != AF_INET) return 0;
  return ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
}

// The IPv4 addresses of a name, in the resolver's order; empty when the
// lookup fails.
std::vector<uint32_t> LookUpName(const char* name) {
  std::vector<uint32_t> addresses;
  addrinfo hints;
  memset(&hints, 0, sizeof(hints));
  hints.ai_family = AF_INET;
  // Naming one socket type keeps getaddrinfo from listing the same address once for each type.
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &list) != 0) return addresses;
  for (const addrinfo* entry = list; entry; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET && entry->ai_addr)
      addresses.push_back(HostOrder(entry->ai_addr));
  }
  freeaddrinfo(list);
  return addresses;
}

bool IsLoopback(uint32_t address) {
  return (address >> 24) == 127;
}

}  // namespace

// Asks for positions 0, 1, 2 and so on until GetAdapter returns false.
// CNICPropertiesMaintenanceTool reads the system list again for each position, and its
// descriptions of at most 131 characters fit the 200 bytes here.
bool CNICProperties::HasAdapterNamed(const char* name) {
  if (!name) return false;
  char adapterName[100];
  char description[200];
  char addressText[16];
  uint32_t interfaceIndex = 0;
  for (uint32_t index = 0; GetAdapter(index, sizeof(adapterName), adapterName, sizeof(description),
                                      description, addressText, interfaceIndex);
       ++index) {
    if (strcmp(adapterName, name) == 0) return true;
  }
  return false;
}

uint32_t CNICPropertiesMaintenanceTool::GetOwnAddress() {
  std::vector<uint32_t> resolved;
  char hostName[kHostNameSize];
  if (gethostname(hostName, sizeof(hostName)) == 0) {
    // gethostname need not terminate a name that it had to cut.
    hostName[sizeof(hostName) - 1] = '\0';
    resolved = LookUpName(hostName);
  }
  // Returning false after the first visit keeps the adapter with the lowest interface index. With
  // no adapter, or an unreadable list, the value stays 0.
  uint32_t firstAdapter = 0;
  (void)ForEachAdapter([&](const AdapterInfo& info) {
    in_addr address;
    if (inet_pton(AF_INET, info.addressText, &address) == 1) firstAdapter = ntohl(address.s_addr);
    return false;
  });
  return ChooseOwnAddress(resolved, firstAdapter);
}

uint32_t CNICPropertiesMaintenanceTool::ChooseOwnAddress(const std::vector<uint32_t>& resolved,
                                                         uint32_t firstAdapterAddress) {
  // Notifications name this address to people elsewhere: loopback says nothing.
  for (uint32_t address : resolved) {
    if (address != 0 && !IsLoopback(address)) return address;
  }
  return firstAdapterAddress;
}

// False when the index is past the last adapter, a buffer is null or too small, or the list cannot
// be read; the outputs are then untouched. Sizes include the terminator, so eth0 needs a nameSize
// of at least 5.
bool CNICPropertiesMaintenanceTool::GetAdapter(uint32_t index, uint32_t nameSize, char* name,
                                               uint32_t descriptionSize, char* description,
                                               char* addressText, uint32_t& interfaceIndex) {
  assert(addressText && "GetAdapter needs an address buffer of 16 bytes");
  uint32_t position = 0;
  bool found = false;
  bool fits = false;
  const bool listed = ForEachAdapter([&](const AdapterInfo& info) {
    if (position++ != index) return true;
    found = true;
    // Both lengths are checked before the first copy, so a description that does not fit leaves
    // the name buffer unchanged too.
    const size_t nameLength = strlen(info.name);
    const size_t descriptionLength = strlen(info.description);
    if (!name || nameSize < nameLength + 1) return false;
    if (!description || descriptionSize < descriptionLength + 1) return false;
    memcpy(name, info.name, nameLength + 1);
    memcpy(description, info.description, descriptionLength + 1);
    CopyText(addressText, sizeof(info.addressText), info.addressText);
    interfaceIndex = info.interfaceIndex;
    fits = true;
    return false;
  });
  return listed && found && fits;
}

// Returns 0 for null text and for a name that does not resolve.
uint32_t CNICPropertiesMaintenanceTool::ResolveAddress(const char* text) {
  if (!text) return 0;
  // inet_addr's rules decide what counts as dotted (also octal, hex and
  // short forms); everything else is a name.
  const in_addr_t dotted = inet_addr(text);
  if (dotted != INADDR_NONE) return ntohl(dotted);
  const std::vector<uint32_t> addresses = LookUpName(text);
  return addresses.empty() ? 0 : addresses.front();
}

// Compares with the first IPv4 address of each adapter only; loopback and further addresses of an
// interface do not match. An unreadable list counts as not local.
bool CNICPropertiesMaintenanceTool::IsLocalAddress(uint32_t address) {
  bool local = false;
  const bool listed = ForEachAdapter([&](const AdapterInfo& info) {
    in_addr first;
    if (inet_pton(AF_INET, info.addressText, &first) == 1 && ntohl(first.s_addr) == address)
      local = true;
    return !local;
  });
  return listed && local;
}

// Picks the candidates first, then sorts and visits them, since their order must not depend on
// that of getifaddrs. The visitor gets a reference to a local that is gone after the call, so it
// must copy what it keeps.
bool CNICPropertiesMaintenanceTool::ReadAdapters(void (*visit)(const AdapterInfo&, void*),
                                                 void* context) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;

  struct Candidate {
    std::string name;
    uint32_t index;
  };
  std::vector<Candidate> candidates;
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    // One AF_PACKET entry per interface, IPv4 addresses or not.
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_PACKET) continue;
    if (!(entry->ifa_flags & IFF_UP) || (entry->ifa_flags & IFF_LOOPBACK)) continue;
    const std::string name = entry->ifa_name;
    if (!IsEthernetOrWireless(name) || IsBridgeOrBondMember(name)) continue;
    const uint32_t index = if_nametoindex(name.c_str());
    // Index 0 means the interface has vanished since the list was taken.
    if (index == 0) continue;
    candidates.push_back({name, index});
  }
  std::sort(candidates.begin(), candidates.end(),
            [](const Candidate& a, const Candidate& b) { return a.index < b.index; });

  for (const Candidate& candidate : candidates) {
    AdapterInfo info;
    memset(&info, 0, sizeof(info));
    CopyText(info.name, sizeof(info.name), candidate.name.c_str());
    CopyText(info.description, sizeof(info.description), Description(candidate.name).c_str());
    info.interfaceIndex = candidate.index;
    const ifaddrs* first = nullptr;
    for (const ifaddrs* entry = list; entry && !first; entry = entry->ifa_next) {
      if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET &&
          BelongsTo(entry->ifa_name, candidate.name))
        first = entry;
    }
    // Without an IPv4 address an interface reaches no device (a container's
    // veth, a bridge port), and its 0.0.0.0/0 would make every address local.
    if (!first || HostOrder(first->ifa_addr) == 0) continue;
    AddressText(first->ifa_addr, info.addressText);
    AddressText(first->ifa_netmask, info.maskText);
    // An early stop in ForEachAdapter only silences its visitor; this loop still runs to the end
    // and reaches the one place that frees the list.
    visit(info, context);
  }
  freeifaddrs(list);
  return true;
}

// The vector is emptied before the list is read, so a failure never leaves old addresses in it.
bool CNICPropertiesMaintenanceTool::ReadIPv4Addresses(std::vector<IPv4AddressInfo>& addresses) {
  addresses.clear();
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
    IPv4AddressInfo info{};
    info.address = HostOrder(entry->ifa_addr);
    info.mask = HostOrder(entry->ifa_netmask);
    // The field shares its storage with the peer address of a point-to-point link, so it is a
    // broadcast address only when the flag is set; otherwise broadcast stays 0.
    if (entry->ifa_flags & IFF_BROADCAST) info.broadcast = HostOrder(entry->ifa_broadaddr);
    // The label may be "<name>:<suffix>".
    const std::string label = entry->ifa_name;
    // For eth0:1 the colon is at 4 and substr gives eth0. Without a colon, find returns npos and
    // the whole label is used.
    info.interfaceIndex = if_nametoindex(label.substr(0, label.find(':')).c_str());
    addresses.push_back(info);
  }
  freeifaddrs(list);
  return true;
}
