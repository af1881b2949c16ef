// CQNSocket over loopback: receives, connects, closes and failure paths.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/qn_socket.h"
#include "platform/time_scale.h"
#include "tests/platform/scale_guard.h"

// Counts close() calls on one descriptor, to see a handle closed twice.
namespace {
// -1 watches nothing, since the replacement close() looks only at descriptors from 0 up.
std::atomic<int> g_watchedFd{-1};
std::atomic<int> g_watchedCloses{0};
}  // namespace

// This definition takes the place of the C library's for the test program. It goes straight to the
// system call because calling close() here would recurse. The count rises before the call, so a
// second close that fails is counted too.
extern "C" int close(int fd) {
  if (fd >= 0 && fd == g_watchedFd.load()) g_watchedCloses.fetch_add(1);
  return static_cast<int>(syscall(SYS_close, fd));
}

// While set, the system refuses to create sockets (as with no descriptor left).
namespace {
std::atomic<bool> g_refuseSockets{false};
}  // namespace

// Serves the test helpers as well as CQNSocket, so a Listener has to be created before
// g_refuseSockets is set.
extern "C" int socket(int domain, int type, int protocol) {
  if (g_refuseSockets.load()) {
    errno = EMFILE;
    return -1;
  }
  return static_cast<int>(syscall(SYS_socket, domain, type, protocol));
}

namespace {

constexpr uint32_t kLoopback = 0x7F000001;

// Type 0 is a datagram socket. With the default time-out off, the argument given to Receive
// decides how long it waits.
SocketSettings DatagramSettings() {
  SocketSettings s;
  s.type = 0;
  s.useDefaultTimeout = false;
  return s;
}

// The stream client settings of the web and transfer clients.
SocketSettings StreamClientSettings() {
  SocketSettings s;
  s.type = 1;
  // Makes Receive wait receiveTimeoutMs whatever its argument says.
  s.useDefaultTimeout = true;
  s.receiveTimeoutMs = 1000;
  s.bindClientPort = true;
  s.clientPort = 0;
  return s;
}

// Returns the port in host byte order. 0 means either that the query failed or that the socket is
// not bound yet; the tests use the second meaning to show that a refused Bind changed nothing.
uint16_t LocalPort(int fd) {
  sockaddr_in sa;
  socklen_t length = sizeof(sa);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &length) != 0) return 0;
  return ntohs(sa.sin_port);
}

// A plain listening socket on loopback, with the backlog given.
class Listener {
 public:
  // sin_port stays 0, so the system picks a free port and parallel runs do not collide. The port
  // can be read back only after bind.
  explicit Listener(int backlog = 8) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(kLoopback);
    bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
    listen(fd_, backlog);
    port_ = LocalPort(fd_);
  }
  ~Listener() {
    for (int fd : accepted_) ::close(fd);
    ::close(fd_);
  }
  uint16_t port() const { return port_; }
  int fd() const { return fd_; }
  int AcceptOne() {
    // Blocks until a connection is there. Once a client's Connect has succeeded, the handshake is
    // done and the connection waits in the backlog, so the call returns at once.
    const int fd = accept(fd_, nullptr, nullptr);
    if (fd >= 0) accepted_.push_back(fd);
    return fd;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::vector<int> accepted_;
};

// A port on loopback with nothing listening: bound once, then released.
uint16_t FreeTcpPort() {
  // The socket never connects, so closing it leaves no waiting state that would hold the port.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(kLoopback);
  bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
  const uint16_t port = LocalPort(fd);
  ::close(fd);
  return port;
}

// The text must fit into data, as its length is not checked. No NUL is copied; length alone marks
// the end.
SocketBuffer Datagram(const std::string& text) {
  SocketBuffer b;
  memcpy(b.data, text.data(), text.size());
  b.length = static_cast<int32_t>(text.size());
  return b;
}

TEST(SocketReceive, TimeoutZeroOnEmptySocketLooksOnceAndFails) {
  CQNSocket receiver(DatagramSettings());
  ASSERT_TRUE(receiver.Bind(kLoopback, 0));
  SocketBuffer buffer;
  // A value that Receive must overwrite: finding -1 afterwards proves it set the length on failure
  // too.
  buffer.length = 99;
  const uint64_t start = platform::MonotonicMs();
  EXPECT_FALSE(receiver.Receive(buffer, 0));
  EXPECT_LT(platform::MonotonicMs() - start, 50u);
  EXPECT_EQ(buffer.length, -1);
}

TEST(SocketReceive, TimeoutZeroOnQueuedDatagramDeliversItAndItsSender) {
  CQNSocket receiver(DatagramSettings());
  ASSERT_TRUE(receiver.Bind(kLoopback, 0));
  CQNSocket sender(DatagramSettings());
  // Binding the sender gives it a known port to compare with the reported peer.
  ASSERT_TRUE(sender.Bind(kLoopback, 0));
  ASSERT_TRUE(sender.SendTo(kLoopback, LocalPort(receiver.MainSocket()), Datagram("hello")));

  SocketPeer peer{0, 0};
  SocketBuffer buffer;
  // Time-out 0 is enough because a loopback datagram is already queued at the receiver when the
  // send returns.
  ASSERT_TRUE(receiver.ReceiveFrom(peer, buffer, 0));
  EXPECT_EQ(buffer.length, 5);
  EXPECT_EQ(std::string(buffer.data, 5), "hello");
  EXPECT_EQ(peer.address, kLoopback);
  EXPECT_EQ(peer.port, LocalPort(sender.MainSocket()));
}

TEST(SocketReceive, FailedReceiveFromLeavesPeerUntouched) {
  CQNSocket receiver(DatagramSettings());
  ASSERT_TRUE(receiver.Bind(kLoopback, 0));
  // Recognisable values, so that clearing the peer on failure would be noticed as well.
  SocketPeer peer{0x01020304, 77};
  SocketBuffer buffer;
  EXPECT_FALSE(receiver.ReceiveFrom(peer, buffer, 0));
  EXPECT_EQ(peer.address, 0x01020304u);
  EXPECT_EQ(peer.port, 77);
}

TEST(SocketReceive, StreamWhosePeerClosedGivesLengthZero) {
  Listener listener;
  CQNSocket client(StreamClientSettings());
  ASSERT_TRUE(client.Connect(kLoopback, listener.port(), 1000));
  const int server = listener.AcceptOne();
  ASSERT_GE(server, 0);
  ::close(server);
  SocketBuffer buffer;
  // An orderly close also answers false, but with length 0, while an empty socket gives -1. The
  // length is how a caller tells the two apart.
  EXPECT_FALSE(client.Receive(buffer, 1000));
  EXPECT_EQ(buffer.length, 0);
}

TEST(SocketReceive, DefaultTimeoutOverridesTheArgumentAndFollowsSetReceiveTimeout) {
  SocketSettings settings = DatagramSettings();
  settings.useDefaultTimeout = true;
  settings.receiveTimeoutMs = 0;
  CQNSocket receiver(settings);
  ASSERT_TRUE(receiver.Bind(kLoopback, 0));
  SocketBuffer buffer;

  uint64_t start = platform::MonotonicMs();
  EXPECT_FALSE(receiver.Receive(buffer, 5000));
  EXPECT_LT(platform::MonotonicMs() - start, 100u) << "the 5000 ms argument must be ignored";

  // The new default applies from the next Receive on, and the argument 0 is ignored just as 5000
  // was before.
  receiver.SetReceiveTimeout(300);
  start = platform::MonotonicMs();
  EXPECT_FALSE(receiver.Receive(buffer, 0));
  const uint64_t waited = platform::MonotonicMs() - start;
  // 20 ms of slack below the 300 ms allow for clock granularity; the wide upper bound allows for a
  // busy machine.
  EXPECT_GE(waited, 280u);
  EXPECT_LT(waited, 1500u);
}

TEST(SocketReceive, ArgumentCountsWithoutDefaultTimeout) {
  CQNSocket receiver(DatagramSettings());
  ASSERT_TRUE(receiver.Bind(kLoopback, 0));
  SocketBuffer buffer;
  const uint64_t start = platform::MonotonicMs();
  EXPECT_FALSE(receiver.Receive(buffer, 200));
  EXPECT_GE(platform::MonotonicMs() - start, 180u);
}

TEST(SocketReceive, ScaledTimeoutKeepsItsFloor) {
  ScaleGuard scale(0.001);
  CQNSocket receiver(DatagramSettings());
  ASSERT_TRUE(receiver.Bind(kLoopback, 0));
  SocketBuffer buffer;
  const uint64_t start = platform::MonotonicMs();
  // Scaled by 0.001, 10000 ms would be only 10 ms. The wait must still reach kTimeoutFloorMs, less
  // 10 ms for measuring.
  EXPECT_FALSE(receiver.Receive(buffer, 10000));
  const uint64_t waited = platform::MonotonicMs() - start;
  EXPECT_GE(waited, platform::kTimeoutFloorMs - 10);
  EXPECT_LT(waited, 1000u);
}

// A subclass that accepts any length: Receive must ask IsReceiveLengthValid virtually.
class AnyLengthSocket : public CQNSocket {
 public:
  using CQNSocket::CQNSocket;
  bool IsReceiveLengthValid(int32_t) override { return true; }
};

TEST(SocketReceive, LengthCheckIsTheOverridableOne) {
  AnyLengthSocket receiver(DatagramSettings());
  ASSERT_TRUE(receiver.Bind(kLoopback, 0));
  SocketBuffer buffer;
  // On an empty socket a plain CQNSocket answers false. True with length -1 shows that the
  // override alone decides the result, and that the length is left as the read gave it.
  EXPECT_TRUE(receiver.Receive(buffer, 0));
  EXPECT_EQ(buffer.length, -1);
}

TEST(SocketSend, SendToPortZeroFails) {
  CQNSocket sender(DatagramSettings());
  ASSERT_TRUE(sender.Bind(kLoopback, 0));
  EXPECT_FALSE(sender.SendTo(kLoopback, 0, Datagram("x")));
}

TEST(SocketSend, LengthOutsideTheBufferIsRefused) {
  CQNSocket receiver(DatagramSettings());
  ASSERT_TRUE(receiver.Bind(kLoopback, 0));
  const uint16_t port = LocalPort(receiver.MainSocket());
  CQNSocket sender(DatagramSettings());
  SocketBuffer buffer = Datagram("x");
  // The nearest values outside the valid range on either side: one below 0 and one above the
  // buffer size.
  for (int32_t length : {-1, kSocketBufferSize + 1}) {
    buffer.length = length;
    EXPECT_FALSE(sender.SendTo(kLoopback, port, buffer)) << length;
  }
  // The receiver is asked as well, since a send could report failure after the data had gone out.
  SocketBuffer got;
  EXPECT_FALSE(receiver.Receive(got, 0)) << "nothing may have been sent";
}

TEST(SocketSend, SendToResetConnectionFailsWithoutSignal) {
  Listener listener;
  CQNSocket client(StreamClientSettings());
  ASSERT_TRUE(client.Connect(kLoopback, listener.port(), 1000));
  const int server = listener.AcceptOne();
  ASSERT_GE(server, 0);
  // Abortive close on the server side: the next sends meet a reset.
  const linger abortive{1, 0};
  // Lingering switched on with a time of 0 makes close() send a reset instead of the normal end of
  // stream.
  setsockopt(server, SOL_SOCKET, SO_LINGER, &abortive, sizeof(abortive));
  ::close(server);
  SocketBuffer buffer = Datagram("GET / HTTP/1.1\r\n\r\n");
  bool failed = false;
  // The first sends may still succeed, because the kernel accepts data before the reset has been
  // handled. So the loop tries up to 20 times with a short pause.
  for (int i = 0; i < 20 && !failed; ++i) {
    failed = !client.SendBuffer(buffer);
    platform::SleepMs(5);
  }
  EXPECT_TRUE(failed);  // and the process is still alive: no SIGPIPE
}

TEST(SocketConnect, RefusedConnectFailsAfterTheTimeoutAndReopens) {
  const uint16_t port = FreeTcpPort();
  CQNSocket client(StreamClientSettings());
  const uint64_t start = platform::MonotonicMs();
  EXPECT_FALSE(client.Connect(kLoopback, port, 300));
  const uint64_t took = platform::MonotonicMs() - start;
  // The minimum is 300 ms time-out plus 200 ms reopen delay, less 20 ms slack, so 480 ms. Loopback
  // refuses at once, so a shorter time would mean that Connect gave up early.
  EXPECT_GE(took, 300u + 200u - 20u) << "a refusal is reported when the time-out has run out";
  EXPECT_LT(took, 2000u);
  // After a failure there is no data socket, but a new main socket is in place.
  EXPECT_LT(client.DataSocket(), 0);
  EXPECT_GE(client.MainSocket(), 0) << "reopened for the next connect";
}

TEST(SocketConnect, SilentPeerTimesOutThenTheSameObjectConnects) {
  // Backlog 0 holds one connection; further SYNs are dropped while it is full.
  Listener listener(0);
  std::vector<std::unique_ptr<CQNSocket>> fillers;
  // How many of these get through depends on how the kernel counts the backlog, so their results
  // are not checked. They stay alive in the vector to keep the queue full.
  for (int i = 0; i < 4; ++i) {
    fillers.push_back(std::make_unique<CQNSocket>(StreamClientSettings()));
    fillers.back()->Connect(kLoopback, listener.port(), 200);
  }
  CQNSocket client(StreamClientSettings());
  const uint64_t start = platform::MonotonicMs();
  EXPECT_FALSE(client.Connect(kLoopback, listener.port(), 400));
  const uint64_t took = platform::MonotonicMs() - start;
  // 400 ms time-out plus 200 ms reopen delay, less 20 ms slack.
  EXPECT_GE(took, 400u + 200u - 20u);
  EXPECT_LT(took, 2000u);

  Listener open;
  EXPECT_TRUE(client.Connect(kLoopback, open.port(), 1000));
  EXPECT_GE(client.DataSocket(), 0);
  // A connected client has one descriptor under both names, which matters when it is closed.
  EXPECT_EQ(client.DataSocket(), client.MainSocket());
}

TEST(SocketConnect, TakenClientPortStillConnectsFromAnotherPort) {
  Listener listener;
  Listener holder;  // takes the client port
  SocketSettings settings = StreamClientSettings();
  // The holder is listening on this port, so the client cannot bind it and has to fall back to
  // another one.
  settings.clientPort = holder.port();
  CQNSocket client(settings);
  ASSERT_TRUE(client.Connect(kLoopback, listener.port(), 1000));
  const uint16_t local = LocalPort(client.DataSocket());
  EXPECT_NE(local, holder.port());
  // LocalPort gives 0 on failure, which would also differ from the holder's port and pass the line
  // above.
  EXPECT_NE(local, 0);
}

TEST(SocketConnect, FreeClientPortIsUsedAgainAfterClose) {
  // The abortive close frees the port at once, so the fixed client port of a
  // transfer can be used again for the next connect.
  Listener listener;
  const uint16_t wanted = FreeTcpPort();
  SocketSettings settings = StreamClientSettings();
  settings.clientPort = wanted;
  CQNSocket client(settings);
  ASSERT_TRUE(client.Connect(kLoopback, listener.port(), 1000));
  EXPECT_EQ(LocalPort(client.DataSocket()), wanted);
  ASSERT_GE(listener.AcceptOne(), 0);
  client.Close();
  // Both ends have the same address and port as in the first connection, so an old connection left
  // in TIME_WAIT would stand in the way.
  ASSERT_TRUE(client.Connect(kLoopback, listener.port(), 1000));
  EXPECT_EQ(LocalPort(client.DataSocket()), wanted);
}

TEST(SocketKinds, BindOnStreamAndConnectOnDatagramFailUntouched) {
  CQNSocket stream(StreamClientSettings());
  const int streamMain = stream.MainSocket();
  EXPECT_FALSE(stream.Bind(kLoopback, 0));
  // The same descriptor as before shows that the refusal did not close and reopen the socket.
  EXPECT_EQ(stream.MainSocket(), streamMain);
  EXPECT_LT(stream.DataSocket(), 0);
  EXPECT_EQ(LocalPort(streamMain), 0) << "not bound";

  Listener listener;
  CQNSocket datagram(DatagramSettings());
  const int datagramMain = datagram.MainSocket();
  EXPECT_FALSE(datagram.Connect(kLoopback, listener.port(), 200));
  EXPECT_EQ(datagram.MainSocket(), datagramMain);
  // A datagram socket carries its data on the main descriptor, and the refused Connect must leave
  // both as they were.
  EXPECT_EQ(datagram.DataSocket(), datagramMain);
}

TEST(SocketKinds, UnknownTypeCreatesNoSocketAndFailsEverything) {
  SocketSettings settings;
  // Neither datagram (0) nor stream (1), so no descriptor exists and each operation below has to
  // fail by itself.
  settings.type = 2;
  CQNSocket none(settings);
  EXPECT_LT(none.MainSocket(), 0);
  SocketBuffer buffer = Datagram("x");
  EXPECT_FALSE(none.SendTo(kLoopback, 9, buffer));
  EXPECT_FALSE(none.SendBuffer(buffer));
  EXPECT_FALSE(none.Receive(buffer, 0));
}

TEST(SocketClose, DatagramAndUnconnectedStreamAreLeftAlone) {
  CQNSocket datagram(DatagramSettings());
  ASSERT_TRUE(datagram.Bind(kLoopback, 0));
  const int datagramMain = datagram.MainSocket();
  datagram.Close();
  EXPECT_EQ(datagram.MainSocket(), datagramMain);
  EXPECT_EQ(datagram.DataSocket(), datagramMain);
  // Sending to its own port proves that the descriptor still works and is still bound, not just
  // that its number is unchanged.
  EXPECT_TRUE(datagram.SendTo(kLoopback, LocalPort(datagramMain), Datagram("self")));

  CQNSocket stream(StreamClientSettings());
  const int streamMain = stream.MainSocket();
  const uint64_t start = platform::MonotonicMs();
  stream.Close();
  // Well under the 200 ms that a reopen would take.
  EXPECT_LT(platform::MonotonicMs() - start, 100u) << "no reopen wait";
  EXPECT_EQ(stream.MainSocket(), streamMain);
}

TEST(SocketClose, ConnectedClientReopensAfterTheDelay) {
  Listener listener;
  CQNSocket client(StreamClientSettings());
  ASSERT_TRUE(client.Connect(kLoopback, listener.port(), 1000));
  const uint64_t start = platform::MonotonicMs();
  client.Close();
  // Close itself waits out the 200 ms reopen delay, so callers are blocked that long; 10 ms are
  // allowed for measuring.
  EXPECT_GE(platform::MonotonicMs() - start, 190u);
  EXPECT_LT(client.DataSocket(), 0);
  EXPECT_GE(client.MainSocket(), 0);
}

TEST(SocketOpen, OnlyTheConstructorReportsASocketThatCannotBeMade) {
  Listener listener;
  g_refuseSockets = true;
  testing::internal::CaptureStderr();
  CQNSocket refused(StreamClientSettings());
  const std::string atConstruction = testing::internal::GetCapturedStderr();
  g_refuseSockets = false;
  // An exact match, so additional output would fail the test too.
  EXPECT_EQ(atConstruction, "Socket konnte nicht erzeugt werden\n");
  EXPECT_LT(refused.MainSocket(), 0);

  CQNSocket client(StreamClientSettings());
  ASSERT_TRUE(client.Connect(kLoopback, listener.port(), 1000));
  g_refuseSockets = true;
  testing::internal::CaptureStderr();
  // Close drops the connection and then tries to make a new socket, which is refused here. The
  // object is left without a main socket, and the caller gets no message about it.
  client.Close();
  const std::string atReopen = testing::internal::GetCapturedStderr();
  g_refuseSockets = false;
  EXPECT_EQ(atReopen, "") << "a failed reopen leaves no trace";
  EXPECT_LT(client.MainSocket(), 0);

  // A failed Connect reopens, so the object recovers once sockets can be made.
  EXPECT_FALSE(client.Connect(kLoopback, listener.port(), 1000));
  // The first Connect had no socket to work with and failed, but made a new one on its way out.
  // This second call uses it.
  EXPECT_TRUE(client.Connect(kLoopback, listener.port(), 1000));
}

TEST(SocketClose, DestroyingAConnectedClientClosesItsHandleOnce) {
  Listener listener;
  auto client = std::make_unique<CQNSocket>(StreamClientSettings());
  ASSERT_TRUE(client->Connect(kLoopback, listener.port(), 1000));
  // One descriptor is stored in two places, so a destructor that closed each without comparing
  // them would close it twice. By then the number could belong to another socket.
  ASSERT_EQ(client->DataSocket(), client->MainSocket());
  g_watchedCloses = 0;
  g_watchedFd = client->MainSocket();
  client.reset();
  // Watching stops before anything else is closed, because the system may hand the same number out
  // again.
  g_watchedFd = -1;
  EXPECT_EQ(g_watchedCloses.load(), 1);
}

TEST(SocketServer, StreamServerAcceptsAndCloseKeepsListening) {
  const uint16_t port = FreeTcpPort();
  SocketSettings settings;
  settings.type = 1;
  settings.isServer = true;
  settings.serverAddress = kLoopback;
  settings.serverPort = port;
  CQNSocket server(settings);
  ASSERT_GE(server.MainSocket(), 0);
  // Accept does not block, which is why the loop below has to poll for the client's connection.
  EXPECT_FALSE(server.Accept()) << "nothing pending: no wait";

  CQNSocket client(StreamClientSettings());
  ASSERT_TRUE(client.Connect(kLoopback, port, 1000));
  bool accepted = false;
  for (int i = 0; i < 100 && !accepted; ++i) {
    accepted = server.Accept();
    if (!accepted) platform::SleepMs(5);
  }
  ASSERT_TRUE(accepted);
  ASSERT_TRUE(client.Send("ping", 4));
  SocketBuffer buffer;
  ASSERT_TRUE(server.Receive(buffer, 1000));
  // Built from the received length, as the data carries no NUL.
  EXPECT_EQ(std::string(buffer.data, static_cast<size_t>(buffer.length)), "ping");

  const int listening = server.MainSocket();
  server.Close();
  EXPECT_LT(server.DataSocket(), 0);
  // Unlike a client, a server gives up only the accepted connection. The listening descriptor
  // stays the same, so there is no reopening.
  EXPECT_EQ(server.MainSocket(), listening);
}

TEST(SocketProbe, ReportsOnlyAFailedReadAsFailure) {
  Listener listener;
  CQNSocket client(StreamClientSettings());
  ASSERT_TRUE(client.Connect(kLoopback, listener.port(), 1000));
  const int server = listener.AcceptOne();
  ASSERT_GE(server, 0);
  ASSERT_EQ(write(server, "data", 4), 4);
  // True means that a read failed, so a connection with data waiting must answer false.
  EXPECT_FALSE(client.ProbeReadFailure()) << "readable with data: not a failure";

  const linger abortive{1, 0};
  setsockopt(server, SOL_SOCKET, SO_LINGER, &abortive, sizeof(abortive));
  ::close(server);
  EXPECT_TRUE(client.ProbeReadFailure()) << "a reset connection fails its read";
}

TEST(SocketReceiveBuffer, GrowsForALargePlant) {
  constexpr int kWanted = 4 << 20;
  CQNSocket receiver(DatagramSettings());
  // Linux limits a requested size to net.core.rmem_max unless a privileged process forces it.
  // Without root a failure therefore says nothing about the code and the test is skipped.
  const bool grown = receiver.SetReceiveBufferSize(kWanted);
  if (!grown && geteuid() != 0) GTEST_SKIP() << "net.core.rmem_max caps unprivileged sockets";
  ASSERT_TRUE(grown);
  int size = 0;
  socklen_t length = sizeof(size);
  ASSERT_EQ(getsockopt(receiver.MainSocket(), SOL_SOCKET, SO_RCVBUF, &size, &length), 0);
  // Linux doubles the requested size for its own bookkeeping and reports the doubled value, so
  // equality would be wrong.
  EXPECT_GE(size, kWanted);
}

struct TakenPortCase {
  const char* name;
  uint32_t type;
};

class SocketServerTakenPort : public ::testing::TestWithParam<TakenPortCase> {};

TEST_P(SocketServerTakenPort, ReportsThePortAndFailsEveryLaterOperation) {
  // Hold the port for both protocols.
  Listener tcpHolder;
  const uint16_t port = tcpHolder.port();
  // TCP and UDP have separate port ranges, so the number held by the TCP listener can be bound
  // here too. One setup then blocks both kinds of server.
  const int udpHolder = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(kLoopback);
  sa.sin_port = htons(port);
  ASSERT_EQ(bind(udpHolder, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)), 0);

  SocketSettings settings;
  settings.type = GetParam().type;
  settings.isServer = true;
  settings.serverAddress = kLoopback;
  settings.serverPort = port;
  testing::internal::CaptureStderr();
  CQNSocket server(settings);
  const std::string output = testing::internal::GetCapturedStderr();
  ::close(udpHolder);

  // The constructor writes two messages in this order: the bind failure with its port, then the
  // general one that the socket could not be created.
  EXPECT_EQ(output, "There is already an application listening on port " + std::to_string(port) +
                        "\nSocket konnte nicht erzeugt werden\n");
  EXPECT_LT(server.MainSocket(), 0);
  EXPECT_LT(server.DataSocket(), 0);

  SocketBuffer buffer = Datagram("x");
  SocketPeer peer{};
  EXPECT_FALSE(server.SendTo(kLoopback, port, buffer));
  EXPECT_FALSE(server.Send("x", 1));
  EXPECT_FALSE(server.SendBuffer(buffer));
  EXPECT_FALSE(server.Receive(buffer, 0));
  EXPECT_FALSE(server.ReceiveFrom(peer, buffer, 0));
  EXPECT_FALSE(server.Accept());
  // Having no socket does not count as a failed read, so false here does not mean that the
  // connection is usable.
  EXPECT_FALSE(server.ProbeReadFailure());
}

// The types are those of SocketSettings: 0 for datagram and 1 for stream.
INSTANTIATE_TEST_SUITE_P(Kinds, SocketServerTakenPort,
                         ::testing::Values(TakenPortCase{"Datagram", 0},
                                           TakenPortCase{"Stream", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
