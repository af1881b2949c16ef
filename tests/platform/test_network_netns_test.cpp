// The test network itself: both namespaces, their link, multicast across it,
// and the plant-side process control the simulator tests rely on.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include <filesystem>
#include <string>

#include "platform/qn_socket.h"
#include "platform/time_scale.h"
#include "tests/support/test_network.h"

namespace {

// Both addresses are in host byte order with the first octet on top, the form CQNSocket takes and
// reports in this test.
constexpr uint32_t kTool0 = 0x0AC90001;  // 10.201.0.1
constexpr uint32_t kGroup = 0xE0000580;  // 224.0.5.128
constexpr uint16_t kPort = 42365;

class Harness : public ::testing::Test {
 protected:
  void SetUp() override { QMT_REQUIRE_TEST_NETWORK(); }
};

TEST_F(Harness, NamesBothNamespacesAndTheBuildDirectory) {
  EXPECT_EQ(testnet::Pairs(), 2);
  EXPECT_NE(testnet::ToolNamespace(), testnet::PlantNamespace());
  const std::string dir = testnet::BinaryDir();
  ASSERT_FALSE(dir.empty());
  // CMake writes CMakeCache.txt at the top of a build tree, so this rejects a directory that
  // exists but is not the build root.
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(dir) / "CMakeCache.txt"));
}

TEST_F(Harness, RunInPlantReportsTheExitStatusAndRunsOnThePlantSide) {
  EXPECT_EQ(testnet::RunInPlant({"sh", "-c", "exit 3"}), 3);
  // Finding plant1 while tool0 stays unknown proves the command ran on the plant side; one lookup
  // alone would also pass in a namespace holding both ends.
  EXPECT_EQ(testnet::RunInPlant({"ip", "link", "show", "plant1"}), 0);
  EXPECT_NE(testnet::RunInPlant({"ip", "link", "show", "tool0"}), 0);
  // The shell kills itself and so leaves no exit code; death by signal is reported as 128 plus the
  // signal number, here 137.
  EXPECT_EQ(testnet::RunInPlant({"sh", "-c", "kill -9 $$"}), 128 + 9);
}

TEST_F(Harness, ProcessLinesTimeOutAndStop) {
  testnet::Process process;
  // The first line must be skipped by the wait below. exec puts sleep in the shell's place, so the
  // signal from Stop reaches sleep itself.
  ASSERT_TRUE(process.Start({"sh", "-c", "echo starting; echo READY 2; exec sleep 60"}));
  std::string line;
  ASSERT_TRUE(process.WaitForLine("READY", 5000, &line));
  EXPECT_EQ(line, "READY 2");
  EXPECT_TRUE(process.Running());

  const uint64_t start = platform::MonotonicMs();
  EXPECT_FALSE(process.WaitForLine("NEVER", 150, &line));
  // The 10 ms below the asked 150 allow for rounding in the millisecond clock.
  EXPECT_GE(platform::MonotonicMs() - start, 140u);

  process.Stop();
  EXPECT_FALSE(process.Running());
  EXPECT_LT(platform::MonotonicMs() - start, 3000u) << "a sleeping program stops on SIGTERM";
}

TEST_F(Harness, ProcessThatEndsEndsTheWait) {
  testnet::Process process;
  ASSERT_TRUE(process.Start({"sh", "-c", "echo only; exit 4"}));
  const uint64_t start = platform::MonotonicMs();
  // The program prints one other line and ends, so the wait must notice the end instead of using
  // up its 5 seconds.
  EXPECT_FALSE(process.WaitForLine("READY", 5000, nullptr));
  EXPECT_LT(platform::MonotonicMs() - start, 2000u);
  EXPECT_EQ(process.Stop(), 4);
}

// A multicast datagram from the plant reaches a socket joined on tool0, and
// a unicast answer goes back the other way.
TEST_F(Harness, MulticastCrossesThePairAndUnicastComesBack) {
  SocketSettings settings;
  settings.type = 0;
  settings.multicastGroup = kGroup;
  CQNSocket tool(settings);
  ASSERT_TRUE(tool.Bind(0, kPort));
  // Bind and join come before the script starts: it sends one datagram, and multicast is not kept
  // for a late joiner.
  ASSERT_TRUE(tool.JoinMulticastGroup(kTool0));

  const std::string script =
      "import socket,struct\n"
      "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
      "s.setsockopt(socket.IPPROTO_IP,socket.IP_MULTICAST_IF,socket.inet_aton('10.201.0.2'))\n"
      "s.settimeout(5)\n"
      "s.sendto(b'plant',('224.0.5.128'," +
      std::to_string(kPort) +
      "))\n"
      "data,peer=s.recvfrom(64)\n"
      "print('GOT',data.decode(),peer[0],flush=True)\n";
  testnet::Process plant;
  ASSERT_TRUE(plant.Start({"python3", "-c", script}));

  SocketPeer peer{};
  SocketBuffer buffer;
  bool got = false;
  // Python has to start before it can send, hence the retries.
  for (int i = 0; i < 50 && !got; ++i) got = tool.ReceiveFrom(peer, buffer, 100);
  ASSERT_TRUE(got);
  EXPECT_EQ(std::string(buffer.data, static_cast<size_t>(buffer.length)), "plant");
  EXPECT_EQ(peer.address, 0x0AC90002u);

  memcpy(buffer.data, "tool", 4);
  // The buffer still holds the 5 bytes of "plant"; without the new length a stray "t" would follow
  // "tool".
  buffer.length = 4;
  ASSERT_TRUE(tool.SendTo(peer.address, peer.port, buffer));
  std::string line;
  ASSERT_TRUE(plant.WaitForLine("GOT", 5000, &line));
  EXPECT_EQ(line, "GOT tool 10.201.0.1");
}

}  // namespace
