// The simulator in the test network, spoken to with raw sockets written here
// from the wire layouts, not with the tool's classes.

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>

#include "tests/sim/golden_bytes.h"
#include "tests/support/sim_control.h"
#include "tests/support/test_network.h"

namespace {

using simtest::Bytes;
using simtest::Quoted;
using simtest::TransferRequest;
using testsupport::Hex;
using testsupport::ReadBe32;
using testsupport::ToBytes;
using testsupport::WireBytes;

const uint32_t kTool = sim::MakeAddress(10, 201, 0, 1);
const uint32_t kDeviceA = sim::MakeAddress(10, 201, 1, 1);
const uint32_t kDeviceB = sim::MakeAddress(10, 201, 1, 2);
const uint32_t kGroup = sim::MakeAddress(224, 0, 5, 128);
constexpr double kTimeScale = 0.01;

// Takes address and port in host byte order and converts both here, so callers do not. Address 0
// means any local address.
sockaddr_in Endpoint(uint32_t address, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(address);
  a.sin_port = htons(port);
  return a;
}

// A UDP socket as the tool's search uses one: bound to a port of its own,
// multicast out of tool0.
class StateSocket {
 public:
  explicit StateSocket(uint16_t port) : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in local = Endpoint(0, port);
    bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof(local));
    ip_mreqn m{};
    // Names the interface by index, so multicast leaves through tool0 whatever the routing table
    // says.
    m.imr_ifindex = int(if_nametoindex("tool0"));
    setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &m, sizeof(m));
    int buffer = 8 << 20;  // a thousand answers arrive at once
    // The FORCE variant may exceed the system's limit on receive buffers but needs network
    // administration rights.
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof(buffer));
  }
  ~StateSocket() { close(fd_); }

  // A failed ASSERT leaves only this function, not the calling test, which then goes on and fails
  // at its missing answer.
  void Send(const Bytes& data, uint32_t address, uint16_t port) {
    sockaddr_in to = Endpoint(address, port);
    ASSERT_EQ(
        sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)),
        ssize_t(data.size()));
  }

  struct Datagram {
    Bytes data;
    uint32_t address;
    uint16_t port;
  };
  // Reads until count datagrams arrived or nothing came for quietMs.
  std::vector<Datagram> Receive(size_t count, int quietMs) {
    std::vector<Datagram> got;
    // The quiet time starts anew with each datagram, so a call can last longer than quietMs.
    // Asking for more datagrams than are expected makes the call wait out the quiet time, which is
    // how tests show that nobody else answered.
    while (got.size() < count) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, quietMs) <= 0) break;
      uint8_t buffer[1500];
      sockaddr_in from{};
      socklen_t length = sizeof(from);
      ssize_t n =
          recvfrom(fd_, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (n < 0) break;
      got.push_back({Bytes(buffer, buffer + n), ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)});
    }
    return got;
  }

 private:
  int fd_;
};

const Bytes kMulticastRequest = Hex("09 6C 00 02 00 00 00 02");
// The zeros bring the request to 284 bytes, the length of an answer. It is built from the constant
// above, which must stay first because these objects are initialised in the order they are
// defined.
const Bytes kUnicastRequest = WireBytes(kMulticastRequest).Zeros(276);

// Returns a connected socket that the caller must close, or -1.
int Connect(uint32_t address, uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to = Endpoint(address, port);
  // A restarting device drops the SYN instead of refusing it; without a bound
  // connect waits out every retransmission (over a minute).
  timeval connectTimeout{1, 0};
  // On Linux the send timeout also bounds connect.
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &connectTimeout, sizeof(connectTimeout));
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
    close(fd);
    return -1;
  }
  timeval timeout{2, 0};
  // Keeps a peer that accepts but never replies from hanging a test: recv gives up after 2
  // seconds.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  return fd;
}

// One GET on its own connection; the first read of the reply.
std::string HttpGet(uint32_t address, const std::string& query) {
  // The result tells a refused or timed-out connection, "<no connection>", from one that gave no
  // data, an empty string.
  int fd = Connect(address, 80);
  if (fd < 0) return "<no connection>";
  std::string request = "GET /QUINTOR/XMLResponse.aspx?" + query +
                        " HTTP/1.1\r\nHost: " + sim::FormatAddress(address) +
                        "\r\nConnection: keep-alive\r\n\r\n";
  // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would end
  // the whole test program.
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  char buffer[1464];
  ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
  close(fd);
  return n > 0 ? std::string(buffer, size_t(n)) : std::string();
}

// Sends one request and reads its reply: status and state code.
bool Exchange(int fd, const Bytes& request, uint32_t* status, uint32_t* state) {
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()))
    return false;
  uint8_t reply[1464];
  ssize_t n = recv(fd, reply, sizeof(reply), 0);
  // A short, missing or late reply counts as a failure and leaves status and state as they were.
  if (n < 36) return false;
  *status = ReadBe32(reply + 16);
  *state = ReadBe32(reply + 24);
  return true;
}

// Uploads image under the name and polls until state 7; false on any error.
bool Upload(uint32_t address, const std::string& name, const std::string& image) {
  // The whole upload runs on one connection: 0xFFFD opens it with the file name, the blocks follow
  // numbered from 1, 0xFFFE ends the data and 0xFFFF asks for progress. Each request waits for its
  // reply, and the first error skips everything after it except the close.
  int fd = Connect(address, 1100);
  if (fd < 0) return false;
  uint32_t status = 0, state = 0;
  bool ok = Exchange(fd,
                     TransferRequest(0xFFFD, ToBytes(name).Zeros(name.size() + 2),
                                     uint32_t(name.size() + 13)),
                     &status, &state) &&
            status == 0;
  size_t at = 0;
  uint32_t block = 1;
  while (ok) {
    size_t n = std::min<size_t>(1200, image.size() - at);
    Bytes data(image.begin() + long(at), image.begin() + long(at + n));
    ok = Exchange(fd, TransferRequest(block++, data, uint32_t(n + 12)), &status, &state) &&
         status == 0;
    at += n;
    // A short block ends the data, and so does reaching the end exactly: 2400 bytes go out as two
    // full blocks with no empty third. An empty image still sends one empty block.
    if (n < 1200 || at == image.size()) break;
  }
  ok = ok && Exchange(fd, TransferRequest(0xFFFE, {}, 12), &status, &state) && status == 0;
  // At most 20 polls without a pause between them; each one is paced by the wait for its reply.
  for (int i = 0; ok && i < 20 && state != 7; ++i)
    ok = Exchange(fd, TransferRequest(0xFFFF, {}, 12), &status, &state) && status == 0;
  close(fd);
  // Polls that all succeed without reaching state 7 still make the upload fail.
  return ok && state == 7;
}

// Polls the report until pred holds (real time, bounded).
template <typename Pred>
bool WaitFor(sim::Simulator& simulator, uint32_t address, Pred pred) {
  // 200 rounds of 10 ms give about 2 seconds plus the time of the queries. Each round looks at a
  // fresh report.
  for (int i = 0; i < 200; ++i) {
    if (pred(simulator.Query(address))) return true;
    usleep(10000);
  }
  return false;
}

// B differs from A in type and is stopped, so an answer carrying the other device's data is
// noticed.
std::vector<sim::DeviceConfig> TwoDevices() {
  sim::DeviceConfig a;
  a.address = kDeviceA;
  a.restartSilentMs = 2000;  // 20 ms at the test's scale
  sim::DeviceConfig b;
  b.address = kDeviceB;
  b.hardwareType = 5;
  b.measurementRunning = false;
  return {a, b};
}

TEST(SimulatorNetwork, StateRequestsAnsweredFromEachDevice) {
  QMT_REQUIRE_TEST_NETWORK();
  sim::Simulator simulator;
  ASSERT_TRUE(simulator.Start(TwoDevices(), kTimeScale));
  StateSocket socket(49152);
  socket.Send(kMulticastRequest, kGroup, 2364);
  auto answers = socket.Receive(2, 1000);
  ASSERT_EQ(answers.size(), 2u);
  std::set<uint32_t> sources;
  for (const auto& a : answers) {
    ASSERT_EQ(a.data.size(), 284u);
    EXPECT_EQ(a.port, 2365);
    EXPECT_EQ(Bytes(a.data.begin(), a.data.begin() + 8), Hex("09 6C 00 02 00 00 00 01"));
    EXPECT_EQ(a.data[279], 1);
    EXPECT_EQ(ReadBe32(a.data.data() + 280), a.address) << "trailer names the sender";
    // The type follows directly after the 8-byte header. Offsets written as 8 + n below count from
    // the end of that header.
    EXPECT_EQ(ReadBe32(a.data.data() + 8), a.address == kDeviceA ? 11u : 5u);
    sources.insert(a.address);
  }
  EXPECT_EQ(sources, (std::set<uint32_t>{kDeviceA, kDeviceB}));

  socket.Send(kUnicastRequest, kDeviceB, 2365);
  answers = socket.Receive(1, 1000);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].address, kDeviceB);
  // Bit value 2 of this word is set while the measurement is stopped.
  EXPECT_EQ(ReadBe32(answers[0].data.data() + 8 + 243) & 2, 2u) << "B is stopped";

  sim::DeviceReport b = simulator.Query(kDeviceB);
  ASSERT_TRUE(b.found);
  EXPECT_EQ(b.multicastRequests, 1u);
  EXPECT_EQ(b.unicastRequests, 1u);
  // Sources are listed in order of arrival: the multicast request first, then the unicast one.
  ASSERT_EQ(b.requestSources.size(), 2u);
  EXPECT_EQ(b.requestSources[0].address, kTool);
  EXPECT_EQ(b.requestSources[0].port, 49152);
  EXPECT_TRUE(b.requestSources[0].multicast);
  EXPECT_FALSE(b.requestSources[1].multicast);
  EXPECT_EQ(simulator.Query(kDeviceA).unicastRequests, 0u);
  EXPECT_FALSE(simulator.Query(sim::MakeAddress(10, 201, 1, 9)).found);

  ASSERT_TRUE(simulator.ResetCounters());
  // With the counters at zero, the count of 1 checked further down can come only from the request
  // sent to the silent device.
  EXPECT_EQ(simulator.Query(kDeviceB).multicastRequests, 0u);

  // Options change on the running device; a bad one is refused.
  ASSERT_TRUE(simulator.SetOption(kDeviceB, "silent", "1"));
  EXPECT_FALSE(simulator.SetOption(kDeviceB, "silent", "maybe"));
  // The address is fixed once the device runs, so even a well-formed new one is refused.
  EXPECT_FALSE(simulator.SetOption(kDeviceB, "address", "10.201.1.3"));
  socket.Send(kUnicastRequest, kDeviceB, 2365);
  EXPECT_TRUE(socket.Receive(1, 200).empty());
  EXPECT_EQ(simulator.Query(kDeviceB).unicastRequests, 1u) << "seen, not answered";

  // A device only an address reaches: the search hears nothing from it.
  ASSERT_TRUE(simulator.SetOption(kDeviceB, "silent", "0"));
  ASSERT_TRUE(simulator.SetOption(kDeviceB, "ignoresMulticast", "1"));
  socket.Send(kMulticastRequest, kGroup, 2364);
  // Asks for two answers though one is expected, so the call listens for another 500 ms after A's
  // answer and would catch B's.
  answers = socket.Receive(2, 500);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].address, kDeviceA);
  socket.Send(kUnicastRequest, kDeviceB, 2365);
  answers = socket.Receive(1, 1000);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].address, kDeviceB);
}

TEST(SimulatorNetwork, WebLoginAndTransferThenRestart) {
  QMT_REQUIRE_TEST_NETWORK();
  sim::Simulator simulator;
  ASSERT_TRUE(simulator.Start(TwoDevices(), kTimeScale));

  // The reply hands out a five-character session ID, which takes the place of 393216 at the front
  // of the later queries.
  std::string sid = Quoted(HttpGet(kDeviceA, "393216?0?221?XMLRurovizConfig.html"), "SessionID");
  ASSERT_EQ(sid.size(), 5u);
  EXPECT_NE(
      HttpGet(kDeviceA, sid + "?0?196?255?0?%61%64%6D%69%6E?set.html").find("success=\"true\""),
      std::string::npos);
  std::string dataSet = HttpGet(kDeviceA, sid + "?0?193?XMLResponseDataSet.html");
  // Cutting the text at the group first makes Quoted find that group's value and not an earlier
  // one. If the group is missing, substr throws and the test fails.
  EXPECT_EQ(Quoted(dataSet.substr(dataSet.find("group=\"2;11\"")), "value="), "Stop");
  EXPECT_NE(HttpGet(kDeviceA, sid + "?0?193?255?2??set.html").find("success=\"true\""),
            std::string::npos);
  sim::DeviceReport a = simulator.Query(kDeviceA);
  EXPECT_EQ(a.logins, 1u);
  EXPECT_FALSE(a.measurementRunning);

  // One million 'a': a published SHA-256 test vector.
  ASSERT_TRUE(Upload(kDeviceA, "firmware2_0_1_7.qn", std::string(1000000, 'a')));
  a = simulator.Query(kDeviceA);
  EXPECT_EQ(a.uploadedFileName, "firmware2_0_1_7.qn");
  EXPECT_EQ(a.byteCount, 1000000u);
  // 833 full blocks of 1200 bytes carry 999600 bytes, and a last block carries the remaining 400.
  EXPECT_EQ(a.blocks, 834u);
  EXPECT_EQ(a.sha256, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  EXPECT_EQ(a.updatesApplied, 1u);
  EXPECT_EQ(a.restarts, 1u);

  ASSERT_TRUE(WaitFor(simulator, kDeviceA, [](const sim::DeviceReport& r) { return r.online; }));
  a = simulator.Query(kDeviceA);
  // The release comes from the uploaded file's name, with its underscores read as dots.
  EXPECT_EQ(a.firmwareRelease, "2.0.1.7");
  EXPECT_FALSE(a.measurementRunning) << "comes back as it was left";
  StateSocket socket(49162);
  socket.Send(kUnicastRequest, kDeviceA, 2365);
  auto answers = socket.Receive(1, 1000);
  ASSERT_EQ(answers.size(), 1u);
  // Reads up to the first zero byte, so the release must be zero-terminated inside the answer.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(answers[0].data.data()) + 8 + 69), "2.0.1.7");
}

TEST(SimulatorNetwork, SilentWhileRestartingAndBackUnderNewAddress) {
  QMT_REQUIRE_TEST_NETWORK();
  const uint32_t moved = sim::MakeAddress(10, 201, 7, 7);
  sim::DeviceConfig a;
  a.address = kDeviceA;
  // Long enough for the 10 ms polling below to catch the device while it is offline.
  a.restartSilentMs = 30000;  // 300 ms at the test's scale
  a.newAddressAfterRestart = moved;
  sim::Simulator simulator;
  ASSERT_TRUE(simulator.Start({a}, kTimeScale));
  ASSERT_TRUE(Upload(kDeviceA, "firmware1.1.0.0.qn", "image"));

  // The restart begins just after the finished reply has gone out.
  ASSERT_TRUE(WaitFor(simulator, kDeviceA, [](const sim::DeviceReport& r) { return !r.online; }));
  // The attempt may use its full second, longer than the 300 ms of silence, and still fails
  // because the device comes back under the other address.
  EXPECT_EQ(Connect(kDeviceA, 80), -1) << "web port closed while restarting";
  ASSERT_TRUE(WaitFor(simulator, kDeviceA, [](const sim::DeviceReport& r) { return r.online; }));
  // Queries keep using the configured address after the move; the one in use is in currentAddress.
  sim::DeviceReport r = simulator.Query(kDeviceA);
  EXPECT_EQ(r.currentAddress, moved);
  StateSocket socket(49162);
  socket.Send(kUnicastRequest, moved, 2365);
  auto answers = socket.Receive(1, 1000);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].address, moved);
  // The trailer must follow the move as well, not just the sender address of the datagram.
  EXPECT_EQ(ReadBe32(answers[0].data.data() + 280), moved);
  int web = Connect(moved, 80);
  EXPECT_GE(web, 0);
  if (web >= 0) close(web);
}

TEST(SimulatorNetwork, ThousandDevicesAnswerOneMulticastRequestAtOnce) {
  QMT_REQUIRE_TEST_NETWORK();
  sim::Simulator simulator;
  ASSERT_TRUE(simulator.Start(sim::MakePlant(1000, sim::PlantAddress(0, 0)), kTimeScale));
  StateSocket socket(49153);
  socket.Send(kMulticastRequest, kGroup, 2364);
  // How fast they answer is a figure of bench/sim_bench.cpp.
  auto answers = socket.Receive(1000, 1000);
  std::set<uint32_t> sources;
  // Counting distinct senders matters because Receive stops at 1000 datagrams: a device answering
  // twice would push out another's answer and leave the set short.
  for (const auto& a : answers) sources.insert(a.address);
  EXPECT_EQ(sources.size(), 1000u);
}

}  // namespace
