/*
 * Puts the plant's addresses on the local interfaces, opens each device's sockets and serves them
 * from one event loop. State requests arrive on one shared multicast socket or a device's own UDP
 * socket and are answered through Answer and SendState. TCP bytes pass through OnConnection to the
 * web or transfer code, whose returned action decides whether the connection goes on, closes,
 * resets or restarts the device. A restart takes the device offline, may hand its address to a
 * waiting device, and ends in ComeBack. Text commands on a local control socket report on devices
 * and change their setup while they run.
 */
#include "sim/sim_plant.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>

#include "sim/sim_device.h"
#include "sim/state_message.h"
#include "sim/transfer_message.h"
#include "sim/transfer_session.h"
#include "sim/web_interface.h"

namespace sim {

namespace {

constexpr uint16_t kWebPort = 80;
constexpr int kListenBacklog = 16;
constexpr size_t kReadChunk = 16384;
constexpr size_t kMaxControlLine = 4096;
// Upper bound on the messages one multicast request can trigger, whatever floodCount says.
constexpr uint32_t kMaxFlood = 250000;

sockaddr_in Endpoint(uint32_t address, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(address);
  a.sin_port = htons(port);
  return a;
}

// The type may carry flags such as SOCK_NONBLOCK. Returns -1 on failure with nothing left open.
int BoundSocket(int type, uint32_t address, uint16_t port) {
  int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  // Listeners come back on the same port after a restart while earlier
  // connections may still sit in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in a = Endpoint(address, port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void ResetAndClose(int fd) {
  // Lingering switched on with zero seconds makes close drop unsent data and send RST instead of
  // the normal FIN.
  linger l{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
  close(fd);
}

// One line of input for RunIpBatch. The /32 prefix adds just this one address and no route to a
// surrounding subnet.
std::string IpAddressCommand(const char* verb, uint32_t address, const std::string& interface) {
  return std::string("address ") + verb + " " + FormatAddress(address) + "/32 dev " + interface +
         "\n";
}

}  // namespace

// Loop callbacks and connections keep raw pointers to a Device, so it must stay at one place in
// memory for the plant's lifetime; devices_ holds it by unique_ptr for that.
struct CSimPlant::Device {
  explicit Device(const DeviceConfig& setup) : state(setup) {}
  CSimDevice state;
  int ifindex = 0;
  // Stays open through a restart that keeps the address, and is -1 while the device has no
  // address.
  int udp = -1;
  int answerUdp = -1;  // bound to answerSource when the device has one
  int web = -1;
  int transfer = -1;
  bool restarting = false;
  CEventLoop::TimerId comeBack{};
};

// One accepted TCP connection, owned by connections_ under its descriptor. CloseConnection frees
// it, so code that needs the device afterwards must copy the pointer out first.
struct CSimPlant::Connection {
  int fd = -1;
  Device* device = nullptr;
  bool web = true;
  bool closeAfterSend = false;
  // Set once an apply has been accepted: the restart waits until the reply has been sent or the
  // peer has gone.
  bool restartAfterSend = false;
  bool waitingToWrite = false;  // EPOLLOUT is asked for
  std::string input;
  std::string output;
  // Null on web connections, which keep their session in the device instead.
  std::unique_ptr<CTransferSession> transfer;
};

// Feeds the commands to a single ip process, so a large plant does not start one per address. With
// -force a failing command does not stop those after it. No commands counts as success without
// starting anything.
bool RunIpBatch(const std::string& commands) {
  if (commands.empty()) return true;
  FILE* ip = popen("ip -force -batch -", "w");
  if (!ip) return false;
  fwrite(commands.data(), 1, commands.size(), ip);
  return pclose(ip) == 0;
}

CSimPlant::CSimPlant(const std::vector<DeviceConfig>& devices, double timeScale,
                     std::string controlPath)
    : timeScale_(timeScale), controlPath_(std::move(controlPath)) {
  for (const DeviceConfig& setup : devices) devices_.push_back(std::make_unique<Device>(setup));
}

// Sockets are closed before the addresses they are bound to are taken away. This also runs after a
// failed Start, when some recorded addresses may not have been added; -force carries the batch
// past those.
CSimPlant::~CSimPlant() {
  for (auto& [fd, c] : connections_) close(fd);
  for (auto& [fd, line] : controlClients_) close(fd);
  for (auto& d : devices_) {
    CloseListeners(d.get());
    if (d->udp >= 0) close(d->udp);
    if (d->answerUdp >= 0) close(d->answerUdp);
  }
  if (multicast_ >= 0) close(multicast_);
  if (signals_ >= 0) close(signals_);
  if (control_ >= 0) {
    close(control_);
    unlink(controlPath_.c_str());
  }
  std::string commands;
  for (const auto& [address, interface] : addedAddresses_)
    commands += IpAddressCommand("del", address, interface);
  RunIpBatch(commands);
}

// Turns configured milliseconds into real ones: 5000 at a time scale of 0.01 becomes 50, and a
// scale of 0 makes each delay due at once.
uint64_t CSimPlant::Scaled(uint32_t nominalMs) const {
  return uint64_t(std::llround(double(nominalMs) * timeScale_));
}

// A device that moved to a new address is still found under its old one until a waiting device
// takes that over.
CSimPlant::Device* CSimPlant::Find(uint32_t address) {
  auto it = byAddress_.find(address);
  return it == byAddress_.end() ? nullptr : it->second;
}

// Runs in a fixed order: addresses first, because bind fails on an address the host does not have,
// then the sockets, then the control socket and signals. On failure the reason is in error and the
// destructor undoes what was done so far.
bool CSimPlant::Start(std::string* error) {
  if (!loop_.Valid()) {
    *error = "epoll: " + std::string(strerror(errno));
    return false;
  }
  // Three sockets per device and a few connections.
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  // 100 devices ask for 100 * 3 + 1024 = 1324 descriptors. The limit is raised only if it is
  // lower, and a refusal is not treated as an error here.
  rlim_t needed = rlim_t(devices_.size()) * 3 + 1024;
  if (limit.rlim_cur < needed) {
    limit.rlim_cur = needed;
    if (limit.rlim_max < needed) limit.rlim_max = needed;
    setrlimit(RLIMIT_NOFILE, &limit);
  }

  std::string commands;
  for (auto& d : devices_) {
    const DeviceConfig& setup = d->state.setup;
    d->ifindex = int(if_nametoindex(setup.interface.c_str()));
    if (d->ifindex == 0) {
      *error = "no interface " + setup.interface;
      return false;
    }
    // Waiting devices are listed too, so multicast requests are counted for them although Answer
    // keeps them quiet.
    byInterface_[d->ifindex].push_back(d.get());
    if (setup.waitsForAddress) {
      // No address and no sockets until TakeFreedAddress brings the device in.
      d->state.online = false;
      continue;
    }
    byAddress_[d->state.address] = d.get();
    commands += IpAddressCommand("add", d->state.address, setup.interface);
    addedAddresses_[d->state.address] = setup.interface;
  }
  // Answer sources may repeat, or be another device's address.
  for (auto& d : devices_) {
    const DeviceConfig& setup = d->state.setup;
    if (setup.answerSource == 0 || addedAddresses_.count(setup.answerSource)) continue;
    commands += IpAddressCommand("add", setup.answerSource, setup.interface);
    addedAddresses_[setup.answerSource] = setup.interface;
  }
  if (!RunIpBatch(commands)) {
    *error = "ip address add failed";
    return false;
  }
  if (!OpenMulticast(error)) return false;
  for (auto& d : devices_) {
    if (d->state.setup.waitsForAddress) continue;
    if (!OpenUdp(d.get()) || !OpenListeners(d.get())) {
      *error = "cannot bind " + FormatAddress(d->state.address) + ": " + strerror(errno);
      return false;
    }
  }
  // Reports failure by leaving control_ at -1 rather than by a return value.
  OpenControl(error);
  if (control_ < 0) return false;

  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGTERM);
  sigaddset(&mask, SIGINT);
  sigaddset(&mask, SIGHUP);
  // Blocked signals no longer kill the process but become readable on the signalfd. The handler
  // stops the loop, Run returns, and the destructor gets its chance to remove the addresses from
  // the interfaces.
  sigprocmask(SIG_BLOCK, &mask, nullptr);
  signals_ = signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signals_ >= 0) loop_.Add(signals_, EPOLLIN, [this](uint32_t) { loop_.Stop(); });
  // A peer closing early then shows up as a failed write instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
  return true;
}

void CSimPlant::Run() {
  loop_.Run();
}

// One socket serves the whole plant. Bound to the group address, it receives just what is sent to
// the group, not unicast on the same port.
bool CSimPlant::OpenMulticast(std::string* error) {
  multicast_ = BoundSocket(SOCK_DGRAM, kStateGroup, kMulticastPort);
  if (multicast_ < 0) {
    *error = "cannot bind the multicast port: " + std::string(strerror(errno));
    return false;
  }
  int one = 1;
  int zero = 0;
  // Delivers the receiving interface with each datagram, which OnMulticast needs to pick the
  // devices that heard it.
  setsockopt(multicast_, IPPROTO_IP, IP_PKTINFO, &one, sizeof(one));
  // Without this, Linux would also deliver datagrams for groups joined by other sockets on the
  // host.
  setsockopt(multicast_, IPPROTO_IP, IP_MULTICAST_ALL, &zero, sizeof(zero));
  int buffer = 1 << 20;
  setsockopt(multicast_, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof(buffer));
  // Joined once per interface, not per device, however many devices share it.
  for (auto& [ifindex, list] : byInterface_) {
    ip_mreqn m{};
    m.imr_multiaddr.s_addr = htonl(kStateGroup);
    m.imr_ifindex = ifindex;
    if (setsockopt(multicast_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof(m)) != 0) {
      *error = "cannot join the state group: " + std::string(strerror(errno));
      return false;
    }
  }
  return loop_.Add(multicast_, EPOLLIN, [this](uint32_t) { OnMulticast(); });
}

// Called at start, when a waiting device takes an address, and when a device returns under a new
// one. The answer socket does not depend on the device's own address, so one that is already open
// is kept.
bool CSimPlant::OpenUdp(Device* d) {
  d->udp = BoundSocket(SOCK_DGRAM, d->state.address, kUnicastPort);
  if (d->udp < 0) return false;
  // Blocking sends: a flood must not lose answers to a full send buffer.
  int buffer = 1 << 20;
  setsockopt(d->udp, SOL_SOCKET, SO_SNDBUFFORCE, &buffer, sizeof(buffer));
  if (d->state.setup.answerSource != 0 && d->answerUdp < 0) {
    // Any port: the tool reads the answer on the socket that asked.
    d->answerUdp = BoundSocket(SOCK_DGRAM, d->state.setup.answerSource, 0);
    if (d->answerUdp < 0) return false;
    setsockopt(d->answerUdp, SOL_SOCKET, SO_SNDBUFFORCE, &buffer, sizeof(buffer));
  }
  return loop_.Add(d->udp, EPOLLIN, [this, d](uint32_t) { OnUnicast(d); });
}

// Does nothing for an offline or silent device and skips listeners already open, so it can be
// called again after any state change.
bool CSimPlant::OpenListeners(Device* d) {
  if (!d->state.online || d->state.setup.silent) return true;
  for (bool web : {true, false}) {
    int& fd = web ? d->web : d->transfer;
    if (fd >= 0) continue;
    fd = BoundSocket(SOCK_STREAM | SOCK_NONBLOCK, d->state.address, web ? kWebPort : kTransferPort);
    if (fd < 0 || listen(fd, kListenBacklog) != 0) return false;
    // Copied by value, because d->web or d->transfer may hold another descriptor by the time the
    // callback runs.
    int listener = fd;
    loop_.Add(fd, EPOLLIN, [this, d, listener, web](uint32_t) { OnAccept(d, listener, web); });
  }
  return true;
}

void CSimPlant::CloseListeners(Device* d) {
  for (int* fd : {&d->web, &d->transfer}) {
    if (*fd < 0) continue;
    loop_.Remove(*fd);
    close(*fd);
    *fd = -1;
  }
}

void CSimPlant::UpdateListeners(Device* d) {
  if (!d->state.online || d->state.setup.silent) {
    CloseListeners(d);
    return;
  }
  OpenListeners(d);
}

// Reads until the socket is empty, and hands each request to each device on the interface it came
// in on. A malformed request is counted against each of them and gets no answer.
void CSimPlant::OnMulticast() {
  uint8_t data[1500];
  char control[256];
  while (true) {
    sockaddr_in from{};
    iovec iov{data, sizeof(data)};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof(from);
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    // The socket itself is blocking, so the flag is what ends the loop once nothing is left.
    ssize_t n = recvmsg(multicast_, &msg, MSG_DONTWAIT);
    if (n < 0) return;
    int ifindex = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_PKTINFO) continue;
      in_pktinfo info;
      std::memcpy(&info, CMSG_DATA(c), sizeof(info));
      ifindex = info.ipi_ifindex;
    }
    auto it = byInterface_.find(ifindex);
    // A request from an interface without simulated devices is dropped uncounted.
    if (it == byInterface_.end()) continue;
    bool valid = IsStateRequest(data, size_t(n), kMulticastRequestSize);
    uint32_t address = ntohl(from.sin_addr.s_addr);
    uint16_t port = ntohs(from.sin_port);
    for (Device* d : it->second) {
      if (!valid) {
        ++d->state.counters.badStateRequests;
        continue;
      }
      d->state.RecordRequest(address, port, true);
      Answer(d, address, port, true);
    }
  }
}

void CSimPlant::OnUnicast(Device* d) {
  uint8_t data[1500];
  while (true) {
    sockaddr_in from{};
    socklen_t length = sizeof(from);
    ssize_t n = recvfrom(d->udp, data, sizeof(data), MSG_DONTWAIT,
                         reinterpret_cast<sockaddr*>(&from), &length);
    if (n < 0) return;
    if (!IsStateRequest(data, size_t(n), kUnicastRequestSize)) {
      ++d->state.counters.badStateRequests;
      continue;
    }
    uint32_t address = ntohl(from.sin_addr.s_addr);
    uint16_t port = ntohs(from.sin_port);
    // Recorded before Answer decides, so requests a silent, offline or restarting device ignores
    // still show in its report.
    d->state.RecordRequest(address, port, false);
    Answer(d, address, port, false);
  }
}

// Applies the reasons not to answer, then sends at once or after the scaled delay.
void CSimPlant::Answer(Device* d, uint32_t toAddress, uint16_t toPort, bool multicast) {
  if (!d->state.online || d->state.setup.silent) return;
  if (multicast && d->state.setup.ignoresMulticast) return;
  uint32_t delay = d->state.setup.answerDelayMs;
  if (delay == 0) {
    SendState(d, toAddress, toPort, multicast);
    return;
  }
  loop_.After(Scaled(delay), [this, d, toAddress, toPort, multicast] {
    // Checked again, as the device may have gone offline or been set silent during the delay.
    if (d->state.online && !d->state.setup.silent) SendState(d, toAddress, toPort, multicast);
  });
}

// Message content is read at the time of sending, so a delayed answer shows the state as it is
// then, not as it was when asked.
void CSimPlant::SendState(Device* d, uint32_t toAddress, uint16_t toPort, bool multicast) {
  // No socket exists between leaving the old address and coming back under the new one, when a
  // delayed answer may still fall due.
  if (d->udp < 0) return;
  const DeviceConfig& setup = d->state.setup;
  const int from = d->answerUdp >= 0 ? d->answerUdp : d->udp;
  StateOptions options{setup.wrongMagic, setup.wrongVersion, setup.noTrailer};
  sockaddr_in to = Endpoint(toAddress, toPort);
  uint8_t message[kStateMessageSize];
  auto send = [&](const StateFields& fields, uint32_t trailer) {
    size_t n = BuildStateMessage(fields, trailer, options, message);
    int copies = setup.duplicateAnswer ? 2 : 1;
    for (int i = 0; i < copies; ++i)
      sendto(from, message, n, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  };
  StateFields fields = d->state.State();
  // Unicast requests get the real answer even from a flooding device.
  if (!multicast || setup.floodCount == 0) {
    send(fields, d->state.TrailerAddress());
    return;
  }
  // Made-up devices from the upper half of the device's /16 on (a flood
  // beyond 32767 runs on into the next /16).
  uint32_t count = setup.floodCount < kMaxFlood ? setup.floodCount : kMaxFlood;
  for (uint32_t i = 0; i < count; ++i) {
    // The lower half is replaced: i = 0 gives 0x8001 and i = 32766 gives 0xFFFF, after which the
    // carry moves into the upper half. The serial is derived from the same address, so each
    // made-up device has its own.
    uint32_t made = (d->state.address & 0xFFFF0000u) + 0x8001u + i;
    fields.serialNumber = DefaultSerial(made);
    fields.hostName = "QN-FLOOD-" + std::to_string(i);
    send(fields, made);
  }
}

// Takes each waiting connection until accept4 has none left. A transfer connection gets its own
// session object, while both kinds share the device's state.
void CSimPlant::OnAccept(Device* d, int listener, bool web) {
  while (true) {
    int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    c->device = d;
    c->web = web;
    if (!web) c->transfer = std::make_unique<CTransferSession>(&d->state);
    int one = 1;
    // Sends short replies at once instead of holding them back to be merged with later data.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    Connection* raw = c.get();
    connections_[fd] = std::move(c);
    loop_.Add(fd, EPOLLIN | EPOLLRDHUP,
              [this, raw](uint32_t events) { OnConnection(raw, events); });
  }
}

// Handles one wake-up: first flush what was waiting, then read once, pass the input to the
// protocol code and send what it produced. Closing frees c, so each path that closes returns
// without touching it again.
void CSimPlant::OnConnection(Connection* c, uint32_t events) {
  if (events & EPOLLOUT) {
    // Saved first, since Flush may free c and the map lookup is then the way to find out.
    int fd = c->fd;
    Flush(c);
    if (connections_.count(fd) == 0) return;  // closed while flushing
  }
  if (!(events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))) return;
  // One read per wake-up; the loop is level-triggered and calls again while
  // bytes are left, which saves a system call per transfer block.
  char buffer[kReadChunk];
  bool peerClosed = false;
  ssize_t n = recv(c->fd, buffer, sizeof(buffer), 0);
  if (n > 0)
    c->input.append(buffer, size_t(n));
  else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
    peerClosed = true;
  // Once closing is decided, further input is still read but thrown away, so the level-triggered
  // loop does not spin on it and a closing peer is noticed.
  if (c->closeAfterSend) c->input.clear();
  if (!c->input.empty()) {
    Device* d = c->device;
    if (c->web) {
      WebAction action = HandleWebInput(&d->state, &c->input, &c->output);
      if (action == WebAction::Reset) return CloseConnection(c, true);
      if (action == WebAction::Close) c->closeAfterSend = true;
    } else {
      TransferAction action = c->transfer->Feed(&c->input, &c->output);
      if (action == TransferAction::Reset) return CloseConnection(c, true);
      if (action == TransferAction::Close) c->closeAfterSend = true;
      if (action == TransferAction::RestartAfterSend) {
        c->closeAfterSend = true;
        c->restartAfterSend = true;
      }
    }
  }
  if (peerClosed) {
    // The peer is gone; a pending restart still happens.
    Device* d = c->restartAfterSend ? c->device : nullptr;
    CloseConnection(c, false);
    if (d) Restart(d);
    return;
  }
  Flush(c);
}

// Sends as much as the socket takes. With the output empty it carries out a pending close and
// restart, so c may be gone when this returns.
void CSimPlant::Flush(Connection* c) {
  while (!c->output.empty()) {
    ssize_t n = send(c->fd, c->output.data(), c->output.size(), MSG_NOSIGNAL);
    if (n > 0) {
      c->output.erase(0, size_t(n));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The socket buffer is full: ask to be woken when there is room, and carry on from the bytes
      // still in output.
      if (!c->waitingToWrite) loop_.Modify(c->fd, EPOLLIN | EPOLLRDHUP | EPOLLOUT);
      c->waitingToWrite = true;
      return;
    }
    if (n < 0 && errno == EINTR) continue;
    // The peer is unreachable, but an accepted apply still leads to its restart.
    Device* d = c->restartAfterSend ? c->device : nullptr;
    CloseConnection(c, false);
    if (d) Restart(d);
    return;
  }
  // A socket with room is nearly always writable, so leaving EPOLLOUT on would wake the loop
  // continuously.
  if (c->waitingToWrite) loop_.Modify(c->fd, EPOLLIN | EPOLLRDHUP);
  c->waitingToWrite = false;
  if (!c->closeAfterSend) return;
  Device* d = c->restartAfterSend ? c->device : nullptr;
  CloseConnection(c, false);
  if (d) Restart(d);
}

void CSimPlant::CloseConnection(Connection* c, bool reset) {
  int fd = c->fd;
  // Taken out of the loop before closing, because the number can be given to a new socket right
  // after.
  loop_.Remove(fd);
  if (reset)
    ResetAndClose(fd);
  else
    close(fd);
  connections_.erase(fd);  // frees c
}

// Takes the device down: listeners and connections close and web sessions are forgotten. If it is
// to move, its address is released now, so a waiting device can use it during the silent time.
// Without a move the UDP socket stays open and Answer keeps it quiet.
void CSimPlant::Restart(Device* d) {
  if (d->restarting) return;
  d->restarting = true;
  CSimDevice& s = d->state;
  s.online = false;
  ++s.restarts;
  CloseListeners(d);
  // Collected first, because CloseConnection erases from connections_ and would invalidate the
  // iterator of the loop.
  std::vector<Connection*> open;
  for (auto& [fd, c] : connections_) {
    if (c->device == d) open.push_back(c.get());
  }
  for (Connection* c : open) CloseConnection(c, false);
  s.sessions.clear();
  uint32_t newAddress = s.setup.newAddressAfterRestart;
  if (newAddress != 0 && newAddress != s.address) {
    loop_.Remove(d->udp);
    close(d->udp);
    d->udp = -1;
    RunIpBatch(IpAddressCommand("del", s.address, s.setup.interface));
    addedAddresses_.erase(s.address);
    // Must follow the close and the removal above, since the next device adds and binds this same
    // address.
    TakeFreedAddress(s.address);
  }
  // Leaves restarting set and the device offline, so later calls to Restart return at once.
  if (s.setup.neverBack) return;
  d->comeBack = loop_.After(Scaled(s.setup.restartSilentMs), [this, d] { ComeBack(d); });
}

// The first waiting device configured for this address gets it and stops waiting; others waiting
// for the same one stay absent.
void CSimPlant::TakeFreedAddress(uint32_t address) {
  for (auto& d : devices_) {
    DeviceConfig& setup = d->state.setup;
    if (!setup.waitsForAddress || setup.address != address) continue;
    setup.waitsForAddress = false;
    RunIpBatch(IpAddressCommand("add", address, setup.interface));
    addedAddresses_[address] = setup.interface;
    byAddress_[address] = d.get();
    // Set before opening, because OpenListeners skips offline devices.
    d->state.online = true;
    if (!OpenUdp(d.get()) || !OpenListeners(d.get()))
      std::fprintf(stderr, "quintor-sim: cannot bind %s\n", FormatAddress(address).c_str());
    return;
  }
}

// Ends the silent time. A moving device first gets its new address and a new UDP socket; after
// that both cases go online and listen again.
void CSimPlant::ComeBack(Device* d) {
  CSimDevice& s = d->state;
  uint32_t newAddress = s.setup.newAddressAfterRestart;
  if (newAddress != 0 && newAddress != s.address) {
    RunIpBatch(IpAddressCommand("add", newAddress, s.setup.interface));
    addedAddresses_[newAddress] = s.setup.interface;
    s.address = newAddress;
    // The setup follows along, so it names the address the device now has.
    s.setup.address = newAddress;
    byAddress_[newAddress] = d;
    // A second update keeps the new address.
    s.setup.newAddressAfterRestart = 0;
    if (!OpenUdp(d))
      std::fprintf(stderr, "quintor-sim: cannot bind %s\n", FormatAddress(newAddress).c_str());
  }
  d->restarting = false;
  s.online = true;
  OpenListeners(d);
}

// Success is shown by control_ being set. The length check leaves room for the terminating zero,
// which the copy includes.
void CSimPlant::OpenControl(std::string* error) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (controlPath_.size() >= sizeof(a.sun_path)) {
    *error = "control path too long";
    return;
  }
  std::memcpy(a.sun_path, controlPath_.c_str(), controlPath_.size() + 1);
  // A socket file left by an earlier run would make bind fail.
  unlink(controlPath_.c_str());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(fd, 8) != 0) {
    *error = "cannot open control socket " + controlPath_ + ": " + strerror(errno);
    if (fd >= 0) close(fd);
    return;
  }
  control_ = fd;
  loop_.Add(fd, EPOLLIN, [this](uint32_t) {
    while (true) {
      int client = accept4(control_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (client < 0) return;
      // Creates the empty line buffer that marks the client as connected.
      controlClients_[client];
      loop_.Add(client, EPOLLIN | EPOLLRDHUP,
                [this, client](uint32_t) { OnControlClient(client); });
    }
  });
}

void CSimPlant::OnControlClient(int fd) {
  // Holds an unfinished line between wake-ups: a command may arrive in pieces, or several in one
  // read.
  std::string& pending = controlClients_[fd];
  char buffer[4096];
  bool closed = false;
  while (true) {
    ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
    if (n > 0) {
      pending.append(buffer, size_t(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    closed = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    break;
  }
  size_t end;
  while ((end = pending.find('\n')) != std::string::npos) {
    std::string line = pending.substr(0, end);
    pending.erase(0, end + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string answer = Control(line) + "\n";
    // Answers are short; the client reads them at once.
    size_t sent = 0;
    while (sent < answer.size()) {
      ssize_t n = send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
      if (n <= 0 && errno != EINTR && errno != EAGAIN) break;
      if (n > 0) sent += size_t(n);
    }
  }
  // Complete lines have been answered by now, so this limits just the unfinished rest: a client
  // sending over 4096 bytes without a newline is cut off.
  if (pending.size() > kMaxControlLine) closed = true;
  if (!closed) return;
  loop_.Remove(fd);
  close(fd);
  controlClients_.erase(fd);
}

// Builds a single answer line of name=value pairs. Sources are comma-separated as address:port:m
// for multicast or :u for unicast. The hash is taken from a copy of the running digest, so a query
// in the middle of an upload does not disturb it.
std::string CSimPlant::Report(Device* d) {
  const CSimDevice& s = d->state;
  const DeviceCounters& c = s.counters;
  std::string sources;
  for (const RequestSource& r : c.sources) {
    if (!sources.empty()) sources += ',';
    sources +=
        FormatAddress(r.address) + ":" + std::to_string(r.port) + (r.multicast ? ":m" : ":u");
  }
  auto field = [](const char* name, const std::string& value) {
    return std::string(" ") + name + "=" + EscapeValue(value);
  };
  auto number = [&](const char* name, uint64_t value) {
    return field(name, std::to_string(value));
  };
  return std::string("OK found=1") + number("multicastRequests", c.multicastRequests) +
         number("unicastRequests", c.unicastRequests) +
         number("badStateRequests", c.badStateRequests) + field("sources", sources) +
         number("logins", c.logins) + number("refusedLogins", c.refusedLogins) +
         number("toggles", c.toggles) + number("logouts", c.logouts) +
         number("webRequests", c.webRequests) +
         number("measurementRunning", s.measurementRunning ? 1 : 0) +
         field("firmwareRelease", s.firmwareRelease) + field("uploadedFileName", s.image.fileName) +
         number("byteCount", s.image.bytes) + number("blocks", s.image.blocks) +
         field("sha256", s.image.sha.Hex()) + number("updatesApplied", s.updatesApplied) +
         number("restarts", s.restarts) + field("currentAddress", FormatAddress(s.address)) +
         number("online", s.online ? 1 : 0);
}

// Runs one command line and returns the answer without its newline. Asking about an unknown
// address is a normal result, found=0, whereas setting a field on one is an error.
std::string CSimPlant::Control(const std::string& line) {
  std::vector<std::string> words = SplitWords(line);
  if (words.empty()) return "ERR empty command";
  const std::string& command = words[0];
  if (command == "PING") return "OK";
  if (command == "RESET") {
    for (auto& d : devices_) d->state.ResetCounters();
    return "OK";
  }
  if (command == "COUNT") return "OK devices=" + std::to_string(devices_.size());
  if (command != "QUERY" && command != "SET") return "ERR unknown command " + command;
  uint32_t address = 0;
  if (words.size() < 2 || !ParseAddress(words[1], &address)) return "ERR bad address";
  Device* d = Find(address);
  if (command == "QUERY") return d ? Report(d) : "OK found=0";
  if (!d) return "ERR no device " + words[1];
  // Fields take effect from left to right, and the first bad one ends the command.
  for (size_t i = 2; i < words.size(); ++i) {
    size_t eq = words[i].find('=');
    std::string name = words[i].substr(0, eq);
    std::string value;
    if (eq == std::string::npos || !UnescapeValue(words[i].substr(eq + 1), &value))
      return "ERR expected name=value: " + words[i];
    // Both are tied to open sockets and the address maps, which a plain field change would not
    // update.
    if (name == "address" || name == "interface") return "ERR " + name + " cannot change";
    if (!SetField(&d->state.setup, name, value)) return "ERR bad field " + words[i];
    // These two are start values in a config; on a running device they set
    // the current state.
    if (name == "measurementRunning")
      d->state.measurementRunning = d->state.setup.measurementRunning;
    if (name == "firmwareRelease") d->state.firmwareRelease = d->state.setup.firmwareRelease;
  }
  // A change of silent has to open or close the web and transfer ports.
  UpdateListeners(d);
  return "OK";
}

}  // namespace sim
